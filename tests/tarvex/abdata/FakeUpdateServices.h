#pragma once
// A stand-in for the update window: a real main connection to a test database, the window's
// options as plain members, and a record of what the writer and the script runner asked for.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/UpdateServices.h"

namespace tolva::db {
class Query;
}

namespace tolva::abdata::testing {

class FakeUpdateServices : public UpdateServices {
public:
    // The database by file name (embedded) or by server name, with the login lines to use.
    explicit FakeUpdateServices(const std::filesystem::path& databasePath,
                                std::vector<std::string> params = {"user_name=SYSDBA", "lc_ctype=WIN1252"});
    ~FakeUpdateServices() override;

    db::Database& MainDatabase() override { return *database_; }
    db::Transaction& MainTransaction() override { return *transaction_; }
    bool ConnectDatabase(db::Database& database, std::string& errorText) override;
    void CountRecord(bool total) override;
    void CommitAndClose() override;
    void ProcessMessages() override { ++processMessagesCalls; }
    double DBVersion() const override { return dbVersion; }
    bool ShowMemo() const override { return showMemo; }
    bool AutoVisible() const override { return autoVisible; }
    bool UseDefaultGDATDate() const override { return useDefaultGDatDate; }
    void SetMemoText(const std::string& text) override;
    std::optional<std::string> LookupProType(std::string_view code) override;
    void QueryExecuteError(const db::DbError& error) override;
    int StatementCount() const override { return statementCount; }
    void SetStatementCount(int count) override
    {
        statementCount = count;
        if (onStatementCount) onStatementCount(count);
    }
    bool IsFileImported(const std::string& name, const std::string& date) override;
    void WriteFileVersion(const std::string& name, const std::string& date) override;
    void ShowScriptDate(base::DateTime date) override { scriptDates.push_back(date); }

    // Options the window would hold.
    double dbVersion = 1.3;
    bool showMemo = false;
    bool autoVisible = false;
    bool useDefaultGDatDate = false;
    std::map<std::string, std::string> proTypes;
    int statementCount = 0;

    // What was asked for.
    int fileRecordCount = 0;
    int totalRecordCount = 0;
    int connectCalls = 0;
    int processMessagesCalls = 0;
    std::vector<std::string> executeErrors;  // the failed statements' SQL, in order
    std::vector<std::string> memoTexts;
    std::vector<base::DateTime> scriptDates;

    // When set, ConnectDatabase closes the database and fails with this text, as after ten
    // refused attempts.
    std::optional<std::string> connectFailure;

    // Called with each new statement count; the table writer resets it just before its commit.
    std::function<void(int count)> onStatementCount;

    // Called with each memo text (ShowMemo on), i.e. just before each statement runs: tests use it
    // to break the connection at a chosen statement.
    std::function<void(const std::string& text)> onMemo;

    // Ends the main attachment from a second connection; the next statement sees SQLCODE -902.
    void killMainAttachment();

    // First column of the first row, "<NULL>" or "<no row>", read in a transaction of its own on
    // a second connection (so only committed data is seen).
    std::string scalar(const std::string& sql);
    // Every row, read the same way: fields as text ("NULL" for NULL) joined by "|", rows by ";".
    std::string rows(const std::string& sql);
    // Runs a statement on a second connection and commits it.
    void execCommitted(const std::string& sql);

private:
    // Runs a select on the second connection in a read-committed transaction of its own.
    void read(const std::string& sql, const std::function<void(db::Query&)>& use);

    std::filesystem::path path_;
    std::unique_ptr<db::Database> database_;
    std::unique_ptr<db::Transaction> transaction_;
    std::unique_ptr<db::Database> observer_;
};

}  // namespace tolva::abdata::testing
