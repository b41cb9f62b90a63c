/*
 * Shows failures in the error report window and writes each shown details text to an .err log
 * before the window opens. ShowErrorMessage sends deadlock messages to a fixed notice. Otherwise
 * it appends the application information block through composeDetails and hands off to
 * ShowMessageForm, which logs through WriteErrorLog and then calls ShowModal. WriteErrorLog turns
 * the text into CRLF-ended Windows-1252 lines and tries the installation's Error_Logs folder,
 * opened through descriptors and checked for owner and write bits, before the user's own folder
 * from TSystemSettings::ownFolder. One mutex-guarded State holds the database version text, the
 * last exception report and the test hooks; readers copy what they need under the lock. Any
 * exception while reporting ends in showFallback, which logs the raw error and shows a plain
 * message box.
 */
#include "common/errorreport/ErrorMessage.h"

#include <QApplication>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/errorreport/MessageForm.h"
#include "platform/base/FileWrite.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"

namespace fs = std::filesystem;

namespace tolva::diagnostics {

namespace {

// Separator between the error class and text and the original message in the fallback log text.
const std::string kDashes(57, '-');

// Every piece of mutable state of this unit, in one function-local static that is built on first
// use.
struct State {
    std::recursive_mutex mutex;  // the exception notifier may store a report while a throw holds it
    // Shown as "Database Version : Not known" until SetDatabaseVersionText replaces it; an empty
    // text drops the line.
    std::string databaseVersion = "Not known";
    std::string lastExceptionReport;
    std::function<base::DateTime()> clock;
    std::function<std::optional<base::VersionInfo>()> versionSource;
};

State& state() {
    static State s;
    return s;
}

// The hook is copied under the lock and called after the lock is released, so a slow clock never
// holds the state; an empty hook means the local time.
base::DateTime now() {
    std::function<base::DateTime()> clock;
    {
        std::lock_guard lock(state().mutex);
        clock = state().clock;
    }
    return clock ? clock() : base::Now();
}

// Same pattern as now(): an empty source falls back to the running program's version information.
std::optional<base::VersionInfo> versionInfo() {
    std::function<std::optional<base::VersionInfo>()> source;
    {
        std::lock_guard lock(state().mutex);
        source = state().versionSource;
    }
    return source ? source() : base::runningProgramVersionInfo();
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Windows-1252 for the file; a character that code page lacks becomes "?" rather than losing the log.
std::string toLogBytes(const std::string& utf8) {
    // The whole text is converted first. When that throws, each code point is converted on its
    // own, so "a→b" becomes "a?b" instead of the log being lost.
    try {
        return base::utf8ToWin1252(utf8);
    } catch (const std::exception&) {
        std::string out;
        std::size_t pos = 0;
        while (pos < utf8.size()) {
            const std::size_t start = pos;
            const auto cp = base::nextCodePoint(utf8, pos);
            // An undecodable byte that does not advance pos is stepped over one byte at a time, so
            // the loop always ends; that byte becomes "?".
            if (pos == start) ++pos;
            const std::string_view one(utf8.data() + start, pos - start);
            out += cp && base::isWin1252Representable(one) ? base::utf8ToWin1252(one) : std::string("?");
        }
        return out;
    }
}

// A report window over a window that stays on top would hide behind it.
bool stayOnTopWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) return true;
    return false;
}

// Builds its own log text (class, error text, dashes, message, details, joined by CR) because the
// normal report failed. The notice names the file only when it was written, and otherwise carries
// the original message.
bool showFallback(const std::string& caption, const std::string& message, const std::string& details,
                  const std::string& errorClass, const std::string& errorText) noexcept {
    try {
        const std::string text =
            errorClass + "\r" + errorText + "\r" + kDashes + "\r" + message + "\r" + details;
        const ErrorLogResult log = WriteErrorLog(text);
        std::string notice = "Tolva hat die Fehlermeldung. ";
        if (log.written)
            notice += "Der ursprüngliche Fehler wurde gespeichert in :\r" + log.file.string();
        else
            notice += "Der ursprüngliche Fehler konnte nicht gespeichert werden:\r" + message;
        vcl::MessageBox(notice, caption, vcl::MB_OK | vcl::MB_ICONERROR);
    } catch (...) {
        // Nothing is left to tell the person with.
    }
    // Always false: a report that fell back never counts as a retry.
    return false;
}

}  // namespace

// Both texts are lower-cased, so "Deadlock" and "DEADLOCK" match too.
bool mentionsDeadlock(const std::string& message, const std::string& details) {
    return contains(base::LowerCase(message), "deadlock") || contains(base::LowerCase(details), "deadlock");
}

std::string deadlockNotice() {
    return "Fehler beim Speichern des Datensatzes.\r"
           "Datensatz wird von einem anderen Benutzer bearbeitet.\r"
           "Bitte laden Sie die Details neu, wiederholen Sie die Änderungen\r"
           "und versuche erneut zu speichern.";
}

// For "X" and info "I" the result is "X\r\rI". Details that already carry kStackTraceEndMarker are
// returned unchanged, without the block.
std::string composeDetails(const std::string& details, const std::string& applicationInfo) {
    if (contains(details, kStackTraceEndMarker)) return details;
    return details + "\r\r" + applicationInfo;
}

bool logSuppressed(const std::string& text) {
    return contains(text, "RaiseLastWin32Error") || contains(text, "TfcCustomStatusBar.Notification");
}

// Trace: "a\rb\r\nc" gives "a\r\nb\r\nc\r\n". An empty text gives an empty string. A trailing
// break adds no empty line ("a\r" gives "a\r\n"), but "a\r\r" gives two lines.
std::string logLines(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) {
            out += text.substr(i) + "\r\n";
            break;
        }
        out += text.substr(i, end - i) + "\r\n";
        // A CR directly followed by LF is one break; a lone CR or LF is one break each.
        i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

// Three failure texts in order: no version information at all, no value for the key, an empty
// value. For example, no information gives "Product Name: < No Data Available >".
std::string versionInfoString(const std::optional<base::VersionInfo>& info, const std::string& key,
                              const std::string& prefix) {
    std::string text;
    if (!info) {
        text = "< No Data Available >";
    } else if (const auto value = info->value(key); !value) {
        text = "< Error retrieving string version info >";
    } else if (value->empty()) {  // stored values carry no terminating zero: one character is a text
        text = "< No Version Info >";
    } else {
        text = *value;
    }
    return prefix + " " + text;
}

void GetApplicationInfo(std::string& text) {
    std::string databaseVersion;
    std::string lastReport;
    {
        std::lock_guard lock(state().mutex);
        databaseVersion = state().databaseVersion;
        lastReport = state().lastExceptionReport;
    }
    text.clear();
    if (config::programKind() == config::ProgramKind::Dorvak) {
        text = lastReport.empty() ? "No errors recorded" : lastReport;
        // text is never empty here (the report or "No errors recorded"), so back() is valid; a
        // break is added so the header starts on its own line.
        if (text.back() != '\r' && text.back() != '\n') text += "\r";
    }
    const auto info = versionInfo();
    text += "_______Application Information_______ ";
    text += "\r" + versionInfoString(info, "ProductName", "Product Name:");
    text += "\r" + versionInfoString(info, "FileVersion", "File Version:");
    text += "\r" + versionInfoString(info, "ProductVersion", "Product Version:");
    // An empty database version text leaves the line out altogether.
    if (!databaseVersion.empty()) text += "\rDatabase Version : " + databaseVersion;
}

std::string GetApplicationInfo() {
    std::string text;
    GetApplicationInfo(text);
    return text;
}

void SetDatabaseVersionText(const std::string& text) {
    std::lock_guard lock(state().mutex);
    state().databaseVersion = text;
}

std::string DatabaseVersionText() {
    std::lock_guard lock(state().mutex);
    return state().databaseVersion;
}

void SetLastExceptionReport(const std::string& report) {
    std::lock_guard lock(state().mutex);
    state().lastExceptionReport = report;
}

std::string LastExceptionReport() {
    std::lock_guard lock(state().mutex);
    return state().lastExceptionReport;
}

// The ZZZ milliseconds make most names unique; writeLogAt adds a suffix for reports in the same
// millisecond.
std::string errorLogFileName(base::DateTime when) {
    return "Error_" + base::FormatDateTime("YYYY_MM_DD_HH_NN_SS_ZZZ", when) + ".err";
}

namespace {

// The installation's log folder, open for the report: made when missing (mode 0700, set on its
// handle whatever the umask). A link in its place (an installation may keep its logs elsewhere) is
// followed only when the superuser or this user made it in a folder nobody else may change; anything
// else could send the report wherever another user wants. The folder itself, made now or found, is
// used only when it belongs to the superuser or this user and nobody else may write it: the reports
// hold what failed, and another user's folder there could be read, or emptied, by that user. -1 with
// `error` set when it cannot be used.
int openInstallationLogFolder(const fs::path& root, std::string& error) {
    // Everything after this works through the parent's descriptor with *at calls, so the entry
    // that is checked is the one that is opened, not a path resolved again later.
    const fs::path shown = root / "Error_Logs";
    const int parent = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        error = root.string() + ": " + std::strerror(errno);
        return -1;
    }
    // Only the superuser and the effective user count as owners whose entries are accepted.
    const auto trusted = [](uid_t uid) { return uid == 0 || uid == ::geteuid(); };
    struct stat entry {}, folder {};
    int fd = -1;
    // made records whether the folder was created now; it decides below between fixing the mode
    // and refusing a folder that others can write.
    const bool made = ::mkdirat(parent, "Error_Logs", 0700) == 0;
    if (!made && errno != EEXIST) {
        error = shown.string() + ": " + std::strerror(errno);
    } else if (::fstatat(parent, "Error_Logs", &entry, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(parent, &folder) != 0) {
        error = shown.string() + ": " + std::strerror(errno);
    } else if (S_ISLNK(entry.st_mode) &&
               (!trusted(entry.st_uid) || !trusted(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        error = shown.string() + " is a symbolic link that another user can have made or can replace";
    } else {
        // O_NOFOLLOW is dropped only for a link that passed the check above; a plain entry that
        // turned into a link meanwhile then fails to open.
        fd = ::openat(parent, "Error_Logs",
                      O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (S_ISLNK(entry.st_mode) ? 0 : O_NOFOLLOW));
        if (fd < 0) error = shown.string() + ": " + std::strerror(errno);
    }
    ::close(parent);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        error = shown.string() + ": " + std::strerror(errno);
    } else if (fd >= 0 && !trusted(st.st_uid)) {
        error = shown.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if (fd >= 0 && made && !S_ISLNK(entry.st_mode) && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = shown.string() + ": " + std::strerror(errno);
    } else if (fd >= 0 && !made && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = shown.string() + " may be written by other users";
    } else {
        return fd;
    }
    // Every refusal closes the folder and returns -1 with error set.
    if (fd >= 0) ::close(fd);
    return -1;
}

// One log in the folder open as `folderFd` (shown as `folder`), under the first free name.
ErrorLogResult writeLogAt(int folderFd, const fs::path& folder, const std::string& bytes, const std::string& name) {
    ErrorLogResult result;
    // Assumes the name ends in ".err", as errorLogFileName's names do; the stem gets "_2", "_3"
    // and so on up to "_999".
    const std::string stem = name.substr(0, name.size() - 4);
    for (int n = 1; n < 1000; ++n) {
        const std::string fileName = n == 1 ? name : stem + "_" + std::to_string(n) + ".err";
        std::string error;
        if (base::writeNewFileAt(folderFd, fileName, bytes, error)) {
            result.written = true;
            result.file = folder / fileName;
            return result;
        }
        struct stat taken {};
        // A name that exists, of any kind and links not followed, is taken, so the next suffix is
        // tried. Any other write failure stops at once with that name's error.
        if (::fstatat(folderFd, fileName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
            result.error = (folder / fileName).string() + ": " + error;
            return result;
        }
    }
    result.error = "no free file name in " + folder.string();
    return result;
}

// The same for a folder that may not have opened (-1, `error` says why); the folder is closed.
ErrorLogResult writeLogIn(const fs::path& folder, int folderFd, const std::string& error, const std::string& bytes,
                          const std::string& name) {
    // The reason the folder could not be opened is passed on as the result's error.
    if (folderFd < 0) {
        ErrorLogResult result;
        result.error = error;
        return result;
    }
    ErrorLogResult result = writeLogAt(folderFd, folder, bytes, name);
    ::close(folderFd);
    return result;
}

}  // namespace

ErrorLogResult WriteErrorLog(const std::string& text) {
    ErrorLogResult result;
    // Suppressed texts are neither written nor reported as failures; ShowMessageForm checks
    // suppressed before warning.
    if (logSuppressed(text)) {
        result.suppressed = true;
        return result;
    }
    std::string bytes;
    std::string name;
    fs::path root;
    // The conversion, the clock hook and the ini lookup may throw, and WriteErrorLog must not.
    try {
        bytes = toLogBytes(logLines(text));
        name = errorLogFileName(now());
        root = config::TTolvaIniFile::GetInstallationRoot();
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    if (!root.empty()) {
        std::string why;
        const int folder = openInstallationLogFolder(root, why);
        // The installation folder comes first; its error stays in result for the fallback message.
        result = writeLogIn(root / "Error_Logs", folder, why, bytes, name);
        if (result.written) return result;
    } else {
        result.error = "no installation root";
    }
    // The user's own folder keeps the report when the installation's cannot: one only this user
    // can change, made and checked before anything is written to it.
    try {
        std::string why;
        const auto own = TSystemSettings::ownFolder("Error_Logs", why);
        if (!own) {
            result.error += "; " + why;
            return result;
        }
        // Reasons accumulate with "; ", so a complete failure explains both folders.
        ErrorLogResult second = writeLogAt(own->fd(), own->path(), bytes, name);
        if (second.written) {
            second.fallback = true;
            // The installation folder's reason travels with the fallback result, so the warning
            // can say why it was passed over.
            second.error = result.error;
            return second;
        }
        result.error += "; " + second.error;
    } catch (const std::exception& e) {
        result.error += "; " + std::string(e.what());
    }
    return result;
}

bool ShowMessageForm(const std::string& caption, const std::string& message, const std::string& details, bool info,
                     bool retry) {
    // The form is owned here and destroyed when the function returns, including when ShowModal
    // throws.
    std::unique_ptr<TMessageForm> form(vcl::createForm<TMessageForm>(&vcl::application()));
    form->Prepare(caption, message, details, info, retry);
    // The style is set before ShowModal, so the report opens above a stay-on-top window instead of
    // behind it.
    if (stayOnTopWindowShown()) form->SetFormStyle(vcl::FormStyle::fsStayOnTop);
    // Logged before the person sees it; a log that cannot be written does not hold the report back.
    const ErrorLogResult log = WriteErrorLog(details);
    if (!log.written && !log.suppressed) config::logWarning("The error report could not be saved: " + log.error);
    if (log.fallback) {
        config::logWarning("The error report was saved in " + log.file.string() + " (" + log.error + ")");
        // The person sees where the report went when it is not in the installation folder.
        form->AddLogLocation(log.file.string());
    }
    const int result = form->ShowModal();
    // Either the form's own retry flag or a modal result of mrRetry counts as retry.
    return form->RetryResult() || result == vcl::mrRetry;
}

bool ShowErrorMessage(const std::string& caption, const std::string& message, const std::string& details,
                      bool retry) {
    try {
        // Deadlock messages never reach ShowMessageForm, so no log is written for them.
        if (mentionsDeadlock(message, details)) {
            vcl::MessageBox(deadlockNotice(), caption, vcl::MB_OK | vcl::MB_ICONERROR);
            return false;
        }
        return ShowMessageForm(caption, message, composeDetails(details, GetApplicationInfo()), false, retry);
    } catch (const std::exception& e) {
        return showFallback(caption, message, details, vcl::ExceptionClassName(e), e.what());
    } catch (...) {
        return showFallback(caption, message, details, "Exception", "Unknown exception");
    }
}

// An empty function restores the local time, because now() tests the hook for emptiness.
void setErrorReportClock(std::function<base::DateTime()> clock) {
    std::lock_guard lock(state().mutex);
    state().clock = std::move(clock);
}

// An empty function restores the running program's version information, because versionInfo()
// tests it for emptiness.
void setVersionInfoSource(std::function<std::optional<base::VersionInfo>()> source) {
    std::lock_guard lock(state().mutex);
    state().versionSource = std::move(source);
}

}  // namespace tolva::diagnostics
