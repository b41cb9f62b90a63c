// Every window of both programs, shown offscreen in its main states on a 1280x800 screen, the way an
// operator meets it: with the title its definition gives, within the screen's available area, every
// visible child inside its parent, no label, button or check box cutting its text. The program runs once per screen resolution
// (--dpi=96, --dpi=120; Qt scales the windows as it does for the programs). With TOLVA_FORM_PICTURES
// set to a folder, each window is also saved there as <case>_<dpi>.png.
//
// A new window is one more line in kCases.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/config/GlobalProgProperties.h"
#include "common/controls/AboutDialog.h"
#include "common/errorreport/ErrorMessage.h"
#include "common/errorreport/MessageForm.h"
#include "common/forms/DataSetComponents.h"
#include "common/forms/ShowMemoryTables.h"
#include "common/forms/Translation.h"
#include "common/patient/ChoosePatient.h"
#include "common/patient/PatSelect.h"
#include "platform/memtable/MemTable.h"
#include "dorvak/PatchWindow.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/QtDialogs.h"
#include "platform/base/DateTime.h"
#include "tarvex/abdata/ShowProgress.h"
#include "tarvex/main/ExceptionForm.h"
#include "tarvex/main/UpdateForm.h"
#include "tarvex/main/UpdateRun.h"
#include "tarvex/review/AuditRollback.h"
#include "tarvex/review/PreviewChanges.h"
#include "tests/common/config/ConfigFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tarvex/main/UpdateTestSupport.h"
#include "tests/windows/WindowCheck.h"

namespace tolva::testing {
namespace {

namespace fs = std::filesystem;
using vcl::DialogRequest;

// Set by main from `--dpi=` before the Qt application exists; it goes into the screen
// configuration and into each picture's name.
int gDpi = 96;

// Hands the shown window to the check while it is on screen.
using Look = std::function<void(QWidget* window)>;

// Declared ahead because WindowCase's `show` pointer takes a FormCheck&.
class FormCheck;
// One row of kCases. `name` becomes the test name and the picture prefix; `show` must hand the
// window to `look` while it is shown, or the test fails with "the window was not shown".
struct WindowCase {
    const char* name;
    const char* title;  // the window title its definition gives
    // A plain function pointer; the capture-less lambdas in kCases convert to it.
    void (*show)(FormCheck& fixture, const Look& look);
};

// GoogleTest calls this to print a parameter in failure output, so messages show the case name
// instead of the struct's bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// Uses `root_` and `dialogs_` from ConfigFixture to run the programs and to catch their dialogs.
// Every window a case opens is stored in a member, so TearDown can delete it even when an
// assertion ends the case early.
class FormCheck : public config::testing::ConfigFixture, public ::testing::WithParamInterface<WindowCase> {
protected:
    // The application must exist before any form is created; clearing the main form keeps the
    // previous case's deleted form from being referenced.
    void SetUp() override {
        ConfigFixture::SetUp();
        vcl::Application::instance();
        vcl::application().setMainForm(nullptr);
    }
    // Deleting a null pointer does nothing, so only the windows this case opened are freed. The
    // program kind is reset because the patch window and the error report switch it to Dorvak.
    void TearDown() override {
        delete updateForm;
        delete patchWindow;
        delete reviewWindow;
        delete memoryTables;
        // Deleted in reverse order of creation, newest first.
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) delete *it;
        if (reviewDatabase.Connected()) reviewDatabase.Disconnect();
        config::setProgramKind(config::ProgramKind::Tarvex);
        ConfigFixture::TearDown();
    }

public:
    // Runs the program start with the given command-line words (such as "ShowMemo" or
    // "JUSTDISCOUNT") before the form is built, then makes the form the application's main form.
    tarvex::TUpdateForm* openUpdateForm(std::vector<std::string> arguments = {}) {
        runProgram(root_ / "Programs" / "Tarvex", std::move(arguments));
        tarvex::UpdateFormEnvironment environment;
        environment.ProgramFile = root_ / "Programs" / "Tarvex";
        environment.InstallationRoot = root_;
        updateForm = vcl::createForm<tarvex::TUpdateForm>(nullptr, environment);
        vcl::application().setMainForm(updateForm);
        return updateForm;
    }
    // The program kind must be Dorvak before the start and the form creation; TearDown switches it
    // back.
    dorvak::TfrmExecutePatch* openPatchWindow(std::vector<std::string> arguments = {}) {
        config::setProgramKind(config::ProgramKind::Dorvak);
        runProgram(root_ / "Programs" / "Dorvak", std::move(arguments));
        patchWindow = vcl::createForm<dorvak::TfrmExecutePatch>(nullptr);
        vcl::application().setMainForm(patchWindow);
        return patchWindow;
    }
    // The next modal form is shown, looked at after `prepare` and closed again.
    void onModalForm(const Look& look, std::function<void(vcl::Form&)> prepare = {}) {
        // The handler replaces any earlier one. Requests that are not modal forms get their
        // default result unchanged. The form is hidden again and reported as OK, so the code that
        // opened it continues as if the operator had confirmed.
        dialogs_->setHandler([look, prepare](const DialogRequest& r) -> int {
            if (r.kind != DialogRequest::Kind::ModalForm) return r.defaultResult;
            vcl::Form* form = vcl::Form::ModalForm();
            if (!form) return r.defaultResult;
            form->show();
            if (prepare) prepare(*form);
            look(form);
            form->hide();
            return vcl::mrOk;
        });
    }
    // The next message box is built as the programs build it, shown and looked at.
    void onMessageBox(const Look& look) {
        // Works opposite to onModalForm: modal forms keep their default, and every other request
        // becomes a real box. The box is destroyed when the handler returns, so `look` must finish
        // its work inside this call.
        dialogs_->setHandler([look](const DialogRequest& r) -> int {
            if (r.kind == DialogRequest::Kind::ModalForm) return r.defaultResult;
            auto box = vcl::buildMessageBox(r);
            box->show();
            look(box.get());
            return r.defaultResult;
        });
    }
    // Installs the modal handler before the message is raised, since ShowErrorMessage opens the
    // report modally. When `expanded` is set, the details button is clicked before `look`.
    void showErrorReport(const Look& look, const std::string& caption, const std::string& message,
                         const std::string& details, bool retry, bool expanded) {
        config::setProgramKind(config::ProgramKind::Dorvak);
        onModalForm(look, [expanded](vcl::Form& form) {
            auto& report = dynamic_cast<diagnostics::TMessageForm&>(form);
            // The reference cast throws std::bad_cast if the modal form is not a TMessageForm,
            // which ends the case with an error.
            if (expanded) report.btnDetailClick(report.btnDetail);
        });
        diagnostics::ShowErrorMessage(caption, message, details, retry);
    }

    // The review window on a schema database; with `changes`, two tables changed today through the
    // views as the update writes them.
    tarvex::TfrmPreviewChanges* openReviewWindow(bool changes) {
        // The database lives in the fixture's temporary folder, so each case starts from a fresh
        // schema database.
        const std::string path = (fs::path(reviewFolder.path()) / "tolva.fdb").string();
        test::createDatabaseFromSchema(path);
        if (changes) {
            tarvex::testing::Checker checker(path);
            // Order matters: the UPDATE finds its row only because the insert before it wrote key
            // 'DE', and the third row points at 'DE' through LAE_APO_IDX.
            checker.exec("INSERT INTO H_ABDATA_LAE_APO (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
                         "VALUES ('DE', 'Deutschland', '2024-01-01', 0, 0)");
            checker.exec("UPDATE ABDATA_LAE_APO SET BEZEICHNUNG = 'Germany' WHERE LAE_APO_KEY = 'DE'");
            checker.exec("INSERT INTO ABDATA_ADR_APO (ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED) "
                         "VALUES ('A3', 'Neuer Anbieter mit einem langen Namen', 'DE', '2026-03-15', 0)");
        }
        reviewDatabase.SetDBName(path);
        reviewDatabase.SetDBParams(tarvex::updateConnectionParams());
        // Tarvex's current date is passed to the window; the review lists the changes of that
        // date.
        reviewWindow = vcl::createForm<tarvex::TfrmPreviewChanges>(nullptr, reviewDatabase, tarvex::Today());
        reviewWindow->Show();
        reviewWindow->FormActivate(reviewWindow);  // shows the first table's records by itself
        return reviewWindow;
    }
    // A window owned by the application holding an open memory table, and the viewer listing it.
    forms::TfrmShowMemoryTables* openMemoryTables() {
        // The holder is owned by the application object and named so the viewer has a form with a
        // table to list; pushing it into `owned` lets TearDown delete it.
        auto* holder = vcl::createFormNew<vcl::Form>(&vcl::application());
        holder->SetName("frmArticles");
        owned.push_back(holder);
        auto* table = new forms::MemTableComponent(holder, "mtArticles");
        table->Table.AddFieldDef("PZN", mem::FieldType::Integer);
        table->Table.AddFieldDef("NAME", mem::FieldType::String, 40);
        table->Table.Open();
        // Each row goes through Append, field assignments and Post, giving two records in the open
        // table.
        for (auto [pzn, text] : {std::pair{4711, "Aspirin 500 mg Tabletten"}, {815, "Paracetamol 500 mg"}}) {
            table->Table.Append();
            table->Table.FieldByName("PZN").SetAsInteger(pzn);
            table->Table.FieldByName("NAME").SetAsString(text);
            table->Table.Post();
        }
        memoryTables = vcl::createForm<forms::TfrmShowMemoryTables>(nullptr);
        memoryTables->Show();
        return memoryTables;
    }

    tarvex::TUpdateForm* updateForm = nullptr;
    dorvak::TfrmExecutePatch* patchWindow = nullptr;
    tarvex::TfrmPreviewChanges* reviewWindow = nullptr;
    forms::TfrmShowMemoryTables* memoryTables = nullptr;
    std::vector<vcl::Form*> owned;
    test::TempDir reviewFolder{"tolva-form-check"};
    db::Database reviewDatabase;
};

// Joins `count` numbered lines with a CR between them and none at the end; for example, (3, "x")
// gives "1 x\r2 x\r3 x", and a count of 0 gives an empty string.
std::string numberedLines(int count, const std::string& text) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i > 1 ? "\r" : "") + std::to_string(i) + " " + text;
    return out;
}

// Long enough that message texts quoting it must wrap or be cut inside a window.
const std::string kLongPath =
    "/var/lib/tolva/installation/Tarvex/Tolva-Upd/Price-Upd/PatchFiles/Unterordner_mit_einem_sehr_langen_"
    "Namen/UPD.CEP_000017";

void showUpdateForm(FormCheck& f, const Look& look) {
    auto* form = f.openUpdateForm();
    form->Show();
    look(form);
}

// Fills the progress captions with long values, makes the hidden labels visible and sets the bar
// to 495 of 1000, so the running layout is checked with realistic widths.
void showUpdateFormRunning(FormCheck& f, const Look& look) {
    auto* form = f.openUpdateForm();
    form->Show();
    form->lbDate->SetCaption("31.01.2024");
    form->lbDetail->SetCaption("Artikelstamm mit Apothekenverkaufspreisen (PAC_APO)");
    form->lbCount->SetCaption("1234567");
    form->lbTotal->SetCaption("9876543");
    form->SetControlsVisible({form->lbMain, form->lbDate, form->lbDetail, form->lbCount, form->lbDetailTotal,
                              form->lbTotal},
                             true);
    form->pbar->SetMaxValue(1000);
    form->pbar->SetUserValue(495);
    form->UpdateProgressColor();
    look(form);
}

// "ShowMemo" on the command line; 30 long SQL lines then fill the memo.
void showUpdateFormWithMemo(FormCheck& f, const Look& look) {
    auto* form = f.openUpdateForm({"ShowMemo"});
    form->Show();
    form->Run().SetMemoText(numberedLines(30, "UPDATE ABDATA_PAC_APO SET APU = 12.34 WHERE KEY_PAC = 4711;"));
    look(form);
}

// A message box with `text`, built as the programs build theirs.
void showMessageBox(FormCheck& f, const Look& look, const std::string& text) {
    // The handler must be in place before the call, since vcl::MessageBox raises its request
    // immediately.
    f.onMessageBox(look);
    vcl::MessageBox(text, "Tolva-Taxations-Update", vcl::MB_OK | vcl::MB_ICONERROR);
}

// Appends "/Lieferung_<i>" until the path has at least 280 characters, then adds the file name and
// caps it at 300. Worked through: 23 + 10×12 + 11×13 = 286 when the loop stops, and 286 + 12 =
// 298, so the cap leaves it unchanged.
std::string pathOf300Characters() {
    std::string path = "/srv/tolva/installation";
    for (int i = 0; path.size() < 280; ++i) path += "/Lieferung_" + std::to_string(i);
    path += "/PAC_APO.UPD";
    return path.substr(0, 300);
}

// The handler is installed before the box is ticked, because ticking it is what leads to the
// message box in this case.
void showRedoQuestion(FormCheck& f, const Look& look) {
    auto* form = f.openUpdateForm();
    form->Show();
    f.onMessageBox(look);
    form->cbRedoTaxImport->SetChecked(true);
}

// With `hoverEmail`, an enter event is sent to the e-mail link before `look`, so the hovered look
// of the link is checked too.
void showAboutBox(FormCheck& f, const Look& look, bool hoverEmail) {
    auto* form = f.openUpdateForm();
    form->Show();
    f.onModalForm(look, [hoverEmail](vcl::Form& box) {
        if (!hoverEmail) return;
        auto* frame = box.findChild<controls::TAbout_Dialog_Frame*>();
        // An ASSERT inside this lambda only returns from the lambda; the failure is still
        // recorded, and `look` runs on the unhovered box.
        ASSERT_NE(frame, nullptr);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(frame->hllEmailText, &enter);
    });
    // Execute opens the about box modally; the handler installed above shows it, looks at it and
    // closes it.
    form->TolvaAboutDialog1->Execute();
}

// The exception window is created with the main form as its parent; its memo holds a constraint
// message followed by 40 SQL lines.
void showSqlErrorWindow(FormCheck& f, const Look& look) {
    auto* main = f.openUpdateForm();
    main->Show();
    auto* form = vcl::createForm<tarvex::TfrmException>(main);
    form->lblException->SetCaption("DbError");
    form->memException->SetText("violation of PRIMARY or UNIQUE KEY constraint \"PK_ABDATA_PAC_APO\" on table "
                                 "\"ABDATA_PAC_APO\"\r\r" +
                                 numberedLines(40, "INSERT INTO ABDATA_PAC_APO (KEY_PAC, APU) VALUES (4711, 12.34)"));
    form->Show();
    look(form);
}

// The program is started with a server:path database argument; the file progress is set to 1 of 4.
void showPatchWindow(FormCheck& f, const Look& look) {
    auto* form = f.openPatchWindow({"srv:/var/lib/tolva/data/TOLVA.FDB"});
    form->Show();
    form->pbFileProgress->SetMax(4);
    form->pbFileProgress->SetPosition(1);
    look(form);
}

// Starts the patch program in its "-ADDFILE" mode with a folder.
void showPatchWindowAddFile(FormCheck& f, const Look& look) {
    auto* form = f.openPatchWindow({"-ADDFILE", "/tmp/patches"});
    form->Show();
    look(form);
}

// Only a message box reaches `look` here. If this text led to the modal report form instead, the
// handler would return the default and the case would fail with "the window was not shown".
void showDeadlockNotice(FormCheck& f, const Look& look) {
    f.onMessageBox(look);
    diagnostics::ShowErrorMessage("Kessar", "lock conflict on no wait transaction; deadlock", "", false);
}

// The real run controller's JUSTDISCOUNT run, looked at while its structured import reports a file.
void showUpdateFormDuringRun(FormCheck& f, const Look& look) {
    // The run's import step is replaced by a lambda that reports one file and 1500 records. It
    // looks at the form from inside the running step and then returns true. Clicking btnTolva2
    // starts the run; `imported` proves the run reached that step.
    auto* form = f.openUpdateForm({"JUSTDISCOUNT"});
    form->Show();
    tarvex::TUpdateRun& run = form->Run();
    bool imported = false;
    run.Steps.ImportAbdataFiles = [&](bool) {
        run.FileStarted("Artikelstamm mit Apothekenverkaufspreisen (PAC_APO)", base::EncodeDate(2024, 1, 31));
        for (int i = 0; i < 1500; ++i) run.CountRecord(true);
        look(form);
        return imported = true;
    };
    form->btnTolva2->Click();
    EXPECT_TRUE(imported) << "the run did not reach the import";
}

// The window is started with the range 0 to 1234567, then stepped 40 times; the unique_ptr deletes
// it once `look` has returned.
void showStructuredProgress(const Look& look, const std::string& caption) {
    std::unique_ptr<abdata::TShowProgress> window(
        abdata::TShowProgress::StartProgress(caption, "Entries", 0, 1234567, 20));
    for (int i = 0; i < 40; ++i) window->Step();
    look(window.get());
}

// Opens the review with changes, so the reject button has something to reject.
void showRejectQuestion(FormCheck& f, const Look& look) {
    auto* form = f.openReviewWindow(true);
    f.onMessageBox(look);
    form->cmdRejectChanges->Click();  // the default answer keeps the changes
}

// The rollback window is stepped 700 times against a total of 1500 and ended only after `look`.
void showRollbackProgress(FormCheck& f, const Look& look) {
    f.openReviewWindow(true);  // the rollback runs while the review is open
    tarvex::RollbackProgressWindow progress;
    progress.Begin("Änderungen in ABDATA_ADR_APO werden zurückgenommen", "Datensätze", 1500);
    for (int i = 0; i < 700; ++i) progress.Step();
    look(progress.Window());
    progress.End();
}

// Selects the first listed table and calls the click handler the way a click would. ASSERT_GT
// stops the case if the viewer lists no table.
void showMemoryTablesSelected(FormCheck& f, const Look& look) {
    auto* form = f.openMemoryTables();
    ASSERT_GT(form->ListBox2->count(), 0);
    form->ListBox2->setCurrentRow(0);
    form->Listbox2Click(form->ListBox2);
    look(form);
}

// The patient windows of the shared library, with all optional columns and two patients.
void showPatientSelection(FormCheck&, const Look& look) {
    // The local table is plugged into the shared patient tables, and the global options are saved,
    // changed and restored around the form. The inner block destroys the form before the pointer
    // is reset, the options are restored and the table goes out of scope.
    mem::MemTable table("Patients");
    for (const char* field : {"NAME", "VORNAME", "GEBURTSDATUM", "AUFNR", "MANUELL_PATIENTID", "PESEL"})
        table.AddFieldDef(field, mem::FieldType::String, 30);
    table.AddFieldDef("ID", mem::FieldType::Integer);
    table.AddFieldDef("VERSTORBEN", mem::FieldType::Integer);
    table.AddIndex("idxName", "NAME");
    table.Open();
    for (int id : {1, 2}) {
        table.Append();
        table.FieldByName("ID").SetAsInteger(id);
        table.FieldByName("NAME").SetAsString(id == 1 ? "Schönberger-Wittgenstein" : "Abel");
        table.FieldByName("VORNAME").SetAsString("Anna-Katharina");
        table.FieldByName("GEBURTSDATUM").SetAsString("24.12.1937");
        table.FieldByName("AUFNR").SetAsString("2024-000123");
        // The bool converts to 1 for patient 1 and 0 for patient 2, so exactly one row is marked.
        table.FieldByName("VERSTORBEN").SetAsInteger(id == 1);
        table.Post();
    }
    patient::ClientPatientTables().Patients = &table;
    auto& option = config::GlobalOption();
    const config::TOption saved = option;
    // All three optional columns are switched on through the global options, which the form reads
    // when it is created.
    option.UseAdmissionNumbers = option.ShowManualPatientID = option.ShowPESEL = true;
    forms::InitTranslation();
    {
        std::unique_ptr<patient::TPatSelectForm> form(vcl::createForm<patient::TPatSelectForm>(nullptr));
        form->Show();
        look(form.get());
    }
    patient::ClientPatientTables() = {};
    option = saved;
}

void showChoosePatient(FormCheck&, const Look& look) {
    // One patient, ID 7, in a table of the form's own selection data; the combo text is set before
    // Show.
    patient::TPatientSelectionData data;
    for (const char* field : {"TITEL", "NAME", "VORNAME", "GEBURTSDATUM"})
        data.Patients.AddFieldDef(field, mem::FieldType::String, 30);
    data.Patients.AddFieldDef("ID", mem::FieldType::Integer);
    data.Patients.Open();
    data.Patients.Append();
    data.Patients.FieldByName("ID").SetAsInteger(7);
    data.Patients.FieldByName("TITEL").SetAsString("Prof. Dr.");
    data.Patients.FieldByName("NAME").SetAsString("Meier");
    data.Patients.FieldByName("VORNAME").SetAsString("Hans");
    data.Patients.Post();
    std::unique_ptr<patient::TChoosePatientForm> form(vcl::createForm<patient::TChoosePatientForm>(nullptr, data));
    form->dblcPatient_Name->setCurrentText("Meier");
    form->Show();
    look(form.get());
}

// Titles are compared exactly, including the trailing space on the update form's title; an empty
// title expects a window without one.
const WindowCase kCases[] = {
    {"UpdateForm", "Tolva-Taxations-Update ", showUpdateForm},
    {"UpdateFormRunning", "Tolva-Taxations-Update ", showUpdateFormRunning},
    {"UpdateFormShowMemo", "Tolva-Taxations-Update ", showUpdateFormWithMemo},
    {"RedoQuestion", "Achtung", showRedoQuestion},
    {"AboutBox", "Tolva-Taxations-Update", [](FormCheck& f, const Look& look) { showAboutBox(f, look, false); }},
    {"AboutBoxEmailHovered", "Tolva-Taxations-Update", [](FormCheck& f, const Look& look) { showAboutBox(f, look, true); }},
    {"SqlErrorWindow", "Exception", showSqlErrorWindow},
    {"PatchWindow", "Patch-Datenbank", showPatchWindow},
    {"PatchWindowAddFile", "Patch-Datenbank", showPatchWindowAddFile},
    {"ErrorReport", "Kessar", [](FormCheck& f, const Look& look) {
         f.showErrorReport(look, "Kessar", "Die Datenbank ist nicht erreichbar.", "connection refused", false, false);
     }},
    {"ErrorReportExpanded", "Kessar", [](FormCheck& f, const Look& look) {
         f.showErrorReport(look, "Kessar", "Die Datenbank ist nicht erreichbar.", numberedLines(20, "detail"), true,
                           true);
     }},
    {"ErrorReportLongProcedure", "Kessar", [](FormCheck& f, const Look& look) {
         f.showErrorReport(look, "Kessar", numberedLines(120, "    SELECT KEY_PAC FROM ABDATA_PAC_APO INTO :K;"),
                           "details", false, false);
     }},
    {"ErrorReportLongProcedureExpanded", "Kessar", [](FormCheck& f, const Look& look) {
         f.showErrorReport(look, "Kessar", numberedLines(120, "    SELECT KEY_PAC FROM ABDATA_PAC_APO INTO :K;"),
                           "details", false, true);
     }},
    {"ErrorReportLongPath", "Kessar", [](FormCheck& f, const Look& look) {
         f.showErrorReport(look, "Kessar", "Datei nicht lesbar: " + kLongPath, "", false, false);
     }},
    {"DeadlockNotice", "Kessar", showDeadlockNotice},
    {"MessageBoxLongPath", "Tolva-Taxations-Update", [](FormCheck& f, const Look& look) {
         showMessageBox(f, look, "Die Datei " + pathOf300Characters() + " kann nicht gelesen werden.\r\r"
                                 "Prüfen Sie die Rechte des Ordners und starten Sie erneut.");
     }},
    {"MessageBoxTwelveLines", "Tolva-Taxations-Update", [](FormCheck& f, const Look& look) {
         showMessageBox(f, look, "12 Issues found\r\r" + numberedLines(10, "File " + kLongPath + " does not exist"));
     }},
    {"UpdateFormDuringRun", "Tolva-Taxations-Update ", showUpdateFormDuringRun},
    {"AnalysingProgress", "Analysing PAC_APO", [](FormCheck&, const Look& look) {
         showStructuredProgress(look, "Analysing PAC_APO");
     }},
    {"SavingProgress", "Saving entries from ABDATA_PGR2_APO", [](FormCheck&, const Look& look) {
         showStructuredProgress(look, "Saving entries from ABDATA_PGR2_APO");
     }},
    {"ChangeReview", "Bewertung ABDATA Änderungen", [](FormCheck& f, const Look& look) {
         look(f.openReviewWindow(true));
     }},
    {"ChangeReviewEmptyDay", "Bewertung ABDATA Änderungen", [](FormCheck& f, const Look& look) {
         look(f.openReviewWindow(false));
     }},
    {"RejectQuestion", "Bewertung ABDATA Änderungen", showRejectQuestion},
    {"RollbackProgress", "Änderungen in ABDATA_ADR_APO werden zurückgenommen", showRollbackProgress},
    {"MemoryTables", "frmShowMemoryTables", [](FormCheck& f, const Look& look) { look(f.openMemoryTables()); }},
    {"MemoryTablesSelected", "", showMemoryTablesSelected},
    {"PatientSelection", "", showPatientSelection},
    {"ChoosePatient", "Wählen Sie einen Patienten aus", showChoosePatient},
};

// The `look` callback processes pending events, records the title and the problems found, and
// optionally saves a picture. After `show` returns, the test checks that `look` ran, compares the
// title and lists every problem on its own line.
TEST_P(FormCheck, WindowFitsAndShowsItsTexts) {
    bool looked = false;
    std::string title;
    std::vector<std::string> problems;
    const std::string name = std::string(GetParam().name) + "_" + std::to_string(gDpi);
    Look look = [&](QWidget* window) {
        // Pending events are handled first, so layouts and resizes are finished before anything is
        // measured or grabbed.
        QCoreApplication::processEvents();
        looked = true;
        title = window->windowTitle().toStdString();
        problems = windowProblems(window);
        // An unset or empty TOLVA_FORM_PICTURES skips the picture; the folder is created on
        // demand.
        if (const char* folder = std::getenv("TOLVA_FORM_PICTURES"); folder && *folder) {
            QDir().mkpath(folder);
            window->grab().save(QDir(folder).filePath(QString::fromStdString(name + ".png")));
        }
    };
    GetParam().show(*this, look);
    ASSERT_TRUE(looked) << "the window was not shown";
    EXPECT_EQ(title, GetParam().title) << name;
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << name << ":" << all;
}

// Names each instance after the case, such as
// Windows/FormCheck.WindowFitsAndShowsItsTexts/UpdateForm; every name in kCases is letters only,
// as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Windows, FormCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The check itself: it must see a cut text and a child that sticks out.
TEST(WindowCheck, SeesCutTextsAndChildrenOutsideTheirParent) {
    // The first half builds one fault of each kind; the second half fixes each one and expects no
    // problem at all.
    vcl::Application::instance();
    QWidget window;
    window.resize(300, 100);
    auto* label = new QLabel("Ein Text, der nicht in sein Feld passt", &window);
    // A 40-pixel-wide label for a long sentence, so its text must be reported as cut.
    label->setGeometry(10, 10, 40, 20);
    auto* wrapped = new QLabel("Unterbrechungsfreies_Wort_das_zu_lang_ist", &window);
    wrapped->setWordWrap(true);
    wrapped->setGeometry(10, 40, 80, 40);
    auto* button = new QPushButton("Programm beenden", &window);
    // The button fits inside the window (250 + 40 = 290 ≤ 300), but its text does not fit the
    // button.
    button->setGeometry(250, 10, 40, 25);
    auto* outside = new QLabel("x", &window);
    // The label reaches 310×110, beyond the 300×100 window, so it sticks out.
    outside->setGeometry(290, 90, 20, 20);
    window.show();
    QCoreApplication::processEvents();
    const auto problems = windowProblems(&window);
    auto mentions = [&](const std::string& part) {
        return std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(mentions("\"Ein Text")) << "label too narrow";
    EXPECT_TRUE(mentions("\"Unterbrechungsfreies")) << "word wider than a wrapping label";
    EXPECT_TRUE(mentions("\"Programm beenden\"")) << "button too narrow";
    EXPECT_TRUE(mentions("sticks out")) << "child outside its parent";

    label->adjustSize();
    wrapped->setText("Ein Satz aus kurzen Worten");
    wrapped->setFixedHeight(wrapped->heightForWidth(80));
    button->setGeometry(150, 10, 140, 25);
    // Now 270 + 20 = 290 and 70 + 20 = 90, both within the window.
    outside->setGeometry(270, 70, 20, 20);
    (new QWidget(&window))->setGeometry(1, 1, 0, 0);  // no area, as a grid's corner button without columns
    EXPECT_TRUE(windowProblems(&window).empty());
}

}  // namespace
}  // namespace tolva::testing

// One screen of 1280x800 pixels at the resolution given by --dpi (96 unless given), set up before the
// Qt application object exists.
int main(int argc, char** argv) {
    // Strips `--dpi=` arguments before GoogleTest and Qt see them, writes a one-screen offscreen
    // configuration and points QT_QPA_PLATFORM at it. Only then does it build the application.
    tolva::test::clearOperatorSettings();
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // rfind with position 0 is a prefix test; std::atoi turns a non-numeric value into 0.
        if (a.rfind("--dpi=", 0) == 0)
            tolva::testing::gDpi = std::atoi(a.c_str() + 6);
        else
            args.push_back(argv[i]);
    }
    // The count excludes the null pointer added next, which ends the argument array as argv does.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // The file name carries the DPI and the process id, so runs at 96 and 120 DPI at the same time
    // do not overwrite each other's screen.
    const QString config = QDir::temp().filePath(
        QString("tolva-form-check-%1-%2.json").arg(tolva::testing::gDpi).arg(QCoreApplication::applicationPid()));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QString(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 800, )"
                           R"("logicalDpi": %1}]})")
                       .arg(tolva::testing::gDpi)
                       .toUtf8());
        file.close();
    }
    // Set before the application object is constructed, since Qt reads the platform then.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&count, args.data());
    // GoogleTest has already removed its own flags from `count` and `args`, so the application
    // gets only what is left.
    tolva::vcl::Application application(count, args.data());
    const int result = RUN_ALL_TESTS();
    // The screen configuration is removed once all tests have run; the result of RUN_ALL_TESTS is
    // the exit code.
    QFile::remove(config);
    return result;
}
