// The program ended by the signals an operator, a service manager or a closed terminal sends.
#include "tests/support/ProgramProcess.h"
#include "tests/tarvex/main/UpdateTestSupport.h"
#include "tests/tools/DeliveryLayout.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;

class TarvexSignalTest : public testing::SchemaDatabaseTest {};

TEST_F(TarvexSignalTest, EndsPromptlyOnSignalsWithTheDatabaseOpen)
{
    const fs::path programs = dir.file("Programs");
    fs::create_directories(programs);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex");
    testing::writeProductIni(programs / "Tolva.ini", dbPath);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The window is open over the data module's connection.
        test::ProgramProcess process(programs / "Tarvex", {}, programs);
        const test::ProgramResult result = process.signalWhenAttached(signal, dbPath);
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitCode, 128 + signal) << result.output;
    }
}

// Ctrl+C in the middle of a run ends it as SIGTERM does, also for a program started as a script's
// background job (SIGINT ignored, which the Firebird client used to replace with its own handler
// that shut the embedded engine down under the run): 130, a line that says so, nothing half taken.
TEST_F(TarvexSignalTest, InterruptMidRunEndsAsTerminateDoes)
{
    const fs::path root = dir.file("root");
    const fs::path programs = root / "Programs";
    fs::create_directories(programs);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex");
    testing::writeProductIni(programs / "Tolva.ini", dbPath);
    tools::WholeDeliveryOptions delivery;
    delivery.baseRecords = 4000;
    delivery.programFolder = programs;
    tools::layDelivery(root / "Tarvex", delivery);
    const std::map<std::string, std::optional<std::string>> unattended{{"TOLVA_START_UPDATE", "1"}};
    for (const bool ignoredAtStart : {true, false}) {
        SCOPED_TRACE(ignoredAtStart ? "started with SIGINT ignored" : "started with SIGINT at its default");
        test::ProgramProcess process(programs / "Tarvex", {}, programs, unattended,
                                     ignoredAtStart ? std::vector<int>{SIGINT} : std::vector<int>{});
        const test::ProgramResult result = process.signalWhenAttached(SIGINT, dbPath);
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.output;
        EXPECT_NE(result.output.find("durch das Signal SIGINT (Strg+C) beendet"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("erfolgreich"), std::string::npos) << result.output;
        // The line above is all the operator reads: no window text of the failure the stop caused
        // (an English exception text, a class name) follows it.
        EXPECT_EQ(result.output.find("Tolva-Taxations-Update:"), std::string::npos) << result.output;
    }
    // Nothing half taken: a run to the end takes the whole delivery.
    test::ProgramProcess rerun(programs / "Tarvex", {}, programs, unattended);
    const test::ProgramResult result = rerun.wait();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(testing::Checker(dbPath).rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE IN ('LAE_APO', "
                                            "'ADR_APO', 'DAR_APO', 'WAR_APO', 'PAC_APO', 'PGR2_APO', 'HA3', "
                                            "'FG_HA3', 'TLG_HA3')"),
              std::vector<std::string>{"9"});
}

}  // namespace
}  // namespace tolva::tarvex
