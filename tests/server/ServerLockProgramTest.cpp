// An update folder the runner may not read, while a run of a user who may (root) holds it: the
// second run, the real program as another user on a private server, is refused by name and makes
// no lock file of its own, so the two never go side by side.
#include "common/config/Encryption.h"
#include "platform/base/RunLock.h"
#include "tests/server/TarvexProcess.h"
#include "tests/support/FirebirdServer.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/TempDir.h"
#include "tests/tools/DeliveryLayout.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;

namespace tolva::tarvex {
namespace {

using test::FirebirdServer;

TEST(ServerLockProgramTest, AnUnreadableUpdateFolderIsRefusedWhileRootHoldsIt)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "a second user needs the superuser and the user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Everything the other user needs to reach, outside the test's private folder.
    const fs::path top = fs::temp_directory_path() / ("tolva-lock-" + std::to_string(::getpid()));
    fs::remove_all(top);
    const fs::path programs = top / "Programs", update = top / "Tarvex", home = top / "home";
    fs::create_directories(programs);
    fs::create_directories(home);
    ::chmod(top.c_str(), 0755);
    ::chmod(programs.c_str(), 0755);
    (void)::chown(home.c_str(), uid, gid);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex");
    const std::string file = "lock-program.fdb";
    std::error_code ignored;
    fs::remove(FirebirdServer::shared().dataDir() / file, ignored);
    const std::string database = FirebirdServer::shared().createDatabaseFromSchema(file);
    std::ofstream(programs / "Tolva.ini", std::ios::binary)
        << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
        << "\r\nPassword=" << config::EncryptText(FirebirdServer::password())
        << "\r\nDatabase=" << config::EncryptText(database) << "\r\n";
    ::chmod((programs / "Tolva.ini").c_str(), 0644);
    tools::WholeDeliveryOptions delivery;
    delivery.baseRecords = 10;
    tools::layDelivery(update, delivery);

    for (const mode_t mode : {mode_t(0333), mode_t(0711)}) {
        SCOPED_TRACE(mode == 0333 ? "0333" : "0711 with an old lock file");
        if (mode == 0711) {
            std::ofstream(update / "Tarvex.lock");
            (void)::chown((update / "Tarvex.lock").c_str(), uid, gid);
        }
        ::chmod(update.c_str(), mode);
        // A run of the superuser holds the folder.
        base::RunLock root;
        std::string detail;
        ASSERT_EQ(root.Acquire(update, "Tarvex.lock", detail), base::RunLock::Result::Held) << detail;

        const fs::path out = home / "out.txt";
        const pid_t pid = test::startUnattendedTarvex(
            programs, out, {{"HOME", home.string()}, {"TOLVA_TEMP_DIR", home.string()}, {"XDG_RUNTIME_DIR", ""}}, {},
            std::pair{uid, gid});
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_TRUE(test::waitOrKillAfter(pid, status, std::chrono::minutes(5))) << "the run hung";
        std::ifstream in(out, std::ios::binary);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 1) << output;
        EXPECT_NE(output.find("Tarvex kann den Update-Ordner " + update.string() + " nicht für dieses Update sperren"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("lesen dürfen"), std::string::npos) << output;
        EXPECT_EQ(mode == 0711, fs::exists(update / "Tarvex.lock")) << "a lock file was made beside root's lock";
        db::testing::Connection check(database, FirebirdServer::loginParams());
        EXPECT_EQ(check.scalar("SELECT COUNT(*) FROM H_ABDATA_VERSION"), "0");
    }
    ::chmod(update.c_str(), 0755);
    fs::remove_all(top);
    fs::remove(FirebirdServer::shared().dataDir() / file, ignored);
}

}  // namespace
}  // namespace tolva::tarvex
