/*
 * Runs patch scripts through DbPatchConnection and PatchRun against a real database built from the
 * schema, then checks the database over separate connections and the patch folder on disk. Each
 * fixture test gets a fresh temporary folder and database. Scripts are written enciphered under
 * numbered names, and a file that is gone after a run is one whose script was taken.
 * DORVAK_PATCH_RUN is read directly to check what was recorded of each script, including how far a
 * failed one got. Two more tests cover the login parameters and the start-up version check with
 * its kept attachment and marker rows.
 */
#include "dorvak/PatchDatabase.h"

#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchRun.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/db/Database.h"
#include "tests/dorvak/PatchDatabaseQuery.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

class PatchDatabaseTest : public ::testing::Test {
protected:
    // Each test starts from a database freshly made from the schema in its own temporary folder.
    void SetUp() override { test::createDatabaseFromSchema(database); }

    // Opens its own patch connection per call, so it sees only what a run has committed, not work
    // still open in a run's transaction.
    std::string scalar(const std::string& sql) { return patch_test::scalarOf(database.string(), sql); }
    // Enciphers the script under the numbered name, e.g. n = 42 gives UPD.CEP_000042; files()
    // lists them in order of n only while n stays below a million, since UPD.CEP_1000000 sorts
    // before UPD.CEP_200000.
    void addScript(std::size_t n, const std::string& script) { writePatchFile(dir.file(patchFileName(n)), script); }
    // Takes only files with the patch prefix; a script's file is deleted once its work is
    // committed, so an empty list means every script was taken.
    std::vector<fs::path> files() { return ListPatchFiles(dir.path(), kPatchFilePrefix); }

    test::TempDir dir{"dorvak-db"};
    // Declared after dir because members are initialised in declaration order and this needs dir's
    // folder.
    fs::path database = dir.file("patch.fdb");
    // Plain observer for runs whose progress these tests do not inspect.
    PatchRunObserver quiet;
};

TEST_F(PatchDatabaseTest, ScriptsRunOnTheEngineWithTheirOwnCommitsAndSetTerm)
{
    // SET TERM switches the terminator to ^ so the semicolon inside the procedure body does not
    // end CREATE PROCEDURE; the script also mixes COMMIT WORK with COMMIT and uses CR LF line
    // ends.
    addScript(0,
              "CREATE TABLE PT (ID INTEGER NOT NULL, NAME VARCHAR(40));\r\n"
              "COMMIT WORK;\r\n"
              "SET TERM ^ ;\r\n"
              "CREATE PROCEDURE PT_ADD (AID INTEGER, ANAME VARCHAR(40)) AS\r\n"
              "BEGIN\r\n"
              "  INSERT INTO PT (ID, NAME) VALUES (:AID, :ANAME);\r\n"
              "END^\r\n"
              "SET TERM ; ^\r\n"
              "COMMIT;\r\n");
    // A lower-case commit runs as a statement and ends the transaction on the server; the next
    // statement starts a new one. A select runs and its row is not read.
    addScript(1,
              "EXECUTE PROCEDURE PT_ADD(1, 'Größe: 1');\n"
              "commit;\n"
              "INSERT INTO PT VALUES (2, 'zwei');\n"
              "SELECT COUNT(*) FROM PT;\n");
    {
        // Connection and run live in a block so they are gone before the checks open their own
        // connections.
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        run.Run(files());
    }
    EXPECT_TRUE(files().empty());
    // LIST joins the rows in ID order; the non-ASCII text must come back unchanged through the
    // WIN1252 character set of the patch connection.
    EXPECT_EQ(scalar("SELECT LIST(ID || '=' || NAME, ',') FROM (SELECT ID, NAME FROM PT ORDER BY ID)"),
              "1=Größe: 1,2=zwei");
}

TEST_F(PatchDatabaseTest, FailureRollsBackOnlyTheFailingScriptsOpenWork)
{
    // Script 0 commits whole; script 1 commits value 2 by its COMMIT line, then fails on the
    // unknown table, so value 3 is taken back and script 2 never starts.
    addScript(0, "CREATE TABLE PT (ID INTEGER NOT NULL);\nCOMMIT;\nINSERT INTO PT VALUES (1);");
    addScript(1, "INSERT INTO PT VALUES (2);\nCOMMIT;\nINSERT INTO PT VALUES (3);\nINSERT INTO NO_SUCH_TABLE VALUES (4);");
    addScript(2, "INSERT INTO PT VALUES (5);");
    try {
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        run.Run(files());
        FAIL() << "the run should fail";
    } catch (const db::DbError& e) {
        // The error carries the engine's SQL code and the failing statement without its
        // terminator.
        EXPECT_EQ(e.sqlCode(), -204) << e.what();
        EXPECT_EQ(e.sql(), "INSERT INTO NO_SUCH_TABLE VALUES (4)");
    }
    // The failing script's file and the one after it stay; only script 0's file went.
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(scalar("SELECT LIST(ID, ',') FROM (SELECT ID FROM PT ORDER BY ID)"), "1,2");
}

// A record of how far a script got holds on the engine, its terminator included: the rerun goes on
// with "^" where the failed run left off.
TEST_F(PatchDatabaseTest, RecordedPartGoesOnWithItsTerminator)
{
    const std::string script = "SET TERM ^ ;\r\nCREATE TABLE PART_ONE (ID INTEGER)^\r\nCOMMIT^\r\n"
                               "INSERT INTO PART_ONE VALUES (1)^\r\nINSERT INTO PART_TWO VALUES (2)^\r\n";
    addScript(0, script);
    {
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        EXPECT_THROW(run.Run(files()), db::DbError);
    }
    EXPECT_EQ(scalar("SELECT LINES_DONE || '/' || LINE_COUNT || ' ' || CAST(TERMINATOR AS VARCHAR(4) CHARACTER SET "
                     "WIN1252) FROM DORVAK_PATCH_RUN WHERE DIGEST = '" + patchDigest(script) + "'"),
              "3/5 ^");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PART_ONE"), "0");
    patch_test::executeOn(database.string(), {"CREATE TABLE PART_TWO (ID INTEGER)"});
    {
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        run.Run(files());
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PART_ONE"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PART_TWO"), "1");
    EXPECT_EQ(scalar("SELECT LINES_DONE || '/' || LINE_COUNT FROM DORVAK_PATCH_RUN"), "5/5");
    EXPECT_TRUE(files().empty());
}

// A database whose table an older Dorvak made (no columns of how far a script got, digests of the
// files' bytes) gets the columns, and its records still keep their scripts from running again.
TEST_F(PatchDatabaseTest, TableOfAnOlderDorvakIsExtendedAndItsRecordsStillCount)
{
    addScript(0, "CREATE TABLE RAN_BEFORE (ID INTEGER);\r\n");
    // Reads the enciphered file's bytes, since the older layout keyed its records by a digest of
    // those bytes rather than of the script text.
    std::ifstream in(dir.file(patchFileName(0)), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Over a connection of its own: a patch connection would make the table as it is now.
    const auto older = [&](const std::string& sql) {
        // One connection per statement: connect, start, execute, close the query, commit and
        // disconnect, so each change is committed before the next.
        db::Database plain;
        db::Transaction transaction(&plain);
        plain.SetDBName(database.string());
        plain.SetDBParams(patchConnectionParams());
        plain.SetDefaultTransaction(&transaction);
        plain.Connect();
        transaction.StartTransaction();
        db::Query query(&plain, &transaction);
        query.SetSQL(sql);
        query.ExecQuery();
        query.Close();
        transaction.Commit();
        plain.Disconnect();
    };
    // The older layout has no LINES_DONE, LINE_COUNT or TERMINATOR columns.
    older("DROP TABLE DORVAK_PATCH_RUN");
    older("CREATE TABLE DORVAK_PATCH_RUN (DIGEST VARCHAR(64) NOT NULL PRIMARY KEY, FILE_NAME VARCHAR(255) NOT NULL, "
          "RUN_AT TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL)");
    // Marks script 0 as run under the older digest, so the run must not run it: RAN_BEFORE must
    // not appear.
    older("INSERT INTO DORVAK_PATCH_RUN (DIGEST, FILE_NAME) VALUES ('" + patchDigest(bytes) + "', 'UPD.CEP_000000')");
    addScript(1, "CREATE TABLE RUNS_NOW (ID INTEGER);\r\n");
    {
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        run.Run(files());
    }
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RAN_BEFORE'"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RUNS_NOW'"), "1");
    // The older record has no line counts, so COALESCE shows it as older; the new script's record,
    // after it by file name, has its one line done.
    EXPECT_EQ(scalar("SELECT LIST(COALESCE(LINES_DONE || '/' || LINE_COUNT, 'older'), ',') FROM (SELECT * FROM "
                     "DORVAK_PATCH_RUN ORDER BY FILE_NAME)"),
              "older,1/1");
}

TEST_F(PatchDatabaseTest, DemoScriptsRunAndRunAgain)
{
    // CreatePatchFiles writes into a PatchFiles folder under made; each file is then moved into
    // the fixture folder to be run.
    test::TempDir made("dorvak-demo");
    // The second round delivers the same three scripts again, and the folder must still end up
    // empty.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (const fs::path& file : CreatePatchFiles(DORVAK_DEMO_DIR, made.path()))
            fs::rename(file, dir.file(file.filename().string()));
        ASSERT_EQ(files().size(), 3u);
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        run.Run(files());
        EXPECT_TRUE(files().empty());
    }
    EXPECT_EQ(scalar("SELECT NOTE FROM DEMO_PATCH_NOTE WHERE ID = 2"), "Prozedur angelegt: Größe, Maß");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DEMO_PATCH_NOTE"), "3");
}

// The schema's patch for databases made before the audit's run index took the key runs as a patch
// script, and again.
TEST_F(PatchDatabaseTest, AuditIndexPatchRunsAsAPatchScript)
{
    // Puts the database back into its state before the patch: no sequence, and the index on RUN_ID
    // alone.
    test::runIsql(database, "DROP SEQUENCE GEN_TARVEX_RUN_DONE;\nDROP INDEX AUDIT_ABDATA_PGR2_APO_RUN;\n"
                            "CREATE INDEX AUDIT_ABDATA_PGR2_APO_RUN ON AUDIT_ABDATA_PGR2_APO (RUN_ID);\nCOMMIT;\n");
    std::ifstream in(test::schemaDir() / "patches" / "audit_run_index.sql", std::ios::binary);
    const std::string patch((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable patch file reads as empty; this stops the test before it runs an
    // empty script.
    ASSERT_FALSE(patch.empty());
    const std::string segments = "SELECT LIST(TRIM(RDB$FIELD_NAME), ',') FROM (SELECT RDB$FIELD_NAME FROM "
                                 "RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME = 'AUDIT_ABDATA_PGR2_APO_RUN' "
                                 "ORDER BY RDB$FIELD_POSITION)";
    ASSERT_EQ(scalar(segments), "RUN_ID");
    // Each round writes the patch anew as script 0; the second round delivers it to a database the
    // first round already patched.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        addScript(0, patch);
        DbPatchConnection connection(database.string());
        PatchRun run(connection, quiet);
        run.Run(files());
        EXPECT_TRUE(files().empty());
    }
    // After both rounds the index has these four columns in this order and the sequence exists
    // once.
    EXPECT_EQ(scalar(segments), "RUN_ID,PZN,DATE_CHANGE,TYP");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'GEN_TARVEX_RUN_DONE'"), "1");
}

TEST(PatchConnectionTest, LoginFromTheSettingWithWin1252)
{
    test::TempDir dir("dorvak-login");
    const auto params = patchConnectionParams();
    ::setenv("ISC_USER", "PATCHER", 1);
    ::setenv("ISC_PASSWORD", "from-env", 1);
    // ISC_USER and ISC_PASSWORD take the place of the default user and password; both are unset
    // right after so no later test sees them.
    const auto fromEnv = patchConnectionParams();
    ::unsetenv("ISC_USER");
    ::unsetenv("ISC_PASSWORD");
    // In both cases the parameters come in this order: password, user, WIN1252 character set and
    // an empty role.
    EXPECT_EQ(params, (std::vector<std::string>{"password=" + config::defaultPassword(), "user_name=SYSDBA",
                                                "lc_ctype=WIN1252", "sql_role_name="}));
    EXPECT_EQ(fromEnv, (std::vector<std::string>{"password=from-env", "user_name=PATCHER", "lc_ctype=WIN1252",
                                                 "sql_role_name="}));
    // Connecting to a file that does not exist throws from the constructor.
    EXPECT_THROW(DbPatchConnection(dir.file("missing.fdb").string()), db::DbError);
}

TEST_F(PatchDatabaseTest, StartUpCheckReadsTheVersionAndWritesTheMarkerPastTheGate)
{
    const fs::path ini = dir.file("Tolva.ini");
    // Writes an ini with the given program version and the enciphered database path, points the
    // command line's -i option at it, drops the cached ini so it is read anew, and runs the check.
    auto check = [&](const fs::path& db, const std::string& productVersion) {
        std::ofstream(ini, std::ios::binary) << "[Settings]\r\nProgramVersion=" << productVersion
                                             << "\r\n[LoginDetails]\r\nDatabase=" << config::EncryptText(db.string())
                                             << "\r\n";
        config::setCommandLine({(dir.path() / "Programs" / "Dorvak").string(), "-i" + ini.string()});
        config::TTolvaIniFile::ResetForTesting();
        return ReadDatabaseVersion();
    };
    const std::string markers = "SELECT COUNT(*) FROM KEY_VALUE WHERE KEY = 'TOLVA-KEYMARKER'";
    EXPECT_EQ(check(database, "3.76.11.9999"), scalar("SELECT VERSION FROM SYS_VERSION_701"));
    EXPECT_EQ(scalar(markers), "0");
    check(database, "3.76.12.0");
    EXPECT_EQ(scalar(markers), "1");
    check(database, "4.0.0.0");
    EXPECT_EQ(scalar(markers), "2");

    // A silent run keeps the check's attachment, its work committed, until its own connection is there.
    const std::string others = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SYSTEM_FLAG = 0";
    // With keeping on, the check's attachment stays open after it returns; others counts
    // attachments besides scalar's own that are not system ones.
    keepDatabaseCheckAttachment(true);
    check(database, "4.0.0.0");
    EXPECT_EQ(scalar(others), "1");
    EXPECT_EQ(scalar(markers), "3");
    check(database, "3.76.11.9999");  // a second check lets the first attachment go
    EXPECT_EQ(scalar(others), "1");
    // Releasing closes the kept attachment; with keeping off a check leaves none behind.
    releaseDatabaseCheckAttachment();
    EXPECT_EQ(scalar(others), "0");
    keepDatabaseCheckAttachment(false);
    check(database, "3.76.11.9999");
    EXPECT_EQ(scalar(others), "0");

    const fs::path empty = dir.file("empty.fdb");
    // A database without the schema's tables: the check connects, then fails to read.
    test::createEmptyDatabase(empty);
    EXPECT_THROW(check(empty, "3.76.11.9999"), db::DbError);  // no SYS_VERSION_701
    // The flag separates a failed connect from a failure after connecting, and the next successful
    // check clears it.
    EXPECT_FALSE(databaseCheckCouldNotConnect());
    EXPECT_THROW(check(dir.file("missing.fdb"), "3.76.11.9999"), db::DbError);
    EXPECT_TRUE(databaseCheckCouldNotConnect());
    check(database, "3.76.11.9999");
    EXPECT_FALSE(databaseCheckCouldNotConnect());
    // Drops the cached ini so later tests do not read this test's file.
    config::TTolvaIniFile::ResetForTesting();
}

}  // namespace
}  // namespace tolva::dorvak
