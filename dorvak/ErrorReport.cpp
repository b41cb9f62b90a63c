#include "dorvak/ErrorReport.h"

#include "common/config/ProgramContext.h"
#include "common/errorreport/ErrorMessage.h"

#include "platform/base/FileWrite.h"
#include "platform/base/TextEncoding.h"

#include <mutex>
#include <utility>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tolva::dorvak {

namespace {

std::mutex gMutex;
ErrorReportFunction gReport;
fs::path gFailingPatchFile;

fs::path takeFailingPatchFile()
{
    std::lock_guard lock(gMutex);
    return std::exchange(gFailingPatchFile, fs::path());
}

void defaultReport(const std::string& caption, const std::string& message, const std::string& details)
{
    diagnostics::ShowErrorMessage(caption, message, details, false);
}

}  // namespace

ErrorReportFunction setErrorReport(ErrorReportFunction report)
{
    std::lock_guard lock(gMutex);
    ErrorReportFunction previous = std::move(gReport);
    gReport = std::move(report);
    return previous;
}

void setFailingPatchFile(const fs::path& file)
{
    std::lock_guard lock(gMutex);
    gFailingPatchFile = file;
}

std::string withFailingPatchFile(const std::string& message)
{
    const fs::path file = takeFailingPatchFile();
    if (file.empty())
        return message;
    return message + "\r\rPatch-Datei: " + file.string() +
           "\rDiese Datei bleibt im Patch-Ordner, ihre Änderungen sind zurückgenommen; was vor ihr lief, ist "
           "übernommen. Beheben Sie den "
           "Fehler (oder lassen Sie sich eine berichtigte Datei geben) und starten Sie erneut.";
}

void ShowErrorReport(const std::string& caption, const std::string& rawMessage, const std::string& details)
{
    const std::string message = withFailingPatchFile(rawMessage);
    ErrorReportFunction report;
    {
        std::lock_guard lock(gMutex);
        report = gReport;
    }
    if (report)
        report(caption, message, details);
    else
        defaultReport(caption, message, details);
}

std::string ApplicationInfoText()
{
    return diagnostics::GetApplicationInfo();
}

void logUnattendedFailure(const std::string& rawMessage, const std::string& details)
{
    const std::string message = withFailingPatchFile(rawMessage);
    if (message != rawMessage)
        config::logWarning(message.substr(rawMessage.size() + 2));
    const diagnostics::ErrorLogResult log =
        diagnostics::WriteErrorLog(message + "\r" + diagnostics::composeDetails(details, ApplicationInfoText()));
    // Nobody sees a window: standard error says where the report went, or that it went nowhere.
    if (log.written)
        config::logWarning("Error log: " + log.file.string() +
                           (log.fallback ? " (the installation's folder could not take it: " + log.error + ")" : ""));
    else if (!log.suppressed)
        config::logWarning("The error report could not be saved: " + log.error);
}

fs::path writeErrorFile(const fs::path& folder, const std::string& text, base::DateTime when)
{
    const std::string stamp = base::FormatDateTime("yyyy-mm-dd-hh-nn-ss", when);
    const std::string bytes = base::utf8ToWin1252(text);
    // The working folder may be shared: a name already taken, by a report or by a planted link,
    // is passed over, never opened.
    for (int n = 1; n < 1000; ++n) {
        const fs::path file = folder / (n == 1 ? stamp + ".err" : stamp + "_" + std::to_string(n) + ".err");
        std::string error;
        if (base::writeNewFile(file, bytes, error))
            return file;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(file, ec)))
            throw std::runtime_error("Cannot write the error file " + file.string() + ": " + error);
    }
    throw std::runtime_error("No free name for an error file in " + folder.string());
}

}  // namespace tolva::dorvak
