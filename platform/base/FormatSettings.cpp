/*
 * Converts between text and numbers under Delphi's rules, using either a FormatSettings passed in
 * or the single process-wide one. All integer parsers share parseInteger, which yields a sign, a
 * base and a magnitude; the typed wrappers then apply range or wrap rules. The Str* forms throw
 * ConvertError and the *Def forms return the default. Float parsing rewrites the text into C
 * syntax for from_chars, and FloatToStr rounds to 15 significant digits through to_chars.
 * FormatFloat picks a pattern section, analyses it into a NumberLayout, rounds and groups the
 * magnitude, and then adds the sign and the literal text.
 */
#include "platform/base/FormatSettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolva::base {

FormatSettings& formatSettings() {
    // A function-local static is built once, on the first call. Every caller gets the same object,
    // so a change made here is seen by every overload that takes no settings argument.
    static FormatSettings settings;
    return settings;
}

namespace {

// Parses Delphi's integer syntax into a magnitude; `maxHexDigitsValue` is the largest magnitude
// that hexadecimal may reach (the unsigned width of the target type).
bool parseInteger(std::string_view s, bool& negative, bool& hex, std::uint64_t& magnitude,
                  std::uint64_t maxMagnitude) {
    // Only leading blanks are skipped. A trailing blank reaches the digit loop and fails there.
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Text that ends after the sign or prefix, such as "-" or "$", has no digits and fails.
    if (i == s.size()) return false;
    const unsigned base = hex ? 16 : 10;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // value*base+digit stays within maxMagnitude exactly when value <=
        // (maxMagnitude-digit)/base. For example, with the 32-bit limit, 0xFFFFFFF followed by F
        // passes (0xFFFFFFF0/16 = 0xFFFFFFF), but any ninth hex digit fails.
        if (value > (maxMagnitude - digit) / base) return false;
        value = value * base + digit;
    }
    magnitude = value;
    return true;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

bool TryStrToInt(std::string_view text, int& value) noexcept {
    bool negative, hex;
    std::uint64_t magnitude;
    if (!parseInteger(text, negative, hex, magnitude, 0xFFFFFFFFull)) return false;
    if (hex) {
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        // Negation wraps modulo 2^32, so "-$1" gives bits 0xFFFFFFFF and ends up as -1.
        if (negative) bits = 0u - bits;
        value = static_cast<int>(bits);
        return true;
    }
    // A negative decimal may be one larger, so "-2147483648" is accepted and "2147483648" fails.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit) return false;
    // The negation is done in 64 bits because 2147483648 cannot be negated as an int.
    value = negative ? static_cast<int>(0 - static_cast<std::int64_t>(magnitude))
                     : static_cast<int>(magnitude);
    return true;
}

int StrToInt(std::string_view text) {
    int value = 0;
    if (!TryStrToInt(text, value))
        throw ConvertError(quoted(text) + " is not a valid integer value");
    return value;
}

int StrToIntDef(std::string_view text, int defaultValue) noexcept {
    int value = 0;
    // A failed parse and a parsed value equal to the default cannot be told apart.
    return TryStrToInt(text, value) ? value : defaultValue;
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept {
    bool negative, hex;
    std::uint64_t magnitude;
    if (!parseInteger(text, negative, hex, magnitude, std::numeric_limits<std::uint64_t>::max()))
        return false;
    if (hex) {
        // Hexadecimal wraps modulo 2^64, so "$FFFFFFFFFFFFFFFF" gives -1.
        std::uint64_t bits = negative ? 0ull - magnitude : magnitude;
        value = static_cast<std::int64_t>(bits);
        return true;
    }
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    if (magnitude > limit) return false;
    // Subtracting from 0 in unsigned arithmetic avoids signed overflow. A magnitude of
    // 9223372036854775808 keeps its bits and becomes the minimum int64.
    value = negative ? static_cast<std::int64_t>(0ull - magnitude)
                     : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int64_t StrToInt64(std::string_view text) {
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value))
        throw ConvertError(quoted(text) + " is not a valid integer value");
    return value;
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) noexcept {
    std::int64_t value = 0;
    return TryStrToInt64(text, value) ? value : defaultValue;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string IntToHex(std::int64_t value, int digits) {
    char buf[32];
    // Casting to unsigned makes negative values print in two's complement: -1 gives
    // "FFFFFFFFFFFFFFFF".
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(value), 16);
    std::string hex(buf, res.ptr);
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    // `digits` only pads and never cuts. IntToHex(255, 1) gives "FF", and a zero or negative
    // `digits` adds nothing.
    if (static_cast<int>(hex.size()) < digits) hex.insert(0, digits - hex.size(), '0');
    return hex;
}

// --- Floating point -------------------------------------------------------------------------

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& fs) noexcept {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    // Only the settings' separator marks the fraction. With the default ',', the text "1.5" stops
    // at '.' and fails the end check.
    std::string normal;  // the text in C syntax for from_chars
    std::size_t i = b;
    if (i < e && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') normal += '-';
        ++i;
    }
    // This counts digits on both sides of the separator, so ",5" and "5," pass, while "," or "-"
    // alone fail.
    int digits = 0;
    while (i < e && text[i] >= '0' && text[i] <= '9') {
        normal += text[i++];
        ++digits;
    }
    if (i < e && text[i] == fs.DecimalSeparator) {
        ++i;
        normal += '.';
        while (i < e && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            ++digits;
        }
    }
    if (digits == 0) return false;
    // A separator with no digits after it leaves a trailing '.', which is dropped here: "5,"
    // becomes "5".
    if (normal.back() == '.') normal.pop_back();
    if (i < e && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < e && (text[i] == '+' || text[i] == '-')) normal += text[i++];
        int expDigits = 0;
        while (i < e && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            ++expDigits;
        }
        // An exponent mark without digits, as in "1e" or "1e+", fails.
        if (expDigits == 0) return false;
    }
    // Anything left over fails, such as a thousand separator, a second separator or letters.
    if (i != e) return false;
    double result = 0;
    auto res = std::from_chars(normal.data(), normal.data() + normal.size(), result);
    if (res.ec != std::errc() || res.ptr != normal.data() + normal.size()) return false;
    // Values too large for a double are rejected, either by from_chars or by this finite check.
    if (!std::isfinite(result)) return false;
    value = result;
    return true;
}

bool TryStrToFloat(std::string_view text, double& value) noexcept {
    return TryStrToFloat(text, value, formatSettings());
}

double StrToFloat(std::string_view text, const FormatSettings& fs) {
    double value = 0;
    if (!TryStrToFloat(text, value, fs))
        throw ConvertError(quoted(text) + " is not a valid floating point value");
    return value;
}

double StrToFloat(std::string_view text) { return StrToFloat(text, formatSettings()); }

double StrToFloatDef(std::string_view text, double defaultValue) noexcept {
    double value = 0;
    return TryStrToFloat(text, value) ? value : defaultValue;
}

namespace {

// Significant digits (no trailing zeros) and decimal exponent of |value| rounded to `precision`
// digits: |value| = d.ddd * 10^exponent.
void significantDigits(double value, int precision, std::string& digits, int& exponent) {
    char buf[64];
    // Scientific notation with precision-1 fraction digits gives exactly `precision` rounded
    // significant digits. For example, 123.456 at 15 gives "1.23456000000000e+02", which becomes
    // digits "123456" and exponent 2 after trimming.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                             precision - 1);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto ePos = text.find('e');
    digits.clear();
    for (char c : text.substr(0, ePos))
        if (c != '.') digits += c;
    // Skips the 'e' and a '+', but keeps a '-' for from_chars.
    std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace

std::string FloatToStr(double value, const FormatSettings& fs) {
    // Zero and non-finite values are answered before significantDigits, so zero never reaches the
    // exponent logic.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    std::string digits;
    int exponent = 0;
    significantDigits(value, 15, digits, exponent);
    std::string out = value < 0 ? "-" : "";
    // Exponent 15 or more means 16 or more integer digits, and below -5 means under 0.00001. So
    // 1.5e20 gives "1,5E20" and 1e-7 gives "1E-7".
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += fs.DecimalSeparator;
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    if (exponent >= 0) {
        const auto intLen = static_cast<std::size_t>(exponent) + 1;
        // For 1500 the digits are "15" and the exponent is 3, so intLen is 4 and two zeros are
        // appended, giving "1500".
        if (digits.size() <= intLen) {
            out += digits;
            out.append(intLen - digits.size(), '0');
        } else {
            // For 123.456 intLen is 3, which gives "123,456".
            out.append(digits, 0, intLen);
            out += fs.DecimalSeparator;
            out.append(digits, intLen);
        }
    } else {
        out += '0';
        out += fs.DecimalSeparator;
        // For 0.00123 the exponent is -3, so two zeros come before "123": "0,00123".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string FloatToStr(double value) { return FloatToStr(value, formatSettings()); }

namespace {

// A ';' inside quotes does not split the pattern, and an unclosed quote runs to the end. The
// result always holds at least one section, which is empty for an empty pattern.
std::vector<std::string_view> splitSections(std::string_view pattern) {
    std::vector<std::string_view> sections;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            sections.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    sections.push_back(pattern.substr(start));
    return sections;
}

struct NumberLayout {
    std::string prefix, suffix;  // literal text around the number
    int minIntDigits = 0;
    int minFracDigits = 0;
    int maxFracDigits = 0;
    bool thousands = false;
    bool hasPlaceholder = false;
};

// "#,##0.00" gives thousands on, minIntDigits 1 (from the first '0' to the point), and two
// fraction digits both minimum and maximum.
NumberLayout analyse(std::string_view section) {
    NumberLayout layout;
    bool inNumber = false, afterPoint = false, seenZeroBefore = false;
    int digitsBefore = 0, zeroStart = -1;
    std::string pending;  // literal text seen since the last placeholder
    char quote = 0;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                pending += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        // A ',' after the point is not a placeholder and is kept as literal text.
        if (c == '0' || c == '#' || c == '.' || (c == ',' && !afterPoint)) {
            if (!inNumber) {
                layout.prefix = pending;
                inNumber = true;
            }
            // Literal text between placeholders is not placed inside the number.
            pending.clear();
            if (c == '.') {
                afterPoint = true;
            } else if (c == ',') {
                layout.thousands = true;
            } else if (!afterPoint) {
                layout.hasPlaceholder = true;
                if (c == '0' && !seenZeroBefore) {
                    seenZeroBefore = true;
                    zeroStart = digitsBefore;
                }
                ++digitsBefore;
            } else {
                layout.hasPlaceholder = true;
                ++layout.maxFracDigits;
                // The minimum is the position of the last '0', so "0.#0" requires two fraction
                // digits.
                if (c == '0') layout.minFracDigits = layout.maxFracDigits;
            }
            continue;
        }
        pending += c;
    }
    // A section without placeholders keeps all its literal text as the prefix.
    if (inNumber)
        layout.suffix = pending;
    else
        layout.prefix = pending;
    // Placeholders before the first '0' do not count, so "#0#" needs two integer digits.
    if (seenZeroBefore) layout.minIntDigits = digitsBefore - zeroStart;
    return layout;
}

// Rounds |value| half away from zero at `fracDigits` decimals, working on the shortest decimal
// form of the double so that 2.5 gives 3 and 0.125 gives 0.13, as Delphi does.
void roundDecimal(double magnitude, int fracDigits, std::string& intPart, std::string& fracPart) {
    char buf[400];
    // Fixed notation of any double fits: the largest one has 309 integer digits.
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed);
    const std::string text(buf, res.ptr);
    const auto point = text.find('.');
    intPart = text.substr(0, point);
    fracPart = point == std::string::npos ? "" : text.substr(point + 1);
    // Fraction digits that are already short are padded with zeros and need no rounding.
    if (static_cast<int>(fracPart.size()) <= fracDigits) {
        fracPart.append(fracDigits - fracPart.size(), '0');
        return;
    }
    // Only the first dropped digit decides. For 0.125 at two decimals that digit is '5', so it
    // rounds up to 0.13.
    const bool up = fracPart[fracDigits] >= '5';
    fracPart.resize(fracDigits);
    if (!up) return;
    std::string digits = intPart + fracPart;
    int i = static_cast<int>(digits.size()) - 1;
    // The carry runs through the integer and fraction digits together. For 9.995 at two decimals,
    // "999" becomes "000", a '1' is prepended, and the result is 10 and 00.
    for (; i >= 0; --i) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            break;
        }
    }
    if (i < 0) digits.insert(0, 1, '1');
    // With fracDigits 0 the fraction part comes out empty.
    intPart = digits.substr(0, digits.size() - fracDigits);
    fracPart = digits.substr(digits.size() - fracDigits);
}

std::string formatWithLayout(double magnitude, const NumberLayout& layout, const FormatSettings& fs,
                             bool& isZero) {
    std::string intPart, fracPart;
    roundDecimal(magnitude, layout.maxFracDigits, intPart, fracPart);
    // Zero is judged after rounding but before trimming, so -0.001 with "0.00" counts as zero and
    // gets no minus sign.
    isZero = intPart.find_first_not_of('0') == std::string::npos &&
             fracPart.find_first_not_of('0') == std::string::npos;
    while (static_cast<int>(fracPart.size()) > layout.minFracDigits && fracPart.back() == '0')
        fracPart.pop_back();
    // Without a '0' before the point, a zero integer part vanishes entirely: "#.##" formats 0.5 as
    // ",5".
    intPart.erase(0, intPart.find_first_not_of('0'));
    if (static_cast<int>(intPart.size()) < layout.minIntDigits)
        intPart.insert(0, layout.minIntDigits - intPart.size(), '0');
    if (layout.thousands && intPart.size() > 3) {
        std::string grouped;
        const std::size_t lead = intPart.size() % 3;
        for (std::size_t i = 0; i < intPart.size(); ++i) {
            // Separators go where the remaining digit count is a multiple of three. "1234567" has
            // lead 1, so they go before indexes 1 and 4, giving "1.234.567".
            if (i != 0 && (i + 3 - lead) % 3 == 0) grouped += fs.ThousandSeparator;
            grouped += intPart[i];
        }
        intPart = grouped;
    }
    std::string out = intPart;
    if (!fracPart.empty()) {
        out += fs.DecimalSeparator;
        out += fracPart;
    }
    return out;
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value, const FormatSettings& fs) {
    // An empty pattern, NaN or an infinity falls back to FloatToStr.
    if (pattern.empty() || !std::isfinite(value)) return FloatToStr(value, fs);
    const auto sections = splitSections(pattern);
    std::string_view section = sections[0];
    bool ownNegativeSection = false;
    // An empty negative section falls back to the first section, which then needs the minus sign
    // added.
    if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
        section = sections[1];
        ownNegativeSection = true;
    } else if (value == 0 && sections.size() > 2 && !sections[2].empty()) {
        section = sections[2];
    }
    const NumberLayout layout = analyse(section);
    // A section with only literal text prints that text and no number.
    if (!layout.hasPlaceholder) return layout.prefix + layout.suffix;
    bool isZero = false;
    std::string number = formatWithLayout(std::fabs(value), layout, fs, isZero);
    // A chosen negative section brings its own sign. Otherwise the minus goes before the prefix.
    const bool minus = value < 0 && !ownNegativeSection && !isZero;
    return (minus ? "-" : "") + layout.prefix + number + layout.suffix;
}

std::string FormatFloat(std::string_view pattern, double value) {
    return FormatFloat(pattern, value, formatSettings());
}

}  // namespace tolva::base
