/*
 * Tests TpNewFIBQuery, which runs a stored procedure through a SELECT whose parameters are
 * numbered placeholders. The first test checks the SQL text selectProcSql builds for a given
 * number of values. The fixture then creates a database with two selectable procedures and runs
 * ExecSelectProc on it. These tests check that values bind by position, that a prepared statement
 * is reused when name and count repeat, and that database errors reach the caller while the new
 * SQL text stays set.
 */
#include "common/db/ProcedureQuery.h"

#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

namespace tolva::db {
namespace {

TEST(ProcedureQuerySqlTest, OneQuestionMarkParameterPerValue)
{
    EXPECT_EQ(TpNewFIBQuery::selectProcSql("GET_ALL", 0), "SELECT * FROM GET_ALL");
    EXPECT_EQ(TpNewFIBQuery::selectProcSql("GET_ONE", 1), "SELECT * FROM GET_ONE(?P0)");
    EXPECT_EQ(TpNewFIBQuery::selectProcSql("GET_THREE", 3), "SELECT * FROM GET_THREE(?P0,?P1,?P2)");
    // substr(14) drops "SELECT * FROM " (7 + 2 + 5 = 14 characters), so only the procedure name
    // and parameter list are compared. With 11 values the last placeholder is ?P10.
    EXPECT_EQ(TpNewFIBQuery::selectProcSql("P", 11).substr(14), "P(?P0,?P1,?P2,?P3,?P4,?P5,?P6,?P7,?P8,?P9,?P10)");
}

class ProcedureQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::createEmptyDatabase(path);
        // COMBINE suspends twice: the first row has R = 2A and S built from B and C, the second
        // has R = 3A with S unchanged. NO_ARGS takes no input and yields the single row 7.
        test::runIsql(path,
                      "SET TERM ^ ;\n"
                      "CREATE PROCEDURE COMBINE (A INTEGER, B VARCHAR(10), C DOUBLE PRECISION)\n"
                      "  RETURNS (R INTEGER, S VARCHAR(40)) AS\n"
                      "BEGIN\n"
                      "  R = A * 2; S = B || '/' || C; SUSPEND;\n"
                      "  R = A * 3; SUSPEND;\n"
                      "END^\n"
                      "CREATE PROCEDURE NO_ARGS RETURNS (R INTEGER) AS BEGIN R = 7; SUSPEND; END^\n"
                      "SET TERM ; ^\n");
        database.SetDBName(path.string());
        database.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        // The query gets the same transaction below, and AutoStartTransaction lets the query start
        // it itself, since no test starts it.
        database.SetDefaultTransaction(&transaction);
        database.Connect();
        query.AutoStartTransaction = true;
    }

    test::TempDir dir{"procquery"};
    // Initialized from dir, so dir must be declared first: members are initialized in declaration
    // order.
    std::filesystem::path path = dir.file("proc.fdb");
    Database database;
    // database, transaction and query are built in this order, each using the ones above, and
    // destroyed in reverse.
    Transaction transaction{&database};
    TpNewFIBQuery query{&database, &transaction};
};

TEST_F(ProcedureQueryTest, ValuesGoByPositionAndTheStatementIsKeptForTheSameShape)
{
    // A = 21 doubles to 42, and S joins "ab", '/' and the double 1.5 as the database formats it.
    query.ExecSelectProc("COMBINE", {std::int32_t{21}, std::string("ab"), 1.5});
    EXPECT_EQ(query.SQL(), "SELECT * FROM COMBINE(?P0,?P1,?P2)");
    ASSERT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldByName("R").AsString(), "42");
    EXPECT_EQ(query.FieldByName("S").AsString(), "ab/1.500000000000000");
    query.Next();
    EXPECT_EQ(query.FieldByName("R").AsString(), "63");  // the caller walks the result set
    query.Close();

    // Same name and number of values: the prepared statement stays; a text value converts.
    query.ExecSelectProc("COMBINE", {std::string("5"), std::string("c"), std::int32_t{2}});
    EXPECT_TRUE(query.Prepared());
    EXPECT_EQ(query.FieldByName("R").AsString(), "10");
    query.Close();

    // With no values the SQL has no parentheses, as selectProcSql returns for a count of 0.
    query.ExecSelectProc("NO_ARGS", {});
    EXPECT_EQ(query.SQL(), "SELECT * FROM NO_ARGS");
    EXPECT_EQ(query.Fields(0).AsString(), "7");
    query.Close();
}

TEST_F(ProcedureQueryTest, FailuresReachTheCallerAndTheNewTextStays)
{
    // The SQL text is replaced before execution fails, so it names the missing procedure.
    EXPECT_THROW(query.ExecSelectProc("NO_SUCH_PROC", {std::int32_t{1}}), DbError);
    EXPECT_EQ(query.SQL(), "SELECT * FROM NO_SUCH_PROC(?P0)");
    EXPECT_THROW(query.ExecSelectProc("COMBINE", {std::int32_t{1}}), DbError);  // too few values
    EXPECT_EQ(query.SQL(), "SELECT * FROM COMBINE(?P0)");
    // A text that does not convert to the integer parameter raises; the exception type is not
    // checked here.
    EXPECT_ANY_THROW(query.ExecSelectProc("COMBINE", {std::string("not a number"), std::string("x"), 1.0}));
}

}  // namespace
}  // namespace tolva::db
