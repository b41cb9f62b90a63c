#include "dorvak/PatchRun.h"

#include "common/config/Encryption.h"
#include "dorvak/ErrorReport.h"
#include "dorvak/PatchFiles.h"
#include "tests/dorvak/FakePatchConnection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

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
        caseRun.SetDeleteFile([&](const fs::path& file, std::string_view bytes) {
            if (c.failDelete)
                throw EPatchFileNotDeleted("cannot delete " + file.string());
            PatchRun::removeFromDisk(file, bytes);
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
    run.SetDeleteFile([&](const fs::path& file, std::string_view) {
        log.push_back("delete refused " + file.filename().string());
        throw EPatchFileNotDeleted("cannot delete " + file.string());
    });
    EXPECT_THROW(run.Run(files()), EPatchFileNotDeleted);
    EXPECT_EQ(log, (Log{"start", "exec INSERT INTO A VALUES (1)", "commit", "delete refused UPD.CEP_000000"}));
    EXPECT_EQ(remaining().size(), 2u);
    // Committed: the report must not add that the file's changes were taken back.
    EXPECT_EQ(withFailingPatchFile("delete failed"), "delete failed");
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
        {"script of blanks only", true, "   \r\n\r\n  \t ", true},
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
    void Note(const std::string& text) override { notes.push_back(text); }
    std::vector<std::string> events;
    std::vector<std::string> notes;
};

// Each script that runs is recorded by the digest of its deciphered text; a script recorded as
// committed does not run again (a run killed before the delete, the same file delivered twice) but
// is removed, told.
TEST_F(PatchRunTest, RecordedScriptIsRemovedInsteadOfRunAgain)
{
    RecordingObserver recording;
    PatchRun observed(connection, recording);
    observed.SetDeleteFile(loggingDelete(log));
    const fs::path first = addScript(0, "SET TERM ^ ;\nINSERT INTO A VALUES (1)^");
    std::ifstream in(first, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    observed.Run(files());
    EXPECT_EQ(connection.recorded, (std::map<std::string, std::string>{
                                       {patchDigest("SET TERM ^ ;\nINSERT INTO A VALUES (1)^"), "UPD.CEP_000000"}}));
    EXPECT_TRUE(recording.notes.empty());

    log.clear();
    observed.SetDeleteFile(loggingDelete(log));
    std::ofstream(first, std::ios::binary) << bytes;
    addScript(1, "INSERT INTO A VALUES (2)^");
    observed.Run(files());
    // Not run but removed; its SET TERM still holds for the next file, as when it ran.
    EXPECT_EQ(log, (Log{"start", "delete UPD.CEP_000000", "exec INSERT INTO A VALUES (2)", "commit",
                        "delete UPD.CEP_000001"}));
    ASSERT_EQ(recording.notes.size(), 1u);
    EXPECT_NE(recording.notes[0].find(first.string() + " lief schon früher"), std::string::npos);
    EXPECT_TRUE(remaining().empty());
}

// A script with COMMIT lines (and a COMMIT statement) is recorded in every transaction that commits
// part of it: a failure after a commit leaves the record of how far it got, the report says so,
// and the next run goes on after it; the file's content changed since is refused by name.
TEST_F(PatchRunTest, EveryCommitRecordsHowFarTheScriptGotAndARerunGoesOnAfterIt)
{
    // Lines: 1 insert, 2 COMMIT, 3 insert, 4 commit statement, 5 and 6 inserts.
    const std::string script = "INSERT INTO A VALUES (1);\r\nCOMMIT;\r\nINSERT INTO A VALUES (2);\r\ncommit;\r\n"
                               "INSERT INTO A VALUES (3);\r\nINSERT INTO A VALUES (4);\r\n";
    const fs::path file = addScript(0, script);
    connection.failOn = "VALUES (3)";
    EXPECT_THROW(run.Run(files()), std::runtime_error);
    connection.DropUncommitted();
    ASSERT_EQ(connection.records.count(patchDigest(script)), 1u);
    const PatchRecord part = connection.records.at(patchDigest(script));
    EXPECT_EQ(part.linesDone, 4u);
    EXPECT_EQ(part.lineCount, 6u);
    EXPECT_EQ(part.terminator, ";");
    const std::string told = withFailingPatchFile("engine refused");
    EXPECT_NE(told.find("Zeilen 1 bis 4 von 6"), std::string::npos) << told;
    EXPECT_NE(told.find("setzt nach Zeile 4 fort"), std::string::npos) << told;
    EXPECT_EQ(told.find("nichts festgeschrieben"), std::string::npos) << told;
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000"}));

    // Changed since: refused, named, nothing run.
    writePatchFile(file, "INSERT INTO A VALUES (3);\r\n");
    log.clear();
    connection.failOn.clear();
    try {
        run.Run(files());
        FAIL() << "ran";
    } catch (const EPatchFileChanged& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(part.digest), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("nichts ausgeführt"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.empty());

    // The same script again: the rest runs, once, and the run says so.
    writePatchFile(file, script);
    RecordingObserver recording;
    PatchRun again(connection, recording);
    again.SetDeleteFile(loggingDelete(log));
    again.Run(files());
    EXPECT_EQ(log, (Log{"start", "exec INSERT INTO A VALUES (3)", "exec INSERT INTO A VALUES (4)", "commit",
                        "delete UPD.CEP_000000"}));
    ASSERT_EQ(recording.notes.size(), 1u);
    EXPECT_NE(recording.notes[0].find("nach Zeile 4 fort"), std::string::npos) << recording.notes[0];
    EXPECT_TRUE(connection.records.at(patchDigest(script)).Whole());
}

// A commit that fails leaves it open whether it arrived; the report says that, not "rolled back".
TEST_F(PatchRunTest, FailedCommitIsToldAsUncertain)
{
    addScript(0, "INSERT INTO A VALUES (1);\r\nCOMMIT;\r\nINSERT INTO A VALUES (2);\r\n");
    connection.failOnCommit = 1;
    EXPECT_THROW(run.Run(files()), std::runtime_error);
    const std::string told = withFailingPatchFile("commit refused", FailureKind::LostConnection);
    EXPECT_NE(told.find("bis Zeile 2 von 3"), std::string::npos) << told;
    EXPECT_NE(told.find("nicht bekannt"), std::string::npos) << told;
    EXPECT_NE(told.find("Die Patch-Datei selbst ist in Ordnung"), std::string::npos) << told;
}

// A file changed while its script ran, after its last COMMIT line committed all of it: the report
// says the script is committed whole, not that it was rolled back or goes on.
TEST_F(PatchRunTest, FileChangedAfterItsLastCommitIsToldAsCommittedWhole)
{
    const fs::path file = addScript(0, "INSERT INTO A VALUES (1);\r\nCOMMIT;\r\n");
    connection.onExecute = [&](const std::string&) { writePatchFile(file, "INSERT INTO A VALUES (2);\r\n"); };
    EXPECT_THROW(run.Run(files()), EPatchFileChanged);
    const std::string told = withFailingPatchFile("changed");
    EXPECT_NE(told.find("ganz festgeschrieben"), std::string::npos) << told;
    EXPECT_EQ(told.find("zurückgenommen"), std::string::npos) << told;
}

// A script cut inside its last statement would run that statement in part: every such file is
// refused before any statement of any file, named; endings that close their statement run.
TEST_F(PatchRunTest, LastStatementWithoutItsTerminatorIsRefusedBeforeAnyStatement)
{
    const char* const cut[] = {
        "INSERT INTO A VALUES (1);\r\nINSERT INTO A VALUES (2)",
        "INSERT INTO A VALUES (1);\r\nINSERT INTO A VA",
        "SET TERM ^ ;\r\nCREATE PROCEDURE P AS BEGIN END",
        "SET TERM ^;\r\nINSERT INTO A VALUES (1);",  // a blank terminator never closes a statement
        "INSERT INTO A VALUES (1); -- the end",
    };
    for (const char* script : cut) {
        SCOPED_TRACE(script);
        for (const auto& old : files())
            fs::remove(old);
        log.clear();
        addScript(0, "INSERT INTO A VALUES (0);");
        const fs::path bad = addScript(1, script);
        try {
            run.Run(files());
            FAIL() << "ran";
        } catch (const EPatchScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Abschlusszeichen"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(remaining().size(), 2u);
    }
    const char* const whole[] = {
        "INSERT INTO A VALUES (1);\r\nCOMMIT",
        "SET TERM ^ ;\r\nCREATE PROCEDURE P AS BEGIN END^\r\nSET TERM ; ^",
        "INSERT INTO A VALUES (1);\r\n\r\n  \r\n",
    };
    for (const char* script : whole) {
        SCOPED_TRACE(script);
        for (const auto& old : files())
            fs::remove(old);
        addScript(0, script);
        EXPECT_NO_THROW(run.Run(files()));
        EXPECT_TRUE(remaining().empty());
    }
}

// The record is of what runs, not of the file's framing: the same patch saved with LF instead of
// CR LF does not run again.
TEST_F(PatchRunTest, SamePatchWithAnotherLineEndDoesNotRunAgain)
{
    const fs::path file = addScript(0, "INSERT INTO A VALUES (1);\r\n");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    run.Run(files());
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    bytes.erase(bytes.size() - 2, 1);
    std::ofstream(file, std::ios::binary) << bytes;
    log.clear();
    run.Run(files());
    EXPECT_EQ(log, (Log{"start", "delete UPD.CEP_000000", "commit"}));
}

// The set-aside name adds up to 19 bytes: a longer name could not be set aside once its script
// committed, so it is refused before any statement of any file.
TEST_F(PatchRunTest, NameTheSetAsideCannotHoldIsRefusedBeforeAnyStatement)
{
    addScript(0, "INSERT INTO A VALUES (1);");
    const std::string longest = std::string(kPatchFilePrefix) + std::string(PatchRun::kMaxNameBytes - 8, '1');
    const fs::path tooLong = dir.file(longest + "2");
    writePatchFile(tooLong, "INSERT INTO A VALUES (2);");
    try {
        run.Run(files());
        FAIL() << "ran";
    } catch (const EPatchFileNotDeletable& e) {
        EXPECT_NE(std::string(e.what()).find(tooLong.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("kein Patch-Skript ausgeführt"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(remaining().size(), 2u);
    // The longest name it takes runs and goes.
    fs::rename(tooLong, dir.file(longest));
    run.Run(files());
    EXPECT_TRUE(remaining().empty());
}

// Hidden files a killed run set aside: removed when their bytes are recorded as committed; bytes
// that never ran stay, named.
TEST_F(PatchRunTest, LeftoversOfAKilledRunAreRemovedWhenTheyRan)
{
    RecordingObserver recording;
    PatchRun observed(connection, recording);
    const fs::path ran = dir.file(".Dorvak-4711-UPD.CEP_000003");
    const fs::path neverRan = dir.file(".Dorvak-4712-upd.cep_000004");
    const fs::path other = dir.file(".Dorvak-x-UPD.CEP_000005");
    for (const fs::path& file : {ran, neverRan, other})
        writePatchFile(file, "INSERT INTO A VALUES ('" + file.filename().string() + "');");
    std::ifstream in(ran, std::ios::binary);
    connection.recorded[patchDigest(std::string(std::istreambuf_iterator<char>(in), {}))] = "UPD.CEP_000003";
    observed.RemoveLeftovers(dir.path());
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(fs::exists(neverRan));
    EXPECT_TRUE(fs::exists(other));
    ASSERT_EQ(recording.notes.size(), 2u);
    EXPECT_NE(recording.notes[0].find(ran.string() + " blieb von einem abgebrochenen Lauf"), std::string::npos);
    EXPECT_NE(recording.notes[1].find(neverRan.string() + " blieb von einem früheren Lauf liegen; ihr Inhalt lief nie"),
              std::string::npos);
}

// A FIFO under a set-aside name, or a file another user left there, is no leftover of a run: named,
// never touched.
TEST_F(PatchRunTest, LeftoverNamesOfOtherUsersOrNoFilesAreNamedAndLeftAlone)
{
    RecordingObserver recording;
    PatchRun observed(connection, recording);
    const fs::path fifo = dir.file(".Dorvak-4711-UPD.CEP_000001");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path foreign = dir.file(".Dorvak-4712-UPD.CEP_000002");
    writePatchFile(foreign, "INSERT INTO A VALUES (2);");
    connection.recorded[patchDigest("INSERT INTO A VALUES (2);")] = "UPD.CEP_000002";
    const bool asRoot = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
    observed.RemoveLeftovers(dir.path());
    EXPECT_TRUE(fs::exists(fs::symlink_status(fifo)));
    std::string told;
    for (const std::string& note : recording.notes)
        told += note + "\n";
    EXPECT_NE(told.find(fifo.string() + " ist eine benannte Pipe"), std::string::npos) << told;
    if (!asRoot)
        GTEST_SKIP() << "a file of another user needs root to make";
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(recording.notes.size(), 2u) << told;
    EXPECT_NE(told.find(foreign.string() + " gehört dem Benutzer mit der Nummer 65534"), std::string::npos) << told;
}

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

// Ten patch files, all read before the first statement; while the first one's statement runs, the
// files are changed on disk. What runs is what each file holds at its turn, and no file is deleted
// that holds bytes other than those that ran.
TEST_F(PatchRunTest, FilesChangedDuringTheRunRunAsTheyAreAtTheirTurnOrStay)
{
    const auto insert = [](int n) { return "INSERT INTO A VALUES (" + std::to_string(n) + ");\r\n"; };
    const auto bytesOf = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto replace = [&](const fs::path& file, const std::string& script) {
        writePatchFile(file.string() + ".new", script);
        fs::rename(file.string() + ".new", file);
    };
    struct Case {
        const char* name;
        std::function<void()> change;  // while UPD.CEP_000000's statement runs
        std::vector<int> executed;     // the values inserted, in order
        std::vector<std::string> left;  // the files left
        std::string keptBytesOf;       // a file left that must hold what the change wrote
    };
    std::string keptBytes;
    const Case cases[] = {
        {"replaced before its turn", [&] { replace(dir.file(patchFileName(1)), insert(101)); },
         {0, 101, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"overwritten in place before its turn", [&] { writePatchFile(dir.file(patchFileName(1)), insert(102)); },
         {0, 102, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"two files swapped",
         [&] {
             fs::rename(dir.file(patchFileName(1)), dir.file("swap"));
             fs::rename(dir.file(patchFileName(2)), dir.file(patchFileName(1)));
             fs::rename(dir.file("swap"), dir.file(patchFileName(2)));
         },
         {0, 2, 1, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"appended to before its turn",
         [&] { std::ofstream(dir.file(patchFileName(1)), std::ios::binary | std::ios::app) << config::EncryptText(insert(103)) << "\r\n"; },
         {0}, {"UPD.CEP_000001", "UPD.CEP_000002", "UPD.CEP_000003", "UPD.CEP_000004", "UPD.CEP_000005",
               "UPD.CEP_000006", "UPD.CEP_000007", "UPD.CEP_000008", "UPD.CEP_000009"}, "UPD.CEP_000001"},
        {"cut before its turn", [&] { fs::resize_file(dir.file(patchFileName(1)), 20); },
         {0}, {"UPD.CEP_000001", "UPD.CEP_000002", "UPD.CEP_000003", "UPD.CEP_000004", "UPD.CEP_000005",
               "UPD.CEP_000006", "UPD.CEP_000007", "UPD.CEP_000008", "UPD.CEP_000009"}, "UPD.CEP_000001"},
        // Its statement ran with the old script: nothing of it is committed, and the new one stays.
        {"the running file itself replaced", [&] { replace(dir.file(patchFileName(0)), insert(104)); },
         {0}, {"UPD.CEP_000000", "UPD.CEP_000001", "UPD.CEP_000002", "UPD.CEP_000003", "UPD.CEP_000004",
               "UPD.CEP_000005", "UPD.CEP_000006", "UPD.CEP_000007", "UPD.CEP_000008", "UPD.CEP_000009"},
         "UPD.CEP_000000"},
        {"the running file itself overwritten in place", [&] { writePatchFile(dir.file(patchFileName(0)), insert(105)); },
         {0}, {"UPD.CEP_000000", "UPD.CEP_000001", "UPD.CEP_000002", "UPD.CEP_000003", "UPD.CEP_000004",
               "UPD.CEP_000005", "UPD.CEP_000006", "UPD.CEP_000007", "UPD.CEP_000008", "UPD.CEP_000009"},
         "UPD.CEP_000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& old : files())
            fs::remove(old);
        for (int n = 0; n < 10; ++n)
            addScript(n, insert(n));
        Log caseLog;
        FakePatchConnection changing{caseLog};
        bool changed = false;
        changing.onExecute = [&](const std::string& sql) {
            if (changed || sql != "INSERT INTO A VALUES (0)")
                return;
            changed = true;
            c.change();
            if (!c.keptBytesOf.empty())
                keptBytes = bytesOf(dir.file(c.keptBytesOf));
        };
        PatchRun caseRun{changing, observer};
        caseRun.SetDeleteFile(loggingDelete(caseLog));
        if (c.left.empty())
            EXPECT_NO_THROW(caseRun.Run(files()));
        else
            EXPECT_THROW(caseRun.Run(files()), std::runtime_error);
        EXPECT_TRUE(changed);
        std::vector<int> executed;
        for (const std::string& entry : caseLog)
            if (entry.starts_with("exec INSERT INTO A VALUES ("))
                executed.push_back(std::stoi(entry.substr(std::string("exec INSERT INTO A VALUES (").size())));
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(remaining(), c.left);
        if (!c.keptBytesOf.empty()) {
            EXPECT_EQ(bytesOf(dir.file(c.keptBytesOf)), keptBytes);
            // Nothing of a run stopped at a changed file is committed after its last statement.
            EXPECT_NE(caseLog.back(), "commit");
        }
    }
}

// A file written to after its statements ran and were checked, right before its delete: those
// bytes never ran and must not go.
TEST_F(PatchRunTest, FileChangedBetweenItsRunAndItsDeleteStays)
{
    addScript(0, "INSERT INTO A VALUES (1);");
    addScript(1, "INSERT INTO A VALUES (2);");
    const fs::path first = dir.file(patchFileName(0));
    run.SetDeleteFile([&](const fs::path& file, std::string_view bytes) {
        writePatchFile(file, "INSERT INTO A VALUES (3);");
        log.push_back("delete " + file.filename().string());
        PatchRun::removeFromDisk(file, bytes);
    });
    EXPECT_THROW(run.Run(files()), EPatchFileChanged);
    EXPECT_EQ(log, (Log{"start", "exec INSERT INTO A VALUES (1)", "commit", "delete UPD.CEP_000000"}));
    EXPECT_EQ(remaining(), (std::vector<std::string>{"UPD.CEP_000000", "UPD.CEP_000001"}));
    EXPECT_EQ(readPatchScript(first), "INSERT INTO A VALUES (3);");
    // Nothing is left aside under another name.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace tolva::dorvak
