// A program asked to end while a statement runs: the statement is cancelled, no further one
// starts, and closing the connection rolls back what the transaction had done.
#include "platform/base/Termination.h"
#include "platform/db/DbError.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace tolva::db::testing {
namespace {

class TerminationTest : public DbTest {
protected:
    void TearDown() override { base::resetTerminationForTesting(); }
};

TEST_F(TerminationTest, RunningStatementIsCancelledAndNoOtherStarts)
{
    auto setup = connect();
    setup->execCommitted("CREATE TABLE T (ID INTEGER)");
    setup.reset();

    auto c = connect();
    Query insert(c->database.get());
    insert.AutoStartTransaction = true;
    insert.SetSQL("INSERT INTO T VALUES (1)");
    insert.ExecQuery();

    Query endless(c->database.get());
    endless.SetParamCheck(false);
    endless.SetSQL("EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I >= 0) DO I = I + 1; END");
    // The signal comes once another connection sees the statement running.
    auto watcher = connect();
    const std::string running = "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID = " +
                                std::to_string(c->database->AttachmentId());
    std::atomic<bool> seenRunning{false};
    std::thread signal([&] {
        seenRunning = test::WaitFor([&] { return watcher->scalar(running) != "0"; });
        base::simulateTerminationForTesting(SIGTERM);
    });
    EXPECT_THROW(endless.ExecQuery(), DbError);
    signal.join();
    EXPECT_TRUE(seenRunning);
    EXPECT_THROW(insert.ExecQuery(), base::ETerminated);
    EXPECT_EQ(base::exitCodeAfterTermination(0), 128 + SIGTERM);
    c.reset();  // closing rolls the insert back

    base::resetTerminationForTesting();
    EXPECT_EQ(connect()->scalar("SELECT COUNT(*) FROM T"), "0");
}

}  // namespace
}  // namespace tolva::db::testing
