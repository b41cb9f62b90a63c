/*
 * Drives the patch window, TfrmExecutePatch, through its buttons and timer and checks what reaches
 * the user, the patch folder and the exit code. The fixture builds a temp working folder, a patch
 * folder named by TOLVA_PATCH_DIR, and an ini holding an encrypted database path. It swaps in a
 * recording error report and scripted dialogs. A connection factory hands out FakePatchConnection
 * objects that write into the shared log. Clicks go through vcl::guarded, and Reentrant fires a
 * hook inside the first statement to imitate clicks handled while a run pumps events. Cases cover
 * path fields, silent and interactive runs, progress bars, read-ahead, failures, password masking,
 * the busy guard, quit ordering and creating patch files.
 */
#include "dorvak/PatchWindow.h"

#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/diagnostics/SystemSettings.h"
#include "dorvak/ErrorReport.h"
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchPrefetch.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"
#include "tests/dorvak/FakePatchConnection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QProgressBar>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

using testing::FakePatchConnection;
using Log = std::vector<std::string>;

// One call of the error report hook, as the fixture's recorder stores it.
struct Report {
    std::string caption, message, details;
};

class PatchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object must exist before any form is created or any guarded click is
        // sent.
        vcl::application();
        fs::create_directories(cwd);
        // The old working folder is saved before switching, so TearDown can go back even though
        // error files are written into cwd.
        previousCwd = fs::current_path();
        fs::current_path(cwd);
        ::setenv("TOLVA_PATCH_DIR", patches.string().c_str(), 1);
        fs::create_directories(patches);
        // setErrorReport returns the hook it replaces; it is put back in TearDown so later tests
        // see the original.
        previousReport = setErrorReport([this](const std::string& c, const std::string& m, const std::string& d) {
            reports.push_back({c, m, d});
        });
        // Written in binary with CR LF line ends; the database path is stored encrypted, as the
        // program reads it, and decrypts to '/data/from-ini.fdb'.
        std::ofstream(ini, std::ios::binary)
            << "[LoginDetails]\r\nDatabase=" << config::EncryptText("/data/from-ini.fdb") << "\r\n";
        // The ini and system settings are cached singletons, so both are reset here to read this
        // test's file and start fresh.
        config::TTolvaIniFile::ResetForTesting();
        diagnostics::TSystemSettings::Free();
        diagnostics::TSystemSettings::Create();
    }
    void TearDown() override
    {
        // Deleting first lets the form go away while the test's hooks, folder and environment are
        // still in place; deleting a null pointer does nothing.
        delete form;
        setErrorReport(previousReport);
        ::unsetenv("TOLVA_PATCH_DIR");
        fs::current_path(previousCwd);
        diagnostics::TSystemSettings::Free();
        config::TTolvaIniFile::ResetForTesting();
    }

    // Builds the command line, creates the form and injects the connection factory; call it again
    // only after deleting the previous form.
    TfrmExecutePatch* open(std::vector<std::string> args)
    {
        args.insert(args.begin(), (patches / "Dorvak").string());  // installation root: the temp folder
        // The '-i' switch points the program at this test's ini, so the default database path is
        // '/data/from-ini.fdb'.
        args.push_back("-i" + ini.string());
        config::setCommandLine(args);
        form = vcl::createForm<TfrmExecutePatch>(nullptr);
        // The connect line is logged before a refusal is thrown, so a refused connection still
        // leaves exactly that one line in the log.
        form->SetConnectionFactory([this](const std::string& name) -> std::unique_ptr<PatchConnection> {
            log.push_back("connect " + name);
            if (refuseConnection)
                throw std::runtime_error("connection refused");
            auto connection = std::make_unique<FakePatchConnection>(log);
            // failOn and duringExecute are read when connecting, so tests set them before
            // clicking, not before opening.
            connection->failOn = failOn;
            if (duringExecute)
                return std::make_unique<Reentrant>(std::move(connection), duringExecute);
            return connection;
        });
        return form;
    }
    // patchFileName(n) gives the numbered name that runs pick up; writing the same n again
    // replaces that file.
    void addScript(std::size_t n, const std::string& script) { writePatchFile(patches / patchFileName(n), script); }
    // A successful run removes each file it finishes, so this counts the scripts still waiting.
    std::size_t scriptsLeft() { return ListPatchFiles(patches, kPatchFilePrefix).size(); }
    // A click as the window system delivers it: an escaping exception reaches the application.
    void click(const std::function<void()>& handler) { vcl::guarded(form, handler); }
    // The empty prefix lists every file in the working folder, which is where a failed run leaves
    // its '.err' file.
    std::vector<fs::path> errFiles() { return ListPatchFiles(cwd, ""); }

    // Runs a hook in the middle of the first statement (a click queued while the run pumps events).
    struct Reentrant : PatchConnection {
        // Wraps a real connection and forwards every call to it; only Execute adds the hook.
        Reentrant(std::unique_ptr<PatchConnection> inner, std::function<void()> hook)
            : inner(std::move(inner)), hook(std::move(hook)) {}
        void StartIfInactive() override { inner->StartIfInactive(); }
        void Execute(const std::string& sql) override
        {
            // std::exchange clears the hook before calling it, so it fires once and an Execute
            // reached from inside the hook does not run it again.
            if (auto h = std::exchange(hook, nullptr))
                h();
            inner->Execute(sql);
        }
        void Commit() override { inner->Commit(); }
        std::optional<PatchRecord> FindRun(const std::string& digest) override { return inner->FindRun(digest); }
        std::optional<PatchRecord> FindUnfinished(const std::string& name) override
        {
            return inner->FindUnfinished(name);
        }
        bool HasByteDigests() override { return inner->HasByteDigests(); }
        void RecordRun(const PatchRecord& record) override { inner->RecordRun(record); }
        std::unique_ptr<PatchConnection> inner;
        std::function<void()> hook;
    };

    // dir is declared first, so it is built before cwd, patches and ini, whose initialisers use
    // it.
    test::TempDir dir{"dorvak-window"};
    fs::path cwd = dir.file("cwd");
    fs::path patches = dir.file("programs");
    fs::path ini = dir.file("Tolva.ini");
    fs::path previousCwd;
    vcl::ScopedScriptedDialogs dialogs;
    ErrorReportFunction previousReport;
    std::vector<Report> reports;
    Log log;
    bool refuseConnection = false;
    std::string failOn;
    std::function<void()> duringExecute;
    // Owned by the fixture: freed in TearDown or by 'delete std::exchange(form, nullptr)' before a
    // test opens another.
    TfrmExecutePatch* form = nullptr;
};

TEST_F(PatchWindowTest, DefinitionAndFieldsFromTheDatabasePath)
{
    // Each case gives the extra arguments and the expected server field, path field and connect
    // name, and whether the create-file button shows.
    struct Case {
        std::vector<std::string> args;
        std::string server, path, runName;
        bool createFileVisible;
    };
    const Case cases[] = {
        // An embedded database names no server.
        {{}, "", "/data/from-ini.fdb", "/data/from-ini.fdb", false},
        {{"srv:C:\\Data\\db.fdb"}, "srv", "C:\\Data\\db.fdb", "srv:C:\\Data\\db.fdb", false},
        {{"C:\\Data\\db.fdb"}, "", "C:\\Data\\db.fdb", "C:\\Data\\db.fdb", false},
        // The host's counterpart of a path with a drive letter: the embedded engine's local file.
        {{"/srv/data/tolva.fdb"}, "", "/srv/data/tolva.fdb", "/srv/data/tolva.fdb", false},
        {{"-ADDFILE", "/src"}, "", "/data/from-ini.fdb", "/data/from-ini.fdb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        delete std::exchange(form, nullptr);
        open(c.args);
        EXPECT_EQ(form->Caption(), "Patch-Datenbank");
        EXPECT_EQ(form->ClientWidth(), 668);
        EXPECT_EQ(form->ClientHeight(), 136);
        EXPECT_EQ(form->btnStart->Caption(), "Starten");
        EXPECT_EQ(form->btnEnd->Caption(), "Beenden");
        // The create-file button shows only when '-ADDFILE' is on the command line.
        EXPECT_EQ(form->btnCreateStore->Visible(), c.createFileVisible);
        EXPECT_EQ(form->edtServer->Text(), c.server);
        EXPECT_EQ(form->edtPath->Text(), c.path);
        EXPECT_FALSE(form->PathEdited());
        EXPECT_EQ(form->RunDatabaseName(), c.runName);
    }
}

TEST_F(PatchWindowTest, EditedFieldsAreUsedEvenWhenUnchanged)
{
    // Editing the path marks it as edited, and the run name joins the kept server and the new path
    // with ':'.
    open({"srv:/data/db.fdb"});
    form->edtPath->SetText("/data/other.fdb");
    EXPECT_TRUE(form->PathEdited());
    EXPECT_EQ(form->RunDatabaseName(), "srv:/data/other.fdb");

    delete std::exchange(form, nullptr);
    open({});
    form->edtServer->SetText("");  // same text: no change, no edit
    EXPECT_FALSE(form->PathEdited());
    // An edited path without a server stays the embedded engine's local file.
    form->edtPath->SetText("/data/edited.fdb");
    EXPECT_EQ(form->RunDatabaseName(), "/data/edited.fdb");
    // An edited server is joined to the edited path, giving 'dbhost:/data/edited.fdb'.
    form->edtServer->SetText("dbhost");
    EXPECT_EQ(form->RunDatabaseName(), "dbhost:/data/edited.fdb");
}

TEST_F(PatchWindowTest, InteractiveRunReportsCompletionSilentRunDoesNot)
{
    // Each pass resets form, dialogs and log so both modes start alike; the scripts are written
    // again because a successful run removes them.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        delete std::exchange(form, nullptr);
        dialogs->clear();
        log.clear();
        addScript(0, "INSERT INTO A VALUES (1);");
        addScript(1, "INSERT INTO A VALUES (2);");
        open(silent ? std::vector<std::string>{"-SILENT"} : std::vector<std::string>{});
        EXPECT_EQ(form->SilentRun(), silent);
        // A silent run starts from the enabled timer, an interactive one from the Start button;
        // either way the timer is off once the run ends.
        EXPECT_EQ(form->Timer1->Enabled(), silent);
        click([&] { silent ? form->Timer1Timer(form->Timer1) : form->btnStartClick(form->btnStart); });
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_EQ(log.front(), "connect /data/from-ini.fdb");
        EXPECT_EQ(scriptsLeft(), 0u);
        EXPECT_EQ(form->ExitCode(), 0);
        EXPECT_TRUE(reports.empty());
        if (silent) {
            EXPECT_TRUE(dialogs->shown().empty());
        } else {
            ASSERT_EQ(dialogs->shown().size(), 1u);
            EXPECT_EQ(dialogs->shown()[0].text, "Das Update ist abgeschlossen.");
            EXPECT_EQ(dialogs->shown()[0].type, vcl::MsgDlgType::Information);
        }
        // Nobody watches a silent run: its bars stay where they were.
        EXPECT_EQ(form->pbFileProgress->Position(), silent ? 0 : 2);
        EXPECT_EQ(form->pbFile->Position(), silent ? 0 : form->pbFile->Max());
    }
}

// No patch file is no failure (exit code 0), but it is told, with the folder looked in, and not as
// an update done.
TEST_F(PatchWindowTest, RunWithoutPatchFilesSaysWhereItLooked)
{
    // Without '_<number>' this name is not a patch file, so nothing runs, yet the connection is
    // still opened.
    std::ofstream(patches / "UPD.CEP", std::ios::binary) << "no number, no patch file\r\n";
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        delete std::exchange(form, nullptr);
        dialogs->clear();
        log.clear();
        open(silent ? std::vector<std::string>{"-SILENT"} : std::vector<std::string>{});
        ::testing::internal::CaptureStderr();
        click([&] { silent ? form->Timer1Timer(form->Timer1) : form->btnStartClick(form->btnStart); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(form->ExitCode(), 0);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(log, (Log{"connect /data/from-ini.fdb"}));
        const std::string told = silent ? err : (dialogs->shown().empty() ? "" : dialogs->shown()[0].text);
        // The text must name the folder and the pattern searched and must not claim that the
        // update completed.
        EXPECT_NE(told.find("keine Patch-Datei gefunden"), std::string::npos) << told;
        EXPECT_NE(told.find("im Ordner " + patches.string() + " "), std::string::npos) << told;
        EXPECT_NE(told.find("UPD.CEP_*"), std::string::npos) << told;
        EXPECT_EQ(told.find("abgeschlossen"), std::string::npos) << told;
        EXPECT_EQ(dialogs->shown().size(), silent ? 0u : 1u);
    }
}

// A silent run paints nothing: its bars never move; the window's run moves them per statement.
TEST_F(PatchWindowTest, SilentRunNeverMovesTheBars)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        delete std::exchange(form, nullptr);
        std::string script;
        // 200 statements per file make the move count large enough to show per-statement updates.
        for (int n = 0; n < 200; ++n)
            script += "INSERT INTO A VALUES (" + std::to_string(n) + ");\r\n";
        addScript(0, script);
        addScript(1, script + "INSERT INTO A VALUES (-1);\r\n");  // the same bytes would not run again
        open(silent ? std::vector<std::string>{"-SILENT"} : std::vector<std::string>{});
        int moves = 0;
        for (QProgressBar* bar : {static_cast<QProgressBar*>(form->pbFile), static_cast<QProgressBar*>(form->pbFileProgress)})
            QObject::connect(bar, &QProgressBar::valueChanged, [&moves] { ++moves; });
        click([&] { silent ? form->Timer1Timer(form->Timer1) : form->btnStartClick(form->btnStart); });
        EXPECT_EQ(scriptsLeft(), 0u);
        EXPECT_EQ(form->ExitCode(), 0);
        if (silent) {
            EXPECT_EQ(moves, 0);
        } else {
            // A floor: the two files hold 401 statements in all, and each move of either bar
            // counts.
            EXPECT_GE(moves, 400);
            EXPECT_EQ(form->pbFile->Position(), form->pbFile->Max());
            EXPECT_EQ(form->pbFileProgress->Position(), 2);
        }
    }
}

TEST_F(PatchWindowTest, SilentRunTakesScriptsReadAheadUnlessTheirFileChanged)
{
    addScript(0, "INSERT INTO A VALUES (1);");
    addScript(1, "INSERT INTO A VALUES (2);");
    // The read-ahead runs before the window opens, and the count taken ahead is measured as a
    // difference because the object lives for the whole process.
    PatchPrefetch& prefetch = processPatchPrefetch();
    prefetch.Start(patches);
    prefetch.Wait();
    const std::size_t takenBefore = prefetch.TakenAhead();
    addScript(1, "INSERT INTO A VALUES (3);");  // replaced between the reading ahead and the run
    open({"-SILENT"});
    click([&] { form->Timer1Timer(form->Timer1); });
    // File 0 comes from the read-ahead; file 1 changed after reading, so it is read again and its
    // new VALUES (3) runs. Each file gets its own start, statements and commit.
    EXPECT_EQ(log, (Log{"connect /data/from-ini.fdb", "start", "exec INSERT INTO A VALUES (1)", "commit",
                        "start", "exec INSERT INTO A VALUES (3)", "commit"}));
    EXPECT_EQ(prefetch.TakenAhead() - takenBefore, 1u);
    EXPECT_EQ(scriptsLeft(), 0u);
    EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(PatchWindowTest, FailedRunReportsKeepsFilesAndSetsExitCodeUntilARunSucceeds)
{
    // The first file succeeds and is removed; the second fails on its BROKEN line and stays.
    addScript(0, "INSERT INTO A VALUES (1);");
    addScript(1, "CREATE USER BOB PASSWORD 'secret';\nBROKEN STATEMENT;");
    failOn = "BROKEN";
    open({});
    click([&] { form->btnStartClick(form->btnStart); });

    EXPECT_TRUE(form->LastRunFailed());
    EXPECT_EQ(form->ExitCode(), 1);
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(scriptsLeft(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].caption, "Kessar");
    EXPECT_NE(reports[0].message.find("engine refused: BROKEN STATEMENT"), std::string::npos);
    EXPECT_NE(reports[0].details.find("_______Application Information_______ "), std::string::npos);
    // A failure goes to the error report, not to a dialog, and also leaves one '.err' file in the
    // working folder.
    EXPECT_TRUE(reports[0].details.ends_with("\r\n\rBROKEN STATEMENT")) << reports[0].details;
    EXPECT_TRUE(dialogs->shown().empty());
    const auto err = errFiles();
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(err[0].filename().string().ends_with(".err"));

    // The remaining script is fixed and run again: the exit code follows the last run.
    addScript(1, "INSERT INTO A VALUES (2);");
    failOn.clear();
    click([&] { form->btnStartClick(form->btnStart); });
    EXPECT_EQ(form->ExitCode(), 0);
    EXPECT_EQ(scriptsLeft(), 0u);
    EXPECT_EQ(errFiles().size(), 1u);
}

TEST_F(PatchWindowTest, PasswordsInFailingStatementsAreMasked)
{
    // The doubled quote sits inside one literal, so the whole 'it''s secret' is masked while the
    // later FIRSTNAME literal stays as written.
    addScript(0, "ALTER USER BOB PASSWORD 'it''s secret' FIRSTNAME 'B';");
    failOn = "ALTER USER";
    open({});
    click([&] { form->btnStartClick(form->btnStart); });
    ASSERT_EQ(reports.size(), 1u);
    // Both the report message and its details are checked, since either could echo the failing
    // statement.
    for (const std::string& text : {reports[0].message, reports[0].details}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_NE(text.find("PASSWORD '*****' FIRSTNAME 'B'"), std::string::npos) << text;
    }
}

TEST_F(PatchWindowTest, SilentFailureWaitsForNobody)
{
    addScript(0, "BROKEN STATEMENT;");
    failOn = "BROKEN";
    open({"-SILENT"});
    click([&] { form->Timer1Timer(form->Timer1); });
    // A silent failure calls no report hook and shows no dialog, yet still writes the '.err' file
    // and sets exit code 1.
    EXPECT_EQ(form->ExitCode(), 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(dialogs->shown().empty());
    EXPECT_EQ(errFiles().size(), 1u);
    EXPECT_EQ(ListPatchFiles(dir.file("Error_Logs"), "Error_").size(), 1u);  // the report's own log
    EXPECT_EQ(scriptsLeft(), 1u);
}

TEST_F(PatchWindowTest, RefusedConnectionTouchesNoFile)
{
    addScript(0, "INSERT INTO A VALUES (1);");
    refuseConnection = true;
    open({});
    click([&] { form->btnStartClick(form->btnStart); });
    EXPECT_EQ(log, (Log{"connect /data/from-ini.fdb"}));
    EXPECT_EQ(scriptsLeft(), 1u);
    EXPECT_EQ(form->ExitCode(), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "connection refused");
}

TEST_F(PatchWindowTest, StartAndCreateFileRefuseWhileARunIsBusy)
{
    test::TempDir source("dorvak-source");
    std::ofstream(source.file("a.sql")) << "SELECT 1 FROM RDB$DATABASE;";
    addScript(0, "INSERT INTO A VALUES (1);");
    addScript(1, "INSERT INTO A VALUES (2);");
    open({"-ADDFILE", source.path().string()});
    bool busyInside = false;
    // Runs inside the first statement, while the form is busy; both clicks must be refused without
    // starting anything.
    duringExecute = [&] {
        busyInside = form->Busy();
        click([&] { form->btnStartClick(form->btnStart); });
        click([&] { form->btnCreateStoreClick(form->btnCreateStore); });
    };
    click([&] { form->btnStartClick(form->btnStart); });
    EXPECT_TRUE(busyInside);
    // Only one connect happens and the statements run in order, so the nested Start click added no
    // second run.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("connect"); }), 1);
    EXPECT_EQ(log, (Log{"connect /data/from-ini.fdb", "start", "exec INSERT INTO A VALUES (1)", "commit", "start",
                        "exec INSERT INTO A VALUES (2)", "commit"}));
    // The refused create-file click left no 'PatchFiles' folder behind.
    EXPECT_FALSE(fs::exists(patches / "PatchFiles"));
    EXPECT_FALSE(form->Busy());
    EXPECT_TRUE(reports.empty());
}

// A quit asked for while the run pumps events must not end the report or the completion message of
// that run: it comes after them, with the run's exit code.
TEST_F(PatchWindowTest, QuitDuringARunWaitsForTheReportOrCompletionMessage)
{
    // closeWindow chooses between closing the form and pressing Beenden; laterScriptFails makes
    // file 1 fail, so the run ends in a report rather than a completion message.
    struct Case {
        const char* name;
        bool closeWindow;  // else Beenden
        bool laterScriptFails;
    };
    const Case cases[] = {
        {"Beenden, later script fails", false, true},
        {"Beenden, run succeeds", false, false},
        {"window closed, later script fails", true, true},
        {"window closed, run succeeds", true, false},
    };
    auto& app = vcl::application();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete std::exchange(form, nullptr);
        // Leftover patch files from the previous case are removed so each case runs exactly files
        // 0 and 1.
        for (const fs::path& file : ListPatchFiles(patches, kPatchFilePrefix))
            fs::remove(file);
        dialogs->clear();
        reports.clear();
        addScript(0, "INSERT INTO A VALUES (1);");
        addScript(1, "BROKEN STATEMENT;");
        failOn = c.laterScriptFails ? "BROKEN" : "NOTHING FAILS";
        // Quits posted by earlier runs are consumed first.
        app.ProcessMessages();
        if (app.Terminated())
            app.Run();
        ASSERT_FALSE(app.Terminated());
        open({});
        // The form becomes the main form so closing it or pressing Beenden can end the application
        // loop.
        app.setMainForm(form);
        std::vector<bool> quitWhenShown;
        // This hook and the dialog handler both record whether a quit was already processed when
        // they were reached; exactly one of them must fire.
        setErrorReport([&](const std::string&, const std::string&, const std::string&) {
            quitWhenShown.push_back(app.Terminated());
        });
        dialogs->setHandler([&](const vcl::DialogRequest&) {
            quitWhenShown.push_back(app.Terminated());
            return static_cast<int>(vcl::mrOk);
        });
        duringExecute = [&] {
            // The quit is asked for mid-run, then messages are pumped as between two files; the
            // window must hold it back until its report or message is done.
            click([&] { c.closeWindow ? form->Close() : form->btnEndClick(form->btnEnd); });
            app.ProcessMessages();  // as between two files
        };
        click([&] { form->btnStartClick(form->btnStart); });
        // Cleared before the next pass so the handler does not keep pointing at this pass's
        // quitWhenShown.
        dialogs->setHandler(nullptr);
        EXPECT_EQ(quitWhenShown, std::vector<bool>{false}) << "one report or message, shown before any quit";
        EXPECT_EQ(form->ExitCode(), c.laterScriptFails ? 1 : 0);
        EXPECT_FALSE(form->QuitPending());
        app.ProcessMessages();
        // The quit is only posted once the run ends; processing messages now terminates the
        // application, and Run returns the run's exit code.
        ASSERT_TRUE(app.Terminated()) << "the quit follows once the run is over";
        EXPECT_EQ(app.Run(), c.laterScriptFails ? 1 : 0);  // returns at once: the quit is processed
        app.setMainForm(nullptr);
    }
}

TEST_F(PatchWindowTest, CreateFileMakesPatchFilesOrSaysWhyNot)
{
    test::TempDir source("dorvak-source");
    // b.sql is written before a.sql, yet the first file made must hold a.sql's text: sources are
    // taken in name order, not creation order.
    std::ofstream(source.file("b.sql")) << "INSERT INTO A VALUES (2);\n";
    std::ofstream(source.file("a.sql")) << "CREATE TABLE A (X INTEGER);\n";
    fs::create_directories(patches / "PatchFiles");
    // An older file already in the target folder: failed attempts leave it there, and a successful
    // one leaves only the two new files.
    std::ofstream(patches / "PatchFiles" / "UPD.CEP_000009") << "old";

    struct Case {
        std::vector<std::string> args;
        bool made;
    };
    const Case cases[] = {
        {{"-ADDFILE"}, false},
        {{"-ADDFILE", source.file("missing").string()}, false},
        {{"-ADDFILE", source.path().string()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no folder)");
        delete std::exchange(form, nullptr);
        dialogs->clear();
        open(c.args);
        click([&] { form->btnCreateStoreClick(form->btnCreateStore); });
        const auto made = ListPatchFiles(patches / "PatchFiles", "");
        if (c.made) {
            EXPECT_TRUE(dialogs->shown().empty());
            ASSERT_EQ(made.size(), 2u);
            // LF line ends in the source become CR LF in the patch file.
            EXPECT_EQ(readPatchScript(made[0]), "CREATE TABLE A (X INTEGER);\r\n");
            EXPECT_EQ(form->pbFileProgress->Position(), 2);
        } else {
            ASSERT_EQ(dialogs->shown().size(), 1u);
            EXPECT_EQ(dialogs->shown()[0].type, vcl::MsgDlgType::Warning);
            EXPECT_EQ(made.size(), 1u);  // the earlier file stays
        }
        EXPECT_TRUE(reports.empty());
        // Neither outcome touches the exit code or calls the error report.
        EXPECT_EQ(form->ExitCode(), 0);
    }
}

}  // namespace
}  // namespace tolva::dorvak
