#include "dorvak/ErrorReport.h"

#include "common/config/ProgramContext.h"
#include "common/diagnostics/ErrorMessage.h"

#include "platform/base/TextEncoding.h"

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tolva::dorvak {

namespace {

std::mutex gMutex;
ErrorReportFunction gReport;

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

void ShowErrorReport(const std::string& caption, const std::string& message, const std::string& details)
{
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

void logUnattendedFailure(const std::string& message, const std::string& details)
{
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
    std::string name = stamp + ".err";
    std::error_code ec;
    for (int n = 2; fs::exists(folder / name, ec); ++n)
        name = stamp + "_" + std::to_string(n) + ".err";
    const fs::path file = folder / name;
    std::ofstream out(file, std::ios::binary);
    out << base::utf8ToWin1252(text);
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write the error file " + file.string());
    return file;
}

}  // namespace tolva::dorvak
