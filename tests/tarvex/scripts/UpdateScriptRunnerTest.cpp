// The update script runner against a fresh database from the reference schema.
#include "tarvex/scripts/UpdateScriptRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>

#include "platform/base/TextEncoding.h"
#include "platform/db/DbError.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"

namespace tolva::scripts {
namespace {

using abdata::testing::FakeUpdateServices;

// The build number is the digit run after the last dot of the text before " Firebird", and -1 when
// any part is missing. Example: "WI-V2.5.9.27139 Firebird 2.5" keeps "WI-V2.5.9.27139", whose last
// dot leaves 27139. The -1 cases cover no marker, an empty prefix, no dot, a dot at position 0 and
// non-digits after the dot.
TEST(ServerBuildNumberTest, TakesTheLastNumberBeforeFirebird)
{
    const std::pair<const char*, int> cases[] = {
        {"WI-V2.5.9.27139 Firebird 2.5", 27139},
        {"LI-V3.0.11.33637 Firebird 3.0", 33637},
        {"LI-V3.0.11.33637", -1},              // no " Firebird"
        {" Firebird 3.0", -1},                 // nothing before it
        {"3 Firebird", -1},                    // no dot
        {".5 Firebird", -1},                   // dot at the first character
        {"LI-V3.0.11.x Firebird 3.0", -1},     // not a number
    };
    for (const auto& [text, build] : cases) EXPECT_EQ(ServerBuildNumber(text), build) << text;
}

// Each test gets its own database built from the schema in a temporary directory. The version
// gates compare against the fake services' dbVersion of 1.294 unless a test sets another.
class ScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto path = dir_.file("tolva.fdb");
        test::createDatabaseFromSchema(path);
        services_ = std::make_unique<FakeUpdateServices>(path);
        services_->dbVersion = 1.294;
        runner_ = std::make_unique<TUpdateScriptRunner>(*services_);
    }
    void TearDown() override
    {
        // The runner is released before the services it was built from, the reverse of the
        // creation order in SetUp.
        runner_.reset();
        services_.reset();
    }

    // Writes the lines as the delivery does (Windows-1252, CR LF) and runs the script as "Tolva".
    bool runScript(const std::vector<std::string>& lines)
    {
        const auto file = dir_.file("Tolva.UPD");
        // Binary mode keeps the explicit "\r\n" as written, with no newline translation.
        // utf8ToWin1252 turns "Müller" into the single-byte form the runner must read back as the
        // same text.
        std::ofstream out(file, std::ios::binary);
        for (const auto& l : lines) out << base::utf8ToWin1252(l) << "\r\n";
        out.close();
        return runner_->ExecuteUpdateScript(file, "Tolva");
    }

    // LIST over an empty KEY_VALUE yields NULL, which the expectations spell "<NULL>". Keys are
    // sorted first, so results compare in a fixed order.
    std::string rows() { return services_->scalar("SELECT LIST(KEY, ',') FROM (SELECT KEY FROM KEY_VALUE ORDER BY KEY)"); }
    std::string versions()
    {
        // Gives "FILE=DATE" pairs sorted by file and then date, or "<NULL>" when nothing is
        // recorded.
        return services_->scalar(
            "SELECT LIST(ABDATA_FILE || '=' || VALID_DATE, ',') FROM (SELECT * FROM ABDATA_VERSION ORDER BY 1, 2)");
    }

    test::TempDir dir_{"tolva-scripts"};
    std::unique_ptr<FakeUpdateServices> services_;
    std::unique_ptr<TUpdateScriptRunner> runner_;
};

TEST_F(ScriptRunnerTest, RunsBothBlockKindsAndRecordsTheScript)
{
    // In <START_SQL> the three lines, blank one included, form the single 'a:b' insert. In
    // <START_SQL_SINGLE> each non-blank line is its own statement and the "   " line is skipped,
    // which makes three statements in all.
    EXPECT_TRUE(runScript({"<START>", "DATE=20240101", "<END>", "", "<START_SQL>", "INSERT INTO KEY_VALUE(KEY)", "",
                           "  VALUES ('a:b')", "<END_SQL>", "<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('c')",
                           "   ", "INSERT INTO KEY_VALUE(KEY) VALUES ('Müller')", "<END_SQL_SINGLE>"}));
    EXPECT_EQ(rows(), "Müller,a:b,c");
    // A <START_SQL> block records the script name and a <START_SQL_SINGLE> block records name plus
    // "_SL", both with the header DATE.
    EXPECT_EQ(versions(), "Tolva=20240101,Tolva_SL=20240101");
    ASSERT_EQ(services_->scriptDates.size(), 1u);
    EXPECT_EQ(services_->totalRecordCount, 3);
    // The run must leave no transaction open behind it.
    EXPECT_FALSE(services_->MainTransaction().Active());

    // The same script again: its date is recorded under both keys, nothing runs.
    EXPECT_FALSE(runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>",
                            "INSERT INTO KEY_VALUE(KEY) VALUES ('again')", "<END_SQL_SINGLE>"}));
    EXPECT_EQ(rows(), "Müller,a:b,c");
}

// One row of the gate table. rows and versions hold the expected rows() and versions() strings,
// "<NULL>" meaning empty.
struct GateCase {
    const char* name;
    std::vector<std::string> recorded;  // "KEY=DATE" rows before the run
    double dbVersion;
    std::vector<std::string> lines;
    bool result;
    const char* rows;
    const char* versions;
    // Lets gtest print a failing case by its name rather than as raw bytes.
    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class ScriptGateTest : public ScriptRunnerTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(ScriptGateTest, GatesDecideWhatRuns)
{
    const GateCase& c = GetParam();
    for (const std::string& r : c.recorded) {
        // Splits at the first '=', so "Tolva=20240115" becomes file 'Tolva' and date '20240115'.
        // Every recorded entry contains one.
        const auto eq = r.find('=');
        services_->execCommitted("INSERT INTO ABDATA_VERSION(ABDATA_FILE, VALID_DATE) VALUES ('" + r.substr(0, eq) +
                                 "', '" + r.substr(eq + 1) + "')");
    }
    // Set after SetUp's default, so the runner sees this case's version.
    services_->dbVersion = c.dbVersion;
    EXPECT_EQ(runScript(c.lines), c.result);
    EXPECT_EQ(rows(), c.rows);
    const std::string v = versions();
    EXPECT_EQ(v, c.versions);
}

// One insert per block kind, so rows() shows which gates opened: "sql", "single", or "single,sql".
const std::vector<std::string> kBoth = {"<START_SQL>", "INSERT INTO KEY_VALUE(KEY) VALUES ('sql')", "<END_SQL>",
                                        "<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('single')",
                                        "<END_SQL_SINGLE>"};

// Wraps the header lines in <START>/<END> and appends the body. For example,
// script({"DATE=20240101"}) gives <START>, DATE=20240101, <END> and then the six kBoth lines.
std::vector<std::string> script(std::vector<std::string> header, const std::vector<std::string>& body = kBoth)
{
    header.insert(header.begin(), "<START>");
    header.push_back("<END>");
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptGateTest,
    ::testing::Values(
        GateCase{"BothRecordedLater", {"Tolva=20240115", "Tolva_SL=20240115"}, 1.294, script({"DATE=20240101"}),
                 false, "<NULL>", "Tolva=20240115,Tolva_SL=20240115"},
        GateCase{"OnlySingleOpen", {"Tolva=20240101"}, 1.294, script({"DATE=20240101"}), true, "single",
                 "Tolva=20240101,Tolva_SL=20240101"},
        GateCase{"StartOnSecondLine", {}, 1.294,
                 [] { auto l = script({"DATE=20240101"}); l.insert(l.begin(), "-- Kopf"); return l; }(), false,
                 "<NULL>", "<NULL>"},
        GateCase{"MinVersionAboveDatabase", {}, 1.294, script({"DATE=20240101", "MIN_TOLVA_VERSION_START_SQL=1.3"}),
                 true, "single", "Tolva_SL=20240101"},
        GateCase{"MaxVersionTestsTheSame", {}, 1.294,
                 script({"DATE=20240101", "MAX_TOLVA_VERSION_START_SQL_SINGLE=1.3"}), true, "sql", "Tolva=20240101"},
        GateCase{"MinVersionMet", {}, 1.3, script({"DATE=20240101", "MIN_TOLVA_VERSION_START_SQL=1.3"}), true,
                 "single,sql", "Tolva=20240101,Tolva_SL=20240101"},
        GateCase{"ServerBuildTooLow", {}, 1.294, script({"DATE=20240101", "MIN_FB_VERSION_START_SQL_SINGLE=999999"}),
                 true, "sql", "Tolva=20240101"},
        GateCase{"ServerBuildMet", {}, 1.294, script({"DATE=20240101", "MIN_FB_VERSION_START_SQL= 1 "}), true,
                 "single,sql", "Tolva=20240101,Tolva_SL=20240101"},
        GateCase{"LaterKeyCannotReopen", {}, 1.294,
                 script({"MIN_TOLVA_VERSION_START_SQL=9", "DATE=20240101", "MIN_TOLVA_VERSION_START_SQL=1"}), true,
                 "single", "Tolva_SL=20240101"},
        GateCase{"InvalidDateStops", {}, 1.294, script({"DATE=20241301"}), false, "<NULL>", "<NULL>"},
        // The date is characters 1-8; the rest of a longer value plays no part.
        GateCase{"LongDateUsesItsFirstEightCharacters", {}, 1.294, script({"DATE=20240101 15:30"}), true,
                 "single,sql", "Tolva=20240101,Tolva_SL=20240101"},
        GateCase{"LongDateOfARecordedScript", {"Tolva=20240101", "Tolva_SL=20240101"}, 1.294,
                 script({"DATE=20240101 "}), false, "<NULL>", "Tolva=20240101,Tolva_SL=20240101"},
        GateCase{"EmptyDateStops", {}, 1.294, script({"DATE="}), false, "<NULL>", "<NULL>"},
        GateCase{"IndentedEndSqlDoesNotEnd", {}, 1.294,
                 script({"DATE=20240101"},
                        {"<START_SQL>", "INSERT INTO KEY_VALUE(KEY) VALUES ('x')", " <END_SQL>"}),
                 false, "<NULL>", "<NULL>"},
        GateCase{"CommitWorkCountsAsSuccess", {}, 1.294,
                 script({"DATE=20240101"}, {"<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('w')",
                                            "Commit Work", "<END_SQL_SINGLE>"}),
                 true, "w", "Tolva_SL=20240101"}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptRunnerTest, FailingStatementRollsBackAndRecordsNothing)
{
    // The failing second insert raises, and the first insert of the same block is rolled back with
    // it.
    EXPECT_THROW(runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>",
                            "INSERT INTO KEY_VALUE(KEY) VALUES ('a')", "INSERT INTO NO_SUCH_TABLE VALUES (1)",
                            "<END_SQL_SINGLE>"}),
                 db::DbError);
    EXPECT_EQ(rows(), "<NULL>");
    EXPECT_EQ(versions(), "<NULL>");
    // Exactly one execution error is reported, for the failing statement.
    EXPECT_EQ(services_->executeErrors.size(), 1u);
}

// Every 500th statement of a script commits: a later failure keeps what was committed.
TEST_F(ScriptRunnerTest, IntermediateCommitEveryFiveHundredStatements)
{
    // With 500 inserts the 500th commits, so the failing 501st statement leaves 500 rows. With 499
    // nothing has committed yet and the failure leaves 0.
    for (int count : {499, 500}) {
        // Committed so the second pass starts from an empty table.
        services_->execCommitted("DELETE FROM KEY_VALUE");
        std::vector<std::string> lines{"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>"};
        for (int i = 0; i < count; ++i) lines.push_back("INSERT INTO KEY_VALUE(KEY) VALUES ('r')");
        lines.push_back("INSERT INTO NO_SUCH_TABLE VALUES (1)");
        EXPECT_THROW(runScript(lines), db::DbError);
        EXPECT_EQ(services_->scalar("SELECT COUNT(*) FROM KEY_VALUE"), count == 500 ? "500" : "0") << count;
    }
}

// A script whose last block is empty returns false and is not recorded; its earlier statements
// must not survive in the shared transaction for the next commit to make permanent.
TEST_F(ScriptRunnerTest, ScriptEndingInAnEmptyBlockLeavesNoPendingWork)
{
    // An empty last block, and one holding only blank lines; both must make the whole run return
    // false.
    const std::vector<std::vector<std::string>> endings = {
        {"<START_SQL>", "<END_SQL>"},
        {"<START_SQL>", "", "   ", "<END_SQL>"},
    };
    for (const auto& ending : endings) {
        std::vector<std::string> lines{"<START>", "DATE=20240101", "<END>", "<START_SQL>",
                                       "INSERT INTO KEY_VALUE(KEY) VALUES ('sql')", "<END_SQL>", "<START_SQL_SINGLE>",
                                       "INSERT INTO KEY_VALUE(KEY) VALUES ('single')", "<END_SQL_SINGLE>"};
        lines.insert(lines.end(), ending.begin(), ending.end());
        // A second run checks that a repeat of the failed script leaves nothing behind either.
        for (int run = 1; run <= 2; ++run) {
            EXPECT_FALSE(runScript(lines)) << ending.size() << " run " << run;
            EXPECT_FALSE(services_->MainTransaction().Active()) << ending.size() << " run " << run;
            // Makes the commit that the next script or record would make. Any insert left pending
            // in the shared transaction would become permanent here and show in rows().
            services_->CommitAndClose();  // the next script's or record's commit
            EXPECT_EQ(rows(), "<NULL>") << ending.size() << " run " << run;
            EXPECT_EQ(versions(), "<NULL>") << ending.size() << " run " << run;
        }
    }
}

TEST_F(ScriptRunnerTest, LostConnectionReplaysTheScriptsUncommittedStatements)
{
    services_->showMemo = true;
    // The flag limits the cut to the first display of ('c'), so the replayed ('c') runs on the new
    // connection.
    bool killed = false;
    services_->onMemo = [&](const std::string& text) {
        if (killed || text.find("('c')") == std::string::npos) return;
        killed = true;
        services_->killMainAttachment();
    };
    EXPECT_TRUE(runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>",
                           "INSERT INTO KEY_VALUE(KEY) VALUES ('a')", "INSERT INTO KEY_VALUE(KEY) VALUES ('b')",
                           "INSERT INTO KEY_VALUE(KEY) VALUES ('c')", "<END_SQL_SINGLE>"}));
    // One reconnect, after which a, b and c are replayed, each appearing once in the result.
    EXPECT_EQ(services_->connectCalls, 1);
    EXPECT_EQ(rows(), "a,b,c");
    EXPECT_EQ(versions(), "Tolva_SL=20240101");
}

// A reconnect that fails for good raises the connection's own error, after the statement dump and
// the SQL error window, and the script stays unrecorded.
TEST_F(ScriptRunnerTest, FailedReconnectRaisesTheConnectionsError)
{
    services_->showMemo = true;
    // Every reconnect attempt now fails with this message.
    services_->connectFailure = "server gone away";
    services_->onMemo = [&](const std::string& text) {
        // No flag is needed, since the reconnect never succeeds and the cut happens only once.
        if (text == "INSERT INTO KEY_VALUE(KEY) VALUES ('b')") services_->killMainAttachment();
    };
    try {
        runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('a')",
                   "INSERT INTO KEY_VALUE(KEY) VALUES ('b')", "<END_SQL_SINGLE>"});
        FAIL() << "the script ran without a connection";
    } catch (const db::DbError& e) {
        // The raised error carries the connection's message but the SQL of the statement that was
        // running.
        EXPECT_EQ(e.engineMessage(), "server gone away");
        EXPECT_EQ(e.sql(), "INSERT INTO KEY_VALUE(KEY) VALUES ('b')");
    }
    EXPECT_EQ(services_->connectCalls, 1);
    // Two execution errors are reported, the second for ('b').
    ASSERT_EQ(services_->executeErrors.size(), 2u);
    EXPECT_EQ(services_->executeErrors[1], "INSERT INTO KEY_VALUE(KEY) VALUES ('b')");
    // The last memo is the statement dump, which contains a "Parameter:" section.
    EXPECT_NE(services_->memoTexts.back().find("Parameter:"), std::string::npos) << services_->memoTexts.back();
    services_->onMemo = nullptr;
    // The hook and failure are cleared before reconnecting, so reading the tables is not cut or
    // refused.
    services_->connectFailure.reset();
    std::string error;
    ASSERT_TRUE(services_->ConnectDatabase(services_->MainDatabase(), error)) << error;
    EXPECT_EQ(rows(), "<NULL>");
    EXPECT_EQ(versions(), "<NULL>");
}

// A commit that meets a lost connection may have taken effect, so its statements are not replayed:
// the error ends the script, which stays unrecorded.
TEST_F(ScriptRunnerTest, LostConnectionAtACommitIsRaisedNotReplayed)
{
    struct Case {
        const char* name;
        int statements;  // the connection is cut after the last of them, before the commit
        bool commitWork;
    };
    // One cut before an explicit "commit work" after three inserts, and one before the
    // intermediate commit at the 500th insert.
    for (const Case& c : {Case{"commit work", 3, true}, Case{"500th statement", 500, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines{"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>"};
        for (int i = 0; i < c.statements; ++i) lines.push_back("INSERT INTO KEY_VALUE(KEY) VALUES ('r')");
        if (c.commitWork) lines.push_back("commit work");
        lines.push_back("<END_SQL_SINGLE>");
        // Reset per case, since the check at 397 expects no reconnect in this case alone.
        services_->connectCalls = 0;
        services_->onStatementCount = [&](int count) {
            // Fires when the runner reports that count of statements, that is after the last
            // insert and before its commit.
            if (count == c.statements) services_->killMainAttachment();
        };
        try {
            runScript(lines);
            FAIL() << "the commit's lost connection was repeated";
        } catch (const db::DbError& e) {
            EXPECT_TRUE(e.isConnectionLost()) << e.what();
        }
        services_->onStatementCount = nullptr;
        // No reconnect is tried, because a replay could repeat committed work.
        EXPECT_EQ(services_->connectCalls, 0);
        EXPECT_FALSE(services_->MainTransaction().Active());
        std::string error;
        // The attachment was killed, so the test reconnects itself before reading versions.
        ASSERT_TRUE(services_->ConnectDatabase(services_->MainDatabase(), error)) << error;
        EXPECT_EQ(versions(), "<NULL>");
    }
}

// A COMMIT or ROLLBACK run as a statement ends what may be replayed: after a later lost connection
// only the statements since then run again, each in a started transaction.
TEST_F(ScriptRunnerTest, LostConnectionReplaysOnlyWhatFollowsACommitOrRollbackStatement)
{
    struct Case {
        const char* end;
        const char* rows;
    };
    // "  commit retain", with lowercase and leading spaces, must count like COMMIT. After
    // ROLLBACK, 'a' is gone, so only b and c remain.
    for (const Case& c : {Case{"COMMIT", "a,b,c"}, Case{"  commit retain", "a,b,c"},
                          Case{"ROLLBACK", "b,c"}}) {
        SCOPED_TRACE(c.end);
        // Each case starts from empty tables and zeroed counters, since earlier cases committed
        // rows and a version.
        services_->execCommitted("DELETE FROM KEY_VALUE");
        services_->execCommitted("DELETE FROM ABDATA_VERSION");
        services_->connectCalls = 0;
        services_->executeErrors.clear();
        services_->showMemo = true;
        bool killed = false;
        services_->onMemo = [&](const std::string& text) {
            if (killed || text != "INSERT INTO KEY_VALUE(KEY) VALUES ('c')") return;
            killed = true;
            services_->killMainAttachment();
        };
        EXPECT_TRUE(runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>",
                               "INSERT INTO KEY_VALUE(KEY) VALUES ('a')", c.end,
                               "INSERT INTO KEY_VALUE(KEY) VALUES ('b')", "INSERT INTO KEY_VALUE(KEY) VALUES ('c')",
                               "<END_SQL_SINGLE>"}));
        EXPECT_TRUE(killed);
        EXPECT_EQ(services_->connectCalls, 1);
        // Only the statements after the COMMIT or ROLLBACK line are replayed. With COMMIT, 'a' is
        // already stored, giving a,b,c.
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(versions(), "Tolva_SL=20240101");
        EXPECT_FALSE(services_->MainTransaction().Active());
    }
    services_->onMemo = nullptr;
}

// A COMMIT statement that meets a lost connection may have committed: raised, not replayed.
TEST_F(ScriptRunnerTest, LostConnectionAtACommitStatementIsRaisedNotReplayed)
{
    services_->showMemo = true;
    services_->onMemo = [&](const std::string& text) {
        // Cuts the connection as the COMMIT statement is shown, before it reaches the server.
        if (text == "COMMIT") services_->killMainAttachment();
    };
    try {
        runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('a')",
                   "COMMIT", "<END_SQL_SINGLE>"});
        FAIL() << "the commit's lost connection was repeated";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }
    services_->onMemo = nullptr;
    EXPECT_EQ(services_->connectCalls, 0);
    std::string error;
    ASSERT_TRUE(services_->ConnectDatabase(services_->MainDatabase(), error)) << error;
    // After reconnecting, 'a' is absent, so the cut COMMIT did not store it.
    EXPECT_EQ(rows(), "<NULL>");
    EXPECT_EQ(versions(), "<NULL>");
}

// On a closed connection the server build is -1 (every MIN_FB gate closes), and a statement's
// failure is shown and raised as the statement's database error, like an engine error.
TEST_F(ScriptRunnerTest, ClosedConnectionClosesServerGatesAndFailsStatementsAsDatabaseErrors)
{
    // Closing the connection first makes the server build -1.
    services_->MainDatabase().Disconnect();
    // MIN_FB of 0 still fails against -1, so both blocks close and the run returns false without
    // executing anything.
    EXPECT_FALSE(runScript({"<START>", "MIN_FB_VERSION_START_SQL=0", "MIN_FB_VERSION_START_SQL_SINGLE=0", "<END>",
                            "<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('a')", "<END_SQL_SINGLE>"}));
    EXPECT_TRUE(services_->executeErrors.empty());

    services_->showMemo = true;
    try {
        // No DATE and no gates, so the block runs and its insert meets the closed connection.
        runScript({"<START>", "<END>", "<START_SQL_SINGLE>", "INSERT INTO KEY_VALUE(KEY) VALUES ('a')",
                   "<END_SQL_SINGLE>"});
        FAIL() << "a statement ran on a closed connection";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.sql(), "INSERT INTO KEY_VALUE(KEY) VALUES ('a')");
        // The failure is not treated as a lost connection, so no reconnect or replay follows.
        EXPECT_FALSE(e.isConnectionLost());
    }
    ASSERT_EQ(services_->executeErrors.size(), 1u);
    EXPECT_EQ(services_->executeErrors[0], "INSERT INTO KEY_VALUE(KEY) VALUES ('a')");
    EXPECT_NE(services_->memoTexts.back().find("Parameter:"), std::string::npos);
    std::string error;
    ASSERT_TRUE(services_->ConnectDatabase(services_->MainDatabase(), error)) << error;
    EXPECT_EQ(rows(), "<NULL>");
    EXPECT_EQ(versions(), "<NULL>");
}

TEST_F(ScriptRunnerTest, EleventhLostConnectionLeavesTheScriptUnrecorded)
{
    services_->showMemo = true;
    int killedFor = -1;
    services_->onMemo = [&](const std::string& text) {
        // killedFor holds the connection count of the last cut, so ('b') is cut once on each new
        // connection and never twice on the same one.
        if (text.find("('b')") == std::string::npos || killedFor == services_->connectCalls) return;
        killedFor = services_->connectCalls;
        services_->killMainAttachment();
    };
    EXPECT_THROW(runScript({"<START>", "DATE=20240101", "<END>", "<START_SQL_SINGLE>",
                            "INSERT INTO KEY_VALUE(KEY) VALUES ('a')", "INSERT INTO KEY_VALUE(KEY) VALUES ('b')",
                            "<END_SQL_SINGLE>"}),
                 db::DbError);
    // Ten reconnects each lose the connection at ('b') again. The eleventh loss is raised instead
    // of reconnecting, and nothing is recorded.
    EXPECT_EQ(services_->connectCalls, 10);
    services_->onMemo = nullptr;
    EXPECT_EQ(rows(), "<NULL>");
    EXPECT_EQ(versions(), "<NULL>");
}

}  // namespace
}  // namespace tolva::scripts
