/*
 * Checks that AddToMainWhere ANDs a condition into the WHERE clause of the outermost SELECT only,
 * and that TableQualifier names the alias under which a table is joined. An existing condition is
 * wrapped in parentheses before " AND (cond)". Without one, a new WHERE goes before ORDER BY,
 * GROUP BY, UNION or the end. Sub-selects, CTE bodies, strings and comments that contain clause
 * keywords are skipped.
 */
#include "platform/db/SqlWhere.h"

#include <gtest/gtest.h>

namespace tolva::db {
namespace {

// In the UNION case only the first SELECT gets the condition. In the trailing comment case the
// clause is added after the newline, so the comment cannot swallow it.
TEST(SqlWhereTest, ConditionJoinsTheOutermostWhereClause)
{
    // Each entry pairs an input statement with the exact text expected after adding "ID = ?".
    const struct {
        const char* select;
        const char* expected;
    } cases[] = {
        {"SELECT * FROM T", "SELECT * FROM T WHERE (ID = ?)"},
        {"SELECT * FROM T ORDER BY NAME", "SELECT * FROM T WHERE (ID = ?) ORDER BY NAME"},
        {"SELECT * FROM T WHERE A = 1 OR B = 2 ORDER BY NAME",
         "SELECT * FROM T WHERE (A = 1 OR B = 2) AND (ID = ?) ORDER BY NAME"},
        // A sub-select's WHERE, a string and a comment that look like clauses are not the main one.
        {"SELECT (SELECT MAX(X) FROM U WHERE U.T = T.ID) M FROM T WHERE NAME <> ' ORDER BY ' -- WHERE\n"
         "GROUP BY M",
         "SELECT (SELECT MAX(X) FROM U WHERE U.T = T.ID) M FROM T WHERE (NAME <> ' ORDER BY ' -- WHERE\n) AND "
         "(ID = ?) GROUP BY M"},
        {"SELECT * FROM T -- all\n", "SELECT * FROM T -- all\n WHERE (ID = ?)"},
        {"SELECT A FROM T UNION SELECT A FROM U WHERE A > 1", "SELECT A FROM T WHERE (ID = ?) UNION SELECT A FROM U WHERE A > 1"},
        {"WITH C AS (SELECT ID FROM T WHERE ID > 1) SELECT * FROM C ORDER BY ID",
         "WITH C AS (SELECT ID FROM T WHERE ID > 1) SELECT * FROM C WHERE (ID = ?) ORDER BY ID"},
        {"select * from t where a = 1 for update", "select * from t where (a = 1) AND (ID = ?) for update"},
    };
    // The failing input is streamed into the message, since the loop gives no per-case test name.
    for (const auto& c : cases)
        EXPECT_EQ(AddToMainWhere(c.select, "ID = ?"), c.expected) << c.select;
}

// The alias is taken from the FROM or JOIN item that names the table, with or without AS. The
// table name itself is returned when no alias follows.
TEST(SqlWhereTest, QualifierIsTheTablesAliasWhenItHasOne)
{
    EXPECT_EQ(TableQualifier("SELECT * FROM T", "T"), "T");
    // The table name is matched without regard to case: "t" finds T, and the alias A is returned
    // as written.
    EXPECT_EQ(TableQualifier("SELECT * FROM T A WHERE A.X = 1", "t"), "A");
    EXPECT_EQ(TableQualifier("SELECT * FROM U JOIN T AS B ON B.U = U.ID", "T"), "B");
    // A keyword after the table name (WHERE here, JOIN and the comma below) is not taken as an
    // alias.
    EXPECT_EQ(TableQualifier("SELECT * FROM T WHERE X = 1", "T"), "T");
    EXPECT_EQ(TableQualifier("SELECT * FROM T JOIN U ON U.T = T.ID", "T"), "T");
    EXPECT_EQ(TableQualifier("SELECT * FROM T, U", "T"), "T");
}

}  // namespace
}  // namespace tolva::db
