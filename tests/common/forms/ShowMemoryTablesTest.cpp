// The memory-table viewer on a small application tree: two windows and a data module owned by the
// application, with active, closed and frame-owned datasets.
#include "common/forms/ShowMemoryTables.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <filesystem>
#include <memory>

#include "common/config/StartupParameters.h"
#include "common/startup/LibraryUnits.h"
#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/DataModule.h"
#include <QColor>
#include "tests/common/config/ConfigFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/Pictures.h"

namespace tolva::forms {
namespace {

// Collects each row's text in list order, so a whole list box can be compared against one
// QStringList.
QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Fixture that records the application-owned components a test creates in owned_. TearDown deletes
// the viewer first, then those components newest first, then clears the viewer opener hook and the
// start-up parameters.
class ShowMemoryTablesTest : public config::testing::ConfigFixture {
protected:
    void TearDown() override {
        delete viewer_;
        for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) delete *it;
        setMemoryTableViewerOpener(nullptr);
        config::TTolva_Startup_Parameters::ResetForTesting();
        ConfigFixture::TearDown();
    }

    // Creates a named form owned by the given owner, or by the application when none is given.
    // Only application-owned forms go into owned_; a form with another owner is left for that
    // owner to destroy.
    vcl::Form* form(const std::string& name, vcl::Component* owner = nullptr) {
        auto* f = vcl::createFormNew<vcl::Form>(owner ? owner : &vcl::application());
        f->SetName(name);
        if (!owner) owned_.push_back(f);
        return f;
    }

    // PZN/NAME rows (3, "Cc"), (1, "Aa"), (2, "Bb") in that order, open unless asked otherwise.
    static MemTableComponent* memTable(vcl::Component* owner, const std::string& name, bool open = true) {
        // The table gets an integer PZN, a 20-character NAME and a byName index, which is declared
        // but not made active. With open false the table is returned closed and empty.
        auto* t = new MemTableComponent(owner, name);
        t->Table.AddFieldDef("PZN", mem::FieldType::Integer);
        t->Table.AddFieldDef("NAME", mem::FieldType::String, 20);
        t->Table.AddIndex("byName", "NAME");
        if (!open) return t;
        t->Table.Open();
        // The rows are appended in an order that sorts differently by PZN and by NAME, so later
        // checks can tell which ordering the table uses.
        for (auto [pzn, text] : {std::pair{3, "Cc"}, {1, "Aa"}, {2, "Bb"}}) {
            t->Table.Append();
            t->Table.FieldByName("PZN").SetAsInteger(pzn);
            t->Table.FieldByName("NAME").SetAsString(text);
            t->Table.Post();
        }
        return t;
    }

    // The viewer is created with no owner and kept in viewer_, so TearDown deletes it explicitly.
    TfrmShowMemoryTables* openViewer() {
        viewer_ = vcl::createForm<TfrmShowMemoryTables>(nullptr);
        return viewer_;
    }

    // Exactly one match is required, so a missing or repeated entry fails here. Being a void
    // helper, a failed ASSERT only returns from the helper, not from the test.
    static void select(QListWidget* list, const QString& text) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->setCurrentItem(found.front());
    }

    // Reads the grid model's display text for one cell, as a std::string for direct comparison.
    std::string cell(int row, int column) {
        return viewer_->DSMemoryTables->data(viewer_->DSMemoryTables->index(row, column)).toString().toStdString();
    }

    // Components created with the application as owner, in creation order; TearDown deletes them
    // in reverse.
    std::vector<vcl::Component*> owned_;
    TfrmShowMemoryTables* viewer_ = nullptr;
};

// Only open datasets owned directly by an application-owned window or module are listed, as
// owner_dataset and sorted by name. A closed table, a table inside a frame, a dataset that was
// never opened and a form owned by another form are all left out.
TEST_F(ShowMemoryTablesTest, ListsActiveDataSetsOwnedDirectlyByTheApplicationsWindowsAndModules) {
    auto* module = new vcl::DataModule(&vcl::application());
    module->SetName("dmMain");
    owned_.push_back(module);
    memTable(module, "mtLookup");
    vcl::Form* a = form("frmUpdate");
    memTable(a, "mtProType");
    memTable(a, "mtClosed", false);
    auto* frame = new vcl::Component(a);
    frame->SetName("Frame1");
    memTable(frame, "mtInFrame");
    new DataSetComponent(a, "dsNotOpen");
    memTable(form("Archiv"), "mtProType");
    memTable(form("frmChild", a), "mtChild");  // a window the application does not own

    openViewer();
    // Archiv comes first although it was created after dmMain and frmUpdate, so the order is by
    // name, not by creation.
    EXPECT_EQ(texts(viewer_->ListBox2), (QStringList{"Archiv_mtProType", "dmMain_mtLookup", "frmUpdate_mtProType"}));
    EXPECT_TRUE(texts(viewer_->ListBox1).isEmpty());
    // The viewer has no button of its own for opening another viewer, and before any selection its
    // caption is the form name.
    EXPECT_EQ(viewer_->ShowMemTablesButton(), nullptr);
    EXPECT_EQ(viewer_->Caption(), "frmShowMemoryTables");

    // A dataset opened later appears after Refresh.
    static_cast<MemTableComponent*>(a->FindComponent("mtClosed"))->Table.Open();
    EXPECT_EQ(viewer_->ListBox2->count(), 3);
    viewer_->btnRefresh->click();
    EXPECT_EQ(viewer_->ListBox2->count(), 4);
}

TEST_F(ShowMemoryTablesTest, TheGridShowsTheSelectedTableAndTheButtonsWorkOnIt) {
    auto* t = memTable(form("frmUpdate"), "mtProType");
    // The filter is set before the viewer opens. Selecting the table shows the filter text in the
    // caption and in edtFilter, yet the grid still has all three rows.
    t->SetFilter("PZN > 1");
    openViewer();

    // Without a selection a click changes nothing.
    viewer_->Listbox2Click(viewer_->ListBox2);
    EXPECT_EQ(viewer_->DSMemoryTables->DataSet(), nullptr);
    EXPECT_EQ(viewer_->Caption(), "frmShowMemoryTables");
    viewer_->Button2->click();
    viewer_->Button5->click();
    viewer_->Button6->click();

    select(viewer_->ListBox2, "frmUpdate_mtProType");
    viewer_->Listbox2Click(viewer_->ListBox2);
    EXPECT_EQ(viewer_->DSMemoryTables->DataSet(), t);
    EXPECT_EQ(viewer_->Caption(), "PZN > 1");
    EXPECT_EQ(viewer_->edtFilter->text(), "PZN > 1");
    ASSERT_EQ(viewer_->DSMemoryTables->rowCount(), 3);
    ASSERT_EQ(viewer_->DSMemoryTables->columnCount(), 2);
    EXPECT_EQ(viewer_->DSMemoryTables->headerData(1, Qt::Horizontal).toString(), "NAME");
    // Cell (0,0) is 3 and (2,1) is Bb, the append order, because no index is active yet.
    EXPECT_EQ(cell(0, 0), "3");
    EXPECT_EQ(cell(2, 1), "Bb");

    // Index fields, then an index name: each empties the other settings first.
    t->SortFields = "NAME";
    viewer_->Edit2->setText("PZN");
    // Button3 puts Edit2's field names into IndexFieldNames and empties SortFields. Row 0 then
    // holds PZN 1, Aa.
    viewer_->Button3->click();
    EXPECT_EQ(t->Table.IndexFieldNames(), "PZN");
    EXPECT_EQ(t->SortFields, "");
    EXPECT_EQ(cell(0, 1), "Aa");
    viewer_->Edit1->setText("byName");
    // Button2 sets Edit1's index name and empties IndexFieldNames.
    viewer_->Button2->click();
    EXPECT_EQ(t->Table.IndexName(), "byName");
    EXPECT_EQ(t->Table.IndexFieldNames(), "");
    viewer_->Edit3->setText("PZN DESC");
    // Button4 stores Edit3 as SortFields and empties IndexName. Row 0 is back to Cc, the append
    // order, because the sort text does not reorder the rows.
    viewer_->Button4->click();
    EXPECT_EQ(t->SortFields, "PZN DESC");
    EXPECT_EQ(t->Table.IndexName(), "");
    EXPECT_EQ(cell(0, 1), "Cc") << "sort fields are stored only";

    // Locate in the selected column moves the table and the grid.
    viewer_->dbgDetails->setCurrentIndex(viewer_->DSMemoryTables->index(0, 1));
    viewer_->Edit4->setText("Bb");
    // Locating Bb moves the table to PZN 2 and the grid to row 2, its place in append order 3, 1,
    // 2.
    viewer_->Button5->click();
    EXPECT_EQ(t->Table.FieldByName("PZN").AsInteger(), 2);
    EXPECT_EQ(viewer_->dbgDetails->currentIndex().row(), 2);

    viewer_->edtFilter->setText("NAME = 'Aa'");
    // Button6 copies edtFilter's text into the table's Filter.
    viewer_->Button6->click();
    EXPECT_EQ(t->Filter(), "NAME = 'Aa'");

    // A picture for the developer to look at.
    viewer_->resize(1093, 780);
    viewer_->show();
    viewer_->grab().save(QString::fromStdString(test::picturePath("viewer.png").string()));
}

// Painting the grid reads the application's table in place: its cursor stays, its AfterScroll is
// never called, and a table in edit still shows its rows (the posted values), the edit untouched.
TEST_F(ShowMemoryTablesTest, TheGridReadsCellsWithoutMovingTheTableOrFiringItsEvents) {
    auto* t = memTable(form("frmUpdate"), "mtProType");
    // The cursor is put on record 2 before the viewer opens; painting must leave it there.
    t->Table.SetRecNo(2);
    int scrolls = 0;
    // Counts AfterScroll calls; any cursor movement while reading cells would raise the count.
    t->Table.AfterScroll = [&](mem::MemTable&) { ++scrolls; };
    openViewer();
    select(viewer_->ListBox2, "frmUpdate_mtProType");
    viewer_->Listbox2Click(viewer_->ListBox2);
    viewer_->resize(800, 600);
    viewer_->show();
    viewer_->grab();  // paints every visible cell
    // Row 0 reads Cc although the cursor is on record 2, so cells are read by row and not by
    // moving the cursor.
    EXPECT_EQ(cell(0, 1), "Cc");
    EXPECT_EQ(cell(2, 0), "2");
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(t->Table.RecNo(), 2);

    // In edit mode the field holds the typed text, but the grid's row 1, the record being edited
    // (PZN 1), still shows the posted Aa.
    t->Table.Edit();
    t->Table.FieldByName("NAME").SetAsString("typed");
    viewer_->grab();
    EXPECT_EQ(cell(0, 1), "Cc");
    EXPECT_EQ(cell(1, 1), "Aa");  // the stored value of the record being edited
    EXPECT_EQ(cell(1, 0), "1");
    // The table stays in Edit state and keeps the typed value after painting.
    EXPECT_EQ(t->Table.State(), mem::DataSetState::Edit);
    EXPECT_EQ(t->Table.FieldByName("NAME").AsString(), "typed");
    EXPECT_EQ(scrolls, 0);
}

// A stored NULL shows as a greyed marker, an empty text as an empty cell.
TEST_F(ShowMemoryTablesTest, TheGridTellsNullFromAnEmptyText) {
    auto* t = memTable(form("frmUpdate"), "mtProType");
    // Three rows follow the original three: PZN 4 with NAME never set, PZN 5 with an empty NAME,
    // and one with neither field set. They become grid rows 3, 4 and 5.
    t->Table.Append();
    t->Table.FieldByName("PZN").SetAsInteger(4);
    t->Table.Post();  // NAME NULL
    t->Table.Append();
    t->Table.FieldByName("PZN").SetAsInteger(5);
    t->Table.FieldByName("NAME").SetAsString("");
    t->Table.Post();
    t->Table.Append();
    t->Table.Post();  // PZN NULL too
    openViewer();
    select(viewer_->ListBox2, "frmUpdate_mtProType");
    viewer_->Listbox2Click(viewer_->ListBox2);
    ASSERT_EQ(viewer_->DSMemoryTables->rowCount(), 6);
    // NULL shows as the (NULL) marker in either column, while the empty text shows as an empty
    // cell.
    EXPECT_EQ(cell(3, 1), "(NULL)");
    EXPECT_EQ(cell(4, 1), "");
    EXPECT_EQ(cell(5, 0), "(NULL)");
    EXPECT_EQ(cell(4, 0), "5");
    const QModelIndex null = viewer_->DSMemoryTables->index(3, 1);
    // Only the NULL cell gets a grey foreground, and it has no edit value. The empty-text cell has
    // no foreground value at all.
    EXPECT_EQ(viewer_->DSMemoryTables->data(null, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_FALSE(viewer_->DSMemoryTables->data(null, Qt::EditRole).isValid());
    EXPECT_FALSE(viewer_->DSMemoryTables->data(viewer_->DSMemoryTables->index(4, 1), Qt::ForegroundRole).isValid());
}

TEST_F(ShowMemoryTablesTest, ADestroyedOwnerTakesItsEntriesAndTheGridsDataWithIt) {
    vcl::Form* a = form("frmA");
    // The same table name is used on two forms; the owner prefix keeps the two entries apart in
    // the list.
    memTable(a, "mtSame");
    auto* b = form("frmB");
    // frmB is taken back out of owned_ because the test deletes it below; otherwise TearDown would
    // delete it a second time.
    owned_.pop_back();  // destroyed by the test
    memTable(b, "mtSame");
    memTable(b, "mtOther");
    openViewer();
    ASSERT_EQ(texts(viewer_->ListBox2), (QStringList{"frmA_mtSame", "frmB_mtOther", "frmB_mtSame"}));
    select(viewer_->ListBox2, "frmB_mtSame");
    viewer_->Listbox2Click(viewer_->ListBox2);
    viewer_->show();
    ASSERT_EQ(viewer_->DSMemoryTables->rowCount(), 3);

    // Deleting the owner removes its two entries and unbinds the grid straight away, with no
    // Refresh.
    delete b;
    EXPECT_EQ(texts(viewer_->ListBox2), QStringList{"frmA_mtSame"});
    EXPECT_EQ(viewer_->DSMemoryTables->DataSet(), nullptr);
    EXPECT_EQ(viewer_->DSMemoryTables->rowCount(), 0);
    // With no dataset bound, a click, Locate, a repaint and Refresh must all still run; Refresh
    // keeps the single remaining entry.
    viewer_->Listbox2Click(viewer_->ListBox2);
    viewer_->Button5->click();
    viewer_->repaint();
    viewer_->btnRefresh->click();
    EXPECT_EQ(viewer_->ListBox2->count(), 1);
}

TEST_F(ShowMemoryTablesTest, DatabaseDataSetsGoToTheSecondListAndStandInForAnEmptySelection) {
    test::TempDir dir;
    const auto path = dir.file("viewer.fdb");
    // An empty database file is created, then opened as SYSDBA with the WIN1252 character set.
    test::createEmptyDatabase(path);
    db::Database database;
    database.SetDBName(path.string());
    database.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
    database.Connect();
    db::Transaction transaction(&database);
    vcl::Form* f = form("frmData");
    auto* ds = new DataSetComponent(f, "qryVersion");
    ds->DataSet.SetDatabase(&database);
    ds->DataSet.SetTransaction(&transaction);
    // One row with a number, a text, a NULL and an empty text, to compare how the grid shows each
    // kind of value.
    ds->DataSet.SetSelectSQL("SELECT 7 AS NUMMER, 'sieben' AS TEXT, CAST(NULL AS VARCHAR(5)) AS LEER, "
                             "CAST('' AS VARCHAR(5)) AS LEERTEXT FROM RDB$DATABASE");
    ds->DataSet.Open();
    // A memory table on the same form goes to the second list, so that list is not empty and
    // simply has no selection.
    memTable(f, "mtList");
    int scrolls = 0;
    // Counts scrolls on the database dataset, in the same way as the memory-table test above.
    ds->DataSet.AfterScroll = [&](db::DataSet&) { ++scrolls; };

    openViewer();
    EXPECT_EQ(texts(viewer_->ListBox1), QStringList{"frmData_qryVersion"});
    // The entry is selected in the first list only; the button below must show it without any
    // click handler having run.
    select(viewer_->ListBox1, "frmData_qryVersion");
    // The grid is bound to the data source from the start: "Show Queries" before any click in a
    // list shows the dataset.
    viewer_->cmdShowQueries->click();
    ASSERT_EQ(viewer_->dbgDetails->model(), viewer_->DSMemoryTables);
    EXPECT_EQ(viewer_->dbgDetails->model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), "sieben");
    viewer_->Listbox2Click(viewer_->ListBox2);  // nothing selected there: the first list's entry
    EXPECT_EQ(viewer_->DSMemoryTables->DataSet(), ds);
    EXPECT_EQ(cell(0, 1), "sieben");
    // Column 2 is the NULL and column 3 the empty text, which keep their different displays on a
    // database dataset too.
    EXPECT_EQ(cell(0, 2), "(NULL)");  // NULL apart from an empty text
    EXPECT_EQ(cell(0, 3), "");
    EXPECT_EQ(scrolls, 0);  // cells are read in place
    viewer_->dbgDetails->setCurrentIndex(viewer_->DSMemoryTables->index(0, 0));
    viewer_->Edit4->setText("7");
    viewer_->Button5->click();
    // Locate on column 0 for 7 finds the only row, record 1.
    EXPECT_EQ(ds->DataSet.RecNo(), 1);
    delete f;
    // f was the last component pushed into owned_, so pop_back stops TearDown from deleting it
    // again.
    owned_.pop_back();
    EXPECT_TRUE(texts(viewer_->ListBox1).isEmpty());
}

TEST_F(ShowMemoryTablesTest, TheDebugButtonOpensAViewerAfterStartUp) {
    const auto program = root_ / "Programs" / "Tarvex";
    // The fixture's runProgram helper runs with the DEBUG parameter. Start-up parameters are then
    // rebuilt from the program path and DEBUG, and library units are started, before a base form
    // is made.
    runProgram(program, {"DEBUG"});
    config::TTolva_Startup_Parameters::ResetForTesting();
    config::TTolva_Startup_Parameters::InitializeFrom({program.string(), "DEBUG"});
    StartLibraryUnits();
    auto* f = vcl::createForm<TBase_Language_Form>(&vcl::application());
    owned_.push_back(f);
    // A base form created after a DEBUG start has the button, while the viewer itself had none.
    ASSERT_NE(f->ShowMemTablesButton(), nullptr);
    f->ShowMemTablesButton()->Click();
    TfrmShowMemoryTables* opened = nullptr;
    // The click opens a new top-level viewer; it is found among the application's top-level
    // widgets, the last match being kept.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = dynamic_cast<TfrmShowMemoryTables*>(w)) opened = v;
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    // Keeping the viewer in viewer_ lets TearDown delete it.
    viewer_ = opened;
}

}  // namespace
}  // namespace tolva::forms
