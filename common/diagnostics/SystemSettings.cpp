/*
 * Holds the process-wide settings singleton and the developer logs in one shared state behind a
 * recursive mutex. Command-line switches are scanned lazily into cached flags. InitSystemSettings,
 * called by StartSystemSettings, fixes the log names and creates the instance. Query and
 * single-execution logs go to a private folder chosen from the environment and the user's account;
 * they are opened relative to that folder's handle and written as CRLF lines in the single-byte
 * log encoding. A log failure becomes a warning and is never raised.
 */
#include "common/diagnostics/SystemSettings.h"

#include "common/diagnostics/OperatorText.h"

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/FileWrite.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/vcl/Dialogs.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <mutex>
#include <set>
#include <typeinfo>

namespace fs = std::filesystem;

namespace tolva::diagnostics {
namespace {

// The mutex is recursive because InitSystemSettings holds it while calling now, reportLogFailure
// and Create, which lock it again.
struct SettingsState {
    std::recursive_mutex mutex;
    std::unique_ptr<TSystemSettings> instance;
    // Unset means the command line has not yet been scanned for that switch.
    std::optional<bool> debug, exDebug, log, singleExecution, limited;
    std::string singleExecutionName;
    std::string lineLogName;
    fs::path limitedLogPath;
    // clock and logRoot replace the current time and the log location; Free leaves them, and the
    // version reader, in place.
    std::function<base::DateTime()> clock;
    fs::path logRoot;
    std::function<void()> databaseVersionReader;
    std::set<std::string> reportedFailures;
};

SettingsState& state() {
    static SettingsState instance;
    return instance;
}

base::DateTime now() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.clock ? s.clock() : base::Now();
}

bool switchGiven(std::optional<bool>& cache, std::string_view name) {
    std::lock_guard lock(state().mutex);
    // The first call scans the whole command line, and an argument counts only when it equals the
    // switch as a whole in any case, so "debug" sets DEBUG but "-debug" does not.
    if (!cache) {
        cache = false;
        for (const std::string& arg : config::commandLine())
            if (base::UpperCase(arg) == name) cache = true;
    }
    return *cache;
}

// A log that cannot be written is reported once per folder or file, never raised.
void reportLogFailure(const std::string& what, const std::string& detail) {
    {
        std::lock_guard lock(state().mutex);
        // The key is `what` alone, such as "SQL log", so after one failure of a kind the later
        // ones stay silent until Free clears the set; the warning is written outside the lock.
        if (!state().reportedFailures.insert(what).second) return;
    }
    config::logWarning("Developer log not written (" + what + "): " + detail);
}

// The password database's entry of the user the program runs as (the one that owns what it
// makes): its name (else the number) and home (else empty).
std::pair<std::string, fs::path> ownAccount() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, or a uid with no entry, gives the numeric uid and no home.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {std::to_string(::geteuid()), {}};
    const std::string_view name = found->pw_name ? found->pw_name : "";
    // A name containing '/' is replaced by the uid, because the name becomes part of the folder
    // name "tolva-<user>" and must not add path levels.
    return {name.empty() || name.find('/') != std::string_view::npos ? std::to_string(::geteuid()) : std::string(name),
            found->pw_dir ? fs::path(found->pw_dir) : fs::path()};
}

// The log roots to try, each as the folder it lies in and the part made below it.
std::vector<std::pair<fs::path, fs::path>> logRootCandidates() {
    {
        std::lock_guard lock(state().mutex);
        // A root set by setLogRoot is the only candidate, split into its parent and its last part.
        if (!state().logRoot.empty()) return {{state().logRoot.parent_path(), state().logRoot.filename()}};
    }
    const auto [user, accountHome] = ownAccount();
    std::vector<std::pair<fs::path, fs::path>> roots;
    // The candidate order is TOLVA_TEMP_DIR/tolva-<user>, then $HOME/.local/state/tolva, then the
    // account home with the same part, then XDG_RUNTIME_DIR/tolva; unset or empty variables are
    // skipped.
    if (const char* temp = std::getenv("TOLVA_TEMP_DIR"); temp && *temp) roots.emplace_back(temp, "tolva-" + user);
    // HOME may be another user's (sudo keeps it on some systems): the account's own home follows.
    const fs::path state = fs::path(".local") / "state" / "tolva";
    if (const char* home = std::getenv("HOME"); home && *home) roots.emplace_back(home, state);
    // The account home is skipped only when it equals the entry just added, for example when HOME
    // already names it.
    if (!accountHome.empty() && (roots.empty() || roots.back().first != accountHome)) roots.emplace_back(accountHome, state);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) roots.emplace_back(runtime, "tolva");
    return roots;
}

base::FolderHandle ownFolderOrThrow(const std::string& sub) {
    std::string error;
    if (auto folder = TSystemSettings::ownFolder(sub, error)) return std::move(*folder);
    // The error text joins the reasons of every candidate that failed.
    throw std::runtime_error(error);
}

base::FolderHandle logFolder() { return ownFolderOrThrow("Log"); }

// A line with any character outside Windows-1252 is written whole as UTF-8, so one file can mix
// encodings line by line.
std::string toDisk(std::string_view utf8) {
    // Text the log's encoding cannot hold is kept as it is rather than lost.
    return base::isWin1252Representable(utf8) ? base::utf8ToWin1252(utf8) : std::string(utf8);
}

// Lines of a text as a string list sees them: split at CRLF, CR or LF.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            // CRLF counts as one break: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps an
            // empty line between them.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += text[i];
        }
    }
    // A text that ends in a break adds no empty last line.
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// The entry `name` of the folder open as `folder` (AT_FDCWD: `name` is a path), never through a link
// nor into anything but a regular file (a FIFO would hold the open). `shown` names it in errors.
void writeLines(int folder, const std::string& name, const fs::path& shown, const std::vector<std::string>& lines,
                bool append) {
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting, and O_NOFOLLOW fails on a
    // link in the last part of the name.
    const int fd = ::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0),
                            0600);
    if (fd < 0) throw std::runtime_error("cannot open " + shown.string() + ": " + std::strerror(errno));
    struct stat st{};
    // The type is checked on the open descriptor, so what was checked is what gets written.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        ::close(fd);
        throw std::runtime_error(shown.string() + " is no regular file");
    }
    std::string bytes;
    for (const auto& line : lines) bytes += toDisk(line) + "\r\n";
    // The mode is set again for a file that already existed with another mode, and truncation
    // happens only after the regular-file check.
    ok = ::fchmod(fd, 0600) == 0 && (append || ::ftruncate(fd, 0) == 0);
    for (std::size_t done = 0; ok && done < bytes.size();) {
        // A partial write continues where it stopped, EINTR retries the write, and a zero-byte
        // write counts as a failure.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    const int err = errno;
    if (::close(fd) != 0 || !ok) throw std::runtime_error("cannot write " + shown.string() + ": " + std::strerror(err));
}

void writeLines(const base::FolderHandle& folder, const std::string& name, const std::vector<std::string>& lines,
                bool append) {
    writeLines(folder.fd(), name, folder.path() / name, lines, append);
}

// The lines of the entry `name` of `folder`; none when there is no such entry.
std::vector<std::string> readLines(const base::FolderHandle& folder, const std::string& name) {
    const fs::path shown = folder.path() / name;
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error; the caller then starts from no lines.
        if (errno == ENOENT) return {};
        throw std::runtime_error("cannot open " + shown.string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string bytes;
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        ok = n >= 0;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const int err = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot read " + shown.string() + ": " + std::strerror(err));
    // The bytes are decoded from Windows-1252 before splitting, the reverse of toDisk.
    return linesOf(base::win1252ToUtf8(bytes));
}

// Makes an empty "<time stamp>_<name chain>.sql" in the log folder and returns its name; a suffix
// keeps two logs of the same millisecond apart.
std::string newLogFile(const base::FolderHandle& folder, const std::string& nameChain) {
    // The stamp has milliseconds; names run "<stamp>_Form1_Query1.sql", then "_2", "_3" and so on
    // up to "_999" while a name is taken.
    const std::string stamp = base::FormatDateTime("YYYY_MM_DD_HH_NN_SS_ZZZ", now());
    for (int n = 1; n < 1000; ++n) {
        const std::string name = stamp + "_" + nameChain + (n == 1 ? "" : "_" + std::to_string(n)) + ".sql";
        std::string error;
        if (base::writeNewFileAt(folder.fd(), name, {}, error)) return name;
        struct stat taken{};
        // When creation fails and nothing exists at that name, the failure was not a taken name,
        // so it is raised; otherwise the next suffix is tried.
        if (::fstatat(folder.fd(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot create " + (folder.path() / name).string() + ": " + error);
    }
    throw std::runtime_error("no free log name in " + folder.path().string());
}

// The statement's log in `folder`: a new file, or the lines of the file `fileName` with it added.
void logQueryIn(const base::FolderHandle& folder, const LoggedQuery& query, const std::string& fileName) {
    std::vector<std::string> lines;
    std::string name = fileName;
    // Without a file name, the log is a new empty file; with one, its lines are read back and the
    // raw SQL lines follow them.
    if (name.empty()) {
        name = newLogFile(folder, query.NameChain);
    } else {
        lines = readLines(folder, name);
        for (auto& line : linesOf(query.SQL)) lines.push_back(std::move(line));
    }
    const std::vector<std::string> substituted = linesOf(SubstituteSQLParams(query));
    // Without parameters the substituted text equals the SQL and is appended; with parameters it
    // replaces every line collected so far, including the lines read back.
    if (query.Params.empty()) {
        lines.insert(lines.end(), substituted.begin(), substituted.end());
    } else {
        lines = substituted;
    }
    writeLines(folder, name, lines, false);
}

std::size_t findNoCase(const std::string& text, const std::string& pattern) {
    if (pattern.empty() || pattern.size() > text.size()) return std::string::npos;
    for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        if (base::SameText(std::string_view(text).substr(i, pattern.size()), pattern)) return i;
    }
    return std::string::npos;
}

bool looksLikePassword(const std::string& paramName) {
    const std::string upper = base::UpperCase(paramName);
    return upper.find("PASSWORD") != std::string::npos || upper.find("PASSWD") != std::string::npos ||
           upper.find("PWD") != std::string::npos;
}

std::string paramValueText(const LoggedParam& p) {
    if (p.IsNull) return "NULL";
    // NULL is checked first; a name containing PASSWORD, PASSWD or PWD, in any case, shows '***'
    // instead of the value.
    if (looksLikePassword(p.Name)) return "'***'";
    // Clearing the lowest bit makes a type code and that code plus one fall into the same case.
    switch (p.SqlType & ~1) {
        case db::sqltype::Long:
        case db::sqltype::Short:
        case db::sqltype::Int64:
        case db::sqltype::Double:
        case db::sqltype::Float:
        case db::sqltype::DFloat: {
            // Numbers come from Text when it is set, with decimal commas turned into dots ("3,5"
            // gives 3.5); otherwise they come from IntValue.
            if (p.Text.empty()) return std::to_string(p.IntValue);
            std::string text = p.Text;
            for (char& c : text)
                if (c == ',') c = '.';
            return text;
        }
        case db::sqltype::Timestamp: return "'" + base::FormatDateTime("YYYY-MM-DD HH:NN:SS:ZZZ", p.DateTimeValue) + "'";
        case db::sqltype::TypeDate: return "'" + base::FormatDateTime("YYYY-MM-DD", p.DateTimeValue) + "'";
        case db::sqltype::TypeTime: return "'" + base::FormatDateTime("HH:NN:SS:ZZZ", p.DateTimeValue) + "'";
        // Any other type is quoted with its inner quotes doubled, so it's becomes 'it''s'.
        default: {
            std::string quoted = "'";
            for (char c : p.Text) {
                quoted += c;
                if (c == '\'') quoted += '\'';
            }
            return quoted + "'";
        }
    }
}


}  // namespace

std::string componentNameChain(const std::vector<std::string>& namesUpTheChain) {
    std::string chain;
    for (const auto& name : namesUpTheChain) {
        // {"Form1", "Query1"} gives "Form1_Query1"; no separator is added while the chain is still
        // empty.
        if (!chain.empty()) chain += '_';
        chain += name;
    }
    return chain;
}

std::string SubstituteSQLParams(const LoggedQuery& query) {
    std::string sql = query.SQL;
    // Last to first, so that P10 is filled in before P1 could match its prefix.
    for (auto it = query.Params.rbegin(); it != query.Params.rend(); ++it) {
        const std::string value = paramValueText(*it);
        for (const char* marker : {":", "?"}) {
            const std::string placeholder = marker + it->Name;
            // Only the first case-insensitive match of ":Name" and of "?Name" is replaced, so a
            // parameter used twice is filled in only once.
            if (const auto at = findNoCase(sql, placeholder); at != std::string::npos) sql.replace(at, placeholder.size(), value);
        }
    }
    return sql;
}

TSystemSettings& TSystemSettings::Create() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // InitSystemSettings avoids this throw by checking for an instance first, under the same lock.
    if (s.instance) throw ESystemSettingException("Unable to create multiple instances of a singleton object");
    s.instance.reset(new TSystemSettings());
    return *s.instance;
}

TSystemSettings* TSystemSettings::Instance() {
    std::lock_guard lock(state().mutex);
    return state().instance.get();
}

void TSystemSettings::Free() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The switch caches are reset, so the next query reads the command line again.
    s.instance.reset();
    s.singleExecutionName.clear();
    s.lineLogName.clear();
    s.limitedLogPath.clear();
    s.debug.reset();
    s.exDebug.reset();
    s.log.reset();
    s.singleExecution.reset();
    s.limited.reset();
    s.reportedFailures.clear();
}

bool TSystemSettings::IsDebug() {
    // This fills the EXDEBUG cache as a side effect before answering for DEBUG.
    switchGiven(state().exDebug, "EXDEBUG");
    return switchGiven(state().debug, "DEBUG");
}
bool TSystemSettings::IsExDebug() { return switchGiven(state().exDebug, "EXDEBUG"); }
bool TSystemSettings::IsLog() { return switchGiven(state().log, "LOG"); }
bool TSystemSettings::IsSingleExecution() { return switchGiven(state().singleExecution, "SINGLEEXECUTION"); }
bool TSystemSettings::IsLimited() { return switchGiven(state().limited, "LIMITED"); }

void TSystemSettings::LogQuerySQL(const LoggedQuery& query, const std::string& fileName) {
    // Logging needs both DEBUG and LOG on the command line.
    if (!IsDebug() || !IsLog()) return;
    try {
        logQueryIn(logFolder(), query, fileName);
    } catch (const std::exception& e) {
        reportLogFailure("SQL log", e.what());
    }
}

void TSystemSettings::LogDataSetSQL(const LoggedDataSet& dataSet, int kind) {
    if (!IsDebug() || !IsLog()) return;
    try {
        // Kinds 0 to 4 index Statements, and that statement is logged first; any other kind logs
        // only the fields, and nothing at all when there are none.
        const bool statement = kind >= 0 && kind <= 4;
        if (!statement && dataSet.Fields.empty()) return;
        const base::FolderHandle folder = logFolder();
        const std::string name = newLogFile(folder, dataSet.NameChain);
        if (statement) logQueryIn(folder, dataSet.Statements[std::size_t(kind)], name);
        if (dataSet.Fields.empty()) return;
        // Three empty lines separate the fields from the statement; each field is written as "NAME
        // : value" or "NAME : NULL".
        std::vector<std::string> lines(3);
        for (const auto& [field, value] : dataSet.Fields)
            lines.push_back(field + " : " + (value ? *value : std::string("NULL")));
        writeLines(folder, name, lines, true);
    } catch (const std::exception& e) {
        reportLogFailure("SQL log", e.what());
    }
}

void TSystemSettings::WriteSingleExecution(const std::string& text) {
    if (!IsSingleExecution()) return;
    try {
        const base::FolderHandle folder = ownFolderOrThrow("SingleExecution");
        // The text is appended to a file in the SingleExecution folder under the chosen root,
        // named with the name that InitSystemSettings fixed.
        writeLines(folder, "SingleExecution" + SingleExecutionName() + ".txt", {text}, true);
    } catch (const std::exception& e) {
        reportLogFailure("single-execution log", e.what());
    }
}

std::string TSystemSettings::GetDatabasePath() {
    WriteLimitedLog("Starting TSystemSettings.GetDatabasePath: String;");
    std::lock_guard lock(state().mutex);
    // The path is loaded once under the lock and kept in the instance; an empty database name is
    // looked up again on the next call.
    if (databasePath_.empty()) {
        config::TTolvaIniFile::LoadIniSettings();
        databasePath_ = config::TTolvaIniFile::GetDatabaseName();
    }
    return databasePath_;
}

std::string TSystemSettings::DatabasePath() {
    TSystemSettings* settings = Instance();
    // Before InitSystemSettings, or after Free, this throws instead of loading the ini.
    if (!settings) throw ESystemSettingException("The system settings are not initialised");
    return settings->GetDatabasePath();
}

std::string TSystemSettings::SingleExecutionName() {
    std::lock_guard lock(state().mutex);
    return state().singleExecutionName;
}

fs::path TSystemSettings::LimitedLogPath() {
    std::lock_guard lock(state().mutex);
    return state().limitedLogPath;
}

void TSystemSettings::setClock(std::function<base::DateTime()> clock) {
    std::lock_guard lock(state().mutex);
    state().clock = std::move(clock);
}

void TSystemSettings::setLogRoot(fs::path root) {
    std::lock_guard lock(state().mutex);
    state().logRoot = std::move(root);
}

// The logs hold whole statements with their values, and reports what failed: they go to a folder
// of the user's own, never to one other users share, where a planted link could send them (and a
// change of mode) anywhere.
std::optional<base::FolderHandle> TSystemSettings::ownFolder(const std::string& sub, std::string& error) {
    error.clear();
    // The candidates are tried in order, and the first folder that makePrivateFolder returns wins.
    for (const auto& [base, root] : logRootCandidates()) {
        std::string why;
        if (auto folder = base::makePrivateFolder(base, root / sub, why)) return folder;
        error += (error.empty() ? "" : "; ") + why;
    }
    // An empty error here means there was no candidate at all.
    if (error.empty()) error = "no folder of the user's own is known (neither HOME nor XDG_RUNTIME_DIR)";
    return std::nullopt;
}

fs::path TSystemSettings::logRoot() {
    std::string error;
    const auto folder = ownFolder("", error);
    return folder ? folder->path() : fs::path();
}

void WriteLimitedLog(std::string_view) {}

void InitSystemSettings() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A second call keeps the names and switches of the first.
    if (s.instance) return;
    s.debug.reset();
    s.exDebug.reset();
    s.log.reset();
    s.singleExecution.reset();
    s.limited.reset();
    // One stamp, to the second, is shared by the three log names.
    const std::string stamp = base::FormatDateTime("YYYY_MM_DD_HH_NN_SS", now());
    s.singleExecutionName = "SingeExecution_" + stamp + ".txt";
    s.lineLogName = "Line_Log_" + stamp + ".txt";
    // The limited log lies beside the program file, not in the private folder, and its path is
    // opened as given from the current directory.
    s.limitedLogPath = config::programFile().parent_path() / ("Limited_Log_" + stamp + ".txt");
    for (const std::string& arg : config::commandLine()) {
        // Each LIMITED argument, in any case, creates or empties that file; a failure is reported,
        // not raised.
        if (base::UpperCase(arg) != "LIMITED") continue;
        try {
            writeLines(AT_FDCWD, s.limitedLogPath.string(), s.limitedLogPath, {}, false);
        } catch (const std::exception& e) {
            reportLogFailure("limited log", e.what());
        }
    }
    // This cannot throw, because the instance was checked above under the same lock.
    TSystemSettings::Create();
}

void setDatabaseVersionReader(std::function<void()> reader) {
    std::lock_guard lock(state().mutex);
    state().databaseVersionReader = std::move(reader);
}

void StartSystemSettings() {
    // Only this program kind reads the database version first, using the reader set by
    // setDatabaseVersionReader.
    if (config::programKind() == config::ProgramKind::Dorvak) {
        std::function<void()> reader;
        {
            std::lock_guard lock(state().mutex);
            // The reader is copied under the lock and called outside it, so it does not run while
            // holding the shared mutex.
            reader = state().databaseVersionReader;
        }
        if (reader) {
            try {
                reader();
            } catch (const std::exception& e) {
                // The class name is for the log; the operator reads what happened and what to do.
                // Unattended, the log is standard error, where the operator's text already carries
                // the failure: it is said once there, without the class name.
                if (!config::isUnattended())
                    config::logWarning(exceptionDetails(e));
                // The operator gets the message and the hint, and a failed read still goes on to
                // InitSystemSettings; exceptions not derived from std::exception pass through.
                config::notifyUser(operatorText(e), vcl::MB_ICONERROR);
            }
        }
    }
    InitSystemSettings();
}

}  // namespace tolva::diagnostics
