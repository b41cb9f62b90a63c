// A series of unattended Tarvex runs against a private server while another connection deletes the
// program's attachments at random moments, as an administrator's script or a restarting service
// would. Every run must end by itself (no hang), and every run that did not succeed, taken again
// without deletions, must end equal to a run that was never disturbed. Opt-in, as it takes minutes:
//   TOLVA_DELETION_SERIES=<runs> test_server_tarvex --gtest_filter='DeletionSeries.*'
#include "common/config/Encryption.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TempDir.h"
#include "tests/tools/DeliveryLayout.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace tolva::tarvex {
namespace {

using test::FirebirdServer;

struct SeriesRun {
    bool hung = false;
    int exitCode = -1;
    int deleted = 0;
    std::string output;
};

class DeletionSeries : public ::testing::Test {
protected:
    // A fresh database and a first delivery for run `index`.
    void prepare(int index)
    {
        fs::remove_all(dir_.path() / "run");
        fs::create_directories(programs_);
        fs::copy_file(TARVEX_EXE, programs_ / "Tarvex", fs::copy_options::overwrite_existing);
        const std::string file = "series-" + std::to_string(index) + ".fdb";
        std::error_code ignored;
        fs::remove(FirebirdServer::shared().dataDir() / file, ignored);
        database_ = FirebirdServer::shared().createDatabaseFromSchema(file);
        std::ofstream(programs_ / "Tolva.ini", std::ios::binary)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText(database_) << "\r\n";
        tools::WholeDeliveryOptions delivery;
        delivery.baseRecords = 2000;
        delivery.programFolder = programs_;
        tools::layDelivery(dir_.path() / "run" / "Tarvex", delivery);
    }

    // Runs the program unattended; with `deleting`, one of its attachments is deleted every 0.3 to
    // 1.5 seconds (a random one, at a random moment) while it runs.
    SeriesRun run(bool deleting, std::mt19937& random)
    {
        const fs::path out = dir_.file("out.txt");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(programs_.c_str()) != 0)
                ::_exit(126);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::unsetenv("ISC_USER");
            ::unsetenv("ISC_PASSWORD");
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("TOLVA_START_UPDATE", "1", 1);
            ::setenv("TOLVA_SERVER_WAIT_SECONDS", "5", 1);
            ::execl("./Tarvex", "Tarvex", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        SeriesRun result;
        std::atomic<bool> ended{false};
        std::thread killer;
        if (deleting) {
            const unsigned seed = random();
            killer = std::thread([&, seed] {
                std::mt19937 own(seed);
                db::testing::Connection admin(database_, FirebirdServer::loginParams());
                while (!ended) {
                    // The moments are the load this series puts on the program, not a wait for a state.
                    const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1500)(own));
                    for (auto until = std::chrono::steady_clock::now() + pause;
                         !ended && std::chrono::steady_clock::now() < until;)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (ended)
                        break;
                    try {
                        const std::string ids = admin.scalar(
                            "SELECT LIST(MON$ATTACHMENT_ID) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " +
                            std::to_string(pid));
                        if (ids == "<no row>" || ids.empty())
                            continue;
                        std::vector<std::string> list;
                        for (std::size_t at = 0; at != std::string::npos;) {
                            const auto comma = ids.find(',', at);
                            list.push_back(ids.substr(at, comma == std::string::npos ? comma : comma - at));
                            at = comma == std::string::npos ? comma : comma + 1;
                        }
                        const std::string id = list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(own)];
                        admin.execCommitted("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
                        ++result.deleted;
                    } catch (const std::exception&) {
                        // The attachment went meanwhile.
                    }
                }
            });
        }
        int status = 0;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > guard) {
                result.hung = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ended = true;
        if (killer.joinable())
            killer.join();
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream in(out, std::ios::binary);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    }

    // Rows per ABDATA table and the version rows: what a run took.
    std::string fingerprint()
    {
        db::testing::Connection check(database_, FirebirdServer::loginParams());
        const std::string tables = check.scalar(
            "SELECT LIST(TRIM(RDB$RELATION_NAME), ',') FROM (SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE "
            "RDB$RELATION_NAME STARTING WITH 'H_ABDATA' AND RDB$VIEW_BLR IS NULL ORDER BY RDB$RELATION_NAME)");
        std::string print;
        for (std::size_t at = 0; at != std::string::npos;) {
            const auto comma = tables.find(',', at);
            const std::string table = tables.substr(at, comma == std::string::npos ? comma : comma - at);
            at = comma == std::string::npos ? comma : comma + 1;
            print += table + "=" + check.scalar("SELECT COUNT(*) FROM \"" + table + "\"") + " ";
        }
        return print + check.scalar("SELECT LIST(V, ' ') FROM (SELECT ABDATA_FILE || ':' || VALID_DATE || ':' || "
                                    "COALESCE(NOT_VISIBLE, '-') AS V FROM H_ABDATA_VERSION ORDER BY 1)");
    }

    test::TempDir dir_{"tarvex-deletion-series"};
    fs::path programs_ = dir_.path() / "run" / "Programs";
    std::string database_;
};

TEST_F(DeletionSeries, EveryRunEndsAndEveryRerunEqualsACleanRun)
{
    const char* runs = std::getenv("TOLVA_DELETION_SERIES");
    if (!runs || std::atoi(runs) <= 0)
        GTEST_SKIP() << "opt-in: TOLVA_DELETION_SERIES=<number of runs>";
    std::mt19937 random(20261215);
    prepare(0);
    const SeriesRun clean = run(false, random);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const std::string cleanPrint = fingerprint();

    int hangs = 0, succeeded = 0, failed = 0, rerunsEqual = 0, rerunsDiffering = 0, deletions = 0;
    for (int i = 1; i <= std::atoi(runs); ++i) {
        prepare(i);
        const SeriesRun disturbed = run(true, random);
        deletions += disturbed.deleted;
        if (disturbed.hung) {
            ++hangs;
            ADD_FAILURE() << "run " << i << " hung\n" << disturbed.output;
            continue;
        }
        EXPECT_TRUE(disturbed.exitCode == 0 || disturbed.exitCode == 1)
            << "run " << i << " exit " << disturbed.exitCode << "\n" << disturbed.output;
        bool equal = false;
        if (disturbed.exitCode == 0) {
            ++succeeded;
            equal = fingerprint() == cleanPrint;
            EXPECT_TRUE(equal) << "run " << i << " succeeded with a different result\n" << disturbed.output;
        } else {
            ++failed;
            const SeriesRun rerun = run(false, random);
            equal = rerun.exitCode == 0 && fingerprint() == cleanPrint;
            (equal ? rerunsEqual : rerunsDiffering)++;
            EXPECT_TRUE(equal) << "rerun after run " << i << " exit " << rerun.exitCode << "\n" << rerun.output;
        }
        std::cerr << "run " << i << ": exit " << disturbed.exitCode << ", " << disturbed.deleted
                  << " attachments deleted, " << (equal ? "equal to the clean run" : "DIFFERENT") << "\n";
        std::error_code ignored;
        fs::remove(FirebirdServer::shared().dataDir() / ("series-" + std::to_string(i) + ".fdb"), ignored);
    }
    std::cerr << "series: " << runs << " runs, " << deletions << " deletions, " << hangs << " hangs, " << succeeded
              << " succeeded despite deletions, " << failed << " failed (" << rerunsEqual
              << " reruns equal to the clean run, " << rerunsDiffering << " not)\n";
    EXPECT_EQ(hangs, 0);
}

}  // namespace
}  // namespace tolva::tarvex
