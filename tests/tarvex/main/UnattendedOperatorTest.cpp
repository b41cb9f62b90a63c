// The program run unattended (TOLVA_START_UPDATE) as an operator's script starts it: what stops a
// run before it changes anything, and what the operator reads on standard error then.
#include "tarvex/main/TarvexStartup.h"
#include "tarvex/main/UpdateForm.h"
#include "tests/tarvex/main/UpdateRunTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using testing::Checker;

class UnattendedOperatorTest : public testing::SchemaDatabaseTest {
protected:
    void SetUp() override
    {
        SchemaDatabaseTest::SetUp();
        fs::create_directories(programs);
        fs::copy_file(TARVEX_EXE, programs / "Tarvex");
        testing::writeProductIni(programs / "Tolva.ini", dbPath);
    }

    tools::LaidDelivery lay(int sequence)
    {
        tools::WholeDeliveryOptions first;
        first.baseRecords = 10;
        first.inserts = 3;
        first.updates = 3;
        first.deletes = 1;
        tools::WholeDeliveryOptions options = sequence == 0 ? first : tools::laterDelivery(first, sequence);
        options.programFolder = programs;
        return tools::layDelivery(updateFolder, options);
    }

    // Runs the update unattended with `environment` added; returns the exit code, output in `output`.
    int run(const std::string& environment = {})
    {
        const fs::path out = dir.file("out.txt");
        const std::string command = "cd '" + programs.string() +
                                    "' && env -u TOLVA_ACCEPT_FINDINGS QT_QPA_PLATFORM=offscreen "
                                    "TOLVA_START_UPDATE=1 " +
                                    environment + " ./Tarvex > '" + out.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> versionRows()
    {
        return Checker(dbPath).rows("SELECT ABDATA_FILE || ' ' || VALID_DATE FROM H_ABDATA_VERSION ORDER BY 1");
    }

    fs::path programs = dir.file("Programs");
    fs::path updateFolder = dir.file("Tarvex");
    std::string output;
};

TEST_F(UnattendedOperatorTest, PreRunFindingsStopTheRunUnlessAllowedInAdvance)
{
    lay(0);
    ASSERT_EQ(run(), 0) << output;
    lay(1);
    fs::remove(updateFolder / "HA3.UPD");
    const auto before = versionRows();

    EXPECT_EQ(run(), 1) << output;
    EXPECT_NE(output.find("File HA3.UPD does not exist"), std::string::npos) << output;
    EXPECT_NE(output.find(kFindingsStopRun), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    // The findings are lines of their own on a terminal: no bare carriage return.
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    EXPECT_NE(output.find("1 Issues found\n\nFile HA3.UPD does not exist\n"), std::string::npos) << output;
    EXPECT_EQ(versionRows(), before);

    EXPECT_EQ(run("TOLVA_ACCEPT_FINDINGS=0"), 1) << "0 allows nothing\n" << output;
    EXPECT_EQ(versionRows(), before);

    // Allowed, the run takes what is there, but a delivery without HA3 is no success: exit 1 and
    // the findings named as what was not taken.
    EXPECT_EQ(run("TOLVA_ACCEPT_FINDINGS=1"), 1) << output;
    EXPECT_NE(output.find(kFindingsAccepted), std::string::npos) << output;
    EXPECT_EQ(output.find(kFindingsStopRun), std::string::npos) << output;
    EXPECT_NE(versionRows(), before) << "the run went on past the findings";
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_NE(output.find("die Lieferung wurde nicht vollständig übernommen"), std::string::npos) << output;
    EXPECT_NE(output.find("File HA3.UPD does not exist\n\nWas dort fehlt"), std::string::npos) << output;
}

TEST_F(UnattendedOperatorTest, SecondRunOnALockedUpdateFolderChangesNothing)
{
    lay(0);
    // Another Tarvex holds the update folder's run lock.
    const int fd = ::open((updateFolder / kRunLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(run(), 1) << output;
    EXPECT_NE(output.find(vcl::withLineFeeds(runInProgressMessage(updateFolder))), std::string::npos) << output;
    EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
    EXPECT_TRUE(versionRows().empty());

    // Once the other run has ended, the same folder is taken; the lock file left behind holds nothing.
    ::close(fd);
    EXPECT_EQ(run(), 0) << output;
    EXPECT_FALSE(versionRows().empty());
}

TEST_F(UnattendedOperatorTest, MissingProductIniNamesWhereItWasLookedFor)
{
    // An installation's program folder lies below a "Tolva" folder: there the ini must exist.
    const fs::path folder = dir.file("Tolva") / "Programs";
    fs::create_directories(folder);
    fs::copy_file(TARVEX_EXE, folder / "Tarvex");
    programs = folder;
    EXPECT_EQ(run(), 1) << output;
    EXPECT_NE(output.find("IniFile not present\n\nDie Konfigurationsdatei " + (folder / "Tolva.ini").string() +
                          " fehlt oder kann nicht gelesen werden."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
    // The class name only in the log line that gives the details.
    for (std::size_t at = output.find("NotPresentException"); at != std::string::npos;
         at = output.find("NotPresentException", at + 1))
        EXPECT_EQ(output.rfind("Tarvex: tolva::config::", at), output.rfind('\n', at) + 1) << output;
}

TEST_F(UnattendedOperatorTest, WithoutADisplayTheWindowSaysHowToRunUnattended)
{
    const fs::path out = dir.file("nodisplay.txt");
    const std::string command = "cd '" + programs.string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u TOLVA_START_UPDATE "
                                "./Tarvex > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "Qt aborted";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Tarvex braucht eine grafische Anzeige, aber DISPLAY ist nicht gesetzt"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TOLVA_START_UPDATE=1 ./Tarvex"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolva::tarvex
