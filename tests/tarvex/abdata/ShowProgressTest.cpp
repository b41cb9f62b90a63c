// The progress window on real widgets (offscreen): its redraw rule, its text and its look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <memory>

#include "platform/base/FormatSettings.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Screen.h"
#include "platform/db/Database.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/ShowProgress.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"
#include "tests/support/Pictures.h"

namespace tolva::abdata {
namespace {

class ShowProgressTest : public ::testing::Test {
protected:
    // This makes sure the application object exists before any window is created.
    void SetUp() override { vcl::application(); }
};

TEST_F(ShowProgressTest, RedrawsAtEveryStepMultipleAndWithinTheLastHundred)
{
    // The arguments are caption, item name, minimum, maximum and step.
    std::unique_ptr<TShowProgress> window(TShowProgress::StartProgress("Analysing X", "Entries", 0, 1000, 20));
    int redraws = 0;
    std::string last = window->lblProgress->Caption();
    for (int i = 1; i <= 1000; ++i) {
        window->Step();
        const std::string now = window->lblProgress->Caption();
        // The label changes when the position is a multiple of the step or lies within the last
        // hundred, i.e. above 1000 - 100 = 900.
        const bool expected = i % 20 == 0 || i > 900;
        EXPECT_EQ(now != last, expected) << "position " << i;
        if (now != last) ++redraws;
        last = now;
    }
    EXPECT_EQ(redraws, 45 + 100);  // the multiples of 20 up to 900, then every position above 900
    // The percentage has two decimals and uses the decimal separator from the format settings, a
    // comma here.
    EXPECT_EQ(window->lblProgress->Caption(), "Processing 1000 of 1000 Entries - 100,00%");

    // A small maximum: every position is within the last hundred.
    std::unique_ptr<TShowProgress> small(TShowProgress::StartProgress("Adding", "Entries", 0, 50, 20));
    // Before the first step the text has no percentage.
    EXPECT_EQ(small->lblProgress->Caption(), "Processing 0 of 50 Entries");
    small->Step();
    // 1 of 50 gives 1 / 50 = 2,00%. The label changes because position 1 is above 50 - 100.
    EXPECT_EQ(small->lblProgress->Caption(), "Processing 1 of 50 Entries - 2,00%");
    // The last window started sets the rule for every window.
    EXPECT_EQ(ProgressMax, 50);
    EXPECT_EQ(ProgressStep, 20);
}

TEST_F(ShowProgressTest, TextFollowsTheDecimalSeparatorAndTheBarStopsAtItsMaximum)
{
    // 1 / 3 gives 33.333…, shown as 33,33 with the comma separator.
    EXPECT_EQ(ProgressText(1, 3, "Entries"), "Processing 1 of 3 Entries - 33,33%");
    base::FormatSettings saved = base::formatSettings();
    base::formatSettings().DecimalSeparator = '.';
    EXPECT_EQ(ProgressText(2, 3, "Records"), "Processing 2 of 3 Records - 66.67%");
    // The saved settings are restored so the tests after this one see the comma again.
    base::formatSettings() = saved;

    std::unique_ptr<TShowProgress> window(TShowProgress::StartProgress("Deleting", "Entries", 0, 2, 20));
    // Five steps on a maximum of 2 leave both the bar and its text at 2.
    for (int i = 0; i < 5; ++i) window->Step();
    EXPECT_EQ(window->pbProgress->Position(), 2);
    EXPECT_EQ(window->lblProgress->Caption(), "Processing 2 of 2 Entries - 100,00%");
}

TEST_F(ShowProgressTest, WindowAsDefinedAndGrabbed)
{
    std::unique_ptr<TShowProgress> window(
        TShowProgress::StartProgress("Analysing EXAMPLE", "Entries", 0, 240, 20));
    // 120 of 240 steps is 50,00%, and 120 is a multiple of 20, so the label is current.
    for (int i = 0; i < 120; ++i) window->Step();
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Caption(), "Analysing EXAMPLE");
    EXPECT_EQ(window->ClientWidth(), 592);
    EXPECT_EQ(window->ClientHeight(), 51);
    EXPECT_EQ(window->GetFormStyle(), vcl::FormStyle::fsStayOnTop);
    EXPECT_EQ(window->GetBorderIcons(), 0u);
    EXPECT_TRUE(window->pbProgress->Smooth());
    EXPECT_EQ(window->pbProgress->Position(), 120);
    EXPECT_EQ(window->lblProgress->Caption(), "Processing 120 of 240 Entries - 50,00%");
    EXPECT_GT(window->pbProgress->Height(), window->lblProgress->Height());

    // The window is rendered to a pixmap offscreen and saved under the pictures folder.
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QString::fromStdString(test::picturePath("show_progress.png").string())));
}

// The change review's rollback: its caption over the count, the window one line taller so that the
// bar keeps the height it has in the import's window.
TEST_F(ShowProgressTest, CountLabelShowsCaptionAndCountAboveAWholeBar)
{
    // This window uses the plain percentage label and serves as the reference for bar height and
    // window height.
    std::unique_ptr<TShowProgress> percent(TShowProgress::StartProgress("Adding", "Entries", 0, 50, 20));
    std::unique_ptr<TShowProgress> window(TShowProgress::StartProgress(
        "Änderungen in ABDATA_ADR_APO werden zurückgenommen", "Datensätze", 0, 10, 1, ProgressLabel::Count));
    EXPECT_EQ(window->lblProgress->Caption(), "Änderungen in ABDATA_ADR_APO werden zurückgenommen\n0 Datensätze");
    for (int i = 0; i < 3; ++i) window->Step();
    QApplication::processEvents();
    EXPECT_EQ(window->lblProgress->Caption(), "Änderungen in ABDATA_ADR_APO werden zurückgenommen\n3 Datensätze");
    EXPECT_EQ(window->Caption(), "Änderungen in ABDATA_ADR_APO werden zurückgenommen");
    EXPECT_EQ(window->pbProgress->Position(), 3);
    EXPECT_EQ(ProgressStep, 1);
    EXPECT_EQ(ProgressMax, 10);
    EXPECT_GE(window->lblProgress->Height(), 2 * window->lblProgress->fontMetrics().height());
    EXPECT_GE(window->pbProgress->Top(), window->lblProgress->Top() + window->lblProgress->Height());
    EXPECT_EQ(window->pbProgress->Height(), percent->pbProgress->Height());
    // The window grows by exactly the extra label height over the 51-pixel percentage window.
    EXPECT_EQ(window->ClientHeight(), 51 + window->lblProgress->Height() - percent->lblProgress->Height());
    // A phase without items: no count to run up to.
    std::unique_ptr<TShowProgress> marking(TShowProgress::StartProgress(
        "Zu ändernde Datensätze in ABDATA_ADR_APO werden gesucht", "Datensätze", 0, 0, 1, ProgressLabel::Count));
    // A maximum of 0 still shows the caption and a zero count.
    EXPECT_EQ(marking->lblProgress->Caption(), "Zu ändernde Datensätze in ABDATA_ADR_APO werden gesucht\n0 Datensätze");
}

TEST_F(ShowProgressTest, SinkKeepsOneWindowPerPhaseAndTheCursorGuardRestores)
{
    TShowProgressSink sink;
    EXPECT_EQ(sink.CurrentProgress(), nullptr);
    // The sink holds one window at a time. Its Step moves only that window.
    sink.StartProgress("Analysing A", "Entries", 0, 10, 20);
    TShowProgress* first = sink.CurrentProgress();
    ASSERT_NE(first, nullptr);
    sink.Step();
    EXPECT_EQ(first->pbProgress->Position(), 1);
    // A new phase replaces the first window, and CurrentProgress now shows the new caption.
    sink.StartProgress("Saving entries from A", "Entries", 0, 3, 20);
    EXPECT_EQ(sink.CurrentProgress()->Caption(), "Saving entries from A");
    sink.CloseProgress();
    EXPECT_EQ(sink.CurrentProgress(), nullptr);
    // With no window open, Step must do nothing.
    sink.Step();  // between phases: nothing to move

    vcl::screen().SetCursor(vcl::crDefault);
    // SetBusy(true) shows the hourglass, and SetBusy(false) puts back the default cursor.
    sink.SetBusy(true);
    EXPECT_EQ(vcl::screen().Cursor(), vcl::crHourGlass);
    sink.SetBusy(false);
    EXPECT_EQ(vcl::screen().Cursor(), vcl::crDefault);

    vcl::screen().SetCursor(vcl::crHandPoint);
    // The guard stores the previous cursor and restores it in its destructor, even when an
    // exception leaves the scope.
    try {
        TCursorObject guard(vcl::crHourGlass);
        EXPECT_EQ(guard.OldCursor, vcl::crHandPoint);
        EXPECT_EQ(vcl::screen().Cursor(), vcl::crHourGlass);
        throw std::runtime_error("passes");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(vcl::screen().Cursor(), vcl::crHandPoint);
    // The cursor is reset so later tests start from the default one.
    vcl::screen().SetCursor(vcl::crDefault);
}

// The windows a real import shows, one grabbed while the entries are saved.
class GrabbingSink : public TShowProgressSink {
public:
    // The base behaviour runs first, then the caption and whether the hourglass was showing are
    // recorded for each phase.
    void StartProgress(const std::string& caption, const std::string& itemName, int minimum, int maximum,
                       int step) override
    {
        TShowProgressSink::StartProgress(caption, itemName, minimum, maximum, step);
        captions.push_back(caption);
        busyWhileStarted.push_back(vcl::screen().Cursor() == vcl::crHourGlass);
    }
    void Step() override
    {
        TShowProgressSink::Step();
        TShowProgress* window = CurrentProgress();
        // The grab happens only in the saving phase at position 30, halfway through the 60
        // entries.
        if (window && window->Caption().rfind("Saving", 0) == 0 && window->pbProgress->Position() == 30) {
            // Pending events are processed so the label's new text is painted before the grab.
            QApplication::processEvents();
            grabbedText = window->lblProgress->Caption();
            grabbed = window->grab();
        }
    }
    std::vector<std::string> captions;
    std::vector<bool> busyWhileStarted;
    std::string grabbedText;
    QPixmap grabbed;
};

TEST_F(ShowProgressTest, ImportShowsItsPhases)
{
    test::TempDir dir("tolva-structured-window");
    std::filesystem::create_directories(dir.path() / "Programs");
    std::filesystem::create_directories(dir.path() / "Tarvex");
    testing::writeText(dir.path() / "Programs" / "Tarvex.ini", testing::exampleIni());
    testing::StructuredFile file;
    // Sixty records of type 'I', each with field 01 set to 1000 up to 1059 and field 02 set to
    // "Eintrag".
    for (int i = 0; i < 60; ++i) file.records.push_back({'I', {{"01", std::to_string(1000 + i)}, {"02", "Eintrag"}}});
    file.write(dir.path() / "Tarvex");
    // The database is built from the schema inside the temporary folder, next to the files the
    // import reads.
    test::createDatabaseFromSchema(dir.file("tolva.fdb"));
    db::Database database;
    database.SetDBName(dir.file("tolva.fdb").string());
    database.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
    database.Connect();
    // The import is given this write transaction on the connection opened above.
    db::Transaction write(&database);

    StructuredImportRequest request;
    request.IniFile = FindTarvexIni(dir.path() / "Programs");
    request.UpdateFolder = dir.path() / "Tarvex";
    request.Extension = "UPD";
    request.Visible = true;
    GrabbingSink sink;
    const StructuredImportResult result = ImportAbdataFiles(request, database, write, &sink);
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.InsertEntries, 60);
    EXPECT_EQ(sink.captions, (std::vector<std::string>{"Analysing EXAMPLE", "Saving entries from EXAMPLE"}));
    // The hourglass shows while the file is analysed but not while entries are saved, and the
    // cursor is back to default afterwards.
    EXPECT_EQ(sink.busyWhileStarted, (std::vector<bool>{true, false}));
    EXPECT_EQ(vcl::screen().Cursor(), vcl::crDefault);
    EXPECT_EQ(sink.CurrentProgress(), nullptr);  // every window is gone at the end
    EXPECT_EQ(sink.grabbedText, "Processing 30 of 60 Entries - 50,00%");
    ASSERT_FALSE(sink.grabbed.isNull());
    EXPECT_TRUE(sink.grabbed.save(QString::fromStdString(test::picturePath("saving_progress.png").string())));
}

}  // namespace
}  // namespace tolva::abdata
