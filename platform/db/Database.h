#pragma once
// A connection to one Firebird database. Names follow the connection component the programs were
// written against (DBName, DBParams, Connected, ...).
//
// DBName without a host ("/path/db.fdb") opens the embedded engine; "host:/path" or
// "host/port:/path" goes to a server. DBParams are lines "name=value"; the layer understands
// user_name, password, lc_ctype and sql_role_name (empty values and empty lines are skipped).
// Without lc_ctype the connection uses WIN1252.
//
// One attachment must not be used from two threads at the same time. Not copyable.
#include "platform/db/Charset.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Firebird {
class IAttachment;
}

namespace tolva::db {

class Transaction;
class EventListener;
class ServerWatch;

class Database {
public:
    Database();
    virtual ~Database();  // disconnects; never throws
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& DBName() const { return dbName_; }
    void SetDBName(std::string name);
    const std::vector<std::string>& DBParams() const { return dbParams_; }
    void SetDBParams(std::vector<std::string> lines);
    // The parameter list given as one text, lines separated by CR, LF or CR LF (empty lines dropped),
    // as the product ini's connection text comes.
    void SetDBParamsText(const std::string& text);
    // The parameter lines with every password value replaced by "*****", for logs and messages.
    std::string MaskedDBParams() const;

    Transaction* DefaultTransaction() const { return defaultTransaction_; }
    void SetDefaultTransaction(Transaction* transaction);

    // Connect throws DbError (engine refusal) or DbUsageError (unknown parameter line).
    void Connect();
    // Stops its event listeners, rolls back every transaction of this database that is still
    // active, then detaches. A lost connection is released without error. A connection known to
    // be lost (MarkConnectionLost) is let go of on this side only: its network connection is
    // closed and its handles are released without a word to the server. Otherwise a server that
    // does not answer within ServerWaitBound() is treated the same way, so Disconnect always ends.
    void Disconnect() noexcept;
    bool Connected() const { return attachment_ != nullptr; }
    void SetConnected(bool connected);

    // Throws DbError (SQLCODE -902) when the connection is no longer usable, also when the server
    // does not answer within ServerWaitBound().
    void Ping();

    // Connect with the attach bounded by `bound` instead of ServerWaitBound() (a caller that keeps
    // one deadline over several attempts). Ping likewise.
    void ConnectWithin(std::chrono::milliseconds bound);
    void PingWithin(std::chrono::milliseconds bound);

    // The connection failed with a lost connection (SQLCODE -902): nothing more is sent over it.
    // The layer marks it itself when one of its calls fails so, and the watch when it gives the
    // connection up; marking closes its network connection at once, so that no later call (a
    // rollback, the freeing of a statement) waits for an answer. Connect clears the mark.
    void MarkConnectionLost() noexcept;
    bool ConnectionLost() const;

    // How long the calls that check or close a connection (Connect's attach, Ping, Disconnect's
    // rollbacks and detach) wait for the server before the connection is given up on this side.
    // Statements are not bounded: a long statement is legitimate.
    std::chrono::milliseconds ServerWaitBound() const { return serverWaitBound_; }
    void SetServerWaitBound(std::chrono::milliseconds bound) { serverWaitBound_ = bound; }
    static constexpr std::chrono::milliseconds kDefaultServerWaitBound{20000};
    // The bound every Database made from now on starts with (a program's setting).
    static void SetDefaultServerWaitBound(std::chrono::milliseconds bound);
    static std::chrono::milliseconds DefaultServerWaitBound();
    // TOLVA_SERVER_WAIT_SECONDS as a bound (a positive number of seconds up to 3600); the default
    // bound when it is unset or no such number.
    static std::chrono::milliseconds ServerWaitBoundSetting();

    // Watching the server (set before Connect; only for a server, "host:/path"): a statement waits
    // for its server as long as the statement runs, which is legitimate on a live server but for ever
    // on one that froze. While connected, a second attachment of the same login pings the server
    // every quarter of ServerWaitBound(); when a ping gets no answer within ServerWaitBound() the
    // server counts as silent and this connection is given up on this side, so a call waiting on it
    // ends with a lost connection (SQLCODE -902) at most about 1.25 x ServerWaitBound() after the
    // server went silent. Each round also asks the server whether the watched attachment still
    // exists (MON$ATTACHMENTS): a live server may leave a request on a deleted attachment without
    // an answer, so a connection whose attachment is gone is given up as lost as well. A probe that
    // cannot attach within the bound counts as a silent server.
    void SetWatchServer(bool watch) { watchServer_ = watch; }
    // Whether every Database made from now on watches its server (a program's setting).
    static void SetDefaultWatchServer(bool watch);
    // The watch gave this connection up because its server stopped answering. Kept past
    // Disconnect, so that a caller about to attach again knows not to wait for that server once
    // more; cleared by Connect and ForgetServerSilence.
    bool ServerSilent() const { return serverSilent_ && *serverSilent_; }
    void ForgetServerSilence() noexcept;
    // The watch found the watched attachment no longer on the server; cleared by Connect.
    bool AttachmentGone() const { return attachmentGone_ && *attachmentGone_; }
    // Pings of the watch that the server answered since Connect.
    int ServerProbesAnswered() const;
    // The engine's version text, e.g. "LI-V3.0.11.33637 Firebird 3.0".
    std::string ServerVersion();
    std::int64_t AttachmentId();

    // Character set of the connection, from lc_ctype.
    Charset ConnectionCharset() const { return charset_; }

    // Creates a new database file (embedded or on a server) and leaves it closed.
    static void CreateDatabase(const std::string& name, const std::string& user = "SYSDBA",
                               const std::string& password = {},
                               Charset defaultCharset = Charset::Win1252, int pageSize = 8192);

    // For the layer's own classes. Throws DbUsageError when not connected.
    Firebird::IAttachment* Attachment() const;
    // Made at every Connect and dropped at Disconnect (and so with the Database), so that a
    // statement can tell that the attachment it was prepared on is gone without asking it.
    std::weak_ptr<const void> ConnectionToken() const { return token_; }

protected:
    // Called after the attachment is made and before it is dropped.
    virtual void AfterConnect() {}
    virtual void BeforeDisconnect() noexcept {}

private:
    friend class Transaction;
    friend class EventListener;
    void attach(Transaction* transaction) { transactions_.insert(transaction); }
    void detach(Transaction* transaction) { transactions_.erase(transaction); }
    std::vector<unsigned char> infoItem(unsigned char item);

    std::string dbName_;
    std::vector<std::string> dbParams_;
    Charset charset_ = Charset::Win1252;
    Transaction* defaultTransaction_ = nullptr;
    std::set<Transaction*> transactions_;
    std::set<EventListener*> listeners_;
    Firebird::IAttachment* attachment_ = nullptr;
    std::shared_ptr<const void> token_;
    int cancelHook_ = 0;  // cancels a running statement when the program is asked to end
    bool lost_ = false;
    std::chrono::milliseconds serverWaitBound_;
    bool watchServer_;
    std::shared_ptr<std::atomic<bool>> serverSilent_;
    std::shared_ptr<std::atomic<bool>> attachmentGone_;
    std::unique_ptr<ServerWatch> watch_;
};

// Ends the process with _exit(code) when it has not ended `bound` after this call: the client
// library's shutdown at the process's end can loop for ever over a connection it lost. The
// program's output is flushed first; a process that ends in time is not touched.
void boundProcessExit(int code, std::chrono::milliseconds bound);

}  // namespace tolva::db
