// Header check, continuity between deliveries, and the date and version texts.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/FormatSettings.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/Continuity.h"
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/FileHeader.h"
#include "tarvex/abdata/VersionText.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"
#include "tests/tools/AbdataGenerator.h"

namespace tolva::abdata {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

// --- ParseFileDate ----------------------------------------------------------------------------

TEST(ParseFileDate, TableOfTexts) {
    // An empty date means the text must be refused.
    struct Case {
        const char* text;
        std::optional<std::string> date;  // yyyymmdd of the result
    };
    const std::vector<Case> cases = {
        {"20240101", "20240101"}, {"20100901", "20100901"}, {"20240229", "20240229"},
        {"20240101 trailing", "20240101"},  // characters after the eighth are not read
        {"20230229", {}},         {"20241301", {}},         {"20240100", {}},
        {"20240132", {}},         {"2024011", {}},          {"", {}},
        {"2024-1-1", {}},         {"00000101", {}},         {"2024 101", {}},
    };
    // Each text is checked in both modes: with false, an invalid text returns false; with true,
    // the same text raises ConvertError.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        base::DateTime d;
        const bool ok = ParseFileDate(c.text, d, false);
        EXPECT_EQ(ok, c.date.has_value());
        if (ok && c.date) {
            EXPECT_EQ(testing::yyyymmdd(d.Value), *c.date);
        }
        if (!c.date) {
            EXPECT_THROW(ParseFileDate(c.text, d, true), base::ConvertError);
        }
    }
}

// February 31st passes the digit check but is not a calendar date. The message shows it as
// day.month.year.
TEST(ParseFileDate, ErrorNamesTheDateAsShown) {
    base::DateTime d;
    try {
        ParseFileDate("20240231", d, true);
        FAIL() << "no error";
    } catch (const base::ConvertError& e) {
        EXPECT_STREQ(e.what(), "'31.02.2024' is not a valid date");
    }
}

TEST(PackageCutOver, IsFirstSeptember2010) {
    EXPECT_EQ(testing::yyyymmdd(PackageCutOverDate().Value), "20100901");
}

// --- FormatVersion ----------------------------------------------------------------------------

TEST(FormatVersion, PointAndAtLeastFiveCharacters) {
    // Cases trace the rule: 1.29 becomes "1.290" and 12.5 becomes "12.50" (zeros fill to five
    // characters), while 1.2345 keeps all four decimals.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.29, "1.290"}, {1.3, "1.300"}, {1.294, "1.294"}, {1.0, "1.000"}, {2.0, "2.000"}, {12.5, "12.50"}, {1.2345, "1.2345"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(FormatVersion(v), text) << v;
}

// --- Continuity -------------------------------------------------------------------------------

TEST(Continuity, StepsBetweenDeliveries) {
    // Deliveries fall on the 1st and the 15th. The check compares the new date with the newest
    // recorded date and reports the first delivery in between that is missing.
    struct Case {
        const char* name;
        const char* date;
        std::optional<std::string> newest;
        bool holds;
        std::string missing;  // yyyymmdd when it does not hold
    };
    // The first five cases hold: nothing recorded, a direct step to the next delivery, or the same
    // date again. A gap reports the delivery that follows the newest one, e.g. 20240301 to
    // 20240401 misses 20240315.
    const std::vector<Case> cases = {
        {"NothingRecorded", "20240410", std::nullopt, true, ""},
        {"DecemberToJanuary", "20240101", "20231215", true, ""},
        {"FirstToFifteenth", "20240315", "20240301", true, ""},
        {"FifteenthToFirst", "20240401", "20240315", true, ""},
        {"SameDateRecorded", "20240401", "20240401", true, ""},
        {"MonthGap", "20240401", "20240301", false, "20240315"},
        {"FifteenthAfterGap", "20240415", "20240315", false, "20240401"},
        {"YearGap", "20240101", "20231201", false, "20231215"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::DateTime missing;
        // missing is only compared when the check fails, since it is set only then.
        EXPECT_EQ(CheckContinuity(c.date, c.newest, missing), c.holds);
        if (!c.holds) {
            EXPECT_EQ(testing::yyyymmdd(missing.Value), c.missing);
        }
    }
}

TEST(Continuity, OffScheduleDateRaises) {
    base::DateTime missing;
    // 20240110 - 86 = 20240024: there is no delivery before it.
    EXPECT_THROW(CheckContinuity("20240110", std::string("20231215"), missing), base::ConvertError);
    // A letter O stands where a digit belongs, so the date itself cannot be read.
    EXPECT_THROW(CheckContinuity("2024O101", std::string("20231215"), missing), base::ConvertError);
}

// --- ReadFileHeader ---------------------------------------------------------------------------

struct HeaderCase {
    // skipDate04 waives the second date in field 04. Title is the expected title, compared only
    // for valid headers.
    const char* name;
    std::string fileName;
    Lines lines;
    bool skipDate04;
    std::string extension;  // empty: the run's
    HeaderCheckContext context;
    bool valid;
    std::string title;
};

// The header fields by number: 00 "K" starts the header, 01 the name, 02 the extension, 03 the
// valid date, 04 the second date, 06 the title.
const Lines kGood = {"00K", "01LAE_APO", "02UPD", "0320240101", "0420231215", "0501", "06Länderliste", "07", "080"};

// lines is taken by value, so the shared kGood stays unchanged and each case gets its own copy.
Lines replaced(Lines lines, std::size_t index, const std::string& line) {
    lines[index] = line;
    return lines;
}

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, Table) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    const auto path = testing::writeFixture(dir.path(), c.fileName, c.lines);
    const TKRec header = ReadFileHeader(path, c.skipDate04, c.extension, c.context);
    EXPECT_EQ(header.Valid, c.valid);
    // Name is the file's stem in every case, valid or not.
    EXPECT_EQ(header.Name, std::filesystem::path(c.fileName).stem().string());
    if (c.valid) {
        EXPECT_EQ(header.Title, c.title);
        // Headers that end before their title are valid with an empty title, and no date is
        // checked for them.
        if (!c.title.empty()) {
            EXPECT_EQ(header.ValidDate, "20240101");
            EXPECT_EQ(testing::yyyymmdd(header.ValidDateValue.Value), "20240101");
        }
    }
}

// As the first-import case shows, a context whose second member is true accepts an empty field 04.
const HeaderCheckContext kDelta{"UPD", false};
const HeaderCheckContext kFirstImport{"GES", true};

// Notable cases: the file name is upper-cased but field 01 is compared exactly. An empty extension
// uses the context's "GES", so a file stating UPD fails, while "upd" is upper-cased and passes.
// Lines after the title are not read. For PROTYP.V2.GES the stem keeps its inner dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderCheck,
    ::testing::Values(
        HeaderCase{"Valid", "LAE_APO.UPD", kGood, false, "", kDelta, true, "Länderliste"},
        HeaderCase{"LowerCaseFileNameUpperCasedForTheCheck", "lae_apo.upd", kGood, false, "", kDelta, true,
                   "Länderliste"},
        HeaderCase{"NameMismatch", "ADR_APO.UPD", kGood, false, "", kDelta, false, ""},
        HeaderCase{"NameCompareIsExact", "LAE_APO.UPD", replaced(kGood, 1, "01lae_apo"), false, "", kDelta, false, ""},
        HeaderCase{"ExtensionFromTheRun", "LAE_APO.UPD", kGood, false, "", {"GES", false}, false, ""},
        HeaderCase{"ExtensionGivenUpperCased", "LAE_APO.UPD", kGood, false, "upd", {"GES", false}, true,
                   "Länderliste"},
        HeaderCase{"BadValidDate", "LAE_APO.UPD", replaced(kGood, 3, "0320240230"), false, "", kDelta, false, ""},
        HeaderCase{"BadSecondDate", "LAE_APO.UPD", replaced(kGood, 4, "04"), false, "", kDelta, false, ""},
        HeaderCase{"SecondDateWaivedByCaller", "LAE_APO.UPD", replaced(kGood, 4, "04"), true, "", kDelta, true,
                   "Länderliste"},
        HeaderCase{"SecondDateWaivedOnFirstImport", "LAE_APO.GES",
                   replaced(replaced(kGood, 4, "04"), 2, "02GES"), false, "", kFirstImport, true, "Länderliste"},
        HeaderCase{"EmptyTitle", "LAE_APO.UPD", replaced(kGood, 6, "06"), false, "", kDelta, false, ""},
        HeaderCase{"TitleNotTrimmed", "LAE_APO.UPD", replaced(kGood, 6, "06 Länder "), false, "", kDelta, true,
                   " Länder "},
        HeaderCase{"NotAHeaderRecord", "LAE_APO.UPD", replaced(kGood, 0, "00I"), false, "", kDelta, false, ""},
        HeaderCase{"EndsBeforeTitle", "LAE_APO.UPD", Lines(kGood.begin(), kGood.begin() + 5), false, "", kDelta, true,
                   ""},
        HeaderCase{"EmptyFile", "LAE_APO.UPD", Lines{}, false, "", kDelta, true, ""},
        HeaderCase{"EmptyLinesSkipped", "LAE_APO.UPD",
                   Lines{"", "00K", "", "01LAE_APO", "02UPD", "", "0320240101", "0420231215", "06Länderliste"}, false,
                   "", kDelta, true, "Länderliste"},
        HeaderCase{"FieldsAfterTitleNotRead", "LAE_APO.UPD", Lines{"00K", "0320240101", "06Länderliste", "01WRONG", "03bad"}, false,
                   "", kDelta, true, "Länderliste"},
        HeaderCase{"DotsInTheName", "PROTYP.V2.GES", Lines{"00K", "01PROTYP.V2", "02GES", "0320240101", "06ProTyp"},
                   true, "GES", kDelta, true, "ProTyp"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Each generator kind is written with each header fault. HeaderEndsBeforeTitle is still valid,
// matching the EndsBeforeTitle case above.
TEST(HeaderCheck, GeneratedHeadersAndTheirFaults) {
    using tools::Fault;
    const std::vector<std::pair<Fault, bool>> cases = {
        {Fault::None, true},
        {Fault::HeaderWrongName, false},
        {Fault::HeaderWrongExtension, false},
        {Fault::HeaderBadValidDate, false},
        {Fault::HeaderBadSecondDate, false},
        {Fault::HeaderEmptyTitle, false},
        {Fault::HeaderNotK, false},
        {Fault::HeaderEndsBeforeTitle, true},
    };
    for (const std::string& kind : tools::generatorKindNames()) {
        for (const auto& [fault, valid] : cases) {
            SCOPED_TRACE(kind + " fault " + std::to_string(static_cast<int>(fault)));
            tools::DeliveryOptions o;
            o.kindName = kind;
            o.inserts = 2;
            o.fault = fault;
            o.definitions = tools::DefinitionLayout::With00F;
            TempDir dir;
            const auto path = tools::writeDelivery(dir.path(), o);
            const TKRec header = ReadFileHeader(path, false, "UPD", kDelta);
            EXPECT_EQ(header.Valid, valid);
            EXPECT_EQ(header.Name, kind);
            if (fault == Fault::None) {
                EXPECT_EQ(header.Title, o.title);
                EXPECT_EQ(header.ValidDate, o.validDate);
            }
        }
    }
}

// Files that are no ABDATA text: refused by the header, with the reason for the log, and never
// read further than the header's bound.
TEST(HeaderCheck, FilesThatAreNoDataFileAreInvalid) {
    // good is the header with its title in a single-byte encoding. utf8 carries the same title in
    // UTF-8 on its sixth line.
    const std::string good = "00K\r\n01LAE_APO\r\n02UPD\r\n0320240101\r\n0420231215\r\n06L\xE4nder\r\n00E\r\n";
    const std::string utf8 = "00K\r\n01LAE_APO\r\n02UPD\r\n0320240101\r\n0420231215\r\n06L\xC3\xA4nder\r\n00E\r\n";
    std::string utf16 = "\xFF\xFE";
    // UTF-16 little-endian: a byte-order mark, then each byte of good followed by a zero byte.
    for (char c : good) utf16 += std::string(1, c) + '\0';
    std::string random;
    unsigned state = 12345;
    // A fixed seed and formula give the same 100000 bytes on every run.
    for (int i = 0; i < 100000; ++i) random += static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    std::string longHeader = "00K\r\n01LAE_APO\r\n";
    // A hundred filler lines push the title beyond the header's bound, so the header never ends.
    for (int i = 0; i < 100; ++i) longHeader += "05x\r\n";
    longHeader += "06Länder\r\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"utf-8 byte-order mark", "\xEF\xBB\xBF" + good},
        {"utf-8 without byte-order mark", utf8},
        {"utf-16", utf16},
        {"NUL in the header", "00K\r\n01LAE_APO\r\n02U\0D\r\n0320240101\r\n06T\r\n"},
        {"random bytes", random},
        {"no header record", "01LAE_APO\r\n02UPD\r\n0320240101\r\n0420231215\r\n06Länder\r\n"},
        {"header without end", longHeader},
        {"one line of 8 MB", std::string(8 << 20, '0')},
    };
    TempDir dir;
    const auto headerOf = [&dir](const std::string& bytes) {
        const auto path = dir.path() / "LAE_APO.UPD";
        // The stream is binary, so the bytes reach the file unchanged, including NUL and the CR LF
        // pairs.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return ReadFileHeader(path, false, "UPD", kDelta);
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const TKRec header = headerOf(bytes);
        // Every case is refused, is incomplete and carries a problem text for the log.
        EXPECT_FALSE(header.Valid);
        EXPECT_FALSE(header.Complete);
        EXPECT_FALSE(header.Problem.empty());
    }
    // UTF-8 is told apart, with the line that shows it.
    EXPECT_EQ(headerOf("\xEF\xBB\xBF" + good).Utf8Line, 1);
    EXPECT_EQ(headerOf(utf8).Utf8Line, 6);
    EXPECT_EQ(headerOf(random).Utf8Line, 0);
    const TKRec header = headerOf(good);
    EXPECT_TRUE(header.Valid);
    EXPECT_TRUE(header.Complete);
    EXPECT_EQ(header.Title, "Länder");
}

// A header that ends with its file is valid but not complete: the run does not take such a file.
TEST(HeaderCheck, HeaderEndingWithItsFileIsNotComplete) {
    TempDir dir;
    // The first five lines stop before the title, so the header runs into the end of its file.
    const auto path = testing::writeFixture(dir.path(), "LAE_APO.UPD", Lines(kGood.begin(), kGood.begin() + 5));
    const TKRec header = ReadFileHeader(path, false, "UPD", kDelta);
    EXPECT_TRUE(header.Valid);
    EXPECT_FALSE(header.Complete);
}

TEST(HeaderCheck, MissingFileRaises) {
    // A missing file raises AbdataFileError instead of returning an invalid header.
    EXPECT_THROW(ReadFileHeader("/nonexistent/LAE_APO.UPD", false, "UPD", kDelta), AbdataFileError);
}

}  // namespace
}  // namespace tolva::abdata
