#pragma once
// The marker transaction: every unit of work it begins starts with one row in KEY_VALUE holding
// the product's marker text, right after StartTransaction, CommitRetaining and RollbackRetaining,
// while the product version recorded in the product ini is later than 3.76.11.9999. The row is part
// of the work: the next commit keeps it, a rollback removes it. Commit and Rollback write no row.
//
// A failed marker insert after StartTransaction rolls the new transaction back and rethrows, so the
// start fails cleanly. After a retaining commit or rollback the operation itself has already taken
// effect; the failure is then an EMarkerInsertError saying so, and the transaction stays active.
#include <functional>
#include <string>

#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"

namespace tolva::db {

// The product's marker text, the same in every program (15 characters).
inline constexpr const char* kKeyValueMarker = "TOLVA-KEYMARKER";

class EMarkerInsertError : public DbError {
public:
    EMarkerInsertError(const DbError& cause, TransactionEnd after);
    TransactionEnd After() const noexcept { return after_; }

private:
    TransactionEnd after_;
};

// The gate: IsMainVersionNewerThan(3, 76, 11, 9999) of the program version unit.
bool markerVersionGatePasses();

class TTolvaFIBTransaction : public Transaction {
public:
    explicit TTolvaFIBTransaction(Database* database = nullptr);
    ~TTolvaFIBTransaction() override;

    const std::string& Marker() const { return marker_; }

    // The version gate; tests replace it. Empty restores the default.
    void SetMarkerGate(std::function<bool()> gate);

    // Writes the marker row in this transaction when the gate passes.
    void InsertKeyValueMarker();

protected:
    void AfterStart() override;
    void AfterCommitRetaining() override;
    void AfterRollbackRetaining() override;

private:
    // The retaining operation has taken effect; a marker failure says so.
    void insertMarkerAfter(TransactionEnd end);

    std::string marker_;
    std::function<bool()> gate_;
};

// The update program's class and the patch program's twin behave the same here.
using TTolvapFIBTransaction = TTolvaFIBTransaction;

}  // namespace tolva::db
