#pragma once
// How the patch program reports a failure: the application information block, the ".err" file
// named by the time, and the error report window. The window is reached through one function so
// that tests (and unattended runs) can take its place.
#include "platform/base/DateTime.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tolva::dorvak {

// caption, message, details.
using ErrorReportFunction = std::function<void(const std::string&, const std::string&, const std::string&)>;

// Installs the report function and returns the previous one; an empty function restores the default
// (an error message box with the details below the message).
ErrorReportFunction setErrorReport(ErrorReportFunction report);
void ShowErrorReport(const std::string& caption, const std::string& message, const std::string& details);

// "_______Application Information_______ " and, each on a line of its own (CR), the program's product
// name, file version and product version, and "Database Version : Not known".
std::string ApplicationInfoText();

// Writes `text` (Windows-1252) to <folder>/<YYYY-MM-DD-HH-NN-SS>.err; when that name exists, a
// suffix "_2", "_3", ... keeps the earlier file. Returns the file written.
std::filesystem::path writeErrorFile(const std::filesystem::path& folder, const std::string& text,
                                     base::DateTime when);

}  // namespace tolva::dorvak

namespace tolva::dorvak {

// The text with every literal after PASSWORD (CREATE/ALTER USER ... PASSWORD '...') replaced by
// '*****', for messages and logs.
std::string maskSqlPasswords(const std::string& text);

}  // namespace tolva::dorvak
