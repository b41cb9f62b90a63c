#pragma once
// The formatted edit without a widget: the text, caret and selection of a one-line edit, the key
// filter that keeps typed values in shape (sign position, one decimal separator, thousands
// separators at group boundaries, digit limits), the repair of text that arrives by paste or
// assignment, and the normalisation on leaving the field. The widget (TJxFormatEdit) forwards keys and
// edits here and shows what this holds.
//
// Positions (SelStart, SelLength) count characters, not bytes. Separators come from the process-wide
// FormatSettings (or the object given), which the constructor sets to the German ones.
// GUI thread only, as the settings it writes.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/controls/PictureMask.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"

namespace tolva::controls {

enum class TEditType { etFloat, etInteger, etString, etDate, etTimeFull, etTime };
enum class TNumRange { nrFull, nrPositive, nrFullNotNull, nrPositiveNotNull };
enum class TLimit { lkAboveMax, lkBelowMin };

// A number outside the edit's TNumRange (negative in a positive field, zero in a not-null one).
// Reported through OnInvalidValue like a text that does not convert.
class RangeAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// Key codes KeyDown understands (the platform's virtual key numbers).
namespace vk {
constexpr int Back = 8, Insert = 45, Delete = 46, Left = 37, Right = 39, Home = 36, End = 35,
              KeyC = 67, KeyV = 86, KeyX = 88;
}  // namespace vk

class FormatEditCore {
public:
    // Sets the thousands, decimal, date and time separators of `settings` to ".", ",", ".", ":".
    explicit FormatEditCore(base::FormatSettings& settings = base::formatSettings());

    // --- Properties ---
    TEditType GetEditType() const { return editType_; }
    void SetEditType(TEditType type);  // clears the text
    TNumRange GetNumRange() const { return numRange_; }
    void SetNumRange(TNumRange range);  // clears the text
    bool AllowThousandSeperator = false;
    int Precision = 0;  // integer digits; 0 = no limit
    int Decimals = 0;   // fraction digits; 0 = no limit
    bool NoDecimals = false;
    bool LimitCheck = true;
    double MinMax() const { return minMax_; }
    // An integer edit keeps the whole part of the limit, within the platform's Integer range.
    void SetMinMax(double value);
    bool ReadOnly = false;
    // Stored for the owner; the edit does not read them.
    std::string FieldName;
    int Tag2 = 0;
    bool ApplyFieldRanges = false;

    // The picture mask the edit type and range call for. Dates and times follow it as the user
    // types: the separators it demands are filled in (AutoFill), a typed separator or Backspace
    // steps over one that is there, and pasted digits are shaped by it. For numbers, whose masks
    // have no separator they demand, the key filter and the repair on change keep the shape.
    const std::string& PictureMask() const { return pictureMask_; }

    // --- Text and selection ---
    std::string Text() const;
    int SelStart() const { return selStart_; }
    int SelLength() const { return selLength_; }
    void SetSelection(int start, int length);
    // Assignment: the text goes through the repair on change (and OnChange fires).
    void SetText(std::string_view text);
    const std::string& LastValidText() const { return lastValidText_; }

    // --- Input ---
    // A key going down (platform key code, Ctrl/Shift held). False: the key must not reach the edit
    // (editing keys of a read-only field). Ctrl+V and Shift+Insert let the next character through.
    bool KeyDown(int key, bool ctrl, bool shift);
    // A typed character (one character of UTF-8, or "\b" for backspace). Returns whether it was
    // taken; a refused key changes nothing.
    bool KeyPress(std::string_view key);
    // The edit changed its text by itself (paste, cut, delete, undo): the new text and caret go
    // through the repair on change.
    void Edited(std::string_view text, int caret);
    // Leaving the field: normalise, cut to the digit limits, check the limit.
    void Exit();

    // --- Values (nullopt for an empty or invalid text, or another edit type) ---
    std::optional<double> AsFloat() const;
    std::optional<long long> AsInteger() const;
    std::optional<base::DateTime> AsDateTime() const;  // etDate, etTimeFull, etTime

    // --- Events ---
    std::function<void(const std::exception&)> OnInvalidValue;
    std::function<void(TLimit)> OnLimit;
    std::function<void()> OnChange;  // once per change of the text, never for the nested repair

    // The shape rules, exposed for the widget and tests.
    bool IsValidPartial(std::u32string_view text, char32_t separator) const;

private:
    struct Parsed {
        double value = 0;
        bool failed = false;
    };

    bool allowed(char32_t c) const;
    bool textIsValidNumber(bool byDefault, char32_t key) const;
    bool numberKey(char32_t& key);
    bool signKey(char32_t key) const;
    bool thousandsKey() const;
    bool isGroupBoundary() const;
    bool precisionCheck() const;
    bool decimalsCheck() const;
    struct Edit {
        std::u32string text;
        int caret;
    };
    char32_t dateTimeSeparator() const;
    controls::PictureMask dateTimeMask() const;
    bool fitsDateTime(const std::u32string& text, const controls::PictureMask& mask) const;
    std::optional<Edit> dateTimeKey(const std::u32string& text, int caret, char32_t key) const;
    std::optional<Edit> dateTimeBackspace() const;
    std::optional<std::u32string> shapedDateTime(const std::u32string& text) const;
    static std::optional<base::DateTime> isoDate(const std::string& text);
    bool dateTimeType() const;
    std::u32string textOverSelection(char32_t key) const;
    bool fitsOverSelection(char32_t key) const;
    bool keyReplacesSelection(char32_t key);
    void applyEdit(Edit edit);

    void change();
    void assign(std::u32string text);  // the text as the edit's own change, followed by change()
    void insertKey(char32_t key);

    bool wellGrouped(std::string_view text) const;
    Parsed parseNumber(std::string_view text, bool notify) const;
    std::optional<base::DateTime> parseDateTime(std::string_view text, bool notify) const;
    std::string formatNumberText(const std::string& text, bool keepTrailing) const;
    std::string formatDateText(const std::string& text) const;
    std::string formatTimeText(const std::string& text) const;
    std::string groupedNumber(const std::string& plain) const;
    std::string applyDigitLimits(const std::string& text);
    std::string checkLimit(const std::string& text);
    std::string fallbackText();
    bool convertsInRange(const std::string& text) const;
    void notifyInvalid(const std::exception& e) const;
    void buildPictureMask();
    void rebuildAllowedKeys();

    base::FormatSettings& fs_;
    TEditType editType_ = TEditType::etString;
    TNumRange numRange_ = TNumRange::nrFull;
    double minMax_ = 2147483647.0;
    std::string pictureMask_;
    enum class Allowed { All, Float, Integer, IntegerSigned, Digits } allowedKeys_ = Allowed::All;

    std::u32string text_;
    int selStart_ = 0;
    int selLength_ = 0;
    std::string lastValidText_;

    bool reformatEnabled_ = true;
    bool inExit_ = false;
    bool inKeyPress_ = false;
    bool inChange_ = false;
    bool pasteKeyPending_ = false;
    bool silentParse_ = true;
};

// Delphi's StrToDate and StrToTime on the separators and short date order of the settings.
// Throw base::ConvertError.
base::DateTime StrToDate(std::string_view text, const base::FormatSettings& fs);
base::DateTime StrToTime(std::string_view text, const base::FormatSettings& fs);

}  // namespace tolva::controls
