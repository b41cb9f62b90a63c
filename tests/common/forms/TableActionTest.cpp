// One-row look-ups on an embedded database with small procedures of the shape the patient windows
// call, in marker transactions of their own.
#include "common/forms/TableAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/diagnostics/SystemSettings.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tests/common/config/ConfigFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

namespace tolva::forms {
namespace {

// pVIEW_Station returns one row for X 1, a NULL row for 2 and no row otherwise, and raises a
// division error for 4. PVIEW_STATION_Arzt does the same with a second integer column.
// pVIEW_AllgArzt returns ID and NAME only for X 7.
constexpr const char* kProcedures = R"(
SET TERM ^ ;
-- The script reaches isql as UTF-8 bytes; the introducers say so.
CREATE PROCEDURE pVIEW_Station (X INTEGER) RETURNS (STATION VARCHAR(40)) AS
BEGIN
  IF (X = 1) THEN BEGIN STATION = _UTF8 'Station Süd'; SUSPEND; END
  IF (X = 2) THEN BEGIN STATION = NULL; SUSPEND; END
  IF (X = 4) THEN X = 1 / 0;
END^
CREATE PROCEDURE PVIEW_STATION_Arzt (X INTEGER) RETURNS (STATION VARCHAR(40), KIND INTEGER) AS
BEGIN
  IF (X = 1) THEN BEGIN STATION = 'Innere'; KIND = 3; SUSPEND; END
  IF (X = 2) THEN BEGIN STATION = 'Nord'; KIND = NULL; SUSPEND; END
  IF (X = 4) THEN X = 1 / 0;
END^
CREATE PROCEDURE pVIEW_AllgArzt (X INTEGER) RETURNS (ID INTEGER, NAME VARCHAR(60)) AS
BEGIN
  IF (X = 7) THEN BEGIN ID = 7; NAME = _UTF8 'Dr. Weiß'; SUSPEND; END
END^
SET TERM ; ^
)";

class TableActionTest : public config::testing::ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // A recorded version past the marker gate: every look-up writes its marker row.
        writeIni("[Settings]\r\nProgramVersion=4.0.0.1\r\n");
        const auto path = dir_.file("lookup.fdb");
        // The database is built from the schema, which holds the KEY_VALUE table that
        // committedMarkers counts. isql then adds the procedures.
        test::createDatabaseFromSchema(path);
        test::runIsql(path, kProcedures);
        db_.SetDBName(path.string());
        db_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        db_.Connect();
    }

    // Counts KEY_VALUE rows in a transaction of its own, so only marker rows that a look-up
    // committed are seen.
    int committedMarkers() {
        db::Transaction reader(&db_);
        reader.StartTransaction();
        db::Query q(&db_, &reader);
        q.SetSQL("SELECT COUNT(*) FROM KEY_VALUE");
        q.ExecQuery();
        const int n = q.Fields(0).AsInteger();
        q.Close();
        reader.Commit();
        return n;
    }

    test::TempDir dir_;
    db::Database db_;
};

TEST_F(TableActionTest, Get1ValueReadsTheFirstColumnOrLeavesTheValueEmpty) {
    struct Row {
        int x;
        std::string fields;
        std::string expected;
    };
    // A row, a NULL and no row are all tried. The NULL and the missing row both replace "stale"
    // with an empty value, and naming STATION explicitly gives the same result as the default.
    for (const Row& r : {Row{1, "", "Station Süd"}, Row{2, "", ""}, Row{3, "", ""}, Row{1, "STATION", "Station Süd"}}) {
        std::string value = "stale";
        Get1Value(db_, r.x, "pVIEW_Station", r.fields, value);
        EXPECT_EQ(value, r.expected) << r.x << " " << r.fields;
    }
    // The field list picks the column: NAME is the second output of the procedure.
    std::string name;
    Get1Value(db_, 7, "pVIEW_AllgArzt", "NAME", name);
    EXPECT_EQ(name, "Dr. Weiß");
    Get1Value(db_, 7, "pVIEW_AllgArzt", "", name);
    // With no field list the first output column is read, so the ID, 7, comes back as text.
    EXPECT_EQ(name, "7");
    // Each look-up committed its own marker row.
    EXPECT_EQ(committedMarkers(), 6);
}

// Each row starts from "stale" and 9, so every field the look-up sets is visible. A NULL second
// column and a missing row both give Kind 1, and a missing row also empties Text.
TEST_F(TableActionTest, Get2ValueKeepsKindOneForANullOrMissingSecondColumn) {
    struct Row {
        int x;
        std::string text;
        int kind;
    };
    for (const Row& r : {Row{1, "Innere", 3}, Row{2, "Nord", 1}, Row{3, "", 1}}) {
        constants::TGetStation station{"stale", 9};
        Get2Value(db_, r.x, "PVIEW_STATION_Arzt", station);
        EXPECT_EQ(station.Text, r.text) << r.x;
        EXPECT_EQ(station.Kind, r.kind) << r.x;
    }
}

TEST_F(TableActionTest, GetStationChoosesTheProcedureByMode) {
    constants::TGetStation station;
    // Station mode true calls pVIEW_Station. Both flags false calls pVIEW_AllgArzt, whose result
    // is NAME, with Kind left as passed, 5 here.
    GetStation(db_, 1, true, true, station);  // station mode wins
    EXPECT_EQ(station.Text, "Station Süd");
    station = {};
    GetStation(db_, 1, false, true, station);
    EXPECT_EQ(station.Text, "Innere");
    EXPECT_EQ(station.Kind, 3);
    station = {"", 5};
    GetStation(db_, 7, false, false, station);
    EXPECT_EQ(station.Text, "Dr. Weiß");
    EXPECT_EQ(station.Kind, 5);
}

TEST_F(TableActionTest, AnEngineErrorRollsTheLookUpBackAndReachesTheCaller) {
    std::string value = "stale";
    // The division error in the procedure surfaces as DbError, yet the value has already been
    // emptied.
    EXPECT_THROW(Get1Value(db_, 4, "pVIEW_Station", "", value), db::DbError);
    EXPECT_EQ(value, "");
    constants::TGetStation station{"stale", 9};
    EXPECT_THROW(Get2Value(db_, 4, "PVIEW_STATION_Arzt", station), db::DbError);
    // An unknown procedure also raises DbError from the engine.
    EXPECT_THROW(Get1Value(db_, 1, "NO_SUCH_PROC", "", value), db::DbError);
    // Neither marker row survived, and the connection still works.
    EXPECT_EQ(committedMarkers(), 0);
    // After three failed look-ups no marker is committed, and the same connection still answers.
    Get1Value(db_, 1, "pVIEW_Station", "", value);
    EXPECT_EQ(value, "Station Süd");
}

TEST_F(TableActionTest, NamesThatAreNotPlainIdentifiersAreRefusedBeforeTheDatabase) {
    std::string value;
    // Each of these procedure names is refused with std::invalid_argument: an empty name, text
    // after a call, a second word, a quoted name, or a name starting with a digit.
    for (const std::string proc : {"", "pVIEW_Station(1); --", "RDB$RELATIONS r", "\"pVIEW_Station\"", "1ABC"})
        EXPECT_THROW(Get1Value(db_, 1, proc, "", value), std::invalid_argument) << proc;
    // A field list may hold only names separated by commas; a trailing comma, a subquery or any
    // other text is refused.
    for (const std::string fields : {"NAME from RDB$DATABASE --", "ID,", "(SELECT 1)", "NAME; DROP"})
        EXPECT_THROW(Get1Value(db_, 7, "pVIEW_AllgArzt", fields, value), std::invalid_argument) << fields;
    // Blanks around the names and commas are accepted, and the first listed field, ID, is read.
    Get1Value(db_, 7, "pVIEW_AllgArzt", " ID , NAME ", value);
    EXPECT_EQ(value, "7");
    // Only this last look-up wrote a marker, so the refused calls never reached the database.
    EXPECT_EQ(committedMarkers(), 1);
}

TEST_F(TableActionTest, WithDebugAndLogTheFieldListLookUpIsWrittenToTheSqlLog) {
    namespace fs = std::filesystem;
    // The fixture runs the program with DEBUG and LOG. The version setting is written again, and
    // the settings object is freed before the log root is moved into the temp folder.
    runProgram(root_ / "Programs" / "Tarvex", {"DEBUG", "LOG"});
    writeIni("[Settings]\r\nProgramVersion=4.0.0.1\r\n");
    diagnostics::TSystemSettings::Free();
    diagnostics::TSystemSettings::setLogRoot(dir_.file("logs"));
    std::string value;
    Get1Value(db_, 1, "pVIEW_Station", "", value);  // the procedure call is not logged
    // A look-up without a field list writes no SQL log, so no Log folder exists yet.
    ASSERT_FALSE(fs::exists(dir_.file("logs") / "Log"));
    Get1Value(db_, 7, "pVIEW_AllgArzt", "NAME", value);
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(dir_.file("logs") / "Log"))
        texts.push_back(config::testing::readFile(entry.path()));
    // The log root and settings are reset before the ASSERT below, so a failed count does not
    // leave them set for later tests.
    diagnostics::TSystemSettings::setLogRoot({});
    diagnostics::TSystemSettings::Free();
    ASSERT_EQ(texts.size(), 1u);
    // The logged statement holds the field list, the procedure and its parameter.
    EXPECT_NE(texts[0].find("SELECT NAME from pVIEW_AllgArzt(7)"), std::string::npos) << texts[0];
}

TEST(MoveArray, FinalizeEmptiesIt) {
    int a = 0;
    // Two entries pointing at one local int are enough to show that finalising leaves the array
    // empty.
    MoveArray() = {&a, &a};
    FinalizeMoveArray();
    EXPECT_TRUE(MoveArray().empty());
}

}  // namespace
}  // namespace tolva::forms
