/*
 * Parses "yyyymmdd" texts by fixed positions, checking the digits before passing the numbers to
 * base::TryEncodeDate. It also provides the package cut-over date, parsed once.
 */
#include "tarvex/abdata/FileDate.h"

#include <string>

#include "platform/base/FormatSettings.h"

namespace tolva::abdata {

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int digitsValue(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

bool ParseFileDate(std::string_view text, base::DateTime& date, bool raiseOnError) {
    const std::string_view year = text.substr(0, 4);
    const std::string_view month = text.size() > 4 ? text.substr(4, 2) : std::string_view{};
    const std::string_view day = text.size() > 6 ? text.substr(6, 2) : std::string_view{};
    // A part cut short by a short text fails its size test; for example, "202401" has a day of
    // length 0. Characters after the eighth are ignored.
    if (year.size() == 4 && month.size() == 2 && day.size() == 2 && allDigits(year) && allDigits(month) &&
        allDigits(day) && base::TryEncodeDate(digitsValue(year), digitsValue(month), digitsValue(day), date))
        return true;
    if (raiseOnError) {
        const char sep = base::formatSettings().DateSeparator;
        // The message shows the parts in day, month, year order with the program's date separator,
        // even when parts are short or empty.
        throw base::ConvertError("'" + std::string(day) + sep + std::string(month) + sep + std::string(year) +
                                 "' is not a valid date");
    }
    return false;
}

base::DateTime PackageCutOverDate() {
    // Asked for every package record: parsed once.
    static const base::DateTime date = [] {
        base::DateTime d;
        ParseFileDate("20100901", d, true);
        return d;
    }();
    return date;
}

}  // namespace tolva::abdata
