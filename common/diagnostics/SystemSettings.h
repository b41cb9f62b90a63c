#pragma once
// The settings singleton: the diagnostic switches DEBUG, EXDEBUG, LOG, SINGLEEXECUTION and LIMITED
// (strict: the argument, upper-cased, must equal the name; no "-" or "/" is removed), and the
// developer logs written when they are given. A log that cannot be written never breaks what it
// logs: the failure is reported once on standard error and the operation goes on.
//
// Logs go below the user's own log root (logRoot), a folder only that user can change (mode 0700,
// files 0600): "<root>/Log" for SQL logs, "<root>/SingleExecution" for the single-execution log.
// Windows-1252 on disk, CRLF line ends.
//
// Thread affinity: GUI thread; the state is guarded all the same.
#include "platform/base/DateTime.h"
#include "platform/base/FileWrite.h"
#include "platform/db/Types.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::diagnostics {

class ESystemSettingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One parameter of a statement as the logs see it.
struct LoggedParam {
    std::string Name;
    int SqlType = db::sqltype::Varying;  // the engine's type code
    bool IsNull = false;
    std::string Text;                  // the value's text form
    std::int64_t IntValue = 0;         // numeric types: used when Text is empty
    base::DateTime DateTimeValue{};    // date, time and timestamp types
};

// A statement as the logs see it: its SQL text and parameters, and the component's name chain
// (its own Name, then "_" and each owner's Name, the topmost last).
struct LoggedQuery {
    std::string NameChain;
    std::string SQL;
    std::vector<LoggedParam> Params;
};

// A dataset's five statements (insert, select, refresh, delete, update) and the current record's
// fields (name, text value; nullopt for NULL).
struct LoggedDataSet {
    std::string NameChain;
    std::array<LoggedQuery, 5> Statements;
    std::vector<std::pair<std::string, std::optional<std::string>>> Fields;
};

// "Name_Owner_OwnerOfOwner": names from the component up its owner chain.
std::string componentNameChain(const std::vector<std::string>& namesUpTheChain);

// The SQL text with the parameter values filled in, for the logs only (never executed).
std::string SubstituteSQLParams(const LoggedQuery& query);

class TSystemSettings {
public:
    // Creates the singleton; throws ESystemSettingException when it exists.
    static TSystemSettings& Create();
    static TSystemSettings* Instance();
    static void Free();

    static bool IsDebug();
    static bool IsExDebug();
    static bool IsLog();
    static bool IsSingleExecution();
    static bool IsLimited();

    static void LogQuerySQL(const LoggedQuery& query, const std::string& fileName = {});
    static void LogDataSetSQL(const LoggedDataSet& dataSet, int kind);
    static void WriteSingleExecution(const std::string& text);

    // The patch program's default database path: the product ini's Database, read once.
    std::string GetDatabasePath();
    static std::string DatabasePath();

    // Run-time names, made when the singleton is made (empty before).
    static std::string SingleExecutionName();
    static std::filesystem::path LimitedLogPath();

    // Tests: a fixed clock and a log root; both stay until changed.
    static void setClock(std::function<base::DateTime()> clock);
    static void setLogRoot(std::filesystem::path root);
    // The user's own folder `sub` below the first log root that can be used (made where missing and
    // checked, base::makePrivateFolder: nothing another user could plant or change on the way),
    // open: files are made in it through its descriptor, never through its path. The roots, in
    // this order: "<TOLVA_TEMP_DIR>/tolva-<user>" when that variable is set;
    // "<HOME>/.local/state/tolva", then the same below the user's home in the password database;
    // "<XDG_RUNTIME_DIR>/tolva" when set. Never a folder other users share. nullopt, with every
    // root's reason in `error`, when none can be used.
    static std::optional<base::FolderHandle> ownFolder(const std::string& sub, std::string& error);
    // The path ownFolder("") was reached by (for messages) or, when none can be used, empty.
    static std::filesystem::path logRoot();

private:
    TSystemSettings() = default;
    std::string databasePath_;
};

// Trace sink of the shared routines ("Starting " + the routine's declaration); writes nothing.
void WriteLimitedLog(std::string_view line);

// Clears the switch caches, makes the run's file names, empties a Limited_Log file beside the
// program for every LIMITED argument, and creates the singleton; nothing when it exists.
void InitSystemSettings();

// The patch program first checks its database at start-up. The check is registered by the patch
// program (it needs the database layer); a failure is shown (or, unattended, logged) and start-up
// goes on.
void setDatabaseVersionReader(std::function<void()> reader);
// The program's start-up step for this unit: for the patch program the database check, then
// InitSystemSettings.
void StartSystemSettings();

}  // namespace tolva::diagnostics
