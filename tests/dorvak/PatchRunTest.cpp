#include "dorvak/PatchRun.h"

#include "common/config/Encryption.h"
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
        bool refusedBeforeRun;  // found before the first statement: the good file before it stays too
    };
    const std::string whole = config::EncryptText("DELETE FROM PLOG WHERE F = 2;\r\n") + "\r\n";
    // The Base64 of a longer script wrapped at 76 columns, each line closed by CR LF, as mail and
    // editors do it; cut at a line end it is still closed by CR LF and made of whole groups.
    std::string wrapped;
    const std::string base64 =
        config::EncryptText("DELETE FROM PLOG WHERE F = 2;\r\nINSERT INTO PLOG VALUES (9);\r\n"
                            "INSERT INTO PLOG VALUES (10);\r\nINSERT INTO PLOG VALUES (11);\r\n");
    for (std::size_t at = 0; at < base64.size(); at += 76)
        wrapped += base64.substr(at, 76) + "\r\n";
    ASSERT_GT(base64.size(), 2u * 76u);  // the cut below keeps two whole lines of three or more
    const Case cases[] = {
        {"script of blanks only", true, "   \r\n\r\n  \t ", false},
        {"plain SQL instead of an enciphered script", false, "CREATE TABLE A (X INTEGER);\r\n", true},
        {"empty file", false, "", true},
        {"binary bytes", false, std::string("\x01\x02\xff\xfe", 4), true},
        {"line not closed by a line break", false, whole.substr(0, whole.size() - 2), true},
        {"line closed by a bare CR", false, whole.substr(0, whole.size() - 1), true},
        {"Base64 not whole groups of four", false, whole.substr(0, 23) + "\r\n", true},
        {"Base64 of 4n+2 characters closed by CR LF", false, whole.substr(0, 22) + "\r\n", true},
        {"Base64 wrapped over several lines", false, wrapped, true},
        {"wrapped Base64 cut at a line end", false, wrapped.substr(0, 2 * 78), true},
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
        if (c.refusedBeforeRun) {
            EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000", "UPD.CEP_000001"}));
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000001"}));
            EXPECT_EQ(log.back(), "start");
        }
    }
}

// A copy broken off or a full disk cuts a patch file short; what is left still deciphers, to the
// first part of the script ("DELETE FROM PLOG W" deletes every row), and must never run.
TEST_F(PatchRunTest, PatchFileCutAtAnyPositionRunsNothing)
{
    const fs::path file = addScript(0, "DELETE FROM PLOG WHERE F = 2;\r\nINSERT INTO PLOG VALUES (9);\r\n");
    std::ifstream in(file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        log.clear();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        EXPECT_THROW(run.Run(files()), EPatchScriptError);
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_TRUE(fs::exists(file));
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
    run.Run(files());
    // Whole, it runs.
    EXPECT_EQ(log, (Log{"start", "exec DELETE FROM PLOG WHERE F = 2", "exec INSERT INTO PLOG VALUES (9)", "commit",
                        "delete UPD.CEP_000000"}));
    EXPECT_FALSE(fs::exists(file));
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
