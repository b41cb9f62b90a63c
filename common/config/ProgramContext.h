#pragma once
// Process-wide facts the shared units consult: which program runs (the patch program's build of a
// few units differs), whether anyone watches the screen, and the command line as captured at start.
// Set once by the program's start-up function; tests set them directly.
#include <filesystem>
#include <string>
#include <vector>

namespace tolva::config {

enum class ProgramKind { Tarvex, Dorvak };

void setProgramKind(ProgramKind kind);
ProgramKind programKind();

// Unattended runs (Dorvak -SILENT, scheduled updates) must never wait on a message box.
void setUnattended(bool unattended);
bool isUnattended();

// The argument list with index 0 the program's own full path. Capture it before the Qt application
// object exists, because Qt removes the arguments it recognises.
void captureCommandLine(int argc, const char* const* argv);
void setCommandLine(std::vector<std::string> arguments);
std::vector<std::string> commandLine();
// Argument 0 as a path; empty when no command line was captured.
std::filesystem::path programFile();

// A message for the operator: an OK message box, or in an unattended run a line on standard error.
void notifyUser(const std::string& text, unsigned messageBoxFlags = 0);
// A warning nobody needs to answer; standard error.
void logWarning(const std::string& text);

}  // namespace tolva::config
