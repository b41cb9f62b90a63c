#include "dorvak/PatchRun.h"

#include "dorvak/PatchFiles.h"
#include "tests/dorvak/FakePatchConnection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

using testing::FakePatchConnection;
using testing::loggingDelete;
using Log = std::vector<std::string>;

class PatchRunTest : public ::testing::Test {
protected:
    fs::path addScript(std::size_t n, const std::string& script)
    {
        const fs::path file = dir.file(patchFileName(n));
        writePatchFile(file, script);
        return file;
    }
    std::vector<fs::path> files() { return ListPatchFiles(dir.path(), kPatchFilePrefix); }
    std::vector<std::string> remaining()
    {
        std::vector<std::string> names;
        for (const auto& file : files())
            names.push_back(file.filename().string());
        return names;
    }

    test::TempDir dir{"dorvak-run"};
    Log log;
    FakePatchConnection connection{log};
    PatchRunObserver observer;
    PatchRun run{connection, observer};

    void SetUp() override { run.SetDeleteFile(loggingDelete(log)); }
};

TEST_F(PatchRunTest, EachScriptIsCommittedBeforeItsFileIsDeleted)
{
    // The first script has no COMMIT line: its work must still be committed before its file goes.
    addScript(0, "CREATE TABLE A (X INTEGER);\r\nINSERT INTO A VALUES (1);");
    addScript(1, "INSERT INTO A VALUES (2);\r\nCOMMIT;\r\nINSERT INTO A VALUES (3);");
    run.Run(files());
    EXPECT_EQ(log, (Log{"start", "exec CREATE TABLE A (X INTEGER)", "exec INSERT INTO A VALUES (1)", "commit",
                        "delete UPD.CEP_000000", "start", "exec INSERT INTO A VALUES (2)", "commit",
                        "start", "exec INSERT INTO A VALUES (3)", "commit", "delete UPD.CEP_000001"}));
    EXPECT_TRUE(remaining().empty());
}

TEST_F(PatchRunTest, FailingStatementKeepsItsFileAndTheFollowingOnes)
{
    addScript(0, "INSERT INTO A VALUES (1);");
    addScript(1, "INSERT INTO A VALUES (2);\nCOMMIT\nBROKEN STATEMENT;\nINSERT INTO A VALUES (3);");
    addScript(2, "INSERT INTO A VALUES (4);");
    connection.failOn = "BROKEN";
    EXPECT_THROW(run.Run(files()), std::runtime_error);
    EXPECT_EQ(log, (Log{"start", "exec INSERT INTO A VALUES (1)", "commit", "delete UPD.CEP_000000", "start",
                        "exec INSERT INTO A VALUES (2)", "commit", "start"}));
    EXPECT_EQ(run.CurrentSql(), "BROKEN STATEMENT");
    EXPECT_EQ(run.CurrentFile().filename(), "UPD.CEP_000001");
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000001", "UPD.CEP_000002"}));
}

// A failing commit or delete is no statement: the report must not name the last one that ran.
TEST_F(PatchRunTest, FailureAfterTheStatementsNamesNoStatement)
{
    struct Case {
        const char* name;
        const char* script;
        int failOnCommit;
        bool failDelete;
    };
    const Case cases[] = {
        {"COMMIT line", "INSERT INTO A VALUES (1);\nCOMMIT;\nINSERT INTO A VALUES (2);", 1, false},
        {"commit at the end of the script", "INSERT INTO A VALUES (1);", 1, false},
        {"delete", "INSERT INTO A VALUES (1);", 0, true},
        {"commit at the end of the run", "INSERT INTO A VALUES (1);", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log caseLog;
        FakePatchConnection failing{caseLog};
        failing.failOnCommit = c.failOnCommit;
        PatchRun caseRun{failing, observer};
        caseRun.SetDeleteFile([&](const fs::path& file) {
            if (c.failDelete)
                throw EPatchFileNotDeleted("cannot delete " + file.string());
            PatchRun::removeFromDisk(file);
        });
        addScript(0, c.script);
        EXPECT_THROW(caseRun.Run(files()), std::runtime_error);
        EXPECT_EQ(caseRun.CurrentSql(), "");
        for (const fs::path& file : files())
            fs::remove(file);
    }
}

TEST_F(PatchRunTest, FailedDeleteStopsTheRunAfterTheCommit)
{
    addScript(0, "INSERT INTO A VALUES (1);");
    addScript(1, "INSERT INTO A VALUES (2);");
    run.SetDeleteFile([&](const fs::path& file) {
        log.push_back("delete refused " + file.filename().string());
        throw EPatchFileNotDeleted("cannot delete " + file.string());
    });
    EXPECT_THROW(run.Run(files()), EPatchFileNotDeleted);
    EXPECT_EQ(log, (Log{"start", "exec INSERT INTO A VALUES (1)", "commit", "delete refused UPD.CEP_000000"}));
    EXPECT_EQ(remaining().size(), 2u);
}

TEST_F(PatchRunTest, BadFilesFailAndStay)
{
    struct Case {
        const char* name;
        bool encipher;        // content is a script to encipher, else the file's raw bytes
        std::string content;
    };
    const Case cases[] = {
        {"script of blanks only", true, "   \r\n\r\n  \t "},
        {"plain SQL instead of an enciphered script", false, "CREATE TABLE A (X INTEGER);\r\n"},
        {"empty file", false, ""},
        {"binary bytes", false, std::string("\x01\x02\xff\xfe", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        for (const auto& old : files())
            fs::remove(old);
        addScript(0, "INSERT INTO A VALUES (1);");
        const fs::path bad = dir.file(patchFileName(1));
        if (c.encipher)
            writePatchFile(bad, c.content);
        else
            std::ofstream(bad, std::ios::binary) << c.content;
        EXPECT_THROW(run.Run(files()), EPatchScriptError);
        EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000001"}));
        EXPECT_EQ(log.back(), "start");
    }
}

TEST_F(PatchRunTest, TerminatorCarriesAcrossScriptsOfOneRunOnly)
{
    addScript(0, "SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN EXIT; END^");
    addScript(1, "EXECUTE PROCEDURE P;\nEXECUTE PROCEDURE P^");
    run.Run(files());
    EXPECT_EQ(log[5], "exec EXECUTE PROCEDURE P;\r\nEXECUTE PROCEDURE P");
    EXPECT_EQ(run.Splitter().Terminator(), "^");

    log.clear();
    addScript(0, "EXECUTE PROCEDURE P;");
    run.Run(files());
    EXPECT_EQ(log, (Log{"start", "exec EXECUTE PROCEDURE P", "commit", "delete UPD.CEP_000000"}));
}

TEST_F(PatchRunTest, NoFilesStillCommitsNothingAndSucceeds)
{
    run.Run(files());
    EXPECT_TRUE(log.empty());
}

class RecordingObserver : public PatchRunObserver {
public:
    void FilesFound(std::size_t count) override { events.push_back("files " + std::to_string(count)); }
    void FileStarted(const fs::path& file, std::size_t lines) override
    {
        events.push_back(file.filename().string() + " lines " + std::to_string(lines));
    }
    void LinesLeft(std::size_t left) override { events.push_back("left " + std::to_string(left)); }
    void FileDone(std::size_t filesLeft) override { events.push_back("done, files left " + std::to_string(filesLeft)); }
    void ProcessMessages() override { events.push_back("pump"); }
    std::vector<std::string> events;
};

TEST_F(PatchRunTest, ProgressReportsLinesAndFiles)
{
    RecordingObserver recording;
    PatchRun observed(connection, recording);
    addScript(0, "A;\nB\n;\nCOMMIT");
    addScript(1, "C;");
    observed.Run(files());
    EXPECT_EQ(recording.events,
              (std::vector<std::string>{"files 2", "UPD.CEP_000000 lines 4", "left 3", "left 1", "left 0", "left 0",
                                        "pump", "done, files left 1", "UPD.CEP_000001 lines 1", "left 0", "left 0",
                                        "pump", "done, files left 0"}));
}

}  // namespace
}  // namespace tolva::dorvak
