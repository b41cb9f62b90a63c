#include "platform/db/EventListener.h"

#include "platform/db/Charset.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"
#include "platform/db/Status.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>

namespace tolva::db {
namespace detail {

// Hand-over from the engine's delivery thread to the listener's worker.
struct EventMailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::vector<unsigned char>> pending;
    bool closed = false;
};

// Called on an engine thread. It only copies the counts: the engine's own locks may be held
// around it, so calling back into the engine or waiting here could deadlock.
class EventCallback final : public Firebird::IEventCallbackImpl<EventCallback, Firebird::CheckStatusWrapper> {
public:
    explicit EventCallback(std::shared_ptr<EventMailbox> mailbox) : mailbox_(std::move(mailbox)) {}

    void addRef() override { refs_.fetch_add(1); }
    int release() override
    {
        if (refs_.fetch_sub(1) == 1) {
            delete this;
            return 0;
        }
        return 1;
    }

    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        // An empty delivery says the registration ended without events (connection closed).
        if (length == 0 || events == nullptr)
            return;
        std::lock_guard lock(mailbox_->mutex);
        if (mailbox_->closed)
            return;
        mailbox_->pending.emplace(events, events + length);
        mailbox_->arrived.notify_all();
    }

private:
    std::atomic<int> refs_{1};
    std::shared_ptr<EventMailbox> mailbox_;
};

}  // namespace detail

namespace {

constexpr unsigned char kEpbVersion1 = 1;
// How long Start waits for the engine's first answer, which only carries the current counts.
constexpr auto kBaselineWait = std::chrono::seconds(10);

// Event parameter buffer: version byte, then per name a length byte, its bytes and a 4-byte
// little-endian count.
std::vector<std::uint32_t> countsOf(const std::vector<unsigned char>& buffer, std::size_t names)
{
    std::vector<std::uint32_t> counts;
    std::size_t pos = 1;
    while (counts.size() < names && pos < buffer.size()) {
        const std::size_t length = buffer[pos];
        pos += 1 + length;
        if (pos + 4 > buffer.size())
            break;
        counts.push_back(static_cast<std::uint32_t>(buffer[pos]) | (static_cast<std::uint32_t>(buffer[pos + 1]) << 8) |
                         (static_cast<std::uint32_t>(buffer[pos + 2]) << 16) |
                         (static_cast<std::uint32_t>(buffer[pos + 3]) << 24));
        pos += 4;
    }
    counts.resize(names, 0);
    return counts;
}

void cancelOrRelease(Firebird::IEvents* events) noexcept
{
    try {
        detail::Status status;
        events->cancel(&status);
        // cancel releases the interface only when it succeeds.
        if (status.failed())
            events->release();
    } catch (...) {
    }
}

}  // namespace

EventListener::EventListener(Database* database, std::vector<std::string> names) : names_(std::move(names))
{
    SetDatabase(database);
}

EventListener::~EventListener()
{
    Stop();
    joinWorker();
    if (database_)
        database_->listeners_.erase(this);
}

void EventListener::SetDatabase(Database* database)
{
    if (database == database_)
        return;
    Stop();
    if (database_)
        database_->listeners_.erase(this);
    database_ = database;
    if (database_)
        database_->listeners_.insert(this);
}

void EventListener::SetNames(std::vector<std::string> names)
{
    if (Started())
        throw DbUsageError("Event names cannot change while the listener is started");
    names_ = std::move(names);
}

void EventListener::databaseGone() noexcept
{
    Stop();
    database_ = nullptr;
}

void EventListener::joinWorker() noexcept
{
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void EventListener::Start()
{
    if (Started())
        throw DbUsageError("Event listener is already started");
    if (!database_)
        throw DbUsageError("Event listener has no database");
    if (names_.empty())
        throw DbUsageError("Event listener has no event names");
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id())
        throw DbUsageError("Event listener cannot start again from inside its own OnEvents");
    Stop();  // what a registration that failed to renew left behind
    Firebird::IAttachment* attachment = database_->Attachment();

    std::vector<unsigned char> epb{kEpbVersion1};
    for (const std::string& name : names_) {
        const std::string bytes = toConnection(database_->ConnectionCharset(), name, "Event name");
        if (bytes.empty() || bytes.size() > 255)
            throw DbUsageError("Event name \"" + name + "\" must have 1 to 255 bytes");
        epb.push_back(static_cast<unsigned char>(bytes.size()));
        epb.insert(epb.end(), bytes.begin(), bytes.end());
        epb.insert(epb.end(), 4, 0);
    }

    auto mailbox = std::make_shared<detail::EventMailbox>();
    auto* callback = new detail::EventCallback(mailbox);
    auto queue = [&](const std::vector<unsigned char>& counts) {
        detail::Status status;
        Firebird::IEvents* events =
            attachment->queEvents(&status, callback, static_cast<unsigned>(counts.size()), counts.data());
        if (status.failed()) {
            DbError error = status.error();
            {
                std::lock_guard lock(mailbox->mutex);
                mailbox->closed = true;
            }
            callback->release();
            throw error;
        }
        return events;
    };

    // With zero counts the engine answers at once with the current ones: that answer is the
    // baseline, not an event, and is taken here so that every later delivery is a real one.
    Firebird::IEvents* events = queue(epb);
    std::optional<std::vector<unsigned char>> baseline;
    {
        std::unique_lock lock(mailbox->mutex);
        mailbox->arrived.wait_for(lock, kBaselineWait, [&] { return mailbox->pending.has_value(); });
        baseline.swap(mailbox->pending);
    }
    if (baseline) {
        events->release();  // it fired; the registration is over
        epb = std::move(*baseline);
        events = queue(epb);
    }

    {
        std::lock_guard lock(registrationMutex_);
        events_ = events;
        buffer_ = std::move(epb);
        stopping_ = false;
    }
    attachment_ = attachment;
    mailbox_ = std::move(mailbox);
    callback_ = callback;
    started_ = true;
    worker_ = std::thread([this] { run(); });
}

void EventListener::run()
{
    const std::shared_ptr<detail::EventMailbox> mailbox = mailbox_;
    for (;;) {
        std::vector<unsigned char> delivered;
        {
            std::unique_lock lock(mailbox->mutex);
            mailbox->arrived.wait(lock, [&] { return mailbox->closed || mailbox->pending.has_value(); });
            if (mailbox->closed)
                return;
            delivered = std::move(*mailbox->pending);
            mailbox->pending.reset();
        }

        Counts counts;
        std::optional<DbError> failure;
        std::vector<unsigned char> renewal;
        Firebird::IEvents* fired = nullptr;
        {
            std::lock_guard lock(registrationMutex_);
            if (stopping_)
                return;
            const std::vector<std::uint32_t> before = countsOf(buffer_, names_.size());
            const std::vector<std::uint32_t> after = countsOf(delivered, names_.size());
            for (std::size_t i = 0; i < names_.size(); ++i)
                if (after[i] != before[i])
                    counts[names_[i]] += after[i] - before[i];
            buffer_ = std::move(delivered);
            renewal = buffer_;
            fired = std::exchange(events_, nullptr);
        }
        // The engine is called without our lock held: its own locks are taken inside, and a lock
        // of ours around them would order the two against each other.
        if (fired)
            fired->release();
        // A registration fires once. Renewed with the counts just seen, it answers at once for
        // posts committed since, so nothing is lost while OnEvents runs.
        Firebird::IEvents* renewed = nullptr;
        try {
            detail::Status status;
            renewed = attachment_->queEvents(&status, callback_, static_cast<unsigned>(renewal.size()),
                                             renewal.data());
            if (status.failed()) {
                failure = status.error();
                renewed = nullptr;
            }
        } catch (const DbError& e) {
            failure = e;
        }
        bool stopped = false;
        {
            std::lock_guard lock(registrationMutex_);
            stopped = stopping_;
            if (!stopped) {
                events_ = renewed;
                if (failure)
                    started_ = false;
            }
        }
        if (stopped) {
            // Stop ran while the interest was renewed: the new registration is ours to cancel.
            if (renewed)
                cancelOrRelease(renewed);
            return;
        }
        if (!counts.empty() && OnEvents) {
            try {
                OnEvents(counts);
            } catch (...) {
                // The thread boundary: an exception has nowhere to go.
            }
        }
        if (failure) {
            if (OnError) {
                try {
                    OnError(*failure);
                } catch (...) {
                }
            }
            return;
        }
    }
}

void EventListener::Stop() noexcept
{
    Firebird::IEvents* events = nullptr;
    {
        std::lock_guard lock(registrationMutex_);
        stopping_ = true;
        events = std::exchange(events_, nullptr);
    }
    // Outside our lock (see run); a registration the worker is renewing right now is cancelled by
    // the worker itself once it sees stopping_.
    if (events)
        cancelOrRelease(events);
    started_ = false;
    if (mailbox_) {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->closed = true;
        mailbox_->arrived.notify_all();
    }
    joinWorker();
    mailbox_.reset();
    if (callback_)
        callback_->release();
    callback_ = nullptr;
    attachment_ = nullptr;
}

}  // namespace tolva::db
