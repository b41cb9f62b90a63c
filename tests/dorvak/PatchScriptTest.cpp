/*
 * Checks how StatementSplitter cuts patch script text into steps and how splitLines breaks text at
 * line ends. Steps are statements to execute, COMMIT lines and SET TERM changes. A parameterised
 * suite gives each script to a fresh splitter and compares a one-line rendering of every step,
 * plus the terminator left afterwards. Separate tests cover the terminator carrying over between
 * Split calls until Reset, the exception on blank scripts, and the linesLeft countdown.
 */
#include "dorvak/PatchScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::dorvak {
namespace {

using Kind = ScriptStep::Kind;

// One line per step: "EXEC <sql with CR LF shown as |>", "COMMIT", "TERM <t>".
std::vector<std::string> describe(const std::vector<ScriptStep>& steps)
{
    // Execute text joins its source lines with CR LF even when the script used a bare LF, so each
    // pair becomes one '|' and a multi-line statement compares as a single string.
    std::vector<std::string> out;
    for (const ScriptStep& step : steps) {
        switch (step.kind) {
            case Kind::SetTerm:
                out.push_back("TERM " + step.text);
                break;
            case Kind::Commit:
                out.push_back("COMMIT");
                break;
            case Kind::Execute: {
                std::string sql = step.text;
                // Searching from the start each time still ends, because the '|' put in never
                // forms a new CR LF pair.
                for (std::size_t p; (p = sql.find("\r\n")) != std::string::npos;)
                    sql.replace(p, 2, "|");
                out.push_back("EXEC " + sql);
                break;
            }
        }
    }
    return out;
}

// One scenario: the script given to a fresh splitter, the expected describe() lines, and the value
// Terminator() must return once Split is done.
struct SplitCase {
    const char* name;
    std::string script;
    std::vector<std::string> steps;
    std::string terminatorAfter;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Both checks use the same splitter, so the terminator compared is the one left by the script's
// last SET TERM step.
TEST_P(SplitTest, StepsAndTerminator)
{
    const SplitCase& c = GetParam();
    StatementSplitter splitter;
    EXPECT_EQ(describe(splitter.Split(c.script)), c.steps);
    EXPECT_EQ(splitter.Terminator(), c.terminatorAfter);
}

// In the second case the '   ;' line is empty once its terminator is stripped, hence the trailing
// '|'. 'SET TERM ^;' sets a blank terminator, so ';' stops ending statements until 'SET TERM ; ^'.
// Of '!!' only one '!' is kept, leaving the other in the statement. Lower-case commit and set term
// are plain statements. A COMMIT inside an open statement is collected into it. The last lambda
// turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SplitTest,
    ::testing::Values(
        SplitCase{"PlainStatements", "CREATE TABLE T (A INTEGER);\r\nINSERT INTO T VALUES (1);\r\n",
                  {"EXEC CREATE TABLE T (A INTEGER)", "EXEC INSERT INTO T VALUES (1)"}, ";"},
        SplitCase{"StatementOverLinesIndentAndEmptyLinesDropped",
                  "  INSERT INTO T\n\n      VALUES (1)\r\n\r\n   ;\nSELECT 1 FROM RDB$DATABASE;",
                  {"EXEC INSERT INTO T|VALUES (1)|", "EXEC SELECT 1 FROM RDB$DATABASE"}, ";"},
        SplitCase{"ProcedureUnderSetTerm",
                  "SET TERM ^ ;\r\nCREATE PROCEDURE P AS\r\nBEGIN\r\n  EXIT;\r\nEND^\r\nSET TERM ; ^\r\nCOMMIT;\r\n"
                  "INSERT INTO T VALUES (2);",
                  {"TERM ^", "EXEC CREATE PROCEDURE P AS|BEGIN|EXIT;|END", "TERM ;", "COMMIT",
                   "EXEC INSERT INTO T VALUES (2)"},
                  ";"},
        SplitCase{"SetTermWithoutBlankGivesBlankTerminator",
                  "SET TERM ^;\nCREATE TABLE A (X INTEGER);\nCREATE TABLE B (X INTEGER);\nSET TERM ; ^\nSELECT 1 FROM RDB$DATABASE;",
                  {"TERM  ", "EXEC CREATE TABLE A (X INTEGER);|CREATE TABLE B (X INTEGER);", "TERM ;",
                   "EXEC SELECT 1 FROM RDB$DATABASE"},
                  ";"},
        SplitCase{"MultiCharacterTerminatorKeepsOneCharacter", "SET TERM !! ;\nSELECT 1 FROM RDB$DATABASE!!\n",
                  {"TERM !", "EXEC SELECT 1 FROM RDB$DATABASE!"}, "!"},
        SplitCase{"CommitVariantsAreCommitLines", "COMMIT;\nCOMMIT WORK;\n  COMMIT RETAINING\nCOMMITxyz",
                  {"COMMIT", "COMMIT", "COMMIT", "COMMIT"}, ";"},
        SplitCase{"LowerCaseCommitIsAStatement", "commit;\nInsert into T values (1);\nset term ^ ;",
                  {"EXEC commit", "EXEC Insert into T values (1)", "EXEC set term ^ "}, ";"},
        SplitCase{"TerminatorBeforeCommentDoesNotEndStatement",
                  "UPDATE T SET A = 1; -- first\nUPDATE T SET A = 2;",
                  {"EXEC UPDATE T SET A = 1; -- first|UPDATE T SET A = 2"}, ";"},
        SplitCase{"TrailingStatementWithoutTerminatorRuns", "DELETE FROM T;\nDELETE FROM U",
                  {"EXEC DELETE FROM T", "EXEC DELETE FROM U"}, ";"},
        SplitCase{"CommitLineInsideOpenStatementIsCollected", "UPDATE T\nCOMMIT\nSET A = 1;",
                  {"EXEC UPDATE T|COMMIT|SET A = 1"}, ";"},
        SplitCase{"SetTermEndsAnOpenStatement", "SELECT 1\nFROM RDB$DATABASE\nSET TERM ^ ;\nSELECT 2 FROM RDB$DATABASE^",
                  {"EXEC SELECT 1|FROM RDB$DATABASE", "TERM ^", "EXEC SELECT 2 FROM RDB$DATABASE"}, "^"},
        SplitCase{"LoneTerminatorLineRunsNothing", "DELETE FROM T;\n;\n  ;  \nDELETE FROM U;",
                  {"EXEC DELETE FROM T", "EXEC DELETE FROM U"}, ";"},
        SplitCase{"ColonsAndUmlautsStayInStatement", "INSERT INTO T (S) VALUES ('a:b Größe');",
                  {"EXEC INSERT INTO T (S) VALUES ('a:b Größe')"}, ";"},
        SplitCase{"NonAsciiTerminator", "SET TERM § ;\nSELECT 1 FROM RDB$DATABASE§",
                  {"TERM §", "EXEC SELECT 1 FROM RDB$DATABASE"}, "§"}),
    [](const auto& info) { return std::string(info.param.name); });

// The terminator lives in the splitter, not in the script: the '^' set by the first call makes the
// second call's ';' ordinary text.
TEST(StatementSplitterTest, TerminatorCarriesIntoNextScriptUntilReset)
{
    StatementSplitter splitter;
    splitter.Split("SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN EXIT; END^");
    EXPECT_EQ(describe(splitter.Split("EXECUTE PROCEDURE P;\nEXECUTE PROCEDURE P^")),
              (std::vector<std::string>{"EXEC EXECUTE PROCEDURE P;|EXECUTE PROCEDURE P"}));
    // Back at ';', the '^' line is a trailing unterminated statement and runs with its '^' still
    // in it.
    splitter.Reset();
    EXPECT_EQ(describe(splitter.Split("EXECUTE PROCEDURE P;\nEXECUTE PROCEDURE P^")),
              (std::vector<std::string>{"EXEC EXECUTE PROCEDURE P", "EXEC EXECUTE PROCEDURE P^"}));
}

TEST(StatementSplitterTest, BlankScriptThrowsAndKeepsTerminator)
{
    // Each blank variant gets a fresh splitter already switched to '^', so the check shows the
    // throw leaves that state untouched.
    for (const char* blank : {"", "   ", "\r\n\r\n", " \t\r\n \n"}) {
        StatementSplitter splitter;
        splitter.Split("SET TERM ^ ;");
        EXPECT_THROW(splitter.Split(blank), EPatchScriptError) << "script: '" << blank << "'";
        EXPECT_EQ(splitter.Terminator(), "^");
    }
}

TEST(StatementSplitterTest, LinesLeftCountsDownToZero)
{
    StatementSplitter splitter;
    std::size_t lines = 0;
    // The count skips blank lines: SET TERM ^ ;, A, B^, SET TERM ; ^, COMMIT and C; give 6. After
    // TERM 5 remain, A and B^ make one statement leaving 3, then 2, 1 and 0.
    const auto steps = splitter.Split("\r\n\r\nSET TERM ^ ;\nA\nB^\nSET TERM ; ^\nCOMMIT\nC;\n\n", &lines);
    EXPECT_EQ(lines, 6u);
    std::vector<std::size_t> left;
    for (const auto& step : steps)
        left.push_back(step.linesLeft);
    EXPECT_EQ(left, (std::vector<std::size_t>{5, 3, 2, 1, 0}));
}

TEST(SplitLinesTest, AllLineEndsAndNoExtraLine)
{
    // A lone CR, a CR LF pair and a lone LF each end one line, and a final line end adds no empty
    // line. So '\r\r\n' yields two empty lines and the empty string none.
    EXPECT_EQ(splitLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(splitLines("a\r\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(splitLines("a\n\r\nb\n\n"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(splitLines("\r\r\n"), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(splitLines("").empty());
}

}  // namespace
}  // namespace tolva::dorvak
