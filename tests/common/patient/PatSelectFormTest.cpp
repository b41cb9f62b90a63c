// The patient selection list as a real window (offscreen) over a memory table of patients, with the
// main window's routines recorded: columns per option, typing forwarded to the surname edit, the
// closing rules, the colours of deceased patients and patients without admission number, and the end
// of the session. Pictures go to /tmp/patientsel/ for a look.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

#include "common/changesync/ChangeSync.h"
#include "common/config/GlobalProgProperties.h"
#include "common/constants/FieldNames.h"
#include "common/controls/JxFormatEdit.h"
#include "common/controls/TolvaDBGrid.h"
#include "common/forms/Translation.h"
#include "common/patient/PatSelect.h"
#include "common/sync/WaitLocks.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Screen.h"
#include "tests/common/patient/FakeMainForm.h"
#include "tests/support/Pictures.h"
#include "tests/support/WaitFor.h"

namespace tolva::patient {
namespace {

using controls::TJxFormatEdit;
using controls::TTolvaDBGrid;

void savePicture(QWidget& widget, const std::string& name)
{
    widget.grab().save(QString::fromStdString(test::picturePath(name).string()));
}

// The list on a screen of a width the test chooses.
class TestPatSelectForm : public TPatSelectForm {
public:
    using TPatSelectForm::TPatSelectForm;
    int screenWidth = 1280;

protected:
    int ScreenWidth() const override { return screenWidth; }
};

struct Patient {
    int id;
    const char* name;
    const char* firstName;
    const char* admission;  // nullptr: NULL
    int deceased;
};

const Patient kPatients[] = {
    {1, "Abel", "Anna", "A-100", 0},
    {2, "Becker", "Bernd", nullptr, 0},   // no admission number
    {3, "Clausen", "Clara", "A-300", 1},  // deceased
    {4, "Dorn", "Dieter", "", 0},         // empty admission number
    {5, "Engel", "Eva", "A-500", 0},
};

class PatSelectForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcl::Application::instance();
        forms::InitTranslation();
        savedOption_ = config::GlobalOption();
        auto& globals = constants::Globals();
        globals.ApplicationClosing = false;
        globals.SystemShutdown = false;
        globals.CurrentPatient.CurrentPatientID = 1;

        table.AddFieldDef("ID", mem::FieldType::Integer);
        table.AddFieldDef("NAME", mem::FieldType::String, 40);
        table.AddFieldDef("VORNAME", mem::FieldType::String, 40);
        table.AddFieldDef("GEBURTSDATUM", mem::FieldType::String, 10);
        table.AddFieldDef("AUFNR", mem::FieldType::String, 20);
        table.AddFieldDef("MANUELL_PATIENTID", mem::FieldType::String, 20);
        table.AddFieldDef("PESEL", mem::FieldType::String, 20);
        table.AddFieldDef("VERSTORBEN", mem::FieldType::Integer);
        table.AddIndex("idxName", "NAME;VORNAME");
        table.Open();
        // Added in reverse, so the name index visibly orders them.
        for (int i = static_cast<int>(std::size(kPatients)) - 1; i >= 0; --i) {
            const Patient& p = kPatients[i];
            table.Append();
            table.FieldByName("ID").SetAsInteger(p.id);
            table.FieldByName("NAME").SetAsString(p.name);
            table.FieldByName("VORNAME").SetAsString(p.firstName);
            table.FieldByName("GEBURTSDATUM").SetAsString("01.02.19" + std::to_string(40 + p.id));
            if (p.admission)
                table.FieldByName("AUFNR").SetAsString(p.admission);
            table.FieldByName("MANUELL_PATIENTID").SetAsString("K" + std::to_string(p.id));
            table.FieldByName("PESEL").SetAsString("P" + std::to_string(p.id));
            table.FieldByName("VERSTORBEN").SetAsInteger(p.deceased);
            table.Post();
        }
        ClientPatientTables().Patients = &table;
        SetMainForm(&window);

        surname = new TJxFormatEdit(nullptr);
        surname2 = new TJxFormatEdit(nullptr);
        form = vcl::createForm<TestPatSelectForm>(nullptr);
        form->TargetEdit = surname;
        form->TargetEdit2 = surname2;
        form->Routines.ClearLockPanel = [this](TMainForm& w, bool keep) {
            EXPECT_EQ(&w, &window);
            calls.push_back(keep ? "ClearLockPanel(keep)" : "ClearLockPanel");
        };
        form->Routines.ShowPatientPreview = [this](TMainForm&) {
            // The preview is built for a fresh start of the case pages.
            EXPECT_FALSE(window.FirstPreviewDone);
            calls.push_back("ShowPatientPreview");
        };
        form->Routines.LoadPatientHeader = [this](TMainForm&, bool refresh) {
            calls.push_back(refresh ? "LoadPatientHeader(refresh)" : "LoadPatientHeader");
        };
        form->Routines.MainPageChanged = [this](TMainForm&) { calls.push_back("MainPageChanged"); };
        form->Routines.RestartSynchronisation = [this] { calls.push_back("RestartSynchronisation"); };
    }

    void TearDown() override
    {
        delete form;
        delete surname;
        delete surname2;
        SetMainForm(nullptr);
        ClientPatientTables() = {};
        config::GlobalOption() = savedOption_;
        auto& globals = constants::Globals();
        globals.ApplicationClosing = false;
        globals.SystemShutdown = false;
        CanEndSession() = true;
    }

    static void setOptions(bool admission, bool manualID, bool pesel, bool grey = false)
    {
        auto& option = config::GlobalOption();
        option.UseAdmissionNumbers = admission;
        option.ShowManualPatientID = manualID;
        option.ShowPESEL = pesel;
        option.GreyWithoutAdmissionNumber = grey;
    }

    void showList()
    {
        form->Show();
        QApplication::processEvents();
    }

    void moveTo(int id) { ASSERT_TRUE(table.Locate("ID", mem::Value(std::int64_t(id)))); }
    int rowID() { return table.FieldByName("ID").AsInteger(); }

    std::vector<std::string> columnFields() const
    {
        std::vector<std::string> fields;
        for (const auto& c : form->PatientGrid->Columns())
            fields.push_back(c.FieldName);
        return fields;
    }

    // The pixel in the middle of a cell's left margin (inside the cell, outside its text).
    QRgb cellBackground(int row, int column)
    {
        TTolvaDBGrid& grid = *form->PatientGrid;
        const QImage cells = grid.viewport()->grab().toImage();
        const QRect r = grid.visualRect(grid.model()->index(row, column));
        return cells.pixel(r.left() + 1, r.center().y());
    }

    // Whether a cell's text is drawn in this colour. Smoothed glyphs blend the text colour into the
    // background, so the glyph pixel that goes furthest from the background toward the colour must
    // go more than half the way and stay on that line.
    bool textHasColour(int row, int column, QColor colour)
    {
        TTolvaDBGrid& grid = *form->PatientGrid;
        const QImage cells = grid.viewport()->grab().toImage();
        const QRect r = grid.visualRect(grid.model()->index(row, column));
        const QColor back = cells.pixelColor(r.left() + 1, r.center().y());
        const double d[3] = {double(colour.red() - back.red()), double(colour.green() - back.green()),
                             double(colour.blue() - back.blue())};
        const double length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (length < 1)
            return false;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor p = cells.pixelColor(x, y);
                const double v[3] = {double(p.red() - back.red()), double(p.green() - back.green()),
                                     double(p.blue() - back.blue())};
                const double t = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / length;
                double off = 0;
                for (int i = 0; i < 3; ++i)
                    off += (v[i] - t * d[i]) * (v[i] - t * d[i]);
                if (t > 0.6 && off < 30 * 30)
                    return true;
            }
        return false;
    }

    int gridRowOf(int id)
    {
        for (int row = 0; row < table.RecordCount(); ++row)
            if (std::get<std::int64_t>(table.ValueAt(row + 1, 0)) == id)
                return row;
        return -1;
    }

    mem::MemTable table{"Patients"};
    testing::FakeMainForm window;
    TJxFormatEdit* surname = nullptr;
    TJxFormatEdit* surname2 = nullptr;
    TestPatSelectForm* form = nullptr;
    std::vector<std::string> calls;
    config::TOption savedOption_;
};

TEST_F(PatSelectForm, ColumnsFollowTheOptionsAndAreRebuiltFromTheStoredList)
{
    EXPECT_TRUE(form->ColumnsDirty);
    EXPECT_EQ(form->SelectedText, PatSelectColumnList());
    EXPECT_EQ(form->GetBorderStyle(), vcl::BorderStyle::bsNone);
    EXPECT_EQ(form->GetFormStyle(), vcl::FormStyle::fsStayOnTop);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->GetPosition(), vcl::Position::poDefault);

    setOptions(false, false, false);
    showList();
    EXPECT_FALSE(form->ColumnsDirty);
    EXPECT_EQ(columnFields(), (std::vector<std::string>{"Name", "Vorname", "Geburtsdatum"}));
    EXPECT_EQ(form->PatientGrid->width(), 372);
    EXPECT_EQ(form->size(), form->PatientGrid->size());
    EXPECT_EQ(table.IndexName(), "idxName");
    EXPECT_EQ(gridRowOf(1), 0);  // the name order
    for (const auto& c : form->PatientGrid->Columns())
        EXPECT_EQ(c.TitleAlignment, vcl::Alignment::taCenter);
    savePicture(*form, "patselect-no-options.png");
    form->Hide();

    setOptions(true, true, true);
    showList();
    EXPECT_EQ(columnFields(),
              (std::vector<std::string>{"Name", "Vorname", "Geburtsdatum", "AufNr", "MANUELL_PATIENTID", "PESEL"}));
    EXPECT_EQ(form->PatientGrid->width(), 765);
    EXPECT_EQ(form->ShownColumns, (PatientColumnOptions{true, true, true}));
    savePicture(*form, "patselect-all-options.png");
    form->Hide();

    // Off and on again: the column comes back from the stored list with its width and title.
    setOptions(false, true, true);
    showList();
    EXPECT_EQ(columnFields(), (std::vector<std::string>{"Name", "Vorname", "Geburtsdatum", "MANUELL_PATIENTID", "PESEL"}));
    EXPECT_EQ(form->PatientGrid->width(), 634);
    form->Hide();
    setOptions(true, false, true);
    showList();
    EXPECT_EQ(columnFields(), (std::vector<std::string>{"Name", "Vorname", "Geburtsdatum", "AufNr", "PESEL"}));
    const auto& aufnr = form->PatientGrid->Columns()[3];
    EXPECT_EQ(aufnr.Title, "Aufnahme-Nr.");
    EXPECT_EQ(aufnr.Width, 18);
    form->Hide();

    // A narrow screen: never wider than 675 pixels.
    setOptions(true, true, true);
    form->screenWidth = 800;
    showList();
    EXPECT_EQ(form->PatientGrid->width(), 675);
    EXPECT_EQ(form->width(), 675);
    savePicture(*form, "patselect-narrow-screen.png");
}

TEST_F(PatSelectForm, TypingGoesToTheSurnameEdit)
{
    showList();
    moveTo(2);
    form->PatientGrid->setFocus();
    QTest::keyClick(form->PatientGrid, 'M');
    QTest::sendKeyEvent(QTest::Click, form->PatientGrid, Qt::Key_Udiaeresis, QString("ü"), Qt::NoModifier);
    EXPECT_EQ(surname->Text(), "Mü");
    QTest::sendKeyEvent(QTest::Click, form->PatientGrid, Qt::Key_unknown, QString("ł"), Qt::NoModifier);
    EXPECT_EQ(surname->Text(), "Müł");  // beyond Latin-1 too
    EXPECT_EQ(rowID(), 2);  // the grid's own search did not move the list
    EXPECT_TRUE(form->isVisible());

    surname->SetText("Müller");
    surname->SetSelection(1, 3);
    QTest::keyClick(form->PatientGrid, 'e');  // replaces the selection
    EXPECT_EQ(surname->Text(), "Meer");
    EXPECT_EQ(surname->SelStart(), 2);

    surname->SetSelection(1, 2);
    QTest::keyClick(form->PatientGrid, Qt::Key_Delete);
    EXPECT_EQ(surname->Text(), "Mr");
    EXPECT_EQ(surname->SelStart(), 1);
    QTest::keyClick(form->PatientGrid, Qt::Key_Delete);  // no selection: nothing
    EXPECT_EQ(surname->Text(), "Mr");

    surname->SetText("Meier");
    surname->SetSelection(3, 0);
    QTest::keyClick(form->PatientGrid, Qt::Key_Backspace);
    EXPECT_EQ(surname->Text(), "Meer");
    EXPECT_EQ(surname->SelStart(), 2);
    surname->SetSelection(0, 0);
    QTest::keyClick(form->PatientGrid, Qt::Key_Backspace);  // at the start: nothing
    EXPECT_EQ(surname->Text(), "Meer");
    EXPECT_EQ(surname->SelStart(), 0);
    EXPECT_TRUE(form->isVisible());

    // A target that is not a formatted edit gets nothing, and the list does not move either.
    QLineEdit plain;
    form->TargetEdit = &plain;
    QTest::keyClicks(form->PatientGrid, "Ab");
    QTest::keyClick(form->PatientGrid, Qt::Key_Backspace);
    EXPECT_EQ(plain.text(), QString());
    EXPECT_EQ(rowID(), 2);
}

TEST_F(PatSelectForm, EnterOnAnotherPatientShowsItInTheMainWindow)
{
    window.FirstPreviewDone = true;
    window.mainPageTag = 1;
    showList();
    moveTo(3);
    surname2->SetText("C");
    // The twin takes the text while the main window ignores its edits' changes; the first edit not.
    std::vector<bool> filling, filling2;
    surname->OnChange = [&](vcl::Component*) { filling.push_back(window.NameEditFilling); };
    surname2->OnChange = [&](vcl::Component*) { filling2.push_back(window.NameEditFilling); };
    QTest::keyClick(form->PatientGrid, Qt::Key_Return);
    EXPECT_EQ(filling, std::vector<bool>{false});
    EXPECT_EQ(filling2, std::vector<bool>{true});
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Accepted);
    EXPECT_TRUE(form->Closed);
    EXPECT_EQ(calls, (std::vector<std::string>{"ClearLockPanel", "ShowPatientPreview", "LoadPatientHeader(refresh)",
                                               "MainPageChanged", "RestartSynchronisation"}));
    EXPECT_EQ(window.detailsChanges, 1);
    EXPECT_FALSE(window.FirstPreviewDone);
    EXPECT_EQ(surname->Text(), "Clausen");
    EXPECT_EQ(surname2->Text(), "Clausen");
    EXPECT_EQ(surname2->SelStart(), surname->SelStart());
    EXPECT_FALSE(window.NameEditFilling);  // restored after the twin took the text
}

TEST_F(PatSelectForm, EnterOnThePatientShownOnlyCopiesTheSurname)
{
    window.mainPageTag = 0;
    showList();
    moveTo(1);
    QTest::keyClick(form->PatientGrid, Qt::Key_Enter);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(calls, std::vector<std::string>{"RestartSynchronisation"});
    EXPECT_EQ(surname->Text(), "Abel");
    EXPECT_EQ(surname2->Text(), "Abel");
    EXPECT_EQ(window.detailsChanges, 0);
}

TEST_F(PatSelectForm, EscapeReturnsToThePatientShown)
{
    showList();
    moveTo(4);
    surname->SetText("Do");
    QTest::keyClick(form->PatientGrid, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Accepted);
    EXPECT_EQ(rowID(), 1);
    EXPECT_EQ(form->PatientGrid->CurrentRow(), gridRowOf(1));
    EXPECT_EQ(surname->Text(), "Abel");
    EXPECT_EQ(calls, std::vector<std::string>{"RestartSynchronisation"});
}

TEST_F(PatSelectForm, WhileTheMainWindowFillsItsEditsNothingIsTaken)
{
    showList();
    window.NameEditFilling = true;  // set by the main window after the list was shown
    moveTo(3);
    surname->SetText("Cl");
    QTest::keyClick(form->PatientGrid, Qt::Key_Return);
    EXPECT_EQ(calls, std::vector<std::string>{"RestartSynchronisation"});
    EXPECT_EQ(surname->Text(), "Cl");
    EXPECT_TRUE(window.NameEditFilling);
}

TEST_F(PatSelectForm, AClickOnARowTakesThePatientAClickOnTheTitlesDoesNot)
{
    showList();
    form->PatientGrid->horizontalHeader()->grab();  // the title row is drawn
    const int titleHeight = form->PatientGrid->horizontalHeader()->height();
    EXPECT_EQ(form->TitleHeight, titleHeight);
    moveTo(1);

    QTest::mouseClick(form->PatientGrid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(10, 3));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(calls.empty());

    TTolvaDBGrid& grid = *form->PatientGrid;
    const int row = gridRowOf(5);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(row, 1)).center());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Accepted);
    EXPECT_EQ(calls, (std::vector<std::string>{"ClearLockPanel", "ShowPatientPreview", "LoadPatientHeader(refresh)",
                                               "RestartSynchronisation"}));
    EXPECT_EQ(surname->Text(), "Engel");

    // Shown again after an Escape, a click still takes the row.
    calls.clear();
    showList();
    QTest::keyClick(form->PatientGrid, Qt::Key_Escape);
    EXPECT_FALSE(form->Accepted);
    showList();
    calls.clear();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(gridRowOf(2), 1)).center());
    EXPECT_TRUE(form->Accepted);
    EXPECT_EQ(calls.front(), "ClearLockPanel");
}

TEST_F(PatSelectForm, ClosingIsRefusedUntilAKeyOrAClickUnlessTheApplicationOrSessionEnds)
{
    showList();
    moveTo(3);
    form->Close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Closed);

    constants::Globals().ApplicationClosing = true;
    form->Close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Closed);
    EXPECT_TRUE(calls.empty());  // nothing taken, no restart
    EXPECT_EQ(surname->Text(), "");

    constants::Globals().ApplicationClosing = false;
    constants::Globals().SystemShutdown = true;
    showList();
    EXPECT_FALSE(form->CanCloseNow);
    form->Close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(calls.empty());
}

TEST_F(PatSelectForm, EnterInAnEmptyListTakesNothing)
{
    table.EmptyTable();
    showList();
    surname->SetText("Xy");
    QTest::keyClick(form->PatientGrid, Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(calls, std::vector<std::string>{"RestartSynchronisation"});  // no preview of a patient 0
    EXPECT_EQ(surname->Text(), "Xy");
}

// The pointer over the list brings it to the front with the focus in the grid, even while another
// window of the application is active.
TEST_F(PatSelectForm, ThePointerOverTheListActivatesIt)
{
    auto* other = vcl::createFormNew<vcl::Form>(nullptr);
    other->setGeometry(0, 0, 100, 100);  // away from the list: the pointer finds the list
    other->Show();
    showList();
    form->move(200, 200);
    other->activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(vcl::screen().ActiveForm(), other);
    QTest::mouseMove(form->PatientGrid->viewport(), QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_EQ(vcl::screen().ActiveForm(), form);
    EXPECT_EQ(form->focusWidget(), form->PatientGrid);
    EXPECT_EQ(form->Tag, 0);
    EXPECT_TRUE(form->isVisible());
    delete other;
}

// The flag is read inside wait lock 5. While the list waits for it, events run; a second close
// arriving then must not take the patient a second time.
TEST_F(PatSelectForm, ACloseDuringTheWaitForLockFiveRunsOnce)
{
    showList();
    moveTo(3);
    std::atomic<bool> held{false};
    std::atomic<int> nested{0};
    // Held until both nested events ran, which they can only do inside the list's wait.
    std::thread holder([&] {
        sync::ExclusiveWaitLock lock(sync::waitlock::ClosingFlag);
        held = true;
        tolva::test::WaitFor([&] { return nested == 2; });
    });
    while (!held)
        std::this_thread::yield();
    QTimer::singleShot(40, form, [&] {
        ++nested;
        form->Close();
    });
    QTimer::singleShot(120, form, [&] {
        ++nested;
        QTest::keyClick(form->PatientGrid, Qt::Key_Return);
    });
    QTest::keyClick(form->PatientGrid, Qt::Key_Return);
    holder.join();
    QApplication::processEvents();
    EXPECT_EQ(nested.load(), 2);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(calls, (std::vector<std::string>{"ClearLockPanel", "ShowPatientPreview", "LoadPatientHeader(refresh)",
                                               "RestartSynchronisation"}));
    EXPECT_EQ(sync::SharedLockCount(sync::waitlock::ClosingFlag), 0);
}

TEST_F(PatSelectForm, DeceasedAndUnadmittedPatientsAreColoured)
{
    setOptions(true, false, false, true);
    showList();
    TTolvaDBGrid& grid = *form->PatientGrid;
    const QPalette& pal = grid.palette();
    ASSERT_NE(vcl::toQColor(vcl::clGrayText, &pal), vcl::toQColor(vcl::clBtnText, &pal));
    moveTo(1);  // Abel is selected
    const int abel = gridRowOf(1), becker = gridRowOf(2), clausen = gridRowOf(3), dorn = gridRowOf(4);
    EXPECT_TRUE(textHasColour(clausen, 1, QColor(255, 0, 0)));                       // deceased: red
    EXPECT_TRUE(textHasColour(becker, 1, vcl::toQColor(vcl::clGrayText, &pal)));     // no number: grey
    EXPECT_FALSE(textHasColour(becker, 1, vcl::toQColor(vcl::clBtnText, &pal)));
    EXPECT_TRUE(textHasColour(gridRowOf(5), 1, vcl::toQColor(vcl::clBtnText, &pal)));  // plain
    EXPECT_TRUE(textHasColour(dorn, 1, vcl::toQColor(vcl::clGrayText, &pal)));       // empty number: grey
    EXPECT_EQ(cellBackground(abel, 1), vcl::toQColor(vcl::clHighlight, &pal).rgb()); // selected: highlight
    savePicture(*form, "patselect-colours.png");

    moveTo(3);
    EXPECT_EQ(cellBackground(clausen, 1), qRgb(0, 0, 0));
    EXPECT_TRUE(textHasColour(clausen, 1, QColor(255, 255, 0)));  // yellow on black
    savePicture(*form, "patselect-deceased-selected.png");
    moveTo(2);
    EXPECT_EQ(cellBackground(becker, 1), qRgb(0, 0, 0));
    EXPECT_TRUE(textHasColour(becker, 1, QColor(255, 255, 0)));

    // Without the grey option those rows are plain.
    form->Hide();
    setOptions(true, false, false, false);
    showList();
    moveTo(1);
    EXPECT_TRUE(textHasColour(becker, 1, vcl::toQColor(vcl::clBtnText, &pal)));
}

TEST_F(PatSelectForm, TheStandardRoutinesReachTheMainWindowAndTheSynchronisation)
{
    form->Routines = TPatSelectRoutines::Standard();
    // The preview needs a database; the window without widgets has none.
    form->Routines.ShowPatientPreview = [this](TMainForm&) { calls.push_back("ShowPatientPreview"); };
    window.rows = {{{"ID", "3"}, {"NAME", "Clausen"}, {"VORNAME", "Clara"}}};
    auto lock = window.Panel(kPanelLock);
    lock.Hint = "gesperrt";
    lock.ImageIndex = 42;
    window.SetPanel(kPanelLock, lock);
    window.mainPageTag = 1;
    sync::SetRestartAllowed(sync::DefaultGroup, false);
    showList();
    moveTo(3);
    QTest::keyClick(form->PatientGrid, Qt::Key_Return);
    EXPECT_EQ(window.Panel(kPanelLock).ImageIndex, -1);
    EXPECT_EQ(window.Panel(kPanelLock).Hint, "");
    EXPECT_EQ(calls, std::vector<std::string>{"ShowPatientPreview"});
    EXPECT_EQ(window.EditText(HeaderEdit::FirstName, 0), "Clara");  // the header was loaded
    EXPECT_EQ(window.detailsChanges, 1);
    EXPECT_TRUE(sync::RestartAllowed(sync::DefaultGroup));
}

// The end of the session closes every form, also when closing one destroys others; a form that
// refuses keeps the session.
TEST_F(PatSelectForm, EndOfTheSessionClosesAllFormsUntilOneRefuses)
{
    showList();
    moveTo(3);
    auto* a = vcl::createFormNew<vcl::Form>(nullptr);
    auto* b = vcl::createFormNew<vcl::Form>(nullptr);
    QPointer<vcl::Form> aAlive(a), bAlive(b);
    a->Show();
    b->Show();
    // Whichever closes first frees itself and the other.
    a->OnClose = [&](vcl::Component*, vcl::CloseAction& action) {
        action = vcl::CloseAction::caFree;
        delete bAlive.data();
    };
    b->OnClose = [&](vcl::Component*, vcl::CloseAction& action) {
        action = vcl::CloseAction::caFree;
        delete aAlive.data();
    };
    EXPECT_TRUE(form->WMQueryEndSession());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(aAlive.isNull() && bAlive.isNull());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(constants::Globals().SystemShutdown);
    EXPECT_TRUE(calls.empty());  // the list closed without taking the patient

    constants::Globals().SystemShutdown = false;
    showList();
    auto* refusing = vcl::createFormNew<vcl::Form>(nullptr);
    refusing->Show();
    refusing->OnCloseQuery = [](vcl::Component*, bool& canClose) {
        canClose = false;
        CanEndSession() = false;
    };
    EXPECT_FALSE(form->WMQueryEndSession());
    EXPECT_FALSE(constants::Globals().SystemShutdown);
    EXPECT_TRUE(refusing->isVisible());
    delete refusing;
}

}  // namespace
}  // namespace tolva::patient
