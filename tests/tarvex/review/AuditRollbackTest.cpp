#include "tarvex/review/AuditRollback.h"

#include "platform/db/DbError.h"
#include "tarvex/review/ChangeReview.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

namespace tolva::tarvex {
namespace {

using Rows = std::vector<std::string>;

// A released state, then a day's run through the views as the update writes them.
class AuditRollbackTest : public testing::WindowConnectionTest {
protected:
    void SetUp() override
    {
        WindowConnectionTest::SetUp();
        // Released rows (written straight into the history tables, as releasing at once does).
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES (?, ?, NULL, '2024-01-01', 0, 0)",
                      {"A1", "O'Brien \"Größe\" Straße"});
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A2', '', 'AT', '2024-01-15', 0, 0)");
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A4', 'Unverändert', 'DE', '2024-01-15', 0, 0)");
        // Not yet released rows of an earlier run: A5 is changed again today, A6 is not.
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A5', 'Gestern', 'DE', '2024-02-01', 0, 1)");
        checker->exec("INSERT INTO H_ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, "
                      "NOT_VISIBLE) VALUES ('A6', 'Auch gestern', NULL, '2024-02-01', 0, 1)");
        checker->exec("UPDATE AUDIT_ABDATA_ADR_APO SET CHANGE_DATE = CURRENT_DATE - 1");
        checker->exec("INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
                      "VALUES ('DE', 'Deutschland', '2024-01-01', 0, 0)");
        released = snapshot();
    }

    // The update's writes of one day, through the views.
    void runTheDay()
    {
        // Update (twice: the rollback must reach the state before the first).
        checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Zwischenstand', LAE_APO_IDX = 'DE', "
                      "DATE_CHANGE = '2026-03-01' WHERE ADR_APO_KEY = 'A1'");
        checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Neu', LAE_APO_IDX = 'FR', "
                      "DATE_CHANGE = '2026-03-15' WHERE ADR_APO_KEY = 'A1'");
        // Delete record: marked deleted.
        checker->exec("UPDATE ABDATA_ADR_APO SET DELETED = 1, DATE_CHANGE = '2026-03-15' WHERE ADR_APO_KEY = 'A2'");
        // Insert.
        checker->exec("INSERT INTO ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED) "
                      "VALUES ('A3', 'Neuer Anbieter', 'DE', '2026-03-15', 0)");
        // A row still waiting for release, changed again.
        checker->exec("UPDATE ABDATA_ADR_APO SET BEZEICHNUNG = 'Heute' WHERE ADR_APO_KEY = 'A5'");
        checker->exec("UPDATE ABDATA_LAE_APO SET BEZEICHNUNG = 'Germany' WHERE LAE_APO_KEY = 'DE'");
        checker->exec("INSERT INTO ABDATA_VERSION (ABDATA_FILE, VALID_DATE) VALUES ('ADR_APO', '20260315')");
    }

    Rows snapshot()
    {
        Rows all = checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED, NOT_VISIBLE "
                                 "FROM H_ABDATA_ADR_APO ORDER BY 1");
        for (const auto& r : checker->rows("SELECT LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE "
                                           "FROM H_ABDATA_LAE_APO ORDER BY 1"))
            all.push_back("LAE|" + r);
        for (const auto& r : checker->rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION"))
            all.push_back("VERSION|" + r);
        for (const auto& r : checker->rows("SELECT ADR_APO_KEY, BEZEICHNUNG, NOT_VISIBLE, "
                                           "CASE WHEN CHANGE_DATE >= CURRENT_DATE THEN 'today' ELSE 'before' END "
                                           "FROM AUDIT_ABDATA_ADR_APO ORDER BY 1, CHANGE_DATE"))
            all.push_back("AUDIT|" + r);
        return all;
    }

    Rows released;
};

TEST_F(AuditRollbackTest, RejectingTheDayRestoresEveryRowAsReleasedBeforeIt)
{
    runTheDay();
    const db::Date today = Today();
    const std::vector<std::string> tables = ChangedTables(database, today);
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
    EXPECT_TRUE(ChangedTables(database, today).empty()) << "no audit row of the day is left";
    EXPECT_EQ(result.restoredRows, 4) << "A1, A2, A5 and DE";
    EXPECT_EQ(result.removedRows, 2) << "A3 and the version row";
}

// The day is the run's, not the clock's: a review answered after midnight still undoes the run's
// whole day (invisible rows and in-place changes alike), and a later day touches nothing.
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
    RollbackResult result = RollBackAuditChanges(database, ChangedTables(database, Today()), dayOffset(1));
    EXPECT_EQ(snapshot(), afterRun);
    EXPECT_EQ(result.restoredRows + result.removedRows, 0);

    // The run happened yesterday: every audit image one day older, the earlier run's two days.
    checker->exec("UPDATE AUDIT_ABDATA_ADR_APO SET CHANGE_DATE = DATEADD(-1 DAY TO CHANGE_DATE) "
                  "WHERE CHANGE_DATE < CURRENT_DATE");
    for (const char* table : {"AUDIT_ABDATA_ADR_APO", "AUDIT_ABDATA_LAE_APO", "AUDIT_ABDATA_VERSION"})
        checker->exec(std::string("UPDATE ") + table + " SET CHANGE_DATE = DATEADD(-1 DAY TO CHANGE_DATE) "
                      "WHERE CHANGE_DATE >= CURRENT_DATE");
    const db::Date runDay = dayOffset(-1);
    result = RollBackAuditChanges(database, ChangedTables(database, runDay), runDay);
    EXPECT_EQ(snapshot(), released) << "the earlier run's images stay";
    EXPECT_EQ(result.restoredRows, 4);
    EXPECT_EQ(result.removedRows, 2);
}

// Every one of these is refused before anything changes: the first table would otherwise be
// rolled back already.
TEST_F(AuditRollbackTest, UnusableTableIsFoundBeforeAnythingChanges)
{
    checker->exec("CREATE TABLE H_ABDATA_NOKEY (NAME VARCHAR(20), NOT_VISIBLE INTEGER)");
    checker->exec("CREATE TABLE AUDIT_ABDATA_NOKEY (NAME VARCHAR(20), NOT_VISIBLE INTEGER, CHANGE_DATE TIMESTAMP)");
    checker->exec("CREATE TABLE H_ABDATA_NARROW (NAME VARCHAR(20) NOT NULL PRIMARY KEY, NOT_VISIBLE INTEGER)");
    checker->exec("CREATE TABLE AUDIT_ABDATA_NARROW (NAME VARCHAR(20), EXTRA INTEGER, NOT_VISIBLE INTEGER, "
                  "CHANGE_DATE TIMESTAMP)");
    checker->exec("INSERT INTO AUDIT_ABDATA_NOKEY VALUES ('x', 0, CURRENT_TIMESTAMP)");
    checker->exec("INSERT INTO AUDIT_ABDATA_NARROW VALUES ('x', 1, 0, CURRENT_TIMESTAMP)");
    runTheDay();
    const Rows afterRun = snapshot();
    const db::Date today = Today();
    EXPECT_EQ(ChangedTables(database, today),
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
    EXPECT_THROW(RollBackAuditChanges(database, ChangedTables(database, today), today), db::DbError);
    EXPECT_EQ(snapshot(), afterRun);
    EXPECT_EQ(checker->rows("SELECT BEZEICHNUNG FROM H_ABDATA_LAE_APO"), Rows{"Germany"});
    EXPECT_EQ(checker->rows("SELECT COUNT(*) FROM AUDIT_ABDATA_LAE_APO"), Rows{"2"});

    // Mended, the same rollback goes through.
    checker->exec("UPDATE AUDIT_ABDATA_LAE_APO SET DELETED = 0 WHERE DELETED IS NULL");
    RollBackAuditChanges(database, ChangedTables(database, today), today);
    EXPECT_EQ(snapshot(), released);
}

}  // namespace
}  // namespace tolva::tarvex
