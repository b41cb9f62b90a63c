/*
 * Checks conversions between calendar parts and serial values, which count days from 1899-12-30
 * and keep the time of day as the fraction. It also checks how such values are formatted by
 * pattern. Table tests pair dates with serials, and patterns with the text expected for one fixed
 * sample. The other tests cover refused parts, negative serials, rounding at midnight, weekdays,
 * the clock, and separators taken from FormatSettings.
 */
#include "platform/base/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/TestNames.h"

using namespace tolva::base;

namespace {

struct SerialCase {
    int year, month, day;
    double serial;
};

class DateSerialTable : public ::testing::TestWithParam<SerialCase> {};

// Each row is checked both ways. For example, 2000-01-01 must encode to 36526, and decoding 36526
// must give back 2000, 1, 1.
TEST_P(DateSerialTable, EncodesAndDecodesDelphiSerials) {
    const SerialCase& c = GetParam();
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day).Value, c.serial);
    EXPECT_EQ(DecodeDate(DateTime(c.serial)), (DateParts{c.year, c.month, c.day}));
}

// The rows cover the epoch itself (0), one day on each side of it, a leap day, and the extremes
// year 1 and year 9999. This exercises negative serials and the full range.
INSTANTIATE_TEST_SUITE_P(Table, DateSerialTable,
                         ::testing::Values(SerialCase{1899, 12, 30, 0}, SerialCase{1900, 1, 1, 2},
                                           SerialCase{1899, 12, 29, -1},
                                           SerialCase{2000, 1, 1, 36526},
                                           SerialCase{2024, 2, 29, 45351},
                                           SerialCase{1, 1, 1, -693593},
                                           SerialCase{9999, 12, 31, 2958465}),
                         tolva::test::namedBy([](const SerialCase& c) {
                             // Test names are built from the date parts, for example 2024_2_29.
                             return std::to_string(c.year) + "_" + std::to_string(c.month) + "_" + std::to_string(c.day);
                         }));

// 1900-02-29 is refused under the Gregorian rule: 1900 is divisible by 100 but not by 400.
TEST(DateTime, InvalidPartsAreRefused) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), ConvertError);
    EXPECT_THROW(EncodeDate(1900, 2, 29), ConvertError);  // not a leap year
    EXPECT_THROW(EncodeDate(2024, 13, 1), ConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), ConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), ConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), ConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), ConvertError);
    // Set to 5.0 beforehand, so the check below shows that a failed TryEncodeDate leaves its
    // output unchanged.
    DateTime untouched(5.0);
    EXPECT_FALSE(TryEncodeDate(2023, 4, 31, untouched));
    EXPECT_EQ(untouched.Value, 5.0);
}

TEST(DateTime, TimeOfDayRoundTripsAndNegativeSerials) {
    // A time must survive to the millisecond, including the last millisecond of a day.
    const DateTime t = EncodeTime(12, 34, 56, 789);
    EXPECT_EQ(DecodeTime(t), (TimeParts{12, 34, 56, 789}));
    EXPECT_EQ(DecodeTime(EncodeTime(23, 59, 59, 999)), (TimeParts{23, 59, 59, 999}));
    // -1.25 is 1899-12-29 06:00: the fraction stays the time of day before 1899-12-30.
    EXPECT_EQ(DecodeDate(DateTime(-1.25)), (DateParts{1899, 12, 29}));
    // The day is taken from -1, and the time from the 0.25 fraction: 0.25 of 24 hours is 06:00.
    EXPECT_EQ(DecodeTime(DateTime(-1.25)), (TimeParts{6, 0, 0, 0}));
    // A value a hair below midnight rounds into the next day, date included.
    const DateTime almost(EncodeDate(2024, 3, 5).Value + 0.9999999999);
    // 0.9999999999 of a day is 86399.99999 seconds. This rounds to 86400000 ms, a full day, which
    // carries into 2024-03-06 00:00:00.000.
    EXPECT_EQ(DecodeDate(almost), (DateParts{2024, 3, 6}));
    EXPECT_EQ(DecodeTime(almost), (TimeParts{0, 0, 0, 0}));
    // Weekdays count from Sunday as 1. So Monday gives 2, Saturday gives 7, and serial -1
    // (1899-12-29) gives Friday, 6.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);  // Monday
    EXPECT_EQ(DayOfWeek(DateTime(0)), 7);             // 1899-12-30, a Saturday
    EXPECT_EQ(DayOfWeek(DateTime(-1)), 6);
}

// Date must equal Now with the time cut off.
TEST(DateTime, NowAndDateAgree) {
    const DateTime date = Date();
    const DateTime now = Now();
    // So Date is a whole number, not above Now, and less than a day below it. The 1e-9 tolerance
    // absorbs floating error.
    EXPECT_EQ(std::trunc(date.Value), date.Value);
    EXPECT_LE(date.Value, now.Value);
    EXPECT_LT(now.Value - date.Value, 1.0 + 1e-9);
    // This only rules out a clock that reads near zero.
    EXPECT_GT(now.Value, EncodeDate(2020, 1, 1).Value);
}

struct PatternCase {
    const char* pattern;
    const char* expected;
};

class FormatDateTimeTable : public ::testing::TestWithParam<PatternCase> {};

// Tuesday, 2024-03-05 14:07:09.045
DateTime sample() {
    return DateTime(EncodeDate(2024, 3, 5).Value + EncodeTime(14, 7, 9, 45).Value);
}

// Every pattern is rendered with default FormatSettings, which supply the separators and the
// German day and month names in the table.
TEST_P(FormatDateTimeTable, DelphiPatternLetters) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(FormatDateTime(c.pattern, sample(), FormatSettings{}), c.expected) << c.pattern;
}

// In the last row, 't' is the short-time letter. So Log_yyyy.txt becomes Log_2024. followed by
// 14:07:09, the literal x, and 14:07:09 again. Text in single or double quotes is copied as
// written.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDateTimeTable,
    ::testing::Values(
        PatternCase{"yyyy-mm-dd hh:nn:ss", "2024-03-05 14:07:09"},
        PatternCase{"YYYY_MM_DD_HH_NN_SS_ZZZ", "2024_03_05_14_07_09_045"},
        PatternCase{"yyyymmddhhnnss", "20240305140709"},
        PatternCase{"dd.MM.yyyy HH:mm:ss", "05.03.2024 14:07:09"},  // mm after hh: minutes
        PatternCase{"hh\"h\"mm", "14h07"},                           // literal in between
        PatternCase{"mm:ss", "03:09"},                               // no h before: month
        PatternCase{"d.m.yy", "5.3.24"}, PatternCase{"dd.MM.yy", "05.03.24"},
        PatternCase{"dd/mm/yyyy", "05.03.2024"},  // "/" is the date separator
        PatternCase{"h:n:s.z", "14:7:9.45"}, PatternCase{"ddd, d. mmm", "Di, 5. Mär"},
        PatternCase{"dddd, d. mmmm yyyy", "Dienstag, 5. März 2024"},
        PatternCase{"ddddd", "05.03.2024"}, PatternCase{"c", "05.03.2024 14:07:09"},
        PatternCase{"", "05.03.2024 14:07:09"}, PatternCase{"tt", "14:07:09"},
        PatternCase{"'yyyy' yyyy", "yyyy 2024"}, PatternCase{"hh:nn am/pm", "02:07 pm"},
        PatternCase{"h A/P", "2 P"}, PatternCase{"'Log_'yyyy'.txt'", "Log_2024.txt"},
        // "t" is a pattern letter even inside a word, as in Delphi.
        PatternCase{"Log_yyyy.txt", "Log_2024.14:07:09x14:07:09"}),
    tolva::test::namedByMember(&PatternCase::pattern));

// The '/' and ':' in a pattern take DateSeparator and TimeSeparator from the settings passed in,
// so here the date gets dashes and the time gets a dot.
TEST(FormatDateTime, SeparatorsComeFromTheSettings) {
    FormatSettings fs;
    fs.DateSeparator = '-';
    fs.TimeSeparator = '.';
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", sample(), fs), "2024-03-05 14.07");
    // 'c' applied to a whole-day value leaves out the time part.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5), FormatSettings{}), "05.03.2024");
    // Serial 0 is midnight, which 12-hour form shows as 12 am.
    EXPECT_EQ(FormatDateTime("hh am/pm", DateTime(0), FormatSettings{}), "12 am");
    EXPECT_EQ(DateToStr(EncodeDate(2001, 12, 24)), "24.12.2001");
}

}  // namespace
