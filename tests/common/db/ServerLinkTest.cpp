/*
 * Tests TServerLink, the socket link to the application server, through RecordingLink.
 * RecordingLink records each handled text, the thread it ran on and each reported link error, and
 * it returns a settable attachment id. Fixture tests open the link over a TcpClient to a
 * FakeAppServer and pump Qt events, because received records are handled on the GUI thread.
 * ServerLinkDispatcher tests call HandleServerMessage directly to check answer state, wait locks
 * and notices. Other groups cover live-update delivery to attached Receivers, peers that close,
 * stall or send garbage, opening and closing, and how connect failures are reported.
 */
#include "common/db/ServerLink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "common/db/ServerRecord.h"
#include "common/sync/WaitLocks.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/TextEncoding.h"
#include "platform/net/TcpClient.h"
#include "tests/common/db/FakeAppServer.h"
#include "tests/common/sync/QtApp.h"

using namespace tolva::db;
using tolva::testing::FakeAppServer;
using namespace std::chrono_literals;

namespace {

// Key is the database key every answer the link sends must carry. End closes a record text and Sep
// separates its fields.
constexpr const char* Key = "575D06BE";
const std::string End = "\x05\x06";
const std::string Sep = "\x0B";

// Processes the GUI thread's events until done() holds; false after the time-out (by default a
// hang guard only).
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Each turn processes events for at most 5 ms, and the 1 ms sleep keeps the loop from
        // spinning while records travel between threads.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs events for a fixed time: done() never holds, so the result is always false and is ignored.
void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

class RecordingLink : public TServerLink {
public:
    RecordingLink() {
        // Collects OnLinkError reports so tests can count them; several tests expect exactly one.
        OnLinkError = [this](const std::string& m) { errors.push_back(m); };
    }
    // Closes the link while RecordingLink's own members still exist, since the base destructor
    // runs only after they are destroyed.
    ~RecordingLink() override { CloseSocketLink(); }

    void HandleServerMessage(const TLiveUpdateReceiver* sender, const std::string& text) override {
        // Only calls with no sender are recorded, which is the form used for server records and by
        // these tests.
        if (sender == nullptr) {
            received.push_back(text);
            threads.push_back(std::this_thread::get_id());
        }
        TServerLink::HandleServerMessage(sender, text);
    }
    using TServerLink::SetDatabaseKey;

    std::optional<std::int64_t> attachmentId;
    std::vector<std::string> received;
    std::vector<std::thread::id> threads;
    std::vector<std::string> errors;

protected:
    // nullopt means no attachment is known, so no question is treated as coming from the link's
    // own attachment.
    std::optional<std::int64_t> LinkAttachmentID() override { return attachmentId; }
};

class Receiver : public TLiveUpdateReceiver {
public:
    explicit Receiver(std::string id) : id_(std::move(id)) {}
    std::string UniqueID() const override { return id_; }
    void AddIncomingMessage(std::unique_ptr<TDataSetMsg> msg) override { messages.push_back(*msg); }
    std::vector<TDataSetMsg> messages;

private:
    std::string id_;
};

class ServerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        tolva::testing::qtApp();
        link.SetTCPClient(&client);
        // Every test of this fixture expects answers to carry Key, so it is set here before the
        // link opens.
        link.SetDatabaseKey(Key);
    }
    void open() {
        // SocketActive already holds before the server accepts, so open() can check it first and
        // accept afterwards.
        link.SetSocketActive(true);
        ASSERT_TRUE(link.SocketActive());
        ASSERT_TRUE(server.accept());
    }

    FakeAppServer server;
    // Built from server.port(), so server must be declared above it.
    tolva::net::TcpClient client{"127.0.0.1", server.port()};
    RecordingLink link;  // declared last: goes before the client it uses
};

// ---------------------------------------------------------------------------------------------
// Records from the server

TEST_F(ServerLinkTest, RecordsArriveWholeAndInOrderOnTheGuiThreadWhateverTheChunking) {
    open();
    EXPECT_TRUE(link.ReaderRunning());
    // Two records in one write.
    ASSERT_TRUE(server.sendRaw(tolva::testing::makeWireRecord("aPong*1" + End) +
                               tolva::testing::makeWireRecord("")));
    // One record in three pieces, with Windows-1252 text of the full length.
    const std::string text255 = "IBEvent*" + std::string(242, 'x') + "\xFC\xDF" + End + "\x80";
    ASSERT_EQ(text255.size(), 255u);
    const std::string record = tolva::testing::makeWireRecord(text255);
    for (std::size_t at : {0, 1, 200}) {
        // Sends byte 0, then bytes 1 to 199, then the rest from byte 200, pumping between sends,
        // so the reader must join one record from three pieces.
        ASSERT_TRUE(server.sendRaw(record.substr(at, at == 0 ? 1 : at == 1 ? 199 : std::string::npos)));
        pumpFor(5);
    }
    ASSERT_TRUE(pumpUntil([&] { return link.received.size() >= 3; }));
    // Pumps a little longer so that any extra, duplicated or split record would show up before the
    // exact count is checked.
    pumpFor(30);
    ASSERT_EQ(link.received.size(), 3u);
    EXPECT_EQ(link.received[0], "aPong*1" + End);
    EXPECT_EQ(link.received[1], "");
    // The single bytes arrive converted from Windows-1252: the two letters and the last byte
    // become ü, ß and €.
    EXPECT_EQ(link.received[2], "IBEvent*" + std::string(242, 'x') + "üß" + End + "€");
    // Each record was handled on the test thread, which is the GUI thread here.
    for (auto id : link.threads) EXPECT_EQ(id, std::this_thread::get_id());
    // The aPong record also went through the base dispatcher, not only through the recording
    // override.
    EXPECT_TRUE(link.PongReceived);
    EXPECT_TRUE(link.errors.empty());
}

TEST_F(ServerLinkTest, QuestionsAreAnsweredAtOnceWithTheDatabaseKey) {
    struct Case {
        const char* name;
        std::string question;
        std::optional<std::int64_t> attachment;
        int user, clientId, action;
        bool adjustAction;
        std::string answer;
    };
    // qUserAppointed answers give the client match first and the user match second, then echo the
    // last field. A question from the link's own attachment (99) is answered 0 and 0. qInAction
    // answers 1 when its number equals CurrentActionID_ID, and an empty number counts as -1.
    // OnActionQuestion may set the compared id, here to 12, so action 3 on the link still gives 1.
    const Case cases[] = {
        {"both match", "qUserAppointed*5" + Sep + "7" + Sep + "99" + Sep + "42" + End, 1, 5, 7, 0, false,
         "aUserAppointed*1" + Sep + "1" + Sep + "42" + End},
        {"own attachment", "qUserAppointed*5" + Sep + "7" + Sep + "99" + Sep + "42" + End, 99, 5, 7, 0, false,
         "aUserAppointed*0" + Sep + "0" + Sep + "42" + End},
        {"only the user", "qUserAppointed*5" + Sep + "7" + Sep + "99" + Sep + "-3" + End, std::nullopt, 5, 8, 0,
         false, "aUserAppointed*0" + Sep + "1" + Sep + "-3" + End},
        {"action matches", "qInAction*12" + End, 1, 0, 0, 12, false, "aInAction*1" + End},
        {"action differs", "qInAction*12" + End, 1, 0, 0, 11, false, "aInAction*0" + End},
        {"no value is -1", "qInAction*" + End, 1, 0, 0, -1, false, "aInAction*1" + End},
        {"owner adjusts the action", "qInAction*12" + End, 1, 0, 0, 3, true, "aInAction*1" + End},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.attachmentId = c.attachment;
        link.CurrentUser_ID = c.user;
        link.CurrentClient_ID = c.clientId;
        link.CurrentActionID_ID = c.action;
        // Cleared on every case so that a handler set for one case does not change the next
        // answer.
        link.OnActionQuestion = nullptr;
        if (c.adjustAction)
            link.OnActionQuestion = [](TServerLink&, int& id) { id = 12; };
        const std::size_t before = link.received.size();
        ASSERT_TRUE(server.sendRecord(c.question));
        // The answer is read only after the question has been handled on this thread, because the
        // answer is written during that handling.
        ASSERT_TRUE(pumpUntil([&] { return link.received.size() > before; }));
        const auto answer = server.recvRecord();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, c.answer);
        EXPECT_EQ(answer->key, Key);
    }
}

// ---------------------------------------------------------------------------------------------
// Answer state and notices (the dispatcher called directly, as for a received record)

TEST(ServerLinkDispatcher, AnswerStateFollowsEachAnswer) {
    RecordingLink link;
    // The first field sets ClientAppointed and the second UserAppointed.
    link.HandleServerMessage(nullptr, "aUserAppointed*0" + Sep + "1" + End);
    EXPECT_FALSE(link.ClientAppointed);
    EXPECT_TRUE(link.UserAppointed);
    link.HandleServerMessage(nullptr, "aUserAppointed*1" + Sep + "0" + End);
    EXPECT_TRUE(link.ClientAppointed);
    EXPECT_TRUE(link.UserAppointed);  // stays once set
    EXPECT_EQ(link.AppointedAnswers, 2);
    EXPECT_TRUE(link.AppointedReady);

    link.HandleServerMessage(nullptr, "aLoginCount*3" + Sep + "4" + Sep + "$A" + End);
    // The third count, written with a leading $, is read as hexadecimal, so $A gives 10.
    EXPECT_EQ(std::tuple(link.LoginCount1, link.LoginCount2, link.LoginCount3), std::tuple(3, 4, 10));
    EXPECT_TRUE(link.LoginCountReady);

    link.HandleServerMessage(nullptr, "aLoginCount_1*9" + End);
    EXPECT_EQ(link.LoginCountOne, 9);
    // Without End the answer does not count as terminated, and the count is reset to 0.
    link.HandleServerMessage(nullptr, "aLoginCount_1*9");
    EXPECT_EQ(link.LoginCountOne, 0);

    link.HandleServerMessage(nullptr, "aPong*x" + End);
    EXPECT_TRUE(link.PongReceived);
    // With nothing before End, the pong counts as not received.
    link.HandleServerMessage(nullptr, "aPong*" + End);
    EXPECT_FALSE(link.PongReceived);

    // Three answers in one text are each applied: one 1 is enough for InActionFound, and all three
    // are counted.
    link.HandleServerMessage(nullptr, "aInAction*0" + End + "aInAction*1" + End + "aInAction*0" + End);
    EXPECT_TRUE(link.InActionFound);
    EXPECT_EQ(link.InActionAnswers, 3);
    EXPECT_TRUE(link.InActionReady);

    // Texts that match no command, or match only in another letter case, change nothing.
    for (const std::string& other : {std::string("apong*x") + End, std::string("xyz"), std::string()})
        link.HandleServerMessage(nullptr, other);
    // Still false from the empty pong above, since neither the lower-case command nor the other
    // texts touched it.
    EXPECT_FALSE(link.PongReceived);

    // Locks 17 to 23, the ones the answers use in the next test, are all released after handling.
    for (int lock = 17; lock <= 23; ++lock)
        EXPECT_EQ(tolva::sync::ExclusiveLockCount(static_cast<std::uint8_t>(lock)), 0) << lock;
}

// Each answer is applied under its own wait lock: held by someone else, that lock (and only that
// one) keeps the handler waiting with the state untouched.
TEST(ServerLinkDispatcher, EachAnswerWaitsForItsOwnLockOnly) {
    struct Case {
        std::string text;
        std::uint8_t lock;
        std::function<bool(const RecordingLink&)> applied;
    };
    // Each answer is paired with its wait lock, 17 to 23 in order, and a check that its state was
    // written.
    const Case cases[] = {
        {"aUserAppointed*1" + Sep + "1" + End, 17, [](const RecordingLink& l) { return l.AppointedAnswers == 1; }},
        {"aLoginCount*1" + Sep + "2" + Sep + "3" + End, 18, [](const RecordingLink& l) { return l.LoginCount3 == 3; }},
        {"aLoginCount_1*5" + End, 19, [](const RecordingLink& l) { return l.LoginCountOne == 5; }},
        {"aInAction*1" + End, 20, [](const RecordingLink& l) { return l.InActionAnswers == 1; }},
        {"aopIB*1" + End, 21, [](const RecordingLink& l) { return l.HookIBReceived; }},
        {"aServerTime*45123.5" + End, 22, [](const RecordingLink& l) { return l.ServerTimeReceived; }},
        {"aPong*x" + End, 23, [](const RecordingLink& l) { return l.PongReceived; }},
    };
    using tolva::sync::ExclusiveWaitLock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            RecordingLink link;
            std::promise<void> done;
            std::future<void> finished = done.get_future();
            // Declared outside the lock's scope, so the join below runs only after hold is
            // released; a join while holding the lock would never return.
            std::thread handler;
            {
                ExclusiveWaitLock hold(c.lock);
                handler = std::thread([&] {
                    link.HandleServerMessage(nullptr, c.text);
                    done.set_value();
                });
                // After 150 ms with the lock held, the handler must still be waiting.
                EXPECT_EQ(finished.wait_for(150ms), std::future_status::timeout);
            }
            handler.join();
            EXPECT_TRUE(c.applied(link));
        }
        {
            // Every other lock held: the answer goes through at once.
            RecordingLink link;
            std::promise<void> done;
            std::future<void> finished = done.get_future();
            std::vector<std::unique_ptr<ExclusiveWaitLock>> others;
            // Holds every lock except the one this answer uses.
            for (int lock = 0; lock < tolva::sync::WaitLockCount; ++lock)
                if (lock != c.lock) others.push_back(std::make_unique<ExclusiveWaitLock>(static_cast<std::uint8_t>(lock)));
            std::thread handler([&] {
                link.HandleServerMessage(nullptr, c.text);
                done.set_value();
            });
            // The 2 s only guards against a hang; the handler is expected to pass at once.
            EXPECT_EQ(finished.wait_for(2s), std::future_status::ready);
            // Released before the join, so a handler that did wait on one of them could still
            // finish and the test would end.
            others.clear();
            handler.join();
            EXPECT_TRUE(c.applied(link));
        }
    }
    for (int lock = 0; lock < tolva::sync::WaitLockCount; ++lock)
        EXPECT_EQ(tolva::sync::ExclusiveLockCount(static_cast<std::uint8_t>(lock)), 0) << lock;
}

TEST(ServerLinkDispatcher, ServerTimeAcceptsEitherDecimalSeparator) {
    RecordingLink link;
    // Saved so that the process-wide setting can be restored at the end.
    const char processSeparator = tolva::base::formatSettings().DecimalSeparator;
    // Both written forms must parse to 45123.25 whichever separator the process uses.
    for (char separator : {',', '.'}) {
        tolva::base::formatSettings().DecimalSeparator = separator;
        for (const char* number : {"45123.25", "45123,25"}) {
            link.ServerTime = 0;
            link.HandleServerMessage(nullptr, std::string("aServerTime*") + number + End);
            EXPECT_DOUBLE_EQ(link.ServerTime, 45123.25) << number << " with " << separator;
            EXPECT_TRUE(link.ServerTimeReceived);
        }
    }
    tolva::base::formatSettings().DecimalSeparator = processSeparator;
    // Without End the answer is rejected: ServerTimeReceived becomes false and ServerTime keeps
    // its last value.
    link.HandleServerMessage(nullptr, "aServerTime*1.5");
    EXPECT_FALSE(link.ServerTimeReceived);
    EXPECT_DOUBLE_EQ(link.ServerTime, 45123.25);
}

TEST(ServerLinkDispatcher, HookSettingNotifiesOnEveryTerminatedAnswer) {
    RecordingLink link;
    std::vector<bool> calls;
    link.OnHookIBEvents_Changed = [&](TServerLink& sender, bool on) {
        EXPECT_EQ(&sender, &link);
        // The handler may read the answer state under its lock without waiting for itself.
        tolva::sync::ExclusiveWaitLock hold(tolva::sync::waitlock::HookIB);
        calls.push_back(on);
    };
    link.HandleServerMessage(nullptr, "aopIB*1" + End);
    EXPECT_TRUE(link.HookIBEventsOn);
    EXPECT_TRUE(link.HookIBReceived);
    // A repeated 1 still calls the handler, so the handler is called for every terminated answer,
    // not only for changes.
    link.HandleServerMessage(nullptr, "aopIB*1" + End);
    link.HandleServerMessage(nullptr, "aopIB*0" + End);
    EXPECT_FALSE(link.HookIBEventsOn);
    // An unterminated answer clears HookIBReceived and calls nothing, which is why calls has only
    // three entries.
    link.HandleServerMessage(nullptr, "aopIB*1");
    EXPECT_FALSE(link.HookIBReceived);
    EXPECT_EQ(calls, (std::vector<bool>{true, true, false}));
}

TEST(ServerLinkDispatcher, MalformedNumbersRaiseButLeaveTheReadyFlagsSet) {
    RecordingLink link;
    // Fields are applied one at a time. The client flag is written before the second number fails,
    // the count is not increased, and AppointedReady is set even though the handler raised.
    EXPECT_THROW(link.HandleServerMessage(nullptr, "aUserAppointed*1" + Sep + "x" + End),
                 tolva::base::ConvertError);
    EXPECT_TRUE(link.ClientAppointed);  // written before the bad number
    EXPECT_EQ(link.AppointedAnswers, 0);
    EXPECT_TRUE(link.AppointedReady);

    EXPECT_THROW(link.HandleServerMessage(nullptr, "aLoginCount*7" + Sep + "z" + Sep + "1" + End),
                 tolva::base::ConvertError);
    EXPECT_EQ(link.LoginCount1, 7);
    EXPECT_TRUE(link.LoginCountReady);

    // Each of these raises ConvertError: a missing third count, an empty or non-numeric value, a
    // time with two points, and questions with a non-numeric or missing field.
    const std::string bad[] = {"aLoginCount*1" + Sep + "2" + End,  // one number short
                               "aLoginCount_1*" + End, "aopIB*on" + End, "aServerTime*1.2.3" + End,
                               "qInAction*abc" + End, "qUserAppointed*1" + Sep + "2" + End};
    for (const std::string& text : bad)
        EXPECT_THROW(link.HandleServerMessage(nullptr, text), tolva::base::ConvertError) << text;
    // No lock stays held after the exceptions.
    for (int lock = 17; lock <= 23; ++lock)
        EXPECT_EQ(tolva::sync::ExclusiveLockCount(static_cast<std::uint8_t>(lock)), 0) << lock;
}

TEST(ServerLinkDispatcher, DatabaseEventsAndCaseNoticesReachTheirHandlers) {
    RecordingLink link;
    std::vector<std::string> events;
    link.OnServerEvent = [&](TServerLink&, const std::string& name) { events.push_back(name); };
    // Each End closes one event name; the empty piece after the final End produces no call.
    link.HandleServerMessage(nullptr, "IBEvent*INSERT_044" + End + "IBEvent*DEL_012" + End + End);
    EXPECT_EQ(events, (std::vector<std::string>{"INSERT_044", "DEL_012"}));

    struct Case {
        std::string args;
        int id;
        std::vector<std::string> details;
    };
    // After the prefix, the first field is the integer id and the rest become details. Empty
    // fields in the middle are kept, but an empty last one is dropped.
    const Case cases[] = {
        {"12" + Sep + "a" + Sep + "b", 12, {"a", "b"}},
        {"12" + Sep + Sep + "b", 12, {"", "b"}},
        {"12" + Sep + "a" + Sep + Sep + "b", 12, {"a", "", "b"}},
        {"12" + Sep + "a" + Sep + Sep + Sep + "b", 12, {"a", "", "", "b"}},
        {"12" + Sep + "a" + Sep, 12, {"a"}},  // an empty last field is dropped
        {"7", 7, {}},
    };
    std::vector<std::pair<int, std::vector<std::string>>> notices;
    link.OnCaseEvent = [&](TServerLink&, int id, const std::vector<std::string>& d) { notices.emplace_back(id, d); };
    for (const Case& c : cases) {
        notices.clear();
        // Texts starting with these two bytes are passed to OnCaseEvent as case notices.
        link.HandleServerMessage(nullptr, "\x07\x09" + c.args + End);
        ASSERT_EQ(notices.size(), 1u) << c.args;
        EXPECT_EQ(notices[0].first, c.id);
        EXPECT_EQ(notices[0].second, c.details);
    }
    notices.clear();
    link.HandleServerMessage(nullptr, "\x07\x09" + End);  // empty: ignored
    EXPECT_TRUE(notices.empty());
    // A non-numeric id raises ConvertError instead of reaching OnCaseEvent.
    EXPECT_THROW(link.HandleServerMessage(nullptr, "\x07\x09x" + Sep + "a" + End), tolva::base::ConvertError);
}

// ---------------------------------------------------------------------------------------------
// Live update

TDataSetMsg liveMessage(std::string target, std::string key) {
    // Builds a message with a single key value, Kind 1, key field ID and options 2; the tests vary
    // only the target and the key.
    TDataSetMsg m;
    m.Target = std::move(target);
    m.Kind = 1;
    m.KeyFields = "ID";
    m.Options = TMsgOptions(2);
    m.KeyValues = TKeyValues::Single(std::move(key));
    return m;
}

TEST(ServerLinkLiveUpdate, LocalDeliveryReachesOtherDataSetsWithTheTargetOnly) {
    tolva::testing::qtApp();
    RecordingLink link;  // no TCP client at all
    Receiver sender("Kunden"), sameTarget("KUNDEN"), otherTarget("Artikel");
    // sameTarget is attached twice to check that it still receives each message once.
    for (Receiver* r : {&sender, &sameTarget, &otherTarget, &sameTarget}) link.AttachLiveUpdateDataSet(r);

    // The sender itself is skipped, and targets match UniqueID in any letter case: "kunden"
    // reaches "KUNDEN" but not "Artikel".
    link.SendLiveUpdate(&sender, liveMessage("kunden", "17"));
    EXPECT_TRUE(sender.messages.empty());
    EXPECT_TRUE(otherTarget.messages.empty());
    ASSERT_EQ(sameTarget.messages.size(), 1u);  // attached twice, delivered once
    TDataSetMsg expected = liveMessage("kunden", "17");
    // Delivered messages carry the key as a one-element array, so the expected message is
    // converted the same way.
    expected.KeyValues = TKeyValues::Array({std::string("17")});
    EXPECT_EQ(sameTarget.messages[0], expected);

    // A record from the server carries several messages; the prefix comes once.
    TMessageTranslator t;
    // With no sender, "Kunden" reaches both Kunden receivers, including the one that was skipped
    // as sender before, and "Artikel" reaches otherTarget.
    link.HandleServerMessage(nullptr, "aLiveUpdate*" + t.EncodeMessage(liveMessage("Kunden", "1")) + End +
                                          t.EncodeMessage(liveMessage("Artikel", "2")) + End);
    EXPECT_EQ(sender.messages.size(), 1u);
    EXPECT_EQ(sameTarget.messages.size(), 2u);
    EXPECT_EQ(otherTarget.messages.size(), 1u);

    EXPECT_EQ(link.FindDataSetByUniqueID("KUNDEN"), &sameTarget);
    EXPECT_EQ(link.FindDataSetByUniqueID("kunden"), nullptr);  // exact letter case here
    link.DetachLiveUpdateDataSet(&sameTarget);
    link.SendLiveUpdate(&sender, liveMessage("kunden", "18"));
    EXPECT_EQ(sameTarget.messages.size(), 2u);

    // A message with an empty target is refused with EMessageFormatError.
    EXPECT_THROW(link.SendLiveUpdate(&sender, liveMessage("", "1")), EMessageFormatError);
}

TEST_F(ServerLinkTest, LiveUpdateGoesToTheServerAndOverlongOnesAreRefused) {
    open();
    Receiver other("Kunden");
    link.AttachLiveUpdateDataSet(&other);
    // With no sender, the message goes both to the server and to every attached receiver with a
    // matching target.
    link.SendLiveUpdate(nullptr, liveMessage("Kunden", "Müller"));
    const auto sent = server.recvRecord();
    ASSERT_TRUE(sent);
    // The fields appear as target, kind, key field, options and key value, and the ü goes out as a
    // single Windows-1252 byte.
    EXPECT_EQ(sent->text, "aLiveUpdate*Kunden\x03" "1\x03ID\x03" "2\x03M\xFCller\x0B\x03" + End);
    EXPECT_EQ(sent->key, Key);
    EXPECT_EQ(other.messages.size(), 1u);

    // Too long for one record: this client's datasets still get it, the caller learns that the
    // others did not, and nothing cut reaches the server.
    EXPECT_THROW(link.SendLiveUpdate(nullptr, liveMessage("Kunden", std::string(250, 'k'))), ERecordFormatError);
    EXPECT_EQ(other.messages.size(), 2u);
    EXPECT_FALSE(server.recvRecord(100));
    // Text that cannot be converted to the single-byte encoding raises EncodingError, and it is
    // not sent, so the next record read is the 255-byte one.
    EXPECT_THROW(link.SendServerMessage("aPong*\xE2\x82\xAC\xE2\x9C\x93"), tolva::base::EncodingError);
    link.SendServerMessage("aPong*" + std::string(249, 'p'));  // 255 bytes fit
    const auto full = server.recvRecord();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->text.size(), 255u);
}

// ---------------------------------------------------------------------------------------------
// Bad peers

TEST_F(ServerLinkTest, PeerClosingEndsTheReaderAndReportsWhereTheRecordBroke) {
    struct Case {
        const char* name;
        std::size_t bytesBeforeClose;
        const char* expectedInError;
    };
    // A close right after a whole record is reported as closed by the peer; a close after 100 of
    // the record's 265 bytes names that position.
    for (const Case& c : {Case{"between records", 0, "closed by the peer"},
                          Case{"mid-record", 100, "100 of 265"}}) {
        SCOPED_TRACE(c.name);
        link.errors.clear();
        link.received.clear();
        // The link is opened anew in each case, since the previous case ended with the reader
        // stopped.
        open();
        ASSERT_TRUE(server.sendRecord("aPong*1" + End));
        ASSERT_TRUE(server.sendRaw(std::string(c.bytesBeforeClose, 'a')));
        server.closeClient();
        // The checks wait until the reader has stopped and the error has been reported.
        ASSERT_TRUE(pumpUntil([&] { return !link.ReaderRunning() && !link.errors.empty(); }));
        EXPECT_FALSE(link.SocketActive());
        EXPECT_EQ(link.received.size(), 1u);  // the whole record, nothing of the broken one
        ASSERT_EQ(link.errors.size(), 1u);
        EXPECT_NE(link.errors[0].find(c.expectedInError), std::string::npos) << link.errors[0];
    }
    // The link opens again afterwards.
    open();
    ASSERT_TRUE(server.sendRecord("aPong*2" + End));
    EXPECT_TRUE(pumpUntil([&] { return link.received.size() == 2; }));
}

// A peer that stops reading makes a write time out part-way through a record: the link ends (the
// reader too), the peer sees the connection close, and the failure is reported and raised.
TEST_F(ServerLinkTest, TimedOutWriteClosesAndReportsTheLink) {
    link.ConnectTimeoutMs = 200;  // also the write's time-out
    open();
    bool failed = false;
    // Keeps writing until the peer's buffers fill and a write times out; the bound only stops a
    // loop that never fails.
    for (int i = 0; i < 1000000 && !failed; ++i) {
        try {
            link.SendServerMessage("aPong*" + std::to_string(i) + End);
        } catch (const tolva::net::NetError& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("Write failed"), std::string::npos) << e.what();
        }
    }
    ASSERT_TRUE(failed) << "the peer's buffers never filled";
    EXPECT_FALSE(link.SocketActive());
    EXPECT_FALSE(link.ReaderRunning());
    ASSERT_EQ(link.errors.size(), 1u);
    EXPECT_NE(link.errors[0].find("Link closed"), std::string::npos) << link.errors[0];
    // Allows 10 s for the peer to notice the close.
    EXPECT_TRUE(server.clientClosed(10000));
    pumpFor(50);
    EXPECT_EQ(link.errors.size(), 1u);  // the reader's own end is not reported a second time
    EXPECT_NO_THROW(link.SendServerMessage("aPong*late" + End));  // closed: nothing is sent

    // The link opens again afterwards.
    open();
    link.SendServerMessage("aPong*again" + End);
    const auto again = server.recvRecord();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "aPong*again" + End);
}

TEST_F(ServerLinkTest, GarbageAndFailingRecordsDoNotStopTheLink) {
    open();
    // The garbage is one record long (265 bytes, as the mid-record error above counts them) and
    // filled with a varying pattern.
    std::string garbage(265, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 151 + 7) % 256);
    garbage[0] = '\xFF';
    garbage[256] = '\xEE';  // impossible key length: the key is not read
    ASSERT_TRUE(server.sendRaw(garbage));
    ASSERT_TRUE(server.sendRecord("aLoginCount*x" + End));  // the handler throws
    ASSERT_TRUE(server.sendRecord("aPong*ok" + End));
    // All three records reach the handler, the garbage included.
    ASSERT_TRUE(pumpUntil([&] { return link.received.size() == 3; }));
    EXPECT_TRUE(link.PongReceived);
    EXPECT_TRUE(link.LoginCountReady);
    // Only the throwing handler is reported, with its conversion message; the link stays open and
    // the reader keeps running.
    ASSERT_EQ(link.errors.size(), 1u);
    EXPECT_NE(link.errors[0].find("not a valid integer"), std::string::npos) << link.errors[0];
    EXPECT_TRUE(link.ReaderRunning());
    EXPECT_TRUE(link.SocketActive());
}

TEST_F(ServerLinkTest, SilentPeerKeepsTheLinkOpenAndCloseStillReturns) {
    open();
    pumpFor(50);
    EXPECT_TRUE(link.SocketActive());
    EXPECT_TRUE(link.ReaderRunning());
    EXPECT_TRUE(link.received.empty());
    link.SetSocketActive(false);  // the reader is blocked in its read
    EXPECT_FALSE(link.ReaderRunning());
    EXPECT_FALSE(link.SocketActive());
    EXPECT_TRUE(server.clientClosed());
    // A close asked for by the owner reports no error.
    EXPECT_TRUE(link.errors.empty());
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

TEST_F(ServerLinkTest, SwitchingOffAndOnLeavesExactlyOneReader) {
    open();
    link.SetSocketActive(false);
    EXPECT_TRUE(server.clientClosed());
    open();
    link.SetSocketActive(true);  // already open: nothing happens
    // No second connection is waiting at the server.
    EXPECT_FALSE(server.connectionWaiting());
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(server.sendRecord("aInAction*1" + End));
    ASSERT_TRUE(pumpUntil([&] { return link.InActionAnswers == 20; }));
    pumpFor(50);
    EXPECT_EQ(link.received.size(), 20u);  // each record once, none split between readers
    EXPECT_TRUE(link.ReaderRunning());
}

TEST_F(ServerLinkTest, ClosingFromAHandlerOfAReceivedRecord) {
    // Closes the link from inside the event handler, which runs on the GUI thread while the reader
    // is still running.
    link.OnServerEvent = [this](TServerLink& sender, const std::string&) { sender.SetSocketActive(false); };
    open();
    ASSERT_TRUE(server.sendRecord("IBEvent*X" + End));
    ASSERT_TRUE(server.sendRecord("aPong*late" + End));
    ASSERT_TRUE(pumpUntil([&] { return !link.ReaderRunning(); }));
    pumpFor(50);
    EXPECT_FALSE(link.SocketActive());
    EXPECT_EQ(link.received.size(), 1u);  // nothing after the close
    // The pong sent after the event is never handled.
    EXPECT_FALSE(link.PongReceived);
}

TEST(ServerLinkLifetime, OpeningAndClosingQuicklyWhileThePeerFloods) {
    tolva::testing::qtApp();
    FakeAppServer server;
    tolva::net::TcpClient client("127.0.0.1", server.port());
    int handled = 0;
    // Each of the 40 rounds floods a fresh link with ten events, then closes or destroys it while
    // hand-overs may still be queued.
    for (int round = 0; round < 40; ++round) {
        auto link = std::make_unique<RecordingLink>();
        link->OnServerEvent = [&](TServerLink&, const std::string&) { ++handled; };
        link->SetTCPClient(&client);
        link->SetSocketActive(true);
        ASSERT_TRUE(link->SocketActive());
        ASSERT_TRUE(server.accept());
        std::string burst;
        for (int i = 0; i < 10; ++i) burst += tolva::testing::makeWireRecord("IBEvent*E" + End);
        ASSERT_TRUE(server.sendRaw(burst));
        // In rounds 1, 4, 7 and so on, part of the flood is handled first, so some links are
        // destroyed with records both handled and still queued.
        if (round % 3 == 1) QCoreApplication::processEvents();
        if (round % 2 == 0)
            link->SetSocketActive(false);  // even rounds close first, odd ones just destroy
        link.reset();                        // hand-overs still queued must not reach it
    }
    pumpFor(50);  // runs what was queued for the links that have gone
    // At most 40 * 10 = 400; fewer are handled when queued records went away with their link.
    EXPECT_LE(handled, 40 * 10);
}

TEST_F(ServerLinkTest, ConnectFailuresGoToTheHandlerOrRaiseTheProductText) {
    // A port just released by a destroyed server, so a connection to it is refused.
    const std::uint16_t closedPort = [] {
        FakeAppServer gone;
        return gone.port();
    }();
    tolva::net::TcpClient refused("127.0.0.1", closedPort);
    link.SetTCPClient(&refused);

    std::vector<std::pair<std::string, int>> reported;
    link.OnStartSocketError = [&](TServerLink&, const std::string& m, int code) { reported.emplace_back(m, code); };
    link.SetSocketActive(true);
    ASSERT_EQ(reported.size(), 1u);
    // 10061 is the code this refusal reports; with a handler set, nothing is raised.
    EXPECT_EQ(reported[0].second, 10061);
    EXPECT_FALSE(reported[0].first.empty());
    EXPECT_FALSE(link.SocketActive());
    EXPECT_FALSE(link.ReaderRunning());

    // Without a handler, the same failure is raised with the contact text in front.
    link.OnStartSocketError = nullptr;
    try {
        link.SetSocketActive(true);
        FAIL() << "no exception";
    } catch (const ECantConnectError& e) {
        EXPECT_STREQ(e.what(), "Kann den Tolva-Server nicht kontaktieren.\r\rAsynchroner Socket-Fehler 10061");
    }

    // A server that never completes the handshake: a time-out, which has no prefix.
    tolva::testing::LoopbackPeer full(0);
    std::vector<std::unique_ptr<tolva::net::TcpClient>> queue;
    // Two clients connect first, with their failures ignored, so that the next connection's
    // handshake cannot complete.
    for (int i = 0; i < 2; ++i) {
        queue.push_back(std::make_unique<tolva::net::TcpClient>("127.0.0.1", full.port()));
        try {
            queue.back()->connect(100);
        } catch (const tolva::net::NetError&) {
        }
    }
    tolva::net::TcpClient hanging("127.0.0.1", full.port());
    link.SetTCPClient(&hanging);
    link.ConnectTimeoutMs = 100;
    try {
        link.SetSocketActive(true);
        FAIL() << "no exception";
    } catch (const ECantConnectError& e) {
        EXPECT_STREQ(e.what(), "Asynchroner Socket-Fehler 10060");
    }
    // hanging is destroyed at the end of this test, before the fixture's link, so the link must
    // not keep pointing at it.
    link.SetTCPClient(nullptr);
}

TEST(ServerLinkErrors, OnlyConnectionFailuresCarryTheContactText) {
    RecordingLink link;
    // Only 10053, 10054, 10061, 10064 and 10065 get the contact text; the other codes, 0 included,
    // get only the socket-error text.
    const std::pair<int, bool> cases[] = {{10053, true}, {10054, true}, {10061, true}, {10064, true},
                                          {10065, true}, {10051, false}, {10060, false}, {11001, false}, {0, false}};
    for (auto [code, prefixed] : cases) {
        try {
            // HandleSocketError raises for every code, so reaching FAIL means nothing was raised.
            link.HandleSocketError("detail", code);
            FAIL() << code;
        } catch (const ECantConnectError& e) {
            const std::string expected = std::string(prefixed ? "Kann den Tolva-Server nicht kontaktieren.\r\r" : "") +
                                         "Asynchroner Socket-Fehler " + std::to_string(code);
            EXPECT_EQ(e.what(), expected);
        }
    }
    EXPECT_EQ(link.errors.size(), std::size(cases));  // the detail goes to the log
}

TEST(ServerLinkErrors, WithoutTcpClientTheLinkDoesNothing) {
    RecordingLink link;
    link.SetSocketActive(true);
    EXPECT_FALSE(link.SocketActive());
    EXPECT_FALSE(link.ReaderRunning());
    EXPECT_NO_THROW(link.SendServerMessage("aPong*x" + End));
    // Even a 300-byte message, longer than one record holds, does not raise when there is no
    // client.
    EXPECT_NO_THROW(link.SendServerMessage(std::string(300, 'x')));
}

}  // namespace
