/*
 * Connects the patch run to the database and keeps the DORVAK_PATCH_RUN record of which scripts
 * ran and how far each got. The constructor connects, creates or extends that table, notes whether
 * old whole-script rows exist, and prepares the lookup and upsert statements. Scripts then go
 * through Execute and Commit on one default transaction, which queries start on demand. A separate
 * startup check reads the database version with the ini's login, can keep that attachment open
 * until it is released, and remembers whether its connect failed. registerDatabaseCheck installs
 * that check and turns a refused login into an operator message.
 */
#include "dorvak/PatchDatabase.h"

#include "common/config/TolvaIniFile.h"
#include "common/db/TolvaFIBTransaction.h"
#include "common/diagnostics/SystemSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/db/Query.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>

namespace tolva::dorvak {

std::vector<std::string> patchConnectionParams()
{
    // lc_ctype=WIN1252 matches recordedName, which stores only characters that this code page can
    // hold.
    return {"password=" + config::defaultPassword(), "user_name=" + config::defaultUserName(),
            "lc_ctype=WIN1252", "sql_role_name="};
}

const char* const kPatchRunTable =
    "CREATE TABLE DORVAK_PATCH_RUN ("
    " DIGEST VARCHAR(64) NOT NULL PRIMARY KEY,"
    " FILE_NAME VARCHAR(255) NOT NULL,"
    " RUN_AT TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,"
    " LINE_COUNT INTEGER,"
    " LINES_DONE INTEGER,"
    " TERMINATOR VARCHAR(4) CHARACTER SET OCTETS)";

// For a table made before these columns existed, the rows already in it get NULL in all three.
const char* const kPatchRunProgressColumns =
    "ALTER TABLE DORVAK_PATCH_RUN ADD LINE_COUNT INTEGER, ADD LINES_DONE INTEGER, "
    "ADD TERMINATOR VARCHAR(4) CHARACTER SET OCTETS";

namespace {

// One count, in a transaction of its own.
long long countOf(db::Database& database, const std::string& sql)
{
    db::Transaction reader(&database);
    reader.StartTransaction();
    db::Query query(&database, &reader);
    query.SetSQL(sql);
    query.ExecQuery();
    // An empty result counts as 0.
    const long long found = query.Eof() ? 0 : query.Fields(0).AsInteger();
    query.Close();
    reader.Commit();
    return found;
}

// DDL committed on its own; when it fails, `done` tells whether another run did it meanwhile.
void executeDdl(db::Database& database, const char* sql, const std::function<bool()>& done)
{
    try {
        db::Transaction ddl(&database);
        ddl.StartTransaction();
        db::Query create(&database, &ddl);
        create.SetParamCheck(false);
        create.SetSQL(sql);
        create.ExecQuery();
        ddl.Commit();
    } catch (const db::DbError&) {
        // Example: two runs start on a fresh database and both see no table. One CREATE succeeds;
        // the other fails, asks tableExists again, finds the table and goes on. Any other failure
        // is rethrown.
        if (!done())
            throw;
    }
}

// Before any script runs: a database made before the record of what ran existed gets its table;
// one whose table an older Dorvak made gets the columns of how far a script got (its rows keep
// them empty: each stands for a whole script, by the digest of its file's bytes).
void ensurePatchRunTable(db::Database& database)
{
    const auto tableExists = [&database] {
        return countOf(database, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'DORVAK_PATCH_RUN'") >
               0;
    };
    const auto columnsExist = [&database] {
        return countOf(database, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                                 "'DORVAK_PATCH_RUN' AND RDB$FIELD_NAME = 'LINES_DONE'") > 0;
    };
    // The table comes first, then the columns. A newly created table already has LINES_DONE, so
    // the second DDL only runs on a table made without it.
    if (!tableExists())
        executeDdl(database, kPatchRunTable, tableExists);
    if (!columnsExist())
        executeDdl(database, kPatchRunProgressColumns, columnsExist);
}

// The name is for the administrator; the digest is what counts. A character the connection's
// WIN1252 cannot hold is shown as "?".
std::string recordedName(const std::string& fileName)
{
    std::string name;
    std::size_t pos = 0;
    while (pos < fileName.size()) {
        const auto cp = base::nextCodePoint(fileName, pos);
        std::string one = "?";
        if (cp) {
            one.clear();
            base::appendUtf8(one, *cp);
        } else {
            // When no code point can be read, this character becomes one "?" and pos is moved one
            // byte forward here, so the loop keeps advancing.
            ++pos;
        }
        name += base::isWin1252Representable(one) ? one : "?";
    }
    return name;
}

std::optional<PatchRecord> recordOf(db::Query& query)
{
    query.ExecQuery();
    std::optional<PatchRecord> record;
    if (!query.Eof()) {
        record.emplace();
        record->digest = base::Trim(query.Fields(0).AsString());
        record->fileName = query.Fields(1).AsString();
        const auto count = [&](int index) -> std::size_t {
            if (query.Fields(index).IsNull())
                return 0;
            const long long n = query.Fields(index).AsInteger();
            // NULL and negative counts both read as 0.
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        };
        record->lineCount = count(2);
        record->linesDone = count(3);
        record->terminator = query.Fields(4).IsNull() ? std::string() : query.Fields(4).AsString();
        // A record that names no terminator cannot be gone on from: it stands for a whole script.
        if (record->terminator.empty())
            record->lineCount = 0;
    }
    query.Close();
    return record;
}

}  // namespace

DbPatchConnection::DbPatchConnection(const std::string& databaseName)
{
    database_.SetDBName(databaseName);
    database_.SetDBParams(patchConnectionParams());
    database_.SetDefaultTransaction(&transaction_);
    query_.SetParamCheck(false);
    query_.GoToFirstRecordOnExecute = false;
    query_.AutoStartTransaction = true;
    findRun_.AutoStartTransaction = true;
    findUnfinished_.AutoStartTransaction = true;
    record_.AutoStartTransaction = true;
    database_.Connect();
    ensurePatchRunTable(database_);
    // True when any row has a NULL LINE_COUNT, which RecordRun never writes. The subquery yields
    // the single RDB$DATABASE row or none.
    hasByteDigests_ = countOf(database_, "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM "
                                         "DORVAK_PATCH_RUN WHERE LINE_COUNT IS NULL)") > 0;
    constexpr const char* columns = "SELECT DIGEST, FILE_NAME, LINE_COUNT, LINES_DONE, TERMINATOR FROM DORVAK_PATCH_RUN ";
    findRun_.SetSQL(std::string(columns) + "WHERE DIGEST = ?");
    // A row is unfinished only when LINES_DONE is below LINE_COUNT, so rows with NULL counts never
    // match. Of several matches, the one with the latest RUN_AT is returned.
    findUnfinished_.SetSQL(std::string(columns) +
                           "WHERE FILE_NAME = ? AND LINES_DONE < LINE_COUNT ORDER BY RUN_AT DESC ROWS 1");
    // MATCHING (DIGEST) means a second record for the same digest updates that row and its RUN_AT
    // instead of failing on the primary key. Progress can therefore be written again as more lines
    // commit.
    record_.SetSQL("UPDATE OR INSERT INTO DORVAK_PATCH_RUN (DIGEST, FILE_NAME, LINE_COUNT, LINES_DONE, TERMINATOR, "
                   "RUN_AT) VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP) MATCHING (DIGEST)");
}

std::optional<PatchRecord> DbPatchConnection::FindRun(const std::string& digest)
{
    // The previous result is closed first, so the prepared query can run again with a new
    // parameter.
    findRun_.Close();
    findRun_.SetParamValue(0, digest);
    return recordOf(findRun_);
}

std::optional<PatchRecord> DbPatchConnection::FindUnfinished(const std::string& fileName)
{
    findUnfinished_.Close();
    // The name goes through recordedName here just as in RecordRun, so the lookup compares against
    // the name as it was stored.
    findUnfinished_.SetParamValue(0, recordedName(fileName));
    return recordOf(findUnfinished_);
}

void DbPatchConnection::RecordRun(const PatchRecord& record)
{
    record_.Close();
    record_.SetParamValue(0, record.digest);
    record_.SetParamValue(1, recordedName(record.fileName));
    record_.SetParamValue(2, static_cast<std::int64_t>(record.lineCount));
    record_.SetParamValue(3, static_cast<std::int64_t>(record.linesDone));
    record_.SetParamValue(4, record.terminator);
    record_.ExecQuery();
}

DbPatchConnection::~DbPatchConnection()
{
    query_.Close();
    findRun_.Close();
    findUnfinished_.Close();
    record_.Close();
    database_.Disconnect();
}

void DbPatchConnection::StartIfInactive()
{
    if (!transaction_.Active())
        transaction_.StartTransaction();
}

void DbPatchConnection::Execute(const std::string& sql)
{
    query_.SetSQL(sql);
    query_.ExecQuery();
    // A select leaves a cursor open; nothing reads it.
    query_.Close();
}

void DbPatchConnection::Commit()
{
    // Two COMMIT lines in a row, or a script's own "commit;" statement, leave nothing to commit.
    if (transaction_.Active())
        transaction_.Commit();
}

namespace {

// Shared by the startup check and its callers: keep decides whether the next check's attachment
// stays open, database holds that attachment, and couldNotConnect is set around Connect().
struct KeptCheck {
    std::mutex mutex;
    bool keep = false;
    bool couldNotConnect = false;
    std::unique_ptr<db::Database> database;
};

KeptCheck& keptCheck()
{
    static KeptCheck kept;
    return kept;
}

}  // namespace

void keepDatabaseCheckAttachment(bool keep)
{
    std::lock_guard lock(keptCheck().mutex);
    keptCheck().keep = keep;
}

void releaseDatabaseCheckAttachment() noexcept
{
    std::unique_ptr<db::Database> database;
    {
        std::lock_guard lock(keptCheck().mutex);
        database = std::move(keptCheck().database);
    }
    // The attachment is reset outside the lock, so the disconnect does not run while the mutex is
    // held.
    database.reset();
}

std::string ReadDatabaseVersion()
{
    std::string name;
    std::string params;
    config::TTolvaIniFile::GetConnection(name, params, false);
    auto database = std::make_unique<db::Database>();
    // Its start writes the KEY_VALUE marker row, which the commit below keeps.
    auto transaction = std::make_unique<db::TTolvaFIBTransaction>(database.get());
    database->SetDBName(name);
    database->SetDBParamsText(params);
    database->SetDefaultTransaction(transaction.get());
    {
        std::lock_guard lock(keptCheck().mutex);
        // The flag is set before Connect and cleared after it. When Connect throws, it stays true,
        // and databaseCheckCouldNotConnect reports that.
        keptCheck().couldNotConnect = true;
    }
    database->Connect();
    {
        std::lock_guard lock(keptCheck().mutex);
        keptCheck().couldNotConnect = false;
    }

    std::string version;
    {
        db::Query query(database.get(), transaction.get());
        query.AutoStartTransaction = true;
        query.SetSQL("SELECT VERSION FROM SYS_VERSION_701");
        query.ExecQuery();
        if (!query.Eof())
            version = query.Fields(0).AsString();
        query.Close();
    }
    if (transaction->Active())
        transaction->Commit();
    // The transaction is destroyed before the database it points to is kept or reset.
    transaction.reset();
    std::unique_ptr<db::Database> earlier;
    {
        std::lock_guard lock(keptCheck().mutex);
        if (keptCheck().keep) {
            earlier = std::move(keptCheck().database);
            keptCheck().database = std::move(database);
        }
    }
    // An attachment kept by an earlier check is replaced by this one. The earlier one, and this
    // check's own attachment when keep is off, are closed outside the lock.
    earlier.reset();
    database.reset();
    return version;
}

bool databaseCheckCouldNotConnect()
{
    std::lock_guard lock(keptCheck().mutex);
    return keptCheck().couldNotConnect;
}

bool isLoginRefused(const std::exception& e)
{
    // isc_login: the database refused the user name or the password.
    constexpr std::int64_t kLoginRefused = 335544472;
    const auto* db = dynamic_cast<const db::DbError*>(&e);
    // The code may appear anywhere among the error's status codes; any other exception type gives
    // false.
    return db && std::find(db->gdsCodes().begin(), db->gdsCodes().end(), kLoginRefused) != db->gdsCodes().end();
}

std::string refusedLoginText(const std::string& databaseName, const std::string& user, bool startupCheck)
{
    return "Die Datenbank " + databaseName + " hat die Anmeldung als Benutzer \"" + user +
           "\" abgelehnt: Benutzer oder Passwort sind falsch. " +
           (startupCheck ? "Die Prüfung beim Start meldet sich mit der Anmeldung aus Tolva.ini an (ohne sie mit "
                           "ISC_USER und ISC_PASSWORD), der Patch-Lauf mit ISC_USER und ISC_PASSWORD."
                         : "Dorvak führt die Patches mit ISC_USER und ISC_PASSWORD aus (ohne sie mit SYSDBA und dem "
                           "vorgegebenen Passwort), nicht mit der Anmeldung aus Tolva.ini.") +
           " Es wurde kein Patch-Skript ausgeführt, die Patch-Dateien bleiben liegen. Setzen Sie die Anmeldung auf eine, die die "
           "Datenbank kennt, und starten Sie Dorvak erneut.";
}

void registerDatabaseCheck()
{
    diagnostics::setDatabaseVersionReader([] {
        try {
            (void)ReadDatabaseVersion();
        } catch (const db::DbError& e) {
            // Only a refused login is rewritten; every other database error passes through
            // unchanged.
            if (!isLoginRefused(e))
                throw;
            std::string name, params;
            config::TTolvaIniFile::GetConnection(name, params, false);
            std::string user;
            if (const std::size_t at = params.find("user_name="); at != std::string::npos) {
                const std::size_t end = params.find_first_of("\r\n", at);
                // 10 is the length of "user_name=", and the value runs to the end of its line.
                // Example: "user_name=ADMIN\r..." gives ADMIN.
                user = params.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
            }
            throw std::runtime_error(refusedLoginText(name, user, true));
        }
    });
}

}  // namespace tolva::dorvak
