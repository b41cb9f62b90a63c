/*
 * Holds two pieces of process-wide state under one mutex: the installed report function and the
 * failing patch file's state. Each report path first calls withFailingPatchFile, which takes that
 * state out and resets it, so the file is named in only one report after each setFailingPatchFile.
 * ShowErrorReport hands the message to the installed function, or to the error message window when
 * none is set. logUnattendedFailure writes it to the error log instead and says on standard error
 * where it went. writeErrorFile stores a report under a time-stamped name and never overwrites an
 * existing file.
 */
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
FailingPatchFile gFailingPatchFile;

FailingPatchFile takeFailingPatchFile()
{
    std::lock_guard lock(gMutex);
    // std::exchange returns the stored state and leaves an empty one behind, so a second report
    // right after this one sees no file and adds nothing.
    return std::exchange(gFailingPatchFile, FailingPatchFile());
}

// What of the failing file's script is kept, and what the operator does next.
std::string stateText(const FailingPatchFile& state, FailureKind kind)
{
    // Empty when the line count is unknown (0), so the texts below then leave out the total.
    const std::string of = state.lineCount ? " von " + std::to_string(state.lineCount) : std::string();
    std::string text;
    if (state.linesCommitting) {
        text = "Als der Fehler kam, wurde ihr Skript bis Zeile " + std::to_string(state.linesCommitting) + of +
               " festgeschrieben; ob das noch ankam, ist nicht bekannt. Der Vermerk in DORVAK_PATCH_RUN wird mit "
               "diesen Zeilen festgeschrieben oder gar nicht: der nächste Start liest ihn und führt nichts doppelt "
               "aus." +
               (state.linesCommitted ? " Sicher festgeschrieben sind die Zeilen bis " +
                                           std::to_string(state.linesCommitted) + "."
                                     : std::string()) +
               " Was danach lief, ist zurückgenommen. Die Datei bleibt im Patch-Ordner.";
    } else if (state.lineCount && state.linesCommitted >= state.lineCount) {
        text = "Ihr Skript ist ganz festgeschrieben (bis zu seiner letzten COMMIT-Zeile) und in DORVAK_PATCH_RUN "
               "vermerkt; es läuft nicht noch einmal.";
    } else if (state.linesCommitted) {
        text = "Von ihrem Skript sind die Zeilen 1 bis " + std::to_string(state.linesCommitted) + of +
               " (bis zu ihrer COMMIT-Zeile) festgeschrieben und in DORVAK_PATCH_RUN vermerkt; was danach lief, ist "
               "zurückgenommen. Die Datei bleibt im Patch-Ordner; der nächste Start setzt nach Zeile " +
               std::to_string(state.linesCommitted) + " fort und führt den festgeschriebenen Teil nicht noch einmal aus.";
    } else {
        text = "Von ihr ist nichts festgeschrieben, ihre Änderungen sind zurückgenommen; sie bleibt im Patch-Ordner "
               "und läuft beim nächsten Start von vorn.";
    }
    text += " Was vor ihr lief, ist festgeschrieben.";
    switch (kind) {
    case FailureKind::LostConnection:
        text += " Die Patch-Datei selbst ist in Ordnung: starten Sie Dorvak erneut, sobald der Datenbankserver wieder "
                "antwortet.";
        break;
    case FailureKind::Statement:
        // Once part of the file is recorded, the advice is to restart with the same file unchanged
        // rather than to correct it.
        if (state.linesCommitted || state.linesCommitting)
            text += " Beheben Sie die Ursache in der Datenbank und starten Sie erneut mit derselben Datei. Eine "
                    "geänderte Datei führt Dorvak nicht aus, solange ein Teil dieser vermerkt ist.";
        else
            text += " Beheben Sie den Fehler (oder lassen Sie sich eine berichtigte Datei geben) und starten Sie "
                    "erneut.";
        break;
    case FailureKind::Stopped:
        break;
    }
    return text;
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

void setFailingPatchFile(const FailingPatchFile& state)
{
    std::lock_guard lock(gMutex);
    gFailingPatchFile = state;
}

std::string withFailingPatchFile(const std::string& message, FailureKind kind)
{
    const FailingPatchFile state = takeFailingPatchFile();
    if (state.file.empty())
        return message;
    return message + "\r\rPatch-Datei: " + state.file.string() + "\r" + stateText(state, kind);
}

void ShowErrorReport(const std::string& caption, const std::string& rawMessage, const std::string& details,
                     FailureKind kind)
{
    const std::string message = withFailingPatchFile(rawMessage, kind);
    ErrorReportFunction report;
    {
        std::lock_guard lock(gMutex);
        // The function is copied and then called outside the lock, so a report function that calls
        // setErrorReport or setFailingPatchFile does not block on the non-recursive mutex.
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

void logUnattendedFailure(const std::string& rawMessage, const std::string& details, FailureKind kind)
{
    const std::string message = withFailingPatchFile(rawMessage, kind);
    // The added text starts with two \r characters; the substr skips them, so the warning holds
    // only the lines about the patch file.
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
        // The first try is <stamp>.err, the second <stamp>_2.err, and so on up to <stamp>_999.err.
        const fs::path file = folder / (n == 1 ? stamp + ".err" : stamp + "_" + std::to_string(n) + ".err");
        std::string error;
        if (base::writeNewFile(file, bytes, error))
            return file;
        std::error_code ec;
        // If the name is taken by a file or by a link (symlink_status sees even a dangling link),
        // the loop tries the next number. If nothing is there, the write failed for some other
        // reason, and that is reported at once.
        if (!fs::exists(fs::symlink_status(file, ec)))
            throw std::runtime_error("Cannot write the error file " + file.string() + ": " + error);
    }
    throw std::runtime_error("No free name for an error file in " + folder.string());
}

}  // namespace tolva::dorvak
