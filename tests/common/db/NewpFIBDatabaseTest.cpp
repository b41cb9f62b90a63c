/*
 * Tests TNewpFIBDatabase against a real empty database file and a FakeAppServer on the loopback
 * address. Each test connects the database, sometimes with a TcpClient, and checks three things:
 * the database key that connecting computes, the socket link that SetSocketActive opens to the
 * server, and how the database answers a user question arriving over that link. The fixture's key
 * resolver takes the place of host look-up and address discovery. This makes the key predictable,
 * and any host look-up throws.
 */
#include "common/db/NewpFIBDatabase.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/base/StrUtils.h"
#include "platform/net/TcpClient.h"
#include "tests/common/db/FakeAppServer.h"
#include "tests/common/sync/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

using namespace tolva::db;
using namespace std::chrono_literals;

namespace {

// End closes each record text and Sep separates its fields, as the questions and expected answers
// below are built.
const std::string End = "\x05\x06";
const std::string Sep = "\x0B";

class NewpFIBDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before anything touches the link, so the Qt application used for event processing
        // in the link test is in place.
        tolva::testing::qtApp();
        path_ = dir_.file("link.fdb").string();
        tolva::test::createEmptyDatabase(path_);
        db.SetDBName(path_);
        db.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        // The first resolver, the host look-up, throws because a name without a server must never
        // need one. The second supplies the local machine's address, which becomes the host part
        // of the key.
        db.SetKeyResolver({[](const std::string& host) -> std::string {
                               throw std::runtime_error("no look-up expected for " + host);
                           },
                           [] { return std::string("10.9.8.7"); }});
    }

    tolva::test::TempDir dir_{"tolva-link"};
    std::string path_;
    tolva::testing::FakeAppServer server;
    // Built from server.port(), so server must stay declared above it, because members are
    // constructed in declaration order.
    tolva::net::TcpClient client{"127.0.0.1", server.port()};
    TNewpFIBDatabase db;  // declared last: goes before the client it uses
};

TEST_F(NewpFIBDatabaseTest, PlainConnectionHasNoKeyAndNoLink) {
    db.Connect();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.DatabaseKey(), "");
    db.SetSocketActive(true);  // no TCP client: nothing happens
    EXPECT_FALSE(db.SocketActive());
    db.Disconnect();
    EXPECT_FALSE(db.Connected());
}

TEST_F(NewpFIBDatabaseTest, OpeningWithATcpClientComputesTheKeyOfTheLocalDatabase) {
    db.SetTCPClient(&client);
    db.Connect();
    // A name without server is the local machine, named by its current address.
    const std::string expected = MakeDatabaseKey("10.9.8.7:" + tolva::base::AnsiUpperCase(path_));
    EXPECT_EQ(db.DatabaseKey(), expected);
    db.Disconnect();
    EXPECT_EQ(db.DatabaseKey(), expected);  // kept until the next open

    // Without a TcpClient, opening again clears the key kept from the previous connection.
    db.SetTCPClient(nullptr);
    db.Connect();
    EXPECT_EQ(db.DatabaseKey(), "");
}

TEST_F(NewpFIBDatabaseTest, KeyThatCannotBeComputedLeavesTheConnectionClosed) {
    db.SetTCPClient(&client);
    db.SetKeyResolver({[](const std::string&) -> std::string { throw std::runtime_error("look-up"); },
                       []() -> std::string { throw std::runtime_error("no interface list"); }});
    // Connect fails with the resolver's exception rather than opening a connection without a key.
    EXPECT_THROW(db.Connect(), std::runtime_error);
    EXPECT_FALSE(db.Connected());
}

TEST_F(NewpFIBDatabaseTest, QuestionWithTheOwnAttachmentIsAnsweredWithZeros) {
    db.SetTCPClient(&client);
    db.Connect();
    // User 5 and client 7 match the question below, so only the attachment decides between the two
    // answers.
    db.CurrentUser_ID = 5;
    db.CurrentClient_ID = 7;
    db.SetSocketActive(true);
    ASSERT_TRUE(db.SocketActive());
    // accept() picks up the connection SetSocketActive has just made.
    ASSERT_TRUE(server.accept());

    const std::int64_t own = db.AttachmentId();
    // First comes the database's own attachment, answered 0 and 0. Then comes one that differs by
    // 1000, where client 7 and user 5 both match, answered 1 and 1. The last field, 3, comes back
    // unchanged in both answers.
    for (auto [attachment, answer] : {std::pair{own, "0" + Sep + "0"}, std::pair{own + 1000, "1" + Sep + "1"}}) {
        ASSERT_TRUE(server.sendRecord("qUserAppointed*5" + Sep + "7" + Sep + std::to_string(attachment) + Sep +
                                      "3" + End));
        std::optional<tolva::testing::WireRecord> got;
        // The answer is written on the GUI thread, so keep its events moving while waiting.
        tolva::test::WaitFor([&] {
            QCoreApplication::processEvents();
            got = server.recvRecord(10);
            return got.has_value();
        });
        ASSERT_TRUE(got);
        EXPECT_EQ(got->text, "aUserAppointed*" + answer + Sep + "3" + End);
        // Each answer carries the database key computed on Connect.
        EXPECT_EQ(got->key, db.DatabaseKey());
    }

    // Closing the connection closes the link first.
    db.Disconnect();
    EXPECT_FALSE(db.SocketActive());
    EXPECT_FALSE(db.ReaderRunning());
    EXPECT_TRUE(server.clientClosed());
}

}  // namespace
