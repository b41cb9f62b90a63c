#pragma once
// The change review after an update run whose changes were not released at once.
//
// How the update run calls it, after a run whose changes were not released at once:
//   ReviewResult r = ShowChangeReview(dm.pFIBDatabase1, runDay);   // runDay: the run's start date
// The window is shown modally through the dialog layer (a test's ScriptedDialogs answers it), lists
// the tables changed on a calendar day and their changed records. "Änderungen übernehmen" closes
// it and leaves the database as it is (releasing the changes is the database side's job). "Änderungen
// verwerfen" asks for confirmation and then rolls back the changes of the newest run, written from
// runDay on (AuditRollback.h), in one transaction. Esc and closing the window never reject. A failed rollback changed nothing; its error
// has been shown to the operator and is returned for the log. The run goes on the same way in
// every case. The database must have its name and parameters set; it is connected when it is not.
// Thread affinity: GUI thread.
#include <string>

#include "platform/db/Types.h"
#include "tarvex/review/AuditRollback.h"

namespace tolva::db {
class Database;
}
namespace tolva::vcl {
class Component;
}

namespace tolva::tarvex {

enum class ReviewOutcome {
    Accepted,        // closed without rejecting; the database is untouched
    RolledBack,      // rejected and confirmed; the changes of the day are undone
    RollbackFailed,  // rejected and confirmed, but the rollback failed; nothing was undone
};

struct ReviewResult {
    ReviewOutcome outcome = ReviewOutcome::Accepted;
    std::string error;  // RollbackFailed: the error's class name, CR, its message
    int restoredRows = 0;
    int removedRows = 0;
};

// runDay: the day the run started; a rejection undoes that run's changes (see AuditRollback.h).
ReviewResult ShowChangeReview(db::Database& database, const db::Date& runDay, vcl::Component* owner = nullptr);

// The run under review as the operator knows it.
struct ReviewedRun {
    db::Date day;          // the day it started
    std::string started;   // its start, as shown: "15.12.2026 07:20"
    std::string delivery;  // the delivery's date, as shown: "15.01.2024"; empty when unknown
    // What a rejection undoes (RunVersionsText): every delivery the run wrote version rows for,
    // also those of broken-off runs it continued; empty when unknown.
    std::string undone;
    // The run takes a first delivery: a rejection removes all ABDATA data.
    bool firstDelivery = false;
};
// The review of that run: the window opens on the run's own tables and records (all of them,
// before and after midnight; the calendar still shows any day's), and the question names the run.
ReviewResult ShowChangeReview(db::Database& database, const ReviewedRun& run, vcl::Component* owner = nullptr);

}  // namespace tolva::tarvex
