/*
 * Each of the three after-hooks calls InsertKeyValueMarker, which asks the gate and then inserts
 * the marker text through a query bound to this transaction. The hooks differ only in how they
 * handle a failure: the start hook rolls back and rethrows, while the retaining hooks rewrap a
 * DbError so that it carries the end it followed.
 */
#include "common/db/TolvaFIBTransaction.h"

#include "common/config/VersionControl.h"
#include "platform/db/Query.h"

namespace tolva::db {

namespace {

const char* afterText(TransactionEnd after) {
    return after == TransactionEnd::CommitRetaining ? "commit retaining" : "rollback retaining";
}

}  // namespace

// The message names the retaining end and quotes the engine text; the SQL code, the GDS codes and
// the statement are taken over from the cause.
EMarkerInsertError::EMarkerInsertError(const DbError& cause, TransactionEnd after)
    : DbError("The " + std::string(afterText(after)) +
                  " took effect, but the marker row of the next unit of work could not be written: " +
                  cause.engineMessage(),
              cause.sqlCode(), cause.gdsCodes(), cause.sql()),
      after_(after) {}

bool markerVersionGatePasses() { return config::TVersion_Control::IsMainVersionNewerThan(3, 76, 11, 9999); }

TTolvaFIBTransaction::TTolvaFIBTransaction(Database* database) : Transaction(database), marker_(kKeyValueMarker) {}

TTolvaFIBTransaction::~TTolvaFIBTransaction() = default;

void TTolvaFIBTransaction::SetMarkerGate(std::function<bool()> gate) { gate_ = std::move(gate); }

void TTolvaFIBTransaction::InsertKeyValueMarker() {
    // An empty gate falls back to the version check, and the gate is asked again on every insert.
    const bool pass = gate_ ? gate_() : markerVersionGatePasses();
    if (!pass) return;
    // A fresh statement per unit of work: nothing of the previous one outlives its end.
    Query query(DefaultDatabase(), this);
    query.SetSQL("INSERT INTO KEY_VALUE (KEY) VALUES (:MARKER)");
    query.ParamByName("MARKER").SetString(marker_);
    query.ExecQuery();
}

void TTolvaFIBTransaction::AfterStart() {
    try {
        InsertKeyValueMarker();
    } catch (...) {
        // The start fails as a whole: no unit of work runs without its marker row.
        try {
            // Rollback's own failure is dropped, so the bare throw below rethrows the marker
            // failure and not the rollback error.
            Rollback();
        } catch (...) {
        }
        throw;
    }
}

void TTolvaFIBTransaction::AfterCommitRetaining() { insertMarkerAfter(TransactionEnd::CommitRetaining); }

void TTolvaFIBTransaction::AfterRollbackRetaining() { insertMarkerAfter(TransactionEnd::RollbackRetaining); }

void TTolvaFIBTransaction::insertMarkerAfter(TransactionEnd end) {
    try {
        InsertKeyValueMarker();
    } catch (const DbError& e) {
        // Only a DbError is wrapped; any other exception passes through unchanged and does not say
        // which end it followed.
        throw EMarkerInsertError(e, end);
    }
}

}  // namespace tolva::db
