// A server that froze (its process stopped) under a running statement: a watched connection gives
// it up within its bound instead of waiting as long as the server is stopped, while a statement
// that only runs long on a live server goes on. The server is a private one: freezing the shared
// one would stop every other test.
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include "common/config/Encryption.h"
#include "platform/db/DbError.h"
#include "tests/tools/DeliveryLayout.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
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
        file_ = server_->dataDir() /
                (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".fdb");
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
    // Kept for whoever would attach again at once (a reconnect loop), until the next Connect.
    EXPECT_TRUE(watched_.ServerSilent());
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

// Tarvex itself, unattended, with its server frozen in the middle of a run: it ends with the lost
// connection and exit code 1 after its bound (TOLVA_SERVER_WAIT_SECONDS), and a run after the
// server came back takes the delivery whole.
TEST_F(ServerFrozenTest, TarvexEndsWhenItsServerFreezesMidRun)
{
    namespace fs = std::filesystem;
    const fs::path root = server_->folder() / "install";
    const fs::path programs = root / "Programs";
    fs::create_directories(programs);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex", fs::copy_options::overwrite_existing);
    const std::string database = server_->createDatabaseFromSchema("tarvex.fdb");
    std::ofstream(programs / "Tolva.ini", std::ios::binary)
        << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database) << "\r\n";
    tools::WholeDeliveryOptions delivery;
    delivery.baseRecords = 3000;
    delivery.programFolder = programs;
    tools::layDelivery(root / "Tarvex", delivery);

    const fs::path out = root / "out.txt";
    const auto start = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(programs.c_str()) != 0)
                ::_exit(126);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::unsetenv("ISC_USER");
            ::unsetenv("ISC_PASSWORD");
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("TOLVA_START_UPDATE", "1", 1);
            ::setenv("TOLVA_SERVER_WAIT_SECONDS", "3", 1);
            ::execl("./Tarvex", "Tarvex", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // The exit code, or -1 when the program did not end before the guard's deadline.
    const auto waitFor = [](pid_t pid) {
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
    };
    const auto output = [&] {
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    Connection watcher(database, FirebirdServer::loginParams());
    const auto versionRows = [&] {
        return watcher.scalar("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE IN ('LAE_APO', 'ADR_APO', "
                              "'DAR_APO', 'WAR_APO', 'PAC_APO', 'PGR2_APO', 'HA3', 'FG_HA3', 'TLG_HA3')");
    };

    // The run's first file waits at its version row for a row another transaction holds: the run
    // is in the middle of its statement, with the file's records written and not committed.
    Connection holder(database, FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    Query hold(holder.database.get());
    hold.SetSQL("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('LAE_APO', '20240101')");
    hold.ExecQuery();

    const pid_t pid = start();
    const std::string waiting = "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON "
                                "A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE S.MON$STATE = 1 AND "
                                "A.MON$REMOTE_PID = " + std::to_string(pid) + " AND S.MON$SQL_TEXT CONTAINING 'ABDATA_VERSION'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (watcher.scalar(waiting) == "0" && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run ended before its server froze\n" << output();
    }
    server_->freeze();
    const int code = waitFor(pid);
    server_->thaw();
    holder.transaction->Rollback();
    EXPECT_EQ(code, 1) << output();
    EXPECT_NE(output().find("Die Verbindung zur Datenbank ist abgebrochen"), std::string::npos) << output();
    EXPECT_EQ(output().find("erfolgreich"), std::string::npos) << output();
    EXPECT_EQ(versionRows(), "0") << "the run took a file whose version row it never wrote";
    EXPECT_EQ(watcher.scalar("SELECT COUNT(*) FROM H_ABDATA_LAE_APO"), "0") << "half a file was taken";

    // Nothing half taken: the next run takes the delivery whole.
    EXPECT_EQ(waitFor(start()), 0) << output();
    EXPECT_EQ(versionRows(), "9");
}

}  // namespace
}  // namespace tolva::db::testing
