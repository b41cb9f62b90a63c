// Tarvex itself, unattended, taking a structured file into a database on a Firebird server while
// the server deletes the program's attachment again and again (as an administrator or a server
// restart would): the program attaches anew, takes the file whole and ends with success.
#include "common/config/Encryption.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TempDir.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace tolva::tarvex {
namespace {

using test::FirebirdServer;

TEST(ServerStructuredProgramTest, DeletedAttachmentsDuringTheStructuredImportEndInTheWholeFile)
{
    test::TempDir dir("tarvex-structured-server");
    const fs::path programs = dir.file("Programs");
    const fs::path updateFolder = dir.file("Tarvex");
    fs::create_directories(programs);
    fs::create_directories(updateFolder);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex");
    const std::string database = FirebirdServer::shared().createDatabaseFromSchema("structured-lost.fdb");
    struct RemoveDatabase {
        ~RemoveDatabase()
        {
            std::error_code ignored;
            fs::remove(FirebirdServer::shared().dataDir() / "structured-lost.fdb", ignored);
        }
    } removeDatabase;
    std::ofstream(programs / "Tolva.ini", std::ios::binary)
        << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
        << "\r\nPassword=" << config::EncryptText(FirebirdServer::password())
        << "\r\nDatabase=" << config::EncryptText(database) << "\r\n[DatabaseSettings]\r\nCharacterSet=WIN1252\r\n";
    abdata::testing::writeText(programs / "Tarvex.ini", abdata::testing::exampleIni());
    // Only the structured file: the database has had no first import, so it is a GES file.
    constexpr int kEntries = 3000;
    abdata::testing::StructuredFile file;
    file.extension = "GES";
    for (int i = 0; i < kEntries; ++i) {
        char pzn[16];
        std::snprintf(pzn, sizeof pzn, "%06d", i);
        file.records.push_back({'I', {{"01", pzn}, {"02", "Eintrag"}, {"03", std::to_string(i)}}});
    }
    file.write(updateFolder);

    // The structured step alone (JUSTDISCOUNT), released at once, as a scheduled job starts it.
    const fs::path out = dir.file("out.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(programs.c_str()) != 0)
            _exit(126);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TOLVA_START_UPDATE", "1", 1);
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
        execl("./Tarvex", "Tarvex", "JUSTDISCOUNT", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);

    // Whenever an attachment of the program has prepared its statements on the structured table,
    // it is deleted; three times, each time on the attachment the program made anew.
    constexpr int kDeletions = 3;
    std::atomic<bool> ended{false};
    std::set<std::string> deleted;
    std::thread killer([&] {
        db::testing::Connection watch(database, FirebirdServer::loginParams());
        while (!ended && static_cast<int>(deleted.size()) < kDeletions) {
            const std::string id = watch.scalar(
                "SELECT COALESCE(MAX(MON$ATTACHMENT_ID), 0) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID <> "
                "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'H_ABDATA_EXAMPLE'");
            if (id != "0" && !deleted.count(id)) {
                watch.execCommitted("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
                deleted.insert(id);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll, not a wait for time
        }
    });

    // A bound against a hung program, not a timing of it.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool hung = false;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended = true;
    killer.join();
    std::ifstream in(out, std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    EXPECT_FALSE(hung) << output;
    EXPECT_EQ(static_cast<int>(deleted.size()), kDeletions) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_EQ(output.find("-502"), std::string::npos) << output;
    db::testing::Connection check(database, FirebirdServer::loginParams());
    EXPECT_EQ(check.scalar("SELECT COUNT(*) || ' ' || SUM(MENGE) FROM H_ABDATA_EXAMPLE WHERE NOT_VISIBLE = 0"),
              std::to_string(kEntries) + " " + std::to_string(std::int64_t(kEntries) * (kEntries - 1) / 2));
    EXPECT_EQ(check.scalar("SELECT LIST(ABDATA_FILE || ' ' || VALID_DATE || ' ' || NOT_VISIBLE) FROM H_ABDATA_VERSION"),
              "EXAMPLE 20240101 0");
}

}  // namespace
}  // namespace tolva::tarvex
