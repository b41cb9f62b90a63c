/*
 * Tests an EventListener that registers names raised by POST_EVENT on one database and hands
 * per-name counts to its OnEvents callback. Collector gathers those deliveries under a mutex and
 * lets a test block until a name reaches a total. The fixture commits a table whose insert trigger
 * posts EV_INSERT once per row, then opens a writer and a listening connection. Each test drives
 * posts through these connections and checks commit-only delivery, many names at once, catch-up
 * after a blocked callback, stopping, destruction, disconnection and refused misuse.
 */
#include "DbTestFixture.h"

#include "platform/db/DbError.h"
#include "platform/db/EventListener.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolva::db::testing {
namespace {

// Generous bound for deliveries that must come; no test asserts on how fast they come.
constexpr auto kPatience = std::chrono::seconds(60);

// Adds up what a listener delivers; waits for totals with a condition variable.
class Collector {
public:
    void attach(EventListener& listener)
    {
        // The lambda captures this, so the collector must outlive every delivery from the listener
        // it is attached to.
        listener.OnEvents = [this](const EventListener::Counts& counts) { add(counts); };
    }
    void add(const EventListener::Counts& counts)
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        // The calling thread is recorded for each delivery so a test can check where callbacks
        // run.
        threads_.push_back(std::this_thread::get_id());
        for (const auto& [name, count] : counts) {
            // Every entry in a delivery must carry a positive count.
            EXPECT_GT(count, 0u) << name;
            totals_[name] += count;
        }
        // notify_all wakes every waiter so each re-checks the total for its own name.
        changed_.notify_all();
    }
    // True when the name reached at least the total in time.
    bool waitFor(const std::string& name, std::uint32_t total)
    {
        std::unique_lock lock(mutex_);
        // operator[] inserts a zero entry for a name never delivered, and that entry then shows in
        // totals(); tests compare totals() only after waiting on names that did arrive.
        return changed_.wait_for(lock, kPatience, [&] { return totals_[name] >= total; });
    }
    std::uint32_t total(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        // count() is checked first so that reading a total never inserts an entry, unlike waitFor.
        return totals_.count(name) ? totals_.at(name) : 0;
    }
    std::map<std::string, std::uint32_t> totals()
    {
        std::lock_guard lock(mutex_);
        return totals_;
    }
    int calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::uint32_t> totals_;
    std::vector<std::thread::id> threads_;
    int calls_ = 0;
};

class EventListenerTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        writer_ = connect();
        writer_->execCommitted("CREATE TABLE EV (ID INTEGER)");
        // The table and trigger are committed before the listening connection is opened.
        writer_->execCommitted("CREATE TRIGGER EV_AI FOR EV AFTER INSERT AS BEGIN POST_EVENT 'EV_INSERT'; END");
        listening_ = connect();
    }

    // Posts a name n times in one committed transaction of the given connection.
    static void post(Connection& connection, const std::string& name, int times = 1)
    {
        // The name is pasted in unescaped, so callers pass plain identifiers; for example, times =
        // 2 gives WHILE (I < 2), two posts in a single commit.
        connection.execCommitted("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(times) +
                                 ") DO BEGIN POST_EVENT '" + name + "'; I = I + 1; END END");
    }

    // Inserts rows in the default transaction without ending it.
    static void insertRows(Connection& connection, int rows)
    {
        Query insert(connection.database.get());
        // The rows go into the connection's default transaction, which is started if needed and
        // left open so the caller can choose between Commit and Rollback.
        insert.AutoStartTransaction = true;
        insert.SetSQL("INSERT INTO EV VALUES (:ID)");
        for (int i = 0; i < rows; ++i) {
            insert.ParamByName("ID").SetInteger(i);
            insert.ExecQuery();
        }
    }

    // A started listener that reports to the collector.
    static std::unique_ptr<EventListener> listen(Connection& connection, Collector& collector,
                                                 std::vector<std::string> names = {"EV_INSERT"})
    {
        auto listener = std::make_unique<EventListener>(connection.database.get(), std::move(names));
        // OnEvents is set before Start, so no delivery can come before the callback exists.
        collector.attach(*listener);
        listener->Start();
        return listener;
    }

    std::unique_ptr<Connection> writer_;
    std::unique_ptr<Connection> listening_;
};

TEST_F(EventListenerTest, DeliversCountsOnlyOnceTheTransactionCommits)
{
    Collector seen;
    // EV_NEVER is registered but never posted, and it must be absent from the final totals.
    auto listener = listen(*listening_, seen, {"EV_INSERT", "EV_MARK", "EV_NEVER"});
    ASSERT_TRUE(listener->Started());

    // Posted but not committed: a committed mark from elsewhere arrives, the posts do not.
    insertRows(*writer_, 3);
    auto other = connect();
    // EV_MARK from a third connection acts as a marker: once it arrives, the listener has had a
    // chance to deliver, so a zero EV_INSERT total shows the open transaction's posts were held
    // back.
    post(*other, "EV_MARK");
    ASSERT_TRUE(seen.waitFor("EV_MARK", 1));
    EXPECT_EQ(seen.total("EV_INSERT"), 0u);

    // Rolled back: never delivered.
    writer_->transaction->Rollback();
    post(*other, "EV_MARK");
    ASSERT_TRUE(seen.waitFor("EV_MARK", 2));
    EXPECT_EQ(seen.total("EV_INSERT"), 0u);

    // Committed: every post counts, three trigger posts in one transaction.
    insertRows(*writer_, 3);
    writer_->transaction->Commit();
    // Three rows fire the trigger three times in one transaction, giving an EV_INSERT total of 3.
    ASSERT_TRUE(seen.waitFor("EV_INSERT", 3));
    post(*other, "EV_MARK", 2);
    // The marks add up to 1 + 1 + 2 = 4.
    ASSERT_TRUE(seen.waitFor("EV_MARK", 4));
    EXPECT_EQ(seen.totals(), (std::map<std::string, std::uint32_t>{{"EV_INSERT", 3}, {"EV_MARK", 4}}));

    // Delivered on the listener's own thread, not the caller's.
    for (std::thread::id id : seen.threads())
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(EventListenerTest, PostingAttachmentHearsItsOwnEventsForAllNamesOfOneBuffer)
{
    // 33 names in one registration, the count of names the programs listen to.
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i)
        names.push_back((i < 10 ? "EV_0" : "EV_") + std::to_string(i));
    Collector seen;
    auto listener = listen(*listening_, seen, names);

    std::string block = "EXECUTE BLOCK AS BEGIN ";
    for (int i = 0; i < 33; ++i)
        for (int n = 0; n <= i % 3; ++n)
            block += "POST_EVENT '" + names[static_cast<std::size_t>(i)] + "'; ";
    block += "END";
    // The same connection that listens also posts.
    listening_->execCommitted(block);

    for (int i = 0; i < 33; ++i)
        ASSERT_TRUE(seen.waitFor(names[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i % 3 + 1))) << i;
    std::map<std::string, std::uint32_t> expected;
    for (int i = 0; i < 33; ++i)
        expected[names[static_cast<std::size_t>(i)]] = static_cast<std::uint32_t>(i % 3 + 1);
    EXPECT_EQ(seen.totals(), expected);
}

TEST_F(EventListenerTest, PostsCommittedWhileTheReceiverIsBusyAreCaughtUp)
{
    Collector seen;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    bool firstArrived = false;
    EventListener listener(listening_->database.get(), {"EV_INSERT"});
    // The callback signals firstArrived and then blocks inside its first delivery until the test
    // sets open.
    listener.OnEvents = [&](const EventListener::Counts& counts) {
        {
            std::unique_lock lock(gate);
            firstArrived = true;
            opened.notify_all();
            opened.wait_for(lock, kPatience, [&] { return open; });
        }
        seen.add(counts);
    };
    listener.Start();

    insertRows(*writer_, 1);
    writer_->transaction->Commit();
    {
        std::unique_lock lock(gate);
        // More commits are made only once the receiver is known to be held.
        ASSERT_TRUE(opened.wait_for(lock, kPatience, [&] { return firstArrived; }));
    }
    // The receiver is held inside its first delivery while three more transactions commit.
    for (int rows : {1, 2, 3}) {
        insertRows(*writer_, rows);
        writer_->transaction->Commit();
    }
    {
        std::lock_guard lock(gate);
        open = true;
        opened.notify_all();
    }
    ASSERT_TRUE(seen.waitFor("EV_INSERT", 7));
    // One more post after the catch-up shows the registration is still alive, bringing the total
    // to 8.
    post(*writer_, "EV_INSERT");
    ASSERT_TRUE(seen.waitFor("EV_INSERT", 8));
    EXPECT_EQ(seen.total("EV_INSERT"), 8u);
    EXPECT_GE(seen.calls(), 2);
}

TEST_F(EventListenerTest, StoppedOrDestroyedListenersHearNothingAndAreSafe)
{
    Collector stopped;
    auto listener = listen(*listening_, stopped);
    listener->Stop();
    EXPECT_FALSE(listener->Started());
    listener->Stop();  // twice is harmless

    // Destroyed while registered, on the posting connection and on another.
    for (Connection* connection : {listening_.get(), writer_.get()}) {
        auto doomed = std::make_unique<EventListener>(connection->database.get(), std::vector<std::string>{"EV_INSERT"});
        // Any call after reset fails the test.
        doomed->OnEvents = [](const EventListener::Counts&) { ADD_FAILURE() << "a destroyed listener was called"; };
        doomed->Start();
        doomed.reset();
    }

    // A listener registered after them receives the posts; had the others still been registered,
    // the engine would have delivered to them first.
    Collector witness;
    auto live = listen(*writer_, witness);
    post(*writer_, "EV_INSERT", 2);
    ASSERT_TRUE(witness.waitFor("EV_INSERT", 2));
    // The stopped listener got none of the two posts.
    EXPECT_EQ(stopped.calls(), 0);

    // Started again, only posts from then on count.
    listener->Start();
    // After a restart, the posts made while stopped are not replayed, so the total is exactly 1.
    post(*writer_, "EV_INSERT");
    ASSERT_TRUE(stopped.waitFor("EV_INSERT", 1));
    ASSERT_TRUE(witness.waitFor("EV_INSERT", 3));
    EXPECT_EQ(stopped.total("EV_INSERT"), 1u);
}

TEST_F(EventListenerTest, StopInsideOnEventsEndsTheListener)
{
    Collector seen;
    EventListener listener(listening_->database.get(), {"EV_INSERT"});
    listener.OnEvents = [&](const EventListener::Counts& counts) {
        // Stop is called from inside the callback on the listener's thread; the delivery still
        // completes and the listener ends up stopped.
        listener.Stop();
        seen.add(counts);
    };
    listener.Start();
    post(*writer_, "EV_INSERT");
    ASSERT_TRUE(seen.waitFor("EV_INSERT", 1));
    EXPECT_FALSE(listener.Started());

    Collector witness;
    auto live = listen(*writer_, witness);
    post(*writer_, "EV_INSERT");
    ASSERT_TRUE(witness.waitFor("EV_INSERT", 1));
    // The second post never reaches the stopped listener.
    EXPECT_EQ(seen.calls(), 1);
}

TEST_F(EventListenerTest, DisconnectStopsTheListenerAndItStartsAgainAfterReconnect)
{
    Collector seen;
    auto listener = listen(*listening_, seen);
    // Disconnecting stops the listener, and the post made while disconnected is lost: the later
    // total is 2, not 3.
    listening_->database->Disconnect();
    EXPECT_FALSE(listener->Started());
    post(*writer_, "EV_INSERT");

    listening_->database->Connect();
    listener->Start();
    post(*writer_, "EV_INSERT", 2);
    ASSERT_TRUE(seen.waitFor("EV_INSERT", 2));
    EXPECT_EQ(seen.total("EV_INSERT"), 2u);

    // The database going first leaves the listener stopped and harmless.
    EventListener orphan(writer_->database.get(), {"EV_INSERT"});
    orphan.Start();
    // Destroying the writer connection clears the orphan's database, so Started turns false,
    // GetDatabase returns null and Start throws.
    writer_.reset();
    EXPECT_FALSE(orphan.Started());
    EXPECT_EQ(orphan.GetDatabase(), nullptr);
    EXPECT_THROW(orphan.Start(), DbUsageError);
}

TEST_F(EventListenerTest, MisuseIsRefusedBeforeAnythingIsRegistered)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool connected;
    };
    // Each case uses a fresh connection; a 256-byte name is one byte over the 255-byte limit.
    const Case cases[] = {
        {"no names", {}, true},
        {"empty name", {"EV_INSERT", ""}, true},
        {"name longer than 255 bytes", {std::string(256, 'E')}, true},
        {"not connected", {"EV_INSERT"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = connect();
        if (!c.connected)
            connection->database->Disconnect();
        EventListener listener(connection->database.get(), c.names);
        EXPECT_THROW(listener.Start(), DbUsageError);
        EXPECT_FALSE(listener.Started());
    }

    EventListener listener(listening_->database.get(), {"EV_INSERT"});
    listener.Start();
    // A started listener refuses a second Start and any change of names, and it stays started.
    EXPECT_THROW(listener.Start(), DbUsageError);
    EXPECT_THROW(listener.SetNames({"EV_OTHER"}), DbUsageError);
    EXPECT_TRUE(listener.Started());
}

}  // namespace
}  // namespace tolva::db::testing
