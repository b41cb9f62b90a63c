#pragma once
// A fresh embedded database per test, with helpers to connect and to run statements.
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolva::db::testing {

struct Connection {
    std::unique_ptr<Database> database = std::make_unique<Database>();
    std::unique_ptr<Transaction> transaction = std::make_unique<Transaction>(database.get());

    Connection(const std::string& path, std::vector<std::string> params)
    {
        database->SetDBName(path);
        database->SetDBParams(std::move(params));
        database->SetDefaultTransaction(transaction.get());
        database->Connect();
    }
    ~Connection()
    {
        transaction.reset();
        database.reset();
    }

    // Runs one statement in the default transaction (started when needed) and commits it.
    void execCommitted(const std::string& sql)
    {
        Query query(database.get());
        query.AutoStartTransaction = true;
        query.SetParamCheck(false);
        query.SetSQL(sql);
        query.ExecQuery();
        transaction->Commit();
    }

    // First column of the first row as text, in a transaction of its own.
    std::string scalar(const std::string& sql)
    {
        Transaction reader(database.get());
        reader.SetTPBMode(TpbMode::ReadCommitted);
        reader.StartTransaction();
        Query query(database.get(), &reader);
        query.SetSQL(sql);
        query.ExecQuery();
        std::string value = query.Eof() ? "<no row>" : query.Fields(0).AsString();
        query.Close();
        reader.Commit();
        return value;
    }
};

// Deletes the victim's attachment through another connection, as an administrator or a server
// restart would; the victim's next call sees a lost connection.
inline void killAttachment(Database& victim, Connection& killer)
{
    const std::int64_t id = victim.AttachmentId();
    Query kill(killer.database.get());
    kill.AutoStartTransaction = true;
    kill.SetSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID");
    kill.ParamByName("ID").SetInt64(id);
    kill.ExecQuery();
    killer.transaction->Commit();
}

class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.file("test.fdb").string();
        test::createEmptyDatabase(path_);
    }

    std::unique_ptr<Connection> connect(std::vector<std::string> params = {"user_name=SYSDBA",
                                                                           "lc_ctype=WIN1252"})
    {
        return std::make_unique<Connection>(path_, std::move(params));
    }

    test::TempDir dir_{"tolva-db"};
    std::string path_;
};

}  // namespace tolva::db::testing
