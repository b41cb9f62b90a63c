// What the SQL logging hooks hand to the developer logs, taken from real statements on an embedded
// database.
#include "common/forms/BaseForms.h"

#include <gtest/gtest.h>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

namespace tolva::forms {
namespace {

// Two named parameters plus a column cast from NULL, so one row logs an integer, a string and a
// null.
constexpr const char* kSelect =
    "SELECT CAST(:ID AS INTEGER) AS N, CAST(:NAME AS VARCHAR(20)) AS T, CAST(NULL AS VARCHAR(5)) AS E "
    "FROM RDB$DATABASE";

// Each test works on a fresh empty database file in its own temporary directory, connected as
// SYSDBA with the WIN1252 character set.
class LoggedStatementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir_.file("log.fdb").string();
        test::createEmptyDatabase(path);
        database_.SetDBName(path);
        database_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database_.Connect();
        // Started before each test so that Prepare and Open run inside it; TearDown rolls it back,
        // so nothing a test does stays in the file.
        transaction_.StartTransaction();
    }
    void TearDown() override { transaction_.Rollback(); }

    test::TempDir dir_{"tolva-forms-log"};
    db::Database database_;
    db::Transaction transaction_{&database_};
};

TEST_F(LoggedStatementsTest, QueryWithBoundParameters) {
    db::Query q(&database_, &transaction_);
    q.SetSQL(kSelect);
    q.Prepare();
    q.ParamByName("ID").SetInteger(5);
    // NAME is bound as NULL so that the second logged parameter reports IsNull instead of a value.
    q.ParamByName("NAME").SetNull();
    // The name passed here becomes the logged NameChain unchanged.
    const diagnostics::LoggedQuery logged = loggedQueryOf(q, "qTest_frmMain");
    EXPECT_EQ(logged.NameChain, "qTest_frmMain");
    EXPECT_EQ(logged.SQL, kSelect);
    ASSERT_EQ(logged.Params.size(), 2u);
    EXPECT_EQ(logged.Params[0].Name, "ID");
    EXPECT_EQ(logged.Params[0].SqlType, db::sqltype::Long);
    EXPECT_FALSE(logged.Params[0].IsNull);
    EXPECT_EQ(logged.Params[0].IntValue, 5);
    EXPECT_EQ(logged.Params[1].Name, "NAME");
    EXPECT_TRUE(logged.Params[1].IsNull);
    // Once the bound values are substituted, the ":ID" placeholder must no longer appear in the
    // text.
    EXPECT_EQ(diagnostics::SubstituteSQLParams(logged).find(":ID"), std::string::npos);
}

TEST_F(LoggedStatementsTest, DataSetStatementsAndCurrentRecord) {
    db::DataSet ds(&database_, &transaction_);
    ds.SetSelectSQL(kSelect);
    ds.ParamByName("ID").SetInteger(7);
    ds.ParamByName("NAME").SetString("Zeit");
    // Five statement slots are handed in. The test expects slot 1 to be replaced by the dataset's
    // own select SQL, while the other slots keep their given text.
    const std::array<std::string, 5> texts = {"INSERT INTO X VALUES (1)", "ignored", "SELECT 2", "DELETE FROM X", "UPDATE X"};
    // While the dataset is closed there is no current record, so no fields are logged.
    const diagnostics::LoggedDataSet closed = loggedDataSetOf(ds, "dsTest", texts);
    EXPECT_TRUE(closed.Fields.empty());
    ds.Open();
    const diagnostics::LoggedDataSet open = loggedDataSetOf(ds, "dsTest", texts);
    EXPECT_EQ(open.Statements[0].SQL, "INSERT INTO X VALUES (1)");
    EXPECT_EQ(open.Statements[1].SQL, kSelect);
    EXPECT_EQ(open.Statements[1].Params.size(), 2u);
    EXPECT_EQ(open.Statements[3].SQL, "DELETE FROM X");
    EXPECT_EQ(open.Statements[4].NameChain, "dsTest");
    ASSERT_EQ(open.Fields.size(), 3u);
    // Field values are logged as text, so the integer 7 becomes "7", and a NULL column becomes
    // nullopt.
    EXPECT_EQ(open.Fields[0], (std::pair<std::string, std::optional<std::string>>{"N", "7"}));
    EXPECT_EQ(open.Fields[1].second, std::optional<std::string>("Zeit"));
    EXPECT_EQ(open.Fields[2].second, std::nullopt);
    // Closed before TearDown rolls back the transaction it runs in.
    ds.Close();
}

}  // namespace
}  // namespace tolva::forms
