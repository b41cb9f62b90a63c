/*
 * Wraps one engine transaction on a Database. The transaction parameter block (TPB) is built from
 * the chosen mode or from named parameters, and the engine transaction is started on the
 * database's attachment. Ending it, by plain or retaining commit or rollback, first makes the
 * registered users (cursors and result rows) let go, then calls the server, then tells OnEnd and
 * the end listeners. A failure that reports a lost connection marks the database lost; over a lost
 * connection only the handle is released. rollbackOnClose is the noexcept path for the destructor
 * and for Database.
 */
#include "platform/db/Transaction.h"

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"
#include "platform/db/Status.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>

namespace tolva::db {
namespace {

// Maps each accepted parameter name, in lower case and without the "isc_tpb_" prefix, to its TPB
// byte; the table is built once, on first use.
const std::map<std::string, unsigned char>& tpbNames()
{
    static const std::map<std::string, unsigned char> names = {
        {"consistency", isc_tpb_consistency}, {"concurrency", isc_tpb_concurrency},
        {"shared", isc_tpb_shared},           {"protected", isc_tpb_protected},
        {"exclusive", isc_tpb_exclusive},     {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},           {"read", isc_tpb_read},
        {"write", isc_tpb_write},             {"read_committed", isc_tpb_read_committed},
        {"rec_version", isc_tpb_rec_version}, {"no_rec_version", isc_tpb_no_rec_version},
        {"no_auto_undo", isc_tpb_no_auto_undo},
    };
    return names;
}

// Trims spaces, tabs and line ends, lowercases, then strips the prefix: " ISC_TPB_NoWait " becomes
// "nowait". A blank entry comes out empty, and callers skip it.
std::string normalName(std::string name)
{
    name.erase(0, name.find_first_not_of(" \t\r\n"));
    name.erase(name.find_last_not_of(" \t\r\n") + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // rfind at position 0 only matches at the start, so this tests for a leading prefix.
    if (name.rfind("isc_tpb_", 0) == 0)
        name.erase(0, 8);
    return name;
}

}  // namespace

Transaction::Transaction(Database* database)
{
    // Going through the setter lets the database register this transaction.
    SetDefaultDatabase(database);
}

Transaction::~Transaction()
{
    // Rollback comes first, so the database is still known while the handle is let go of.
    rollbackOnClose();
    if (database_)
        database_->detach(this);
}

void Transaction::SetDefaultDatabase(Database* database)
{
    if (database == database_)
        return;
    // Changing the database while active would leave the engine transaction on one attachment and
    // the bookkeeping on another.
    if (Active())
        throw DbUsageError("DefaultDatabase cannot change while the transaction is active");
    if (database_)
        database_->detach(this);
    database_ = database;
    if (database_)
        database_->attach(this);
}

void Transaction::SetTPBMode(TpbMode mode)
{
    // The cached TPB is dropped so the next StartTransaction builds it for the new mode; trParams_
    // is kept.
    mode_ = mode;
    tpb_.clear();
}

void Transaction::SetTRParams(std::vector<std::string> params)
{
    // Every name is checked before anything is stored, so a bad list leaves the previous
    // parameters and mode as they were.
    for (const std::string& param : params) {
        const std::string name = normalName(param);
        if (!name.empty() && !tpbNames().count(name))
            throw DbUsageError("Unknown transaction parameter \"" + param + "\"");
    }
    trParams_ = std::move(params);
    mode_ = TpbMode::Custom;
    tpb_.clear();
}

std::vector<unsigned char> Transaction::tpb() const
{
    // The version byte comes first, then the flags in order. A Custom list with no usable names
    // yields the version byte alone.
    std::vector<unsigned char> tpb{isc_tpb_version3};
    switch (mode_) {
    case TpbMode::Default:
        tpb.insert(tpb.end(), {isc_tpb_write, isc_tpb_wait, isc_tpb_concurrency});
        break;
    case TpbMode::ReadCommitted:
        tpb.insert(tpb.end(), {isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed, isc_tpb_rec_version});
        break;
    case TpbMode::ReadOnlyReadCommitted:
        tpb.insert(tpb.end(), {isc_tpb_read, isc_tpb_nowait, isc_tpb_read_committed, isc_tpb_rec_version});
        break;
    case TpbMode::Custom:
        for (const std::string& param : trParams_) {
            const std::string name = normalName(param);
            if (!name.empty())
                tpb.push_back(tpbNames().at(name));
        }
        break;
    }
    return tpb;
}

Firebird::ITransaction* Transaction::Handle() const
{
    if (!handle_)
        throw DbUsageError("Transaction is not active");
    return handle_;
}

void Transaction::StartTransaction()
{
    if (Active())
        throw DbUsageError("Transaction is already active");
    if (!database_)
        throw DbUsageError("Transaction has no DefaultDatabase");
    // The TPB is built only on the first start after a mode or parameter change, then reused.
    if (tpb_.empty())
        tpb_ = tpb();
    detail::Status status;
    Firebird::ITransaction* handle =
        database_->Attachment()->startTransaction(&status, static_cast<unsigned>(tpb_.size()), tpb_.data());
    // checkConnection throws on failure before handle_ is set, so a failed start leaves the
    // transaction inactive.
    checkConnection(status);
    handle_ = handle;
    AfterStart();
}

void Transaction::addUser(detail::TransactionUser* user)
{
    // A user added twice is kept once, so it is told only once at the end.
    if (std::find(users_.begin(), users_.end(), user) == users_.end())
        users_.push_back(user);
}

void Transaction::removeUser(detail::TransactionUser* user)
{
    const auto found = std::find(users_.begin(), users_.end(), user);
    if (found != users_.end())
        users_.erase(found);
}

void Transaction::endUsers() noexcept
{
    // Each user takes itself off the list, so the list is walked from a copy; most transactions
    // have one cursor at most, which needs none.
    if (users_.size() == 1) {
        users_.front()->transactionEnding();
        return;
    }
    for (detail::TransactionUser* user : std::vector<detail::TransactionUser*>(users_))
        user->transactionEnding();
}

void Transaction::finished(TransactionEnd kind)
{
    std::exception_ptr failure;
    // An exception from OnEnd is held so the listeners are still told. Because it is stored first,
    // it is the one passed on, ahead of any listener's.
    if (OnEnd) {
        try {
            OnEnd(*this, kind);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    tellListeners(kind, failure);
    if (failure)
        std::rethrow_exception(failure);
}

int Transaction::AddEndListener(EndListener listener)
{
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const int id = nextListener_++;
    endListeners_.emplace_back(id, std::move(listener));
    return id;
}

void Transaction::RemoveEndListener(int id)
{
    // Removing an id that is not there does nothing.
    std::erase_if(endListeners_, [id](const auto& entry) { return entry.first == id; });
}

void Transaction::tellListeners(TransactionEnd kind, std::exception_ptr& failure) noexcept
{
    // Only the listeners present now are told; one added while telling waits for the next end.
    std::vector<int> ids;
    for (const auto& entry : endListeners_)
        ids.push_back(entry.first);
    for (int id : ids) {
        // Looked up again: an earlier listener may have removed this one.
        auto found = std::find_if(endListeners_.begin(), endListeners_.end(),
                                  [id](const auto& entry) { return entry.first == id; });
        if (found == endListeners_.end())
            continue;
        try {
            // The copy keeps the function alive even if it removes itself while it runs.
            EndListener listener = found->second;
            listener(*this, kind);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
}

void Transaction::end(TransactionEnd kind)
{
    // Handle() throws when the transaction is not active, before any user is ended.
    Firebird::ITransaction* handle = Handle();
    // Users are ended before the server call, so no cursor outlives the engine transaction.
    endUsers();
    if (database_ && database_->ConnectionLost()) {
        // The server ends the transaction with the attachment; a request sent now may never be
        // answered. Only the handle is left to let go of.
        handle->release();
        handle_ = nullptr;
        // A commit over a lost connection throws without telling OnEnd or the listeners, but the
        // transaction is already inactive.
        if (kind == TransactionEnd::Commit)
            throw DbError("connection lost: the transaction on \"" + database_->DBName() +
                              "\" cannot be committed; the server rolls it back",
                          DbError::kConnectionLost, {}, {});
        finished(kind);
        return;
    }
    detail::Status status;
    if (kind == TransactionEnd::Commit)
        handle->commit(&status);
    else
        handle->rollback(&status);
    if (status.failed()) {
        DbError error = status.error();
        // A transaction whose connection is gone can never end any other way.
        if (error.isConnectionLost()) {
            if (database_)
                database_->MarkConnectionLost();
            handle->release();
            handle_ = nullptr;
        }
        // For other failures handle_ is kept: the transaction stays active, and the caller can
        // retry or roll back.
        throw error;
    }
    // The handle is cleared before the listeners run, so they see Active() as false.
    handle_ = nullptr;
    finished(kind);
}

void Transaction::Commit()
{
    end(TransactionEnd::Commit);
}

void Transaction::CommitRetaining()
{
    // The retaining forms keep the same handle and leave users alone; only the hooks and listeners
    // run.
    Firebird::ITransaction* handle = Handle();
    detail::Status status;
    handle->commitRetaining(&status);
    checkConnection(status);
    AfterCommitRetaining();
    finished(TransactionEnd::CommitRetaining);
}

void Transaction::Rollback()
{
    end(TransactionEnd::Rollback);
}

void Transaction::RollbackRetaining()
{
    Firebird::ITransaction* handle = Handle();
    detail::Status status;
    handle->rollbackRetaining(&status);
    checkConnection(status);
    AfterRollbackRetaining();
    finished(TransactionEnd::RollbackRetaining);
}

void Transaction::checkConnection(detail::Status& status)
{
    if (!status.failed())
        return;
    DbError error = status.error();
    // The database is marked only when the error reports a lost connection; every failure is
    // thrown either way.
    if (error.isConnectionLost() && database_)
        database_->MarkConnectionLost();
    throw error;
}

void Transaction::rollbackOnClose() noexcept
{
    if (!handle_)
        return;
    // Only the end listeners are told of this rollback; OnEnd is not called.
    endUsers();
    try {
        // Over a lost connection the server has rolled back already; only the handle is left.
        if (database_ && database_->ConnectionLost()) {
            handle_->release();
        } else {
            detail::Status status;
            handle_->rollback(&status);
            // If the rollback fails, the handle is released so it is still let go of.
            if (status.failed())
                handle_->release();
        }
    } catch (...) {
        // Nothing to report from a destructor or a disconnect.
    }
    handle_ = nullptr;
    std::exception_ptr ignored;  // nothing to report from a destructor or a disconnect
    tellListeners(TransactionEnd::Rollback, ignored);
}

void Transaction::adoptHandle(Firebird::ITransaction* handle)
{
    // Adopting the current handle is a no-op. Otherwise the users are ended, because their
    // statements belong to the engine transaction being replaced. A null handle leaves the
    // transaction inactive, and no listener is told.
    if (handle == handle_)
        return;
    endUsers();
    handle_ = handle;
}

}  // namespace tolva::db
