#include "dorvak/PatchDatabase.h"

#include "common/config/TolvaIniFile.h"
#include "common/db/TolvaFIBTransaction.h"
#include "common/diagnostics/SystemSettings.h"
#include "platform/db/Query.h"

#include <memory>
#include <mutex>

namespace tolva::dorvak {

std::vector<std::string> patchConnectionParams()
{
    return {"password=" + config::defaultPassword(), "user_name=" + config::defaultUserName(),
            "lc_ctype=WIN1252", "sql_role_name="};
}

DbPatchConnection::DbPatchConnection(const std::string& databaseName)
{
    database_.SetDBName(databaseName);
    database_.SetDBParams(patchConnectionParams());
    database_.SetDefaultTransaction(&transaction_);
    query_.SetParamCheck(false);
    query_.GoToFirstRecordOnExecute = false;
    query_.AutoStartTransaction = true;
    database_.Connect();
}

DbPatchConnection::~DbPatchConnection()
{
    query_.Close();
    database_.Disconnect();
}

void DbPatchConnection::StartIfInactive()
{
    if (!transaction_.Active())
        transaction_.StartTransaction();
}

void DbPatchConnection::Execute(const std::string& sql)
{
    query_.SetSQL(sql);
    query_.ExecQuery();
    // A select leaves a cursor open; nothing reads it.
    query_.Close();
}

void DbPatchConnection::Commit()
{
    // Two COMMIT lines in a row, or a script's own "commit;" statement, leave nothing to commit.
    if (transaction_.Active())
        transaction_.Commit();
}

namespace {

struct KeptCheck {
    std::mutex mutex;
    bool keep = false;
    bool couldNotConnect = false;
    std::unique_ptr<db::Database> database;
};

KeptCheck& keptCheck()
{
    static KeptCheck kept;
    return kept;
}

}  // namespace

void keepDatabaseCheckAttachment(bool keep)
{
    std::lock_guard lock(keptCheck().mutex);
    keptCheck().keep = keep;
}

void releaseDatabaseCheckAttachment() noexcept
{
    std::unique_ptr<db::Database> database;
    {
        std::lock_guard lock(keptCheck().mutex);
        database = std::move(keptCheck().database);
    }
    database.reset();
}

std::string ReadDatabaseVersion()
{
    std::string name;
    std::string params;
    config::TTolvaIniFile::GetConnection(name, params, false);
    auto database = std::make_unique<db::Database>();
    // Its start writes the KEY_VALUE marker row, which the commit below keeps.
    auto transaction = std::make_unique<db::TTolvaFIBTransaction>(database.get());
    database->SetDBName(name);
    database->SetDBParamsText(params);
    database->SetDefaultTransaction(transaction.get());
    {
        std::lock_guard lock(keptCheck().mutex);
        keptCheck().couldNotConnect = true;
    }
    database->Connect();
    {
        std::lock_guard lock(keptCheck().mutex);
        keptCheck().couldNotConnect = false;
    }

    std::string version;
    {
        db::Query query(database.get(), transaction.get());
        query.AutoStartTransaction = true;
        query.SetSQL("SELECT VERSION FROM SYS_VERSION_701");
        query.ExecQuery();
        if (!query.Eof())
            version = query.Fields(0).AsString();
        query.Close();
    }
    if (transaction->Active())
        transaction->Commit();
    transaction.reset();
    std::unique_ptr<db::Database> earlier;
    {
        std::lock_guard lock(keptCheck().mutex);
        if (keptCheck().keep) {
            earlier = std::move(keptCheck().database);
            keptCheck().database = std::move(database);
        }
    }
    earlier.reset();
    database.reset();
    return version;
}

bool databaseCheckCouldNotConnect()
{
    std::lock_guard lock(keptCheck().mutex);
    return keptCheck().couldNotConnect;
}

void registerDatabaseCheck()
{
    diagnostics::setDatabaseVersionReader([] { (void)ReadDatabaseVersion(); });
}

}  // namespace tolva::dorvak
