#include "common/diagnostics/SystemSettings.h"

#include "common/diagnostics/OperatorText.h"

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/vcl/Dialogs.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <typeinfo>

namespace fs = std::filesystem;

namespace tolva::diagnostics {
namespace {

struct SettingsState {
    std::recursive_mutex mutex;
    std::unique_ptr<TSystemSettings> instance;
    std::optional<bool> debug, exDebug, log, singleExecution, limited;
    std::string singleExecutionName;
    std::string lineLogName;
    fs::path limitedLogPath;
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
        if (!state().reportedFailures.insert(what).second) return;
    }
    config::logWarning("Developer log not written (" + what + "): " + detail);
}

std::string userTag() {
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return std::to_string(::getuid());
}

fs::path ensureFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

fs::path logFolder() { return ensureFolder(TSystemSettings::logRoot() / "Log"); }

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
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += text[i];
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

void writeLines(const fs::path& file, const std::vector<std::string>& lines, bool append) {
    std::ofstream out(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) throw std::runtime_error("cannot open " + file.string());
    for (const auto& line : lines) out << toDisk(line) << "\r\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return linesOf(base::win1252ToUtf8(buffer.str()));
}

// "<time stamp>_<name chain>.sql" in the log folder; a suffix keeps two logs of the same
// millisecond apart.
std::string uniqueLogName(const fs::path& folder, const std::string& nameChain) {
    const std::string stamp = base::FormatDateTime("YYYY_MM_DD_HH_NN_SS_ZZZ", now());
    std::string name = stamp + "_" + nameChain + ".sql";
    for (int n = 2; fs::exists(folder / name); ++n) name = stamp + "_" + nameChain + "_" + std::to_string(n) + ".sql";
    return name;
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
    if (looksLikePassword(p.Name)) return "'***'";
    switch (p.SqlType & ~1) {
        case db::sqltype::Long:
        case db::sqltype::Short:
        case db::sqltype::Int64:
        case db::sqltype::Double:
        case db::sqltype::Float:
        case db::sqltype::DFloat: {
            if (p.Text.empty()) return std::to_string(p.IntValue);
            std::string text = p.Text;
            for (char& c : text)
                if (c == ',') c = '.';
            return text;
        }
        case db::sqltype::Timestamp: return "'" + base::FormatDateTime("YYYY-MM-DD HH:NN:SS:ZZZ", p.DateTimeValue) + "'";
        case db::sqltype::TypeDate: return "'" + base::FormatDateTime("YYYY-MM-DD", p.DateTimeValue) + "'";
        case db::sqltype::TypeTime: return "'" + base::FormatDateTime("HH:NN:SS:ZZZ", p.DateTimeValue) + "'";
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
            if (const auto at = findNoCase(sql, placeholder); at != std::string::npos) sql.replace(at, placeholder.size(), value);
        }
    }
    return sql;
}

TSystemSettings& TSystemSettings::Create() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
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
    switchGiven(state().exDebug, "EXDEBUG");
    return switchGiven(state().debug, "DEBUG");
}
bool TSystemSettings::IsExDebug() { return switchGiven(state().exDebug, "EXDEBUG"); }
bool TSystemSettings::IsLog() { return switchGiven(state().log, "LOG"); }
bool TSystemSettings::IsSingleExecution() { return switchGiven(state().singleExecution, "SINGLEEXECUTION"); }
bool TSystemSettings::IsLimited() { return switchGiven(state().limited, "LIMITED"); }

void TSystemSettings::LogQuerySQL(const LoggedQuery& query, const std::string& fileName) {
    if (!IsDebug() || !IsLog()) return;
    try {
        const fs::path folder = logFolder();
        std::vector<std::string> lines;
        std::string name = fileName;
        if (name.empty()) {
            name = uniqueLogName(folder, query.NameChain);
        } else {
            if (fs::exists(folder / name)) lines = readLines(folder / name);
            for (auto& line : linesOf(query.SQL)) lines.push_back(std::move(line));
        }
        const std::vector<std::string> substituted = linesOf(SubstituteSQLParams(query));
        if (query.Params.empty()) {
            lines.insert(lines.end(), substituted.begin(), substituted.end());
        } else {
            lines = substituted;
        }
        writeLines(folder / name, lines, false);
    } catch (const std::exception& e) {
        reportLogFailure("SQL log", e.what());
    }
}

void TSystemSettings::LogDataSetSQL(const LoggedDataSet& dataSet, int kind) {
    if (!IsDebug() || !IsLog()) return;
    try {
        const fs::path folder = logFolder();
        const std::string name = uniqueLogName(folder, dataSet.NameChain);
        if (kind >= 0 && kind <= 4) LogQuerySQL(dataSet.Statements[std::size_t(kind)], name);
        if (dataSet.Fields.empty()) return;
        std::vector<std::string> lines(3);
        for (const auto& [field, value] : dataSet.Fields)
            lines.push_back(field + " : " + (value ? *value : std::string("NULL")));
        writeLines(folder / name, lines, true);
    } catch (const std::exception& e) {
        reportLogFailure("SQL log", e.what());
    }
}

void TSystemSettings::WriteSingleExecution(const std::string& text) {
    if (!IsSingleExecution()) return;
    try {
        const fs::path folder = ensureFolder(logRoot() / "SingleExecution");
        writeLines(folder / ("SingleExecution" + SingleExecutionName() + ".txt"), {text}, true);
    } catch (const std::exception& e) {
        reportLogFailure("single-execution log", e.what());
    }
}

std::string TSystemSettings::GetDatabasePath() {
    WriteLimitedLog("Starting TSystemSettings.GetDatabasePath: String;");
    std::lock_guard lock(state().mutex);
    if (databasePath_.empty()) {
        config::TTolvaIniFile::LoadIniSettings();
        databasePath_ = config::TTolvaIniFile::GetDatabaseName();
    }
    return databasePath_;
}

std::string TSystemSettings::DatabasePath() {
    TSystemSettings* settings = Instance();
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

fs::path TSystemSettings::logRoot() {
    std::lock_guard lock(state().mutex);
    if (!state().logRoot.empty()) return state().logRoot;
    // Per user, below the folder that stands in for c:\temp: the logs hold whole statements with
    // their values, and the temp directory is shared.
    return base::tempRoot() / ("tolva-" + userTag());
}

void WriteLimitedLog(std::string_view) {}

void InitSystemSettings() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.instance) return;
    s.debug.reset();
    s.exDebug.reset();
    s.log.reset();
    s.singleExecution.reset();
    s.limited.reset();
    const std::string stamp = base::FormatDateTime("YYYY_MM_DD_HH_NN_SS", now());
    s.singleExecutionName = "SingeExecution_" + stamp + ".txt";
    s.lineLogName = "Line_Log_" + stamp + ".txt";
    s.limitedLogPath = config::programFile().parent_path() / ("Limited_Log_" + stamp + ".txt");
    for (const std::string& arg : config::commandLine()) {
        if (base::UpperCase(arg) != "LIMITED") continue;
        try {
            writeLines(s.limitedLogPath, {}, false);
        } catch (const std::exception& e) {
            reportLogFailure("limited log", e.what());
        }
    }
    TSystemSettings::Create();
}

void setDatabaseVersionReader(std::function<void()> reader) {
    std::lock_guard lock(state().mutex);
    state().databaseVersionReader = std::move(reader);
}

void StartSystemSettings() {
    if (config::programKind() == config::ProgramKind::Dorvak) {
        std::function<void()> reader;
        {
            std::lock_guard lock(state().mutex);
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
                config::notifyUser(operatorText(e), vcl::MB_ICONERROR);
            }
        }
    }
    InitSystemSettings();
}

}  // namespace tolva::diagnostics
