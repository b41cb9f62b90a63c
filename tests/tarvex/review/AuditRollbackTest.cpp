#include "tarvex/review/AuditRollback.h"

#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/StructuredImport.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"
#include "tarvex/review/ChangeReview.h"
#include "tests/tarvex/review/ReviewTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace tolva::tarvex {
namespace {

using Rows = testing::Rows;

using AuditRollbackTest = testing::ReviewDayTest;

TEST_F(AuditRollbackTest, RejectingTheDayRestoresEveryRowAsReleasedBeforeIt)
{
    runTheDay();
    const db::Date today = Today();
    const std::vector<std::string> tables = ChangedTablesSince(database, today);
    EXPECT_EQ(tables, (std::vector<std::string>{"ABDATA_ADR_APO", "ABDATA_LAE_APO", "ABDATA_VERSION"}));

    const RollbackResult result = RollBackAuditChanges(database, tables, today);

    EXPECT_EQ(snapshot(), released);
    // The before image's NULL, quote, double quote and umlauts are back, not the day's values.
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, NOT_VISIBLE "
                            "FROM H_ABDATA_ADR_APO WHERE ADR_APO_KEY = 'A1'"),
              Rows{"O'Brien \"Größe\" Straße|<null>|2024-01-01|0|0"});
    // The empty text of A2 is written back too, and its deletion is undone.
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG, DELETED, DATE_CHANGE FROM H_ABDATA_ADR_APO "
                            "WHERE ADR_APO_KEY = 'A2' AND BEZEICHNUNG = ''"),
              Rows{"|0|2024-01-15"});
    // A5 waits for release again in yesterday's state; A6 was not part of the day.
    EXPECT_EQ(checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG, NOT_VISIBLE FROM H_ABDATA_ADR_APO "
                            "WHERE ADR_APO_KEY IN ('A5', 'A6') ORDER BY 1"),
              (Rows{"A5|Gestern|1", "A6|Auch gestern|1"}));
    EXPECT_TRUE(ChangedTablesSince(database, today).empty()) << "no audit row of the day is left";
    EXPECT_EQ(result.restoredRows, 4) << "A1, A2, A5 and DE";
    EXPECT_EQ(result.removedRows, 2) << "A3 and the version row";
}

// A released row with a single image of the day has no before image: it is left as it is, and so
// is its image.
TEST_F(AuditRollbackTest, SingleImageOfTheDayIsLeftAlone)
{
    runTheDay();
    checker->exec("INSERT INTO AUDIT_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                  "NOT_VISIBLE, CHANGE_DATE) VALUES ('A4', 'Einzeln', NULL, '2020-01-01', 0, 0, CURRENT_TIMESTAMP)");
    const db::Date today = Today();
    const RollbackResult result = RollBackAuditChanges(database, ChangedTablesSince(database, today), today);
    EXPECT_EQ(result.restoredRows, 4);
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG, LAE_APO_IDX FROM H_ABDATA_ADR_APO WHERE ADR_APO_KEY = 'A4'"),
              Rows{"Unverändert|DE"});
    EXPECT_EQ(checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG FROM AUDIT_ABDATA_ADR_APO "
                            "WHERE CHANGE_DATE >= CURRENT_DATE"),
              Rows{"A4|Einzeln"});
}

// The day is the run's, not the clock's: a review answered after midnight still undoes all of the
// run (invisible rows and in-place changes alike, on both sides of midnight), and a later day
// touches nothing.
TEST_F(AuditRollbackTest, DayIsTheRunDayNotTheClock)
{
    const auto dayOffset = [&](int days) {
        db::Query q(&database, &transaction);
        q.AutoStartTransaction = true;
        q.SetSQL("SELECT CURRENT_DATE + " + std::to_string(days) + " FROM RDB$DATABASE");
        q.ExecQuery();
        const db::Date date = q.Fields(0).AsDate();
        q.Close();
        transaction.Commit();
        return date;
    };
    runTheDay();
    const Rows afterRun = snapshot();
    RollbackResult result = RollBackAuditChanges(database, ChangedTablesSince(database, Today()), dayOffset(1));
    EXPECT_EQ(snapshot(), afterRun);
    EXPECT_EQ(result.restoredRows + result.removedRows, 0);

    // The run started yesterday and wrote the countries after midnight: its images of the
    // addresses and versions one day older (the earlier run's two days), the countries' today.
    checker->exec("UPDATE AUDIT_ABDATA_ADR_APO SET CHANGE_DATE = DATEADD(-1 DAY TO CHANGE_DATE) "
                  "WHERE CHANGE_DATE < CURRENT_DATE");
    for (const char* table : {"AUDIT_ABDATA_ADR_APO", "AUDIT_ABDATA_VERSION"})
        checker->exec(std::string("UPDATE ") + table + " SET CHANGE_DATE = DATEADD(-1 DAY TO CHANGE_DATE) "
                      "WHERE CHANGE_DATE >= CURRENT_DATE");
    const db::Date runDay = dayOffset(-1);
    const std::vector<std::string> tables = ChangedTablesSince(database, runDay);
    EXPECT_EQ(tables, (std::vector<std::string>{"ABDATA_ADR_APO", "ABDATA_LAE_APO", "ABDATA_VERSION"}));
    result = RollBackAuditChanges(database, tables, runDay);
    EXPECT_EQ(snapshot(), released) << "the earlier run's images stay";
    EXPECT_EQ(result.restoredRows, 4);
    EXPECT_EQ(result.removedRows, 2);
}

// A run that changes a row before and again after midnight: the audit trigger sees two calendar
// days, the rollback must still reach the state from before the run. The clock is faked by moving
// the images the run wrote before "midnight" to yesterday, as if the database's clock had passed
// midnight between the two changes.
TEST_F(AuditRollbackTest, RunAcrossMidnightIsUndoneWhole)
{
    const auto yesterday = [&] {
        const std::string day = checker->rows("SELECT CURRENT_DATE - 1 FROM RDB$DATABASE").at(0);
        return db::Date{std::stoi(day.substr(0, 4)), std::stoi(day.substr(5, 2)), std::stoi(day.substr(8, 2))};
    };
    const auto beforeMidnight = [&] {
        for (const char* table : {"AUDIT_ABDATA_ADR_APO", "AUDIT_ABDATA_LAE_APO"})
            checker->exec(std::string("UPDATE ") + table +
                          " SET CHANGE_DATE = DATEADD(-1 DAY TO CHANGE_DATE) WHERE CHANGE_DATE >= CURRENT_DATE");
    };
    BeginAuditRun(database);
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Vor Mitternacht' WHERE ADR_APO_KEY = 'A1'");
    checker->exec("UPDATE ABDATA_LAE_APO SET BEZEICHNUNG = 'Vor Mitternacht' WHERE LAE_APO_KEY = 'DE'");
    checker->exec("INSERT INTO ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) "
                  "VALUES ('A3', 'Neu vor Mitternacht', '2026-03-15', 0)");
    beforeMidnight();
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Nach Mitternacht' WHERE ADR_APO_KEY = 'A1'");
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Nach Mitternacht' WHERE ADR_APO_KEY = 'A3'");
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Nur nach Mitternacht' WHERE ADR_APO_KEY = 'A4'");

    const db::Date runDay = yesterday();
    const RollbackResult result = RollBackAuditChanges(database, ChangedTablesSince(database, runDay), runDay);
    EXPECT_EQ(snapshot(), released);
    EXPECT_EQ(result.restoredRows, 3) << "A1, A4 and DE";
    EXPECT_EQ(result.removedRows, 1) << "A3";
}

// A rejection undoes its own run only: an earlier run of the same day, reviewed and kept, stays.
TEST_F(AuditRollbackTest, EarlierRunOfTheSameDayStays)
{
    BeginAuditRun(database);
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Erster Lauf' WHERE ADR_APO_KEY = 'A1'");
    BeginAuditRun(database);
    checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Zweiter Lauf' WHERE ADR_APO_KEY = 'A1'");
    const RollbackResult result = RollBackAuditChanges(database, ChangedTablesSince(database, Today()), Today());
    EXPECT_EQ(result.restoredRows, 1);
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG, NOT_VISIBLE FROM H_ABDATA_ADR_APO WHERE ADR_APO_KEY = 'A1'"),
              Rows{"Erster Lauf|0"});
}

// A released row that a run makes wait again (written straight into its table with NOT_VISIBLE 1,
// as a version row for the review is) is given back released by a rejection, never deleted.
TEST_F(AuditRollbackTest, ReleasedRowMadeToWaitAgainComesBackReleased)
{
    checker->exec("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('EXAMPLE', '20240101', 0)");
    checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
                  "VALUES ('A7', 'Freigegeben', '2024-01-01', 0, 0)");
    BeginAuditRun(database);
    checker->exec("UPDATE OR INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) "
                  "VALUES ('EXAMPLE', '20240101', 1) MATCHING (ABDATA_FILE, VALID_DATE)");
    checker->exec("UPDATE H_ABDATA_ADR_APO SET BEZEICHNUNG = 'Wartet', NOT_VISIBLE = 1 WHERE ADR_APO_KEY = 'A7'");
    checker->exec("UPDATE H_ABDATA_ADR_APO SET BEZEICHNUNG = 'Wartet noch' WHERE ADR_APO_KEY = 'A7'");
    const RollbackResult result = RollBackAuditChanges(database, ChangedTablesSince(database, Today()), Today());
    EXPECT_EQ(result.removedRows, 0);
    EXPECT_EQ(checker->rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION"),
              Rows{"EXAMPLE|20240101|0"});
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG, NOT_VISIBLE FROM H_ABDATA_ADR_APO WHERE ADR_APO_KEY = 'A7'"),
              Rows{"Freigegeben|0"});
    EXPECT_EQ(checker->rows("SELECT COUNT(*) FROM AUDIT_ABDATA_VERSION"), Rows{"0"});
}

// The structured import of a file released before, taken again for the review and rejected:
// what was released before the run is all there, released, and nothing waits.
TEST_F(AuditRollbackTest, RejectingAReimportKeepsWhatWasReleasedBefore)
{
    const std::filesystem::path programs = dir.path() / "Programs", updates = dir.path() / "Tarvex";
    std::filesystem::create_directories(programs);
    std::filesystem::create_directories(updates);
    abdata::testing::writeText(programs / "Tarvex.ini", abdata::testing::exampleIni());
    abdata::testing::StructuredFile file;
    file.records = {{'I', {{"01", "0001"}, {"02", "Freigegeben"}, {"03", "1"}}}};
    file.write(updates);
    const auto import = [&](bool visible) {
        abdata::StructuredImportRequest request;
        request.IniFile = programs / "Tarvex.ini";
        request.UpdateFolder = updates;
        request.Extension = "UPD";
        request.Visible = visible;
        db::Transaction write(&database);
        return abdata::ImportAbdataFiles(request, database, write, nullptr);
    };
    ASSERT_FALSE(import(true).Incomplete());
    const auto state = [&] {
        Rows all = checker->rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = "
                                 "'EXAMPLE'");
        for (const auto& r : checker->rows("SELECT PZN, BEZEICHNUNG, MENGE, ACTIVE_FROM, DELETED, NOT_VISIBLE "
                                           "FROM H_ABDATA_EXAMPLE ORDER BY 1, 4"))
            all.push_back(r);
        return all;
    };
    const Rows releasedImport = state();
    ASSERT_EQ(releasedImport, (Rows{"EXAMPLE|20240101|0", "0001|Freigegeben|1|2024-01-01|0|0"}));

    BeginAuditRun(database);
    file.records.push_back({'I', {{"01", "0002"}, {"02", "Neu"}}});
    file.records[0] = {'U', {{"01", "0001"}, {"03", "5"}}};
    file.write(updates);
    ASSERT_FALSE(import(false).Incomplete());
    const RollbackResult result = RollBackAuditChanges(database, ChangedTablesSince(database, Today()), Today());
    EXPECT_EQ(state(), releasedImport);
    EXPECT_EQ(result.removedRows, 1) << "0002";
    EXPECT_TRUE(ChangedTablesSince(database, Today()).empty());
}

// Every one of these is refused before anything changes: the first table would otherwise be
// rolled back already.
TEST_F(AuditRollbackTest, UnusableTableIsFoundBeforeAnythingChanges)
{
    addTableWithoutUniqueIndex();
    checker->exec("CREATE TABLE H_ABDATA_NARROW (NAME VARCHAR(20) NOT NULL PRIMARY KEY, NOT_VISIBLE INTEGER)");
    checker->exec("CREATE TABLE AUDIT_ABDATA_NARROW (NAME VARCHAR(20), EXTRA INTEGER, NOT_VISIBLE INTEGER, "
                  "CHANGE_DATE TIMESTAMP)");
    checker->exec("INSERT INTO AUDIT_ABDATA_NARROW VALUES ('x', 1, 0, CURRENT_TIMESTAMP)");
    runTheDay();
    const Rows afterRun = snapshot();
    const db::Date today = Today();
    EXPECT_EQ(ChangedTablesSince(database, today),
              (std::vector<std::string>{"ABDATA_ADR_APO", "ABDATA_LAE_APO", "ABDATA_NARROW", "ABDATA_NOKEY",
                                        "ABDATA_VERSION"}));

    struct Case {
        const char* table;
        std::string message;
    };
    for (const Case& c : {Case{"ABDATA_NOKEY", NoUniqueIndexMessage("ABDATA_NOKEY")},
                          Case{"ABDATA_NARROW",
                               "Table H_ABDATA_NARROW has no column EXTRA of AUDIT_ABDATA_NARROW."},
                          Case{"ABDATA_ADR_APO\" WHERE 1=1 --",
                               "Table ABDATA_ADR_APO\" WHERE 1=1 --: H_ABDATA_ADR_APO\" WHERE 1=1 -- does not "
                               "exist."}}) {
        try {
            RollBackAuditChanges(database, {"ABDATA_ADR_APO", "ABDATA_LAE_APO", c.table}, today);
            ADD_FAILURE() << c.table << ": no exception";
        } catch (const EAuditRollBackException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(snapshot(), afterRun) << c.table;
    }
    EXPECT_EQ(NoUniqueIndexMessage("ABDATA_NOKEY"),
              "Kann Audit-Informationen umzukehren. Bitte kontaktieren Vcq Unterstützung mit den folgenden "
              "Fehlermeldungen Details.\rTable ABDATA_NOKEY has no unique index. ");
}

TEST_F(AuditRollbackTest, FailureMidwayLeavesNothingHalfRolledBack)
{
    runTheDay();
    // The countries' before image cannot be written back (DELETED is NOT NULL in the table), so the
    // statement fails after the addresses were already rolled back in the same transaction.
    checker->exec("UPDATE AUDIT_ABDATA_LAE_APO SET DELETED = NULL WHERE BEZEICHNUNG = 'Deutschland'");
    const Rows afterRun = snapshot();
    const db::Date today = Today();
    EXPECT_THROW(RollBackAuditChanges(database, ChangedTablesSince(database, today), today), db::DbError);
    EXPECT_EQ(snapshot(), afterRun);
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG FROM H_ABDATA_LAE_APO"), Rows{"Germany"});
    EXPECT_EQ(checker->rows("SELECT COUNT(*) FROM AUDIT_ABDATA_LAE_APO"), Rows{"2"});

    // Mended, the same rollback goes through.
    checker->exec("UPDATE AUDIT_ABDATA_LAE_APO SET DELETED = 0 WHERE DELETED IS NULL");
    RollBackAuditChanges(database, ChangedTablesSince(database, today), today);
    EXPECT_EQ(snapshot(), released);
}

TEST_F(AuditRollbackTest, RowBusyInAnotherConnectionFailsAtOnceAndChangesNothing)
{
    runTheDay();
    const Rows afterRun = snapshot();
    // Another program holds an uncommitted change of a row the rollback must write.
    testing::RowHeldByAnotherProgram heldRow(dbPath);

    const db::Date today = Today();
    try {
        RollBackAuditChanges(database, ChangedTablesSince(database, today), today);
        ADD_FAILURE() << "no conflict";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("update conflicts with concurrent update"), std::string::npos) << e.what();
    }
    heldRow.Release();
    EXPECT_EQ(snapshot(), afterRun);
    RollBackAuditChanges(database, ChangedTablesSince(database, today), today);
    EXPECT_EQ(snapshot(), released) << "once the other program is done";
}

// A delivery's worth of keys. Each statement the rollback runs per key reads the audit table
// through one index whose leading fields it fixes (the run and the key, or the key): a plan that
// walks the run's or the day's whole range, or joins the key's index with the run's whole range,
// makes the rollback grow with the square of the run. The engine's plans are read, not the time:
// with the statistics a database has after it was built from the schema (its indexes made on empty
// tables), and with those it has once SET STATISTICS has run in a database in use.
class AuditRollbackPlanTest : public AuditRollbackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AuditRollbackPlanTest, ManyKeysAreRolledBackOneKeysImagesAtATime)
{
    const bool statisticsSet = GetParam();
    const auto unchecked = [&](const std::string& psql) {
        db::Transaction t(&database);
        db::Query q(&database, &t);
        q.SetParamCheck(false);
        q.AutoStartTransaction = true;
        q.SetSQL(psql);
        q.ExecQuery();
        t.Commit();
    };
    const auto rows = [&](const char* prefix, const char* insert) {
        return std::string("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 3000) DO BEGIN ") + insert +
               " VALUES ('" + prefix + "' || :i, 'alt', '2024-01-01', 0" + (prefix[0] == 'W' ? ", 0" : "") +
               "); i = i + 1; END END";
    };
    BeginAuditRun(database);
    unchecked(rows("W", "INSERT INTO H_ABDATA_WAR_APO (WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE)"));
    checker->exec("UPDATE ABDATA_WAR_APO SET BEZEICHNUNG = 'neu'");
    unchecked(rows("N", "INSERT INTO ABDATA_WAR_APO (WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED)"));
    const std::string statistics = "SELECT TRIM(IIF(COALESCE(RDB$STATISTICS, 0) = 0, 'none', 'computed')) FROM "
                                   "RDB$INDICES WHERE RDB$INDEX_NAME = 'AUDIT_ABDATA_WAR_APO_CD'";
    if (statisticsSet) {
        for (const char* index : {"AUDIT_ABDATA_WAR_APO_KEY", "AUDIT_ABDATA_WAR_APO_RUN", "AUDIT_ABDATA_WAR_APO_CD"})
            checker->exec(std::string("SET STATISTICS INDEX ") + index);
    } else {
        // As built: the index was made on an empty table, so the engine takes it as the most
        // selective of all.
        ASSERT_EQ(checker->rows(statistics), Rows{"none"});
    }

    EXPECT_EQ(checker->rows("SELECT LIST(TRIM(RDB$FIELD_NAME), ',') FROM (SELECT RDB$FIELD_NAME FROM "
                            "RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME = 'AUDIT_ABDATA_WAR_APO_RUN' "
                            "ORDER BY RDB$FIELD_POSITION)"),
              Rows{"RUN_ID,WAR_APO_KEY"});
    const std::regex byKey(R"(PLAN (SORT )?\((AUDIT_ABDATA_WAR_APO INDEX \(AUDIT_ABDATA_WAR_APO_(RUN|KEY)\)|)"
                           R"(AUDIT_ABDATA_WAR_APO ORDER AUDIT_ABDATA_WAR_APO_KEY|)"
                           R"(H_ABDATA_WAR_APO INDEX \(PK_H_ABDATA_WAR_APO\))\))");
    const std::vector<std::string> plans = RollbackPerKeyPlans(database, "ABDATA_WAR_APO");
    EXPECT_EQ(plans.size(), 6u);
    for (const std::string& plan : plans) EXPECT_TRUE(std::regex_match(plan, byKey)) << plan;

    const RollbackResult result = RollBackAuditChanges(database, {"ABDATA_WAR_APO"}, Today());
    EXPECT_EQ(result.restoredRows, 3000);
    EXPECT_EQ(result.removedRows, 3000);
    EXPECT_EQ(checker->rows("SELECT COUNT(*), MIN(BEZEICHNUNG), MAX(BEZEICHNUNG), MAX(NOT_VISIBLE) "
                            "FROM H_ABDATA_WAR_APO"),
              Rows{"3000|alt|alt|0"});
    EXPECT_EQ(checker->rows("SELECT COUNT(*) FROM AUDIT_ABDATA_WAR_APO"), Rows{"0"});
}

INSTANTIATE_TEST_SUITE_P(Statistics, AuditRollbackPlanTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AfterSetStatistics" : "AsBuiltFromTheSchema");
                         });

}  // namespace
}  // namespace tolva::tarvex
