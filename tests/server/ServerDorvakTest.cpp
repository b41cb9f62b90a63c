// Dorvak run unattended (-SILENT) as a process of its own, as cron or an operator starts it, with
// the database on a Firebird server named in Tolva.ini and the program's built-in login.
#include "common/config/Encryption.h"
#include "dorvak/PatchFiles.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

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
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("ISC_USER=") && !text.starts_with("ISC_PASSWORD=") &&
                !text.starts_with("TOLVA_PATCH_DIR=") && !text.starts_with("DISPLAY=") &&
                !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("QT_QPA_PLATFORM="))
                env.emplace_back(text);
        }
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = (programs_ / "Dorvak").string();
        std::string silent = "-SILENT";
        char* argv[] = {program.data(), silent.data(), nullptr};

        const fs::path log = dir_.file("dorvak.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // posix_spawn_file_actions_addchdir_np is glibc 2.29+.
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return {-1, "cannot start " + program};
        int status = 0;
        // A bound against a hung child, not a timing of the program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(log, std::ios::binary);
        std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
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
