// A login the server refuses: the update's connection says in German which login was refused and
// where it comes from, and does not knock again (each refusal costs the server's delay).
#include "tests/support/FirebirdServer.h"

#include "platform/db/Database.h"
#include "tarvex/main/ConnectRetry.h"

#include <gtest/gtest.h>

namespace tolva::tarvex {
namespace {

using test::FirebirdServer;

TEST(ServerRefusedLogin, IsToldInGermanAndNotTriedAgain)
{
    FirebirdServer& server = FirebirdServer::shared();
    const std::filesystem::path file = server.dataDir() / "login.fdb";
    db::Database::CreateDatabase(server.databaseName(file), "SYSDBA", FirebirdServer::password());

    db::Database database;
    database.SetDBName(server.databaseName(file));
    database.SetDBParams({"user_name=SYSDBA", "password=Falsch-7x", "lc_ctype=WIN1252"});
    int pauses = 0;
    std::string error;
    EXPECT_FALSE(ConnectDatabase(database, error, [&](std::chrono::milliseconds) { ++pauses; }));
    EXPECT_EQ(pauses, 0) << "a refused login was tried again";
    EXPECT_FALSE(database.Connected());
    EXPECT_NE(error.find("Anmeldung als Benutzer \"SYSDBA\" abgelehnt"), std::string::npos) << error;
    EXPECT_NE(error.find("ISC_USER und ISC_PASSWORD"), std::string::npos) << error;
    EXPECT_EQ(error.find("Falsch-7x"), std::string::npos) << "the password is shown: " << error;

    // The right login still connects at once.
    database.SetDBParams(FirebirdServer::loginParams());
    EXPECT_TRUE(ConnectDatabase(database, error, [&](std::chrono::milliseconds) { ++pauses; })) << error;
    EXPECT_EQ(pauses, 0);
    database.Disconnect();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace
}  // namespace tolva::tarvex
