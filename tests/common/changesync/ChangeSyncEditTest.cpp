// Change-sync runs and the application changing the shown memory table beneath a real formatted
// edit and grid bound to it: the controls show every change of their record, typing is stored in
// the record it was typed into (never in the next one) or dropped with a cancel, a held delete
// follows once the edit is over, and an update of the record being typed into keeps the typing and
// the newer values of the other fields, telling the user when their own field changed meanwhile.
#include <QApplication>
#include <QFocusEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "common/changesync/ChangeSync.h"
#include "common/controls/JxFormatEdit.h"
#include "common/controls/TolvaDBGrid.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/WaitFor.h"

namespace tolva::sync {
namespace {

constexpr std::int32_t Me = 7;
constexpr std::int32_t Other = 8;

class ChangeSyncEditTest : public ::testing::Test {
public:
    void SetUp() override
    {
        vcl::Application::instance();
        shown_.AddFieldDef("ID", mem::FieldType::Integer);
        shown_.AddFieldDef("NAME", mem::FieldType::String, 30);
        shown_.AddFieldDef("CITY", mem::FieldType::String, 30);
        shown_.Open();
        for (const auto& [id, name] : {std::pair{1, "Anna"}, std::pair{2, "Bernd"}, std::pair{3, "Clara"}}) {
            shown_.Append();
            shown_.FieldByName("ID").SetAsInteger(id);
            shown_.FieldByName("NAME").SetAsString(name);
            shown_.FieldByName("CITY").SetAsString("Ulm");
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

    // The fixture's tables as SetUp left them, for each case of a table.
    void restart()
    {
        run_.Close();
        run_.DeleteIndex("MemID");
        run_.SetAttachedTo(nullptr);
        shown_.Close();
        shown_.ClearFieldDefs();
        SetUp();
    }

    // Applies an update row (all columns, as the group procedure returns them) or an insert row.
    TRowResult changeRow(int action, std::int32_t id, const std::string& name, const std::string& city,
                         std::int32_t record)
    {
        TChangeRow row{id, record, Other, {}};
        row.Columns = {{"ID", std::int64_t{id}},         {"NAME", name},
                       {"CITY", city},                   {"RECORD", std::int64_t{record}},
                       {"USERID_CHANGE", std::int64_t{Other}}};
        TRowContext context;
        context.Action = action;
        context.CurrentUserID = Me;
        TRunState state;
        return LoadDataInTable(run_, row, context, state);
    }

    std::string cities()
    {
        std::string out;
        for (int r = 1; r <= shown_.RecordCount(); ++r)
            out += (out.empty() ? "" : " ") + std::get<std::string>(shown_.ValueAt(r, 2));
        return out;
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
    std::vector<std::string> notices;
    SetLockPanelHook([&](const std::string& text, bool, bool) { notices.push_back(text); });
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
    // ... and the user is told that the typing went with it.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("gelöscht"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("nicht gespeichert"), std::string::npos) << notices[0];

    // A cancelled edit loses nothing: the held delete takes the record without a word.
    notices.clear();
    QTest::keyClicks(&edit, "x");
    deleteRow(2, 41);
    shown_.Cancel();
    EXPECT_EQ(contents(), "3=Clara");
    EXPECT_TRUE(notices.empty());
    SetLockPanelHook({});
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

// Changes the application or a run makes while the user has not typed: the edit shows the current
// record as it is now, so that typing afterwards goes into the record the user sees.
TEST_F(ChangeSyncEditTest, EditShowsEveryChangeOfItsRecordBeforeTheUserTypes)
{
    struct Case {
        const char* what;
        std::function<void(ChangeSyncEditTest&)> change;
        const char* shown;     // the edit's text after the change
        const char* contents;  // after typing "!" and leaving
    };
    const std::vector<Case> cases = {
        {"the application deletes the current record", [](ChangeSyncEditTest& t) { t.shown_.Delete(); }, "Bernd",
         "2=Bernd! 3=Clara"},
        {"a run deletes the current record", [](ChangeSyncEditTest& t) { t.deleteRow(1, 50); }, "Bernd",
         "2=Bernd! 3=Clara"},
        {"a run changes the current record", [](ChangeSyncEditTest& t) { t.changeRow(UPDATE, 1, "Anne", "Ulm", 51); },
         "Anne", "1=Anne! 2=Bernd 3=Clara"},
        {"the application changes and posts the current record",
         [](ChangeSyncEditTest& t) {
             t.shown_.Edit();
             t.shown_.FieldByName("NAME").SetAsString("Annika");
             t.shown_.Post();
         },
         "Annika", "1=Annika! 2=Bernd 3=Clara"},
        {"the application empties the table and appends one record",
         [](ChangeSyncEditTest& t) {
             t.shown_.EmptyTable();
             t.shown_.Append();
             t.shown_.FieldByName("ID").SetAsInteger(9);
             t.shown_.FieldByName("NAME").SetAsString("Ida");
             t.shown_.Post();
         },
         "Ida", "9=Ida!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        controls::TJxFormatEdit edit(nullptr);
        edit.SetMemTable(shown_);
        edit.SetDataField("NAME");
        ASSERT_EQ(edit.Text(), "Anna");
        c.change(*this);
        EXPECT_EQ(edit.Text(), c.shown);
        QTest::keyClick(&edit, Qt::Key_End);
        QTest::keyClicks(&edit, "!");
        leave(edit);
        EXPECT_EQ(contents(), c.contents);
        EXPECT_EQ(shown_.State(), mem::DataSetState::Browse);
    }
}

// Typing begun belongs to the table's edit of its record: a cancel drops it, a post of the
// application takes it along, a refused value refuses that post and keeps the edit.
TEST_F(ChangeSyncEditTest, TypingFollowsThePostOrCancelOfItsEdit)
{
    controls::TJxFormatEdit edit(nullptr);
    edit.SetMemTable(shown_);
    edit.SetDataField("NAME");
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClicks(&edit, " Maria");
    ASSERT_EQ(shown_.State(), mem::DataSetState::Edit);
    shown_.Cancel();
    EXPECT_EQ(edit.Text(), "Anna");
    leave(edit);
    EXPECT_EQ(contents(), "1=Anna 2=Bernd 3=Clara");
    EXPECT_EQ(shown_.State(), mem::DataSetState::Browse);

    QTest::keyClicks(&edit, "X");
    shown_.Post();  // the application posts the record: the typing goes with it
    EXPECT_EQ(contents(), "1=AnnaX 2=Bernd 3=Clara");
    EXPECT_EQ(edit.Text(), "AnnaX");

    QTest::keyClicks(&edit, "Y");
    shown_.Next();  // moving posts the edit first, with the typing, into its own record
    EXPECT_EQ(contents(), "1=AnnaXY 2=Bernd 3=Clara");
    EXPECT_EQ(edit.Text(), "Bernd");
    leave(edit);
    EXPECT_EQ(contents(), "1=AnnaXY 2=Bernd 3=Clara");

    // An edit the application began: the typing waits for the application's post.
    shown_.Edit();
    shown_.FieldByName("CITY").SetAsString("Bonn");
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClicks(&edit, "!");
    deleteRow(2, 60);  // held: Bernd is being edited
    EXPECT_EQ(edit.Text(), "Bernd!");
    shown_.Post();
    EXPECT_EQ(contents(), "1=AnnaXY 3=Clara");  // the held delete followed the post
    EXPECT_EQ(edit.Text(), "Clara");
}

// A run updates the record being typed into: the other fields take the newer values, the typing
// stays and is posted with them; when the typed field itself changed meanwhile the user is told.
TEST_F(ChangeSyncEditTest, UpdateOfTheRecordBeingTypedIntoKeepsTypingAndNewerFields)
{
    controls::TJxFormatEdit edit(nullptr);
    edit.SetMemTable(shown_);
    edit.SetDataField("NAME");
    std::vector<std::string> told;
    edit.OnEditConflict = [&](vcl::Component*, const std::string& now) { told.push_back(now); };
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClicks(&edit, " Maria");

    changeRow(UPDATE, 1, "Anna", "Bonn", 70);  // another user moved Anna to Bonn
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(edit.Text(), "Anna Maria");
    leave(edit);
    EXPECT_EQ(contents(), "1=Anna Maria 2=Bernd 3=Clara");
    EXPECT_EQ(cities(), "Bonn Ulm Ulm");  // not put back to Ulm

    QTest::keyClicks(&edit, "!");
    changeRow(UPDATE, 1, "Anne-Marie", "Köln", 71);  // the same field, changed by another user
    ASSERT_EQ(told, std::vector<std::string>{"Anne-Marie"});
    EXPECT_EQ(edit.Text(), "Anna Maria!");  // the typing is kept for the user to decide
    leave(edit);
    EXPECT_EQ(contents(), "1=Anna Maria! 2=Bernd 3=Clara");
    EXPECT_EQ(cities(), "Köln Ulm Ulm");
}

// Without a handler the edit tells the user with a message once the run is done.
TEST_F(ChangeSyncEditTest, ConflictIsToldWithAMessage)
{
    vcl::ScopedScriptedDialogs dialogs;
    controls::TJxFormatEdit edit(nullptr);
    edit.SetMemTable(shown_);
    edit.SetDataField("NAME");
    QTest::keyClicks(&edit, "x");
    changeRow(UPDATE, 1, "Anne", "Ulm", 80);
    ASSERT_TRUE(test::WaitFor([&] {
        QCoreApplication::processEvents();
        return !dialogs->shown().empty();
    }));
    const std::string text = dialogs->shown().front().text;
    EXPECT_NE(text.find("NAME"), std::string::npos) << text;
    EXPECT_NE(text.find("Anne"), std::string::npos) << text;
    EXPECT_NE(text.find("anderen Benutzer"), std::string::npos) << text;
}

// The grid shows the rows as runs and the application change them, its current row on the cursor's.
TEST_F(ChangeSyncEditTest, GridFollowsRunsAndApplication)
{
    controls::TTolvaDBGrid grid(nullptr);
    grid.SetMemTable(shown_);
    grid.resize(300, 200);
    grid.show();
    ASSERT_EQ(grid.model()->rowCount(), 3);
    shown_.Last();
    changeRow(INSERT, 4, "Dora", "Ulm", 90);
    EXPECT_EQ(grid.model()->rowCount(), 4);
    deleteRow(3, 91);  // the current record: the cursor goes to the next
    EXPECT_EQ(grid.model()->rowCount(), 3);
    EXPECT_EQ(grid.CurrentRow(), shown_.RecNo() - 1);
    changeRow(UPDATE, 1, "Anne", "Ulm", 92);
    EXPECT_EQ(grid.model()->data(grid.model()->index(0, 1)).toString(), QString("Anne"));
    shown_.Delete();
    EXPECT_EQ(grid.model()->rowCount(), 2);
    EXPECT_EQ(grid.CurrentRow(), shown_.RecNo() - 1);
}

}  // namespace
}  // namespace tolva::sync
