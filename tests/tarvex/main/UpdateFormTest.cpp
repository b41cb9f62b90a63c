/*
 * Tests the update window against a schema database of its own in an installation folder under the
 * test directory. Each test opens the form through open(), which points the product ini at that
 * folder and hands the form an environment whose Sleep only records the pause and whose Clock
 * returns a fixed moment, so retries and time stamps are checked without waiting. The scripted
 * dialogs capture every message box and modal window, so tests can answer them and read what was
 * shown. Tests that touch the database call connectMain() after open(). TearDown deletes the form
 * and resets the ini singleton, so no test inherits another's form or ini.
 */
#include "tarvex/main/UpdateForm.h"

#include "common/controls/AboutDialog.h"
#include "platform/db/DbError.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/main/ExceptionForm.h"
#include "tarvex/main/TarvexStartup.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// Reads the whole file in binary mode, so the \r\n line ends written by the window are compared
// byte for byte.
std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The window on a schema database of its own, in an installation folder <root>/Programs.
class UpdateFormTest : public testing::SchemaDatabaseTest {
protected:
    void SetUp() override
    {
        SchemaDatabaseTest::SetUp();
        // The application is created before any form; later tests read the Title and OnException
        // that the window sets on it.
        vcl::application();
        fs::create_directories(programs);
        testing::writeProductIni(programs / "Tolva.ini", dbPath);
        testing::useProductIni(programs / "Tolva.ini", arguments);
    }
    // Tests that replace the form set `form` to the newest one or to null, so this delete frees
    // exactly the live window; deleting null does nothing.
    void TearDown() override
    {
        delete form;
        config::TTolvaIniFile::ResetForTesting();
    }

    // `extra` becomes the command-line words seen by the window, read together with the product
    // ini. ProgramFile decides where Tarvex.ini and the exception logs are written, and
    // InstallationRoot gives TaxDir as root/Tarvex.
    TUpdateForm* open(std::vector<std::string> extra = {})
    {
        testing::useProductIni(programs / "Tolva.ini", std::move(extra));
        UpdateFormEnvironment environment;
        environment.ProgramFile = programFile;
        environment.InstallationRoot = dir.path();
        // Pauses are recorded instead of slept, so a retry loop's timing shows up as a list of
        // durations.
        environment.Sleep = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        environment.Clock = [this] { return clock; };
        form = vcl::createForm<TUpdateForm>(nullptr, environment);
        return form;
    }

    // Points the main connection at the test database and connects it through the window's own
    // retrying connect.
    void connectMain()
    {
        form->TolvaDB.SetDBName(dbPath);
        std::string error;
        ASSERT_TRUE(form->ConnectDatabase(form->TolvaDB, error)) << error;
    }

    // Takes the place of every dialog the window raises; tests answer with answer() or
    // setHandler() and read back shown(). clear() resets the record between steps.
    vcl::ScopedScriptedDialogs dialogs;
    fs::path programs = dir.file("Programs");
    fs::path programFile = programs / "Tarvex";
    std::vector<std::string> arguments;
    std::vector<std::chrono::milliseconds> pauses;
    // The fixed moment the window's clock reports; it appears in the exception logs' file names
    // and first lines.
    base::DateTime clock = base::DateTime(base::EncodeDate(2024, 1, 31).Value + base::EncodeTime(12, 34, 56, 789).Value);
    TUpdateForm* form = nullptr;
};

TEST_F(UpdateFormTest, CreatedWithItsDefinitionAndState)
{
    open();
    // programFile was never created in this test, so the version part is empty and only the
    // trailing space remains.
    EXPECT_EQ(form->Caption(), "Tolva-Taxations-Update ") << "a program without version information";
    EXPECT_EQ(form->ClientWidth(), 551);
    EXPECT_EQ(form->ClientHeight(), 302);
    EXPECT_EQ(form->GetBorderIcons(), vcl::biSystemMenu);
    EXPECT_EQ(vcl::application().Title(), "Tolva-Taxations-Update");
    EXPECT_EQ(form->TaxDir, dir.path() / "Tarvex");
    EXPECT_EQ(form->btnTolva2->Caption(), "Taxierungs-Update starten");
    EXPECT_EQ(form->LMDShapeButton1->Caption(), "Programm-Information");
    EXPECT_EQ(form->btnESC->Caption(), "Programm beenden");
    EXPECT_EQ(form->cbRedoTaxImport->Caption(), "Tarvex erneut durchführen");
    EXPECT_FALSE(form->cbRedoTaxImport->Checked());
    EXPECT_EQ(form->cbAutoVisible->Caption(), "Die Änderungen automatisch übernehmen");
    EXPECT_TRUE(form->cbAutoVisible->Checked());
    EXPECT_EQ(form->lbMain->Caption(), "Aktualisierung vom: ");
    EXPECT_EQ(form->lbDetailTotal->Caption(), "insgesamt");
    for (vcl::Control* c : std::initializer_list<vcl::Control*>{form->lbMain, form->lbDate, form->lbDetail, form->lbCount,
                                                                form->lbDetailTotal, form->lbTotal, form->Memo1,
                                                                form->Logo_Image})
        EXPECT_FALSE(c->Visible()) << c->Name();
    EXPECT_EQ(form->pbar->Position(), 0);
    EXPECT_EQ(form->pbar->FontColor(), vcl::clBlack);
    // Opening the window installs an application-wide exception handler; the uncaught-exception
    // test relies on it.
    EXPECT_TRUE(static_cast<bool>(vcl::application().OnException));
    // The login is the window's own, never the one of the product ini.
    EXPECT_EQ(form->TolvaDB.DBParams(), updateConnectionParams());
    EXPECT_EQ(form->TolvaDB2.DBParams(), updateConnectionParams());
    // Opening the window creates Tarvex.ini beside the program, with \r\n line ends and AutoCommit
    // switched on.
    EXPECT_EQ(bytesOf(programs / "Tarvex.ini"), "[Settings]\r\nAutoCommit=True\r\n");
}

TEST_F(UpdateFormTest, OptionsFromTheCommandLine)
{
    // Lower-case "showmemo" and "FULLIMPORT" match as whole words regardless of case;
    // "x-JUSTDISCOUNT" matches because that option is found as a substring.
    open({"showmemo", "FULLIMPORT", "x-JUSTDISCOUNT"});
    EXPECT_TRUE(form->FShowMemo);
    EXPECT_TRUE(form->FFullImport);
    EXPECT_TRUE(form->FJustDiscount);
    EXPECT_FALSE(form->FIgnoreDiscount);
    EXPECT_TRUE(form->Memo1->Visible());
    // With showmemo the memo becomes visible and takes the fill panel's bounds.
    EXPECT_EQ(form->Memo1->BoundsRect(), form->LMDPanelFill1->BoundsRect());
}

TEST_F(UpdateFormTest, ProgramIniIsFoundInAnyCaseAndAReadOnlyFolderDoesNotStopTheStart)
{
    // An existing ini with a name in different case and its own content is found; the content is
    // kept and the Settings section is appended after it.
    std::ofstream(programs / "tarvex.INI", std::ios::binary) << "; kept\r\n[ABDATA_FILES]\r\nCount=0\r\n";
    open();
    EXPECT_EQ(bytesOf(programs / "tarvex.INI"), "; kept\r\n[ABDATA_FILES]\r\nCount=0\r\n[Settings]\r\nAutoCommit=True\r\n");
    // The first form is freed and nulled here so that TearDown does not delete it a second time.
    delete form;
    form = nullptr;

    // A folder the ini cannot be written to (here: one that does not exist) is logged, not fatal.
    programFile = dir.file("gone") / "Tarvex";
    // The window still opens, but hidden, and it does not create the missing folder.
    open();
    EXPECT_TRUE(form->isHidden());
    EXPECT_FALSE(fs::exists(dir.file("gone")));
}

TEST_F(UpdateFormTest, CaptionCarriesTheProgramsFileVersion)
{
    // A copy: the window writes its ini beside the program, which must stay in the test's folder.
    fs::create_directories(programs);
    fs::copy_file(TARVEX_EXE, programFile);
    open();
    const std::string version = GetFileVersionText(TARVEX_EXE);
    ASSERT_FALSE(version.empty());
    // rfind with position 0 is a prefix test: the version text must begin with "4.0.0.".
    EXPECT_EQ(version.rfind("4.0.0.", 0), 0u) << version;
    EXPECT_EQ(form->Caption(), "Tolva-Taxations-Update " + version);
}

TEST_F(UpdateFormTest, BusyWindowRefusesToCloseAndToShowTheAboutBox)
{
    open();
    form->Show();
    // While FBusy is set, closing, the about box and the start button must all do nothing; an
    // empty shown() proves that no dialog was raised.
    form->FBusy = true;
    form->btnESC->Click();
    form->Close();
    form->LMDShapeButton1->Click();
    form->btnTolva2->Click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs->shown().empty());

    form->FBusy = false;
    bool logoShown = false;
    // The handler runs while the about box is modal, so it can see that the logo is shown only for
    // that time.
    dialogs->setHandler([&](const vcl::DialogRequest&) {
        logoShown = form->Logo_Image->Visible();
        return int(vcl::mrOk);
    });
    form->LMDShapeButton1->Click();
    ASSERT_EQ(dialogs->shown().size(), 1u);
    EXPECT_EQ(dialogs->shown()[0].kind, vcl::DialogRequest::Kind::ModalForm);
    EXPECT_TRUE(logoShown) << "the logo is visible while the about box is open";
    EXPECT_FALSE(form->Logo_Image->Visible());
    // Once the flag is cleared, btnESC closes the window.
    form->btnESC->Click();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(UpdateFormTest, RedoQuestionUnchecksOnNo)
{
    open();
    struct Case {
        int answer;
        bool checked;
    };
    for (const Case& c : {Case{vcl::IDNO, false}, Case{vcl::IDYES, true}}) {
        dialogs->clear();
        // The box is unchecked first so that the next SetChecked(true) is a real change;
        // unchecking raises no question.
        form->cbRedoTaxImport->SetChecked(false);
        // The answer is queued before checking, because the question is asked from within
        // SetChecked; IDNO takes the check back.
        dialogs->answer(c.answer);
        form->cbRedoTaxImport->SetChecked(true);
        EXPECT_EQ(form->cbRedoTaxImport->Checked(), c.checked);
        ASSERT_EQ(dialogs->shown().size(), 1u) << "unchecking asks nothing";
        const vcl::DialogRequest& question = dialogs->shown()[0];
        EXPECT_EQ(question.caption, "Achtung");
        // A yes/no warning whose default is the second button, so pressing Enter answers no.
        EXPECT_EQ(question.flags, unsigned(vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_DEFBUTTON2));
        EXPECT_EQ(question.text,
                  "wenn Sie dieses Update starten, müssen alle nachfolgenden Taxations-Updates \r"
                  "auch noch einmal durchgeführt werden, ansonsten kann es zu falschen \rAbrechnungen kommen.\r\r"
                  "Möchten Sie fortfahren?");
    }
}

TEST_F(UpdateFormTest, UncaughtExceptionIsLoggedBesideTheProgramAndShown)
{
    open();
    // A database error carrying an engine code, a status vector and the failed statement, raised
    // outside any handler.
    const db::DbError error("lock conflict", -913, {335544345}, "UPDATE SYS_VERSION_701 SET VERSION = 2");
    vcl::application().HandleException(nullptr, error);
    // Both exceptions fall in the same clock millisecond, so the second log gets a "_2" suffix
    // instead of overwriting the first.
    vcl::application().HandleException(nullptr, std::runtime_error("zweite"));
    ASSERT_EQ(dialogs->shown().size(), 2u);
    EXPECT_EQ(dialogs->shown()[0].type, vcl::MsgDlgType::Error);
    EXPECT_EQ(dialogs->shown()[0].flags, unsigned(vcl::mbOK));
    // The class name is in the log file only; the engine's text follows what happened in German.
    EXPECT_EQ(dialogs->shown()[0].text.rfind("Eine Anweisung an die Datenbank ist fehlgeschlagen", 0), 0u)
        << dialogs->shown()[0].text;
    EXPECT_NE(dialogs->shown()[0].text.find("\r\rlock conflict"), std::string::npos) << dialogs->shown()[0].text;
    EXPECT_EQ(dialogs->shown()[0].text.find("DbError"), std::string::npos) << dialogs->shown()[0].text;
    EXPECT_EQ(dialogs->shown()[1].text, "zweite");
    const std::string dashes(58, '-');
    // The log holds the time, the class name and the message; for a database error it also holds
    // the statement between two 58-dash lines. The runtime_error log has no such section.
    EXPECT_EQ(bytesOf(programs / "Tarvex_Exception_2024_01_31 12_34_56_789.err"),
              "Exception occurred : 2024-01-31 12:34:56:789\r\nDbError\r\nlock conflict\r\n" + dashes +
                  "\r\nUPDATE SYS_VERSION_701 SET VERSION = 2\r\n" + dashes + "\r\n");
    EXPECT_EQ(bytesOf(programs / "Tarvex_Exception_2024_01_31 12_34_56_789_2.err"),
              "Exception occurred : 2024-01-31 12:34:56:789\r\nruntime_error\r\nzweite\r\n");
}

TEST_F(UpdateFormTest, FailedStatementOpensTheSqlErrorWindowOnce)
{
    open();
    connectMain();
    std::string label, memo;
    dialogs->setHandler([&](const vcl::DialogRequest& request) {
        // Inside the handler the open modal window is the SQL error window; its label and memo are
        // copied out while it exists.
        auto* window = dynamic_cast<TfrmException*>(vcl::Form::ModalForm());
        EXPECT_NE(window, nullptr) << request.caption;
        if (window) {
            label = window->lblException->Caption();
            memo = window->memException->Text();
            EXPECT_EQ(window->Caption(), "Exception");
            EXPECT_EQ(window->Button1->Caption(), "Close");
        }
        // Cancel closes the error window, after which the statement's exception reaches the
        // caller.
        return int(vcl::mrCancel);
    });
    // A 10-character date for an 8-byte column makes the call throw, and the error window is
    // counted once.
    EXPECT_THROW(form->WriteFileVersion("LAE_APO", "2024010199"), std::runtime_error);
    ASSERT_EQ(form->SqlErrorWindowsShown(), 1);
    EXPECT_EQ(dialogs->shown().size(), 1u);
    // A date too long for its column is refused before it is sent.
    EXPECT_EQ(label, "TextTooLongError");
    const std::string sql = "Update or Insert INTO H_ABDATA_VERSION(ABDATA_FILE, VALID_DATE,NOT_VISIBLE) VALUES "
                            "(:p0, :p1, 0) MATCHING(ABDATA_FILE, VALID_DATE)";
    // The memo lists the statement after a blank line, followed by the reason that it was refused
    // before it was sent.
    EXPECT_NE(memo.find("\r\n\r\n" + sql), std::string::npos) << memo;
    EXPECT_NE(memo.find("Text mit 10 Bytes passt nicht in seinen Platz von 8 Bytes"), std::string::npos) << memo;
    // Ends the transaction that the failed write left open before the form is deleted.
    form->TolvaTransaction.Rollback();
}

TEST_F(UpdateFormTest, LostConnectionIsRepeatedWithoutAnErrorWindow)
{
    open();
    connectMain();
    testing::Checker checker(dbPath);
    // The row is written through a separate connection, so it exists whichever connection the
    // window ends up using.
    checker.exec("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES ('HA3', '20240101', 0)");
    form->TolvaTransaction.StartTransaction();
    // Removing the window's attachment from the monitoring table cuts its connection while the
    // transaction is open, so the first query fails.
    checker.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(form->TolvaDB.AttachmentId()));
    bool imported = false;
    int attempts = 0;
    form->RunWithReconnect([&] {
        ++attempts;
        imported = form->IsFileImported("HA3", "20240101");
    });
    // Two attempts: the first fails on the lost connection, the second runs after the reconnect
    // and finds the row.
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(imported);
    EXPECT_EQ(form->SqlErrorWindowsShown(), 0);
    EXPECT_TRUE(dialogs->shown().empty());
    // The writer's and the runner's own repetitions report each attempt; none of these is shown.
    const db::DbError lost("connection shutdown", -902, {335544856}, "INSERT INTO X VALUES (1)");
    // Eleven lost-connection reports, with a counted record between the tenth and the eleventh,
    // still open no error window.
    for (int i = 0; i < 10; ++i)
        form->QueryExecuteError(lost);
    form->CountRecord(true);
    form->QueryExecuteError(lost);
    EXPECT_EQ(form->SqlErrorWindowsShown(), 0);
}

TEST_F(UpdateFormTest, ConnectDatabaseRetriesWithTheWindowsPause)
{
    open();
    // The import database file does not exist, so every connect attempt fails.
    form->TolvaDB2.SetDBName(dir.file("import.fdb").string());
    std::string error;
    EXPECT_FALSE(form->ConnectDatabase(form->TolvaDB2, error));
    // Nine recorded pauses of 200 ms between the attempts; the injected Sleep keeps the test from
    // waiting.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(9, std::chrono::milliseconds(200)));
    EXPECT_NE(error.find("import.fdb"), std::string::npos);
}

TEST_F(UpdateFormTest, ProgressColourChangesOnlyWhenItMust)
{
    open();
    const int before = form->pbar->FontColorAssignments();
    struct Case {
        int max, value;
        vcl::TColor color;
        // Counts the colour assignments since the start of the loop, not per case, which shows
        // that an unchanged colour is not assigned again.
        int assignments;  // since the start
    };
    // Trace: 49/100 stays black (0); 50/100 turns white (1); 80/100 stays white (1); 98/200 is 49
    // % and turns black (2); 2/3 is about 66.7 % and turns white (3).
    const Case cases[] = {{100, 49, vcl::clBlack, 0}, {100, 50, vcl::clWhite, 1}, {100, 80, vcl::clWhite, 1},
                          {200, 98, vcl::clBlack, 2}, {3, 2, vcl::clWhite, 3}};
    for (const Case& c : cases) {
        form->pbar->SetMaxValue(c.max);
        form->pbar->SetUserValue(c.value);
        form->UpdateProgressColor();
        EXPECT_EQ(form->pbar->FontColor(), c.color) << c.value << "/" << c.max;
        EXPECT_EQ(form->pbar->FontColorAssignments() - before, c.assignments) << c.value << "/" << c.max;
    }
    // The last value, 2 of 3, is shown truncated as "66 %".
    EXPECT_EQ(form->pbar->Text(), "66 %");
}

TEST_F(UpdateFormTest, CountersAreRedrawnAtEveryTenth)
{
    open();
    // This call counts toward both the file counter and the run total.
    form->CountRecord(true);  // the run total is 1 from here on
    for (int i = 1; i <= 25; ++i) {
        const std::string before = form->lbCount->Caption();
        form->CountRecord(false);
        const bool redrawn = form->lbCount->Caption() != before;
        // The i-th uncounted call brings the file counter to i+1, and the label is redrawn only at
        // multiples of ten, so at 10 and 20.
        EXPECT_EQ(redrawn, (i + 1) % 10 == 0) << i;
    }
    // After 25 further calls the counter is at 26, but the label still shows the last redraw, 20.
    EXPECT_EQ(form->lbCount->Caption(), "20");
    EXPECT_EQ(form->lbTotal->Caption(), "1");
}

TEST_F(UpdateFormTest, ProTypeListLoadsIntoTheWindow)
{
    open();
    fs::create_directories(form->TaxDir / "ProType");
    // A list file in the delivery's two-digit field format: a 00K header with name, extension,
    // date and title, a 00I record with key and value, and a 00E end mark.
    std::ofstream(form->TaxDir / "ProType" / "PROTYP.GES", std::ios::binary)
        << "00K\r\n01PROTYP\r\n02GES\r\n0320240115\r\n06Protypen\r\n00I\r\n01900\r\n02Euro\r\n0500\r\n00E\r\n";
    bool found = false;
    TProTypes result;
    form->LoadProTypeList(found, result);
    EXPECT_TRUE(found);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(form->lbDetail->Caption(), "Protypen");
    // The header's date field is shown as day.month.year.
    EXPECT_EQ(form->lbDate->Caption(), "15.01.2024");
    for (vcl::Control* c : std::initializer_list<vcl::Control*>{form->lbMain, form->lbDetail, form->lbDate, form->lbCount})
        EXPECT_TRUE(c->Visible()) << c->Name();
    // The run-total label stays hidden while a single list is loaded.
    EXPECT_FALSE(form->lbTotal->Visible());
    EXPECT_EQ(form->LookupProType("900"), std::optional<std::string>("\xE2\x82\xAC"));
    // A key absent from the list yields nullopt.
    EXPECT_EQ(form->LookupProType("901"), std::nullopt);
}

TEST_F(UpdateFormTest, VersionTablesThroughTheWindowFollowAutoVisible)
{
    open();
    connectMain();
    form->WriteFileVersion("LAE_APO", "20240101");
    // With automatic takeover unchecked, the next version row is written with NOT_VISIBLE 1.
    form->cbAutoVisible->SetChecked(false);
    form->WriteFileVersion("ADR_APO", "20240101");
    testing::Checker checker(dbPath);
    EXPECT_EQ(checker.rows("SELECT ABDATA_FILE, NOT_VISIBLE FROM H_ABDATA_VERSION ORDER BY 1"),
              (Rows{"ADR_APO|1", "LAE_APO|0"}));
    EXPECT_TRUE(form->IsFileImported("LAE_APO", "20240101"));
    // IsFileImported matches both the file and the date, so another date of the same file is not
    // imported.
    EXPECT_FALSE(form->IsFileImported("LAE_APO", "20240115"));
    EXPECT_EQ(form->GetDatabaseVersion(), 1.3);
}

// The main block with a product ini that names no database: the message, the window all the same,
// and the loop ends at once with a non-zero code.
TEST_F(UpdateFormTest, StartWithoutDatabaseEndsWithTheMessage)
{
    // An empty database path leaves the product ini naming no database.
    testing::writeProductIni(programs / "Tolva.ini", "");
    testing::useProductIni(programs / "Tolva.ini");
    const int code = RunTarvex(vcl::application());
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(dialogs->shown().empty());
    EXPECT_EQ(dialogs->shown()[0].text.rfind("Kann keine Verbindung zur Datenbank.", 0), 0u);
    // The main form is taken into `form`, so that TearDown deletes it.
    form = dynamic_cast<TUpdateForm*>(vcl::application().MainForm());
    EXPECT_NE(form, nullptr) << "the window is created after the data module posted its quit";
}

}  // namespace
}  // namespace tolva::tarvex
