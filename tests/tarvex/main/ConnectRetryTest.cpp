/*
 * Tests the connect retry and the SQL error gate against real databases. ConnectDatabase gets a
 * Sleeper, so a RecordingSleeper stands in for waiting: it logs each pause, and a hook on the
 * pause number lets a test change the database between attempts. SqlErrorGate sits on the query's
 * execute-error callback. It counts lost connections within a series and repeats the statement
 * after a reconnect. It calls its window callback only for the loss that is passed on or for any
 * other error. SeriesEnded starts the count again.
 */
#include "tarvex/main/ConnectRetry.h"

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/main/UpdateOptions.h"
#include "tests/support/MuteServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolva::tarvex {
namespace {

using namespace std::chrono_literals;

struct RecordingSleeper {
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void(int)> onPause;  // hears the pause number (1-based)
    Sleeper sleeper()
    {
        // The lambda captures this, so the RecordingSleeper must outlive every sleeper it hands
        // out. Pushing before calling onPause makes the size the 1-based pause number.
        return [this](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            if (onPause)
                onPause(static_cast<int>(pauses.size()));
        };
    }
};

class ConnectDatabaseTest : public ::testing::Test {
protected:
    db::Database database;
    test::TempDir dir{"tolva-connect"};
    std::string path = dir.file("late.fdb").string();
    RecordingSleeper sleeps;

    // Runs before each test body, so every test only has to name the database before connecting.
    void SetUp() override { database.SetDBParams(updateConnectionParams()); }
};

TEST_F(ConnectDatabaseTest, UnreachableDatabaseCostsTenAttemptsAndNinePauses)
{
    int attempts = 0;
    sleeps.onPause = [&](int) { ++attempts; };
    database.SetDBName(path);  // never created
    std::string error;
    EXPECT_FALSE(ConnectDatabase(database, error, sleeps.sleeper()));
    // Ten attempts leave nine gaps, each 200ms, and no pause after the last failure.
    EXPECT_EQ(sleeps.pauses, std::vector<std::chrono::milliseconds>(9, 200ms));
    EXPECT_NE(error.find("late.fdb"), std::string::npos) << error;
    EXPECT_FALSE(database.Connected());
}

// A server that took the connection and never answers: the attempts together wait one bound,
// not ten.
TEST_F(ConnectDatabaseTest, ServerThatNeverAnswersIsWaitedForOneBoundNotTenTimes)
{
    test::MuteServer mute;
    database.SetDBName(mute.databaseName());
    database.SetServerWaitBound(1s);
    std::string error;
    EXPECT_FALSE(ConnectDatabase(database, error, sleeps.sleeper()));
    EXPECT_FALSE(database.Connected());
    // One accept shows that the wait bound covered the whole series. The empty pause list shows
    // that no retry followed once the bound ran out.
    EXPECT_EQ(mute.accepted(), 1) << "each attempt waited for the silent server again";
    EXPECT_TRUE(sleeps.pauses.empty());
}

TEST_F(ConnectDatabaseTest, ReachableDatabaseConnectsAtOnceAndAnOpenConnectionIsRenewed)
{
    test::createEmptyDatabase(path);
    database.SetDBName(path);
    // Seeded so the test can see that success leaves the error text alone.
    std::string error = "untouched";
    ASSERT_TRUE(ConnectDatabase(database, error, sleeps.sleeper()));
    EXPECT_TRUE(sleeps.pauses.empty());
    EXPECT_EQ(error, "untouched");
    // A different attachment id after the second call shows that an already open connection is
    // replaced, not kept.
    const auto first = database.AttachmentId();
    ASSERT_TRUE(ConnectDatabase(database, error, sleeps.sleeper()));
    EXPECT_NE(database.AttachmentId(), first) << "the open connection is closed first";
}

TEST_F(ConnectDatabaseTest, DatabaseThatAnswersOnTheTenthAttempt)
{
    sleeps.onPause = [&](int pause) {
        // Pause 9 is the last one, so the database appears only just before the tenth and final
        // attempt.
        if (pause == 9)
            test::createEmptyDatabase(path);
    };
    database.SetDBName(path);
    std::string error;
    EXPECT_TRUE(ConnectDatabase(database, error, sleeps.sleeper()));
    EXPECT_EQ(sleeps.pauses.size(), 9u);
    EXPECT_TRUE(database.Connected());
}

// A database whose first attachment is deleted from a second connection right after it is made,
// as when the server drops it between attach and the check.
class FirstAttachmentDies : public db::Database {
public:
    // Must be set before connecting, since AfterConnect uses it on the first connect.
    testing::Checker* killer = nullptr;
    int connects = 0;

protected:
    // Runs after each connect. Only the first kills its own attachment from the second connection
    // (deleting a Firebird MON$ATTACHMENTS row ends that attachment), so the retry gets a live
    // one.
    void AfterConnect() override
    {
        if (++connects == 1)
            killer->exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(AttachmentId()));
    }
};

TEST_F(ConnectDatabaseTest, AttachmentThatDiesAfterConnectIsReplacedByTheNextAttempt)
{
    test::createEmptyDatabase(path);
    testing::Checker killer(path);
    FirstAttachmentDies flaky;
    flaky.killer = &killer;
    flaky.SetDBParams(updateConnectionParams());
    flaky.SetDBName(path);
    std::string error;
    EXPECT_TRUE(ConnectDatabase(flaky, error, sleeps.sleeper())) << error;
    // Two connects with a single 200ms pause show that the dead attachment was found after
    // connecting and replaced by the next attempt.
    EXPECT_EQ(flaky.connects, 2);
    EXPECT_EQ(sleeps.pauses, std::vector<std::chrono::milliseconds>(1, 200ms));
    EXPECT_NO_THROW(flaky.Ping());
}

// The window's query on a real database whose connection is cut from a second attachment.
class SqlErrorGateTest : public testing::WindowConnectionTest {
protected:
    void SetUp() override
    {
        WindowConnectionTest::SetUp();
        // Every DbError from this query passes through the gate, both inside RunWithReconnect and
        // outside it.
        query.OnExecuteError = [this](db::Query& q, const db::DbError& e) { gate(q, e); };
    }

    void cutConnection()
    {
        checker->exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                     std::to_string(database.AttachmentId()));
    }

    // The transaction is started before the cut, so that the statement itself meets the lost
    // connection (as in a run, where the transaction is open when the server goes away).
    void insertVersion()
    {
        query.Close();
        if (!transaction.Active())
            transaction.StartTransaction();
        // cutsLeft sets how many executions meet a cut connection. With 1, the first fails and the
        // repeat succeeds. With 1000, every attempt fails.
        if (cutsLeft > 0) {
            --cutsLeft;
            cutConnection();
        }
        query.SetSQL("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('HA3', :d, 0)");
        query.ParamByName("d").SetString("20240101");
        query.ExecQuery();
        transaction.Commit();
    }

    void reconnect()
    {
        ++reconnects;
        std::string error;
        // The result is ignored; the tests only count the calls.
        ConnectDatabase(database, error, {});
    }

    struct Shown {
        std::string className, message, sql;
    };
    std::vector<Shown> shown;
    // Records class name, message and SQL of each window the gate would show.
    SqlErrorGate gate{[this](const std::string& c, const std::string& m, const std::string& s) {
        shown.push_back({c, m, s});
    }};
    int reconnects = 0;
    int cutsLeft = 0;
};

TEST_F(SqlErrorGateTest, RecoveredLostConnectionShowsNoWindow)
{
    cutsLeft = 1;
    std::vector<int> lostCounts;
    // The third callback hears each lost connection with its running count within the series.
    gate.RunWithReconnect([&] { insertVersion(); }, [&] { reconnect(); },
                          [&](const db::DbError& e, int count) {
                              EXPECT_TRUE(e.isConnectionLost());
                              lostCounts.push_back(count);
                          });
    // One loss, one reconnect, no window, and the row is inserted exactly once.
    EXPECT_EQ(lostCounts, std::vector<int>{1});
    EXPECT_EQ(reconnects, 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(checker->rows("SELECT ABDATA_FILE FROM H_ABDATA_VERSION"), std::vector<std::string>{"HA3"});
}

TEST_F(SqlErrorGateTest, ConnectionLostForGoodShowsOneWindowAfterTenReconnects)
{
    cutsLeft = 1000;
    int lost = 0;
    EXPECT_THROW(gate.RunWithReconnect([&] { insertVersion(); }, [&] { reconnect(); },
                                       [&](const db::DbError&, int count) { lost = count; }),
                 db::DbError);
    // Eleven losses with ten reconnects between them. The eleventh is thrown to the caller and
    // shown once.
    EXPECT_EQ(lost, 11);
    EXPECT_EQ(reconnects, 10);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].className, "DbError");
    EXPECT_NE(shown[0].sql.find("INSERT INTO H_ABDATA_VERSION"), std::string::npos);
}

TEST_F(SqlErrorGateTest, OtherErrorShowsOneWindowAndIsNotRepeated)
{
    int attempts = 0;
    // Without the third callback. The bad column is not a lost connection, so it is neither
    // repeated nor followed by a reconnect.
    EXPECT_THROW(gate.RunWithReconnect(
                     [&] {
                         ++attempts;
                         query.Close();
                         if (!transaction.Active())
                             transaction.StartTransaction();
                         query.SetSQL("SELECT NO_SUCH_COLUMN FROM SYS_VERSION_701");
                         query.ExecQuery();
                     },
                     [&] { reconnect(); }),
                 db::DbError);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(reconnects, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].sql, "SELECT NO_SUCH_COLUMN FROM SYS_VERSION_701");
    EXPECT_NE(shown[0].message.find("NO_SUCH_COLUMN"), std::string::npos) << shown[0].message;
    // Ends the transaction the failed select left open, so insertVersion starts a new one.
    transaction.Rollback();
    // Outside a repetition series a lost connection is shown at once.
    cutsLeft = 1;
    EXPECT_THROW(insertVersion(), db::DbError);
    // The lost connection outside RunWithReconnect is shown at once, bringing the count to two.
    EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace tolva::tarvex

namespace tolva::tarvex {
namespace {

TEST(SqlErrorGateRepeatedTest, LostConnectionsOfARepeatingCallerShowOnlyTheOnePassedOn)
{
    // Arguments are the message, SQL code, status codes and the statement, which the gate passes
    // on as the window's SQL.
    const db::DbError lost("connection shutdown", -902, {335544856}, "UPDATE X SET A = 1");
    const db::DbError other("violation of PRIMARY or UNIQUE KEY", -803, {335544665}, "INSERT INTO X VALUES (1)");
    std::vector<std::string> shown;
    SqlErrorGate gate([&](const std::string& c, const std::string& m, const std::string& s) {
        shown.push_back(c + "|" + m + "|" + s);
    });
    // Three lost connections, then the statement got through: nothing to show.
    for (int i = 0; i < 3; ++i)
        gate.ReportRepeated(lost);
    // Ends the series without a failure, so the three losses are never shown.
    gate.SeriesEnded();
    EXPECT_TRUE(shown.empty());
    // A fresh series of eleven: the eleventh reaches the caller and is shown, once.
    for (int i = 0; i < 11; ++i)
        gate.ReportRepeated(lost);
    // Losses one to ten are silent and the eleventh is shown, so there is exactly one entry.
    EXPECT_EQ(shown, std::vector<std::string>{"DbError|connection shutdown|UPDATE X SET A = 1"});
    // Any other error is shown at once and ends the series.
    gate.ReportRepeated(lost);
    // The other error is shown at once, while the lost connection just before it stays silent.
    gate.ReportRepeated(other);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back(), "DbError|violation of PRIMARY or UNIQUE KEY|INSERT INTO X VALUES (1)");
    // Ten losses are silent again because the count restarted after the other error. An eleventh
    // would be shown.
    for (int i = 0; i < 10; ++i)
        gate.ReportRepeated(lost);
    EXPECT_EQ(shown.size(), 2u) << "the series started again after the other error";
}

}  // namespace
}  // namespace tolva::tarvex
