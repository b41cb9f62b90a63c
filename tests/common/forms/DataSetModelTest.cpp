// The grids' one read-only model in both of its modes, over the same rows of an embedded database:
// live over a dataset component (the memory-table viewer) and over a copy (the change review).
#include "common/forms/DataSetModel.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/Application.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

namespace tolva::forms {
namespace {

struct ModeCase {
    const char* name;
    bool copy;         // Load (a copy) instead of SetDataSet (live)
    bool rowNumbers;   // SetRowNumbers
    QVariant nullEdit;  // the NULL cell's edit value
    QVariant rowHeader;  // the second row's vertical header
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DataSetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::application();
        test::createEmptyDatabase(dir_.file("model.fdb"));
        database_.SetDBName(dir_.file("model.fdb").string());
        database_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database_.Connect();
        rows_ = std::make_unique<DataSetComponent>(nullptr, "qryRows");
        rows_->DataSet.SetDatabase(&database_);
        rows_->DataSet.SetTransaction(&transaction_);
        rows_->DataSet.SetSelectSQL(
            "SELECT 7 AS NUMMER, CAST(NULL AS VARCHAR(10)) AS LEER, CAST('' AS VARCHAR(5)) AS TEXT FROM RDB$DATABASE "
            "UNION ALL SELECT 8, 'acht', 'x' FROM RDB$DATABASE");
        rows_->DataSet.Open();
    }

    test::TempDir dir_;
    db::Database database_;
    db::Transaction transaction_{&database_};
    std::unique_ptr<DataSetComponent> rows_;
};

class DataSetModelModes : public DataSetModelTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DataSetModelModes, ShowsTheRowsTitlesAndHeaderOfItsMode) {
    const ModeCase& c = GetParam();
    DataSetTableModel model;
    if (c.copy)
        model.Load(rows_->DataSet);
    else
        model.SetDataSet(rows_.get());
    model.SetRowNumbers(c.rowNumbers);
    model.SetTitle(0, "Nummer");
    model.SetTitle(3, "none");  // no such column

    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal), QVariant("Nummer"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal), QVariant("LEER"));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal), QVariant());
    EXPECT_EQ(model.headerData(1, Qt::Vertical), c.rowHeader);
    EXPECT_EQ(model.data(model.index(0, 0)), QVariant("7"));
    EXPECT_EQ(model.data(model.index(1, 1)), QVariant("acht"));
    // NULL shows no text (without a marker) and, live or copied, has no edit value: apart from an
    // empty text.
    EXPECT_EQ(model.data(model.index(0, 1)), QVariant(QString()));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::EditRole), c.nullEdit);
    EXPECT_EQ(model.data(model.index(0, 2), Qt::EditRole), QVariant(QString()));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole), QVariant());
    model.SetNullText("(NULL)");
    EXPECT_EQ(model.data(model.index(0, 1)), QVariant("(NULL)"));
    EXPECT_EQ(model.data(model.index(0, 2)), QVariant(QString()));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DataSetModelModes,
    ::testing::Values(ModeCase{"LiveWithRowNumbers", false, true, QVariant(), QVariant(2)},
                      ModeCase{"CopyWithoutRowHeader", true, false, QVariant(), QVariant()}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(DataSetModelTest, ACopyOutlivesItsDataSetAndTheNextLoadStartsAfresh) {
    DataSetTableModel model;
    model.Load(rows_->DataSet);
    model.SetTitle(0, "Nummer");
    EXPECT_EQ(model.DataSet(), nullptr);
    rows_->DataSet.Close();
    rows_.reset();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1, 2)), QVariant("x"));

    db::DataSet closed;
    model.Load(closed);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal), QVariant());
}

}  // namespace
}  // namespace tolva::forms
