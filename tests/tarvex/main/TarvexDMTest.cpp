/*
 * Tests the data module TTarvexDM against a schema database. Each test writes a Tolva.ini with
 * writeProductIni, points the configuration at it with useProductIni, and constructs TTarvexDM
 * with a callback that counts quits. The tests then check the connection, the MARK_ABDATA_VISIBLE
 * procedure the module makes, and the dialogs it showed. A separate Checker connection inspects
 * the database from outside.
 */
#include "tarvex/main/TarvexDM.h"

#include "platform/db/Charset.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/main/UpdateOptions.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace tolva::tarvex {
namespace {

using testing::Checker;
using Rows = std::vector<std::string>;

class TarvexDMTest : public testing::SchemaDatabaseTest {
protected:
    // Runs after every test, so no test reads the ini that an earlier test chose through
    // useProductIni.
    void TearDown() override { config::TTolvaIniFile::ResetForTesting(); }

    // Records each dialog instead of showing it; the tests read dialogs->shown() to expect no
    // message, or exactly one.
    vcl::ScopedScriptedDialogs dialogs;
    std::filesystem::path ini = dir.file("Tolva.ini");
    // Counts calls of the callback given to each TTarvexDM: 0 in every test except the one without
    // a database name, which expects 1.
    int quits = 0;
};

TEST_F(TarvexDMTest, ConnectsWithTheIniLoginAndCreatesTheProcedure)
{
    testing::writeProductIni(ini, dbPath);
    testing::useProductIni(ini);
    TTarvexDM dm([this] { ++quits; });
    EXPECT_TRUE(dm.Connected());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(dialogs->shown().empty());
    EXPECT_FALSE(dm.pFIBTransCreateProc.Active());

    // The procedure releases the pending rows of every H_ABDATA table with NOT_VISIBLE.
    Checker checker(dbPath);
    // Only ABDATA_VERSION is written here, yet the next expectation finds its date in
    // H_ABDATA_VERSION with NOT_VISIBLE 1, beside the directly inserted row with 0.
    checker.exec("INSERT INTO ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('HA3', '20240101')");
    checker.exec("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('HA3', '20240115', 0)");
    EXPECT_EQ(checker.rows("SELECT VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION ORDER BY 1"),
              (Rows{"20240101|1", "20240115|0"}));
    // The pending row 20240101 goes from 1 to 0, and the row already at 0 stays 0.
    checker.exec("EXECUTE PROCEDURE MARK_ABDATA_VISIBLE");
    EXPECT_EQ(checker.rows("SELECT VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION ORDER BY 1"),
              (Rows{"20240101|0", "20240115|0"}));
}

// A start alters the procedure only when it is missing or differs: altering it takes a lock that a
// second Tarvex starting at the same time runs into.
TEST_F(TarvexDMTest, TheProcedureIsMadeOnlyWhenMissingOrDifferent)
{
    testing::writeProductIni(ini, dbPath);
    testing::useProductIni(ini);
    Checker checker(dbPath);
    // RDB$RECORD_VERSION changes when the procedure's row is rewritten, so equal values before and
    // after a start show that the start did not alter it.
    const std::string version = "SELECT RDB$RECORD_VERSION FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = "
                                "'MARK_ABDATA_VISIBLE'";
    // True only for a source that mentions NOT_VISIBLE, which neither stub body in the loop does.
    const std::string current = "SELECT POSITION('NOT_VISIBLE' IN RDB$PROCEDURE_SOURCE) > 0 FROM RDB$PROCEDURES "
                                "WHERE RDB$PROCEDURE_NAME = 'MARK_ABDATA_VISIBLE'";
    // Three states before a start: no procedure (empty string), a stub with the same signature,
    // and a stub with a parameter.
    for (const char* other : {"", "CREATE OR ALTER PROCEDURE MARK_ABDATA_VISIBLE AS BEGIN EXIT; END",
                              "CREATE OR ALTER PROCEDURE MARK_ABDATA_VISIBLE (X INTEGER) AS BEGIN EXIT; END"}) {
        SCOPED_TRACE(other);
        // Drops the procedure if it exists, so each case starts from none.
        checker.exec("EXECUTE BLOCK AS BEGIN IF (EXISTS (SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = "
                     "'MARK_ABDATA_VISIBLE')) THEN EXECUTE STATEMENT 'DROP PROCEDURE MARK_ABDATA_VISIBLE'; END");
        if (*other)
            checker.exec(other);
        {
            TTarvexDM dm([this] { ++quits; });
            EXPECT_TRUE(dm.ProcedureCurrent());
        }
        // After the first start, the procedure is the program's own, whichever state it replaced.
        EXPECT_EQ(checker.rows(current), Rows{"True"});
        const Rows made = checker.rows(version);
        {
            TTarvexDM dm([this] { ++quits; });
        }
        EXPECT_EQ(checker.rows(version), made) << "a start altered the program's own procedure";
    }
    EXPECT_EQ(quits, 0);
}

// The first Tarvex is still making the procedure (its transaction open) when a second one starts:
// the second neither waits for it nor fails with a deadlock.
TEST_F(TarvexDMTest, StartWhileAnotherStartAltersTheProcedure)
{
    testing::writeProductIni(ini, dbPath);
    testing::useProductIni(ini);
    { TTarvexDM first([this] { ++quits; }); }
    db::Database other;
    other.SetDBName(dbPath);
    other.SetDBParams({"user_name=SYSDBA"});
    // This transaction stays open, holding the procedure's lock until the Rollback below.
    db::Transaction altering(&other);
    other.SetDefaultTransaction(&altering);
    other.Connect();
    altering.StartTransaction();
    db::Query alter(&other, &altering);
    alter.SetParamCheck(false);
    alter.GoToFirstRecordOnExecute = false;
    alter.SetSQL(kCreateMarkAbdataVisibleSql);
    alter.ExecQuery();

    // The second start runs on another thread, so a blocked start fails the 60-second wait instead
    // of hanging the test.
    auto second = std::async(std::launch::async, [this] { TTarvexDM dm([this] { ++quits; }); });
    const bool ended = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the second start waits for the first one's procedure";
    // The rollback releases the lock before get(), so a blocked thread can finish and the future
    // can be collected.
    altering.Rollback();
    EXPECT_NO_THROW(second.get());
    EXPECT_EQ(quits, 0);
}

TEST_F(TarvexDMTest, NoDatabaseNameShowsTheMessageAndPostsAQuit)
{
    // An empty database name makes the constructor show an error and call the quit callback
    // instead of connecting.
    testing::writeProductIni(ini, "");
    testing::useProductIni(ini);
    TTarvexDM dm([this] { ++quits; });
    EXPECT_FALSE(dm.Connected());
    EXPECT_EQ(quits, 1);
    ASSERT_EQ(dialogs->shown().size(), 1u);
    // The operator learns which file to mend and which entry.
    EXPECT_EQ(dialogs->shown()[0].text, noDatabaseNamedMessage(ini));
    EXPECT_NE(dialogs->shown()[0].text.find(ini.string()), std::string::npos);
    EXPECT_NE(dialogs->shown()[0].text.find("[LoginDetails] Database"), std::string::npos);
    EXPECT_EQ(dialogs->shown()[0].type, vcl::MsgDlgType::Error);
    EXPECT_EQ(dialogs->shown()[0].flags, unsigned(vcl::mbOK));
}

TEST_F(TarvexDMTest, RefusedConnectionReachesTheCaller)
{
    // The file does not exist: the constructor throws DbError to the caller and does not call the
    // callback.
    testing::writeProductIni(ini, dir.file("missing.fdb").string());
    testing::useProductIni(ini);
    EXPECT_THROW(TTarvexDM([this] { ++quits; }), db::DbError);
    EXPECT_EQ(quits, 0);
}

TEST_F(TarvexDMTest, EachConnectionConvertsWithItsOwnCharacterSet)
{
    // The ini asks for UTF8 on the data module's connection; the window's stays WIN1252.
    testing::writeProductIni(ini, dbPath, "UTF8");
    testing::useProductIni(ini);
    TTarvexDM dm([this] { ++quits; });
    // An ASSERT, because both round trips depend on the UTF8 connection.
    ASSERT_EQ(dm.pFIBDatabase1.ConnectionCharset(), db::Charset::Utf8);

    db::Database window;
    window.SetDBName(dbPath);
    window.SetDBParams(updateConnectionParams());
    window.Connect();
    EXPECT_EQ(window.ConnectionCharset(), db::Charset::Win1252);

    // The text is 7 characters but 11 UTF-8 bytes; stored in the WIN1252 column, it takes the 7
    // bytes that OCTET_LENGTH checks.
    const std::string text = "\xE2\x82\xAC Gr\xC3\xB6\xC3\x9F" "e";  // "€ Größe"
    auto roundTrip = [&](db::Database& writer, db::Database& reader, const std::string& file) {
        db::Transaction write(&writer);
        write.StartTransaction();
        db::Query insert(&writer, &write);
        insert.SetSQL("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES (:f, :d, 0)");
        insert.ParamByName("f").SetString(file);
        insert.ParamByName("d").SetString("20240101");
        insert.ExecQuery();
        write.Commit();
        db::Transaction read(&reader);
        read.StartTransaction();
        db::Query select(&reader, &read);
        select.SetSQL("SELECT ABDATA_FILE, OCTET_LENGTH(ABDATA_FILE) FROM H_ABDATA_VERSION WHERE VALID_DATE = :d "
                      "AND ABDATA_FILE STARTING WITH :p");
        select.ParamByName("d").SetString("20240101");
        // The first 3 bytes are the euro sign in the first call and "Ä " in the second; they
        // select only the row just written.
        select.ParamByName("p").SetString(file.substr(0, 3));
        select.ExecQuery();
        EXPECT_FALSE(select.Eof());
        EXPECT_EQ(select.Fields(0).AsString(), file);
        // The column is WIN1252: one byte per character, whatever the connection spoke.
        EXPECT_EQ(select.Fields(1).AsInteger(), 7);
        select.Close();
        read.Commit();
    };
    roundTrip(dm.pFIBDatabase1, window, text);
    // The reverse direction: written through WIN1252 and read back through UTF8.
    roundTrip(window, dm.pFIBDatabase1, "\xC3\x84 Gr\xC3\xB6\xC3\x9F" "e");  // "Ä Größe"
}

}  // namespace
}  // namespace tolva::tarvex
