#pragma once
// A date and time value compatible with Delphi's TDateTime: days since 1899-12-30 as a double, the
// fraction being the time of day. Negative values count back from 1899-12-30; their fraction is still
// the time of day (-1.25 is 1899-12-29 06:00). All computations use the proleptic Gregorian calendar
// and never the host locale; Now() and Date() read the local time zone.
#include <compare>
#include <string>
#include <string_view>

#include "platform/base/FormatSettings.h"

namespace tolva::base {

struct DateTime {
    double Value = 0.0;

    constexpr DateTime() = default;
    constexpr explicit DateTime(double days) : Value(days) {}
    friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;
};

struct DateParts {
    int Year = 0, Month = 0, Day = 0;
    friend constexpr bool operator==(const DateParts&, const DateParts&) = default;
};
struct TimeParts {
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
    friend constexpr bool operator==(const TimeParts&, const TimeParts&) = default;
};

// Days since 1970-01-01 in the proleptic Gregorian calendar.
constexpr long long DaysFromCivil(int y, int m, int d) noexcept {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;  // 0 for an invalid month

// Year 1..9999, valid month and day. EncodeDate throws ConvertError "Invalid argument to date encode".
bool TryEncodeDate(int year, int month, int day, DateTime& result) noexcept;
DateTime EncodeDate(int year, int month, int day);
// Hour 0..23, minute and second 0..59, millisecond 0..999. Throws "Invalid argument to time encode".
bool TryEncodeTime(int hour, int minute, int second, int milliSecond, DateTime& result) noexcept;
DateTime EncodeTime(int hour, int minute, int second, int milliSecond);

DateParts DecodeDate(DateTime value);
TimeParts DecodeTime(DateTime value);  // rounded to the nearest millisecond
void DecodeDate(DateTime value, int& year, int& month, int& day);
void DecodeTime(DateTime value, int& hour, int& minute, int& second, int& milliSecond);
// 1 = Sunday ... 7 = Saturday, as Delphi's DayOfWeek.
int DayOfWeek(DateTime value);

DateTime Now();   // local date and time, millisecond resolution
DateTime Date();  // local date, time 00:00
DateTime Time();  // local time of day, date part 0

// Delphi FormatDateTime. Pattern letters (either case): c, d, dd, ddd, dddd, ddddd, dddddd, m, mm,
// mmm, mmmm (minutes instead of months right after an h/hh, literals in between allowed), yy, yyyy,
// h, hh, n, nn, s, ss, z, zzz, t, tt, am/pm, a/p, ampm, "/" (DateSeparator), ":" (TimeSeparator),
// and "..." / '...' literals; other characters are copied. An empty pattern means "c".
std::string FormatDateTime(std::string_view pattern, DateTime value, const FormatSettings& fs);
std::string FormatDateTime(std::string_view pattern, DateTime value);

std::string DateToStr(DateTime value);      // ShortDateFormat
std::string TimeToStr(DateTime value);      // LongTimeFormat
std::string DateTimeToStr(DateTime value);  // "c"

}  // namespace tolva::base
