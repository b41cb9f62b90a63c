// A series of unattended Tarvex runs against a private server while another connection deletes the
// program's attachments at random moments, as an administrator's script or a restarting service
// would. Every run must end by itself (no hang), and every run that did not succeed, taken again
// without deletions, must end equal to a run that was never disturbed. Opt-in, as it takes minutes:
//   TOLVA_DELETION_SERIES=<runs> test_server_tarvex --gtest_filter='DeletionSeries.*'
#include "common/config/Encryption.h"
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"
#include "tests/server/TarvexProcess.h"
#include "tests/support/TableContents.h"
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

// Tarvex's exit code for a delivery that was taken already.
constexpr int kExitNothingNew = 2;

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
        const pid_t pid = test::startUnattendedTarvex(programs_, out, {{"TOLVA_SERVER_WAIT_SECONDS", "5"}});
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
        result.hung = !test::waitOrKillAfter(pid, status, std::chrono::minutes(5));
        ended = true;
        if (killer.joinable())
            killer.join();
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream in(out, std::ios::binary);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    }

    // Everything a run writes, table by table: the ABDATA tables and their history (the version rows
    // and the prices the price script set among them), the audit images, the import mark and
    // KEY_VALUE. Left out: ID (the generators move on in transactions that were lost), CHANGE_DATE
    // and RUN_ID of the audit images and CREATED_AT of KEY_VALUE (the run's time and number).
    test::DatabaseContents contents()
    {
        db::testing::Connection check(database_, FirebirdServer::loginParams());
        const test::RowReader rows = [&](const std::string& sql) {
            db::Transaction reader(check.database.get());
            reader.SetTPBMode(db::TpbMode::ReadCommitted);
            reader.StartTransaction();
            db::Query query(check.database.get(), &reader);
            query.SetSQL(sql);
            query.ExecQuery();
            std::vector<std::string> result;
            for (; !query.Eof(); query.Next()) {
                std::string row;
                for (int i = 0; i < query.FieldCount(); ++i) {
                    const db::Field field = query.Fields(i);
                    row += (i ? "|" : "") + (field.IsNull() ? std::string("<null>") : field.AsString());
                }
                result.push_back(std::move(row));
            }
            query.Close();
            reader.Commit();
            return result;
        };
        return test::readContents(rows, {.prefixes = {"H_ABDATA_", "AUDIT_ABDATA_", "ABDATA_IMPORTVERSION"},
                                         .tables = {"KEY_VALUE"},
                                         .leftOutColumns = {"ID", "CHANGE_DATE", "RUN_ID", "CREATED_AT"}});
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
    const test::DatabaseContents cleanContents = contents();
    ASSERT_FALSE(cleanContents.at("H_ABDATA_PAC_APO").rows.empty());

    int hangs = 0, succeeded = 0, failed = 0, rerunsEqual = 0, rerunsDiffering = 0, rerunsFindingNothingNew = 0,
        deletions = 0;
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
        std::string difference;
        if (disturbed.exitCode == 0) {
            ++succeeded;
            difference = test::firstDifference(cleanContents, contents());
            equal = difference.empty();
            EXPECT_TRUE(equal) << "run " << i << " succeeded with a different result: " << difference << "\n"
                               << disturbed.output;
        } else {
            ++failed;
            const SeriesRun rerun = run(false, random);
            difference = test::firstDifference(cleanContents, contents());
            // Nothing new: the lost run had committed the whole delivery before its connection went
            // (at the statistics after the commit, or at its end).
            equal = (rerun.exitCode == 0 || rerun.exitCode == kExitNothingNew) && difference.empty();
            rerunsFindingNothingNew += rerun.exitCode == kExitNothingNew;
            (equal ? rerunsEqual : rerunsDiffering)++;
            EXPECT_TRUE(equal) << "rerun after run " << i << " exit " << rerun.exitCode << ": " << difference << "\n"
                               << rerun.output;
        }
        std::cerr << "run " << i << ": exit " << disturbed.exitCode << ", " << disturbed.deleted
                  << " attachments deleted, " << (equal ? "equal to the clean run" : "DIFFERENT: " + difference) << "\n";
        std::error_code ignored;
        fs::remove(FirebirdServer::shared().dataDir() / ("series-" + std::to_string(i) + ".fdb"), ignored);
    }
    std::cerr << "series: " << runs << " runs, " << deletions << " deletions, " << hangs << " hangs, " << succeeded
              << " succeeded despite deletions, " << failed << " failed (" << rerunsEqual
              << " reruns equal to the clean run, " << rerunsFindingNothingNew << " of them finding nothing new, "
              << rerunsDiffering << " not)\n";
    EXPECT_EQ(hangs, 0);
}

}  // namespace
}  // namespace tolva::tarvex
