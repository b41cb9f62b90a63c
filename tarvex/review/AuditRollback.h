#pragma once
// Rolling back the changes of one review day from the audit tables. Qt-free; the review window
// calls it.
//
// What "the day's changes" are, for every table T that AUDIT_TARVEX lists (AUDIT_<T>, H_<T>):
// the audit rows with CHANGE_DATE at or after the start of the review day. The same cut applies
// to rows not yet released (NOT_VISIBLE 1): such a row belongs to the day when it has an audit
// image of the day. It is deleted when all its images are of the day (it was new that day), and
// otherwise put back to its newest image from before the day. A released row is put back to the
// second-newest audit image of the day (the state before the day's changes); every column of that
// image except the unique-key columns and CHANGE_DATE is written, NULL and empty values included.
// The day's audit images of the undone rows are deleted.
//
// Before anything changes, every table is checked: H_<T> and AUDIT_<T> exist, H_<T> has a unique
// index, and the columns of AUDIT_<T> exist in H_<T>. Then the whole rollback runs in one
// transaction: it is committed at the end, and any failure rolls everything back. Names are taken
// from the database's own metadata and quoted; values are bound.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Types.h"

namespace tolva::db {
class Database;
}

namespace tolva::tarvex {

class EAuditRollBackException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Kann Audit-Informationen umzukehren. ... Details." CR "Table <T> has no unique index. "
std::string NoUniqueIndexMessage(const std::string& table);

// Progress of the rollback: "Marking records to change in <T>" and "Making changes to <T>", item
// word "Records", from 0 to maximum in steps of one.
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
};

// Today's date on this host (the review day of a run that just ended).
db::Date Today();

// The base table names (ABDATA_<name>) that AUDIT_TARVEX lists for `day` or any later day up to
// the database's today (a run that crossed midnight), each once, in alphabetical order.
std::vector<std::string> ChangedTablesSince(db::Database& database, const db::Date& day);

// Rolls back the changes of `day` (see above) in `tables`. The database must be connected.
// Throws EAuditRollBackException (a table missing, without unique index or with an audit column
// unknown to H_<T>) before anything changed, or db::DbError when a statement fails; either way
// the database is left as it was.
RollbackResult RollBackAuditChanges(db::Database& database, const std::vector<std::string>& tables,
                                    const db::Date& day, RollbackProgress* progress = nullptr);

}  // namespace tolva::tarvex
