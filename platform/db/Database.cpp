#include "platform/db/Database.h"

#include "platform/base/Termination.h"

#include "platform/db/DbError.h"
#include "platform/db/EventListener.h"
#include "platform/db/FbClient.h"
#include "platform/db/Status.h"
#include "platform/db/Transaction.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

namespace tolva::db {
namespace {

struct ConnectionParams {
    std::string user;
    std::string password;
    std::string role;
    std::string lcCtype = "WIN1252";
};

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ConnectionParams parseParams(const std::vector<std::string>& lines)
{
    ConnectionParams params;
    for (const std::string& line : lines) {
        const std::string trimmed = trim(line);
        if (trimmed.empty())
            continue;
        const auto eq = trimmed.find('=');
        const std::string key = lower(trim(trimmed.substr(0, eq)));
        const std::string value = eq == std::string::npos ? std::string() : trim(trimmed.substr(eq + 1));
        if (key == "user_name")
            params.user = value;
        else if (key == "password")
            params.password = value;
        else if (key == "sql_role_name")
            params.role = value;
        else if (key == "lc_ctype") {
            if (!value.empty())
                params.lcCtype = value;
        } else
            throw DbUsageError("Unknown connection parameter \"" + key + "\"");
    }
    return params;
}

// Owns an IXpbBuilder for the duration of one attach or create.
class Dpb {
public:
    explicit Dpb(detail::Status& status)
    {
        builder_ = detail::fbClient().util->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0);
        status.check();
    }
    ~Dpb() { builder_->dispose(); }
    void add(detail::Status& status, unsigned char tag, const std::string& value)
    {
        if (value.empty())
            return;
        builder_->insertString(&status, tag, value.c_str());
        status.check();
    }
    void add(detail::Status& status, unsigned char tag, int value)
    {
        builder_->insertInt(&status, tag, value);
        status.check();
    }
    const unsigned char* data(detail::Status& status) { return builder_->getBuffer(&status); }
    unsigned length(detail::Status& status) { return builder_->getBufferLength(&status); }

private:
    Firebird::IXpbBuilder* builder_ = nullptr;
};

// Closes the attachment's network connection on this side when the calls made while it lives do
// not end within the bound: a server (or a network) that stopped answering leaves a call waiting
// for ever, and only closing the socket under it ends that call (with a lost connection).
class ServerWaitGuard {
public:
    ServerWaitGuard(Firebird::IAttachment* attachment, std::chrono::milliseconds bound)
    {
        if (bound.count() <= 0)
            return;
        watcher_ = std::thread([this, attachment, bound] {
            std::unique_lock lock(mutex_);
            if (ended_.wait_for(lock, bound, [this] { return done_; }))
                return;
            fired_ = true;
            lock.unlock();
            abandonConnection(attachment);
        });
    }
    ~ServerWaitGuard()
    {
        if (!watcher_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watcher_.join();
    }
    ServerWaitGuard(const ServerWaitGuard&) = delete;
    ServerWaitGuard& operator=(const ServerWaitGuard&) = delete;

    // The bound passed before the calls ended: the connection was given up.
    bool Fired() const { return fired_; }

    // Closes the network connection under the attachment without a round trip: every call
    // waiting on it ends, every later one fails at once. The embedded engine ends the attachment.
    static void abandonConnection(Firebird::IAttachment* attachment) noexcept
    {
        try {
            detail::Status status;
            attachment->cancelOperation(&status, fb_cancel_abort);
        } catch (...) {
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread watcher_;
};

std::atomic<std::chrono::milliseconds::rep> gDefaultServerWaitBound{Database::kDefaultServerWaitBound.count()};
std::atomic<bool> gDefaultWatchServer{false};

// "host:/path" and "host/port:/path" name a server; "/path" opens the embedded engine.
bool namesServer(const std::string& name)
{
    const auto colon = name.find(':');
    return !name.empty() && name.front() != '/' && colon != std::string::npos && colon > 1;
}

long long roundedSeconds(std::chrono::milliseconds bound)
{
    return std::max<long long>(1, (bound.count() + 999) / 1000);
}

constexpr std::int64_t kNetworkError = 335544721;  // isc_network_error

using AttachCall = std::function<Firebird::IAttachment*(detail::Status&)>;

// Attach threads still inside the client library. The process's end waits a little for them: one
// given up on wakes when its socket closes, and must not find the library's and this program's
// objects already destroyed. The state is never destroyed, since such a thread may outlive it.
struct AttachThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

AttachThreads& attachThreads()
{
    static AttachThreads* threads = new AttachThreads;
    return *threads;
}

struct AttachThreadsAtExit {
    ~AttachThreadsAtExit()
    {
        AttachThreads& threads = attachThreads();
        std::unique_lock lock(threads.mutex);
        threads.ended.wait_for(lock, std::chrono::seconds(2), [&] { return threads.running == 0; });
    }
};

// An attach on a thread of its own, waited for at most `bound`: the client library bounds only
// the first exchange of an attach by its connect time-out, and a server that stops answering after
// it waits for ever. An attach given up on is let go of by its thread, should it ever end.
Firebird::IAttachment* attachWithin(AttachCall attach, std::chrono::milliseconds bound, const std::string& name)
{
    struct Pending {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        bool abandoned = false;
        Firebird::IAttachment* attachment = nullptr;
        std::exception_ptr failure;
    };
    auto pending = std::make_shared<Pending>();
    // Made before the thread, so destroyed (and waited in) before what the thread uses.
    static AttachThreadsAtExit waitAtExit;
    {
        std::lock_guard lock(attachThreads().mutex);
        ++attachThreads().running;
    }
    std::thread([pending, attach = std::move(attach)] {
        struct Leaving {
            ~Leaving()
            {
                AttachThreads& threads = attachThreads();
                std::lock_guard lock(threads.mutex);
                --threads.running;
                threads.ended.notify_all();
            }
        } leaving;
        Firebird::IAttachment* attachment = nullptr;
        std::exception_ptr failure;
        try {
            detail::Status status;
            attachment = attach(status);
            if (status.failed()) {
                attachment = nullptr;
                failure = std::make_exception_ptr(status.error());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            if (attachment) {
                try {
                    detail::Status status;
                    attachment->cancelOperation(&status, fb_cancel_abort);
                    attachment->release();
                } catch (...) {
                }
            }
            return;
        }
        pending->finished = true;
        pending->attachment = attachment;
        pending->failure = failure;
        pending->ended.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->ended.wait_for(lock, bound, [&] { return pending->finished; })) {
        pending->abandoned = true;
        throw DbError("Unable to complete network request: the Firebird server of \"" + name +
                          "\" did not answer within " + std::to_string(roundedSeconds(bound)) + " seconds",
                      DbError::kConnectionLost, {kNetworkError}, {});
    }
    if (pending->failure)
        std::rethrow_exception(pending->failure);
    return pending->attachment;
}

}  // namespace

// Pings the server over an attachment of its own while the watched connection lives, and looks
// the watched attachment up on the server; a ping that gets no answer within the bound, a probe
// that cannot attach within it, or an attachment the server no longer has gives the watched
// connection up (see SetWatchServer).
class ServerWatch {
public:
    // Returns the probe's attachment, or nullptr with `silent` telling whether the server left
    // the attach unanswered (rather than refusing it).
    using Attach = std::function<Firebird::IAttachment*(bool& silent)>;

    ServerWatch(Firebird::IAttachment* watched, std::int64_t watchedId, Firebird::IAttachment* probe,
                std::chrono::milliseconds bound, Attach attach, std::shared_ptr<std::atomic<bool>> silent,
                std::shared_ptr<std::atomic<bool>> gone)
        : watched_(watched), watchedId_(watchedId), probe_(probe), bound_(bound), attach_(std::move(attach)),
          silent_(std::move(silent)), gone_(std::move(gone))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ServerWatch()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            // A round under way would hold the end up to the bound: its connection is dropped anyway.
            if (pinging_ && probe_)
                ServerWaitGuard::abandonConnection(probe_);
        }
        wake_.notify_all();
        thread_.join();
    }
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    int Answered() const { return answered_; }

private:
    enum class Round { Answered, ProbeFailed, Gone };

    void run()
    {
        const auto interval = std::max(std::chrono::milliseconds(50), bound_ / 4);
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, interval, [this] { return stop_; }))
                    break;
            }
            if (!probe_) {
                // The probe's attachment was ended on the server (an administrator's delete): a new one.
                bool silent = false;
                Firebird::IAttachment* probe = attach_(silent);
                std::lock_guard lock(mutex_);
                probe_ = probe;
                if (stop_)
                    break;
                if (silent) {
                    giveUp(*silent_);
                    break;
                }
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (stop_)
                    break;
                pinging_ = true;
            }
            Round round = Round::Answered;
            bool silent = false;
            {
                ServerWaitGuard bound(probe_, bound_);
                round = check();
                silent = bound.Fired();
            }
            {
                std::lock_guard lock(mutex_);
                pinging_ = false;
                if (stop_)
                    break;
            }
            if (silent) {
                giveUp(*silent_);
                break;
            }
            if (round == Round::Gone) {
                giveUp(*gone_);
                break;
            }
            if (round == Round::Answered) {
                ++answered_;
                continue;
            }
            // Answered with an error: the server lives, only the probe's attachment is gone.
            dropProbe();
        }
        dropProbe();
    }

    void giveUp(std::atomic<bool>& reason) noexcept
    {
        reason = true;
        ServerWaitGuard::abandonConnection(watched_);
    }

    // A ping, then the watched attachment looked up in the server's monitoring tables.
    Round check() noexcept
    {
        try {
            detail::Status status;
            probe_->ping(&status);
            if (status.failed())
                return Round::ProbeFailed;
            if (watchedId_ <= 0)
                return Round::Answered;
            const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                         isc_tpb_nowait};
            Firebird::ITransaction* transaction = probe_->startTransaction(&status, sizeof tpb, tpb);
            if (status.failed())
                return Round::ProbeFailed;
            // The id is the engine's own number, not an outside value.
            const std::string sql =
                "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(watchedId_);
            std::int64_t count = -1;
            Firebird::IStatement* statement =
                probe_->prepare(&status, transaction, 0, sql.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
            if (!status.failed()) {
                Firebird::IMessageMetadata* out = statement->getOutputMetadata(&status);
                if (!status.failed()) {
                    std::vector<unsigned char> row(out->getMessageLength(&status) + 8);
                    const unsigned offset = out->getOffset(&status, 0);
                    statement->execute(&status, transaction, nullptr, nullptr, out, row.data());
                    if (!status.failed() && (out->getType(&status, 0) & ~1u) == SQL_INT64)
                        std::memcpy(&count, row.data() + offset, sizeof count);
                    out->release();
                }
                // Freed on the server too: the probe runs for as long as its connection lives.
                detail::Status freeStatus;
                statement->free(&freeStatus);
                if (freeStatus.failed())
                    statement->release();
            }
            detail::Status endStatus;
            transaction->commit(&endStatus);
            if (endStatus.failed())
                transaction->release();
            // A look-up that failed tells nothing about the watched attachment.
            return count == 0 ? Round::Gone : Round::Answered;
        } catch (...) {
            return Round::ProbeFailed;
        }
    }

    // Without a round trip: the server may not answer, and the probe holds nothing to roll back.
    void dropProbe() noexcept
    {
        std::lock_guard lock(mutex_);
        if (!probe_)
            return;
        ServerWaitGuard::abandonConnection(probe_);
        try {
            probe_->release();
        } catch (...) {
        }
        probe_ = nullptr;
    }

    Firebird::IAttachment* watched_;
    std::int64_t watchedId_;
    Firebird::IAttachment* probe_;
    std::chrono::milliseconds bound_;
    Attach attach_;
    std::shared_ptr<std::atomic<bool>> silent_;
    std::shared_ptr<std::atomic<bool>> gone_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pinging_ = false;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

void Database::SetDefaultServerWaitBound(std::chrono::milliseconds bound) { gDefaultServerWaitBound = bound.count(); }

std::chrono::milliseconds Database::DefaultServerWaitBound()
{
    return std::chrono::milliseconds(gDefaultServerWaitBound.load());
}

std::chrono::milliseconds Database::ServerWaitBoundSetting()
{
    const char* text = std::getenv("TOLVA_SERVER_WAIT_SECONDS");
    if (!text || !*text)
        return kDefaultServerWaitBound;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // A bound of 0 would wait for ever again: a value that is no positive number keeps the default.
    if (*end != '\0' || !(seconds > 0) || seconds > 3600)
        return kDefaultServerWaitBound;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

void Database::SetDefaultWatchServer(bool watch) { gDefaultWatchServer = watch; }

int Database::ServerProbesAnswered() const { return watch_ ? watch_->Answered() : 0; }

Database::Database() : serverWaitBound_(gDefaultServerWaitBound.load()), watchServer_(gDefaultWatchServer.load()) {}

Database::~Database()
{
    Disconnect();
    for (Transaction* transaction : transactions_)
        transaction->databaseGone();
    for (EventListener* listener : listeners_)
        listener->databaseGone();
}

void Database::SetDBName(std::string name)
{
    if (Connected())
        throw DbUsageError("DBName cannot change while the database is connected");
    dbName_ = std::move(name);
}

void Database::SetDBParams(std::vector<std::string> lines)
{
    if (Connected())
        throw DbUsageError("DBParams cannot change while the database is connected");
    dbParams_ = std::move(lines);
}

void Database::SetDBParamsText(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    SetDBParams(std::move(lines));
}

std::string Database::MaskedDBParams() const
{
    std::string text;
    for (const std::string& line : dbParams_) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && lower(trim(line.substr(0, eq))) == "password")
            text += line.substr(0, eq + 1) + "*****";
        else
            text += line;
        text += '\n';
    }
    return text;
}

void Database::SetDefaultTransaction(Transaction* transaction)
{
    defaultTransaction_ = transaction;
    if (transaction && transaction->DefaultDatabase() != this)
        transaction->SetDefaultDatabase(this);
}

void Database::Connect() { ConnectWithin(serverWaitBound_); }

void Database::ConnectWithin(std::chrono::milliseconds attachBound)
{
    if (Connected())
        return;
    if (dbName_.empty())
        throw DbUsageError("Database name (DBName) is empty");
    const ConnectionParams params = parseParams(dbParams_);
    const Charset charset = charsetFromName(params.lcCtype);

    const std::string name = dbName_;
    const std::chrono::milliseconds bound = serverWaitBound_;
    const bool server = namesServer(name);
    const auto attachWith = [name, params, charset](detail::Status& status, std::chrono::milliseconds within) {
        Dpb dpb(status);
        dpb.add(status, isc_dpb_user_name, params.user);
        dpb.add(status, isc_dpb_password, params.password);
        dpb.add(status, isc_dpb_sql_role_name, params.role);
        dpb.add(status, isc_dpb_lc_ctype, std::string(charsetName(charset)));
        dpb.add(status, isc_dpb_sql_dialect, 3);
        if (within.count() > 0)
            dpb.add(status, isc_dpb_connect_timeout, static_cast<int>(roundedSeconds(within)));
        return detail::fbClient().provider->attachDatabase(&status, name.c_str(), dpb.length(status),
                                                           dpb.data(status));
    };
    // An attach to a server waits at most the bound as a whole; the embedded engine answers in
    // this process.
    const auto attachBounded = [attachWith, server, name](std::chrono::milliseconds within) -> Firebird::IAttachment* {
        if (!server || within.count() <= 0) {
            detail::Status status;
            Firebird::IAttachment* attachment = attachWith(status, within);
            if (status.failed())
                throw status.error();
            return attachment;
        }
        return attachWithin([attachWith, within](detail::Status& status) { return attachWith(status, within); },
                            within, name);
    };

    Firebird::IAttachment* attachment = nullptr;
    try {
        attachment = attachBounded(attachBound);
    } catch (const DbError& error) {
        // The engine message names the database, never the password.
        throw DbError("Cannot connect to \"" + dbName_ + "\": " + error.engineMessage(), error.sqlCode(),
                      error.gdsCodes(), {});
    }
    attachment_ = attachment;
    lost_ = false;
    serverSilent_ = std::make_shared<std::atomic<bool>>(false);
    attachmentGone_ = std::make_shared<std::atomic<bool>>(false);
    token_ = std::make_shared<int>(0);
    if (watchServer_ && bound.count() > 0 && server) {
        const auto attachProbe = [attachBounded, bound](bool& silent) -> Firebird::IAttachment* {
            try {
                return attachBounded(bound);
            } catch (const DbError& e) {
                silent = e.gdsCode() == kNetworkError && e.isConnectionLost();
            } catch (...) {
            }
            return nullptr;
        };
        std::int64_t id = 0;
        try {
            ServerWaitGuard guard(attachment, bound);
            id = AttachmentId();
        } catch (...) {
            // Without its id the watch still pings; a connection that failed here fails its next call.
        }
        bool silent = false;
        Firebird::IAttachment* probe = attachProbe(silent);
        // Without a probe the watch attaches one at its first round.
        watch_ = std::make_unique<ServerWatch>(attachment, id, probe, bound,
                                               attachProbe, serverSilent_, attachmentGone_);
    }
    // A statement that runs for minutes must not hold the end of the program: cancelled, it fails,
    // and the connection is closed as after any failure.
    cancelHook_ = base::addTerminationHook([attachment] {
        detail::Status cancelStatus;
        attachment->cancelOperation(&cancelStatus, fb_cancel_raise);
    });
    charset_ = charset;
    try {
        AfterConnect();
    } catch (...) {
        Disconnect();
        throw;
    }
}

bool Database::ConnectionLost() const
{
    return attachment_ && (lost_ || ServerSilent() || AttachmentGone());
}

void Database::ForgetServerSilence() noexcept
{
    if (!attachment_)
        serverSilent_.reset();
}

void Database::MarkConnectionLost() noexcept
{
    if (!attachment_ || lost_)
        return;
    lost_ = true;
    // Over a server the socket goes at once: a request sent on it now may never be answered.
    if (namesServer(dbName_))
        ServerWaitGuard::abandonConnection(attachment_);
}

void Database::Disconnect() noexcept
{
    if (!attachment_)
        return;
    BeforeDisconnect();
    base::removeTerminationHook(std::exchange(cancelHook_, 0));
    // Before the attachment goes: the watch may give it up from its own thread.
    watch_.reset();
    if (ConnectionLost())
        lost_ = true;
    // A lost connection gets no rollback or detach: the server has ended the attachment (or can
    // no longer be reached), and a request sent now may wait for an answer that never comes.
    // Closing the socket first makes every release below a local one.
    if (lost_)
        ServerWaitGuard::abandonConnection(attachment_);
    {
        ServerWaitGuard bound(attachment_, lost_ ? std::chrono::milliseconds(0) : serverWaitBound_);
        for (EventListener* listener : listeners_)
            listener->Stop();
        for (Transaction* transaction : std::vector<Transaction*>(transactions_.begin(), transactions_.end()))
            transaction->rollbackOnClose();
        // Statements prepared on this attachment are let go of from now on, not freed through it.
        token_.reset();
        try {
            detail::Status status;
            if (lost_) {
                attachment_->release();
            } else {
                attachment_->detach(&status);
                // detach releases the interface only when it succeeds; a lost connection still needs it.
                if (status.failed())
                    attachment_->release();
            }
        } catch (...) {
            // The client library vanished or the status could not be made: nothing left to free.
        }
    }
    attachment_ = nullptr;
    lost_ = false;
    // The silence is kept for the next attach (see ServerSilent).
    attachmentGone_.reset();
}

void Database::SetConnected(bool connected)
{
    if (connected)
        Connect();
    else
        Disconnect();
}

Firebird::IAttachment* Database::Attachment() const
{
    if (!attachment_)
        throw DbUsageError("Database \"" + dbName_ + "\" is not connected");
    return attachment_;
}

void Database::Ping() { PingWithin(serverWaitBound_); }

void Database::PingWithin(std::chrono::milliseconds within)
{
    detail::Status status;
    Firebird::IAttachment* attachment = Attachment();
    {
        ServerWaitGuard bound(attachment, within);
        attachment->ping(&status);
    }
    if (status.failed()) {
        DbError error = status.error();
        if (error.isConnectionLost())
            MarkConnectionLost();
        throw error;
    }
}

std::vector<unsigned char> Database::infoItem(unsigned char item)
{
    detail::Status status;
    const unsigned char items[] = {item, isc_info_end};
    std::vector<unsigned char> buffer(1024);
    Attachment()->getInfo(&status, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
    status.check();
    // Reply: item, 2-byte little-endian length, data.
    if (buffer[0] != item)
        throw DbError("The engine gave no answer to information item " + std::to_string(item));
    const unsigned length = buffer[1] | (buffer[2] << 8);
    return std::vector<unsigned char>(buffer.begin() + 3, buffer.begin() + 3 + std::min<unsigned>(length, 1021));
}

std::string Database::ServerVersion()
{
    // A count, then each version string with a length byte; the first names the engine.
    const std::vector<unsigned char> data = infoItem(isc_info_firebird_version);
    if (data.size() < 2 || data[0] == 0)
        return {};
    const unsigned length = std::min<unsigned>(data[1], static_cast<unsigned>(data.size() - 2));
    return std::string(reinterpret_cast<const char*>(data.data() + 2), length);
}

std::int64_t Database::AttachmentId()
{
    const std::vector<unsigned char> data = infoItem(isc_info_attachment_id);
    std::int64_t value = 0;
    for (std::size_t i = data.size(); i-- > 0;)
        value = (value << 8) | data[i];
    return value;
}

void Database::CreateDatabase(const std::string& name, const std::string& user,
                              const std::string& password, Charset defaultCharset, int pageSize)
{
    const detail::FbClient& fb = detail::fbClient();
    detail::Status status;
    Dpb dpb(status);
    dpb.add(status, isc_dpb_user_name, user);
    dpb.add(status, isc_dpb_password, password);
    dpb.add(status, isc_dpb_sql_dialect, 3);
    dpb.add(status, isc_dpb_page_size, pageSize);
    dpb.add(status, isc_dpb_set_db_charset, std::string(charsetName(defaultCharset)));
    Firebird::IAttachment* attachment =
        fb.provider->createDatabase(&status, name.c_str(), dpb.length(status), dpb.data(status));
    if (status.failed()) {
        DbError error = status.error();
        throw DbError("Cannot create \"" + name + "\": " + error.engineMessage(), error.sqlCode(),
                      error.gdsCodes(), {});
    }
    attachment->detach(&status);
    if (status.failed()) {
        attachment->release();
        status.check();
    }
}

void boundProcessExit(int code, std::chrono::milliseconds bound)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::thread([code, bound] {
        std::this_thread::sleep_for(bound);
        ::_exit(code);
    }).detach();
}

}  // namespace tolva::db
