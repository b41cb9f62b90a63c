// A change-sync run deleting the record the user is typing into, with a real formatted edit bound
// to the shown memory table: the typing is stored in the record it was typed into, never in the
// next one, and the delete follows once the edit is over.
#include <QApplication>
#include <QFocusEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "common/changesync/ChangeSync.h"
#include "common/controls/JxFormatEdit.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Application.h"

namespace tolva::sync {
namespace {

constexpr std::int32_t Me = 7;
constexpr std::int32_t Other = 8;

class ChangeSyncEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcl::Application::instance();
        shown_.AddFieldDef("ID", mem::FieldType::Integer);
        shown_.AddFieldDef("NAME", mem::FieldType::String, 30);
        shown_.Open();
        for (const auto& [id, name] : {std::pair{1, "Anna"}, std::pair{2, "Bernd"}, std::pair{3, "Clara"}}) {
            shown_.Append();
            shown_.FieldByName("ID").SetAsInteger(id);
            shown_.FieldByName("NAME").SetAsString(name);
            shown_.Post();
        }
        shown_.First();
        run_.SetAttachedTo(&shown_);
        run_.AddIndex("MemID", "ID");
        run_.Open();
        run_.SetIndexName("MemID");
    }

    // Applies a delete row for the ID as a run applies it: through the run's attached table.
    TRowResult deleteRow(std::int32_t id, std::int32_t record)
    {
        TChangeRow row{id, record, Other, {}};
        row.Columns = {{"ID", std::int64_t{id}}, {"RECORD", std::int64_t{record}}, {"USERID_CHANGE", std::int64_t{Other}}};
        TRowContext context;
        context.Action = DEL;
        context.CurrentUserID = Me;
        TRunState state;
        return LoadDataInTable(run_, row, context, state);
    }

    std::string contents()
    {
        std::string out;
        for (int r = 1; r <= shown_.RecordCount(); ++r)
            out += (out.empty() ? "" : " ") + std::to_string(std::get<std::int64_t>(shown_.ValueAt(r, 0))) + "=" +
                   std::get<std::string>(shown_.ValueAt(r, 1));
        return out;
    }

    static void leave(QWidget& widget)
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&widget, &out);
    }

    mem::MemTable shown_{"shown"};
    mem::MemTable run_{"run"};
};

TEST_F(ChangeSyncEditTest, DeleteOfTheRecordBeingTypedIntoWaitsForTheEditToEnd)
{
    controls::TJxFormatEdit edit(nullptr);
    edit.SetMemTable(shown_);
    edit.SetDataField("NAME");
    ASSERT_EQ(edit.Text(), "Anna");
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClicks(&edit, " Maria");

    std::string posted;  // what the record held when the edit ended, before the delete took it
    shown_.AfterEditEnds([&](mem::MemTable& t) { posted = t.FieldByName("NAME").AsString(); });
    const TRowResult result = deleteRow(1, 40);
    EXPECT_FALSE(result.Changed);
    EXPECT_EQ(contents(), "1=Anna 2=Bernd 3=Clara");  // held: the cursor stays on Anna
    EXPECT_EQ(shown_.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(edit.Text(), "Anna Maria");

    QTest::keyClicks(&edit, "!");
    leave(edit);
    EXPECT_EQ(posted, "Anna Maria!");        // stored in Anna's record ...
    EXPECT_EQ(contents(), "2=Bernd 3=Clara");  // ... which the delete then took; Bernd untouched
    EXPECT_EQ(shown_.State(), mem::DataSetState::Browse);
    EXPECT_EQ(edit.Text(), "Bernd");
}

TEST_F(ChangeSyncEditTest, HeldDeleteFollowsACancelAndOtherRecordsGoAtOnce)
{
    shown_.Edit();
    shown_.FieldByName("NAME").SetAsString("Anna Maria");
    deleteRow(3, 41);  // not being edited: removed at once, the edit stays on Anna
    EXPECT_EQ(contents(), "1=Anna 2=Bernd");
    deleteRow(1, 42);
    EXPECT_EQ(contents(), "1=Anna 2=Bernd");
    EXPECT_EQ(shown_.State(), mem::DataSetState::Edit);
    EXPECT_EQ(shown_.FieldByName("NAME").AsString(), "Anna Maria");
    shown_.Cancel();
    EXPECT_EQ(contents(), "2=Bernd");
    EXPECT_EQ(shown_.FieldByName("NAME").AsString(), "Bernd");
}

}  // namespace
}  // namespace tolva::sync
