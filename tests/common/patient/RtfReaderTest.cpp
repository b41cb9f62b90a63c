// The reader of inserted RTF fragments on a table of fragments.
#include <gtest/gtest.h>

#include "common/patient/RtfReader.h"
#include "platform/base/TextEncoding.h"
#include "TextRunPrint.h"

namespace tolva::patient {
namespace {

// Short names for the two raised alignments used in the table.
constexpr VerticalAlign kUp = VerticalAlign::Superscript;
constexpr VerticalAlign kDown = VerticalAlign::Subscript;

// The defaults are the format ReadRtf gives plain text with no control words: no font name, black,
// size 12, normal alignment.
CharFormat fmt(std::string font = "", bool bold = false, bool italic = false, bool underline = false,
               TColor color = kBlack, int size = 12, VerticalAlign align = VerticalAlign::Normal) {
    return CharFormat{std::move(font), bold, italic, underline, color, size, align};
}
// A plain 12-point black format that differs from the default only in its vertical alignment and,
// optionally, its font.
CharFormat raised(VerticalAlign align, std::string font = "") { return fmt(std::move(font), false, false, false, kBlack, 12, align); }

// Each case feeds one RTF string to ReadRtf and compares the whole run list, naming the case on
// failure.
TEST(RtfReader, TableOfFragments) {
    struct Case {
        const char* what;
        std::string rtf;
        std::vector<TextRun> runs;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no text", R"({\rtf1\ansi})", {}},
        {"square metre", R"({\rtf1\ansi m\super 2\nosupersub})", {{"m", fmt()}, {"2", raised(kUp)}}},
        {"up and dn with amounts, sub",
         R"({\rtf1 a\up6 b\up0 c\dn4 d\nosupersub H\sub 2\nosupersub O})",
         {{"a", fmt()}, {"b", raised(kUp)}, {"c", fmt()}, {"d", raised(kDown)}, {"H", fmt()}, {"2", raised(kDown)},
          {"O", fmt()}}},
        {"font and colour tables, style, size, paragraphs",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\froman Times New Roman;}})"
         R"({\colortbl ;\red255\green0\blue0;\red0\green128\blue0;})"
         "\r\n"
         R"(\f1\fs20\cf1\b bold\b0  \i it\i0\par \f0\cf2\ul next\ulnone\cf0  end})",
         {{"bold", fmt("Times New Roman", true, false, false, kRed, 10)},
          {" ", fmt("Times New Roman", false, false, false, kRed, 10)},
          {"it", fmt("Times New Roman", false, true, false, kRed, 10)},
          {"\n", fmt("Times New Roman", false, false, false, kRed, 10)},
          {"next", fmt("Arial", false, false, true, kGreen, 10)},
          {" end", fmt("Arial", false, false, false, kBlack, 10)}}},
        {"default font without \\f",
         R"({\rtf1\deff1{\fonttbl\f0 Courier;\f1 Verdana;}x})",
         {{"x", fmt("Verdana")}}},
        {"groups scope the format", R"({\rtf1 {\b a{\i b}}c})",
         {{"a", fmt("", true)}, {"b", fmt("", true, true)}, {"c", fmt()}}},
        {"plain resets", R"({\rtf1\b\i\fs30\super A\plain B})",
         {{"A", fmt("", true, true, false, kBlack, 15, kUp)}, {"B", fmt()}}},
        {"hex escapes are Windows-1252, symbols", R"({\rtf1 \'e4\'fc\'b2\'80 \\\{\}})", {{"äü²€ \\{}", fmt()}}},
        {"unicode with its stand-in skipped", R"({\rtf1 \u8364?x\uc2\u228\'e4\'e4y\uc0\u246 z})", {{"€xäyöz", fmt()}}},
        {"unicode negative and surrogate pairs", R"({\rtf1 \u-3913?\u-10179?\u-8704?})", {{"\uF0B7😀", fmt()}}},
        // A stand-in may be a control word or symbol: it counts as one character, whatever it would do.
        {"a control word or symbol as the stand-in", R"({\rtf1\uc1\u8364\tab x\u8364\~y\uc2\u228\par\'e4z})",
         {{"€x€yäz", fmt()}}},
        {"\\u without a number is no character", R"({\rtf1 a\u b\u?c})", {{"ab?c", fmt()}}},
        {"the stand-ins of \\u end with its group", R"({\rtf1 {\uc2\u8364}abc})", {{"€abc", fmt()}}},
        // Writers that leave out a stand-in put the next "\uN" right after: a character, not a stand-in.
        {"a second \\u after \\uc1 is a character", R"({\rtf1\uc1\u228\u246?z\u8364\u8364\u8364?})", {{"äöz€€€", fmt()}}},
        {"\\u0 puts nothing into the text", R"({\rtf1 a\u0?b\uc0\u0 c})", {{"abc", fmt()}}},
        {"\\u beyond 16 bits is taken modulo 65536", R"({\rtf1 \u131137?\u-65471?\u65601?})", {{"AAA", fmt()}}},
        {"unknown words and skipped destinations",
         R"({\rtf1{\*\generator Riched20 10.0;}{\stylesheet{\s0 Normal;}}{\info{\title T}}\viewkind4\uc1)"
         R"(\pard\lang1031\sa200 Text\foo12 more{\*\unknowndest hidden}\tab end\par})",
         {{"Textmore\tend\n", fmt()}}},
        {"source line breaks are not text; backslash-newline is a paragraph", "{\\rtf1 a\r\nb\\\nc}", {{"ab\nc", fmt()}}},
        {"unbalanced braces do not throw", R"(}{\rtf1 {\b x)", {{"x", fmt("", true)}}},
        {"a cut-off escape", R"({\rtf1 a\')", {{"a", fmt()}}},
    };
    // Format equality includes alignment, so a raised character must come out as a run of its own.
    for (const Case& c : cases) EXPECT_EQ(ReadRtf(c.rtf), c.runs) << c.what;
}

TEST(RtfReader, LengthCountsCharactersAndBreaksOnce) {
    // "m3" is two positions; the raise adds none.
    EXPECT_EQ(RunsLength(ReadRtf(R"({\rtf1 m\super 3})")), 2);
    EXPECT_EQ(RunsLength(ReadRtf(R"({\rtf1 \'e4\u8364?\par x})")), 4);
    EXPECT_EQ(RunsLength({}), 0);
    // As a rich edit counts: a character beyond the BMP takes two positions.
    EXPECT_EQ(RunsLength(ReadRtf(R"({\rtf1 a\u-10179?\u-8704?b})")), 4);
}

// The numbers include both ends of the int range and values past 32 bits. Whatever the number, the
// result must decode as UTF-8 from end to end.
TEST(RtfReader, AnyUnicodeNumberGivesValidUtf8) {
    for (const char* number : {"-2147483648", "2147483647", "9999999999", "-9999999999", "55296", "-10179", "56320",
                               "1114112", "4294967295", "-1", "0"}) {
        const std::vector<TextRun> runs = ReadRtf(std::string(R"({\rtf1 x\u)") + number + "?y}");
        ASSERT_FALSE(runs.empty()) << number;
        const std::string& text = runs.front().Text;
        std::size_t at = 0;
        while (at < text.size()) ASSERT_TRUE(base::nextCodePoint(text, at)) << number << " at " << at;
        EXPECT_EQ(text.front(), 'x') << number;
        EXPECT_EQ(text.back(), 'y') << number;
    }
}

}  // namespace
}  // namespace tolva::patient
