// The structured reader and Tarvex.ini on real files, without a database.
#include "tarvex/abdata/StructuredReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <variant>

#include "platform/base/FormatSettings.h"
#include "tarvex/abdata/StructuredWriter.h"
#include "tarvex/abdata/TarvexIni.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"
#include "tests/support/TestNames.h"

namespace tolva::abdata {
namespace {

using testing::StructuredFile;
using testing::StructuredRecord;

// Each test gets a fresh temporary folder, with the default example Tarvex.ini written before the
// test body runs; a test may overwrite that ini.
class StructuredReaderTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeText(dir_.path() / "Tarvex.ini", testing::exampleIni()); }

    // Tarvex.ini is parsed again on every call, so a test that rewrites the ini sees the new
    // structure on its next read.
    TStructureList structure() const { return TarvexIni(dir_.path() / "Tarvex.ini").Structure("EXAMPLE"); }

    // Reads the lines as EXAMPLE.UPD; the file object stays for inspection.
    std::unique_ptr<TAbdataFileClass> read(const std::vector<std::string>& lines, bool* result = nullptr)
    {
        const auto path = testing::writeFixture(dir_.path(), "EXAMPLE.UPD", lines);
        auto file = std::make_unique<TAbdataFileClass>("EXAMPLE", path, structure());
        // No callback is passed. An exception from ReadFile reaches the caller, and the failure
        // tests depend on that.
        const bool ok = file->ReadFile(nullptr);
        if (result) *result = ok;
        return file;
    }

    testing::TempDir dir_;
};

// Section and key lookups ignore letter case: the sections are written in capitals and the
// structure is asked for as "example".
TEST_F(StructuredReaderTest, IniStructureAndFileListAsWritten)
{
    testing::writeText(dir_.path() / "Tarvex.ini",
                       "[abdata_files]\r\nCOUNT=2\r\nFile_01=EXAMPLE\r\nDATE_01=20100101\r\n"
                       "[EXAMPLE]\r\nEntries=3\r\n[EXAMPLE_01]\r\nFormat=FTX/20/0\r\nName=PZN\r\nRequired=Yes\r\n"
                       "[EXAMPLE_02]\r\nFormat=NU1/10/0\r\nName=MENGE\r\nRequired=yes\r\n"
                       "[EXAMPLE_03]\r\nFormat=DT8/8/0\r\nName=GUELTIG_BIS\r\n");
    const TarvexIni ini(dir_.path() / "Tarvex.ini");
    EXPECT_EQ(ini.AbdataFileCount(), 2);
    EXPECT_EQ(ini.AbdataFile(1), "EXAMPLE");
    EXPECT_EQ(ini.AbdataFileDate(1), "20100101");
    // COUNT says 2 but only File_01 exists, so the second lookup yields an empty name rather than
    // an error.
    EXPECT_EQ(ini.AbdataFile(2), "");
    const TStructureList s = ini.Structure("example");
    ASSERT_EQ(s.Count(), 3u);
    // The field number is taken from the section suffix "_01" and kept as two-digit text.
    EXPECT_EQ(s.Items()[0].FieldNo, "01");
    EXPECT_TRUE(s.Items()[0].Required);
    EXPECT_FALSE(s.Items()[1].Required);  // "yes" is not "Yes"
    EXPECT_EQ(s.Items()[2].Format, "DT8/8/0");
    EXPECT_TRUE(TarvexIni(dir_.path() / "Tarvex.ini").Structure("NOSUCH").Empty());
    // IniFieldNo pads to two digits; numbers with more digits stay as they are.
    EXPECT_EQ(IniFieldNo(7), "07");
    EXPECT_EQ(IniFieldNo(123), "123");

    // Two structures with one field number: the later one is found.
    const TStructureList twice({{"FTX/1/0", "01", "A", false}, {"FTX/1/0", "01", "B", false}});
    EXPECT_EQ(twice.FindByFieldNo("01")->Name, "B");

    testing::writeText(dir_.path() / "Tarvex.ini", "[ABDATA_FILES]\r\nCount=zwei\r\n");
    // A Count that is not an integer throws ETarvexIniError.
    EXPECT_THROW(TarvexIni(dir_.path() / "Tarvex.ini").AbdataFileCount(), ETarvexIniError);
}

TEST_F(StructuredReaderTest, ReadsEveryBlockInFileOrder)
{
    StructuredFile f;
    f.records = {{'I', {{"01", "0001"}, {"02", " Natrium chlorid, 0,9 % "}}},
                 {'D', {{"01", "0002"}}},
                 {'U', {{"01", "0003"}, {"09", "unbekannt"}, {"04", "1X5"}}}};
    std::vector<std::string> lines = f.lines();
    lines[0] = "00k";  // the header line in any case
    bool ok = false;
    auto file = read(lines, &ok);
    ASSERT_TRUE(ok) << file->EndCheckError;
    // The header's field 03, "20240101", comes back as an ISO date.
    EXPECT_EQ(file->ValidFrom, "2024-01-01");
    // DefinitionCount comes from header field 08, "085".
    EXPECT_EQ(file->DefinitionCount, 5);
    EXPECT_EQ(file->LineCount, static_cast<std::int64_t>(lines.size()));
    // One header entry, five definitions, three records and one end entry, so the records sit at
    // indices 6, 7 and 8 and the end entry at 9.
    ASSERT_EQ(file->Entries.size(), 1u + 5u + 3u + 1u);
    EXPECT_EQ(file->Entries.front().Kind, EntryKind::Header);
    EXPECT_EQ(file->Entries.back().Kind, EntryKind::End);
    EXPECT_EQ(file->RecordEntries, (std::vector<std::size_t>{6, 7, 8}));
    EXPECT_EQ(file->InsertEntries, (std::vector<std::size_t>{6}));
    EXPECT_EQ(file->DeleteEntries, (std::vector<std::size_t>{7}));
    EXPECT_EQ(file->UpdateEntries, (std::vector<std::size_t>{8}));

    const TItemEntryClass& insert = file->Entries[6];
    // The "00I" line counts as the first line, with value "I", followed by fields 01 and 02.
    ASSERT_EQ(insert.Lines.size(), 3u);
    EXPECT_EQ(insert.Lines[0].Value, "I");
    // The name comes from the ini ("Bezeichnung"), not from the file's own definition
    // ("BEZEICHNUNG").
    EXPECT_EQ(insert.Lines[2].GetName(), "Bezeichnung");
    EXPECT_EQ(insert.Lines[2].Value, " Natrium chlorid, 0,9 % ");  // untrimmed
    const TItemEntryClass& update = file->Entries[8];
    EXPECT_EQ(update.Lines[2].Structure, nullptr);  // unknown field: a free line
    EXPECT_EQ(update.Lines[2].GetFieldNo(), "09");
    // Lines[3] is field 04, whose format is taken from the ini entry PREIS.
    EXPECT_EQ(update.Lines[3].GetFormat(), "MPG/12/2");

    // The other definition layout reads alike.
    f.with00F = false;
    // Without 00F, each definition block runs 01..08 and is still eight lines long.
    auto numbered = read(f.lines(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(numbered->RecordEntries.size(), 3u);
}

// The import keeps no record in memory: the check holds header, definitions and end record only,
// and the records come one at a time from a second read.
TEST_F(StructuredReaderTest, RecordsAreStreamedNotKept)
{
    StructuredFile f;
    for (int i = 0; i < 3000; ++i)
        f.records.push_back({i % 3 == 0 ? 'I' : i % 3 == 1 ? 'U' : 'D', {{"01", std::to_string(i)}, {"02", "x"}}});
    const auto path = testing::writeFixture(dir_.path(), "EXAMPLE.UPD", f.lines());
    TAbdataFileClass file("EXAMPLE", path, structure());
    // With KeepRecords off, the first read only validates and counts.
    file.KeepRecords = false;
    ASSERT_TRUE(file.ReadFile(nullptr)) << file.EndCheckError;
    EXPECT_EQ(file.Entries.size(), 1u + 5u + 1u);
    EXPECT_TRUE(file.RecordEntries.empty());
    // RecordCount and the kind counts are tallied during the read, even though no record entry is
    // stored.
    EXPECT_EQ(file.RecordCount(), 3000);
    EXPECT_EQ(file.InsertCount, 1000);
    EXPECT_EQ(file.DeleteCount, 1000);

    int seen = 0;
    std::string order;
    // ForEachRecord reads the file again and hands over each record in file order. Lines.at(1) is
    // field 01, which holds the loop index i.
    EXPECT_TRUE(file.ForEachRecord([&](const TItemEntryClass& entry) {
        if (seen < 4) order += entry.KindLetter() + entry.Lines.at(1).Value + " ";
        ++seen;
    }));
    EXPECT_EQ(seen, 3000);
    // The first four records are i = 0 (I), 1 (U), 2 (D) and 3 (I).
    EXPECT_EQ(order, "I0 U1 D2 I3 ");
    EXPECT_EQ(file.Entries.size(), 1u + 5u + 1u) << "no record kept while streaming";
}

TEST_F(StructuredReaderTest, EndCountsThatDisagreeReturnFalseWithTheReason)
{
    StructuredFile f;
    f.records = {{'I', {{"01", "1"}}}, {'D', {{"01", "2"}}}};
    std::vector<std::string> lines = f.lines();
    // lines() already writes the true line count into field 04, so lines.size()+1 overstates it by
    // one.
    lines.back() = "04" + std::to_string(lines.size() + 1);
    bool ok = true;
    auto file = read(lines, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(file->EndCheckError.find("the end record states " + std::to_string(lines.size() + 1) + " lines"),
              std::string::npos)
        << file->EndCheckError;

    lines = f.lines();
    // The end record occupies the last five lines, so size()-4 is its field 01 (deletes). It now
    // claims two while the file holds one 'D' record.
    lines[lines.size() - 4] = "012";  // deletes
    file = read(lines, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(file->EndCheckError.find("2 delete entries (field 01), the file holds 1"), std::string::npos);
}

TEST_F(StructuredReaderTest, DefinitionsThatDifferFromTheIniFailTheFile)
{
    struct Case {
        std::size_t line;  // index in lines() of the definition of field 02 (00F layout: block starts at 9)
        const char* value;
        const char* error;
    };
    const std::size_t block2 = 9 + 8;  // "00F" of the second definition
    // The cases in order: a name other than the ini's "Bezeichnung", an empty name, type NU1
    // instead of FTX, not-null "0" instead of "1", and field number 09, which the ini does not
    // list.
    const Case cases[] = {
        {block2 + 2, "02NAME", "Invalid field name"},
        {block2 + 2, "02", "Invalid field name"},
        {block2 + 5, "05NU1", "Field BEZEICHNUNG does not match expected type information"},
        {block2 + 4, "040", "Field BEZEICHNUNG does not match expected required / allow null value"},
        {block2 + 1, "0109", "Field number 09 is not an expected field"},
    };
    for (const Case& c : cases) {
        StructuredFile f;
        std::vector<std::string> lines = f.lines();
        lines.at(c.line) = c.value;
        try {
            read(lines);
            ADD_FAILURE() << c.value;
        } catch (const TAbdataFileClassException& e) {
            // The message lines are separated by CR alone and the message ends with two CRs.
            EXPECT_EQ(std::string(e.what()), std::string("Error reading file structure for EXAMPLE.\r"
                                                         "File structure does not match expected file structure\r") +
                                                 c.error + "\r\r");
        }
    }
    // Header and definitions are taken by position: a ninth header line shifts every definition.
    {
        StructuredFile f;
        std::vector<std::string> lines = f.lines();
        lines.insert(lines.begin() + 9, "09extra");
        EXPECT_THROW(
            {
                try {
                    read(lines);
                } catch (const TAbdataFileClassException& e) {
                    EXPECT_NE(std::string(e.what()).find("Field PZN does not match expected type information"),
                              std::string::npos);
                    // Rethrowing lets the outer EXPECT_THROW check the exception type after the
                    // inner check has looked at the message.
                    throw;
                }
            },
            TAbdataFileClassException);
    }
    // A name in another letter case matches.
    StructuredFile f;
    std::vector<std::string> lines = f.lines();
    // Matching the name ignores letter case: "bezeichnung" matches the ini's "Bezeichnung".
    lines.at(block2 + 2) = "02bezeichnung";
    bool ok = false;
    read(lines, &ok);
    EXPECT_TRUE(ok);
}

// Reads the layout leaves open: each fails the file, none loops or crashes.
struct UndefinedRead {
    const char* label;
    // change edits a valid set of lines in place before they are read.
    std::function<void(std::vector<std::string>&)> change;
    // A substring that must appear in what().
    const char* message;
    // Makes gtest print the label in place of the struct's bytes.
    friend void PrintTo(const UndefinedRead& c, std::ostream* os) { *os << c.label; }
};

class StructuredUndefinedReadTest : public StructuredReaderTest, public ::testing::WithParamInterface<UndefinedRead> {};

TEST_P(StructuredUndefinedReadTest, FailsWithEAbdataFileClass)
{
    StructuredFile f;
    // Each record takes three lines (the 00 line plus two fields). The records fill indices 49-54,
    // the end record 55-59, and the file has 60 lines in all.
    f.records = {{'I', {{"01", "0001"}, {"02", "A"}}}, {'U', {{"01", "0002"}, {"03", "4"}}}};
    std::vector<std::string> lines = f.lines();
    GetParam().change(lines);
    try {
        read(lines);
        FAIL() << "no exception";
    } catch (const EAbdataFileClass& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Index of the first record line ("00I") in lines(): header 9 + 5 definitions of 8.
constexpr std::size_t kBody = 9 + 5 * 8;

INSTANTIATE_TEST_SUITE_P(
    Cases, StructuredUndefinedReadTest,
    ::testing::Values(
        UndefinedRead{"LowerCaseRecord", [](auto& l) { l[kBody] = "00i"; }, "line 50 '00i' begins a block that is no record"},
        UndefinedRead{"UnknownKind", [](auto& l) { l.insert(l.begin() + kBody + 3, "00X"); }, "'00X' begins a block"},
        UndefinedRead{"BareZeroZero", [](auto& l) { l.insert(l.begin() + kBody + 3, "00"); }, "'00' begins a block"},
        UndefinedRead{"DefinitionInBody", [](auto& l) { l.insert(l.begin() + kBody, "00F"); }, "'00F' begins a block"},
        UndefinedRead{"EndMissing", [](auto& l) { l.resize(l.size() - 5); }, "ends before its end record 00E"},
        UndefinedRead{"EndsInRecord", [](auto& l) { l.resize(kBody + 2); }, "ends before its end record 00E"},
        UndefinedRead{"EndsInHeader", [](auto& l) { l.resize(5); }, "ends before its header block is complete"},
        UndefinedRead{"EndsInDefinitions", [](auto& l) { l.resize(20); }, "ends before its field definition 2 is complete"},
        UndefinedRead{"EndRecordShort", [](auto& l) { l.resize(l.size() - 1); }, "ends before its end record is complete"},
        UndefinedRead{"EndRecordWithoutLineCount", [](auto& l) { l.back() = "05" + l.back().substr(2); },
                      "the end record has no field 04"},
        UndefinedRead{"CountNotInteger", [](auto& l) { l[l.size() - 4] = "01eins"; },
                      "field 01 of the end record (line 57) is not an integer"},
        UndefinedRead{"DefinitionCountNotInteger", [](auto& l) { l[8] = "08fünf"; }, "field 08 of the header"},
        UndefinedRead{"NoHeader", [](auto& l) { l[0] = "00I"; },
                      "Unable to process file. File header block not found at correct position"},
        UndefinedRead{"EmptyFile", [](auto& l) { l.clear(); }, "File header block not found"},
        UndefinedRead{"ValidFromNoDate", [](auto& l) { l[3] = "0320240231"; }, "header field 03 (valid from) is not a date"}),
    tolva::test::namedByMember(&UndefinedRead::label));

// BindValue picks the parameter type from the line's format code.
TEST(StructuredBindValueTest, ValuesByFormatCode)
{
    const TLineStructureClass text{"FTX/20/0", "01", "PZN", true};
    const TLineStructureClass integer{"NU1/10/0", "03", "MENGE", false};
    const TLineStructureClass decimal{"mpg/12/2", "04", "PREIS", false};
    const TLineStructureClass date{"DT8/8/0", "05", "GUELTIG_BIS", false};
    auto bind = [](const TLineStructureClass* s, const char* value) {
        // Without a structure the line is bound as a free field 09.
        return BindValue(TItemLineClass(s, s ? s->FieldNo : "09", value, 1));
    };
    // Text is bound untrimmed, with quotes and commas kept.
    EXPECT_EQ(bind(&text, " O'Brien, 0,9 % "), db::ParamValue(std::string(" O'Brien, 0,9 % ")));
    EXPECT_EQ(bind(&text, ""), db::ParamValue(std::string()));
    EXPECT_EQ(bind(nullptr, "frei"), db::ParamValue(std::string("frei")));
    // NU1 trims surrounding blanks before converting to int64, and an all-blank value binds as
    // null.
    EXPECT_EQ(bind(&integer, " 12"), db::ParamValue(std::int64_t{12}));
    EXPECT_EQ(bind(&integer, "  "), db::ParamValue(std::monostate{}));
    // The format code matches in lower case too. MPG turns one 'X' into '.', and the decimal stays
    // a string.
    EXPECT_EQ(bind(&decimal, "12X50"), db::ParamValue(std::string("12.50")));
    EXPECT_EQ(bind(&decimal, "-3"), db::ParamValue(std::string("-3")));
    // DT8 reads YYYYMMDD into a Date, and an empty value binds as null.
    EXPECT_EQ(bind(&date, "20240229"), db::ParamValue(db::Date{2024, 2, 29}));
    EXPECT_EQ(bind(&date, ""), db::ParamValue(std::monostate{}));
    // Each value is rejected: non-digits in NU1, a second 'X', an exponent, 29 February of a
    // non-leap year, and a dashed date.
    for (auto [s, v] : {std::pair{&integer, "1x"}, std::pair{&integer, "1.5"}, std::pair{&decimal, "1X2X3"},
                        std::pair{&decimal, "1); DROP TABLE X"}, std::pair{&decimal, "1e5"},
                        std::pair{&date, "20230229"}, std::pair{&date, "2024-01-01"}, std::pair{&date, "2024'); --"}})
        EXPECT_THROW(bind(s, v), EAbdataFileClass) << v;
    // FormatCode trims the part before the first '/' and upper-cases it.
    EXPECT_EQ(FormatCode(" dt8 /8/0"), "DT8");
}

}  // namespace
}  // namespace tolva::abdata
