// The update-script reader (header gates, SQL blocks, single statements) on arbitrary script
// content, against a scratch database of the embedded engine. The main transaction is read-only,
// so statements that would change the database are refused by the engine and nothing builds up
// between inputs. Engine refusals and conversion errors of header values are the documented
// outcomes; anything else escaping is a fault.
#include "platform/base/FormatSettings.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/UpdateServices.h"
#include "tarvex/scripts/UpdateScriptRunner.h"
#include "tests/fuzz/FuzzSupport.h"

#include <memory>

using namespace tolva;

namespace {

class ScratchServices : public abdata::UpdateServices {
public:
    ScratchServices()
    {
        const auto path = fuzz::scratchDir() / "scripts.fdb";
        std::filesystem::remove(path);
        db::Database::CreateDatabase(path.string());
        database_.SetDBName(path.string());
        database_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database_.SetDefaultTransaction(&transaction_);
        transaction_.SetTPBMode(db::TpbMode::ReadOnlyReadCommitted);
        database_.Connect();
    }

    db::Database& MainDatabase() override { return database_; }
    db::Transaction& MainTransaction() override { return transaction_; }
    bool ConnectDatabase(db::Database& database, std::string&) override
    {
        if (!database.Connected())
            database.Connect();
        return true;
    }
    void CountRecord(bool) override {}
    void CommitAndClose() override
    {
        if (transaction_.Active())
            transaction_.Commit();
    }
    void ProcessMessages() override {}
    double DBVersion() const override { return dbVersion; }
    bool ShowMemo() const override { return true; }
    bool AutoVisible() const override { return false; }
    bool UseDefaultGDATDate() const override { return false; }
    void SetMemoText(const std::string&) override {}
    std::optional<std::string> LookupProType(std::string_view) override { return std::nullopt; }
    void QueryExecuteError(const db::DbError&) override {}
    int StatementCount() const override { return statementCount_; }
    void SetStatementCount(int count) override { statementCount_ = count; }
    bool IsFileImported(const std::string&, const std::string& date) override { return date == importedDate; }
    void WriteFileVersion(const std::string&, const std::string&) override {}
    void ShowScriptDate(base::DateTime) override {}

    double dbVersion = 1.3;
    std::string importedDate;

private:
    db::Database database_;
    db::Transaction transaction_{&database_};
    int statementCount_ = 0;
};

ScratchServices& services()
{
    static ScratchServices instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    ScratchServices& s = services();
    s.dbVersion = 1.0 + (data[0] & 0x0f) / 10.0;
    s.importedDate = (data[0] & 0x10) ? "20240101" : "";
    const auto path = fuzz::writeInput("Tolva1.UPD", fuzz::asText(data + 1, size - 1));
    scripts::TUpdateScriptRunner runner(s);
    try {
        runner.ExecuteUpdateScript(path, (data[0] & 0x20) ? "Price" : "Tolva");
    } catch (const db::DbError&) {
    } catch (const base::ConvertError&) {
    }
    if (s.MainTransaction().Active())
        s.MainTransaction().Rollback();
    return 0;
}
