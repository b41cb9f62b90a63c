/*
 * Tests VersionTables against a schema database built for each test. The class under test runs on
 * the fixture's window connection, its query and its transaction, while the Checker's own
 * connection seeds tables and reads back what was written, committing each statement. Checks of
 * transaction.Active() tell whether VersionTables committed its work itself or left it open for
 * the caller. ReleasedVersionSql is tested without a database, as a pure text rewrite.
 */
#include "tarvex/main/VersionTables.h"

#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "tarvex/main/UpdateOptions.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

namespace tolva::tarvex {
namespace {

using testing::Checker;
using Rows = std::vector<std::string>;

// The base fixture's members are built first, so query and transaction exist before tables takes
// references to them.
class VersionTablesTest : public testing::WindowConnectionTest {
protected:
    VersionTables tables{query, transaction};
};

TEST(ReleasedVersionSqlTest, AimsAtTheHistoryTableWithNotVisibleZero)
{
    // The rewrite puts "H_" before the table name after INTO, appends ",NOT_VISIBLE" inside the
    // first ")" and ", 0" inside the ")" that follows VALUES, and writes INTO, VALUES and MATCHING
    // in capitals.
    EXPECT_EQ(ReleasedVersionSql(kWriteFileVersionSql),
              "Update or Insert INTO H_ABDATA_VERSION(ABDATA_FILE, VALID_DATE,NOT_VISIBLE) VALUES (:p0, :p1, 0) "
              "MATCHING(ABDATA_FILE, VALID_DATE)");
    // First occurrences only, found without regard to case.
    EXPECT_EQ(ReleasedVersionSql("insert into abdata_x(a) values (1) matching(a) ) values ) matching"),
              "insert INTO H_ABDATA_x(a,NOT_VISIBLE) VALUES (1, 0) MATCHING(a) ) values ) matching");
}

TEST_F(VersionTablesTest, DatabaseVersionKeepsItsTextFormValue)
{
    struct Case {
        const char* stored;
        double expected;
    };
    // The values are compared exactly, so the stored text must come back as the same double.
    // 1.2939 lies just below the threshold of 1.294, and "2" has no fractional part.
    for (const Case& c : {Case{"1.3", 1.3}, Case{"1.2939", 1.2939}, Case{"1.294", 1.294}, Case{"2", 2.0}}) {
        checker->exec(std::string("UPDATE SYS_VERSION_701 SET VERSION = ") + c.stored);
        const double version = tables.GetDatabaseVersion();
        EXPECT_EQ(version, c.expected) << c.stored;
        // Passes only if MinDatabaseVersion splits the cases exactly at 1.294.
        EXPECT_EQ(version >= MinDatabaseVersion, c.expected >= 1.294) << c.stored;
    }
    EXPECT_FALSE(transaction.Active()) << "every statement commits";
    checker->exec("DELETE FROM SYS_VERSION_701");
    // An empty SYS_VERSION_701 reads as version 0.
    EXPECT_EQ(tables.GetDatabaseVersion(), 0.0);
}

TEST_F(VersionTablesTest, FirstImportUntilMarkedDone)
{
    checker->exec("DELETE FROM ABDATA_IMPORTVERSION");
    EXPECT_TRUE(tables.IsFirstImport()) << "no row";
    checker->exec("INSERT INTO ABDATA_IMPORTVERSION (IMPORT_VERSION) VALUES (0)");
    // IsFirstImport is true when the table has no row, or when its first row holds 0.
    EXPECT_TRUE(tables.IsFirstImport()) << "0 in the first row";
    // The row 0 is set to 1 in place, not joined by a second row.
    tables.MarkFirstImportDone();
    EXPECT_FALSE(tables.IsFirstImport());
    EXPECT_EQ(checker->rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), Rows{"1"});
    checker->exec("DELETE FROM ABDATA_IMPORTVERSION");
    // Marking an empty table inserts a row, so both ways end with exactly one row holding 1.
    tables.MarkFirstImportDone();
    EXPECT_FALSE(tables.IsFirstImport());
    EXPECT_EQ(checker->rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), Rows{"1"});
    EXPECT_FALSE(transaction.Active());
    // A table that older versions left with both rows, in either physical order, is marked.
    for (const auto& [first, second] : {std::pair{0, 1}, std::pair{1, 0}}) {
        checker->exec("DELETE FROM ABDATA_IMPORTVERSION");
        checker->exec("INSERT INTO ABDATA_IMPORTVERSION (IMPORT_VERSION) VALUES (" + std::to_string(first) + ")");
        checker->exec("INSERT INTO ABDATA_IMPORTVERSION (IMPORT_VERSION) VALUES (" + std::to_string(second) + ")");
        EXPECT_FALSE(tables.IsFirstImport()) << first << " then " << second;
    }
}

TEST_F(VersionTablesTest, FileVersionGoesThroughTheViewOrStraightIntoTheHistory)
{
    // Passing false writes through ABDATA_VERSION and the row ends with NOT_VISIBLE 1. Passing
    // true goes straight into H_ABDATA_VERSION with NOT_VISIBLE 0.
    tables.WriteFileVersion("LAE_APO", "20240101", false);
    tables.WriteFileVersion("PAC_APO", "20240115", true);
    // The same row again is no second row.
    tables.WriteFileVersion("PAC_APO", "20240115", true);
    EXPECT_EQ(checker->rows("SELECT ABDATA_FILE, VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION ORDER BY 1"),
              (Rows{"LAE_APO|20240101|1", "PAC_APO|20240115|0"}));
    EXPECT_FALSE(transaction.Active());
}

TEST_F(VersionTablesTest, ImportedAndNewestRecordedByBoundValues)
{
    tables.WriteFileVersion("LAE_APO", "20240101", true);
    tables.WriteFileVersion("LAE_APO", "20240115", true);
    // A name that would end a pasted literal is just a name.
    tables.WriteFileVersion("X' OR '1'='1", "20240201", true);

    struct Case {
        const char* name;
        const char* date;
        bool imported;
        const char* newest;  // nullptr: none
    };
    // IsFileImported needs the exact name and date. NewestRecordedVersion gives the latest date
    // recorded on or before the asked date: for LAE_APO on 20240201 that is 20240115, and on
    // 20231215 there is none. Names with quotes match only themselves.
    const Case cases[] = {
        {"LAE_APO", "20240115", true, "20240115"},  {"LAE_APO", "20240101", true, "20240101"},
        {"LAE_APO", "20240201", false, "20240115"}, {"LAE_APO", "20231215", true, nullptr},
        {"PAC_APO", "20240101", false, nullptr},    {"X' OR '1'='1", "20240201", true, "20240201"},
        {"LAE_APO' OR '1'='1", "20240101", false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tables.IsFileImported(c.name, c.date), c.imported) << c.name << " " << c.date;
        const auto newest = tables.NewestRecordedVersion(c.name, c.date);
        if (c.newest)
            EXPECT_EQ(newest, std::optional<std::string>(c.newest)) << c.name << " " << c.date;
        else
            EXPECT_EQ(newest, std::nullopt) << c.name << " " << c.date;
    }
}

TEST_F(VersionTablesTest, ContinuityAgainstTheNewestRecordedDelivery)
{
    struct Case {
        const char* recorded;  // nullptr: nothing recorded
        const char* date;
        bool continuous;
        const char* missing;  // dd.mm.yyyy when not continuous
    };
    // Deliveries fall on the 1st and the 15th. Traced: with 20240101 recorded, asking for 20240201
    // skips 20240115, which comes back as the missing date 15.01.2024. The same date, the next
    // delivery, or nothing recorded at all counts as continuous.
    const Case cases[] = {
        {nullptr, "20240315", true, ""},          {"20231215", "20240101", true, ""},
        {"20240101", "20240115", true, ""},       {"20240115", "20240201", true, ""},
        {"20240201", "20240201", true, ""},       {"20240101", "20240201", false, "15.01.2024"},
        {"20231201", "20240101", false, "15.12.2023"}, {"20240101", "20240215", false, "01.02.2024"},
    };
    for (const Case& c : cases) {
        checker->exec("DELETE FROM H_ABDATA_VERSION");
        if (c.recorded)
            tables.WriteFileVersion("LAE_APO", c.recorded, true);
        base::DateTime missing;
        EXPECT_EQ(tables.CheckContinuity("LAE_APO", c.date, missing), c.continuous) << c.date;
        if (!c.continuous)
            EXPECT_EQ(base::FormatDateTime("dd.mm.yyyy", missing), c.missing) << c.date;
    }
}

TEST_F(VersionTablesTest, ContinuityOnADayOtherThanFirstOrFifteenthRaises)
{
    tables.WriteFileVersion("HA3", "20240101", true);
    base::DateTime missing;
    // Day 20 is neither the 1st nor the 15th, so no delivery sequence can be built and the date is
    // refused.
    EXPECT_THROW(tables.CheckContinuity("HA3", "20240120", missing), base::ConvertError);
}

TEST_F(VersionTablesTest, FailedVersionWriteCommitsNothingAndNamesTheStatement)
{
    // VALID_DATE holds eight characters; a longer text is refused before it is sent.
    try {
        // With false, the statement is the unrewritten one into ABDATA_VERSION, and that is the
        // text the message must end with.
        tables.WriteFileVersion("LAE_APO", "2024010199", false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // The message starts with the error's name, then "\r". It ends with the statement and each
        // parameter value, separated by "\r".
        EXPECT_EQ(text.rfind("TextTooLongError\r", 0), 0u) << text;
        const std::string tail = "\r\rUpdate or Insert into ABDATA_VERSION(ABDATA_FILE, VALID_DATE) values (:p0, :p1) "
                                 "MATCHING(ABDATA_FILE, VALID_DATE)\rLAE_APO\r2024010199\r\r";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
    EXPECT_TRUE(transaction.Active()) << "left for the caller to roll back";
    transaction.Rollback();
    // After the caller's rollback, nothing of the failed write is left.
    EXPECT_TRUE(checker->rows("SELECT * FROM H_ABDATA_VERSION").empty());
}

}  // namespace
}  // namespace tolva::tarvex
