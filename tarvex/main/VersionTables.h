#pragma once
// The version tables of the target database as the update reads and writes them: the database
// version, the first-import mark and the imported versions of each data-file kind or script key.
// Every statement runs on the caller's query and transaction in one pattern: close the query, start
// the transaction when it is not active, set SQL and parameters, execute, read the first row,
// commit. Values are always bound, never pasted into the SQL. Qt-free.
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/DateTime.h"

namespace tolva::db {
class Query;
class Transaction;
}  // namespace tolva::db

namespace tolva::tarvex {

// The oldest database version the update runs against.
inline constexpr double MinDatabaseVersion = 1.294;

// The version statement as written; WriteFileVersion rewrites it when changes are released at once.
inline constexpr std::string_view kWriteFileVersionSql =
    "Update or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0, :p1) "
    "MATCHING(ABDATA_FILE, VALID_DATE)";

// The statement aimed at H_ABDATA_VERSION with NOT_VISIBLE 0: three first-occurrence replacements
// without regard to case ("INTO ABDATA", ") VALUES", ") MATCHING").
std::string ReleasedVersionSql(std::string_view sql);

// The first-import mark, highest value first (the mark is set when that row holds 1).
inline constexpr std::string_view kImportVersionSql =
    "SELECT IMPORT_VERSION from ABDATA_IMPORTVERSION order by IMPORT_VERSION desc nulls last";

class VersionTables {
public:
    // Both must outlive this object; the query's database is the target connection.
    VersionTables(db::Query& query, db::Transaction& transaction);

    // VERSION of SYS_VERSION_701, through the float text form (15 significant digits); 0 without a row.
    double GetDatabaseVersion();
    // True when ABDATA_IMPORTVERSION has no row other than 0.
    bool IsFirstImport();
    // Sets the mark to 1: the existing rows are updated, an empty table gets the row.
    void MarkFirstImportDone();
    // A version of `name` dated `date` or later ("yyyymmdd") is recorded.
    bool IsFileImported(const std::string& name, const std::string& date);
    // Records (name, date); with releasedAtOnce into H_ABDATA_VERSION with NOT_VISIBLE 0. On failure
    // nothing is committed and a std::runtime_error carries the class name, message, the statement
    // as first written, name and date; a lost connection passes on as the database error itself.
    void WriteFileVersion(const std::string& name, const std::string& date, bool releasedAtOnce);
    // The newest VALID_DATE of `name` not after `date`.
    std::optional<std::string> NewestRecordedVersion(const std::string& name, const std::string& date);
    // The newest VALID_DATE of `name` after `date`.
    std::optional<std::string> LaterRecordedVersion(const std::string& name, const std::string& date);
    // The continuity rule against the newest recorded version (see abdata/Continuity.h).
    bool CheckContinuity(const std::string& name, const std::string& date, base::DateTime& missingDate);

private:
    // The VALID_DATE of the first row of `sql` for (name, date).
    std::optional<std::string> recordedVersion(const std::string& sql, const std::string& name, const std::string& date);

    db::Query& query_;
    db::Transaction& transaction_;
};

}  // namespace tolva::tarvex
