// The picture-mask matcher on the formatted edit's own masks: whole and partial texts, the
// literals AutoFill puts in, and masks whose brackets do not pair up.
#include "common/controls/PictureMask.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolva::controls {
namespace {

// Going by the cases below, # stands for a digit, [ ] marks an optional part and ; makes the next
// character a literal. The date takes one or two digits for the day and month and two or four for
// the year; a three-digit year is only partial.
const std::u32string kDate = U"#[#];.#[#];.##[##]";
const std::u32string kTime = U"#[#];:#[#]";
const std::u32string kInteger = U"[;-]#[#][#]{{;.###*[;.###]},*#}";
const std::u32string kFloat =
    U"[;-]{{{#[#][#]{{;.###*[;.###]},*#}[;,*#]},;,#*#}[E[[+,-]#[#][#][#][#][#]]],({{#[#][#]{{;.###*[;.###]},*#}"
    U"[;,*#]},;,#*#}[E[[+,-]#[#][#][#][#][#]]]),[-]{{#[#][#]{{;.###*[;.###]},*#}[;,*#]},;,#*#}"
    U"[E[[+,-]#[#][#][#][#][#]]]}";

// partial means the text can still grow into a match, complete means it matches the whole mask,
// and forced holds the literals the mask requires next.
struct MatchCase {
    std::string name;
    std::u32string mask;
    std::u32string text;
    bool partial;
    bool complete;
    std::u32string forced;  // what AutoFill puts in behind the text
};

class PictureMaskMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PictureMaskMatches, PartialCompleteAndForcedLiterals)
{
    const MatchCase& c = GetParam();
    const PictureMask mask(c.mask);
    EXPECT_EQ(mask.IsPartial(c.text), c.partial);
    EXPECT_EQ(mask.IsComplete(c.text), c.complete);
    EXPECT_TRUE(mask.ForcedLiterals(c.text) == c.forced);
}

// "3" forces nothing because a second day digit may follow. "31" forces "." because no third digit
// is allowed. In integers, a group after a separator must have exactly three digits, and
// separators are refused once four digits have come before one.
INSTANTIATE_TEST_SUITE_P(
    EditMasks, PictureMaskMatches,
    ::testing::Values(
        MatchCase{"DateEmpty", kDate, U"", true, false, U""},
        MatchCase{"DateOneDigitMayGoOn", kDate, U"3", true, false, U""},
        MatchCase{"DateFullDayDemandsSeparator", kDate, U"31", true, false, U"."},
        MatchCase{"DateFullMonthDemandsSeparator", kDate, U"31.12", true, false, U"."},
        MatchCase{"DateThreeDigitDayRefused", kDate, U"311", false, false, U""},
        MatchCase{"DateLeadingSeparatorRefused", kDate, U".", false, false, U""},
        MatchCase{"DateTwoDigitYearComplete", kDate, U"1.2.24", true, true, U""},
        MatchCase{"DateThreeDigitYearOnlyPartial", kDate, U"1.2.202", true, false, U""},
        MatchCase{"DateFullComplete", kDate, U"31.12.2024", true, true, U""},
        MatchCase{"DateFifthYearDigitRefused", kDate, U"31.12.20245", false, false, U""},
        MatchCase{"TimeHourDemandsSeparator", kTime, U"09", true, false, U":"},
        MatchCase{"TimeComplete", kTime, U"9:5", true, true, U""},
        MatchCase{"IntegerPlain", kInteger, U"-1234567", true, true, U""},
        MatchCase{"IntegerGrouped", kInteger, U"1.234.567", true, true, U""},
        MatchCase{"IntegerGroupUnfinished", kInteger, U"1.23", true, false, U""},
        MatchCase{"IntegerGroupTooLong", kInteger, U"12.3456", false, false, U""},
        MatchCase{"IntegerSeparatorAfterFourDigitsRefused", kInteger, U"1234.567", false, false, U""},
        MatchCase{"FloatWithFractionAndExponent", kFloat, U"-1.234,5E-12", true, true, U""},
        MatchCase{"FloatInParentheses", kFloat, U"(12,5)", true, true, U""},
        MatchCase{"FloatOpenParenthesisOnlyPartial", kFloat, U"(12,5", true, false, U""},
        MatchCase{"FloatFractionOnly", kFloat, U",5", true, true, U""},
        MatchCase{"FloatSecondDecimalSeparatorRefused", kFloat, U"1,2,3", false, false, U""}),
    [](const auto& info) { return info.param.name; });

// "*3#" needs exactly three digits. "12-" therefore fails even as a partial text: the literal
// arrives before the third digit. LiteralNext holds only for the literal the mask requires at that
// point, so "-" after "123" passes, while "3" after "12" is a digit and does not.
TEST(PictureMask, RepetitionCountsAndLiterals)
{
    const PictureMask three(U"*3#;-*2?");
    EXPECT_TRUE(three.IsComplete(U"123-ab"));
    EXPECT_FALSE(three.IsPartial(U"12-"));
    EXPECT_TRUE(three.ForcedLiterals(U"123") == U"-");
    EXPECT_TRUE(three.LiteralNext(U"123", U'-'));
    EXPECT_FALSE(three.LiteralNext(U"12", U'3'));  // a digit, not a literal
    // Characters without a meaning stand for themselves, several in a row are all forced.
    const PictureMask prefixed(U"#ab#");
    EXPECT_TRUE(prefixed.ForcedLiterals(U"1") == U"ab");
}

TEST(PictureMask, UnpairedBracketsAreRefused)
{
    // Each of these masks leaves a bracket unclosed, closes one with the wrong kind, or ends on ;
    // or * with nothing after it. The constructor throws for all of them.
    for (const char32_t* bad : {U"[#", U"#]", U"{#,#", U"{#]", U"#;", U"#*"})
        EXPECT_THROW(PictureMask{bad}, std::invalid_argument);
}

}  // namespace
}  // namespace tolva::controls
