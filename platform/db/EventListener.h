#pragma once
// Interest in database events: names that triggers and procedures post with POST_EVENT. The
// engine delivers them once the posting transaction commits (never on rollback), also to the
// attachment that posted them; OnEvents receives how often each name was posted since the last
// delivery (names not posted are left out).
//
// Thread contract: OnEvents and OnError run on the listener's own thread, neither on the caller's
// nor on the engine's. They must not touch windows (hand the counts over to the GUI thread) and
// must not throw; an exception is dropped at the thread boundary. Set them before Start. Start,
// Stop, SetNames, SetDatabase and the destructor belong to the thread that uses the Database;
// Stop may also be called from inside OnEvents (destroying the listener there may not). Stop and
// the destructor wait for an OnEvents call in progress to return. The listener stops when its database
// disconnects; Start it again after a reconnect.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Firebird {
class IAttachment;
class IEvents;
}  // namespace Firebird

namespace tolva::db {

class Database;
class DbError;

namespace detail {
struct EventMailbox;
class EventCallback;
}  // namespace detail

class EventListener {
public:
    // Event name -> times posted since the previous delivery.
    using Counts = std::map<std::string, std::uint32_t>;

    explicit EventListener(Database* database = nullptr, std::vector<std::string> names = {});
    ~EventListener();  // stops; never throws
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

    Database* GetDatabase() const { return database_; }
    void SetDatabase(Database* database);  // stops
    const std::vector<std::string>& Names() const { return names_; }
    // Names are UTF-8 and compared by the engine as they are (case matters). DbUsageError while
    // started.
    void SetNames(std::vector<std::string> names);

    std::function<void(const Counts&)> OnEvents;
    // The interest could not be renewed (e.g. the connection was lost); the listener has stopped.
    std::function<void(const DbError&)> OnError;

    // Registers the names. Posts committed before Start returns are not reported. Throws
    // DbUsageError (no database, not connected, no names, a name longer than 255 bytes, already
    // started) or DbError.
    void Start();
    // Cancels the registration; no OnEvents call starts afterwards.
    void Stop() noexcept;
    bool Started() const { return started_.load(); }

private:
    friend class Database;
    void run();
    void joinWorker() noexcept;
    void databaseGone() noexcept;

    Database* database_ = nullptr;
    std::vector<std::string> names_;
    std::atomic<bool> started_{false};
    Firebird::IAttachment* attachment_ = nullptr;  // of the database, while started
    std::shared_ptr<detail::EventMailbox> mailbox_;
    detail::EventCallback* callback_ = nullptr;

    // Guards the registration, which the worker renews and Stop cancels. Never held by the
    // engine's delivery, nor around a call into the engine, so it is never ordered against the
    // engine's own locks.
    std::mutex registrationMutex_;
    Firebird::IEvents* events_ = nullptr;
    std::vector<unsigned char> buffer_;  // the counts the registration was queued with
    bool stopping_ = false;

    std::thread worker_;
};

}  // namespace tolva::db
