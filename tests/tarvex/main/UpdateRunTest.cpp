// The update run end to end without a window: real schema databases, laid deliveries, the real
// parsers, writer, scripts, structured import and checks, and the scripted dialogs.
#include "tests/tarvex/main/UpdateRunTestSupport.h"

#include "platform/db/DbError.h"
#include "platform/vcl/Application.h"
#include "tarvex/main/FullImport.h"
#include "tarvex/main/UpdateForm.h"
#include "tarvex/review/PreviewChanges.h"
#include "tests/tools/ImportDatabase.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using testing::Checker;

const char* const kKinds[] = {"LAE_APO", "ADR_APO", "DAR_APO", "WAR_APO", "PAC_APO",
                              "PGR2_APO", "HA3", "FG_HA3", "TLG_HA3"};

Rows versionRows(const std::string& date)
{
    Rows expected;
    for (const char* kind : kKinds)
        expected.push_back(std::string(kind) + "|" + date + "|0");
    return expected;
}

class UpdateRunEndToEnd : public testing::UpdateRunTest {};

TEST_F(UpdateRunEndToEnd, FirstImportThenNextDelivery)
{
    const tools::WholeDeliveryOptions options = first();
    const tools::LaidDelivery delivery = lay(options);
    TUpdateRun& run1 = newRun();
    run1.Start();

    EXPECT_EQ(messages(), Rows{"Das Taxations-Update wurde erfolgreich ausgeführt."});
    EXPECT_EQ(view.quits, std::vector<int>{0});
    EXPECT_EQ(run1.LastOutcome(), RunOutcome::Succeeded);
    EXPECT_FALSE(run1.FBusy);
    EXPECT_EQ(run1.FFileExt, "GES");
    EXPECT_TRUE(view.optionsEnabled);
    EXPECT_EQ(view.caption, "Tolva-Taxations-Update - 20240101");
    // Each file announced itself with its title and date, in kind order.
    int dataStarts = 0;
    for (const std::string& start : view.filesStarted)
        dataStarts += start.find("|01.01.2024") != std::string::npos && start.rfind("Allgemein-Daten", 0) != 0;
    EXPECT_GE(dataStarts, 9) << ::testing::PrintToString(view.filesStarted);
    EXPECT_EQ(view.progressMax, 9 + 1 + 2);
    EXPECT_EQ(view.progressValue, 0) << "the clean-up resets the bar";

    Rows versions = versionRows("20240101");
    Rows scripts{"Price|" + delivery.priceScripts[0].date + "|0", "Price_SL|" + delivery.priceScripts[0].date + "|0",
                 "Tolva|" + delivery.updateScripts[0].date + "|0", "Tolva_SL|" + delivery.updateScripts[0].date + "|0"};
    Rows all = versions;
    all.insert(all.end(), scripts.begin(), scripts.end());
    std::sort(all.begin(), all.end());
    Rows written = rows("SELECT TRIM(ABDATA_FILE), VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION");
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, all);
    EXPECT_EQ(rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), Rows{"1"});

    // The data equal what the parsers and writer make of the same files, value by value.
    const fs::path reference = dir.file("reference.fdb");
    tools::ImportDatabaseOptions referenceOptions;
    referenceOptions.placeholderRows = false;
    referenceOptions.importMark = false;
    tools::writeImportDatabase(reference, delivery, referenceOptions);
    Checker imported(dbPath), expected(reference.string());
    auto got = testing::tableContents(imported);
    auto want = testing::tableContents(expected);
    for (auto* contents : {&got, &want})
        for (const char* skip : {"ABDATA_VERSION", "H_ABDATA_VERSION", "ABDATA_IMPORTVERSION", "KEY_VALUE"})
            contents->erase(skip);
    // The price script changed one package after the data came in.
    const tools::PriceChange& price = delivery.priceChanges.at(0);
    EXPECT_EQ(rows("SELECT DISTINCT APO_VK FROM H_ABDATA_PAC_APO WHERE PZN = '" + price.pzn + "'"),
              Rows{std::to_string(price.apoVk)});
    for (auto& [table, tableRows] : want) {
        if (table.find("PAC_APO") != std::string::npos)
            continue;  // the price script changed it; checked above
        EXPECT_EQ(got[table], tableRows) << table;
        EXPECT_FALSE(tableRows.empty() && table.rfind("H_", 0) == 0 && table != "H_ABDATA_EXAMPLE") << table;
    }
    Rows marks;
    for (const tools::ScriptMark& m : delivery.marks)
        marks.push_back(m.key);
    Rows keyRows = rows("SELECT KEY FROM KEY_VALUE");
    for (const std::string& mark : marks)
        EXPECT_NE(std::find(keyRows.begin(), keyRows.end(), mark), keyRows.end()) << mark;

    // Run 2: the delivery of the 15th, as updates.
    dialogs->clear();
    view.quits.clear();
    const tools::LaidDelivery next = lay(tools::laterDelivery(options, 1));
    TUpdateRun& run2 = newRun();
    run2.Start();
    EXPECT_EQ(messages(), Rows{"Das Taxations-Update wurde erfolgreich ausgeführt."});
    EXPECT_EQ(view.quits, std::vector<int>{0});
    EXPECT_EQ(run2.FFileExt, "UPD");
    EXPECT_EQ(rows("SELECT TRIM(ABDATA_FILE), VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION WHERE VALID_DATE = "
                   "'20240115' AND ABDATA_FILE NOT STARTING WITH 'Tolva' AND ABDATA_FILE NOT STARTING WITH 'Price' "
                   "ORDER BY 1"),
              [] {
                  Rows r = versionRows("20240115");
                  std::sort(r.begin(), r.end());
                  return r;
              }());
    // History: an updated package keeps its first row and gets one of the 15th; a deleted one gets a
    // deleted row of the 15th; a new one only the 15th.
    const tools::Delivery& pac = next.data.at("PAC_APO");
    std::string updated, deleted, inserted;
    for (const tools::GenRecord& r : pac.records) {
        const std::string pzn = *r.find("01");
        (r.kind == 'U' ? updated : r.kind == 'D' ? deleted : inserted) = pzn;
    }
    ASSERT_FALSE(updated.empty());
    ASSERT_FALSE(deleted.empty());
    ASSERT_FALSE(inserted.empty());
    EXPECT_EQ(rows("SELECT DATE_CHANGE, DELETED FROM H_ABDATA_PAC_APO WHERE PZN = '" + updated + "' ORDER BY 1"),
              (Rows{"2024-01-01|0", "2024-01-15|0"}));
    EXPECT_EQ(rows("SELECT DATE_CHANGE, DELETED FROM H_ABDATA_PAC_APO WHERE PZN = '" + deleted + "' ORDER BY 1"),
              (Rows{"2024-01-01|0", "2024-01-15|1"}));
    EXPECT_EQ(rows("SELECT DATE_CHANGE, DELETED FROM H_ABDATA_PAC_APO WHERE PZN = '" + inserted + "' ORDER BY 1"),
              (Rows{"2024-01-15|0"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_PAC_APO WHERE DATE_CHANGE = '2024-01-15'"),
              Rows{std::to_string(pac.records.size())});

    // Run 3: nothing new: 64012, no quit, nothing written.
    dialogs->clear();
    view.quits.clear();
    const auto before = testing::tableContents(imported);
    newRun().Start();
    EXPECT_EQ(messages(), Rows{"Sie haben bereits alle vorhandenen Taxations-Aktualisierungen ausgeführt.\r"
                               "Sie benötigen kein Taxations-Update."});
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(run->ExitCode(), kExitNothingNew);
    EXPECT_EQ(testing::tableContents(imported), before);
}

const std::string kSuccess = "Das Taxations-Update wurde erfolgreich ausgeführt.";

class NextDeliveryTest : public testing::NextDeliveryTest {};

// A gap refuses the whole delivery before anything runs: no kind before it, no script, no
// structured import, so that the deliveries and their price scripts come in their order later.
TEST_F(NextDeliveryTest, ContinuityGapRunsNothingOfTheDelivery)
{
    layNext([](tools::WholeDeliveryOptions& o) { o.gapKind = "ADR_APO"; });
    int structured = 0;
    TUpdateRun& run = newRun();
    run.Steps.ImportAbdataFiles = [&](bool) { return ++structured, true; };
    run.Start();
    EXPECT_EQ(messages(), Rows{"Die vorige Preis-Aktualisierung wurde nicht vorgenommen.\rTolva kann kein "
                               "Taxations-Update vornehmen.\r\rBitte aktualisieren Sie zunächst mit dem "
                               "Tolva-Taxations-Update vom 15.01.2024.\rADR_APO.UPD"});
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_EQ(structured, 0);
    EXPECT_EQ(versionsOf("20240115"), Rows{});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE VALID_DATE > '20240101'"), Rows{"0"})
        << "neither scripts nor price scripts ran";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_LAE_APO WHERE DATE_CHANGE >= '2024-01-15'"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_ADR_APO WHERE DATE_CHANGE >= '2024-01-15'"), Rows{"0"});
}

TEST_F(NextDeliveryTest, FailingDataFileKeepsEarlierFilesAndRunsNothingAfterIt)
{
    const tools::LaidDelivery next = layNext([](tools::WholeDeliveryOptions& o) {
        o.failingKind = "PAC_APO";
        o.failAt = 3;
    });
    bool structured = false;
    TUpdateRun& run = newRun();
    run.Steps.ImportAbdataFiles = [&](bool) { return structured = true; };
    run.Start();
    const fs::path pac = next.updateFolder / "PAC_APO.UPD";
    EXPECT_EQ(messages(), Rows{"Die Datei \"" + pac.string() +
                               "\"\rist keine gültige Taxations-Datei.\rErsetzen Sie diese bitte durch eine "
                               "gültige.\rDas Taxations-Update wird abgebrochen."});
    ASSERT_EQ(dialogs->shown().back().flags, unsigned(vcl::MB_OK | vcl::MB_ICONERROR));
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_FALSE(structured);
    EXPECT_EQ(versionsOf("20240115"), (Rows{"ADR_APO", "DAR_APO", "LAE_APO", "Tolva", "Tolva_SL", "WAR_APO"}))
        << "no price script, no later kind";
    // None of the failed file's records stay; the next run takes the file again.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_PAC_APO WHERE DATE_CHANGE = '2024-01-15'"), Rows{"0"});
}

TEST_F(NextDeliveryTest, FailuresAfterTheDataAreNeverReportedAsSuccess)
{
    struct Case {
        const char* name;
        std::function<void(TUpdateRun&)> arrange;
        Rows expected;
        bool quit;
        int exitCode;
    };
    const Case cases[] = {
        {"structured import fails", [](TUpdateRun& r) { r.Steps.ImportAbdataFiles = [](bool) { return false; }; },
         Rows{kMsgStructuredFailed}, false, 1},
        {"statistics fail", [](TUpdateRun& r) { r.Steps.UpdateIndexStatistics = [] { throw std::runtime_error("no"); }; },
         Rows{kSuccess}, true, 0},
        {"review rejected",
         [this](TUpdateRun& r) {
             view.autoVisible = false;
             r.Steps.ReviewChanges = [] { return ReviewVerdict::Discarded; };
         },
         Rows{kMsgChangesDiscarded}, false, kExitChangesDiscarded},
        {"rollback failed",
         [this](TUpdateRun& r) {
             view.autoVisible = false;
             r.Steps.ReviewChanges = [] { return ReviewVerdict::RollbackFailed; };
         },
         Rows{}, false, 1},
        // Deliveries missing before every kind, and update scripts that run: still an error.
        {"continuity gap with scripts",
         [this](TUpdateRun& r) {
             // The stubbed reviews above settled nothing; no run waits for a review here.
             r.Steps.OpenRun = nullptr;
             layNext([](tools::WholeDeliveryOptions& o) { o.validDate = "20250101"; });
         },
         Rows{"Die vorige Preis-Aktualisierung wurde nicht vorgenommen.\rTolva kann kein Taxations-Update "
              "vornehmen.\r\rBitte aktualisieren Sie zunächst mit dem Tolva-Taxations-Update vom 15.12.2024.\r"
              "LAE_APO.UPD"},
         false, 1},
    };
    int sequence = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->clear();
        view.quits.clear();
        view.autoVisible = true;
        layNext({}, sequence++);
        TUpdateRun& run = newRun();
        c.arrange(run);
        run.Start();
        EXPECT_EQ(messages(), c.expected);
        EXPECT_EQ(!view.quits.empty(), c.quit);
        EXPECT_EQ(run.ExitCode(), c.exitCode);
    }
}

TEST_F(NextDeliveryTest, OptionsAreReadOnceAndLockedWhileBusy)
{
    layNext();
    TUpdateRun& run = newRun();
    bool lockedThroughout = true;
    view.onProcess = [&] {
        if (run.FBusy) {
            lockedThroughout = lockedThroughout && !view.optionsEnabled && view.busyCursor;
            view.autoVisible = false;  // a click on the box in the middle of the run
        }
    };
    run.Start();
    EXPECT_TRUE(lockedThroughout);
    EXPECT_TRUE(view.optionsEnabled);
    EXPECT_FALSE(view.busyCursor);
    EXPECT_EQ(messages(), Rows{kSuccess}) << "no review: the run started with the changes released";
    EXPECT_EQ(rows("SELECT DISTINCT NOT_VISIBLE FROM H_ABDATA_PAC_APO WHERE DATE_CHANGE = '2024-01-15'"), Rows{"0"});
    EXPECT_EQ(rows("SELECT DISTINCT NOT_VISIBLE FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240115'"), Rows{"0"});
}

TEST_F(NextDeliveryTest, JustDiscountIsBusyAndReportsAFailedImport)
{
    TUpdateRun& run = newRun();
    run.FJustDiscount = true;
    bool busy = false;
    run.Steps.ImportAbdataFiles = [&](bool visible) {
        busy = run.FBusy && visible;
        return false;
    };
    run.Start();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(run.FBusy);
    EXPECT_EQ(messages(), Rows{kMsgStructuredFailed});
    EXPECT_EQ(dialogs->shown().back().flags, unsigned(vcl::MB_OK | vcl::MB_ICONERROR));
    EXPECT_TRUE(view.quits.empty());
}

TEST_F(NextDeliveryTest, OldDatabaseVersionStopsBeforeAnyFile)
{
    layNext();
    Checker(dbPath).exec("UPDATE SYS_VERSION_701 SET VERSION = 1.2939");
    newRun().Start();
    EXPECT_EQ(messages(), Rows{"Sie können mit dieser Programm-Version kein Taxations-Update\rvornehmen.\r"
                               "Ihre Datenbank-Version ist \"1.2939\".\rDieses Programm benötigt zum Update "
                               "mindestens Version: \"1.294\"."});
    EXPECT_EQ(versionsOf("20240115"), Rows{});
}

TEST_F(NextDeliveryTest, RedoTakesTheNewestDeliveryAgainButNeverAnOlderOne)
{
    layNext({}, 1);
    newRun().Start();
    layNext({}, 2);
    newRun().Start();
    ASSERT_EQ(messages(), (Rows{kSuccess, kSuccess}));
    Checker checker(dbPath);
    const auto after = testing::tableContents(checker);

    // The newest delivery again: taken, and the tables stay as they are.
    dialogs->clear();
    view.redo = true;
    layNext({}, 2);
    newRun().Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(testing::tableContents(checker), after);

    // An older one: refused before anything is written.
    dialogs->clear();
    layNext({}, 1);
    newRun().Start();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("Die Datei LAE_APO.UPD ist älter als die bereits eingespielte "
                                  "Taxations-Aktualisierung vom 01.02.2024.",
                                  0),
              0u)
        << messages()[0];
    EXPECT_EQ(testing::tableContents(checker), after);
}

class LostConnectionTest : public testing::UpdateRunTest {
protected:
    // Runs the first delivery and the next one on the database the ini names.
    void twoRuns()
    {
        const tools::WholeDeliveryOptions options = first(30);
        for (int sequence : {0, 1}) {
            lay(sequence == 0 ? options : tools::laterDelivery(options, sequence));
            newRun().Start();
        }
    }
    void useDatabase(const std::string& path)
    {
        testing::writeProductIni(programs / "Tolva.ini", path);
        testing::useProductIni(programs / "Tolva.ini");
        run.reset();
        dm.reset();
        validation.reset();
    }
    // Deletes the run's attachment from MON$ATTACHMENTS.
    void dropAttachment(const std::string& path)
    {
        Checker(path).exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                           std::to_string(run->TolvaDB.AttachmentId()));
        ++dropped;
    }
    int dropped = 0;
};

TEST_F(LostConnectionTest, RunFinishesAndTheDatabaseEqualsAnUninterruptedOne)
{
    const std::string reference = dir.file("reference.fdb").string();
    test::createDatabaseFromSchema(reference);
    useDatabase(reference);
    twoRuns();
    Checker referenceChecker(reference);
    const auto expected = testing::tableContents(referenceChecker);

    useDatabase(dbPath);
    dialogs->clear();
    // While data files are read: every 7th time the window gets to process its messages.
    view.onProcess = [&] {
        const std::string detail = view.labels[RunLabel::Detail];
        if (run && run->FBusy && run->TolvaDB.Connected() && view.processed % 7 == 0 && !detail.empty() &&
            detail != "Allgemein-Daten" && view.visible[RunLabel::Total])
            dropAttachment(dbPath);
    };
    twoRuns();
    EXPECT_GE(dropped, 4);
    EXPECT_EQ(messages(), (Rows{"Das Taxations-Update wurde erfolgreich ausgeführt.",
                                "Das Taxations-Update wurde erfolgreich ausgeführt."}));
    EXPECT_TRUE(view.sqlErrors.empty()) << view.sqlErrors.front();
    Checker checker(dbPath);
    EXPECT_EQ(testing::tableContents(checker), expected);
}

TEST_F(LostConnectionTest, CleanUpOnADeadAttachmentKeepsTheOriginalError)
{
    lay(first());
    TUpdateRun& run = newRun();
    run.Steps.ImportAbdataFiles = [&](bool) -> bool {
        run.TolvaTransaction.StartTransaction();
        dropAttachment(dbPath);
        throw std::runtime_error("the original failure");
    };
    try {
        run.Start();
        FAIL() << "the failure leaves the run";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the original failure");
    }
    EXPECT_FALSE(run.FBusy);
    EXPECT_FALSE(run.TolvaDB.Connected());
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(view.quits.empty());
}

// The real window offscreen through a whole first import: the click, the progress it shows while
// busy, the success message and the quit. TOLVA_GRAB_DIR keeps pictures of it.
TEST_F(UpdateRunEndToEnd, WindowRunsAWholeUpdate)
{
    lay(first(150));
    vcl::application();
    startUnits();
    UpdateFormEnvironment environment;
    environment.ProgramFile = programs / "Tarvex";
    environment.InstallationRoot = dir.path();
    environment.Sleep = [](std::chrono::milliseconds) {};
    TUpdateForm* form = vcl::createForm<TUpdateForm>(nullptr, environment);
    form->Run().Steps = realRunSteps(form->Run(), *dm, validation.get(), form);
    form->Show();

    const char* grabDir = std::getenv("TOLVA_GRAB_DIR");
    int grabs = 0;
    bool sawProgress = false, lockedWhileBusy = true;
    std::string detailSeen;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!form->FBusy)
            return;
        lockedWhileBusy = lockedWhileBusy && !form->cbAutoVisible->Enabled() && !form->cbRedoTaxImport->Enabled();
        if (form->lbDetail->Visible() && form->pbar->UserValue() > 0) {
            sawProgress = true;
            detailSeen = form->lbDetail->Caption() + " " + form->lbDate->Caption();
            if (grabDir && grabs < 3)
                form->grab().save(QString::fromStdString(std::string(grabDir) + "/run-during-" + std::to_string(++grabs) + ".png"));
        }
        form->btnTolva2->Click();  // a second start while busy does nothing
        form->btnESC->Click();     // nor does closing
    });
    timer.start();
    form->btnTolva2->Click();
    timer.stop();
    if (grabDir)
        form->grab().save(QString::fromStdString(std::string(grabDir) + "/run-after.png"));

    EXPECT_EQ(messages(), Rows{"Das Taxations-Update wurde erfolgreich ausgeführt."});
    EXPECT_TRUE(sawProgress);
    EXPECT_NE(detailSeen.find("01.01.2024"), std::string::npos) << detailSeen;
    EXPECT_TRUE(lockedWhileBusy);
    EXPECT_TRUE(form->isVisible()) << "closing was refused while busy; the posted quit ends the program";
    EXPECT_EQ(form->Caption(), "Tolva-Taxations-Update - 20240101");
    EXPECT_FALSE(form->lbDetail->Visible());
    EXPECT_EQ(form->pbar->Position(), 0);
    EXPECT_TRUE(form->cbAutoVisible->Enabled());
    EXPECT_EQ(form->ExitCode(), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240101'").at(0), "13");
    delete form;
}

// The changes kept back for the review: the structured file comes in too, the review window is
// shown and accepted, and the rows wait invisible for their release.
TEST_F(UpdateRunEndToEnd, ReviewedRunWithAStructuredFile)
{
    tools::WholeDeliveryOptions options = first();
    options.structuredRecords = 8;
    lay(options);
    view.autoVisible = false;
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{"Das Taxations-Update wurde erfolgreich ausgeführt."});
    EXPECT_EQ(view.quits, std::vector<int>{0});
    const auto& shown = dialogs->shown();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const vcl::DialogRequest& r) { return r.kind == vcl::DialogRequest::Kind::ModalForm; }))
        << "the review window";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE"), Rows{"8"});
    EXPECT_EQ(rows("SELECT DISTINCT NOT_VISIBLE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'PAC_APO'"), Rows{"1"});
    // The scripts' version rows wait with the data: a rejection takes them back with the changes.
    EXPECT_EQ(rows("SELECT DISTINCT NOT_VISIBLE FROM H_ABDATA_VERSION WHERE ABDATA_FILE IN ('Tolva', 'Price')"),
              Rows{"1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE'"), Rows{"1"});
}

// A delivery rejected in the review and taken again ends, table by table, as a delivery that was
// never rejected: what the rejection undoes is the whole run, its version rows and marks included.
class RejectedDeliveryTest : public testing::UpdateRunTest {
protected:
    // The installation on a fresh schema database of its own.
    void useFreshDatabase(const std::string& name)
    {
        run.reset();
        dm.reset();
        validation.reset();
        dbPath = dir.file(name).string();
        test::createDatabaseFromSchema(dbPath);
        testing::writeProductIni(programs / "Tolva.ini", dbPath);
        testing::useProductIni(programs / "Tolva.ini");
    }
    // A run of the laid delivery; with a review, the window is rejected (and confirmed) or accepted.
    void take(bool review, bool reject = false)
    {
        dialogs->clear();
        view.quits.clear();
        view.autoVisible = !review;
        answer = [reject](const vcl::DialogRequest& request) {
            if (request.kind == vcl::DialogRequest::Kind::ModalForm) {
                auto* window = dynamic_cast<TfrmPreviewChanges*>(vcl::Form::ModalForm());
                if (!window)
                    return int(vcl::mrCancel);
                window->FormActivate(window);
                if (reject)
                    window->cmdRejectChanges->Click();
                return window->ModalResult() == vcl::mrNone ? int(vcl::mrOk) : window->ModalResult();
            }
            return request.caption == "Bewertung ABDATA Änderungen" ? int(vcl::IDYES) : request.defaultResult;
        };
        newRun().Start();
    }
    std::map<std::string, Rows> contents()
    {
        Checker checker(dbPath);
        auto all = testing::tableContents(checker);
        all["ABDATA_IMPORTVERSION"] = checker.rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION");
        return all;
    }
    // Table by table, so that a difference names its table.
    static void expectSame(const std::map<std::string, Rows>& got, const std::map<std::string, Rows>& want,
                           const std::string& what)
    {
        for (const auto& [table, tableRows] : want) {
            const auto found = got.find(table);
            EXPECT_TRUE(found != got.end() && found->second == tableRows)
                << what << ": " << table << "\n got:  "
                << (found == got.end() ? std::string("missing") : ::testing::PrintToString(found->second))
                << "\n want: " << ::testing::PrintToString(tableRows);
        }
        EXPECT_EQ(got.size(), want.size()) << what;
    }
    // Without the scripts' KEY_VALUE marks: a rejection leaves what a script wrote outside the
    // ABDATA tables, and the script writes the same mark again.
    std::map<std::string, Rows> abdataContents()
    {
        auto all = contents();
        all.erase("KEY_VALUE");
        return all;
    }
};

TEST_F(RejectedDeliveryTest, RejectedFirstDeliveryLeavesTheDatabaseAsBeforeAndIsTakenAgain)
{
    tools::WholeDeliveryOptions options = first();
    options.structuredRecords = 8;
    const auto empty = abdataContents();
    lay(options);
    take(true, true);
    EXPECT_EQ(messages(), Rows{kMsgChangesDiscarded});
    expectSame(abdataContents(), empty, "data, version rows and the first-import mark are gone");

    take(true);
    EXPECT_EQ(messages(), Rows{kSuccess});
    const auto takenAgain = contents();
    EXPECT_EQ(takenAgain.at("ABDATA_IMPORTVERSION"), Rows{"1"});

    useFreshDatabase("clean.fdb");
    lay(options);
    take(true);
    expectSame(takenAgain, contents(), "taken again / never rejected");
}

TEST_F(RejectedDeliveryTest, RejectedNextDeliveryTakenAgainEqualsACleanRun)
{
    tools::WholeDeliveryOptions options = first();
    options.structuredRecords = 8;
    const tools::WholeDeliveryOptions next = tools::laterDelivery(options, 1);
    lay(options);
    take(false);
    const auto released = abdataContents();
    const tools::LaidDelivery laid = lay(next);
    ASSERT_FALSE(laid.priceChanges.empty());
    ASSERT_FALSE(laid.structuredFile.empty());
    take(true, true);
    EXPECT_EQ(messages(), Rows{kMsgChangesDiscarded});
    expectSame(abdataContents(), released, "after the rejection");

    take(true);
    EXPECT_EQ(messages(), Rows{kSuccess});
    const auto takenAgain = contents();
    const tools::PriceChange& price = laid.priceChanges.back();
    EXPECT_EQ(rows("SELECT DISTINCT APO_VK FROM H_ABDATA_PAC_APO WHERE PZN = '" + price.pzn + "'"),
              Rows{std::to_string(price.apoVk)});

    useFreshDatabase("clean.fdb");
    lay(options);
    take(false);
    lay(next);
    take(true);
    expectSame(takenAgain, contents(), "taken again / never rejected");
}

// A run stopped by a damaged file after four kinds were taken (the day before), and the mended
// delivery taken by a second run: the rejection in the second run's review undoes both runs' part
// of the delivery.
TEST_F(RejectedDeliveryTest, DeliveryTakenOverTwoRunsIsRejectedWhole)
{
    const tools::WholeDeliveryOptions options = first();
    lay(options);
    take(false);
    const auto released = abdataContents();
    tools::WholeDeliveryOptions damaged = tools::laterDelivery(options, 1);
    damaged.failingKind = "PAC_APO";
    damaged.failAt = 2;
    lay(damaged);
    take(true);
    ASSERT_EQ(rows("SELECT TRIM(ABDATA_FILE) FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240115' AND ABDATA_FILE "
                   "IN ('LAE_APO', 'ADR_APO', 'DAR_APO', 'WAR_APO', 'PAC_APO') ORDER BY 1"),
              (Rows{"ADR_APO", "DAR_APO", "LAE_APO", "WAR_APO"}))
        << "the kinds before the damaged file came in";
    Checker yesterday(dbPath);
    for (const std::string& audit : yesterday.rows("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                                   "RDB$RELATION_NAME STARTING WITH 'AUDIT_ABDATA_'"))
        yesterday.exec("UPDATE " + audit + " SET CHANGE_DATE = DATEADD(-1 DAY TO CHANGE_DATE) WHERE CHANGE_DATE >= "
                       "CURRENT_DATE");
    lay(tools::laterDelivery(options, 1));
    take(true, true);
    expectSame(abdataContents(), released, "after the rejection");
}

// A run killed while its review window is open: the window's answer never comes, the run stays
// unsettled with its rows waiting.
struct KilledInTheReview : std::runtime_error {
    KilledInTheReview() : std::runtime_error("killed in the review") {}
};

class BrokenOffReviewTest : public RejectedDeliveryTest {
protected:
    // A review-mode run of the laid delivery ended while its review window is open.
    void takeAndBreakOffInTheReview()
    {
        dialogs->clear();
        view.autoVisible = false;
        answer = [](const vcl::DialogRequest& request) -> int {
            if (request.kind == vcl::DialogRequest::Kind::ModalForm)
                throw KilledInTheReview();
            return request.defaultResult;
        };
        EXPECT_THROW(newRun().Start(), KilledInTheReview);
    }
    // A review-mode run whose review is rejected; the question asked is kept.
    void takeAndReject()
    {
        take(true, true);
        question.clear();
        for (const vcl::DialogRequest& r : dialogs->shown())
            if (r.caption == "Bewertung ABDATA Änderungen")
                question = r.text;
    }
    std::string question;
};

// Killed in the review: a run that would release at once names the waiting run and changes
// nothing; a review-mode start with nothing new shows that run's review, whose rejection undoes it.
TEST_F(BrokenOffReviewTest, ARunKilledInItsReviewIsOfferedAtTheNextStart)
{
    const tools::WholeDeliveryOptions options = first();
    lay(options);
    take(false);
    const auto released = abdataContents();
    lay(tools::laterDelivery(options, 1));
    takeAndBreakOffInTheReview();
    const auto waiting = abdataContents();

    // Unattended (released at once): named, exit 1, nothing taken or settled.
    dialogs->clear();
    view.autoVisible = true;
    answer = nullptr;
    TUpdateRun& unattended = newRun();
    unattended.Start();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("Ein früherer Lauf des Taxations-Updates wurde abgebrochen, bevor seine Änderungen "
                                  "bewertet wurden (die Lieferung vom 15.01.2024 (",
                                  0),
              0u)
        << messages()[0];
    // What to do, in the window and without one alike.
    EXPECT_NE(messages()[0].find("(ohne Fenster: TOLVA_START_UPDATE=review)"), std::string::npos) << messages()[0];
    EXPECT_EQ(unattended.UnattendedExitCode(), 1);
    expectSame(abdataContents(), waiting, "nothing changed while the run waits");

    // In review mode the same delivery is nothing new, but the waiting run is shown and rejected.
    takeAndReject();
    EXPECT_NE(question.find("die Lieferung vom 15.01.2024 ("), std::string::npos) << question;
    EXPECT_EQ(messages(), Rows{kMsgChangesDiscarded});
    expectSame(abdataContents(), released, "the waiting run is undone");
}

// A delivery killed in its review and the next delivery taken for review: the rejection undoes
// both, and its question names both deliveries.
TEST_F(BrokenOffReviewTest, ARejectionNamesEveryDeliveryItUndoes)
{
    const tools::WholeDeliveryOptions options = first();
    lay(options);
    take(false);
    const auto released = abdataContents();
    lay(tools::laterDelivery(options, 1));
    takeAndBreakOffInTheReview();
    lay(tools::laterDelivery(options, 2));
    takeAndReject();
    EXPECT_NE(question.find("die Lieferung vom 15.01.2024 ("), std::string::npos) << question;
    EXPECT_NE(question.find(" und die Lieferung vom 01.02.2024 ("), std::string::npos) << question;
    expectSame(abdataContents(), released, "both deliveries are undone, as the question said");
}

// A run that released at once and stopped at a damaged file, then the mended delivery taken for
// review and rejected: what was released stays, and the question names only what the review's run
// wrote. Taken again, the rest of the delivery comes in.
TEST_F(BrokenOffReviewTest, WhatWasReleasedAtOnceStaysAndTheQuestionSaysSo)
{
    const tools::WholeDeliveryOptions options = first();
    lay(options);
    take(false);
    tools::WholeDeliveryOptions damaged = tools::laterDelivery(options, 1);
    damaged.failingKind = "HA3";
    damaged.failAt = 2;
    lay(damaged);
    take(false);
    const auto partly = abdataContents();
    ASSERT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240115' AND ABDATA_FILE = 'LAE_APO'"),
              Rows{"1"});
    lay(tools::laterDelivery(options, 1));
    takeAndReject();
    const std::string undone = question.substr(question.find("die Lieferung vom 15.01.2024 ("));
    EXPECT_NE(undone.find("HA3"), std::string::npos) << question;
    EXPECT_EQ(undone.find("LAE_APO"), std::string::npos) << "released at once, it stays: " << question;
    EXPECT_NE(question.find("Was ein Lauf sofort freigegeben hat"), std::string::npos) << question;
    expectSame(abdataContents(), partly, "what the first run released stays");

    // Taken again, the rest of the delivery comes in: every kind and script of the 15th.
    take(true);
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(rows("SELECT COUNT(DISTINCT ABDATA_FILE) FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240115'"),
              Rows{"13"});
}

// FullImport: no folder test and no pre-run checks; the import database is copied, and the program
// stays open.
TEST_F(UpdateRunEndToEnd, FullImportFromTheImportDatabase)
{
    const tools::LaidDelivery delivery = lay(first());
    fs::remove_all(taxDir / "Price-Upd");
    TUpdateRun& run = newRun();
    run.FFullImport = true;
    bool checked = false;
    run.Steps.RunChecks = [&](std::string&) { return checked = true; };
    run.Start();
    EXPECT_EQ(messages(), Rows{kMsgNoImportDatabase});

    dialogs->clear();
    tools::writeImportDatabase(taxDir / "Tolva.Zyv", delivery);
    run.Start();
    EXPECT_FALSE(checked);
    EXPECT_EQ(messages(), Rows{std::string(kFullImportDone)});
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), Rows{"1"});
    EXPECT_NE(rows("SELECT COUNT(*) FROM H_ABDATA_LAE_APO"), Rows{"0"});
    EXPECT_EQ(run.ExitCode(), 0);

    // A second full import is refused (64013): nothing changed, and no success.
    dialogs->clear();
    run.Start();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0], std::string(kFullImportDone));
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_EQ(run.UnattendedExitCode(), 1);
}

// A valid date with a ninth character would shift the order of the deliveries: such a file is
// named and refuses the delivery; nothing is taken.
TEST_F(UpdateRunEndToEnd, DataFileWhoseDateIsNotEightDigitsRefusesTheDelivery)
{
    lay(first());
    const fs::path lae = taxDir / "LAE_APO.GES";
    std::stringstream content;
    content << std::ifstream(lae, std::ios::binary).rdbuf();
    std::string text = content.str();
    const auto at = text.find("0320240101");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 10, "5");
    std::ofstream(lae, std::ios::binary | std::ios::trunc) << text;
    newRun().Start();
    EXPECT_EQ(messages(), Rows{invalidDataFileMessage(lae)});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_LAE_APO"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_ADR_APO"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ABDATA_IMPORTVERSION"), Rows{"0"});
}

// Without the ProType list no data file is read, and neither price scripts nor the structured
// import run; a broken list is named with its path.
TEST_F(UpdateRunEndToEnd, ProTypeListMissingOrBrokenStopsBeforeTheDataFiles)
{
    tools::WholeDeliveryOptions options = first();
    options.proType = tools::ProTypePlace::None;
    lay(options);
    bool structured = false;
    TUpdateRun& run = newRun();
    run.Steps.ImportAbdataFiles = [&](bool) { return structured = true; };
    run.Start();
    EXPECT_EQ(messages(), Rows{proTypeMissingMessage()});
    EXPECT_FALSE(structured);
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(rows("SELECT TRIM(ABDATA_FILE) FROM H_ABDATA_VERSION ORDER BY 1"), (Rows{"Tolva", "Tolva_SL"}));

    dialogs->clear();
    fs::create_directories(taxDir / "ProType");
    std::ofstream(taxDir / "ProType" / "PROTYP.GES", std::ios::binary) << "00K\r\n01PROTYP\r\n02UPD\r\n";
    newRun().Start();
    EXPECT_EQ(messages(), Rows{proTypeInvalidMessage(taxDir / "ProType" / "PROTYP.GES")});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_LAE_APO"), Rows{"0"});
}

}  // namespace
}  // namespace tolva::tarvex
