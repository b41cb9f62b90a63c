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
// (the error report window, without the retry button).
ErrorReportFunction setErrorReport(ErrorReportFunction report);
// The patch file a run is working on, so that a failure report names it beside the statement; the
// run sets it for each file and clears it when it ends well. The next report takes it (once).
void setFailingPatchFile(const std::filesystem::path& file);
// "message" followed by the line naming the failing patch file, when one is set.
std::string withFailingPatchFile(const std::string& message);

void ShowErrorReport(const std::string& caption, const std::string& message, const std::string& details);

// The error report's application information block (with the last exception's report first).
std::string ApplicationInfoText();

// What the error report would have logged, for a run nobody watches: the message and the details
// into the report's Error_Logs folder (the user's own when the installation's cannot take it), and a
// line on standard error that says where the log went. Never throws.
void logUnattendedFailure(const std::string& message, const std::string& details);

// Writes `text` (Windows-1252) to <folder>/<YYYY-MM-DD-HH-NN-SS>.err; when that name exists, a
// suffix "_2", "_3", ... keeps the earlier file. Returns the file written.
std::filesystem::path writeErrorFile(const std::filesystem::path& folder, const std::string& text,
                                     base::DateTime when);

}  // namespace tolva::dorvak
