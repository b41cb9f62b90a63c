/*
 * Converts between a day count held in a double (whole days since 1899-12-30, the fraction being
 * the time of day) and calendar parts, and formats such values by pattern. Encoding goes through
 * DaysFromCivil, rebased by kEpochOffset. Decoding goes through split, which yields whole days and
 * rounded milliseconds, and then through civilFromDays with the offset added back. Now reads the
 * realtime clock as local time and builds its value with EncodeDate and EncodeTime. FormatDateTime
 * makes a DateFormatter, which decodes the value once and walks the pattern, recursing into the
 * FormatSettings' own formats for c, t, tt, ddddd and dddddd.
 */
#include "platform/base/DateTime.h"

#include <cmath>
#include <ctime>
#include <string>

namespace tolva::base {
namespace {

constexpr double kMsPerDay = 86400000.0;

// Inverse of DaysFromCivil: shifts days since 1970-01-01 to a count from 0000-03-01 and splits it
// into 400-year eras of 146097 days, with years starting in March so the leap day comes last.
// Example z = 0: 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, d 1, m 1, year 1970,
// so 1970-01-01.
DateParts civilFromDays(long long z) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative counts instead of toward
    // zero.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    return {static_cast<int>(y + (m <= 2)), m, d};
}

// Constant-initialised, so DateTime values built during other files' static initialisation see it.
constexpr long long kEpochOffset = DaysFromCivil(1899, 12, 30);

// Whole days (1899-12-30 = 0) and milliseconds of the day, the rounding carried into the day.
void split(DateTime value, long long& days, long long& ms) {
    // trunc goes toward zero and fabs takes the fraction's size, so -1.25 gives days -1 and
    // 21600000 ms (06:00), keeping the fraction as the time of day for negative values.
    const double whole = std::trunc(value.Value);
    days = static_cast<long long>(whole);
    ms = std::llround(std::fabs(value.Value - whole) * kMsPerDay);
    // Rounding can reach a whole day (0.9999999999 gives 86400000 ms); it is carried into the next
    // day so that hour 24 never appears.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
}

}  // namespace

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The 0 for a bad month makes TryEncodeDate reject every day, since a day must be at least 1.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, DateTime& result) noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    // DaysFromCivil counts from 1970-01-01; subtracting the offset rebases the count to
    // 1899-12-30.
    result = DateTime(static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset));
    return true;
}

DateTime EncodeDate(int year, int month, int day) {
    DateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw ConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int milliSecond, DateTime& result) noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        milliSecond < 0 || milliSecond > 999)
        return false;
    // Example 06:00:00.000 is 21600000 ms, a fraction of 0.25; the range checks keep the result
    // below 1.
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + milliSecond;
    result = DateTime(ms / kMsPerDay);
    return true;
}

DateTime EncodeTime(int hour, int minute, int second, int milliSecond) {
    DateTime result;
    if (!TryEncodeTime(hour, minute, second, milliSecond, result))
        throw ConvertError("Invalid argument to time encode");
    return result;
}

// split's days are counted from 1899-12-30; adding the offset gives the 1970-based count that
// civilFromDays expects.
DateParts DecodeDate(DateTime value) {
    long long days, ms;
    split(value, days, ms);
    return civilFromDays(days + kEpochOffset);
}

// split keeps ms below 86400000, so Hour is 0..23. Example 45296789 ms gives 12:34:56.789.
TimeParts DecodeTime(DateTime value) {
    long long days, ms;
    split(value, days, ms);
    TimeParts t;
    t.MilliSecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    t.Second = static_cast<int>(ms % 60);
    ms /= 60;
    t.Minute = static_cast<int>(ms % 60);
    t.Hour = static_cast<int>(ms / 60);
    return t;
}

void DecodeDate(DateTime value, int& year, int& month, int& day) {
    const DateParts d = DecodeDate(value);
    year = d.Year;
    month = d.Month;
    day = d.Day;
}

void DecodeTime(DateTime value, int& hour, int& minute, int& second, int& milliSecond) {
    const TimeParts t = DecodeTime(value);
    hour = t.Hour;
    minute = t.Minute;
    second = t.Second;
    milliSecond = t.MilliSecond;
}

int DayOfWeek(DateTime value) {
    long long days, ms;
    split(value, days, ms);
    // 1899-12-30 was a Saturday (7).
    long long r = (days + 6) % 7;
    // C++ keeps the dividend's sign in %, so days before 1899-12-30 give a negative remainder.
    // Example days -1: (5) gives 6, Friday; days 0 gives 7, Saturday.
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

DateTime Now() {
    timespec ts{};
    // The seconds and nanoseconds of one reading are used, so the milliseconds belong to the same
    // second.
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0. A leap second (tm_sec 60) is clamped to 59,
    // since EncodeTime would throw on it.
    const DateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const DateTime time =
        EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000));
    return DateTime(date.Value + time.Value);
}

// For any date after 1899-12-30 trunc is the floor, leaving midnight of today.
DateTime Date() { return DateTime(std::trunc(Now().Value)); }

DateTime Time() {
    const DateTime now = Now();
    return DateTime(now.Value - std::trunc(now.Value));
}

namespace {

// ASCII only; the pattern letters are all ASCII.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool startsWithNoCase(std::string_view text, std::size_t pos, std::string_view what) {
    // A match that would run past the end of the text is no match.
    if (pos + what.size() > text.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (upper(text[pos + i]) != upper(what[i])) return false;
    return true;
}

// Pads with zeros up to width and never cuts: 7 at width 2 gives "07", 2024 at width 2 stays
// "2024".
void appendPadded(std::string& out, long long number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

// Looks only after the h (from), skipping quoted literals, so "hh:nn am/pm" is 12-hour while a
// marker before the h is not seen.
bool usesTwelveHourClock(std::string_view pattern, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (startsWithNoCase(pattern, i, "am/pm") || startsWithNoCase(pattern, i, "a/p") ||
                   startsWithNoCase(pattern, i, "ampm")) {
            return true;
        }
    }
    return false;
}

class DateFormatter {
public:
    DateFormatter(DateTime value, const FormatSettings& fs) : value_(value), fs_(fs) {
        date_ = DecodeDate(value);
        time_ = DecodeTime(value);
    }

    void append(std::string& out, std::string_view pattern, int depth) {
        // The top call is depth 0; a format that nests its own formats is cut off at the third
        // level, where nothing is appended.
        if (depth > 2) return;  // a format that names itself
        // Quotes, '/' and ':' continue before this is set, so in "hh:mm" the mm still follows h
        // and gives minutes.
        char lastToken = 0;
        std::size_t i = 0;
        while (i < pattern.size()) {
            const char c = pattern[i];
            const char token = upper(c);
            // Copied without the quotes; an unclosed literal runs to the end of the pattern.
            if (c == '"' || c == '\'') {
                const auto end = pattern.find(c, i + 1);
                const auto stop = end == std::string_view::npos ? pattern.size() : end;
                out.append(pattern.substr(i + 1, stop - i - 1));
                i = stop == pattern.size() ? stop : stop + 1;
                continue;
            }
            if (c == '/') {
                out += fs_.DateSeparator;
                ++i;
                continue;
            }
            if (c == ':') {
                out += fs_.TimeSeparator;
                ++i;
                continue;
            }
            if (token == 'A') {
                // appendAmPm says how many characters it used, 1 for a lone A copied as text.
                i += appendAmPm(out, pattern, i);
                continue;
            }
            // A run of one letter in either case counts as one token: "dDdD" is count 4, the long
            // day name.
            std::size_t count = 1;
            while (i + count < pattern.size() && upper(pattern[i + count]) == token) ++count;
            switch (token) {
                case 'Y':
                    // One y or two give the year modulo 100, "yyy" and longer give four digits.
                    if (count <= 2)
                        appendPadded(out, date_.Year % 100, 2);
                    else
                        appendPadded(out, date_.Year, 4);
                    break;
                case 'M':
                    // lastToken is local to this call, so an h in an enclosing pattern does not
                    // make a nested format's m a minute.
                    if (lastToken == 'H' && count <= 2) {
                        appendPadded(out, time_.Minute, count == 1 ? 1 : 2);
                    } else if (count <= 2) {
                        appendPadded(out, date_.Month, static_cast<int>(count));
                    } else if (count == 3) {
                        out += fs_.ShortMonthNames[date_.Month - 1];
                    } else {
                        out += fs_.LongMonthNames[date_.Month - 1];
                    }
                    break;
                case 'D':
                    // Five d's give ShortDateFormat, six or more LongDateFormat; DayOfWeek's 1..7
                    // index the day names.
                    if (count <= 2)
                        appendPadded(out, date_.Day, static_cast<int>(count));
                    else if (count == 3)
                        out += fs_.ShortDayNames[DayOfWeek(value_) - 1];
                    else if (count == 4)
                        out += fs_.LongDayNames[DayOfWeek(value_) - 1];
                    else if (count == 5)
                        append(out, fs_.ShortDateFormat, depth + 1);
                    else
                        append(out, fs_.LongDateFormat, depth + 1);
                    break;
                case 'H': {
                    int hour = time_.Hour;
                    // Example 00 gives 12 and 13 gives 1 when an am/pm marker follows.
                    if (usesTwelveHourClock(pattern, i + count)) {
                        hour %= 12;
                        if (hour == 0) hour = 12;
                    }
                    appendPadded(out, hour, count == 1 ? 1 : 2);
                    break;
                }
                case 'N':
                    appendPadded(out, time_.Minute, count == 1 ? 1 : 2);
                    break;
                case 'S':
                    appendPadded(out, time_.Second, count == 1 ? 1 : 2);
                    break;
                case 'Z':
                    // z and zz print without padding, zzz and longer with three digits.
                    appendPadded(out, time_.MilliSecond, count < 3 ? 1 : 3);
                    break;
                case 'T':
                    append(out, count == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, depth + 1);
                    break;
                case 'C':
                    append(out, fs_.ShortDateFormat, depth + 1);
                    // The time part is left out only when it is exactly 00:00:00.000 after
                    // rounding.
                    if (time_ != TimeParts{}) {
                        out += ' ';
                        append(out, fs_.LongTimeFormat, depth + 1);
                    }
                    break;
                default:
                    // Unknown letters are copied as the whole run in one step.
                    out.append(pattern.substr(i, count));
                    i += count;
                    continue;  // literal text does not end an "h ... m" pair
            }
            lastToken = token;
            i += count;
        }
    }

private:
    // Returns the number of pattern characters consumed.
    std::size_t appendAmPm(std::string& out, std::string_view pattern, std::size_t i) {
        // am/pm and a/p copy the chosen half from the pattern itself, keeping its case: "AM/PM" at
        // 15:00 gives "PM"; only ampm uses the FormatSettings strings.
        const bool pm = time_.Hour >= 12;
        if (startsWithNoCase(pattern, i, "am/pm")) {
            out.append(pattern.substr(pm ? i + 3 : i, 2));
            return 5;
        }
        if (startsWithNoCase(pattern, i, "a/p")) {
            out += pattern[pm ? i + 2 : i];
            return 3;
        }
        if (startsWithNoCase(pattern, i, "ampm")) {
            out += pm ? fs_.TimePMString : fs_.TimeAMString;
            return 4;
        }
        out += pattern[i];
        return 1;
    }

    DateTime value_;
    // A reference: the formatter lives only inside FormatDateTime's call, while the settings
    // passed to it are alive.
    const FormatSettings& fs_;
    DateParts date_;
    TimeParts time_;
};

}  // namespace

std::string FormatDateTime(std::string_view pattern, DateTime value, const FormatSettings& fs) {
    std::string out;
    DateFormatter formatter(value, fs);
    // An empty pattern formats as "c", date and time when the time is not midnight.
    formatter.append(out, pattern.empty() ? std::string_view("c") : pattern, 0);
    return out;
}

std::string FormatDateTime(std::string_view pattern, DateTime value) {
    // Uses the settings formatSettings() returns at this call.
    return FormatDateTime(pattern, value, formatSettings());
}

std::string DateToStr(DateTime value) {
    return FormatDateTime(formatSettings().ShortDateFormat, value);
}

std::string TimeToStr(DateTime value) {
    return FormatDateTime(formatSettings().LongTimeFormat, value);
}

std::string DateTimeToStr(DateTime value) { return FormatDateTime("c", value); }

}  // namespace tolva::base
