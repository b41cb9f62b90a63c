// Tarvex itself, unattended, taking a structured file into a database on a Firebird server while
// the server deletes the program's attachment again and again (as an administrator or a server
// restart would): the program attaches anew, takes the file whole and ends with success.
#include "common/config/Encryption.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"
#include "tests/server/TarvexProcess.h"
#include "tests/support/TempDir.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"
#include "tests/tools/DeliveryLayout.h"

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

struct RunResult {
    bool hung = false;
    int exitCode = -1;
    int deleted = 0;  // attachments deleted while it ran
    std::string output;
};

class ServerStructuredProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(programs_);
        fs::create_directories(updateFolder_);
        fs::copy_file(TARVEX_EXE, programs_ / "Tarvex");
        database_ = FirebirdServer::shared().createDatabaseFromSchema(fileName());
        std::ofstream(programs_ / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
            << "\r\nPassword=" << config::EncryptText(FirebirdServer::password())
            << "\r\nDatabase=" << config::EncryptText(database_)
            << "\r\n[DatabaseSettings]\r\nCharacterSet=WIN1252\r\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove(FirebirdServer::shared().dataDir() / fileName(), ignored);
    }
    static std::string fileName()
    {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".fdb";
    }

    // A structured file of `entries` inserts, PZN 000000 ... with MENGE its number.
    void layStructured(const std::string& extension, const std::string& validDate, int entries) const
    {
        abdata::testing::StructuredFile file;
        file.extension = extension;
        file.validDate = validDate;
        for (int i = 0; i < entries; ++i) {
            char pzn[16];
            std::snprintf(pzn, sizeof pzn, "%06d", i);
            file.records.push_back({'I', {{"01", pzn}, {"02", "Eintrag"}, {"03", std::to_string(i)}}});
        }
        file.write(updateFolder_);
        abdata::testing::writeText(programs_ / "Tarvex.ini", abdata::testing::exampleIni());
    }

    // Runs the program unattended; while it runs, each attachment of it that has prepared its
    // statements on the structured table is deleted, up to `deletions` of them.
    RunResult run(const std::vector<std::string>& arguments, int deletions, bool acceptFindings = false) const
    {
        const fs::path out = dir_.file("out.txt");
        const pid_t pid = test::startUnattendedTarvex(
            programs_, out, {{"TOLVA_ACCEPT_FINDINGS", acceptFindings ? "1" : ""}}, arguments);
        RunResult result;
        if (pid < 0)
            return result;
        std::atomic<bool> ended{false};
        std::set<std::string> deleted;
        std::thread killer([&] {
            db::testing::Connection watch(database_, FirebirdServer::loginParams());
            while (!ended && static_cast<int>(deleted.size()) < deletions) {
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
        int status = 0;
        result.hung = !test::waitOrKillAfter(pid, status, std::chrono::minutes(5));
        ended = true;
        killer.join();
        result.deleted = static_cast<int>(deleted.size());
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(out, std::ios::binary);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    }

    std::string scalar(const std::string& sql) const
    {
        db::testing::Connection check(database_, FirebirdServer::loginParams());
        return check.scalar(sql);
    }

    // The structured file's rows, all released: their count and the sum of MENGE.
    std::string takenWhole(int entries) const
    {
        return std::to_string(entries) + " " + std::to_string(std::int64_t(entries) * (entries - 1) / 2);
    }
    std::string taken(const std::string& activeFrom) const
    {
        return scalar("SELECT COUNT(*) || ' ' || SUM(MENGE) FROM H_ABDATA_EXAMPLE WHERE NOT_VISIBLE = 0 AND "
                      "ACTIVE_FROM = '" + activeFrom + "'");
    }

    test::TempDir dir_{"tarvex-structured-server"};
    fs::path programs_ = dir_.file("Programs");
    fs::path updateFolder_ = dir_.file("Tarvex");
    std::string database_;
};

constexpr int kEntries = 3000;
constexpr int kDeletions = 3;

// The structured step alone (JUSTDISCOUNT), as a scheduled job starts it.
TEST_F(ServerStructuredProgramTest, TheStructuredStepAloneEndsInTheWholeFile)
{
    layStructured("GES", "20240101", kEntries);  // no first import yet: a GES file
    const RunResult r = run({"JUSTDISCOUNT"}, kDeletions);
    EXPECT_FALSE(r.hung) << r.output;
    EXPECT_EQ(r.deleted, kDeletions) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("erfolgreich"), std::string::npos) << r.output;
    EXPECT_EQ(taken("2024-01-01"), takenWhole(kEntries));
    EXPECT_EQ(scalar("SELECT LIST(ABDATA_FILE || ' ' || VALID_DATE || ' ' || NOT_VISIBLE) FROM H_ABDATA_VERSION "
                     "WHERE ABDATA_FILE = 'EXAMPLE'"),
              "EXAMPLE 20240101 0");
}

// A delivery taken before, and then only a structured file of a new date in the update folder.
TEST_F(ServerStructuredProgramTest, AStructuredFileAloneAfterADeliveryEndsInTheWholeFile)
{
    tools::WholeDeliveryOptions first;
    first.baseRecords = 10;
    first.inserts = 3;
    first.updates = 3;
    first.deletes = 1;
    first.programFolder = programs_;
    for (int sequence : {0, 1}) {
        tools::layDelivery(updateFolder_, sequence == 0 ? first : tools::laterDelivery(first, sequence));
        const RunResult taken = run({}, 0);
        ASSERT_EQ(taken.exitCode, 0) << taken.output;
    }
    // Its date is not the delivery's (nor a later delivery's, which would wait for that delivery): a
    // finding of the checks, which the job allows in advance.
    layStructured("UPD", "20240116", kEntries);
    const RunResult r = run({}, kDeletions, true);
    EXPECT_FALSE(r.hung) << r.output;
    EXPECT_EQ(r.deleted, kDeletions) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("-502"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("erfolgreich"), std::string::npos) << r.output;
    EXPECT_EQ(taken("2024-01-16"), takenWhole(kEntries));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE' AND VALID_DATE = '20240116'"),
              "1");
}

}  // namespace
}  // namespace tolva::tarvex
