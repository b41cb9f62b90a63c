// Live update between two clients of a database on a Firebird server: each client reaches the
// database over TCP and has its own link to a stand-in application server that relays the record
// one client sends to the other.
#include "common/db/NewpFIBDataSet.h"
#include "common/db/NewpFIBDatabase.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/net/TcpClient.h"
#include "tests/common/db/FakeAppServer.h"
#include "tests/common/sync/QtApp.h"
#include "tests/support/FirebirdServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>

namespace tolva::db {
namespace {

using test::FirebirdServer;

struct ServerClient {
    testing::FakeAppServer appServer;
    net::TcpClient tcp{"127.0.0.1", appServer.port()};
    TNewpFIBDatabase db;
    Transaction transaction{&db};

    explicit ServerClient(const std::string& name)
    {
        db.SetDBName(name);
        db.SetDBParams(FirebirdServer::loginParams());
        db.SetDefaultTransaction(&transaction);
        db.SetKeyResolver({[](const std::string&) { return std::string("10.1.2.3"); },
                           [] { return std::string("10.1.2.3"); }});
        db.SetTCPClient(&tcp);
        db.Connect();
        db.SetSocketActive(true);
    }
    ~ServerClient()
    {
        db.Disconnect();
        db.SetTCPClient(nullptr);
    }
};

TEST(ServerLiveUpdateTest, ChangeOfOneClientReachesTheOtherThroughTheApplicationServer)
{
    tolva::testing::qtApp();
    FirebirdServer& server = FirebirdServer::shared();
    const std::filesystem::path file = server.dataDir() / "liveupdate.fdb";
    const std::string name = server.databaseName(file);
    Database::CreateDatabase(name, "SYSDBA", FirebirdServer::password());
    {
        ServerClient a(name), b(name);
        ASSERT_TRUE(a.appServer.accept());
        ASSERT_TRUE(b.appServer.accept());
        // Both clients name one database: their records carry the same key.
        EXPECT_EQ(a.db.DatabaseKey(), b.db.DatabaseKey());
        {
            Query ddl(&a.db);
            ddl.AutoStartTransaction = true;
            ddl.SetSQL("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30))");
            ddl.ExecQuery();
            a.transaction.Commit();
        }
        auto makeDataSet = [](TNewpFIBDatabase& db, const char* id, const char* receiver) {
            auto ds = std::make_unique<TNewpFIBDataSet>(&db);
            ds->SetSelectSQL("SELECT ID, NAME FROM T ORDER BY ID");
            ds->SetUpdateTableName("T");
            ds->SetUniqueID(id);
            ds->Receiver = receiver;
            ds->Open();
            return ds;
        };
        auto sender = makeDataSet(a.db, "A", "B");
        auto receiver = makeDataSet(b.db, "B", "");
        std::vector<std::string> errors;
        receiver->OnLiveUpdateError = [&](TNewpFIBDataSet&, const std::string& m) { errors.push_back(m); };

        // Without AutoCommit the record travels when the sender commits.
        sender->Append();
        sender->FieldByName("ID").SetInt64(1);
        sender->FieldByName("NAME").SetString("Größe");
        sender->Post();
        EXPECT_FALSE(a.appServer.recvRecord(200));
        a.transaction.Commit();
        const auto sent = a.appServer.recvRecord();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(b.appServer.sendRecord(sent->text, sent->key));
        QElapsedTimer waited;
        waited.start();
        while (receiver->RecordCount() == 0 && waited.elapsed() < 120000)  // a hang guard only
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        ASSERT_EQ(receiver->RecordCount(), 1) << (errors.empty() ? std::string() : errors.front());
        // The receiver's own (concurrency) transaction began before the commit: the record was
        // read committed all the same.
        EXPECT_EQ(receiver->FieldByName("NAME").AsString(), "Größe");
        EXPECT_TRUE(errors.empty()) << errors.front();
        receiver.reset();
        sender.reset();
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace
}  // namespace tolva::db
