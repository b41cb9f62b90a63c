#pragma once
// What the table writer and the script runner need from the update window. The window implements
// it; tests use a double. Nothing here is Qt: the writer and the runner stay testable headless.
//
// All calls happen on the GUI thread, in the order the writer and the runner make them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/DateTime.h"

namespace tolva::db {
class Database;
class Transaction;
class DbError;
}  // namespace tolva::db

namespace tolva::abdata {

class UpdateServices {
public:
    virtual ~UpdateServices() = default;

    // The main connection (TolvaDB) and its transaction (TolvaTransaction). The writer and the
    // runner prepare their own statements on them; they never disconnect the database.
    virtual db::Database& MainDatabase() = 0;
    virtual db::Transaction& MainTransaction() = 0;

    // Connects `database` with up to 10 attempts, 200 ms apart. False after the last attempt, whose
    // message is in errorText. After it returns the database may have a new attachment: prepared
    // statements of the old one are gone.
    virtual bool ConnectDatabase(db::Database& database, std::string& errorText) = 0;

    // Counts one record (or script statement) of the current file, and of the run when total is set;
    // the counters are redrawn (and pending messages processed) at every 10th.
    virtual void CountRecord(bool total) = 0;

    // Commits the main transaction when it is active and closes the window's query.
    virtual void CommitAndClose() = 0;

    // Lets the window process its pending messages.
    virtual void ProcessMessages() = 0;

    // The database version the run read (SYS_VERSION_701), FDBVersion.
    virtual double DBVersion() const = 0;
    // The ShowMemo switch of the command line (FShowMemo).
    virtual bool ShowMemo() const = 0;
    // cbAutoVisible, read at the moment of each use (the window may disable it while busy).
    virtual bool AutoVisible() const = 0;
    // The product ini's [Taxation] Use_Default_GDAT_Date.
    virtual bool UseDefaultGDATDate() const = 0;

    // Memo1's text (ShowMemo only).
    virtual void SetMemoText(const std::string& text) = 0;

    // The ProType list (mtProType): the Bezeichnung of the row whose Protyp is `code` (exact match,
    // case-sensitive), or nullopt.
    virtual std::optional<std::string> LookupProType(std::string_view code) = 0;

    // Shows a failed statement (the SQL error window) before the writer or runner handles it.
    virtual void QueryExecuteError(const db::DbError& error) = 0;

    // The intermediate-commit count of the script runner (FStatementCount); the table writer
    // resets it before each record's commit.
    virtual int StatementCount() const = 0;
    virtual void SetStatementCount(int count) = 0;

    // Version rows (ABDATA_VERSION): a row of `name` with VALID_DATE at or after `date` exists.
    virtual bool IsFileImported(const std::string& name, const std::string& date) = 0;
    // Records (name, date), into H_ABDATA_VERSION with NOT_VISIBLE 0 when AutoVisible, on the main
    // transaction, and commits it: whatever the transaction holds becomes permanent with the row.
    // A failure raises and commits nothing.
    virtual void WriteFileVersion(const std::string& name, const std::string& date) = 0;
    // The version row of an SQL update script. The update run writes it as the data files' rows
    // (a rejection undoes the script's changes to the ABDATA tables and its row, so the delivery
    // taken again runs it again); services that release everything at once keep the default.
    virtual void WriteScriptVersion(const std::string& name, const std::string& date) { WriteFileVersion(name, date); }

    // A script's DATE line was read: lbDetail "Allgemein-Daten" (63968), lbDate the date, lbCount
    // "0", the labels made visible, the file record count reset to 0.
    virtual void ShowScriptDate(base::DateTime date) = 0;
};

// After a lost connection: connects the main database again. When no attempt succeeds, the failure
// is shown like a failed statement and raised as a DbError with the connection's error text and
// `sql`, the statement that was to be repeated; otherwise the repeat would meet a closed database
// and the cause would be lost.
void ReconnectMainDatabase(UpdateServices& services, const std::string& sql);

}  // namespace tolva::abdata
