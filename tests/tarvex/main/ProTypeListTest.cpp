/*
 * Tests how a ProTyp list file is parsed and loaded into an in-memory table: hex parsing, the
 * choice of display symbol, where the file is looked for, header and body checks, the dialogs
 * shown on failure, and progress reporting. The fixture writes CRLF lines under a temp folder and
 * calls LoadProTypeList with a scripted dialog scope, a memtable, a record counter and a recording
 * view. It then reads the table back as code/text pairs. A failed load is seen as result.ok false
 * with the table left inactive, plus the dialog text where one is shown.
 */
#include "tarvex/main/ProTypeList.h"

#include "platform/memtable/MemTable.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/abdata/RecordCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Per these cases, up to eight digits of either case parse, including the empty string as 0.
// Values above 7FFFFFFF, non-hex characters and a sign fail with the value set to 0. Nine digits
// fail without touching the value.
TEST(HexToIntTest, DigitsCaseAndRange)
{
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    const Case cases[] = {
        {"0000000FF", true, 255}, {"7FFFFFFF", true, 2147483647}, {"80000000", false, 0},
        {"100000000", false, -7}, {"1G", false, 0},                {"", true, 0},
        {"000", true, 0},         {"ff", true, 255},               {"1F4", true, 500},
        {"41", true, 65},         {"-1", false, 0},
    };
    for (const Case& c : cases) {
        // The -7 sentinel tells a value left alone apart from one zeroed on failure.
        std::int32_t value = -7;
        EXPECT_EQ(HexToInt(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    std::int32_t untouched = -7;
    EXPECT_FALSE(HexToInt("123456789", untouched));
    EXPECT_EQ(untouched, -7) << "more than 8 digits leave the value alone";
}

// A nonzero code gives its low 8 bits as a UTF-8 character, so 0x1B0 keeps 0xB0 and gives C2 B0. A
// zero code gives the text in angle brackets. In both cases shown, code "900" gives the euro sign
// whatever the text and character code.
TEST(ProTypeSymbolTest, CharacterTextOrEuro)
{
    EXPECT_EQ(proTypeSymbol("001", "Alpha", 65), "A");
    EXPECT_EQ(proTypeSymbol("001", "Alpha", 0), "<Alpha>");
    EXPECT_EQ(proTypeSymbol("001", "Grad", 0x1B0), "\xC2\xB0") << "low 8 bits: the degree sign";
    EXPECT_EQ(proTypeSymbol("900", "Euro", 0), "\xE2\x82\xAC");
    EXPECT_EQ(proTypeSymbol("900", "x", 65), "\xE2\x82\xAC");
}

// One object serves both view interfaces, so the load's start line and the counter's redraws land
// in one ordered events list. ShowRecordCounts also bumps processed, which the last test's count
// of 25 + 2 relies on.
class RecordingView : public ProTypeView, public abdata::RecordCountView {
public:
    void ProTypeFileStarted(const std::string& title, base::DateTime date) override
    {
        events.push_back("started " + title + " " + base::FormatDateTime("dd.mm.yyyy", date));
    }
    void ProTypeRecordShown() override { ++recordsShown; }
    void ProcessMessages() override { ++processed; }
    void ShowRecordCounts(int file, int total) override
    {
        events.push_back("counts " + std::to_string(file) + " " + std::to_string(total));
        ++processed;
    }
    Lines events;
    int recordsShown = 0;
    int processed = 0;
};

// Each line is a two-digit field number followed by its value: 00 kind, 01 name, 02 extension, 03
// date (yyyymmdd, shown as dd.mm.yyyy), 04 a second date, 06 title.
const Lines kHeader{"00K", "01PROTYP", "02GES", "0320240101", "0420231201", "06ProTyp-Liste"};

Lines withHeader(const Lines& body)
{
    Lines lines = kHeader;
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

// One "00I" record: 01 code, 02 text, 04 decimal character code, 05 hex field.
Lines record(const std::string& code, const std::string& text, const std::string& dec, const std::string& hex)
{
    return {"00I", "01" + code, "02" + text, "04" + dec, "05" + hex};
}

class ProTypeListTest : public ::testing::Test {
protected:
    // Written in binary with explicit "\r\n" so the CRLF endings are exact on every platform.
    void write(const fs::path& file, const Lines& lines)
    {
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
    }

    // Code -> display text of the loaded table, in index order.
    std::vector<std::pair<std::string, std::string>> rows()
    {
        std::vector<std::pair<std::string, std::string>> result;
        // An inactive table means no load succeeded, so there are no rows to read.
        if (!table.Active())
            return result;
        for (table.First(); !table.Eof(); table.Next())
            result.emplace_back(table.FieldByName("ProTyp").AsString(), table.FieldByName("Bezeichnung").AsString());
        return result;
    }

    // Keeps the path the loader chose so tests can check which file won.
    bool load(bool& found)
    {
        TProTypes result;
        list.LoadProTypeList(folder, found, result);
        loadedPath = result.path;
        return result.ok;
    }

    // Message boxes are captured here instead of shown, so tests read them from shown().
    vcl::ScopedScriptedDialogs dialogs;
    test::TempDir dir{"tolva-protype"};
    fs::path folder = dir.file("Tarvex");
    mem::MemTable table{"mtProType"};
    RecordingView view;
    abdata::RecordCounter counter{&view};
    // The list fills table, counts records through counter and reports to view. The counter also
    // reports to view, so both streams reach the same events list.
    ProTypeList list{table, counter, view};
    fs::path loadedPath;
};

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST_F(ProTypeListTest, RecordsBecomeCodesAndDisplayTexts)
{
    Lines body;
    for (const Lines& r : {record("010", "Alpha", "65", "41"), record("011", "Null", "65", "0"),
                           record("012", "Gross", "", "1F4"), record("013", "Gross4", "66", "1F4"),
                           record("900", "Euro", "1", "2"), record("014", "Lang", "", "0")})
        body.insert(body.end(), r.begin(), r.end());
    // A record whose code comes after its field 05 is stored without a code; the late code is ignored.
    for (const char* line : {"00I", "02Spaet", "0443", "052B", "01999", "00E", "00I", "01XXX"})
        body.push_back(line);
    write(folder / "PROTYP.GES", withHeader(body));

    bool found = false;
    ASSERT_TRUE(load(found));
    EXPECT_TRUE(found);
    EXPECT_EQ(loadedPath, folder / "PROTYP.GES");
    // Rows come back in code order, so the code-less late record sorts first as "". A 05 of 0
    // gives the bracketed text even with a 04 of 65. An empty 04 gives the bracketed text
    // ("Gross"), while 04 = 66 gives "B" despite the same 05. The trailing "01XXX" record has no
    // end and is dropped.
    EXPECT_EQ(rows(), (Rows{{"", "+"},
                            {"010", "A"},
                            {"011", "<Null>"},
                            {"012", "<Gross>"},
                            {"013", "B"},
                            {"014", "<Lang>"},
                            {"900", "\xE2\x82\xAC"}}));
    EXPECT_EQ(table.IndexName(), "MemIndex");
    EXPECT_TRUE(table.Locate("Protyp", mem::Value(std::string("012"))));
    EXPECT_EQ(view.events.front(), "started ProTyp-Liste 01.01.2024");
    // Seven: the six records plus the code-less one, but not the unfinished last one.
    EXPECT_EQ(view.recordsShown, 7);
    EXPECT_EQ(counter.FileRecordCount(), 7);
    EXPECT_TRUE(dialogs->shown().empty());
}

TEST_F(ProTypeListTest, FileInTheProTypeFolderWinsAndNamesMatchInAnyCase)
{
    write(folder / "PROTYP.GES", withHeader(record("001", "Top", "65", "41")));
    write(folder / "protype" / "protyp.ges", withHeader(record("002", "Sub", "66", "42")));
    bool found = false;
    ASSERT_TRUE(load(found));
    // The lowercase file in the lowercase subfolder is found and preferred over the top-level
    // PROTYP.GES.
    EXPECT_EQ(loadedPath, folder / "protype" / "protyp.ges");
    EXPECT_EQ(rows(), (Rows{{"002", "B"}}));
}

TEST_F(ProTypeListTest, MissingFileIsReported)
{
    bool found = true;
    EXPECT_FALSE(load(found));
    EXPECT_FALSE(found);
    ASSERT_EQ(dialogs->shown().size(), 1u);
    // The dialog text uses "\r" as its line break.
    EXPECT_EQ(dialogs->shown()[0].text, "Die Protypen-Datei \"PROTYP.GES\"\rexistiert nicht.\r"
                                        "Tolva kann kein Taxations-Update vornehmen.");
    EXPECT_EQ(dialogs->shown()[0].caption, "Tolva-Taxations-Update");
    EXPECT_EQ(dialogs->shown()[0].flags, unsigned(vcl::MB_OK | vcl::MB_ICONINFORMATION));
}

// Something there under the name that is no file (a folder, a FIFO) is named as what it is, not
// said to be missing.
TEST_F(ProTypeListTest, SomethingThereThatIsNoFileIsNamed)
{
    const fs::path place = folder / "ProType" / "PROTYP.GES";
    // Each pass clears the folder and the dialogs, so the single-dialog check applies to that pass
    // alone.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        fs::remove_all(folder / "ProType");
        fs::create_directories(folder / "ProType");
        if (fifo)
            ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        else
            fs::create_directories(place);
        dialogs->clear();
        bool found = true;
        EXPECT_FALSE(load(found));
        EXPECT_FALSE(found);
        ASSERT_EQ(dialogs->shown().size(), 1u);
        EXPECT_EQ(dialogs->shown()[0].text, proTypeNotAFileMessage(place));
        EXPECT_NE(dialogs->shown()[0].text.find(place.string()), std::string::npos);
    }
}

TEST_F(ProTypeListTest, InvalidHeaderLeavesTheTableAlone)
{
    // Each header breaks exactly one thing: a name with an extra letter, extension UPD, day 32, an
    // empty title, an unknown kind.
    const Lines headers[] = {
        {"00K", "01PROTYPX", "02GES", "0320240101", "06T"},
        {"00K", "01PROTYP", "02UPD", "0320240101", "06T"},
        {"00K", "01PROTYP", "02GES", "0320240132", "06T"},
        {"00K", "01PROTYP", "02GES", "0320240101", "06"},
        {"00X"},
    };
    for (const Lines& header : headers) {
        Lines lines = header;
        const Lines r = record("001", "A", "65", "41");
        lines.insert(lines.end(), r.begin(), r.end());
        write(folder / "PROTYP.GES", lines);
        bool found = false;
        EXPECT_FALSE(load(found)) << header.back();
        // The file exists, so found is true even though the load fails.
        EXPECT_TRUE(found);
        EXPECT_FALSE(table.Active());
    }
    // No header here passed the checks, so the file-started event was never sent.
    EXPECT_TRUE(view.events.empty());
}

TEST_F(ProTypeListTest, HeaderFieldFourIsNotChecked)
{
    // Field 04 holds no date and the load still succeeds. The only record lacks its 05 and the
    // file ends inside it, so no rows are stored.
    write(folder / "PROTYP.GES", {"00K", "01PROTYP", "02GES", "0320240101", "04kein Datum", "06T", "00I", "01001",
                                  "02A", "0441"});
    bool found = false;
    EXPECT_TRUE(load(found)) << "a file ending inside a record keeps what was complete";
    EXPECT_TRUE(rows().empty());
}

TEST_F(ProTypeListTest, BrokenBodyIsInvalidNotAPartialList)
{
    const Lines faults[] = {
        {"00I", "01", "02Text", "0541"},        // empty code
        {"00I", "01001", "02", "0541"},         // empty text
        {"00I", "01001", "02Text", "05"},       // empty field 05
        {"00I", "01001", "02Text", "05XY"},     // no hexadecimal number
        {"00I", "01001", "02Text", "0580000000"},
        {"00Q"},                                // unknown record kind
        {"00I", "01001", "02Text", "04zz", "0541"},  // no decimal character code
    };
    for (const Lines& fault : faults) {
        Lines body = record("100", "Gut", "65", "41");
        body.insert(body.end(), fault.begin(), fault.end());
        write(folder / "PROTYP.GES", withHeader(body));
        bool found = false;
        TProTypes result;
        list.LoadProTypeList(folder, found, result);
        EXPECT_FALSE(result.ok) << ::testing::PrintToString(fault);
        EXPECT_TRUE(found);
        // One bad record discards the whole list, including the good record written first.
        EXPECT_FALSE(table.Active()) << "the good record before the fault is not kept";
    }
    // Unlike the missing-file message, this one names the full path.
    EXPECT_EQ(proTypeInvalidMessage(folder / "PROTYP.GES"),
              "Die Datei \"" + (folder / "PROTYP.GES").string() +
                  "\"\rist keine g\xC3\xBCltige Protypen-Datei.\rErsetzen Sie diese bitte durch eine g\xC3\xBCltige."
                  "\rDas Taxations-Update wird abgebrochen.");
}

TEST_F(ProTypeListTest, CountsAreRedrawnAtEveryTenthRecord)
{
    Lines body;
    for (int i = 0; i < 25; ++i) {
        const Lines r = record(std::to_string(100 + i), "T", "65", "41");
        body.insert(body.end(), r.begin(), r.end());
    }
    write(folder / "PROTYP.GES", withHeader(body));
    // Three statements of the run came before (a run total of 0 would redraw at every record).
    for (int i = 0; i < 3; ++i)
        counter.CountRecord(true);
    // Cleared so only the load's own events and message calls are compared.
    view.events.clear();
    view.processed = 0;
    bool found = false;
    ASSERT_TRUE(load(found));
    // With 25 records, redraws come at 10 and 20 only; the last 5 records trigger none.
    EXPECT_EQ(view.events, (Lines{"started ProTyp-Liste 01.01.2024", "counts 10 3", "counts 20 3"}));
    EXPECT_EQ(view.processed, 25 + 2) << "once per record, twice at a redraw";
    EXPECT_EQ(table.RecordCount(), 25);
}

}  // namespace
}  // namespace tolva::tarvex
