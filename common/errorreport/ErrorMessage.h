#pragma once
// The error report: ShowErrorMessage shows a failure in the error report window (TMessageForm,
// MessageForm.h) with the message, an optional retry button and the details (with the application
// information block), and writes every details text it shows to
// "<installation root>/Error_Logs/Error_<YYYY_MM_DD_HH_NN_SS_ZZZ>.err" first.
//
// Writing the log is best effort: a log that cannot be written never keeps the report from being
// shown, and no notice names a file that was not written. Two reports in the same millisecond keep
// both logs (a suffix "_2", "_3", ... is added). ShowErrorMessage never throws.
//
// Line breaks inside the texts are single carriage returns, as the callers write them; the log
// files are Windows-1252 with CRLF after each line. Thread affinity: GUI thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/DateTime.h"
#include "platform/base/VersionInfo.h"

namespace tolva::diagnostics {

inline constexpr const char* kStackTraceEndMarker = "{ _______End of the exception stack trace block_______ }";

// Returns true when the person pressed the retry button. A message about a deadlock shows a fixed
// notice instead and returns false.
bool ShowErrorMessage(const std::string& caption, const std::string& message, const std::string& details,
                      bool retry);
// Builds, logs and shows the window; info chooses the information icon instead of the error icon.
// Throws when the window cannot be built or shown (ShowErrorMessage catches that).
bool ShowMessageForm(const std::string& caption, const std::string& message, const std::string& details,
                     bool info, bool retry);

// The application information block: "_______Application Information_______ ", the product name,
// file version and product version of the program's version information (each as "Product Name: …"
// and so on), and "Database Version : …" while a database version text is held. In the patch program
// the last exception's report (or "No errors recorded") comes first.
void GetApplicationInfo(std::string& text);
std::string GetApplicationInfo();

// The database version text of the report ("Not known" until set; empty leaves the line out).
void SetDatabaseVersionText(const std::string& text);
std::string DatabaseVersionText();
// The patch program's report of the last exception raised (empty: none yet).
void SetLastExceptionReport(const std::string& report);
std::string LastExceptionReport();

// Pure pieces of the report.
// "deadlock" in the lower-cased message or details.
bool mentionsDeadlock(const std::string& message, const std::string& details);
// The fixed German notice shown instead of a deadlock report (lines joined by CR).
std::string deadlockNotice();
// The details the window shows: unchanged when they carry the stack-trace end marker, else followed
// by two CRs and the application information.
std::string composeDetails(const std::string& details, const std::string& applicationInfo);
// Texts holding "RaiseLastWin32Error" or "TfcCustomStatusBar.Notification" are not logged.
bool logSuppressed(const std::string& text);
// The text as log lines: CR, LF and CRLF break lines; every line ends in CRLF.
std::string logLines(const std::string& text);
// "Product Name: value" as a version label shows one field of the version information;
// "< No Data Available >" without version information, "< No Version Info >" for an empty value.
std::string versionInfoString(const std::optional<base::VersionInfo>& info, const std::string& key,
                              const std::string& prefix);

struct ErrorLogResult {
    bool written = false;
    bool suppressed = false;  // not written on purpose (logSuppressed)
    bool fallback = false;    // written to the user's own log folder, not the installation's
    std::filesystem::path file;
    std::string error;  // why it was not written (or, with fallback, not written to the installation)
};
// Writes the text below "<installation root>/Error_Logs" (created when missing, mode 0700; used only
// when the superuser or this user owns it and nobody else may write it; files 0600; a link in its
// place is followed only when the superuser or this user made it in an installation folder nobody
// else may write). When
// that folder cannot be written (an installation owned by another user), the log goes to the user's
// own folder, TSystemSettings::ownFolder("Error_Logs") (SystemSettings.h): never to a folder other
// users share. Never throws.
ErrorLogResult WriteErrorLog(const std::string& text);
// "Error_<YYYY_MM_DD_HH_NN_SS_ZZZ>.err"
std::string errorLogFileName(base::DateTime when);

// Tests: the clock of the log names and the version information of the application block (empty
// functions restore the defaults: the local time, the running program's version information).
void setErrorReportClock(std::function<base::DateTime()> clock);
void setVersionInfoSource(std::function<std::optional<base::VersionInfo>()> source);

}  // namespace tolva::diagnostics
