/*
 * Tests how a Database turns parameter lines into a login, with user, role and character set, and
 * how it reports errors without the password. Also covers server version and attachment id,
 * connections deleted from outside, a client library that cannot be loaded, creating a database,
 * and rollback on Disconnect. Prepared statements must prepare again after a reconnect, keeping
 * their parameters. A forked child checks that a bounded exit ends a process whose exit handlers
 * hang.
 */
#include "DbTestFixture.h"

#include "platform/db/DataSet.h"
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"

#include <regex>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/TestNames.h"

namespace tolva::db::testing {
namespace {

class DatabaseTest : public DbTest {
protected:
    // Deletes the attachment from another connection, as an administrator or a server restart would.
    void killAttachment(Database& victim) { testing::killAttachment(victim, *connect()); }
};

// One set of parameter lines and the user, role and character set the engine must then report.
struct ParamsCase {
    std::vector<std::string> params;
    const char* user;
    const char* role;
    const char* charset;
};

class DBParamsApplied : public DbTest, public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(DBParamsApplied, UserRoleAndCharacterSetReachTheEngine)
{
    // The role is granted to the second user so that the case asking for it can take it.
    connect()->execCommitted("CREATE ROLE TOLVA_ROLE");
    connect()->execCommitted("GRANT TOLVA_ROLE TO ANNA");

    const ParamsCase& c = GetParam();
    auto connection = connect(c.params);
    EXPECT_EQ(connection->scalar("SELECT CURRENT_USER FROM RDB$DATABASE"), c.user);
    EXPECT_EQ(connection->scalar("SELECT CURRENT_ROLE FROM RDB$DATABASE"), c.role);
    // The character set is read from the monitoring tables, that is, what the server agreed to for
    // this attachment.
    EXPECT_EQ(connection->scalar("SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A "
                                 "JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
                                 "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              c.charset);
    // The client side must report the same character set as the server.
    EXPECT_EQ(charsetName(connection->database->ConnectionCharset()), std::string(c.charset));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DBParamsApplied,
    ::testing::Values(
        // The stored login of the programs: password first, an empty line, an empty role.
        ParamsCase{{"password=pinecrest", "lc_ctype=WIN1252", "", "user_name=SYSDBA"}, "SYSDBA", "NONE", "WIN1252"},
        ParamsCase{{"password=x", "user_name=ANNA", "lc_ctype=UTF8", "sql_role_name=TOLVA_ROLE"},
                   "ANNA", "TOLVA_ROLE", "UTF8"},
        ParamsCase{{"USER_NAME = ANNA ", "sql_role_name="}, "ANNA", "NONE", "WIN1252"},
        ParamsCase{{"user_name=SYSDBA", "lc_ctype=none"}, "SYSDBA", "NONE", "NONE"}),
    tolva::test::namedBy([](const ParamsCase& c) {
        return std::string(c.user) + " " + c.role + " " + c.charset;
    }));

TEST(DatabaseParamsText, SplitsAtAnyLineBreakAndDropsEmptyLines)
{
    Database db;
    // "\r", "\r\n" and "\n\r" each end a line; the empty line between "\n" and "\r" is dropped,
    // while a line with an empty value is kept.
    db.SetDBParamsText("user_name=A\rpassword=B\r\nlc_ctype=UTF8\n\rsql_role_name=");
    EXPECT_EQ(db.DBParams(),
              (std::vector<std::string>{"user_name=A", "password=B", "lc_ctype=UTF8", "sql_role_name="}));
}

TEST_F(DatabaseTest, UnknownParameterLineIsRefusedBeforeConnecting)
{
    Database database;
    database.SetDBName(path_);
    // The misspelt key is caught before any attempt to connect, so the Database stays
    // disconnected.
    database.SetDBParams({"user_name=SYSDBA", "lc_ctpye=WIN1252"});
    EXPECT_THROW(database.Connect(), DbUsageError);
    EXPECT_FALSE(database.Connected());

    // A known key with a charset the code does not support is refused as well.
    database.SetDBParams({"user_name=SYSDBA", "lc_ctype=KOI8R"});
    EXPECT_THROW(database.Connect(), DbUsageError);
}

TEST_F(DatabaseTest, PasswordNeverAppearsInMaskedParamsOrConnectErrors)
{
    Database database;
    database.SetDBName(dir_.file("missing.fdb").string());
    database.SetDBParams({"user_name=SYSDBA", "Password = s3cr3t!", "lc_ctype=WIN1252"});
    // Each line keeps its key and the text before "=", the value and any space after "=" become
    // five stars, and each line ends in a newline.
    EXPECT_EQ(database.MaskedDBParams(), "user_name=SYSDBA\nPassword =*****\nlc_ctype=WIN1252\n");
    try {
        database.Connect();
        FAIL() << "connecting to a missing file succeeded";
    } catch (const DbError& e) {
        // The error names the database file but never the password, and carries the engine's error
        // code.
        EXPECT_NE(std::string(e.what()).find("missing.fdb"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
        EXPECT_NE(e.gdsCode(), 0);
    }
}

TEST_F(DatabaseTest, ServerVersionAndAttachmentId)
{
    auto a = connect();
    auto b = connect();
    // The version must be two capital letters followed by a 3.0 version number and "Firebird 3.0".
    EXPECT_TRUE(std::regex_match(a->database->ServerVersion(),
                                 std::regex(R"([A-Z]{2}-V3\.0\.\d+\.\d+ Firebird 3\.0)")))
        << a->database->ServerVersion();
    // The id must match the one the server reports for this attachment, and it differs between two
    // connections.
    EXPECT_EQ(std::to_string(a->database->AttachmentId()),
              a->scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
    EXPECT_NE(a->database->AttachmentId(), b->database->AttachmentId());
    EXPECT_NO_THROW(a->database->Ping());
}

TEST_F(DatabaseTest, DeletedAttachmentReportsConnectionLost)
{
    auto victim = connect();
    // A transaction is left open on the attachment when it is deleted.
    Transaction open(victim->database.get());
    open.StartTransaction();
    killAttachment(*victim->database);

    Query next(victim->database.get());
    next.AutoStartTransaction = true;
    next.SetSQL("SELECT 1 FROM RDB$DATABASE");
    try {
        next.ExecQuery();
        FAIL() << "a statement on a deleted attachment succeeded";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.sqlCode() << " " << e.what();
        // -902 is the SQL code the check for a lost connection relies on; the error also carries
        // the statement's text.
        EXPECT_EQ(e.sqlCode(), -902);
        EXPECT_EQ(e.sql(), "SELECT 1 FROM RDB$DATABASE");
    }
    try {
        victim->database->Ping();
        FAIL() << "ping on a deleted attachment succeeded";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }

    // Closing a lost connection is quiet, and a new one works.
    victim->database->Disconnect();
    EXPECT_FALSE(victim->database->Connected());
    EXPECT_FALSE(open.Active());
    victim->database->Connect();
    EXPECT_EQ(victim->scalar("SELECT 7 FROM RDB$DATABASE"), "7");
}

TEST_F(DatabaseTest, ClientLibraryThatCannotBeLoadedIsAClearError)
{
    const std::string original = clientLibraryName();
    // The default name names the soname of the client library.
    EXPECT_EQ(original, "libfbclient.so.2");
    setClientLibraryName("libno-such-fbclient.so.9");
    Database database;
    database.SetDBName(path_);
    database.SetDBParams({"user_name=SYSDBA"});
    try {
        database.Connect();
        ADD_FAILURE() << "connected without a client library";
    } catch (const DbError& e) {
        // The message quotes the library name that failed to load.
        EXPECT_NE(std::string(e.what()).find("\"libno-such-fbclient.so.9\""), std::string::npos) << e.what();
    }
    setClientLibraryName(original);
    // The failed load is not remembered: with the name restored, the same Database connects.
    EXPECT_NO_THROW(database.Connect());
    EXPECT_TRUE(database.Connected());
}

TEST_F(DatabaseTest, CreateDatabaseMakesAConnectableFileWithItsCharacterSet)
{
    const std::string path = dir_.file("created.fdb").string();
    // The empty third argument is passed as it stands; the database is created in UTF8.
    Database::CreateDatabase(path, "SYSDBA", {}, Charset::Utf8);
    Connection connection(path, {"user_name=SYSDBA"});
    EXPECT_EQ(connection.scalar("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "UTF8");
    // Creating over an existing file is an error, not an overwrite.
    EXPECT_THROW(Database::CreateDatabase(path), DbError);  // exists already
}

TEST_F(DatabaseTest, DisconnectRollsBackActiveTransactions)
{
    auto writer = connect();
    writer->execCommitted("CREATE TABLE T (ID INTEGER)");
    Query insert(writer->database.get());
    insert.AutoStartTransaction = true;
    insert.SetSQL("INSERT INTO T VALUES (1)");
    insert.ExecQuery();
    ASSERT_TRUE(writer->transaction->Active());

    // Disconnect rolls back the open transaction, so a new connection finds the inserted row gone.
    writer->database->Disconnect();
    EXPECT_FALSE(writer->transaction->Active());
    EXPECT_EQ(connect()->scalar("SELECT COUNT(*) FROM T"), "0");
}

// A statement prepared on an earlier connection stayed "prepared" after a reconnect, and every
// execute then failed with an invalid statement handle until the SQL text was set again.
enum class ConnectionEnd { Disconnect, LostThenDisconnect };

class StatementsAcrossReconnect : public DatabaseTest, public ::testing::WithParamInterface<ConnectionEnd> {};

// Runs once after a plain disconnect and once after the attachment was deleted first.
TEST_P(StatementsAcrossReconnect, ArePreparedAgainOnTheNewConnection)
{
    auto db = connect();
    db->execCommitted("CREATE TABLE T (ID INTEGER)");
    db->execCommitted("INSERT INTO T VALUES (1)");
    db->execCommitted("INSERT INTO T VALUES (2)");

    Query count(db->database.get());
    count.AutoStartTransaction = true;
    count.SetSQL("SELECT COUNT(*) FROM T WHERE ID >= :MIN");
    count.ParamByName("MIN").SetInteger(2);
    count.ExecQuery();
    EXPECT_EQ(count.Fields(0).AsInteger(), 1);
    DataSet rows(db->database.get());
    rows.SetSelectSQL("SELECT ID FROM T ORDER BY ID");
    rows.Open();
    // Committing while the dataset is open leaves it closable, and count remains prepared.
    db->transaction->Commit();
    rows.Close();
    ASSERT_TRUE(count.Prepared());

    if (GetParam() == ConnectionEnd::LostThenDisconnect) {
        killAttachment(*db->database);
        EXPECT_THROW(db->database->Ping(), DbError);
    }
    db->database->Disconnect();
    // Disconnect unprepares every statement; Connect does not prepare them again.
    EXPECT_FALSE(count.Prepared());
    db->database->Connect();
    EXPECT_FALSE(count.Prepared());

    // The parameter value set before survives: the text, and so the parameters, did not change.
    ASSERT_NO_THROW(count.ExecQuery());
    EXPECT_EQ(count.Fields(0).AsInteger(), 1);
    EXPECT_TRUE(count.Prepared());
    count.ParamByName("MIN").SetInteger(0);
    count.ExecQuery();
    // With MIN set to 0 both rows count.
    EXPECT_EQ(count.Fields(0).AsInteger(), 2);

    ASSERT_NO_THROW(rows.Open());
    EXPECT_EQ(rows.FieldByName("ID").AsInteger(), 1);
    rows.Close();
    db->transaction->Commit();

    // A query unprepared before the reconnect, and one that is dropped without running again.
    Query idle(db->database.get());
    idle.AutoStartTransaction = true;
    idle.SetSQL("SELECT ID FROM T");
    // This query was prepared but never run before the reconnect, and still comes back unprepared.
    idle.Prepare();
    db->transaction->Commit();
    db->database->Disconnect();
    db->database->Connect();
    EXPECT_FALSE(idle.Prepared());
}

INSTANTIATE_TEST_SUITE_P(Ends, StatementsAcrossReconnect,
                         ::testing::Values(ConnectionEnd::Disconnect, ConnectionEnd::LostThenDisconnect),
                         [](const auto& info) {
                             // Readable names for the two cases in the test list.
                             return info.param == ConnectionEnd::Disconnect ? "Disconnect" : "LostThenDisconnect";
                         });

}  // namespace
}  // namespace tolva::db::testing

namespace tolva::db::testing {
namespace {

// The client library's own end can loop for ever over a connection it lost (an exit handler that
// never returns): the bounded exit ends the process anyway, with the program's exit code.
TEST(BoundProcessExit, AnExitThatHangsIsEndedWithTheProgramsCode)
{
    // The hanging exit must run in a child, since it would otherwise stop the test process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // This handler never returns, so std::exit below would hang without the bound.
        std::atexit([] {
            for (;;)
                ::pause();
        });
        // Ends the process with code 7 if the exit is not done after 100 ms.
        boundProcessExit(7, std::chrono::milliseconds(100));
        std::exit(0);
    }
    int status = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The parent polls every 10 ms and gives up after two minutes, then kills the child so the
    // test cannot hang itself.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > guard) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the exit still hangs";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    // Code 7 rather than the 0 given to std::exit shows that the code given to boundProcessExit is
    // the one the process ends with.
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace tolva::db::testing
