#pragma once
// The patch program's exception notifier: once installed, every C++ exception thrown by the
// program's own code (caught later or not) leaves a stack report, which the error report's
// application information shows first (SetLastExceptionReport, ErrorMessage.h). With
// [Debugging] Logging=1 in the product ini each report is also saved to
// "<program folder>/Debugging/<YYYY_MM_DD_HH_NN_SS_ZZZ>.stack".
//
// The notifier sits in front of the C++ runtime's throw entry point (__cxa_throw, defined in
// ExceptionStack.cpp; a program that links this library routes every throw through it, and the
// notifier stays silent until installed). Throws whose site lies in a library loaded after start-up
// (the Firebird client and its engine, loaded at run time, throw and catch their own exceptions
// internally) are not reported. The notifier never throws, never recurses (a throw while a report is
// built is passed straight on), and a report or file that cannot be made never keeps the original
// exception from being thrown. An out-of-memory exception (std::bad_alloc) is reported without
// reading the ini or writing a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"

namespace tolva::diagnostics {

// Starts reporting (idempotent). Call at start-up once the command line is captured; the set of
// modules present at that moment counts as the program's own.
void InstallExceptionStackNotifier();
// Stops reporting; tests only.
void UninstallExceptionStackNotifier();
bool ExceptionStackNotifierInstalled();
// How many reports were made since start (every notified throw counts, written or not).
std::uint64_t ExceptionStackReportCount();

// One frame of a stack trace. Unknown parts stay empty (line 0).
struct StackFrame {
    std::uintptr_t address = 0;       // virtual address
    std::uintptr_t moduleOffset = 0;  // address minus the module's load address
    std::string module;               // file name of the executable or shared library
    std::string function;             // demangled
    std::string file;                 // source file as the debug information names it
    int line = 0;
};

// "[<address>] {<module>+<offset>} <function> (<file>, line <n>)" with "unknown" for what the
// debug information does not give.
std::string frameLine(const StackFrame& frame);
// The location text of the throw site: five parts separated by CR and ended by two CRs.
std::string locationText(const StackFrame& where);
// The whole list: the frames, then the fixed report lines.
std::vector<std::string> buildExceptionStackReport(const std::vector<StackFrame>& frames, const StackFrame& where,
                                                   const std::string& userName, const std::string& message,
                                                   const std::string& typeName, base::DateTime when);
// The list as one text, each line ended by CRLF.
std::string stackReportText(const std::vector<std::string>& lines);
// "<YYYY_MM_DD_HH_NN_SS_ZZZ>.stack"
std::string stackFileName(base::DateTime when);

struct StackFileResult {
    bool written = false;
    std::filesystem::path file;
    std::string error;
};
// Saves the text (Windows-1252; a character it lacks becomes "?") below the folder, created when
// missing. An existing file is never replaced: "_2", "_3", ... is added to the name. Never throws.
StackFileResult WriteStackFile(const std::filesystem::path& folder, base::DateTime when, const std::string& text);
// <program folder>/Debugging
std::filesystem::path stackFileFolder();

// Tests: the clock of the report (empty restores the local time). A clock that throws shows what
// happens when building the report fails.
void setExceptionStackClock(std::function<base::DateTime()> clock);

}  // namespace tolva::diagnostics
