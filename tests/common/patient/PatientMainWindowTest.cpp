// The patient main window on Qt widgets, offscreen, over a patient dataset and the preview
// procedures of an embedded database. Each state is also saved as a picture for a look.
#include "common/patient/PatientMainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextCharFormat>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/config/GlobalProgProperties.h"
#include "common/constants/FieldNames.h"
#include "common/db/ProcedureQuery.h"
#include "common/forms/Rights.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tests/common/config/ConfigFixture.h"
#include "tests/common/patient/PreviewFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

namespace tolva::patient {
namespace {

// Pictures go to $TOLVA_SCREENSHOT_DIR when set, else into the test's own folder (removed after).
std::filesystem::path screenshotDir(const std::filesystem::path& fallback) {
    // A variable that is set but empty counts as unset, so the pictures then go to the fallback
    // folder.
    const char* dir = std::getenv("TOLVA_SCREENSHOT_DIR");
    std::filesystem::path p = dir && *dir ? std::filesystem::path(dir) : fallback;
    // Creates the folder and any missing parents, so the save in snapshot has somewhere to write;
    // a folder that already exists is left as it is.
    std::filesystem::create_directories(p);
    return p;
}

// The station look-up runs in a marker transaction, which reads the product ini.
class PatientMainWindowTest : public config::testing::ConfigFixture {
protected:
    // Configuration, rights and globals are all set before the window is built, because the window
    // reads them when it loads a patient; the database is built and the dataset opened before the
    // window gets pointers to them.
    void SetUp() override {
        ConfigFixture::SetUp();
        writeIni("[Settings]\r\nProgramVersion=4.0.0.1\r\n");
        vcl::Application::instance();
        constants::ReadFieldNames();
        // Resets the global options first, so nothing set by an earlier test carries over into
        // this one.
        config::GlobalOption() = {};
        config::TOption& o = config::GlobalOption();
        o.PreviewMainDiagnoses = o.PreviewSecondaryDiagnoses = o.PreviewTreatments = o.PreviewOperations =
            o.PreviewFollowUps = true;
        o.ServerOptions.TreatmentPreviewParam = 3;
        o.StationMode = true;
        // Gives mask 1 on rights 36 and 41; the preview tests show that 36 opens the medical
        // sections and 41 the treatments.
        forms::RightsList() = {{36, 1}, {41, 1}};
        forms::UserRights().Flag(forms::TUserRights::kMedicalDataVisible) = true;
        // Clears the current patient and the case count, so the first reload counts as a first
        // patient rather than a change from an earlier one.
        constants::Globals().CurrentPatient = {};
        SetCaseCount(0);

        const auto file = dir_.file("window.fdb");
        test::createDatabaseFromSchema(file);
        test::runIsql(file, testing::kPreviewFixture);
        // The station procedure returns a row only when X is 7, so only patient 7 gets a station;
        // any other patient gets none.
        test::runIsql(file, R"(
SET TERM ^ ;
CREATE PROCEDURE pVIEW_Station (X INTEGER) RETURNS (STATION VARCHAR(40)) AS
BEGIN
  IF (X = 7) THEN BEGIN STATION = 'Innere 3'; SUSPEND; END
END^
SET TERM ; ^
)");
        db_.SetDBName(file.string());
        db_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        db_.Connect();
        patientsTransaction_.SetDefaultDatabase(&db_);
        patients_.SetDatabase(&db_);
        patients_.SetTransaction(&patientsTransaction_);
        // With auto-start, Open begins the dataset's transaction by itself, so no separate start
        // call is needed.
        patients_.SetAutoStartTransaction(true);
        patients_.SetSelectSQL("SELECT * FROM PATIENT ORDER BY ID");
        patients_.Open();
        // FetchAll and then First leave the lowest ID as the current row, because of the ORDER BY;
        // the first reload in the test depends on that row being patient 7.
        patients_.FetchAll();
        patients_.First();
        previewTransaction_.SetDefaultDatabase(&db_);
        preview_.SetDatabase(&db_);
        preview_.SetTransaction(&previewTransaction_);

        // The window holds pointers to the database, the dataset and the query, so all three must
        // outlive it; TearDown destroys it before any of them.
        window_ = std::make_unique<PatientMainWindow>(PatientMainWindow::DataModule{&db_, &patients_, &preview_});
        window_->resize(1000, 720);
        window_->show();
        // TearDown unregisters the main form before it destroys the window, so the window is never
        // left registered after it is gone.
        SetMainForm(window_.get());
    }

    void TearDown() override {
        SetMainForm(nullptr);
        window_.reset();
        forms::RightsList().clear();
        forms::UserRights() = {};
        ConfigFixture::TearDown();
    }

    void snapshot(const std::string& name) {
        // Handles pending layout and paint events first, so the grabbed picture shows the state
        // just set.
        QApplication::processEvents();
        const auto file = screenshotDir(dir_.path()) / (name + ".png");
        // ASSERT inside a void helper ends only snapshot and not the calling test; the failure
        // message prints the path.
        ASSERT_TRUE(window_->grab().save(QString::fromStdString(file.string()))) << file;
    }

    // Declared first, so it is destroyed last, after the database objects below it; members are
    // destroyed in reverse order of declaration.
    test::TempDir dir_{"tolva-patientwindow"};
    db::Database db_;
    db::Transaction patientsTransaction_;
    db::DataSet patients_;
    db::Transaction previewTransaction_;
    db::TpNewFIBQuery preview_;
    std::unique_ptr<PatientMainWindow> window_;
};

TEST_F(PatientMainWindowTest, ShowsPreviewHeaderCasePagesAndLockOfAPatient) {
    PatientMainWindow& w = *window_;
    // Puts a known text on the clipboard, so the check near the end of the test can show that
    // copying the case page never touched it.
    QGuiApplication::clipboard()->setText("Notiz des Anwenders");

    // kNoPatientID tells the reload to take the dataset's current row rather than look up an ID.
    ReloadPatient(w, constants::kNoPatientID);  // the dataset's current row: patient 7
    ShowStation(w, true, false, 0);
    EXPECT_EQ(w.edit(HeaderEdit::Surname, 1)->text(), "Meier");

    // The preview: the first case's heading in blue, 16 points, bold and underlined.
    QTextDocument* doc = w.previewEdit()->document();
    EXPECT_EQ(doc->firstBlock().text().toStdString(), "Allgemeines (Fall 2023/1)");
    QTextCursor c(doc);
    // charFormat gives the format of the character before the cursor, so position 1 reads the
    // format of the heading's first character.
    c.setPosition(1);
    const QTextCharFormat heading = c.charFormat();
    EXPECT_EQ(heading.foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(heading.fontPointSize(), 16);
    EXPECT_TRUE(heading.fontUnderline());
    EXPECT_EQ(heading.fontWeight(), QFont::Bold);
    EXPECT_TRUE(doc->toPlainText().contains("Allgemeines (Operation #3)"));
    EXPECT_EQ(w.previewEdit()->textCursor().position(), 0);

    // The header on both pages, the date as the window shows dates.
    EXPECT_EQ(w.edit(HeaderEdit::FirstName, 0)->text(), "Anna");
    EXPECT_EQ(w.edit(HeaderEdit::BirthDate, 1)->text(), "05.03.1950");
    EXPECT_EQ(w.edit(HeaderEdit::Weight, 1)->text(), "64");
    // The window writes the number with a decimal comma.
    EXPECT_EQ(w.edit(HeaderEdit::BodySurface, 0)->text(), "1,71");
    EXPECT_EQ(w.edit(HeaderEdit::Station, 0)->text(), "Innere 3");
    EXPECT_EQ(w.edit(HeaderEdit::Station2, 1)->text(), "Innere 3");
    // For patient 7 both deceased pictures are shown; patient 10 further down shows that they are
    // hidden again.
    EXPECT_TRUE(w.findChild<QLabel*>("imgVerstorben")->isHidden() == false);
    EXPECT_TRUE(w.findChild<QLabel*>("imgVerstorben2")->isHidden() == false);
    EXPECT_TRUE(w.stationMenuItem()->isVisible());
    // The status panel must stay empty; on failure the message prints ErrorText.
    EXPECT_EQ(w.Panel(kPanelStatus).Text, "") << w.ErrorText;
    snapshot("patient-page");

    // The details page: one tab per case; the second is a built copy of the template page.
    w.mainPages()->setCurrentIndex(1);  // the window's page change runs the bookkeeping
    QTabWidget* details = w.detailsPages();
    // Four tabs: two fixed pages plus one per case, and patient 7 has two cases, so the case tabs
    // sit at indices 2 and 3.
    ASSERT_EQ(details->count(), 4);
    EXPECT_TRUE(details->isTabVisible(2));
    EXPECT_TRUE(details->isTabVisible(3));
    EXPECT_EQ(details->tabText(2).toStdString(), "Fall 2023/1");
    EXPECT_EQ(details->tabText(3).toStdString(), "Fall 2024/2");
    // The tag holds the case ID of the second case; the first case has ID 70.
    EXPECT_EQ(w.DetailsPageTag(3), 71);
    // Widgets on the built copy carry the suffix _2_ after the template's names.
    ASSERT_NE(w.findChild<QTextEdit*>("reFall_2_"), nullptr);
    ASSERT_NE(w.findChild<QPushButton*>("sbFall4_2_"), nullptr);
    // The copy took over the template's handlers and never used the clipboard.
    std::vector<std::pair<int, int>> clicks;
    w.OnCaseButtonClick = [&](int page, int button) { clicks.emplace_back(page, button); };
    w.findChild<QPushButton*>("sbFall3_2_")->click();
    w.findChild<QPushButton*>("sbFall2")->click();
    // The copy's button sbFall3_2_ reports page 3, button 2, and the template's sbFall2 reports
    // page 2, button 1.
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{3, 2}, {2, 1}}));
    std::vector<std::string> events;
    auto record = [&](const char* what) {
        // The returned handler captures the label pointer by value and the event list by
        // reference, so each handler records into the same list.
        return [&events, what](int page, int button) {
            events.push_back(std::string(what) + " " + std::to_string(page) + "/" + std::to_string(button));
        };
    };
    w.OnCaseButtonMouseEnter = record("enter");
    w.OnCaseButtonMouseExit = record("exit");
    w.OnCaseEditorEnter = [&](int page) { events.push_back("editor " + std::to_string(page)); };
    // The events are sent straight to the widgets, so no real mouse or focus change is needed to
    // fire the handlers.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(w.findChild<QPushButton*>("sbFall4_2_"), &enter);
    QApplication::sendEvent(w.findChild<QPushButton*>("sbFall4_2_"), &leave);
    QApplication::sendEvent(w.findChild<QTextEdit*>("reFall_2_"), &focus);
    EXPECT_EQ(events, (std::vector<std::string>{"enter 3/3", "exit 3/3", "editor 3"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Notiz des Anwenders");
    details->setCurrentIndex(3);
    snapshot("details-page");

    // Another user locks the patient: the lock panel shows it.
    SetLockPanel(w, "Der Patient wird von Benutzer MEIER bearbeitet.", false, false);
    // The test checks that the lock panel's image index becomes 42 when another user holds the
    // lock.
    EXPECT_EQ(w.Panel(kPanelLock).ImageIndex, 42);
    EXPECT_EQ(w.findChild<QWidget*>(kPanelLock)->toolTip().toStdString(),
              "Der Patient wird von Benutzer MEIER bearbeitet.");
    snapshot("locked");

    // A header that cannot be read (no general-practitioner procedure in this database): read only.
    config::GlobalOption().StationMode = false;
    config::GlobalOption().PopupNotices = true;
    ClearLockPanel(w, false);
    // The header read fails because the database has no PVIEW_ALLGARZT procedure; the window then
    // marks the patient read only and puts the engine's error into ErrorText.
    LoadPatientHeader(w, false);
    EXPECT_EQ(w.Panel(kPanelStatus).Text, "nur lesen");
    EXPECT_EQ(w.Panel(kPanelLock).ImageIndex, 34);
    EXPECT_NE(w.ErrorText.find("PVIEW_ALLGARZT"), std::string::npos) << w.ErrorText;
    EXPECT_TRUE(w.findChild<QWidget*>(kPanelLock)->toolTip().startsWith("Ein Fehler ist aufgetreten."));
    EXPECT_FALSE(w.edit(HeaderEdit::FirstName, 0)->isEnabled());
    EXPECT_FALSE(w.findChild<QPushButton*>("sbFall2_2_")->isEnabled());
    // The first case button stays enabled while the patient's other controls are disabled.
    EXPECT_TRUE(w.findChild<QPushButton*>("sbFall1_2_")->isEnabled());  // the first button is not the patient's
    snapshot("read-only");
    // Restores station mode, so the next reload runs the station look-up again.
    config::GlobalOption().StationMode = true;

    // Another patient by ID: the dataset moves to its row and its three cases get their pages.
    ReloadPatient(w, 10);
    EXPECT_EQ(patients_.FieldByName("ID").AsInteger(), 10);
    EXPECT_EQ(w.edit(HeaderEdit::Surname, 0)->text(), "Schulz");
    EXPECT_EQ(w.edit(HeaderEdit::FirstName, 1)->text(), "Eva");
    // isVisibleTo measures visibility relative to the window itself rather than the screen.
    EXPECT_FALSE(w.findChild<QLabel*>("imgVerstorben")->isVisibleTo(&w));
    // Patient 10 has three cases, so one more tab is built; the two fixed pages plus three case
    // pages make five.
    EXPECT_EQ(details->count(), 5);
    EXPECT_NE(w.findChild<QTextEdit*>("reFall_3_"), nullptr);
}

}  // namespace
}  // namespace tolva::patient
