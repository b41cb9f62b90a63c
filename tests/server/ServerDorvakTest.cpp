// Dorvak run unattended (-SILENT) as a process of its own, as cron or an operator starts it, with
// the database on a Firebird server named in Tolva.ini and the program's built-in login.
#include "common/config/Encryption.h"
#include "dorvak/PatchFiles.h"
#include "platform/db/Query.h"
#include "tests/dorvak/SilentDorvak.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

using test::FirebirdServer;

struct ProcessResult {
    int exitCode = -1;
    std::string output;
};

class ServerDorvakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        name_ = FirebirdServer::shared().createDatabaseFromSchema("dorvak.fdb");
        fs::create_directories(programs_);
        fs::create_directories(work_);
        fs::copy_file(DORVAK_EXECUTABLE, programs_ / "Dorvak");
        std::ofstream(programs_ / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText(name_) << "\r\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove(FirebirdServer::shared().dataDir() / "dorvak.fdb", ignored);
    }

    // The installed program, started in a working folder of its own, without a display and
    // without a login in the environment (so it logs in with its built-in one).
    ProcessResult runSilent()
    {
        test::SilentDorvak dorvak(programs_ / "Dorvak", work_, dir_.file("dorvak.out"),
                                  {"ISC_USER", "ISC_PASSWORD", "TOLVA_PATCH_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
        if (!dorvak.started())
            return {-1, "cannot start " + (programs_ / "Dorvak").string()};
        const int exitCode = dorvak.wait();
        return {exitCode, dorvak.output()};
    }

    std::vector<std::string> remaining()
    {
        std::vector<std::string> names;
        for (const auto& file : ListPatchFiles(programs_, kPatchFilePrefix))
            names.push_back(file.filename().string());
        return names;
    }

    std::string scalar(const std::string& sql)
    {
        db::testing::Connection connection(name_, FirebirdServer::loginParams());
        return connection.scalar(sql);
    }

    test::TempDir dir_{"dorvak-server"};
    fs::path programs_ = dir_.file("Programs");
    fs::path work_ = dir_.file("work");
    std::string name_;
};

TEST_F(ServerDorvakTest, SilentRunPatchesTheServerDatabaseAndStopsAtABadScript)
{
    writePatchFile(programs_ / "UPD.CEP_000000",
                   "CREATE TABLE PATCH_ITEM (\r\n  ID INTEGER NOT NULL PRIMARY KEY,\r\n  NAME VARCHAR(40)\r\n);\r\n");
    writePatchFile(programs_ / "UPD.CEP_000001",
                   "INSERT INTO PATCH_ITEM VALUES (1, 'Größe');\r\n\r\nINSERT INTO PATCH_ITEM VALUES (2, 'zwei');\r\n");
    writePatchFile(programs_ / "UPD.CEP_000002",
                   "INSERT INTO PATCH_ITEM VALUES (3, 'drei');\r\nINSERT INTO NO_SUCH_TABLE VALUES (4);\r\n");

    const ProcessResult failed = runSilent();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("NO_SUCH_TABLE"), std::string::npos) << failed.output;
    EXPECT_EQ(remaining(), std::vector<std::string>{"UPD.CEP_000002"});
    // The scripts that ran are committed on the server; the failing one left nothing.
    EXPECT_EQ(scalar("SELECT LIST(ID || '=' || NAME, ',') FROM (SELECT ID, NAME FROM PATCH_ITEM ORDER BY ID)"),
              "1=Größe,2=zwei");
    const auto errFiles = ListPatchFiles(work_, "");
    ASSERT_EQ(errFiles.size(), 1u) << failed.output;
    EXPECT_TRUE(errFiles[0].filename().string().ends_with(".err"));
    // The reports name the server database but never the login's password.
    std::ifstream errFile(errFiles[0], std::ios::binary);
    const std::string errText((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(errText.find("NO_SUCH_TABLE"), std::string::npos) << errText;
    EXPECT_EQ(errText.find(FirebirdServer::password()), std::string::npos) << errText;
    EXPECT_EQ(failed.output.find(FirebirdServer::password()), std::string::npos) << failed.output;

    writePatchFile(programs_ / "UPD.CEP_000002", "INSERT INTO PATCH_ITEM VALUES (3, 'drei');\r\n");
    const ProcessResult fixed = runSilent();
    EXPECT_EQ(fixed.exitCode, 0) << fixed.output;
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(scalar("SELECT LIST(ID, ',') FROM (SELECT ID FROM PATCH_ITEM ORDER BY ID)"), "1,2,3");
    // Each start checked the database over the server and left its marker row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KEY_VALUE"), "2");
    // No attachment of the program is left on the server.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                     "AND MON$REMOTE_PROTOCOL IS NOT NULL"),
              "0");
}

TEST_F(ServerDorvakTest, UnreachableServerFailsTheRunAndKeepsTheScripts)
{
    std::ofstream(programs_ / "Tolva.ini", std::ios::binary | std::ios::trunc)
        << "[LoginDetails]\r\nDatabase=" << config::EncryptText("localhost/1:/nowhere/tolva.fdb") << "\r\n";
    writePatchFile(programs_ / "UPD.CEP_000000", "CREATE TABLE PATCH_ITEM (ID INTEGER);\r\n");
    const ProcessResult result = runSilent();
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_EQ(remaining(), std::vector<std::string>{"UPD.CEP_000000"});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'PATCH_ITEM'"), "0");
}

// A server that froze in the middle of a patch file, after the file's first COMMIT line: Dorvak ends
// within its bound with the German lost-connection text, says that the file is fine and which part
// of it is committed; once the server answers again, the next run goes on after that part and
// every statement is there once. The server is a private one: freezing the shared one would stop
// every other test.
class ServerDorvakFrozenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new FirebirdServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void TearDown() override { server_->thaw(); }

    static FirebirdServer* server_;
    test::TempDir dir_{"dorvak-frozen"};
};

FirebirdServer* ServerDorvakFrozenTest::server_ = nullptr;

TEST_F(ServerDorvakFrozenTest, FrozenServerMidFileIsToldTruthfullyAndTheRerunGoesOn)
{
    const std::string name = server_->createDatabaseFromSchema("dorvak-frozen.fdb");
    const fs::path programs = dir_.file("Programs");
    const fs::path work = dir_.file("work");
    fs::create_directories(programs);
    fs::create_directories(work);
    fs::copy_file(DORVAK_EXECUTABLE, programs / "Dorvak");
    std::ofstream(programs / "Tolva.ini", std::ios::binary)
        << "[LoginDetails]\r\nDatabase=" << config::EncryptText(name) << "\r\n";
    db::testing::Connection watcher(name, FirebirdServer::loginParams());
    watcher.execCommitted("CREATE TABLE GATE (N INTEGER)");
    watcher.execCommitted("CREATE TABLE FROZEN_ROWS (ID INTEGER)");
    watcher.execCommitted("INSERT INTO GATE VALUES (0)");
    writePatchFile(programs / "UPD.CEP_000000",
                   "INSERT INTO FROZEN_ROWS VALUES (1);\r\nCOMMIT;\r\nUPDATE GATE SET N = 1;\r\n"
                   "INSERT INTO FROZEN_ROWS VALUES (2);\r\nCOMMIT;\r\n");
    // The run waits at the gate, after its first commit, for a row the holder keeps.
    db::testing::Connection holder(name, FirebirdServer::loginParams());
    holder.transaction->StartTransaction();
    db::Query hold(holder.database.get());
    hold.SetSQL("UPDATE GATE SET N = 2");
    hold.ExecQuery();

    ::setenv("TOLVA_SERVER_WAIT_SECONDS", "3", 1);
    int exitCode = -1;
    std::string output;
    {
        test::SilentDorvak dorvak(programs / "Dorvak", work, dir_.file("dorvak.out"),
                                  {"ISC_USER", "ISC_PASSWORD", "TOLVA_PATCH_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
        ::unsetenv("TOLVA_SERVER_WAIT_SECONDS");
        bool waiting = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!waiting && std::chrono::steady_clock::now() < deadline)
            waiting = watcher.scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID "
                                     "<> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'UPDATE GATE SET N = 1'") != "0";
        ASSERT_TRUE(waiting) << dorvak.output();
        server_->freeze();
        exitCode = dorvak.wait();
        server_->thaw();
        output = dorvak.output();
    }
    holder.transaction->Rollback();
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_NE(output.find("Die Verbindung zur Datenbank ist abgebrochen"), std::string::npos) << output;
    EXPECT_NE(output.find("Die Patch-Datei selbst ist in Ordnung"), std::string::npos) << output;
    EXPECT_NE(output.find("Zeilen 1 bis 2 von 5"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error reading data"), std::string::npos) << output;
    EXPECT_EQ(output.find("Beheben Sie"), std::string::npos) << output;
    EXPECT_EQ(watcher.scalar("SELECT LIST(ID) FROM FROZEN_ROWS"), "1");

    test::SilentDorvak rerun(programs / "Dorvak", work, dir_.file("rerun.out"),
                             {"ISC_USER", "ISC_PASSWORD", "TOLVA_PATCH_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(rerun.wait(), 0) << rerun.output();
    EXPECT_NE(rerun.output().find("setzt nach Zeile 2 fort"), std::string::npos) << rerun.output();
    EXPECT_EQ(watcher.scalar("SELECT LIST(ID) FROM (SELECT ID FROM FROZEN_ROWS ORDER BY ID)"), "1,2");
    EXPECT_EQ(watcher.scalar("SELECT N FROM GATE"), "1");
    EXPECT_FALSE(fs::exists(programs / "UPD.CEP_000000"));
}

}  // namespace
}  // namespace tolva::dorvak
