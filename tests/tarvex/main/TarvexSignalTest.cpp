// The program ended by the signals an operator, a service manager or a closed terminal sends.
#include "tests/support/ProgramProcess.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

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

}  // namespace
}  // namespace tolva::tarvex
