#pragma once
// Rolling back the changes of one update run from the audit tables. Qt-free; the review window
// calls it.
//
// The database stamps every audit image with the run that wrote it (RUN_ID, the value of the
// sequence GEN_TARVEX_RUN that BeginAuditRun advanced when the run started). A rejection undoes
// the images of the newest run written on or after the run's day, for every table T that
// AUDIT_TARVEX lists (AUDIT_<T>, H_<T>), and nothing of earlier runs, also when the run crossed
// midnight. A row not yet released that the run changed gets back its released state when the run
// made a released row wait again, else its newest image from before the run (it stays waiting),
// else it is deleted (the run brought it). A released row changed in place gets back the run's
// oldest image of it (the state before the run); every column of that image except the unique-key
// columns, CHANGE_DATE and RUN_ID is written, NULL and empty values included. The run's images of
// the undone rows are deleted. Audit tables without RUN_ID (an older database) are cut by the
// day alone.
//
// Before anything changes, every table is checked: H_<T> and AUDIT_<T> exist, H_<T> has a unique
// index, and the columns of AUDIT_<T> exist in H_<T>. Then the whole rollback runs in one
// transaction that waits for no lock: it is committed at the end, and any failure (also a row
// another connection holds) rolls everything back. The changed keys are read through a cursor,
// so memory does not grow with their number. Names are taken from the database's own metadata
// and quoted; values are bound.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DbError.h"
#include "platform/db/Types.h"

namespace tolva::db {
class Database;
}

namespace tolva::tarvex {

class EAuditRollBackException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A row of `Table()` that another connection holds stopped the rollback (nothing was changed). The
// engine's error as it was (what(), codes), with the table the rollback was working on.
class ERollbackRowBusy : public db::DbError {
public:
    ERollbackRowBusy(const db::DbError& cause, std::string table) : db::DbError(cause), table_(std::move(table)) {}
    const std::string& Table() const { return table_; }

private:
    std::string table_;
};

// The operator's message for ERollbackRowBusy: what happened, which table, what to do.
std::string RollbackRowBusyMessage(const std::string& table);

// The operator's message for any other failed rollback (nothing was undone, the changes still wait
// for their review), with the failure's own text as its details.
std::string RollbackFailedMessage(const std::string& details);

// "Kann Audit-Informationen umzukehren. ... Details." CR "Table <T> has no unique index. "
std::string NoUniqueIndexMessage(const std::string& table);

// Progress of the rollback: "Zu ändernde Datensätze in <T> werden gesucht" and "Änderungen in <T>
// werden zurückgenommen", item word "Datensätze", from 0 to maximum in steps of one.
class RollbackProgress {
public:
    virtual ~RollbackProgress() = default;
    virtual void Begin(const std::string& caption, const std::string& itemWord, int maximum) = 0;
    virtual void Step() = 0;
    virtual void End() = 0;
};

struct RollbackResult {
    int restoredRows = 0;  // rows put back to an earlier image
    int removedRows = 0;   // rows deleted because they were new on the review day
    bool firstImportUndone = false;  // the run was the first delivery: its mark is gone too
};

// Today's date on this host (the review day of a run that just ended).
db::Date Today();

// The base table names (ABDATA_<name>) that AUDIT_TARVEX lists for `day` or any later day up to
// the database's today (a run that crossed midnight), each once, in alphabetical order.
std::vector<std::string> ChangedTablesSince(db::Database& database, const db::Date& day);

// Starts a new update run: advances GEN_TARVEX_RUN, so that the images written from now on belong
// to it. Returns the run's number; nullopt when the database has no such sequence. Connects the
// database when needed.
std::optional<std::int64_t> BeginAuditRun(db::Database& database);
// The number of the newest run; nullopt without the sequence.
std::optional<std::int64_t> CurrentAuditRun(db::Database& database);

// The run of a delivery. GEN_TARVEX_RUN_DONE holds the newest run whose changes were settled
// (reviewed, or released at once). A run to be reviewed continues the newest run when that was
// never settled (killed, or stopped before its review: the delivery is being taken again, and a
// rejection must undo all of it), else begins a new one as BeginAuditRun does. A run that releases
// its changes at once (`reviewed` false) always begins a new run, settled from the start. Without
// GEN_TARVEX_RUN_DONE (an older database) every run is new.
std::optional<std::int64_t> BeginUpdateRun(db::Database& database, bool reviewed);
// The newest run's changes are settled: the next run begins anew. Nothing without the sequences.
void EndUpdateRun(db::Database& database);

// Rolls back the newest run's changes written on or after `day` (see above) in `tables`. When that
// leaves no version row of any data-file kind where there was one (the run was the first
// delivery), the first-import mark (ABDATA_IMPORTVERSION) is cleared in the same transaction.
// The database must be connected.
// Throws EAuditRollBackException (a table missing, without unique index or with an audit column
// unknown to H_<T>) before anything changed, or db::DbError when a statement fails; either way
// the database is left as it was.
RollbackResult RollBackAuditChanges(db::Database& database, const std::vector<std::string>& tables,
                                    const db::Date& day, RollbackProgress* progress = nullptr);

// The day the newest run wrote its first image, when that is before `started` (a run continued
// from one that began on an earlier day); else `started`. Connects nothing: the database must be
// connected.
db::Date RunFirstDay(db::Database& database, const db::Date& started);

// What a rejection of the newest run would undo, for the operator: "die Lieferung vom 15.01.2024
// (ADR_APO, DAR_APO, ..., Tolva)" per delivery date of the version rows the run wrote (several when
// the run continued broken-off runs of other deliveries), joined with " und ". Empty when the run
// wrote no version row. Connects the database when needed.
std::string RunVersionsText(db::Database& database);
// The newest run takes a first delivery: it wrote data version rows, and no data version row was
// released before it (a rejection leaves no ABDATA data). Connects the database when needed.
bool RunTakesFirstDelivery(db::Database& database);
// The newest run was never settled (killed in its run, its review or its rejection) and wrote
// audit images: its changes wait for a review. Connects the database when needed.
bool OpenRunWaits(db::Database& database);

// The engine's plans of the statements the rollback runs for every key of `table` (checked as a
// rollback checks it; EAuditRollBackException when unusable), for whoever checks that each is
// served by an index of the key: a look-up that walks the run's or the day's whole range makes
// the rollback grow with the square of the run. The database must be connected.
std::vector<std::string> RollbackPerKeyPlans(db::Database& database, const std::string& table);

}  // namespace tolva::tarvex
