// Tarvex in review mode (TOLVA_START_UPDATE=review, the review answered on standard input) meeting
// the failures a run meets: a script that fails, its server frozen in the middle of the run, a row
// another program holds when the changes are rejected. No window waits for anyone: each run ends by
// itself with its documented exit code and says in German what happened, and after each the end of
// the input leaves the run waiting for its review. The server is a private one: freezing the shared
// one would stop every other test.
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include "common/config/Encryption.h"
#include "tarvex/main/TarvexStartup.h"
#include "tarvex/main/UpdateRun.h"
#include "tarvex/review/AuditRollback.h"
#include "tests/tarvex/main/ReviewProcess.h"
#include "tests/tools/DeliveryLayout.h"

#include <algorithm>
#include <csignal>
#include <fstream>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using db::testing::Connection;
using test::FirebirdServer;
using test::ReviewProcess;

// The data-file kinds' version rows, and how many of them wait for their review.
const std::string kDataVersions = "FROM H_ABDATA_VERSION WHERE ABDATA_FILE IN ('LAE_APO', 'ADR_APO', 'DAR_APO', "
                                  "'WAR_APO', 'PAC_APO', 'PGR2_APO', 'HA3', 'FG_HA3', 'TLG_HA3')";

tools::WholeDeliveryOptions delivery(int sequence)
{
    tools::WholeDeliveryOptions first;
    first.baseRecords = 60;
    first.inserts = 10;
    first.updates = 10;
    first.deletes = 5;
    return sequence == 0 ? first : tools::laterDelivery(first, sequence);
}

// The first line of a message (its lines end with CR), as it stands on standard error.
std::string firstLine(const std::string& message) { return message.substr(0, message.find('\r')); }

class ServerReviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new FirebirdServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        root_ = server_->folder() / ("review-" + name);
        programs_ = root_ / "Programs";
        fs::remove_all(root_);
        fs::create_directories(programs_);
        fs::copy_file(TARVEX_EXE, programs_ / "Tarvex");
        database_ = server_->createDatabaseFromSchema("review-" + name + ".fdb");
        std::ofstream(programs_ / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database_) << "\r\n";
        watcher_ = std::make_unique<Connection>(database_, FirebirdServer::loginParams());
    }
    void TearDown() override { server_->thaw(); }

    tools::LaidDelivery lay(tools::WholeDeliveryOptions options)
    {
        options.programFolder = programs_;
        return tools::layDelivery(root_ / "Tarvex", options);
    }
    // Tarvex in review mode with a bound of 3 seconds for a server that does not answer.
    std::unique_ptr<ReviewProcess> start()
    {
        return std::make_unique<ReviewProcess>(
            programs_, root_ / "out.txt",
            std::vector<std::pair<std::string, std::string>>{
                {"TOLVA_SERVER_WAIT_SECONDS", "3"}, {"ISC_USER", ""}, {"ISC_PASSWORD", ""}});
    }
    std::string scalar(const std::string& sql) { return watcher_->scalar(sql); }
    // "<all>/<waiting>": the data-file version rows and those of them that wait for their review.
    std::string dataVersions()
    {
        return scalar("SELECT COUNT(*) || '/' || COALESCE(SUM(NOT_VISIBLE), 0) " + kDataVersions);
    }

    // Started with no answer to give: the waiting run is offered for its review, and the end of the
    // input leaves it waiting, said in German, exit code 1.
    void endOfInputLeavesTheRunWaiting()
    {
        auto process = start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        EXPECT_EQ(process->wait(), 1) << process->output();
        EXPECT_TRUE(process->saysAny(kReviewUnanswered)) << process->output();
    }

    // Answered "verwerfen": the run's changes are undone, exit code kExitChangesDiscarded.
    void rejectTheWaitingRun()
    {
        auto process = start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        process->answer("verwerfen");
        EXPECT_EQ(process->wait(), kExitChangesDiscarded) << process->output();
        EXPECT_TRUE(process->saysAny(firstLine(kMsgChangesDiscarded))) << process->output();
    }

    static FirebirdServer* server_;
    fs::path root_;
    fs::path programs_;
    std::string database_;
    std::unique_ptr<Connection> watcher_;
};

FirebirdServer* ServerReviewTest::server_ = nullptr;

// What every failed run says and does not say: no success, no window's class name, no review
// question, and no English engine line in place of the German message.
void expectFailedRunSaid(const std::string& output)
{
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_EQ(output.find("TfrmException"), std::string::npos) << output;
    EXPECT_EQ(output.find(kReviewWaitsOnInput), std::string::npos) << output;
}

// An update script (before the data files) or a price script (after them) fails: the SQL error
// window takes its default, the run ends with exit code 1 and says in German what failed and, when
// it took something for review, that it waits; run again with the script still failing (and no
// input) it ends the same way; with the script mended its review is offered.
class ServerReviewScriptTest : public ServerReviewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServerReviewScriptTest, FailingScriptEndsTheRun)
{
    const bool priceScript = GetParam();
    const tools::LaidDelivery laid = lay(delivery(0));
    const auto& scripts = priceScript ? laid.priceScripts : laid.updateScripts;
    ASSERT_FALSE(scripts.empty());
    tools::GenScript failing = scripts.front();
    failing.sqlBlocks.clear();
    failing.singleLines = {"UPDATE NO_SUCH_TABLE SET NO_SUCH_COLUMN = 1"};
    const fs::path script = laid.updateFolder / (priceScript ? "Price-Upd" : "Tolva-Upd") / failing.fileName;
    std::ofstream(script, std::ios::binary | std::ios::trunc) << tools::scriptText(failing);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "first run" : "run again, the script still failing");
        auto process = start();
        if (attempt == 1)
            process->closeInput();
        EXPECT_EQ(process->wait(), 1) << process->output();
        const std::string output = process->output();
        expectFailedRunSaid(output);
        EXPECT_NE(output.find("Die Datenbank hat eine Anweisung des Update-Skripts \"" + script.string()),
                  std::string::npos) << output;
        EXPECT_NE(output.find("NO_SUCH_TABLE"), std::string::npos) << output;
        // Only the data files taken before a price script wait for their review.
        EXPECT_EQ(output.find(firstLine(kMsgRowsWaitForReview)) != std::string::npos, priceScript) << output;
        EXPECT_EQ(dataVersions(), priceScript ? "9/9" : "0/0") << output;
    }

    lay(delivery(0));
    endOfInputLeavesTheRunWaiting();
    EXPECT_EQ(dataVersions(), "9/9");
    rejectTheWaitingRun();
    EXPECT_EQ(dataVersions(), "0/0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM H_ABDATA_PAC_APO"), "0");
}

INSTANTIATE_TEST_SUITE_P(Scripts, ServerReviewScriptTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PriceScript" : "UpdateScript");
                         });

// The server freezes after the update script ran, with the first data file's version row waiting
// in the server: the run ends after its bound with the lost connection and exit code 1. Once the
// server is back, the next start takes the rest and offers the review.
TEST_F(ServerReviewTest, FrozenServerEndsTheRunAndItsChangesWait)
{
    lay(delivery(0));
    Connection holder(database_, FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    db::Query hold(holder.database.get());
    hold.SetSQL("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('LAE_APO', '" +
                delivery(0).validDate + "')");
    hold.ExecQuery();

    auto process = start();
    const std::string waiting = "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON "
                                "A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE S.MON$STATE = 1 AND "
                                "A.MON$REMOTE_PID = " +
                                std::to_string(process->pid()) + " AND S.MON$SQL_TEXT CONTAINING 'INTO ABDATA_VERSION'";
    // A version statement is only briefly active elsewhere (the script's own row): the run waits at the
    // held row once such a statement stays while the script's row is already committed.
    const std::string scriptRow =
        "SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'Tolva' AND NOT_VISIBLE = 1";
    if (!test::WaitFor([&] { return process->ended() || (scalar(scriptRow) == "1" && scalar(waiting) != "0"); }) ||
        process->ended()) {
        holder.transaction->Rollback();
        FAIL() << "the run did not wait at its first data file (exit " << process->wait() << ")\n"
               << process->output();
    }
    EXPECT_EQ(scalar(scriptRow), "1") << "the update script ran for review";
    server_->freeze();
    const int code = process->wait();
    server_->thaw();
    holder.transaction->Rollback();
    const std::string output = process->output();
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("Die Verbindung zur Datenbank ist abgebrochen"), std::string::npos) << output;
    expectFailedRunSaid(output);
    // The lost connection is said as such, not as a failed statement.
    EXPECT_EQ(output.find("Die Datenbank hat eine Anweisung"), std::string::npos) << output;
    EXPECT_EQ(dataVersions(), "0/0") << output;

    endOfInputLeavesTheRunWaiting();
    EXPECT_EQ(dataVersions(), "9/9");
    rejectTheWaitingRun();
    EXPECT_EQ(dataVersions(), "0/0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'Tolva'"), "0");
}

// The server freezes while the review waits for its answer, and the answer is "verwerfen": the
// rejection fails within its bound, changes nothing, says so in German and the run ends with exit
// code 1, its changes waiting; once the server is back the next start offers the review again.
TEST_F(ServerReviewTest, FrozenServerInTheRejectionLeavesTheRunWaiting)
{
    lay(delivery(0));
    {
        auto process = start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        server_->freeze();
        process->answer("verwerfen");
        const int code = process->wait();
        server_->thaw();
        const std::string output = process->output();
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find(firstLine(RollbackFailedMessage(""))), std::string::npos) << output;
        EXPECT_NE(output.find("Die Verbindung zur Datenbank ist abgebrochen"), std::string::npos) << output;
        EXPECT_EQ(output.find(firstLine(kMsgChangesDiscarded)), std::string::npos) << output;
    }
    EXPECT_EQ(dataVersions(), "9/9");
    endOfInputLeavesTheRunWaiting();
    EXPECT_EQ(dataVersions(), "9/9");
}

// A signal while the review waits ends the program with 128 + the signal and says that the
// changes wait for their review (not that a restart takes the rest); the next start offers them.
TEST_F(ServerReviewTest, SignalWhileTheReviewWaitsSaysTheChangesWait)
{
    lay(delivery(0));
    {
        auto process = start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        ::kill(process->pid(), SIGTERM);
        EXPECT_EQ(process->wait(), 128 + SIGTERM) << process->output();
        EXPECT_TRUE(process->saysAny("warten auf ihre Prüfung")) << process->output();
        EXPECT_FALSE(process->saysAny("um den Rest zu übernehmen")) << process->output();
    }
    EXPECT_EQ(dataVersions(), "9/9");
    endOfInputLeavesTheRunWaiting();
}

// "verwerfen" while another program holds a row the rejection must write: nothing is undone, the
// message names the table, and the answer is read again: the end of the input leaves the run
// waiting (exit code 1); "verwerfen" once the row is free rejects it (kExitChangesDiscarded).
class ServerReviewHeldRowTest : public ServerReviewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServerReviewHeldRowTest, RefusedRejectionIsAskedAgain)
{
    const bool rejectAgain = GetParam();
    lay(delivery(0));
    {
        auto process = start();
        ASSERT_TRUE(process->waitForReview()) << process->output();
        process->answer("übernehmen");
        ASSERT_EQ(process->wait(), 0) << process->output();
    }
    const std::string next = delivery(1).validDate;
    lay(delivery(1));
    const std::string nextVersions = "SELECT COUNT(*) " + kDataVersions + " AND VALID_DATE = '" + next + "'";
    auto process = start();
    ASSERT_TRUE(process->waitForReview()) << process->output();
    ASSERT_EQ(scalar(nextVersions), "9");

    Connection holder(database_, FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    db::Query hold(holder.database.get());
    hold.SetSQL("UPDATE H_ABDATA_VERSION SET NOT_VISIBLE = NOT_VISIBLE WHERE ABDATA_FILE = 'PAC_APO' AND "
                "VALID_DATE = '" + next + "'");
    hold.ExecQuery();
    process->answer("verwerfen");
    ASSERT_TRUE(process->waitForReview(2)) << process->output();
    EXPECT_TRUE(process->saysAny(firstLine(RollbackRowBusyMessage("ABDATA_VERSION")))) << process->output();
    holder.transaction->Rollback();
    EXPECT_EQ(scalar(nextVersions), "9") << "nothing was undone";

    if (rejectAgain) {
        process->answer("verwerfen");
        EXPECT_EQ(process->wait(), kExitChangesDiscarded) << process->output();
        EXPECT_TRUE(process->saysAny(firstLine(kMsgChangesDiscarded))) << process->output();
        EXPECT_EQ(scalar(nextVersions), "0");
        EXPECT_EQ(dataVersions(), "9/9") << "the first delivery stays, accepted (its release is the database's)";
    } else {
        EXPECT_EQ(process->wait(), 1) << process->output();
        EXPECT_TRUE(process->saysAny(kReviewUnanswered)) << process->output();
        EXPECT_EQ(scalar(nextVersions), "9") << "the run waits for its review";
        rejectTheWaitingRun();
        EXPECT_EQ(scalar(nextVersions), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ServerReviewHeldRowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RejectedOnceFree" : "EndOfInput");
                         });

}  // namespace
}  // namespace tolva::tarvex
