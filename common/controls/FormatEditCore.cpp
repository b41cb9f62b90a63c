#include "common/controls/FormatEditCore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/base/TextEncoding.h"

namespace tolva::controls {
namespace {

std::u32string fromUtf8(std::string_view s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        if (const auto cp = base::nextCodePoint(s, i)) {
            out += *cp;
        } else {
            out += U'\uFFFD';  // a malformed byte stands for one character
            ++i;
        }
    }
    return out;
}

std::string toUtf8(std::u32string_view s)
{
    std::string out;
    for (char32_t cp : s)
        base::appendUtf8(out, cp);
    return out;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr double kIntLimit = 2147483647.0;

// Of a plain number out of a double's range ("1.5e400", "0.01e-400"): whether it is too small
// rather than too large, by the sign of its decimal magnitude.
bool looksTiny(std::string_view plain)
{
    const auto e = plain.find_first_of("eE");
    const std::string_view mantissa = plain.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = plain.substr(e + 1);
        if (!digits.empty() && digits[0] == '+')
            digits.remove_prefix(1);
        std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    }
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const auto firstDigit = whole.find_first_not_of("+-0");
    if (firstDigit != std::string_view::npos)
        return static_cast<long>(whole.size() - firstDigit) + exponent <= 0;
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const auto zeros = fraction.find_first_not_of('0');
    return zeros == std::string_view::npos || exponent - static_cast<long>(zeros) <= 0;
}

// A number of the right shape whose value the edit's type cannot hold: an integer beyond the
// platform's Integer, a float beyond or too near to 0 for a double. The text is well grouped.
enum class Unheld { No, Above, Below, TooSmall };
Unheld unheldNumber(std::string_view text, bool isInteger, const base::FormatSettings& fs)
{
    std::string plain;
    for (char c : text) {
        if (c != fs.ThousandSeparator)
            plain += c == fs.DecimalSeparator ? '.' : c;
    }
    const bool negative = !plain.empty() && plain[0] == '-';
    const std::size_t digitsFrom = !plain.empty() && (plain[0] == '-' || plain[0] == '+') ? 1 : 0;
    if (plain.size() == digitsFrom || !(plain[digitsFrom] >= '0' && plain[digitsFrom] <= '9') ||
        plain.find_first_not_of(isInteger ? "0123456789" : "0123456789.eE+-", digitsFrom) != std::string::npos)
        return Unheld::No;
    // from_chars, unlike strtod, does not follow the process locale's decimal point.
    double v = 0;
    const char* last = plain.data() + plain.size();
    const auto [end, ec] = std::from_chars(plain.data() + digitsFrom, last, v);
    const bool outOfRange = ec == std::errc::result_out_of_range;
    if (end != last || (ec != std::errc() && !outOfRange))
        return Unheld::No;
    if (!isInteger && outOfRange && looksTiny(plain))
        return Unheld::TooSmall;
    if (isInteger ? outOfRange || v > kIntLimit : outOfRange)
        return negative ? Unheld::Below : Unheld::Above;
    return Unheld::No;
}

// Thousands separators stand only in the integer part, in front of groups of exactly three digits;
// one may end the text while the next group is still being typed ("1234.").
bool isWellGrouped(std::string_view text, char thousands)
{
    if (!text.empty() && text.back() == thousands)
        text.remove_suffix(1);
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    int group = 0;
    bool grouped = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == thousands) {
            if (group == 0 || (grouped ? group != 3 : group > 3))
                return false;
            grouped = true;
            group = 0;
        } else if (c >= '0' && c <= '9') {
            ++group;
        } else {
            break;
        }
    }
    if (grouped && group != 3)
        return false;
    return text.find(thousands, i) == std::string_view::npos;
}

constexpr const char* kM1 = "#[#][#]{{;.###*[;.###]},*#}";
constexpr const char* kM2 =
    "{{{#[#][#]{{;.###*[;.###]},*#}[;,*#]},;,#*#}[E[[+,-]#[#][#][#][#][#]]],({{#[#][#]{{;.###*[;.###]},*#}"
    "[;,*#]},;,#*#}[E[[+,-]#[#][#][#][#][#]]]),";
constexpr const char* kM3 = "{{#[#][#]{{;.###*[;.###]},*#}[;,*#]},;,#*#}[E[[+,-]#[#][#][#][#][#]]]}";

// The limit of an integer edit: a whole number in the range of the platform's Integer. A fraction
// is cut off, as no integer lies between the whole limit and the fractional one; kept, it made the
// limit text unreadable as an integer and the value beyond it stayed.
double integerLimit(double value)
{
    return std::trunc(std::clamp(value, -kIntLimit, kIntLimit));
}

std::vector<std::string> splitGroups(std::string_view text, char separator)
{
    std::vector<std::string> groups(1);
    for (char c : text) {
        if (c == separator)
            groups.emplace_back();
        else
            groups.back() += c;
    }
    return groups;
}

bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string trimBlanks(std::string_view text)
{
    const auto b = text.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return {};
    return std::string(text.substr(b, text.find_last_not_of(' ') - b + 1));
}

int currentYear()
{
    int year = 0, month = 0, day = 0;
    base::DecodeDate(base::Date(), year, month, day);
    return year;
}

}  // namespace

base::DateTime StrToDate(std::string_view text, const base::FormatSettings& fs)
{
    const std::string trimmed = trimBlanks(text);
    const auto fail = [&]() -> base::ConvertError {
        return base::ConvertError("'" + std::string(text) + "' is not a valid date");
    };
    const auto groups = splitGroups(trimmed, fs.DateSeparator);
    if (groups.size() < 2 || groups.size() > 3)
        throw fail();
    for (const auto& g : groups)
        if (!allDigits(g) || g.size() > 4)
            throw fail();
    // The order of day, month and year is that of the short date format.
    std::string order;
    for (char c : fs.ShortDateFormat) {
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos)
            order += l;
    }
    if (order.size() != 3)
        order = "dmy";
    int day = 0, month = 0, year = currentYear();
    bool twoDigitYear = false;
    std::size_t g = 0;
    for (char part : order) {
        if (part == 'y' && groups.size() == 2)
            continue;  // no year given: this year
        const int value = std::stoi(groups[g]);
        if (part == 'd')
            day = value;
        else if (part == 'm')
            month = value;
        else {
            year = value;
            twoDigitYear = groups[g].size() <= 2;
        }
        ++g;
    }
    if (twoDigitYear) {
        // Two-digit years fall into the 100 years that end 50 years from now.
        const int pivot = currentYear() - 50;
        year += pivot / 100 * 100;
        if (year < pivot)
            year += 100;
    }
    base::DateTime result;
    if (!base::TryEncodeDate(year, month, day, result))
        throw fail();
    return result;
}

base::DateTime StrToTime(std::string_view text, const base::FormatSettings& fs)
{
    const std::string trimmed = trimBlanks(text);
    const auto groups = splitGroups(trimmed, fs.TimeSeparator);
    const auto fail = [&]() -> base::ConvertError {
        return base::ConvertError("'" + std::string(text) + "' is not a valid time");
    };
    if (groups.size() > 3)
        throw fail();
    int parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!allDigits(groups[i]) || groups[i].size() > 2)
            throw fail();
        parts[i] = std::stoi(groups[i]);
    }
    base::DateTime result;
    if (!base::TryEncodeTime(parts[0], parts[1], parts[2], 0, result))
        throw fail();
    return result;
}

// --- Construction and properties -----------------------------------------------------------

FormatEditCore::FormatEditCore(base::FormatSettings& settings) : fs_(settings)
{
    // The edit's masks and key rules are written for these separators; the process follows them.
    fs_.ThousandSeparator = '.';
    fs_.DecimalSeparator = ',';
    fs_.DateSeparator = '.';
    fs_.TimeSeparator = ':';
    allowedKeys_ = Allowed::All;
    pictureMask_.clear();
}

void FormatEditCore::SetEditType(TEditType type)
{
    if (type == editType_)
        return;
    editType_ = type;
    buildPictureMask();
    rebuildAllowedKeys();
    if (editType_ == TEditType::etInteger)
        minMax_ = integerLimit(minMax_);
}

void FormatEditCore::SetNumRange(TNumRange range)
{
    if (range == numRange_)
        return;
    numRange_ = range;
    // The allowed keys keep following the range that held when the edit type was set; the sign
    // rules refuse a minus of a positive integer edit anyway.
    buildPictureMask();
}

void FormatEditCore::SetMinMax(double value)
{
    if (value == minMax_)
        return;
    minMax_ = value;
    if (editType_ == TEditType::etInteger)
        minMax_ = integerLimit(minMax_);
    assign(fromUtf8(checkLimit(Text())));
}

void FormatEditCore::buildPictureMask()
{
    const bool full = numRange_ == TNumRange::nrFull || numRange_ == TNumRange::nrFullNotNull;
    switch (editType_) {
    case TEditType::etFloat:
        if (NoDecimals)
            pictureMask_ = full ? std::string("[;-]") + kM1 : kM1;
        else
            pictureMask_ = full ? std::string("[;-]") + kM2 + "[-]" + kM3 : std::string(kM2) + kM3;
        break;
    case TEditType::etInteger: pictureMask_ = full ? std::string("[;-]") + kM1 : kM1; break;
    case TEditType::etString: pictureMask_.clear(); break;
    case TEditType::etDate: pictureMask_ = "#[#];.#[#];.##[##]"; break;
    case TEditType::etTimeFull: pictureMask_ = "#[#];:#[#];:#[#]"; break;
    case TEditType::etTime: pictureMask_ = "#[#];:#[#]"; break;
    }
    assign({});
}

void FormatEditCore::rebuildAllowedKeys()
{
    switch (editType_) {
    case TEditType::etFloat: allowedKeys_ = Allowed::Float; break;
    case TEditType::etInteger:
        allowedKeys_ = numRange_ == TNumRange::nrFull || numRange_ == TNumRange::nrFullNotNull
                           ? Allowed::IntegerSigned
                           : Allowed::Integer;
        break;
    case TEditType::etString: allowedKeys_ = Allowed::All; break;
    default: allowedKeys_ = Allowed::Digits; break;
    }
}

bool FormatEditCore::allowed(char32_t c) const
{
    if (allowedKeys_ == Allowed::All || c == U'\b' || isDigit(c))
        return true;
    switch (allowedKeys_) {
    case Allowed::Float:
        return c == U'-' || c == U'E' || c == U'e' || c == char32_t(fs_.ThousandSeparator) ||
               c == char32_t(fs_.DecimalSeparator);
    case Allowed::IntegerSigned: return c == U'-';
    default: return false;
    }
}

// --- Text --------------------------------------------------------------------------------------

std::string FormatEditCore::Text() const
{
    return toUtf8(text_);
}

void FormatEditCore::SetSelection(int start, int length)
{
    const int n = static_cast<int>(text_.size());
    selStart_ = std::clamp(start, 0, n);
    selLength_ = std::clamp(length, 0, n - selStart_);
}

void FormatEditCore::SetText(std::string_view text)
{
    assign(fromUtf8(text));
}

void FormatEditCore::Edited(std::string_view text, int caret)
{
    std::u32string next = fromUtf8(text);
    if (next == text_) {
        SetSelection(caret, 0);
        return;
    }
    const std::u32string before = text_;
    const int caretBefore = selStart_;
    const int selectedBefore = selLength_;
    text_ = std::move(next);
    SetSelection(caret, 0);
    change();
    // An edit the repair undid (a deleted separator, a paste without a value) leaves the caret
    // and selection where they were, not behind the restored text.
    if (text_ == before)
        SetSelection(caretBefore, selectedBefore);
}

void FormatEditCore::assign(std::u32string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    // A text set as a whole leaves the caret behind it.
    selStart_ = static_cast<int>(text_.size());
    selLength_ = 0;
    change();
}

// --- Keys --------------------------------------------------------------------------------------

bool FormatEditCore::KeyDown(int key, bool ctrl, bool shift)
{
    if (ReadOnly) {
        // Navigation and copy keep working; keys that would change the text do not reach the edit.
        const bool edits = key == vk::Delete || key == vk::Back || (ctrl && (key == vk::KeyX || key == vk::KeyV)) ||
                           (shift && (key == vk::Insert || key == vk::Delete));
        return !edits;
    }
    // Only the paste shortcuts let the next character through unfiltered.
    pasteKeyPending_ = (ctrl && !shift && key == vk::KeyV) || (shift && !ctrl && key == vk::Insert);
    return true;
}

bool FormatEditCore::KeyPress(std::string_view keyText)
{
    const std::u32string keys = fromUtf8(keyText);
    if (keys.size() != 1 || ReadOnly)
        return false;
    char32_t key = keys[0];
    if (pasteKeyPending_) {
        pasteKeyPending_ = false;
        insertKey(key);
        return true;
    }
    const bool wasValid = textIsValidNumber(true, key);
    if (selLength_ > 0) {
        // Typing over a selection is not filtered: the repair on change undoes what gives no value,
        // unless the key starts a value in place of the selection (",5" over "12,34").
        // The key replaces the selection, also right after a reformat: moving the caret to the
        // start there would put the key in front of the selected text instead.
        if (wasValid)
            lastValidText_ = Text();
        if (dateTimeType() && !fitsOverSelection(key))
            return false;  // a date or time that would lose its shape keeps its text and selection
        if (!keyReplacesSelection(key))
            insertKey(key);
        return true;
    }
    inKeyPress_ = true;
    // The separators of a date or time are the mask's literals: typed where the groups allow them.
    const bool dateTimeSeparator =
        (editType_ == TEditType::etDate && key == char32_t(fs_.DateSeparator)) ||
        ((editType_ == TEditType::etTimeFull || editType_ == TEditType::etTime) && key == char32_t(fs_.TimeSeparator));
    const bool dateTime = editType_ == TEditType::etDate || editType_ == TEditType::etTimeFull ||
                          editType_ == TEditType::etTime;
    bool accept = allowed(key) || dateTimeSeparator;
    std::optional<Edit> edit;
    if (accept && dateTime) {
        edit = key == U'\b' ? dateTimeBackspace() : dateTimeKey(text_, selStart_, key);
        accept = edit.has_value();
    } else if (accept && key != U'\b' && (editType_ == TEditType::etFloat || editType_ == TEditType::etInteger)) {
        accept = numberKey(key);
    }
    if (wasValid)
        lastValidText_ = Text();
    if (!accept) {
        inKeyPress_ = false;
        return false;
    }
    if (edit)
        applyEdit(std::move(*edit));
    else
        insertKey(key);
    return true;
}

bool FormatEditCore::dateTimeType() const
{
    return editType_ == TEditType::etDate || editType_ == TEditType::etTimeFull || editType_ == TEditType::etTime;
}

std::u32string FormatEditCore::textOverSelection(char32_t key) const
{
    std::u32string next = text_;
    next.erase(static_cast<std::size_t>(selStart_), static_cast<std::size_t>(selLength_));
    if (key != U'\b')
        next.insert(static_cast<std::size_t>(selStart_), 1, key);
    return next;
}

bool FormatEditCore::fitsOverSelection(char32_t key) const
{
    const std::u32string next = textOverSelection(key);
    return fitsDateTime(next, dateTimeMask()) || shapedDateTime(next).has_value();
}

// A number key over a selection whose result the repair would undo ("," over all of "12,34") is
// typed as into the text without the selection, where the key filter takes it as the start of a
// value. True: the key was handled that way.
bool FormatEditCore::keyReplacesSelection(char32_t key)
{
    if ((editType_ != TEditType::etFloat && editType_ != TEditType::etInteger) || key == U'\b')
        return false;
    inChange_ = true;
    const bool repairKeeps = !parseNumber(toUtf8(textOverSelection(key)), false).failed;
    inChange_ = false;
    if (repairKeeps)
        return false;
    const std::u32string remaining = textOverSelection(U'\b');
    char32_t filtered = key;
    // The filter reads the text and caret: it sees them without the selection.
    const std::u32string text = std::exchange(text_, remaining);
    const int selLength = std::exchange(selLength_, 0);
    const bool accepted = allowed(key) && numberKey(filtered);
    text_ = text;
    selLength_ = selLength;
    if (!accepted)
        return false;
    inKeyPress_ = true;
    std::u32string next = remaining;
    next.insert(static_cast<std::size_t>(selStart_), 1, filtered);
    applyEdit(Edit{std::move(next), selStart_ + 1});
    return true;
}

void FormatEditCore::applyEdit(Edit edit)
{
    if (edit.text == text_) {
        // A step over a separator: the caret moves, no change follows to clear the flag.
        inKeyPress_ = false;
        SetSelection(edit.caret, 0);
        return;
    }
    text_ = std::move(edit.text);
    selStart_ = std::clamp(edit.caret, 0, static_cast<int>(text_.size()));
    selLength_ = 0;
    change();
}

void FormatEditCore::insertKey(char32_t key)
{
    std::u32string next = text_;
    int caret = selStart_;
    if (key == U'\b') {
        if (selLength_ > 0) {
            next.erase(static_cast<std::size_t>(selStart_), static_cast<std::size_t>(selLength_));
        } else if (selStart_ > 0) {
            next.erase(static_cast<std::size_t>(selStart_ - 1), 1);
            --caret;
        }
    } else {
        next.replace(static_cast<std::size_t>(selStart_), static_cast<std::size_t>(selLength_), 1, key);
        ++caret;
    }
    if (next == text_) {
        // No change follows to clear the flag (backspace at the start).
        inKeyPress_ = false;
        return;
    }
    text_ = std::move(next);
    selStart_ = caret;
    selLength_ = 0;
    change();
}

bool FormatEditCore::textIsValidNumber(bool byDefault, char32_t key) const
{
    if (editType_ != TEditType::etFloat && editType_ != TEditType::etInteger)
        return byDefault;
    const auto lone = [&](char32_t c) {
        if (text_.size() == 1 && key != 0)
            return key == c;
        return text_.size() == 1 && text_[0] == c;
    };
    if (lone(U'-') || lone(U'+'))
        return false;
    if ((numRange_ == TNumRange::nrFullNotNull || numRange_ == TNumRange::nrPositiveNotNull) && lone(U'0'))
        return false;
    if (editType_ == TEditType::etFloat) {
        double v = 0;
        return base::TryStrToFloat(Text(), v, fs_);
    }
    int v = 0;
    return base::TryStrToInt(Text(), v);
}

bool FormatEditCore::numberKey(char32_t& key)
{
    const char32_t ts = char32_t(fs_.ThousandSeparator);
    const char32_t ds = char32_t(fs_.DecimalSeparator);
    const bool isFloat = editType_ == TEditType::etFloat;
    if (key == U'-' || key == U'+')
        return signKey(key);
    if (key == ts) {
        if (!AllowThousandSeperator || text_.empty())
            return false;
        return thousandsKey();
    }
    if (isFloat && key == ds) {
        if (text_.find(ts, static_cast<std::size_t>(selStart_)) != std::u32string::npos)
            return false;
        if (text_.empty())
            return true;
        if (selStart_ > 0 && text_[static_cast<std::size_t>(selStart_ - 1)] == ts)
            return false;
        return text_.find(ds) == std::u32string::npos;
    }
    if (isFloat && (key == U'E' || key == U'e')) {
        key = U'E';
        return text_.find(U'E') == std::u32string::npos && text_.find(U'e') == std::u32string::npos;
    }
    if (isDigit(key))
        return precisionCheck() && (!isFloat || decimalsCheck());
    return true;
}

bool FormatEditCore::signKey(char32_t key) const
{
    const bool positive = numRange_ == TNumRange::nrPositive || numRange_ == TNumRange::nrPositiveNotNull;
    const bool startsWithKey = !text_.empty() && text_[0] == key;
    if (editType_ == TEditType::etInteger) {
        if (key == U'-' && positive)
            return false;
        return selStart_ == 0 && selLength_ == 0 && !startsWithKey;
    }
    const bool behindE =
        selStart_ > 0 && (text_[static_cast<std::size_t>(selStart_ - 1)] == U'E' ||
                          text_[static_cast<std::size_t>(selStart_ - 1)] == U'e');
    if (key == U'-' && positive)
        return text_.empty() || behindE;
    if (selStart_ == 0)
        return !startsWithKey;
    return behindE;
}

bool FormatEditCore::thousandsKey() const
{
    const auto d = text_.find(char32_t(fs_.DecimalSeparator));
    if (d != std::u32string::npos && d <= static_cast<std::size_t>(selStart_))
        return false;
    if (static_cast<std::size_t>(selStart_) < text_.size())
        return isGroupBoundary();
    return true;
}

bool FormatEditCore::isGroupBoundary() const
{
    std::size_t end = text_.size();
    for (std::size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == char32_t(fs_.DecimalSeparator) || text_[i] == U'E' || text_[i] == U'e') {
            end = i;
            break;
        }
    const auto caret = static_cast<std::size_t>(selStart_);
    int left = 0, right = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (isDigit(text_[i]))
            (i < caret ? left : right)++;
    return right > 0 && right % 3 == 0 && left >= 1 && text_[caret] != char32_t(fs_.ThousandSeparator);
}

bool FormatEditCore::precisionCheck() const
{
    if (Precision <= 0 || text_.empty())
        return true;
    const char32_t ts = char32_t(fs_.ThousandSeparator);
    const int separators = static_cast<int>(std::count(text_.begin(), text_.end(), ts));
    const int sign = text_[0] == U'-' ? 1 : 0;
    const auto d = text_.find(char32_t(fs_.DecimalSeparator));
    if (d == std::u32string::npos)
        return static_cast<int>(text_.size()) - separators - sign < Precision;
    const int integerChars = static_cast<int>(
        std::count_if(text_.begin() + sign, text_.begin() + static_cast<std::ptrdiff_t>(d),
                      [&](char32_t c) { return c != ts; }));
    return !(integerChars >= Precision && static_cast<std::size_t>(selStart_) <= d);
}

bool FormatEditCore::decimalsCheck() const
{
    if (Decimals <= 0 || text_.empty())
        return true;
    const auto d = text_.find(char32_t(fs_.DecimalSeparator));
    if (d == std::u32string::npos)
        return true;
    auto e = text_.find(U'e');
    if (e == std::u32string::npos)
        e = text_.find(U'E');
    if (e == std::u32string::npos)
        e = text_.size();
    const auto fraction = static_cast<int>(e - d - 1);
    const auto caret = static_cast<std::size_t>(selStart_);
    return !(fraction == Decimals && caret >= d + 1 && caret <= e);
}

char32_t FormatEditCore::dateTimeSeparator() const
{
    return editType_ == TEditType::etDate ? char32_t(fs_.DateSeparator) : char32_t(fs_.TimeSeparator);
}

// The mask of a date or time with the separators of the settings in place of the ones it is
// written with.
PictureMask FormatEditCore::dateTimeMask() const
{
    std::u32string mask = fromUtf8(pictureMask_);
    for (std::size_t i = 0; i + 1 < mask.size(); ++i)
        if (mask[i] == U';')
            mask[++i] = dateTimeSeparator();
    return controls::PictureMask(mask);
}

bool FormatEditCore::fitsDateTime(const std::u32string& text, const controls::PictureMask& mask) const
{
    return IsValidPartial(text, dateTimeSeparator()) && mask.IsPartial(text);
}

// A key typed into a date or time at `caret`: the new text and caret, or nothing when the key does
// not fit. The mask's separators are its literals: one the key must follow is filled in, a typed
// one that stands at the caret is stepped over, and a digit typed in front of one goes behind it.
std::optional<FormatEditCore::Edit> FormatEditCore::dateTimeKey(const std::u32string& text, int caret,
                                                                char32_t key) const
{
    const controls::PictureMask mask = dateTimeMask();
    const auto at = static_cast<std::size_t>(caret);
    const std::u32string prefix = text.substr(0, at), rest = text.substr(at);
    const bool literalAtCaret = !rest.empty() && mask.LiteralNext(prefix, rest[0]);
    if (literalAtCaret && rest[0] == key)
        return Edit{text, caret + 1};
    if (editType_ == TEditType::etTime && text.size() >= 5)
        return std::nullopt;
    const auto tryEdit = [&](std::u32string candidate, std::size_t newCaret) -> std::optional<Edit> {
        if (!fitsDateTime(candidate, mask))
            return std::nullopt;
        return Edit{std::move(candidate), static_cast<int>(newCaret)};
    };
    if (auto edit = tryEdit(prefix + key + rest, at + 1))
        return edit;
    const std::u32string forced = mask.ForcedLiterals(prefix);
    if (!forced.empty() && forced.compare(0, forced.size(), rest, 0, forced.size()) != 0 && key != forced[0])
        if (auto edit = tryEdit(prefix + forced + key + rest, at + forced.size() + 1))
            return edit;
    if (literalAtCaret)
        return tryEdit(prefix + rest[0] + key + rest.substr(1), at + 2);
    return std::nullopt;
}

// Backspace in a date or time. A separator whose removal would break the shape stays: the digit in
// front of it goes instead.
std::optional<FormatEditCore::Edit> FormatEditCore::dateTimeBackspace() const
{
    if (selLength_ > 0 || selStart_ == 0)
        return Edit{text_, selStart_};  // nothing in front of the caret: no change
    const controls::PictureMask mask = dateTimeMask();
    auto at = static_cast<std::size_t>(selStart_);
    std::u32string erased = text_;
    erased.erase(at - 1, 1);
    const auto literalBefore = [&](std::size_t pos) {
        return pos > 0 && mask.LiteralNext(std::u32string_view(text_).substr(0, pos - 1), text_[pos - 1]);
    };
    if (!literalBefore(at) || fitsDateTime(erased, mask))
        return Edit{std::move(erased), selStart_ - 1};
    while (literalBefore(at))
        --at;
    if (at == 0)
        return std::nullopt;
    erased = text_;
    erased.erase(at - 1, 1);
    if (!fitsDateTime(erased, mask))
        return std::nullopt;
    return Edit{std::move(erased), static_cast<int>(at - 1)};
}

// A date or time that arrived whole (paste, assignment) typed again key by key, so that digits
// without separators ("31122024") get them from the mask.
std::optional<std::u32string> FormatEditCore::shapedDateTime(const std::u32string& whole) const
{
    // Blanks around a pasted value are no part of it.
    const auto blank = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; };
    std::size_t b = 0, e = whole.size();
    while (b < e && blank(whole[b]))
        ++b;
    while (e > b && blank(whole[e - 1]))
        --e;
    const std::u32string text = whole.substr(b, e - b);
    if (editType_ == TEditType::etDate) {
        if (const auto iso = isoDate(toUtf8(text)))
            return fromUtf8(base::FormatDateTime(fs_.ShortDateFormat, *iso, fs_));
    }
    std::u32string shaped;
    for (char32_t c : text) {
        if (c == U'\b' || (!allowed(c) && c != dateTimeSeparator()))
            return std::nullopt;
        auto edit = dateTimeKey(shaped, static_cast<int>(shaped.size()), c);
        if (!edit)
            return std::nullopt;
        shaped = std::move(edit->text);
    }
    return shaped;
}

// A date written as year-month-day with hyphens ("2024-12-31"), as other programs copy it.
std::optional<base::DateTime> FormatEditCore::isoDate(const std::string& text)
{
    const auto groups = splitGroups(text, '-');
    if (groups.size() != 3 || groups[0].size() != 4 || !allDigits(groups[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < 3; ++i)
        if (groups[i].size() > 2 || !allDigits(groups[i]))
            return std::nullopt;
    base::DateTime result;
    if (!base::TryEncodeDate(std::stoi(groups[0]), std::stoi(groups[1]), std::stoi(groups[2]), result))
        return std::nullopt;
    return result;
}

bool FormatEditCore::IsValidPartial(std::u32string_view text, char32_t separator) const
{
    if (editType_ == TEditType::etTime && text.size() > 5)
        return false;
    if (text.empty())
        return true;
    // Day, month, year (or hours, minutes, seconds): a fourth group has no place.
    constexpr std::size_t limits[3] = {2, 2, 4};
    std::size_t group = 0, length = 0;
    for (char32_t c : text) {
        if (c == separator) {
            if (++group >= 3)
                return false;
            length = 0;
            continue;
        }
        if (!allowed(c) || c == U'\b')
            return false;
        if (++length > limits[group])
            return false;
    }
    return true;
}

// --- Change and exit ---------------------------------------------------------------------------

void FormatEditCore::change()
{
    if (ReadOnly) {
        if (OnChange)
            OnChange();
        return;
    }
    if (!reformatEnabled_)
        return;  // the nested change of a repair below
    reformatEnabled_ = false;
    try {
        if (!inKeyPress_ && !inExit_) {
            switch (editType_) {
            case TEditType::etFloat:
            case TEditType::etInteger: {
                inChange_ = true;
                const std::string current = Text();
                const Parsed parsed = parseNumber(current, false);
                assign(fromUtf8(parsed.failed ? lastValidText_ : formatNumberText(current, true)));
                assign(fromUtf8(applyDigitLimits(Text())));
                inChange_ = false;
                break;
            }
            case TEditType::etDate:
            case TEditType::etTimeFull:
            case TEditType::etTime:
                if (!fitsDateTime(text_, dateTimeMask())) {
                    if (auto shaped = shapedDateTime(text_)) {
                        assign(std::move(*shaped));
                        break;
                    }
                }
                if (editType_ == TEditType::etDate) {
                    if (!IsValidPartial(text_, char32_t(fs_.DateSeparator)))
                        assign(fromUtf8(lastValidText_));
                } else if (!IsValidPartial(text_, char32_t(fs_.TimeSeparator))) {
                    if (text_.size() < 6) {
                        assign(fromUtf8(lastValidText_));
                    } else {
                        std::u32string cut = text_.substr(0, 5);
                        assign(IsValidPartial(cut, char32_t(fs_.TimeSeparator)) ? cut
                                                                               : fromUtf8(lastValidText_));
                    }
                }
                // A group left empty (".12.2024" after deleting the day) is no date in the making.
                if (!fitsDateTime(text_, dateTimeMask()))
                    assign(fromUtf8(lastValidText_));
                break;
            case TEditType::etString: break;
            }
        }
    } catch (...) {
        inChange_ = false;
        reformatEnabled_ = true;
        inKeyPress_ = false;
        throw;
    }
    reformatEnabled_ = true;
    inKeyPress_ = false;
    if (textIsValidNumber(true, 0))
        lastValidText_ = Text();
    if (OnChange)
        OnChange();
}

void FormatEditCore::Exit()
{
    inExit_ = true;
    try {
        if (!text_.empty()) {
            switch (editType_) {
            case TEditType::etFloat:
            case TEditType::etInteger: {
                const std::string current = Text();
                assign(fromUtf8(formatNumberText(current, false)));
                if (!text_.empty() && textIsValidNumber(true, 0))
                    lastValidText_ = Text();
                if (text_.empty())
                    assign(fromUtf8(lastValidText_));
                assign(fromUtf8(applyDigitLimits(Text())));
                assign(fromUtf8(checkLimit(Text())));
                break;
            }
            case TEditType::etDate: assign(fromUtf8(formatDateText(Text()))); break;
            case TEditType::etTimeFull:
            case TEditType::etTime: assign(fromUtf8(formatTimeText(Text()))); break;
            case TEditType::etString: break;
            }
        }
    } catch (...) {
        inExit_ = false;
        throw;
    }
    inExit_ = false;
}

// --- Parsing and formatting --------------------------------------------------------------------

void FormatEditCore::notifyInvalid(const std::exception& e) const
{
    if (OnInvalidValue)
        OnInvalidValue(e);
}

bool FormatEditCore::wellGrouped(std::string_view text) const
{
    return isWellGrouped(text, fs_.ThousandSeparator);
}

FormatEditCore::Parsed FormatEditCore::parseNumber(std::string_view text, bool notify) const
{
    const bool isFloat = editType_ == TEditType::etFloat;
    if ((!isFloat && editType_ != TEditType::etInteger) || text.empty())
        return {};
    if (!wellGrouped(text)) {
        // "99.4" or "3.5" is no grouped number: read without its separators it would be another one.
        if (notify)
            notifyInvalid(base::ConvertError("'" + std::string(text) + "' is not a valid number"));
        return {0, true};
    }
    std::string plain;
    const auto decimal = text.find(fs_.DecimalSeparator);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // While repairing, separators behind the decimal separator are kept (and then fail).
        const bool beforeDecimal = decimal == std::string_view::npos || i < decimal;
        if (text[i] == fs_.ThousandSeparator && (!inChange_ || beforeDecimal))
            continue;
        plain += text[i];
    }
    try {
        const double v = isFloat ? base::StrToFloat(plain, fs_) : static_cast<double>(base::StrToInt(plain));
        if ((numRange_ == TNumRange::nrPositive && v < 0) || (numRange_ == TNumRange::nrFullNotNull && v == 0) ||
            (numRange_ == TNumRange::nrPositiveNotNull && v <= 0))
            throw RangeAbort();
        return {v, false};
    } catch (const std::exception& e) {
        if (inChange_ && (text == "-" || text == "+"))
            return {};
        if (notify)
            notifyInvalid(e);
        return {0, true};
    }
}

std::optional<base::DateTime> FormatEditCore::parseDateTime(std::string_view text, bool notify) const
{
    try {
        if (editType_ == TEditType::etDate)
            return StrToDate(text, fs_);
        if (editType_ == TEditType::etTimeFull || editType_ == TEditType::etTime)
            return StrToTime(text, fs_);
    } catch (const std::exception& e) {
        if (notify)
            notifyInvalid(e);
    }
    return std::nullopt;
}

std::string FormatEditCore::groupedNumber(const std::string& plain) const
{
    std::size_t start = !plain.empty() && (plain[0] == '-' || plain[0] == '+') ? 1 : 0;
    std::size_t end = start;
    while (end < plain.size() && plain[end] >= '0' && plain[end] <= '9')
        ++end;
    std::string out = plain.substr(0, start);
    const std::size_t digits = end - start;
    for (std::size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0)
            out += fs_.ThousandSeparator;
        out += plain[start + i];
    }
    return out + plain.substr(end);
}

std::string FormatEditCore::formatNumberText(const std::string& text, bool keepTrailing) const
{
    if (text.empty())
        return {};
    if (text == "-" || text == "+")
        return inExit_ ? std::string() : inChange_ ? text : std::string();
    const bool notNull = numRange_ == TNumRange::nrFullNotNull || numRange_ == TNumRange::nrPositiveNotNull;
    if (text == "0" && inExit_ && notNull)
        return {};
    const Parsed parsed = parseNumber(text, !silentParse_);
    std::string result;
    if (parsed.value == 0) {
        result = "0";
    } else {
        result = editType_ == TEditType::etFloat ? base::FloatToStr(parsed.value, fs_)
                                                : base::IntToStr(static_cast<long long>(parsed.value));
        if (silentParse_ && text.find(fs_.ThousandSeparator) != std::string::npos)
            result = groupedNumber(result);
    }
    // A text that gives no value (or a zero written otherwise) stays as it is.
    if (result == "0" && Text() != "0")
        result = Text();
    if (keepTrailing) {
        const char last = text.back();
        const bool trailing = last == fs_.ThousandSeparator ||
                              (editType_ == TEditType::etFloat && last == fs_.DecimalSeparator);
        // The kept text may already end with it: never double the separator.
        if (trailing && (result.empty() || result.back() != last))
            result += last;
    }
    return result;
}

std::string FormatEditCore::formatDateText(const std::string& text) const
{
    const auto value = parseDateTime(text, !silentParse_);
    return value ? base::FormatDateTime(fs_.ShortDateFormat, *value, fs_) : std::string();
}

std::string FormatEditCore::formatTimeText(const std::string& text) const
{
    const auto value = parseDateTime(text, !silentParse_);
    if (!value)
        return {};
    return base::FormatDateTime(editType_ == TEditType::etTime ? "hh:mm" : fs_.LongTimeFormat, *value, fs_);
}

namespace {
// Digits of the integer part (before the decimal separator and an exponent), without the sign and
// the thousands separators.
int integerDigits(const std::string& text, char decimal)
{
    int digits = 0;
    for (char c : text) {
        if (c == decimal || c == 'e' || c == 'E')
            break;
        if (c >= '0' && c <= '9')
            ++digits;
    }
    return digits;
}
}  // namespace

bool FormatEditCore::convertsInRange(const std::string& text) const
{
    if (text.empty())
        return false;
    if (Precision > 0 && integerDigits(text, fs_.DecimalSeparator) > Precision)
        return false;
    const bool wasInChange = inChange_;
    const_cast<FormatEditCore*>(this)->inChange_ = false;
    const bool ok = !parseNumber(text, false).failed;
    const_cast<FormatEditCore*>(this)->inChange_ = wasInChange;
    return ok;
}

std::string FormatEditCore::fallbackText()
{
    return convertsInRange(lastValidText_) ? lastValidText_ : std::string();
}

std::string FormatEditCore::applyDigitLimits(const std::string& text)
{
    const auto decimal = text.find(fs_.DecimalSeparator);
    const std::string integer = text.substr(0, decimal);
    if (Precision > 0 && integerDigits(text, fs_.DecimalSeparator) > Precision) {
        // More integer digits than allowed is a value beyond the limit, never cut to its first digits.
        const bool negative = !text.empty() && text[0] == '-';
        if (OnLimit)
            OnLimit(negative ? TLimit::lkBelowMin : TLimit::lkAboveMax);
        return fallbackText();
    }
    if (decimal == std::string::npos)
        return integer;
    auto e = text.find('e');
    if (e == std::string::npos)
        e = text.find('E');
    const std::string exponent = e == std::string::npos ? std::string() : text.substr(e);
    if (NoDecimals)
        return integer + exponent;
    if (Decimals > 0) {
        const std::size_t fractionEnd = e == std::string::npos ? text.size() : e;
        const std::string fraction = text.substr(decimal + 1, fractionEnd - decimal - 1);
        return integer + fs_.DecimalSeparator + fraction.substr(0, static_cast<std::size_t>(Decimals)) + exponent;
    }
    return text;
}

std::string FormatEditCore::checkLimit(const std::string& text)
{
    if (text.empty() || (editType_ != TEditType::etFloat && editType_ != TEditType::etInteger))
        return text;
    // A text without a value (or outside TNumRange) is reported and undone, never taken for a limit.
    // A number too large for the edit's type is beyond every limit: with the limit check it becomes
    // the limit, without it stays as typed; never the last valid text, which is another number.
    const Parsed parsed = parseNumber(text, true);
    Unheld unheld = Unheld::No;
    if (parsed.failed && wellGrouped(text)) {
        unheld = unheldNumber(text, editType_ == TEditType::etInteger, fs_);
        const bool positiveRange = numRange_ == TNumRange::nrPositive || numRange_ == TNumRange::nrPositiveNotNull;
        if (unheld == Unheld::Below && positiveRange)
            unheld = Unheld::No;  // outside TNumRange first of all
    }
    if (unheld == Unheld::TooSmall)
        return text;  // nearer to 0 than a double can hold: kept as typed, reported
    if (parsed.failed && unheld == Unheld::No)
        return fallbackText();
    if (!LimitCheck)
        return text;
    const bool above = unheld == Unheld::Above || (!parsed.failed && parsed.value > minMax_);
    const bool below = unheld == Unheld::Below || (!parsed.failed && parsed.value < -minMax_);
    if (!above && !below)
        return text;
    // The limit text is made directly: read back, a limit of 0 would keep the text it replaces.
    const double limit = above ? minMax_ : -minMax_;
    std::string limitText = editType_ == TEditType::etFloat ? base::FloatToStr(limit, fs_)
                                                           : base::IntToStr(static_cast<long long>(limit));
    if (text.find(fs_.ThousandSeparator) != std::string::npos)
        limitText = groupedNumber(limitText);
    if (OnLimit)
        OnLimit(above ? TLimit::lkAboveMax : TLimit::lkBelowMin);
    return limitText;
}

// --- Values ------------------------------------------------------------------------------------

std::optional<double> FormatEditCore::AsFloat() const
{
    if (editType_ != TEditType::etFloat && editType_ != TEditType::etInteger)
        return std::nullopt;
    if (text_.empty())
        return std::nullopt;
    const Parsed parsed = parseNumber(Text(), false);
    return parsed.failed ? std::nullopt : std::optional<double>(parsed.value);
}

std::optional<long long> FormatEditCore::AsInteger() const
{
    if (editType_ != TEditType::etInteger)
        return std::nullopt;
    const auto value = AsFloat();
    return value ? std::optional<long long>(static_cast<long long>(*value)) : std::nullopt;
}

std::optional<base::DateTime> FormatEditCore::AsDateTime() const
{
    if (text_.empty())
        return std::nullopt;
    return parseDateTime(Text(), false);
}

}  // namespace tolva::controls
