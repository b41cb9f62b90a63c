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
// The patch file a run is working on and how far its script is committed, so that a failure
// report names it beside the statement and says truthfully what was kept; the run sets it as its
// statements run and clears it when the file is done. The next report takes it (once).
struct FailingPatchFile {
    std::filesystem::path file;
    std::size_t lineCount = 0;
    std::size_t linesCommitted = 0;   // committed and recorded, by this run or an earlier one
    std::size_t linesCommitting = 0;  // a commit up to this line was under way (0: none)
};
void setFailingPatchFile(const FailingPatchFile& state);
inline void setFailingPatchFile(const std::filesystem::path& file) { setFailingPatchFile(FailingPatchFile{file}); }

// What ended the run, for the advice after the file's state.
enum class FailureKind {
    Statement,       // the database refused a statement, or the run itself failed
    LostConnection,  // the server froze or went away: the file is fine
    Stopped,         // a termination signal
};
// "message" followed by the lines naming the failing patch file and what of it is committed, when
// one is set.
std::string withFailingPatchFile(const std::string& message, FailureKind kind = FailureKind::Statement);

void ShowErrorReport(const std::string& caption, const std::string& message, const std::string& details,
                     FailureKind kind = FailureKind::Statement);

// The error report's application information block (with the last exception's report first).
std::string ApplicationInfoText();

// What the error report would have logged, for a run nobody watches: the message and the details
// into the report's Error_Logs folder (the user's own when the installation's cannot take it), and a
// line on standard error that says where the log went. Never throws.
void logUnattendedFailure(const std::string& message, const std::string& details,
                          FailureKind kind = FailureKind::Statement);

// Writes `text` (Windows-1252) to <folder>/<YYYY-MM-DD-HH-NN-SS>.err; when that name exists, a
// suffix "_2", "_3", ... keeps the earlier file. Returns the file written.
std::filesystem::path writeErrorFile(const std::filesystem::path& folder, const std::string& text,
                                     base::DateTime when);

}  // namespace tolva::dorvak
