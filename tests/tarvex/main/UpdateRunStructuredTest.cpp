// The update run's structured step with the program's real units: a first delivery taken, then
// structured files on their own or with entries the import cannot take.
#include "tests/tarvex/main/UpdateRunTestSupport.h"

#include "tests/tarvex/abdata/StructuredTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "tarvex/review/PreRunValidation.h"

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using testing::Checker;
using abdata::testing::StructuredFile;

const std::string kSuccess = "Das Taxations-Update wurde erfolgreich ausgeführt.";
const std::string kNothingNew =
    "Sie haben bereits alle vorhandenen Taxations-Aktualisierungen ausgeführt.\rSie benötigen kein Taxations-Update.";

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A first delivery and the next one (the 15th) taken, each with its structured file; the next run
// finds no new data file, only what the test lays as EXAMPLE.UPD.
class StructuredRunTest : public testing::UpdateRunTest {
protected:
    void SetUp() override
    {
        UpdateRunTest::SetUp();
        options = first();
        options.validDate = firstDate;
        options.structuredRecords = 4;
        lay(options);
        newRun().Start();
        ASSERT_EQ(messages(), Rows{kSuccess});
        lay(tools::laterDelivery(options, 1));
        newRun().Start();
        ASSERT_EQ(messages(), (Rows{kSuccess, kSuccess}));
        dialogs->clear();
        view.quits.clear();
    }

    void layStructured(const std::vector<abdata::testing::StructuredRecord>& records,
                       const std::string& validDate = "20240115")
    {
        StructuredFile file;
        file.validDate = validDate;
        file.records = records;
        file.write(taxDir);
        abdata::testing::writeText(programs / "Tarvex.ini", abdata::testing::exampleIni());
    }

    // Runs with the review on; the count of review windows shown.
    const int& reviewWithoutAutoVisible()
    {
        view.autoVisible = false;
        answer = [this](const vcl::DialogRequest& request) {
            reviews_ += request.kind == vcl::DialogRequest::Kind::ModalForm;
            return request.defaultResult;
        };
        return reviews_;
    }

    // The rows of the test's own keys (9...).
    Rows examples()
    {
        return rows("SELECT PZN, BEZEICHNUNG, ACTIVE_FROM, DELETED, NOT_VISIBLE FROM H_ABDATA_EXAMPLE "
                    "WHERE PZN STARTING WITH '9' ORDER BY 1");
    }

    tools::WholeDeliveryOptions options;
    std::string firstDate = "20240101";  // of the first delivery; the second is the 15th after it

private:
    int reviews_ = 0;
};

// The data files' newest delivery is of 15 December: the next delivery is the 1st of January.
class YearEndStructuredRunTest : public StructuredRunTest {
protected:
    YearEndStructuredRunTest() { firstDate = "20241201"; }
};

TEST_F(YearEndStructuredRunTest, AfterAFifteenthOfDecemberTheNextDeliveryIsTheFirstOfJanuary)
{
    layStructured({{'I', {{"01", "9001"}, {"02", "Silvester"}}}}, "20241231");
    TUpdateRun& taken = newRun();
    taken.Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(taken.ExitCode(), 0);
    EXPECT_EQ(rows("SELECT VALID_DATE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE' ORDER BY 1"),
              (Rows{"20241201", "20241215", "20241231"}));

    dialogs->clear();
    layStructured({{'I', {{"01", "9002"}, {"02", "Neujahr"}}}}, "20250101");
    TUpdateRun& refused = newRun();
    refused.Start();
    const Rows shown = messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find("sie gilt ab 01.01.2025 und gehört damit zu einer späteren Lieferung als die "
                                "Daten-Dateien (vom 15.12.2024)"),
              std::string::npos)
        << shown.back();
    EXPECT_EQ(refused.ExitCode(), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_EXAMPLE WHERE PZN = '9002'"), Rows{"0"});
}

TEST_F(StructuredRunTest, NothingNewButAStructuredFileIsASuccessAndIsReviewed)
{
    layStructured({{'I', {{"01", "9001"}, {"02", "Nur strukturiert"}}}}, "20240116");
    const int& reviews = reviewWithoutAutoVisible();
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(view.quits, std::vector<int>{0});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(reviews, 1) << "the structured rows wait for the review";
    EXPECT_EQ(examples(), Rows{"9001|Nur strukturiert|2024-01-16|0|1"});
    EXPECT_EQ(rows("SELECT VALID_DATE, NOT_VISIBLE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE' "
                   "ORDER BY VALID_DATE"),
              (Rows{"20240101|0", "20240115|0", "20240116|1"}));
}

// A scheduled job that runs the same delivery again is told there is nothing new, although the
// structured file is taken again; no review is shown for it.
TEST_F(StructuredRunTest, TheSameStructuredFileTakenAgainIsNothingNew)
{
    const int& reviews = reviewWithoutAutoVisible();
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{kNothingNew});
    EXPECT_EQ(run.ExitCode(), kExitNothingNew);
    EXPECT_EQ(reviews, 0);
}

TEST_F(StructuredRunTest, NothingNewWithoutAStructuredFileStaysNothingNew)
{
    std::filesystem::remove(taxDir / "EXAMPLE.UPD");
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{kNothingNew});
    EXPECT_EQ(run.ExitCode(), kExitNothingNew);
}

TEST_F(StructuredRunTest, SkippedEntriesAreShownAndTheRunIsNoSuccess)
{
    layStructured({
        {'I', {{"01", "9001"}, {"02", "Gut"}}},
        {'I', {{"01", "9002"}, {"07", "frei"}, {"02", "Mit freier Zeile"}}},
        {'D', {{"01", "9999"}}},
        {'U', {{"02", "Ohne Schluessel"}}},
    });
    TUpdateRun& run = newRun();
    run.Start();
    const Rows shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].find("erfolgreich"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].rfind("Das Taxations-Update wurde ausgeführt, aber nicht vollständig:\r"
                             "2 Einträge nicht übernommen, 1 Zeilen ohne Feld nicht übernommen:\r",
                             0),
              0u)
        << shown[0];
    for (const char* reason : {"line 53: I entry line 55 has the field number '07'",
                               "line 57: D entry not imported: no row of its key up to 2024-01-15 to delete",
                               "line 59: U entry not imported: it lacks the key field 01 (PZN)"})
        EXPECT_NE(shown[0].find(reason), std::string::npos) << reason << "\n" << shown[0];
    EXPECT_EQ(dialogs->shown().back().flags, unsigned(vcl::MB_OK | vcl::MB_ICONERROR));
    EXPECT_NE(view.memo.find("2 Einträge nicht übernommen"), std::string::npos) << view.memo;
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(run.ExitCode(), 1);
    // What could be taken was taken.
    EXPECT_EQ(examples(), (Rows{"9001|Gut|2024-01-15|0|0", "9002|Mit freier Zeile|2024-01-15|0|0"}));
}

// A file of a date taken before that brings a new entry wrote rows: the run is no "nothing new".
TEST_F(StructuredRunTest, AFileOfARecordedDateWithNewEntriesIsNoNothingNew)
{
    layStructured({{'I', {{"01", "9001"}, {"02", "Nachgeliefert"}}}}, "20240115");
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(examples(), Rows{"9001|Nachgeliefert|2024-01-15|0|0"});
}

// The next delivery with an end-of-file mark behind its structured file's end record: every file
// is taken and the run says so.
TEST_F(StructuredRunTest, AnEndOfFileMarkAfterTheStructuredFileIsAccepted)
{
    const tools::LaidDelivery laid = lay(tools::laterDelivery(options, 2));
    {
        std::ofstream out(laid.structuredFile, std::ios::binary | std::ios::app);
        out << '\x1A';
    }
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE'"), Rows{"3"});
}

// A Count of Tarvex.ini that is no number is told as such, not as a delivery that is missing.
TEST_F(StructuredRunTest, ACountThatIsNoNumberNamesTarvexIni)
{
    abdata::testing::writeText(programs / "Tarvex.ini", "[ABDATA_FILES]\r\nCount=eins\r\nFILE_01=EXAMPLE\r\n");
    TUpdateRun& run = newRun();
    try {
        run.Start();
        FAIL() << "the run went on";
    } catch (const ETaxationValidationException& e) {
        FAIL() << "told as a missing delivery: " << e.what();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Tarvex.ini ist der Eintrag [ABDATA_FILES] Count=eins keine ganze Zahl"),
                  std::string::npos)
            << e.what();
    }
}

// A value that does not fit: the closing message names the file, the line and that nothing of
// it stayed; the run is no success.
TEST_F(StructuredRunTest, AFileWithAValueThatDoesNotFitIsNamedAndLeavesNothing)
{
    layStructured({{'I', {{"01", "9001"}, {"02", "Gut"}}}, {'I', {{"01", "9002"}, {"03", "zwölf"}}}}, "20240116");
    TUpdateRun& run = newRun();
    run.Start();
    const Rows shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Nicht jede in Tarvex.ini aufgeführte ABDATA-Datei konnte übernommen werden.\r", 0), 0u)
        << shown[0];
    EXPECT_NE(shown[0].find("Die ABDATA-Datei " + (taxDir / "EXAMPLE.UPD").string() +
                            " wurde nicht übernommen: Zeile 55, Feld 03 (MENGE): der Wert 'zwölf' ist keine ganze Zahl."
                            "\rVon dieser Datei wurde nichts übernommen"),
              std::string::npos)
        << shown[0];
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(examples().empty());
}

// A structured file Tarvex cannot read as text (a NUL byte in a record) is refused by name in
// German, and nothing of it is taken.
TEST_F(StructuredRunTest, AFileThatCannotBeReadIsNamedInGerman)
{
    layStructured({{'I', {{"01", "9001"}, {"02", "Gut"}}}, {'I', {{"01", "9002"}, {"02", "Auch gut"}}}}, "20240116");
    const fs::path example = taxDir / "EXAMPLE.UPD";
    std::string bytes = readBytes(example);
    bytes[bytes.find("Auch")] = '\0';
    writeBytes(example, bytes);
    TUpdateRun& run = newRun();
    run.Start();
    const Rows shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Die ABDATA-Datei " + example.string() + " wurde nicht übernommen: Tarvex kann sie nicht "
                            "lesen"),
              std::string::npos)
        << shown[0];
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(examples().empty());
}

// The structured file is taken only as the checks saw it: replaced by the next delivery's file,
// changed to other entries under the same header (in place, same size, same time), replaced by a
// FIFO, or removed after the checks, it is
// refused by name when its turn comes and none of its versions is recorded; the data files before
// it stay taken, and the run is no success.
TEST_F(StructuredRunTest, AStructuredFileChangedAfterTheChecksIsRefusedByName)
{
    const fs::path example = taxDir / "EXAMPLE.UPD";
    tools::WholeDeliveryOptions afterNext = tools::laterDelivery(options, 3);
    afterNext.programFolder.clear();
    const std::string nextDeliverysFile =
        readBytes(tools::layDelivery(dir.file("after-next"), afterNext).structuredFile);
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"replaced by the next delivery's file", [&] { writeBytes(example, nextDeliverysFile); }},
        // A sound file of the same size, written in place as rsync --inplace does, its modification
        // time put back (touch -r): only the change time tells it from the file checked.
        {"same header, other entries, in place, its time put back",
         [&] {
             std::string bytes = readBytes(example);
             const auto at = bytes.rfind("\r\n02");
             ASSERT_NE(at, std::string::npos);
             bytes[at + 4] = static_cast<char>(bytes[at + 4] ^ 1);
             const auto time = fs::last_write_time(example);
             writeBytes(example, bytes);
             fs::last_write_time(example, time);
         }},
        {"removed", [&] { fs::remove(example); }},
        {"a FIFO in its place",
         [&] {
             fs::remove(example);
             ASSERT_EQ(::mkfifo(example.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::LaidDelivery laid = lay(tools::laterDelivery(options, 2));
        dialogs->clear();
        bool changed = false;
        // After the checks, at the run's first window update.
        view.onProcess = [&] {
            if (!changed) {
                changed = true;
                c.change();
            }
        };
        TUpdateRun& run = newRun();
        run.Start();
        view.onProcess = nullptr;
        ASSERT_TRUE(changed);
        const Rows shown = messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("Die ABDATA-Datei " + example.string() + " wurde nicht übernommen"), std::string::npos)
            << shown[0];
        EXPECT_EQ(shown[0].find("erfolgreich"), std::string::npos) << shown[0];
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_TRUE(view.quits.empty());
        EXPECT_EQ(rows("SELECT VALID_DATE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE' AND VALID_DATE > "
                       "'20240115'"),
                  Rows{});
        // The data files were taken.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'PAC_APO' AND VALID_DATE = "
                       "'20240201'"),
                  Rows{"1"});
        // Ready for the next case: the delivery's data taken back out of the version table.
        std::error_code ec;
        fs::remove(example, ec);
        Checker(dbPath).exec("DELETE FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240201'");
    }
}

// Past the findings (the operator answered Yes), a listed structured file the checks required is
// no longer passed over: missing, it is named among what was not taken; dated as the next
// delivery, it is refused by name and not taken before its predecessor. Neither run is a success.
TEST_F(StructuredRunTest, PastTheFindingsAMissingOrLaterStructuredFileIsNamedAsNotTaken)
{
    {
        SCOPED_TRACE("missing");
        lay(tools::laterDelivery(options, 2));
        fs::remove(taxDir / "EXAMPLE.UPD");
        TUpdateRun& run = newRun();
        run.Start();
        const Rows shown = messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("Nicht übernommen wurde:\rEXAMPLE.UPD (aus Tarvex.ini, die Lieferung ist vom 20240201)"),
                  std::string::npos)
            << shown[0];
        EXPECT_NE(shown[0].find("File EXAMPLE.UPD does not exist"), std::string::npos) << shown[0];
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_TRUE(view.quits.empty());
    }
    {
        SCOPED_TRACE("dated as the next delivery");
        dialogs->clear();
        lay(tools::laterDelivery(options, 3));
        tools::WholeDeliveryOptions afterNext = tools::laterDelivery(options, 4);
        afterNext.programFolder.clear();
        writeBytes(taxDir / "EXAMPLE.UPD",
                   readBytes(tools::layDelivery(dir.file("after-next"), afterNext).structuredFile));
        TUpdateRun& run = newRun();
        run.Start();
        const Rows shown = messages();
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown.back().find("Die ABDATA-Datei " + (taxDir / "EXAMPLE.UPD").string() +
                                    " wurde nicht übernommen: sie gilt ab 01.03.2024 und gehört damit zu einer "
                                    "späteren Lieferung als die Daten-Dateien (vom 15.02.2024)"),
                  std::string::npos)
            << shown.back();
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_EQ(rows("SELECT VALID_DATE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE' ORDER BY 1"),
                  (Rows{"20240101", "20240115"}));
    }
}

// In review mode a structured file refused for a value leaves the data files' rows waiting: the
// run says so and how to reach them, and the next start shows their review although nothing new
// lies there.
TEST_F(StructuredRunTest, ARefusedStructuredFileInReviewModeSaysTheRowsWaitAndTheNextStartShowsThem)
{
    lay(tools::laterDelivery(options, 2));
    layStructured({{'I', {{"01", "9001"}, {"02", "Gut"}}}, {'I', {{"01", "9002"}, {"03", "zwölf"}}}}, "20240201");
    const int& reviews = reviewWithoutAutoVisible();
    TUpdateRun& refused = newRun();
    refused.Start();
    const Rows shown = messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind(kMsgStructuredFailed, 0), 0u) << shown[0];
    EXPECT_EQ(shown[1], kMsgRowsWaitForReview);
    EXPECT_EQ(refused.ExitCode(), 1);
    EXPECT_EQ(reviews, 0);
    EXPECT_EQ(rows("SELECT DISTINCT NOT_VISIBLE FROM H_ABDATA_VERSION WHERE VALID_DATE = '20240201' AND "
                   "ABDATA_FILE = 'PAC_APO'"),
              Rows{"1"});

    // The file mended: the rest is taken and everything is reviewed together.
    dialogs->clear();
    layStructured({{'I', {{"01", "9001"}, {"02", "Gut"}}}, {'I', {{"01", "9002"}, {"03", "12"}}}}, "20240201");
    TUpdateRun& again = newRun();
    again.Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(reviews, 1);
    EXPECT_EQ(again.ExitCode(), 0);
}

}  // namespace
}  // namespace tolva::tarvex
