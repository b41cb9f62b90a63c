/*
 * Checks that parseParams turns named parameters (plain, double-quoted and question-mark forms)
 * and bare question marks into "?" and lists their names in order of appearance. Text inside
 * string literals, q-quoted strings, quoted identifiers, line comments and block comments stays
 * untouched. A second test checks that sameName folds ASCII case only.
 */
#include "platform/db/SqlParams.h"

#include <gtest/gtest.h>

#include "tests/support/TestNames.h"

namespace tolva::db {
namespace {

// One table row: the input SQL, the text parseParams must return, and the parameter names in the
// order they occur.
struct ParamCase {
    const char* sql;
    const char* expected;
    std::vector<std::string> names;
};

class ParseParams : public ::testing::TestWithParam<ParamCase> {};

// Each case checks the rewritten text and the name list together, so a name that is replaced but
// not recorded also fails.
TEST_P(ParseParams, RewritesNamesOutsideLiteralsAndComments)
{
    const ParamCase& c = GetParam();
    const ParsedSql parsed = parseParams(c.sql);
    EXPECT_EQ(parsed.sql, c.expected);
    EXPECT_EQ(parsed.names, c.names);
}

// A repeated name is listed once per occurrence, and a bare "?" adds an empty name. A colon
// followed by a space or a digit is no parameter, an unterminated literal swallows the rest of the
// text, and a non-ASCII letter does not start a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseParams,
    ::testing::Values(
        ParamCase{"select * from T where A = :A and B=:b_2", "select * from T where A = ? and B=?", {"A", "b_2"}},
        ParamCase{"insert into T values (:X, :X)", "insert into T values (?, ?)", {"X", "X"}},
        ParamCase{"select ':A', 'it''s :B', :C from R", "select ':A', 'it''s :B', ? from R", {"C"}},
        ParamCase{"select \"COL:A\" from T where X = :P", "select \"COL:A\" from T where X = ?", {"P"}},
        ParamCase{"select 1 -- :A\nfrom T where X = :B", "select 1 -- :A\nfrom T where X = ?", {"B"}},
        ParamCase{"select /* :A ' */ :B from T", "select /* :A ' */ ? from T", {"B"}},
        ParamCase{"select q'{it's :A}', :B from T", "select q'{it's :A}', ? from T", {"B"}},
        ParamCase{"select :\"Mixed Name\" from T", "select ? from T", {"Mixed Name"}},
        ParamCase{"select ?, ?NAME from T", "select ?, ? from T", {"", "NAME"}},
        ParamCase{"select a : b, x:1 from T", "select a : b, x:1 from T", {}},
        ParamCase{"select 'unterminated :A", "select 'unterminated :A", {}},
        ParamCase{"select Grüße, :Ä from T", "select Grüße, :Ä from T", {}}),
    tolva::test::namedByMember(&ParamCase::sql));

// Only ASCII letters are folded, so "Ä" and "ä" differ, and a prefix match such as ARTIKEL against
// ARTIKEL_NR is no match.
TEST(SameName, IgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(sameName("Artikel_Nr", "ARTIKEL_NR"));
    EXPECT_FALSE(sameName("ARTIKEL", "ARTIKEL_NR"));
    EXPECT_FALSE(sameName("Ä", "ä"));
}

}  // namespace
}  // namespace tolva::db
