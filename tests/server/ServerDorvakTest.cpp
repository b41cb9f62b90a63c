// Dorvak run unattended (-SILENT) as a process of its own, as cron or an operator starts it, with
// the database on a Firebird server named in Tolva.ini and the program's built-in login.
#include "common/config/Encryption.h"
#include "dorvak/PatchFiles.h"
#include "tests/dorvak/SilentDorvak.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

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

}  // namespace
}  // namespace tolva::dorvak
