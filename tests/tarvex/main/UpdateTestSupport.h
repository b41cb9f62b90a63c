#pragma once
// A schema database per test with a second connection that checks what the code under test wrote,
// and the product ini that points the programs at it.
#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/main/UpdateOptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tolva::tarvex::testing {

// A connection of its own; every statement runs in a transaction that it commits.
class Checker {
public:
    explicit Checker(const std::string& path, const std::string& lcCtype = "WIN1252")
    {
        database_.SetDBName(path);
        database_.SetDBParams({"user_name=SYSDBA", "lc_ctype=" + lcCtype});
        database_.SetDefaultTransaction(&transaction_);
        database_.Connect();
    }

    void exec(const std::string& sql, const std::vector<std::string>& params = {})
    {
        db::Query query(&database_, &transaction_);
        query.AutoStartTransaction = true;
        query.SetSQL(sql);
        for (std::size_t i = 0; i < params.size(); ++i)
            query.Params(static_cast<int>(i)).SetString(params[i]);
        query.ExecQuery();
        query.Close();
        transaction_.Commit();
    }

    // Rows as texts, columns joined by "|"; NULL as "<null>".
    std::vector<std::string> rows(const std::string& sql)
    {
        db::Query query(&database_, &transaction_);
        query.AutoStartTransaction = true;
        query.SetSQL(sql);
        query.ExecQuery();
        std::vector<std::string> result;
        while (!query.Eof()) {
            std::string row;
            for (int i = 0; i < query.FieldCount(); ++i) {
                const db::Field field = query.Fields(i);
                row += (i ? "|" : "") + (field.IsNull() ? std::string("<null>") : field.AsString());
            }
            result.push_back(row);
            query.Next();
        }
        query.Close();
        transaction_.Commit();
        return result;
    }

    db::Database& database() { return database_; }

private:
    db::Database database_;
    db::Transaction transaction_{&database_};
};

// Tolva.ini with the enciphered login and database, and the character set in plain text.
inline void writeProductIni(const std::filesystem::path& file, const std::string& database,
                            const std::string& characterSet = "WIN1252")
{
    std::ofstream(file, std::ios::binary) << "[LoginDetails]\r\nUserName=" << config::EncryptText("SYSDBA")
                                          << "\r\nPassword=" << config::EncryptText("pinecrest")
                                          << "\r\nDatabase=" << config::EncryptText(database)
                                          << "\r\n[DatabaseSettings]\r\nCharacterSet=" << characterSet << "\r\n";
}

// Points the product ini look-up at `ini` through the "-i" option.
inline void useProductIni(const std::filesystem::path& ini, std::vector<std::string> extraArguments = {})
{
    config::setProgramKind(config::ProgramKind::Tarvex);
    std::vector<std::string> arguments{"/opt/tolva/Programs/Tarvex", "-i" + ini.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    config::setCommandLine(arguments);
    config::TTolvaIniFile::ResetForTesting();
}

class SchemaDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { test::createDatabaseFromSchema(dbPath); }

    test::TempDir dir{"tolva-tarvex"};
    std::string dbPath = dir.file("tolva.fdb").string();
};

// The schema database with the window's main connection (its login, WIN1252) and a checker.
class WindowConnectionTest : public SchemaDatabaseTest {
protected:
    void SetUp() override
    {
        SchemaDatabaseTest::SetUp();
        database.SetDBName(dbPath);
        database.SetDBParams(updateConnectionParams());
        database.SetDefaultTransaction(&transaction);
        database.Connect();
        checker = std::make_unique<Checker>(dbPath);
    }
    void TearDown() override
    {
        query.Close();
        database.Disconnect();
    }

    db::Database database;
    db::Transaction transaction{&database};
    db::Query query{&database, &transaction};
    std::unique_ptr<Checker> checker;
};

}  // namespace tolva::tarvex::testing
