/*
 * Checks text-to-number and number-to-text conversions against tables of expected results, using
 * the default settings (decimal comma, thousands dot). Integer parsing takes an optional sign,
 * leading blanks and hexadecimal prefixes. Float parsing follows the decimal separator of the
 * settings passed in. FloatToStr keeps fifteen significant digits, and FormatFloat takes patterns
 * with up to three sections. The last test pins the process-wide defaults returned by
 * formatSettings().
 */
#include "platform/base/FormatSettings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "tests/support/TestNames.h"

using namespace tolva::base;

namespace {

struct IntCase {
    const char* text;
    // When expected is empty, every variant of the parser must refuse the text.
    std::optional<int> expected;  // nullopt: not an integer
};

class StrToIntTable : public ::testing::TestWithParam<IntCase> {};

// value starts at 12345 as a marker. On refusal, only the Def and throwing variants are checked
// further.
TEST_P(StrToIntTable, FollowsDelphiRules) {
    const IntCase& c = GetParam();
    int value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.expected.has_value()) << '"' << c.text << '"';
    if (c.expected) {
        EXPECT_EQ(value, *c.expected) << c.text;
        EXPECT_EQ(StrToInt(c.text), *c.expected);
    } else {
        EXPECT_EQ(StrToIntDef(c.text, -99), -99) << c.text;
        EXPECT_THROW(StrToInt(c.text), ConvertError);
    }
}

// Hexadecimal text fills all 32 bits and wraps to negative: $FFFFFFFF gives -1 and $80000000 gives
// INT32_MIN. Decimal 2147483648 overflows and is refused. Leading spaces pass, but trailing
// spaces, tabs, a space after the sign and doubled signs do not.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToIntTable,
    ::testing::Values(IntCase{"123", 123}, IntCase{"  123", 123}, IntCase{"+5", 5},
                      IntCase{"-5", -5}, IntCase{"007", 7}, IntCase{"0", 0},
                      IntCase{"$1F", 31}, IntCase{"$1f", 31}, IntCase{"0x1F", 31},
                      IntCase{"0X10", 16}, IntCase{"x10", 16}, IntCase{"-$10", -16},
                      IntCase{"$FFFFFFFF", -1}, IntCase{"$80000000", INT32_MIN},
                      IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
                      IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
                      IntCase{"$100000000", std::nullopt}, IntCase{"123 ", std::nullopt},
                      IntCase{"", std::nullopt}, IntCase{" ", std::nullopt},
                      IntCase{"-", std::nullopt}, IntCase{"$", std::nullopt},
                      IntCase{"0x", std::nullopt}, IntCase{"12a", std::nullopt},
                      IntCase{"1 2", std::nullopt}, IntCase{"1.5", std::nullopt},
                      IntCase{"- 5", std::nullopt}, IntCase{"\t5", std::nullopt},
                      IntCase{"$G", std::nullopt}, IntCase{"++5", std::nullopt}),
    tolva::test::namedByMember(&IntCase::text));

// The error message quotes the rejected text.
TEST(StrToInt, ErrorMessageAndWideVariants) {
    try {
        StrToInt("12a");
        FAIL() << "no exception";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // The 64-bit parser wraps at 64 bits instead. So $FFFFFFFF stays positive there, and only
    // sixteen F digits give -1.
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295LL);
    EXPECT_EQ(StrToInt64Def("9223372036854775808", 3), 3);
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    // IntToHex pads to the width but never cuts. 0x1A2B3 needs five digits and gets five despite a
    // width of 2.
    EXPECT_EQ(IntToHex(0x1A2B3, 2), "1A2B3");
}

struct FloatParseCase {
    const char* text;
    std::optional<double> expected;
};

class StrToFloatTable : public ::testing::TestWithParam<FloatParseCase> {};

TEST_P(StrToFloatTable, UsesTheDecimalSeparatorOfTheSettings) {
    const FloatParseCase& c = GetParam();
    double value = 0;
    // value is compared only when parsing succeeds.
    EXPECT_EQ(TryStrToFloat(c.text, value, FormatSettings{}), c.expected.has_value()) << c.text;
    if (c.expected) {
        EXPECT_DOUBLE_EQ(value, *c.expected) << c.text;
    }
}

// With the default comma separator, a dot is refused outright, so 1.000 is not read as a thousand.
// Blanks around the number are allowed here, unlike for integers. 1e999 is refused because it does
// not fit a double.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToFloatTable,
    ::testing::Values(FloatParseCase{"1,5", 1.5}, FloatParseCase{" 1,5 ", 1.5},
                      FloatParseCase{"-0,25", -0.25}, FloatParseCase{"+3", 3.0},
                      FloatParseCase{",5", 0.5}, FloatParseCase{"5,", 5.0},
                      FloatParseCase{"1E3", 1000.0}, FloatParseCase{"1,5e-3", 0.0015},
                      FloatParseCase{"2e+2", 200.0}, FloatParseCase{"1.5", std::nullopt},
                      FloatParseCase{"1.000", std::nullopt}, FloatParseCase{"", std::nullopt},
                      FloatParseCase{",", std::nullopt}, FloatParseCase{"e5", std::nullopt},
                      FloatParseCase{"1e", std::nullopt}, FloatParseCase{"1,5x", std::nullopt},
                      FloatParseCase{"1e999", std::nullopt}),
    tolva::test::namedByMember(&FloatParseCase::text));

// A dot separator in the settings passed in flips which text is accepted. The message names the
// text and the kind of value.
TEST(StrToFloat, OtherSeparatorAndErrors) {
    FormatSettings english;
    english.DecimalSeparator = '.';
    EXPECT_DOUBLE_EQ(StrToFloat("1.25", english), 1.25);
    EXPECT_THROW(StrToFloat("1,25", english), ConvertError);
    EXPECT_DOUBLE_EQ(StrToFloatDef("abc", 7.5), 7.5);
    try {
        StrToFloat("x", FormatSettings{});
        FAIL() << "no exception";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid floating point value");
    }
}

struct FloatTextCase {
    double value;
    const char* expected;
};

class FloatToStrTable : public ::testing::TestWithParam<FloatTextCase> {};

// Results keep at most fifteen significant digits. 1/3 prints fifteen 3s, and 2/3 rounds its last
// digit up to 7. 123456789012345 (15 digits) stays plain, while 1e15 would need 16 digits and
// switches to E notation.
TEST_P(FloatToStrTable, GeneralFormatWithFifteenDigits) {
    EXPECT_EQ(FloatToStr(GetParam().value, FormatSettings{}), GetParam().expected);
}

// Small values stay plain down to 0,00001, but 1.5e-7 and -1e-6 use E notation.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatToStrTable,
    ::testing::Values(FloatTextCase{0.0, "0"}, FloatTextCase{1.5, "1,5"},
                      FloatTextCase{-2.25, "-2,25"}, FloatTextCase{100.0, "100"},
                      FloatTextCase{0.1, "0,1"}, FloatTextCase{1.0 / 3.0, "0,333333333333333"},
                      FloatTextCase{2.0 / 3.0, "0,666666666666667"},
                      FloatTextCase{123456789012345.0, "123456789012345"},
                      FloatTextCase{1e15, "1E15"}, FloatTextCase{1e20, "1E20"},
                      FloatTextCase{0.00001, "0,00001"}, FloatTextCase{1.5e-7, "1,5E-7"},
                      FloatTextCase{-1e-6, "-1E-6"}),
    tolva::test::namedByMember(&FloatTextCase::expected));

struct FormatFloatCase {
    const char* pattern;
    double value;
    const char* expected;
};

class FormatFloatTable : public ::testing::TestWithParam<FormatFloatCase> {};

TEST_P(FormatFloatTable, Patterns) {
    const FormatFloatCase& c = GetParam();
    EXPECT_EQ(FormatFloat(c.pattern, c.value, FormatSettings{}), c.expected) << c.pattern;
}

// In a pattern, ',' asks for grouping with ThousandSeparator '.'. Halves round up: 2.5 with '0'
// gives 3, and 0.125 with '0.00' gives 0,13. 9.96 carries into 10,0. A negative value that rounds
// to zero loses its sign. ';' separates the positive, negative and zero sections, and the negative
// section supplies its own brackets instead of a minus.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatFloatTable,
    ::testing::Values(FormatFloatCase{"#,#0\" Bytes\"", 1234567, "1.234.567 Bytes"},
                      FormatFloatCase{"#,#0\" Bytes\"", 0, "0 Bytes"},
                      FormatFloatCase{"#,#0\" Bytes\"", 999, "999 Bytes"},
                      FormatFloatCase{"#,##0.00", 1234.5, "1.234,50"},
                      FormatFloatCase{"#,##0.00", -1234.5, "-1.234,50"},
                      FormatFloatCase{"0.00", 3.14159, "3,14"},
                      FormatFloatCase{"0", 2.5, "3"}, FormatFloatCase{"0.00", 0.125, "0,13"},
                      FormatFloatCase{"0.0", 9.96, "10,0"}, FormatFloatCase{"000", 7, "007"},
                      FormatFloatCase{"#.##", 0.5, ",5"}, FormatFloatCase{"0.0#", 1.2, "1,2"},
                      FormatFloatCase{"0.0", -0.04, "0,0"},
                      FormatFloatCase{"0;(0)", -5, "(5)"},
                      FormatFloatCase{"0;(0);'null'", 0, "null"},
                      FormatFloatCase{"'EUR' 0.00", 2, "EUR 2,00"}),
    tolva::test::namedBy([](const FormatFloatCase& c) { return std::string(c.pattern) + " " + c.expected; }));

// These are the settings used when none are passed. That is why FloatToStr(0.5) with no settings
// prints a decimal comma.
TEST(FormatSettings, ProcessWideGermanDefaults) {
    const FormatSettings& fs = formatSettings();
    EXPECT_EQ(fs.DecimalSeparator, ',');
    EXPECT_EQ(fs.ThousandSeparator, '.');
    EXPECT_EQ(fs.DateSeparator, '.');
    EXPECT_EQ(fs.TimeSeparator, ':');
    EXPECT_EQ(fs.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(fs.LongTimeFormat, "HH:mm:ss");
    EXPECT_EQ(FloatToStr(0.5), "0,5");
}

}  // namespace
