#pragma once
// A transaction on one Database. A transaction still active when it is destroyed (or when its
// database disconnects) rolls back; commit is always an explicit call. Destructors never throw.
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Firebird {
class ITransaction;
}

namespace tolva::db {

class Database;

enum class TpbMode {
    Default,        // write, wait, concurrency (the engine's default)
    ReadCommitted,  // write, nowait, read_committed, rec_version
    ReadOnlyReadCommitted,  // read, nowait, read_committed, rec_version
    Custom,         // the lines of TRParams
};

enum class TransactionEnd { Commit, CommitRetaining, Rollback, RollbackRetaining };

namespace detail {
class Status;
// Cursors and result rows that must be dropped before their transaction ends.
class TransactionUser {
public:
    virtual void transactionEnding() noexcept = 0;

protected:
    ~TransactionUser() = default;
};
}  // namespace detail

class Transaction {
public:
    explicit Transaction(Database* database = nullptr);
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Database* DefaultDatabase() const { return database_; }
    void SetDefaultDatabase(Database* database);

    TpbMode TPBMode() const { return mode_; }
    void SetTPBMode(TpbMode mode);
    // Parameter names such as "write", "nowait", "read_committed", "rec_version" (an optional
    // "isc_tpb_" prefix is accepted); switches the mode to Custom. Unknown names: DbUsageError.
    const std::vector<std::string>& TRParams() const { return trParams_; }
    void SetTRParams(std::vector<std::string> params);

    bool Active() const { return handle_ != nullptr; }
    void StartTransaction();
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();

    // Told after every end of the transaction, with its kind.
    std::function<void(Transaction&, TransactionEnd)> OnEnd;
    // Further listeners to the end, told after OnEnd in the order they were added, also of the
    // rollback when the transaction goes or its database disconnects. A listener may remove
    // itself or others while being told. When listeners throw, all are still told and the first
    // exception is passed on.
    using EndListener = std::function<void(Transaction&, TransactionEnd)>;
    int AddEndListener(EndListener listener);
    void RemoveEndListener(int id);

    // For the layer's own classes.
    Firebird::ITransaction* Handle() const;
    void addUser(detail::TransactionUser* user);
    void removeUser(detail::TransactionUser* user);
    // A DSQL COMMIT, ROLLBACK or SET TRANSACTION replaced (or ended) the engine transaction.
    void adoptHandle(Firebird::ITransaction* handle);

protected:
    virtual void AfterStart() {}
    virtual void AfterCommitRetaining() {}
    virtual void AfterRollbackRetaining() {}

private:
    friend class Database;
    void rollbackOnClose() noexcept;
    // Throws the failure of the last call; a lost connection marks the database lost.
    void checkConnection(detail::Status& status);
    void databaseGone() noexcept { database_ = nullptr; }
    void endUsers() noexcept;
    void end(TransactionEnd kind);
    void finished(TransactionEnd kind);
    std::vector<unsigned char> tpb() const;

    Database* database_ = nullptr;
    TpbMode mode_ = TpbMode::Default;
    std::vector<std::string> trParams_;
    // A transaction has a cursor or two at most: a list is cheaper than a set for so few.
    std::vector<detail::TransactionUser*> users_;
    std::vector<unsigned char> tpb_;  // tpb() of the current mode, made at the first start after a change
    std::vector<std::pair<int, EndListener>> endListeners_;
    int nextListener_ = 1;
    // Tells every listener; the first exception of one is kept in failure.
    void tellListeners(TransactionEnd kind, std::exception_ptr& failure) noexcept;
    Firebird::ITransaction* handle_ = nullptr;
};

}  // namespace tolva::db
