#pragma once
// The log file of an exception that no handler caught: "Tarvex_Exception_<stamp>.err" beside the
// program, Windows-1252, lines ending CR LF:
//   Exception occurred : YYYY-MM-DD HH:NN:SS:ZZZ
//   <class name>
//   <message>
// and for a database error the failing statement between two lines of 58 "-". Qt-free.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"

namespace tolva::tarvex {

// "YYYY-MM-DD HH:NN:SS:ZZZ"
std::string exceptionTimeText(base::DateTime time);

// The lines of the log; sql is given for database errors only (it may span several lines).
std::vector<std::string> exceptionLogLines(base::DateTime time, const std::string& className,
                                           const std::string& message, const std::optional<std::string>& sql);

// "Tarvex_Exception_2024_01_31 12_34_56_789.err"
std::string exceptionLogFileName(base::DateTime time);

// Writes the log of `e` into `folder`. A name that exists already gets "_2", "_3", ... before the
// extension, so two exceptions in one millisecond keep both logs. Returns the file written; throws
// std::runtime_error when the folder cannot take it.
std::filesystem::path writeExceptionLog(const std::filesystem::path& folder, base::DateTime time,
                                        const std::exception& e);

}  // namespace tolva::tarvex
