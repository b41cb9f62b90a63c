// The database layer against a Firebird server over TCP, as pharmacies run it: logins checked by
// the server, transactions seen from a second attachment, engine errors with their codes, and a
// connection that the server ends.
#include "tests/platform/db/DbTestFixture.h"
#include "tests/support/FirebirdServer.h"

#include "platform/db/DbError.h"
#include "platform/db/EventListener.h"

#include <condition_variable>
#include <mutex>
#include <regex>

namespace tolva::db::testing {
namespace {

using test::FirebirdServer;

// Each test gets its own database file in the server's data folder, created before the test and
// removed after it, so the tests do not see each other's tables.
class ServerDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file is named after the running test, so ConnectsOverTcpWithTheProgramsLogin works
        // in ConnectsOverTcpWithTheProgramsLogin.fdb.
        file_ = server().dataDir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                      ".fdb");
        // name_ is the name under which the server is asked for file_; connect() and the refusal
        // cases attach by it.
        name_ = server().databaseName(file_);
        // Creating throws DbError when the file already exists, as CreateDatabaseOnTheServer
        // shows, so the removal in TearDown is what lets the next run of the same test set up
        // again.
        Database::CreateDatabase(name_, "SYSDBA", FirebirdServer::password());
    }
    void TearDown() override
    {
        // The error_code overload keeps TearDown from throwing when the file was never created
        // because SetUp failed.
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }

    static FirebirdServer& server() { return FirebirdServer::shared(); }

    // WIN1252 is the default character set; callers pass "UTF8" to check that the attachment
    // follows the one asked for.
    std::unique_ptr<Connection> connect(const std::string& lcCtype = "WIN1252")
    {
        return std::make_unique<Connection>(name_, FirebirdServer::loginParams(lcCtype));
    }

    // Ends the attachment from another connection, as an administrator or a server restart would.
    void killAttachment(Database& victim) { testing::killAttachment(victim, *connect()); }

    // file_ is the file on disk; it is used for removal and to build the name on an unused port.
    std::filesystem::path file_;
    std::string name_;
};

TEST_F(ServerDatabaseTest, ConnectsOverTcpWithTheProgramsLogin)
{
    auto a = connect();
    auto b = connect("UTF8");
    // An attachment that did not come over the network has no remote protocol, so TCPv4 shows the
    // test really goes through the server.
    EXPECT_EQ(a->scalar("SELECT TRIM(MON$REMOTE_PROTOCOL) FROM MON$ATTACHMENTS "
                        "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              "TCPv4");
    // The remote address is the client's IP followed by a slash and its port, so only the prefix
    // is fixed.
    EXPECT_TRUE(a->scalar("SELECT TRIM(MON$REMOTE_ADDRESS) FROM MON$ATTACHMENTS "
                          "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")
                    .starts_with("127.0.0.1/"));
    EXPECT_EQ(a->scalar("SELECT CURRENT_USER FROM RDB$DATABASE"), "SYSDBA");
    // b asked for UTF8, so the character set the Database reports must follow lcCtype rather than
    // a fixed default.
    EXPECT_EQ(charsetName(b->database->ConnectionCharset()), std::string("UTF8"));
    // The pattern accepts any build of Firebird 3.0 on Linux, where the version string begins with
    // LI-V.
    EXPECT_TRUE(std::regex_match(a->database->ServerVersion(),
                                 std::regex(R"(LI-V3\.0\.\d+\.\d+ Firebird 3\.0)")))
        << a->database->ServerVersion();
    // scalar returns text, so the numeric attachment id is compared as a string with the server's
    // CURRENT_CONNECTION.
    EXPECT_EQ(std::to_string(a->database->AttachmentId()), a->scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
    EXPECT_NE(a->database->AttachmentId(), b->database->AttachmentId());
    EXPECT_NO_THROW(a->database->Ping());
}

// One refused login: params are the DPB entries, wrongPort replaces the name with one on port 1,
// missingFile names a file never created, and messagePart must appear in the error text.
struct RefusedCase {
    const char* label;
    std::vector<std::string> params;
    bool wrongPort;
    bool missingFile;
    const char* messagePart;
};

TEST_F(ServerDatabaseTest, RefusedConnectionsAreEngineErrorsWithoutThePassword)
{
    // The unknown user and the missing password must mention "password" like the wrong password
    // does; the test does not check which of the two was wrong.
    const std::vector<RefusedCase> cases = {
        {"wrong password", {"user_name=SYSDBA", "password=not-the-one"}, false, false, "password"},
        {"unknown user", {"user_name=NOBODY", "password=" + FirebirdServer::password()}, false, false, "password"},
        {"no password", {"user_name=SYSDBA"}, false, false, "password"},
        {"missing file", FirebirdServer::loginParams(), false, true, "missing.fdb"},
        {"nobody on the port", FirebirdServer::loginParams(), true, false, "localhost"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        Database database;
        // missing.fdb is never created in this test, so the server must refuse to open it.
        std::string name = c.missingFile ? server().databaseName(server().dataDir() / "missing.fdb") : name_;
        if (c.wrongPort)
            name = "localhost/1:" + file_.string();
        database.SetDBName(name);
        database.SetDBParams(c.params);
        try {
            database.Connect();
            ADD_FAILURE() << "connected";
        } catch (const DbError& e) {
            // Even a failure to reach the server must carry a nonzero GDS code, so callers can
            // tell engine errors apart.
            EXPECT_NE(e.gdsCode(), 0) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            // Neither the wrong password given nor the real one may leak into the message.
            EXPECT_EQ(std::string(e.what()).find("not-the-one"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(FirebirdServer::password()), std::string::npos) << e.what();
        }
        // A failed Connect must leave the object disconnected, not half attached.
        EXPECT_FALSE(database.Connected());
    }
}

TEST_F(ServerDatabaseTest, CreateDatabaseOnTheServer)
{
    const auto file = server().dataDir() / "created.fdb";
    const std::string name = server().databaseName(file);
    // Charset::Utf8 sets the database's default character set, which the connection below reads
    // back.
    Database::CreateDatabase(name, "SYSDBA", FirebirdServer::password(), Charset::Utf8);
    EXPECT_TRUE(std::filesystem::exists(file));
    {
        Connection connection(name, FirebirdServer::loginParams());
        EXPECT_EQ(connection.scalar("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "UTF8");
        EXPECT_EQ(connection.scalar("SELECT TRIM(MON$OWNER) FROM MON$DATABASE"), "SYSDBA");
    }
    EXPECT_THROW(Database::CreateDatabase(name, "SYSDBA", FirebirdServer::password()), DbError);  // exists
    // A wrong password must fail before the server writes anything, so no other.fdb may be left
    // behind.
    EXPECT_THROW(Database::CreateDatabase(server().databaseName(server().dataDir() / "other.fdb"), "SYSDBA", "wrong"),
                 DbError);
    EXPECT_FALSE(std::filesystem::exists(server().dataDir() / "other.fdb"));
    std::filesystem::remove(file);
}

TEST_F(ServerDatabaseTest, TransactionsAsSeenFromASecondAttachment)
{
    auto writer = connect();
    auto reader = connect();
    // The DDL is committed at once so the reader's attachment can see the table.
    writer->execCommitted("CREATE TABLE T (ID INTEGER, NAME VARCHAR(20))");

    Transaction tr(writer->database.get());
    tr.StartTransaction();
    Query insert(writer->database.get(), &tr);
    insert.SetSQL("INSERT INTO T VALUES (:ID, :NAME)");
    const auto add = [&](int id, const char* name) {
        insert.ParamByName("ID").SetInteger(id);
        insert.ParamByName("NAME").SetString(name);
        insert.ExecQuery();
    };
    add(1, "eins");
    // The row is not committed yet, so the second attachment counts nothing.
    EXPECT_EQ(reader->scalar("SELECT COUNT(*) FROM T"), "0");
    // CommitRetaining makes row 1 visible but keeps tr running, so add() goes on in the same
    // transaction.
    tr.CommitRetaining();
    EXPECT_EQ(reader->scalar("SELECT LIST(NAME) FROM T"), "eins");
    add(2, "zwei");
    // Only row 2, written since the last commit, is undone; row 1 stays.
    tr.RollbackRetaining();
    add(3, "Größe");
    tr.Commit();
    // The derived table fixes the order, so LIST gives "eins,Größe" with the rolled-back "zwei"
    // missing.
    EXPECT_EQ(reader->scalar("SELECT LIST(NAME, ',') FROM (SELECT NAME FROM T ORDER BY ID)"), "eins,Größe");

    // Closing the connection rolls back what it did not commit; the server sees nothing of it.
    tr.StartTransaction();
    add(4, "vier");
    // Disconnecting with tr still open must end it and drop row 4; the count stays at 2.
    writer->database->Disconnect();
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(reader->scalar("SELECT COUNT(*) FROM T"), "2");

    // A bare COMMIT run as a statement ends the default transaction on the server too.
    writer->database->Connect();
    Query script(writer->database.get());
    script.SetParamCheck(false);
    // Without a transaction given, the query starts the connection's default one, the transaction
    // checked below.
    script.AutoStartTransaction = true;
    script.SetSQL("INSERT INTO T VALUES (5, 'fünf')");
    script.ExecQuery();
    script.SetSQL("COMMIT");
    script.ExecQuery();
    // Three rows now: eins, Größe and fünf.
    EXPECT_FALSE(writer->transaction->Active());
    EXPECT_EQ(reader->scalar("SELECT COUNT(*) FROM T"), "3");
}

// Texts longer than a blob segment or a network packet, with characters outside ASCII, cross the
// wire whole in both directions, through both connection character sets.
TEST_F(ServerDatabaseTest, LongTextsAndBlobsCrossTheWireWhole)
{
    std::string text;
    // Lines are added until the text reaches 100000 bytes, far more than one blob segment.
    for (int i = 0; text.size() < 100000; ++i)
        text += "Zeile " + std::to_string(i) + ": Größe € ÄÖÜ äöü ß\r\n";
    const std::string shortText = text.substr(0, 3000);
    for (const char* charset : {"WIN1252", "UTF8"}) {
        SCOPED_TRACE(charset);
        auto db = connect(charset);
        // RECREATE empties the table for the second character set; the reader reads only the first
        // row.
        db->execCommitted("RECREATE TABLE B (ID INTEGER, TXT BLOB SUB_TYPE TEXT, V VARCHAR(8000))");
        Query insert(db->database.get());
        insert.AutoStartTransaction = true;
        insert.SetSQL("INSERT INTO B VALUES (1, :TXT, :V)");
        insert.ParamByName("TXT").SetString(text);
        insert.ParamByName("V").SetString(shortText);
        insert.ExecQuery();
        db->transaction->Commit();

        // A separate attachment reads, so the text has been through the server and not a
        // client-side cache.
        auto reader = connect(charset);
        Query read(reader->database.get());
        read.AutoStartTransaction = true;
        read.SetSQL("SELECT TXT, V, CHAR_LENGTH(TXT) FROM B");
        read.ExecQuery();
        ASSERT_FALSE(read.Eof());
        // A plain comparison instead of EXPECT_EQ keeps a failure from printing 100 kB twice; only
        // the size read is shown.
        EXPECT_TRUE(read.Fields(0).AsString() == text) << read.Fields(0).AsString().size() << " bytes read";
        EXPECT_EQ(read.Fields(1).AsString(), shortText);
        read.Close();
        reader->transaction->Commit();
    }
}

// A statement the engine refuses, with the SQLCODE expected for it.
struct ErrorCase {
    const char* sql;
    int sqlCode;
};

TEST_F(ServerDatabaseTest, EngineErrorsCarryTheirCodesAndStatement)
{
    auto db = connect();
    db->execCommitted("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, N NUMERIC(9,2) CHECK (N >= 0))");
    db->execCommitted("INSERT INTO T VALUES (1, 1)");
    // -204 unknown table, -803 duplicate primary key, -625 NULL in a NOT NULL column, -297 failed
    // CHECK, -104 syntax error.
    const std::vector<ErrorCase> cases = {
        {"SELECT * FROM NO_SUCH_TABLE", -204},
        {"INSERT INTO T VALUES (1, 2)", -803},
        {"INSERT INTO T VALUES (NULL, 2)", -625},
        {"INSERT INTO T VALUES (2, -1)", -297},
        {"SELEKT 1 FROM RDB$DATABASE", -104},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.sql);
        Query q(db->database.get());
        q.AutoStartTransaction = true;
        q.SetParamCheck(false);
        q.SetSQL(c.sql);
        try {
            q.ExecQuery();
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.sqlCode(), c.sqlCode) << e.what();
            EXPECT_FALSE(e.isConnectionLost());
            // The error carries the statement text, so a report can name what failed.
            EXPECT_EQ(e.sql(), c.sql);
            EXPECT_NE(e.gdsCode(), 0);
        }
        // The connection stays usable after each refusal.
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM T"), "1");
    }
    // Ends the default transaction that the failing queries started.
    db->transaction->Rollback();
}

TEST_F(ServerDatabaseTest, AttachmentDeletedOnTheServerIsAConnectionLost)
{
    auto victim = connect();
    victim->execCommitted("CREATE TABLE T (ID INTEGER)");
    Query insert(victim->database.get());
    insert.AutoStartTransaction = true;
    insert.SetSQL("INSERT INTO T VALUES (1)");
    // The row stays uncommitted in the default transaction when the attachment is deleted.
    insert.ExecQuery();
    killAttachment(*victim->database);

    Query next(victim->database.get());
    next.AutoStartTransaction = true;
    next.SetSQL("SELECT 1 FROM RDB$DATABASE");
    try {
        next.ExecQuery();
        FAIL() << "a statement on a deleted attachment succeeded";
    } catch (const DbError& e) {
        // Unlike the engine errors above, a statement on a deleted attachment must be flagged as a
        // lost connection.
        EXPECT_TRUE(e.isConnectionLost()) << e.sqlCode() << " " << e.what();
        EXPECT_EQ(e.sql(), "SELECT 1 FROM RDB$DATABASE");
    }
    try {
        victim->database->Ping();
        FAIL() << "ping on a deleted attachment succeeded";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }
    // Closing a lost connection is quiet; the uncommitted row is gone; a new attachment works and
    // the prepared statement is prepared again on it.
    victim->database->Disconnect();
    // Disconnecting a lost connection must still mark its transaction as ended.
    EXPECT_FALSE(victim->transaction->Active());
    victim->database->Connect();
    EXPECT_EQ(victim->scalar("SELECT COUNT(*) FROM T"), "0");
    // The insert Query, prepared on the old attachment, must work on the new one.
    ASSERT_NO_THROW(insert.ExecQuery());
    victim->transaction->Commit();
    // A fresh attachment sees the row, so the commit reached the server.
    EXPECT_EQ(connect()->scalar("SELECT COUNT(*) FROM T"), "1");
}

// Events reach a listener over the server's auxiliary connection. A listener whose attachment the
// server ends hears nothing false, stops with the disconnect and listens again after a reconnect.
TEST_F(ServerDatabaseTest, EventsOverTheServerAndAcrossALostAttachment)
{
    auto listening = connect();
    auto poster = connect();
    std::mutex mutex;
    std::condition_variable changed;
    // posted is read by waitFor while OnEvents adds to it, so both hold the mutex.
    std::uint32_t posted = 0;
    EventListener listener(listening->database.get(), {"TOLVA_EV"});
    listener.OnEvents = [&](const EventListener::Counts& counts) {
        std::lock_guard lock(mutex);
        // Only TOLVA_EV is counted; other names in counts are ignored.
        if (auto it = counts.find("TOLVA_EV"); it != counts.end())
            posted += it->second;
        changed.notify_all();
    };
    const auto post = [&](int times) {
        poster->execCommitted("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(times) +
                              ") DO BEGIN POST_EVENT 'TOLVA_EV'; I = I + 1; END END");
    };
    const auto waitFor = [&](std::uint32_t total, std::chrono::seconds patience) {
        std::unique_lock lock(mutex);
        // The wait ends when posted reaches total or patience runs out; posted is returned either
        // way, so the caller checks the exact count.
        changed.wait_for(lock, patience, [&] { return posted >= total; });
        return posted;
    };
    listener.Start();
    post(2);
    EXPECT_EQ(waitFor(2, std::chrono::seconds(30)), 2u);

    killAttachment(*listening->database);
    post(1);
    // Two seconds suffice because nothing should arrive; a return of 3 would mean a delivery to
    // the ended attachment.
    EXPECT_EQ(waitFor(3, std::chrono::seconds(2)), 2u) << "a delivery reached an attachment that is gone";
    listening->database->Disconnect();
    EXPECT_FALSE(listener.Started());

    listening->database->Connect();
    listener.Start();
    post(3);
    // 5 is the 2 heard before plus the 3 after the reconnect; the post while the attachment was
    // gone is never counted.
    EXPECT_EQ(waitFor(5, std::chrono::seconds(30)), 5u);
}

// A server that goes away (stopped, crashed, host rebooted) under an open connection.
TEST_F(ServerDatabaseTest, StoppedServerIsAConnectionLost)
{
    // A private server, so ending it leaves the shared one up for the other tests.
    auto own = std::make_unique<FirebirdServer>();
    const std::string name = own->databaseName(own->dataDir() / "own.fdb");
    Database::CreateDatabase(name, "SYSDBA", FirebirdServer::password());
    Connection connection(name, FirebirdServer::loginParams());
    EXPECT_EQ(connection.scalar("SELECT 1 FROM RDB$DATABASE"), "1");
    Transaction open(connection.database.get());
    open.StartTransaction();
    // Destroying the server object takes the server away under the open connection and
    // transaction.
    own.reset();

    try {
        connection.database->Ping();
        FAIL() << "ping reached a stopped server";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.sqlCode() << " " << e.what();
    }
    connection.database->Disconnect();
    EXPECT_FALSE(open.Active());
    // With the server gone, reconnecting must throw and leave the Database disconnected.
    EXPECT_THROW(connection.database->Connect(), DbError);
    EXPECT_FALSE(connection.database->Connected());
}

}  // namespace
}  // namespace tolva::db::testing
