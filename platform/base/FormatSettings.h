#pragma once
// Process-wide number and date formats and the Delphi-compatible conversions that use them.
// Nothing here depends on the host's C or Qt locale: the separators and names come from the one
// FormatSettings object (German defaults), numbers are converted with <charconv>.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolva::base {

// A text that is not a valid number (or date). Messages are those of Delphi's conversion routines,
// e.g. "'12a' is not a valid integer value".
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormatSettings {
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
    char DateSeparator = '.';   // what "/" in a date pattern stands for
    char TimeSeparator = ':';   // what ":" in a date pattern stands for
    std::string ShortDateFormat = "dd.MM.yyyy";
    std::string LongDateFormat = "dddd, d. MMMM yyyy";
    std::string ShortTimeFormat = "HH:mm:ss";
    std::string LongTimeFormat = "HH:mm:ss";
    std::string TimeAMString = "";
    std::string TimePMString = "";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                                "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    std::array<std::string, 12> LongMonthNames{"Januar", "Februar", "März",     "April",
                                               "Mai",    "Juni",    "Juli",     "August",
                                               "September", "Oktober", "November", "Dezember"};
    // Index 0 is Sunday, as in Delphi.
    std::array<std::string, 7> ShortDayNames{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    std::array<std::string, 7> LongDayNames{"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                            "Donnerstag", "Freitag", "Samstag"};
};

// The process-wide settings. Change them only during start-up, before other threads run; every
// conversion below without an explicit settings argument reads this object.
FormatSettings& formatSettings();

// --- Integers -------------------------------------------------------------------------------
// Delphi's rules: leading blanks, an optional sign, then decimal digits or hexadecimal digits after
// "$", "x", "X", "0x" or "0X"; the digits must fill the rest of the text (a trailing blank fails).
// Decimal values must fit the type; hexadecimal values may use the full unsigned width and wrap
// ("$FFFFFFFF" is -1).
bool TryStrToInt(std::string_view text, int& value) noexcept;
int StrToInt(std::string_view text);  // throws ConvertError
int StrToIntDef(std::string_view text, int defaultValue) noexcept;
bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept;
std::int64_t StrToInt64(std::string_view text);  // throws ConvertError
std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) noexcept;

std::string IntToStr(std::int64_t value);
// Upper-case hexadecimal, at least `digits` digits (Delphi IntToHex).
std::string IntToHex(std::int64_t value, int digits);

// --- Floating point -------------------------------------------------------------------------
// Leading and trailing blanks, an optional sign, digits with at most one decimal separator of the
// settings and an optional exponent ("E"/"e", sign, digits). Thousand separators are not accepted.
bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& fs) noexcept;
bool TryStrToFloat(std::string_view text, double& value) noexcept;
double StrToFloat(std::string_view text, const FormatSettings& fs);  // throws ConvertError
double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double defaultValue) noexcept;

// Delphi's general format with 15 significant digits: fixed notation unless the value has more
// than 15 integer digits or is below 0.00001, then "1,5E20" / "1E-7".
std::string FloatToStr(double value, const FormatSettings& fs);
std::string FloatToStr(double value);

// Delphi's FormatFloat for the pattern characters "0", "#", "." (decimal separator), "," (thousand
// separators), quoted literals ("..." or '...'), and up to three sections "positive;negative;zero".
// Other characters are copied. Scientific patterns ("E+") are not supported.
std::string FormatFloat(std::string_view pattern, double value, const FormatSettings& fs);
std::string FormatFloat(std::string_view pattern, double value);

}  // namespace tolva::base
