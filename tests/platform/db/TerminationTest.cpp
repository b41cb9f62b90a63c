// A program asked to end while a statement runs: the statement is cancelled, no further one
// starts, and closing the connection rolls back what the transaction had done.
#include "platform/base/Termination.h"
#include "platform/db/DbError.h"
#include "tests/platform/db/DbTestFixture.h"

#include <chrono>
#include <csignal>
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
    std::thread signal([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        base::simulateTerminationForTesting(SIGTERM);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(endless.ExecQuery(), DbError);
    signal.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_THROW(insert.ExecQuery(), base::ETerminated);
    EXPECT_EQ(base::exitCodeAfterTermination(0), 128 + SIGTERM);
    c.reset();  // closing rolls the insert back

    base::resetTerminationForTesting();
    EXPECT_EQ(connect()->scalar("SELECT COUNT(*) FROM T"), "0");
}

}  // namespace
}  // namespace tolva::db::testing
