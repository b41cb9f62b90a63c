// A server that froze (its process stopped) under a running statement: a watched connection gives
// it up within its bound instead of waiting as long as the server is stopped, while a statement
// that only runs long on a live server goes on. The server is a private one: freezing the shared
// one would stop every other test.
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include "common/config/Encryption.h"
#include "platform/db/DbError.h"
#include "dorvak/PatchFiles.h"
#include "tarvex/main/ConnectRetry.h"
#include "tarvex/main/IndexStatistics.h"
#include "tests/dorvak/SilentDorvak.h"
#include "tests/server/TarvexProcess.h"
#include "tests/tools/DeliveryLayout.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

namespace tolva::db::testing {
namespace {

using test::FirebirdServer;

class ServerFrozenTest : public ::testing::Test {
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
        file_ = server_->dataDir() / (name + ".fdb");
        name_ = server_->databaseName(file_);
        Database::CreateDatabase(name_, "SYSDBA", FirebirdServer::password());
        holder_ = std::make_unique<Connection>(name_, FirebirdServer::loginParams());
        holder_->execCommitted("CREATE TABLE T (ID INTEGER, V INTEGER)");
        holder_->execCommitted("INSERT INTO T VALUES (1, 0)");
        observer_ = std::make_unique<Connection>(name_, FirebirdServer::loginParams());

        watched_.SetDBName(name_);
        watched_.SetDBParams(FirebirdServer::loginParams());
        watched_.SetDefaultTransaction(&transaction_);
        watched_.SetWatchServer(true);
    }
    void TearDown() override
    {
        server_->thaw();
        watched_.Disconnect();
        observer_.reset();
        holder_.reset();
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }

    // The holder locks row 1; the watched connection's update of it then waits in the server,
    // a statement running as long as the holder lets it. Returns once the server shows it waiting.
    std::future<void> startWaitingStatement()
    {
        holder_->transaction->StartTransaction();
        Query lock(holder_->database.get());
        lock.SetSQL("UPDATE T SET V = 1 WHERE ID = 1");
        lock.ExecQuery();

        watched_.Connect();
        const std::string id = std::to_string(watched_.AttachmentId());
        auto done = std::async(std::launch::async, [this] {
            Query update(&watched_);
            update.AutoStartTransaction = true;
            update.SetSQL("UPDATE T SET V = 2 WHERE ID = 1");
            update.ExecQuery();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (observer_->scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID = " +
                                 id) != "1") {
            if (std::chrono::steady_clock::now() > deadline || done.wait_for(std::chrono::milliseconds(20)) ==
                                                                   std::future_status::ready) {
                ADD_FAILURE() << "the watched statement never waited in the server";
                break;
            }
        }
        return done;
    }

    static FirebirdServer* server_;
    std::filesystem::path file_;
    std::string name_;
    std::unique_ptr<Connection> holder_;
    std::unique_ptr<Connection> observer_;
    Database watched_;
    Transaction transaction_{&watched_};
};

FirebirdServer* ServerFrozenTest::server_ = nullptr;

TEST_F(ServerFrozenTest, StatementOnAFrozenServerEndsAsALostConnectionWithinTheBound)
{
    watched_.SetServerWaitBound(std::chrono::seconds(1));
    auto done = startWaitingStatement();
    server_->freeze();

    // The guard against a hang only: the bound is a second.
    if (done.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        ADD_FAILURE() << "the statement still waits for the frozen server";
        server_->thaw();
        holder_->transaction->Rollback();
    }
    try {
        done.get();
        FAIL() << "the statement succeeded on a frozen server";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }
    EXPECT_TRUE(watched_.ServerSilent());
    EXPECT_TRUE(watched_.ConnectionLost());

    server_->thaw();
    watched_.Disconnect();
    // Kept for whoever would attach again at once (a reconnect loop), until the next Connect: the
    // reconnect gives up at once instead of waiting for the server once more.
    EXPECT_TRUE(watched_.ServerSilent());
    std::string text;
    EXPECT_FALSE(tarvex::ConnectDatabase(watched_, text, {}));
    EXPECT_NE(text.find("nicht geantwortet"), std::string::npos) << text;
    EXPECT_FALSE(watched_.Connected());
    holder_->transaction->Rollback();
    // Nothing of the given-up connection stayed: the row is as before, and a new connection works.
    EXPECT_EQ(observer_->scalar("SELECT V FROM T WHERE ID = 1"), "0");
    watched_.Connect();
    EXPECT_FALSE(watched_.ServerSilent());
    EXPECT_EQ(watched_.AttachmentId() > 0, true);
}

TEST_F(ServerFrozenTest, LongStatementOnALiveServerIsNotCut)
{
    watched_.SetServerWaitBound(std::chrono::seconds(2));
    auto done = startWaitingStatement();
    // The statement outlives several bounds while the server answers every probe.
    const int before = watched_.ServerProbesAnswered();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (watched_.ServerProbesAnswered() < before + 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(watched_.ServerProbesAnswered(), before + 8) << "the watch does not probe";
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the statement ended while the lock was held";

    holder_->transaction->Rollback();
    done.get();
    transaction_.Commit();
    EXPECT_FALSE(watched_.ServerSilent());
    EXPECT_EQ(observer_->scalar("SELECT V FROM T WHERE ID = 1"), "2");
}

// The probe is an attachment of its own that goes with the connection it watches.
TEST_F(ServerFrozenTest, TheProbeComesAndGoesWithItsConnection)
{
    watched_.SetServerWaitBound(std::chrono::seconds(2));
    watched_.Connect();
    const std::string others = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0";
    // holder, observer, the watched connection and its probe.
    EXPECT_EQ(observer_->scalar(others), "4");
    watched_.Disconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (observer_->scalar(others) != "2" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(observer_->scalar(others), "2") << "the probe outlived its connection";
}

// Tarvex installed beside a database on the private server with a whole delivery, started
// unattended with a bound of 3 seconds.
class FrozenTarvex {
public:
    explicit FrozenTarvex(FirebirdServer& server, const std::string& fileName) : root_(server.folder() / "install")
    {
        namespace fs = std::filesystem;
        fs::remove_all(root_);
        fs::create_directories(programs_);
        fs::copy_file(TARVEX_EXE, programs_ / "Tarvex", fs::copy_options::overwrite_existing);
        database_ = server.createDatabaseFromSchema(fileName);
        std::ofstream(programs_ / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database_) << "\r\n";
        tools::WholeDeliveryOptions delivery;
        delivery.baseRecords = 3000;
        delivery.programFolder = programs_;
        tools::layDelivery(root_ / "Tarvex", delivery);
    }

    const std::string& database() const { return database_; }

    pid_t start() const
    {
        return test::startUnattendedTarvex(programs_, out_, {{"TOLVA_SERVER_WAIT_SECONDS", "3"}});
    }

    // The exit code, or -1 when the program did not end before the guard's deadline.
    static int waitFor(pid_t pid)
    {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Until a statement of the program `pid` whose text contains `text` waits in the server (or,
    // with `waiting` false, is there at all).
    static bool waitForStatement(Connection& watcher, pid_t pid, const std::string& text, bool waiting = true)
    {
        const std::string query = "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON "
                                  "A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE " +
                                  std::string(waiting ? "S.MON$STATE = 1 AND " : "") +
                                  "A.MON$REMOTE_PID = " + std::to_string(pid) + " AND S.MON$SQL_TEXT CONTAINING '" +
                                  text + "'";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (watcher.scalar(query) == "0") {
            int status = 0;
            if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid, &status, WNOHANG) != 0)
                return false;
        }
        return true;
    }

    std::string output() const
    {
        std::ifstream in(out_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
    std::filesystem::path programs_ = root_ / "Programs";
    std::filesystem::path out_ = root_ / "out.txt";
    std::string database_;
};

std::string deliveryVersionRows(Connection& watcher)
{
    return watcher.scalar("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE IN ('LAE_APO', 'ADR_APO', "
                          "'DAR_APO', 'WAR_APO', 'PAC_APO', 'PGR2_APO', 'HA3', 'FG_HA3', 'TLG_HA3')");
}

// Tarvex itself, unattended, with its server frozen in the middle of a run: it ends with the lost
// connection and exit code 1 after its bound (TOLVA_SERVER_WAIT_SECONDS), and a run after the
// server came back takes the delivery whole.
TEST_F(ServerFrozenTest, TarvexEndsWhenItsServerFreezesMidRun)
{
    FrozenTarvex tarvex(*server_, "tarvex.fdb");
    Connection watcher(tarvex.database(), FirebirdServer::loginParams());

    // The run's first file waits at its version row for a row another transaction holds: the run
    // is in the middle of its statement, with the file's records written and not committed.
    Connection holder(tarvex.database(), FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    Query hold(holder.database.get());
    hold.SetSQL("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('LAE_APO', '20240101')");
    hold.ExecQuery();

    const pid_t pid = tarvex.start();
    if (!FrozenTarvex::waitForStatement(watcher, pid, "ABDATA_VERSION")) {
        ::kill(pid, SIGKILL);
        FAIL() << "the run ended before its server froze (exit " << FrozenTarvex::waitFor(pid) << ")\n"
               << tarvex.output();
    }
    server_->freeze();
    const int code = FrozenTarvex::waitFor(pid);
    server_->thaw();
    holder.transaction->Rollback();
    const std::string output = tarvex.output();
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("Die Verbindung zur Datenbank ist abgebrochen"), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    // One German message: no window's class name, and the lost connection was not attached to anew.
    EXPECT_EQ(output.find("TfrmException"), std::string::npos) << output;
    EXPECT_NE(output.find("nicht geantwortet"), std::string::npos) << output;
    EXPECT_EQ(deliveryVersionRows(watcher), "0") << "the run took a file whose version row it never wrote";
    EXPECT_EQ(watcher.scalar("SELECT COUNT(*) FROM H_ABDATA_LAE_APO"), "0") << "half a file was taken";

    // Nothing half taken: the next run takes the delivery whole.
    EXPECT_EQ(FrozenTarvex::waitFor(tarvex.start()), 0) << tarvex.output();
    EXPECT_EQ(deliveryVersionRows(watcher), "9");
}

// The server freezes at the last step, the index statistics after the data were committed: the run
// ends after its bound with the lost connection instead of waiting for the server, and the data it
// committed stay whole.
TEST_F(ServerFrozenTest, TarvexEndsWhenItsServerFreezesAtTheIndexStatistics)
{
    FrozenTarvex tarvex(*server_, "tarvex-statistics.fdb");
    Connection watcher(tarvex.database(), FirebirdServer::loginParams());
    // The statistics of every index the step renews are being changed by another transaction: the
    // step's first statement waits for it.
    Connection holder(tarvex.database(), FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    {
        Transaction names(watcher.database.get());
        names.StartTransaction();
        Query query(watcher.database.get(), &names);
        query.SetSQL(std::string(tarvex::kIndexNamesSql));
        query.ExecQuery();
        for (; !query.Eof(); query.Next()) {
            Query statistics(holder.database.get());
            statistics.SetSQL("SET STATISTICS INDEX " + tarvex::QuoteIdentifier(query.Fields(0).AsString()));
            statistics.ExecQuery();
        }
        query.Close();
        names.Commit();
    }

    const pid_t pid = tarvex.start();
    // The step has read the index names; its statements then wait for the holder, at the latest at
    // their commit.
    if (!FrozenTarvex::waitForStatement(watcher, pid, "RDB$INDICES where", false)) {
        ::kill(pid, SIGKILL);
        FAIL() << "the run never reached the index statistics (exit " << FrozenTarvex::waitFor(pid) << ")\n"
               << tarvex.output();
    }
    server_->freeze();
    const int code = FrozenTarvex::waitFor(pid);
    server_->thaw();
    holder.transaction->Rollback();
    const std::string output = tarvex.output();
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("Die Verbindung zur Datenbank ist abgebrochen"), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_EQ(deliveryVersionRows(watcher), "9") << "the committed delivery is whole";
}

// Where Dorvak -SILENT meets its frozen server.
enum class DorvakMoment {
    StartUpAttach,  // frozen before the program attaches
    MidScript,      // frozen while a statement of the script waits in the server
    Commit,         // frozen while the script's commit waits in the server
};

class DorvakFrozenTest : public ServerFrozenTest, public ::testing::WithParamInterface<DorvakMoment> {};

// Dorvak -SILENT with its server frozen at each step of a run: it ends with exit code 1 after its
// bound instead of waiting for the server, the patch file stays, and its script is taken whole or
// not at all (a commit cut off may have reached the server; then it is recorded as run with it).
TEST_P(DorvakFrozenTest, DorvakEndsWhenItsServerFreezes)
{
    namespace fs = std::filesystem;
    const DorvakMoment moment = GetParam();
    const fs::path folder = server_->folder() / ("dorvak-" + std::to_string(int(moment)));
    const fs::path programs = folder / "Programs";
    const fs::path work = folder / "work";
    fs::remove_all(folder);
    fs::create_directories(programs);
    fs::create_directories(work);
    fs::copy_file(DORVAK_EXECUTABLE, programs / "Dorvak", fs::copy_options::overwrite_existing);
    const std::string fileName = "dorvak-frozen-" + std::to_string(int(moment)) + ".fdb";
    std::error_code ignored;
    fs::remove(server_->dataDir() / fileName, ignored);
    const std::string database = server_->createDatabaseFromSchema(fileName);
    std::ofstream(programs / "Tolva.ini", std::ios::binary)
        << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database) << "\r\n";
    Connection holder(database, FirebirdServer::loginParams());
    holder.execCommitted("CREATE TABLE PATCH_ROW (ID INTEGER, V INTEGER)");
    holder.execCommitted("INSERT INTO PATCH_ROW VALUES (1, 0)");
    const std::string patch = moment == DorvakMoment::Commit
                                  ? "INSERT INTO PATCH_ROW VALUES (2, 0);\r\n"
                                  : "INSERT INTO PATCH_ROW VALUES (2, 0);\r\nUPDATE PATCH_ROW SET V = 1 WHERE ID = 1;\r\n";
    dorvak::writePatchFile(programs / "UPD.CEP_000000", patch);
    // The script's second statement waits for the row the holder changes; at the commit moment, its
    // commit waits (once: it notes that it began) for a row of another table the holder changes.
    std::string locked = "PATCH_ROW";
    if (moment == DorvakMoment::Commit) {
        locked = "COMMIT_LOCK";
        holder.execCommitted("CREATE TABLE COMMIT_LOCK (ID INTEGER, V INTEGER)");
        holder.execCommitted("CREATE TABLE COMMIT_REACHED (ID INTEGER)");
        holder.execCommitted("INSERT INTO COMMIT_LOCK VALUES (1, 0)");
        holder.execCommitted("CREATE TRIGGER PATCH_COMMIT_WAITS ON TRANSACTION COMMIT AS BEGIN "
                             "IF (EXISTS (SELECT 1 FROM PATCH_ROW WHERE ID = 2) AND NOT EXISTS (SELECT 1 FROM "
                             "COMMIT_REACHED)) THEN BEGIN "
                             "IN AUTONOMOUS TRANSACTION DO INSERT INTO COMMIT_REACHED VALUES (1); "
                             "UPDATE COMMIT_LOCK SET V = 1 WHERE ID = 1; END END");
    }
    Connection watcher(database, FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    Query lock(holder.database.get());
    lock.SetSQL("UPDATE " + locked + " SET V = 5 WHERE ID = 1");
    lock.ExecQuery();

    if (moment == DorvakMoment::StartUpAttach)
        server_->freeze();
    ::setenv("TOLVA_SERVER_WAIT_SECONDS", "2", 1);
    test::SilentDorvak dorvak(programs / "Dorvak", work, folder / "out.txt",
                              {"ISC_USER", "ISC_PASSWORD", "TOLVA_PATCH_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
    ::unsetenv("TOLVA_SERVER_WAIT_SECONDS");
    ASSERT_TRUE(dorvak.started());
    if (moment != DorvakMoment::StartUpAttach) {
        const std::string reached =
            moment == DorvakMoment::Commit
                ? "SELECT COUNT(*) FROM COMMIT_REACHED"
                : "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                  "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'SET V = 1'";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (watcher.scalar(reached) == "0") {
            if (std::chrono::steady_clock::now() > deadline) {
                holder.transaction->Rollback();
                FAIL() << "the script never waited\n" << dorvak.output();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        server_->freeze();
    }
    const int code = dorvak.wait();
    server_->thaw();
    holder.transaction->Rollback();
    EXPECT_EQ(code, 1) << dorvak.output();
    EXPECT_TRUE(fs::exists(programs / "UPD.CEP_000000")) << dorvak.output();
    // Whole or not at all, and the record of what ran says which. The server may still finish a
    // commit it was given; wait until Dorvak's attachment is gone there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (watcher.scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> "
                          "CURRENT_CONNECTION AND MON$ATTACHMENT_ID <> " +
                          std::to_string(holder.database->AttachmentId())) != "0" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string patchRows = "SELECT LIST(ID || '=' || V) FROM (SELECT ID, V FROM PATCH_ROW ORDER BY ID)";
    const std::string taken = moment == DorvakMoment::Commit ? "1=0,2=0" : "1=1,2=0";
    const std::string rows = watcher.scalar(patchRows);
    const std::string recorded = watcher.scalar("SELECT COUNT(*) FROM DORVAK_PATCH_RUN");
    if (moment == DorvakMoment::Commit)
        std::cout << "the cut-off commit " << (recorded == "1" ? "was completed" : "was undone") << " by the server\n";
    if (moment == DorvakMoment::Commit && recorded == "1")
        EXPECT_EQ(rows, taken) << "recorded as run, but not taken whole";
    else
        EXPECT_EQ(rows + " " + recorded, "1=0 0") << "the script was half taken\n" << dorvak.output();

    // The next run, the server answering again, settles the file: run once, or removed as run.
    test::SilentDorvak again(programs / "Dorvak", work, folder / "out-again.txt",
                             {"ISC_USER", "ISC_PASSWORD", "TOLVA_PATCH_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(again.wait(), 0) << again.output();
    EXPECT_FALSE(fs::exists(programs / "UPD.CEP_000000")) << again.output();
    EXPECT_EQ(watcher.scalar("SELECT COUNT(*) FROM DORVAK_PATCH_RUN"), "1");
    EXPECT_EQ(watcher.scalar(patchRows), taken);
}

INSTANTIATE_TEST_SUITE_P(Moments, DorvakFrozenTest,
                         ::testing::Values(DorvakMoment::StartUpAttach, DorvakMoment::MidScript, DorvakMoment::Commit),
                         [](const ::testing::TestParamInfo<DorvakMoment>& info) {
                             switch (info.param) {
                                 case DorvakMoment::StartUpAttach: return std::string("StartUpAttach");
                                 case DorvakMoment::MidScript: return std::string("MidScript");
                                 case DorvakMoment::Commit: return std::string("Commit");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace tolva::db::testing
