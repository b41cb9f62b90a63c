// The formatted edit's state machine: keystroke sequences against the text, caret, value and the
// events they cause, with the German separators the edit sets and with other date orders.
#include "common/controls/FormatEditCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace tolva::controls {
namespace {

using Setup = std::function<void(FormatEditCore&)>;

// One table-driven scenario: setup configures a fresh edit, the steps run in order through
// runStep, and the remaining fields are the expected end state. The name becomes the gtest
// parameter name, so within one instantiation it must be unique and use only letters, digits or
// underscores.
struct Case {
    std::string name;
    Setup setup;
    // A step whose first character is '@' is always read as a command, so a step cannot type a
    // literal '@' as its first key.
    std::vector<std::string> steps;  // typed text, or "@command ..."
    std::string text;
    int caret = -1;              // -1: not checked
    double value = NAN;          // NaN: not checked; checks AsFloat
    // The events are compared as one exact string in firing order, so any event the case does not
    // list fails it. A and B both come from OnLimit.
    std::string events = "";     // I = OnInvalidValue, A = lkAboveMax, B = lkBelowMin
};

// Plays one step against the edit, either as keystrokes or as a command that stands in for what
// the surrounding widget would do: leaving the field, moving the caret, assigning, pasting or
// reporting a changed text.
void runStep(FormatEditCore& edit, const std::string& step)
{
    // An empty step falls into the typing branch and sends nothing.
    if (step.empty() || step[0] != '@') {
        // One KeyPress per UTF-8 character.
        for (std::size_t i = 0; i < step.size();) {
            // A UTF-8 character is its lead byte plus every following byte of the form 10xxxxxx.
            // "Grüße 1,2.3" is 13 bytes but 11 KeyPress calls, and the case that types it expects
            // caret 11, so the caret counts characters.
            std::size_t n = 1;
            while (i + n < step.size() && (static_cast<unsigned char>(step[i + n]) & 0xC0) == 0x80)
                ++n;
            edit.KeyPress(step.substr(i, n));
            i += n;
        }
        return;
    }
    // The word after '@' is the command. Everything after it, blanks included, is the argument.
    std::istringstream in(step.substr(1));
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in, rest);
    // Only the one blank that separates command and argument is dropped. "@paste  31.12.2024 "
    // therefore pastes " 31.12.2024 " with its blanks, which PastedDateWithBlanks expects the edit
    // to strip.
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    // Leaving the field is where the cases expect padding, cutting to Decimals, limits and
    // restoring the last valid text.
    if (command == "exit") {
        edit.Exit();
    } else if (command == "bs") {
        // Backspace reaches the edit as a typed character, like any other key.
        edit.KeyPress("\b");
    } else if (command == "caret") {
        // Sets a caret with no selection at the given character position.
        edit.SetSelection(std::stoi(rest), 0);
    } else if (command == "sel") {
        std::istringstream r(rest);
        int a = 0, b = 0;
        r >> a >> b;
        edit.SetSelection(a, b);
    } else if (command == "set") {
        // Assigns the text as a program would, without key filtering. The cases expect the edit to
        // check and reshape it, for example "012.345" becomes "12.345".
        edit.SetText(rest);
    } else if (command == "paste") {
        // What the widget does for Ctrl+V: the edit replaces the selection, then reports the text.
        edit.KeyDown(vk::KeyV, true, false);
        std::string text = edit.Text();
        // The pasted text replaces the current selection. With "1.2.2024", "@sel 0 8" and
        // "2024-02-30", the whole date is replaced before the edit judges the result.
        text.replace(static_cast<std::size_t>(edit.SelStart()), static_cast<std::size_t>(edit.SelLength()), rest);
        // The caret goes behind the pasted text. It is counted in bytes of the argument, which
        // equals characters only for ASCII pastes.
        edit.Edited(text, edit.SelStart() + static_cast<int>(rest.size()));
    } else if (command == "edited") {
        // The edit changed its text by itself (Delete, cut, undo): the new text and its caret.
        std::istringstream r(rest);
        std::string text;
        int caret = 0;
        // Extraction with >> stops at a blank, so the reported text cannot contain blanks; the
        // number after it is the caret.
        r >> text >> caret;
        edit.Edited(text, caret);
    } else if (command == "down") {
        std::istringstream r(rest);
        std::string word;
        bool ctrl = false, shift = false;
        int key = 0;
        // Words "ctrl" and "shift" set the modifiers. Any other word is parsed as a decimal key
        // code, the last one wins, and a non-number makes stoi throw.
        while (r >> word) {
            if (word == "ctrl")
                ctrl = true;
            else if (word == "shift")
                shift = true;
            else
                key = std::stoi(word);
        }
        edit.KeyDown(key, ctrl, shift);
    } else {
        // FAIL() returns from runStep only, so the test goes on with the next step after recording
        // the failure.
        FAIL() << "unknown step " << step;
    }
}

// Returns a setup that sets the type, then the range, then runs the case's own settings last. The
// capture is by value, so range and more stay alive inside the returned function after floatEdit
// returns.
Setup floatEdit(TNumRange range = TNumRange::nrFull, std::function<void(FormatEditCore&)> more = {})
{
    return [=](FormatEditCore& e) {
        e.SetEditType(TEditType::etFloat);
        e.SetNumRange(range);
        if (more)
            more(e);
    };
}

// Same as floatEdit for integer edits. Precision, MinMax and the other settings are applied after
// the type and range are set.
Setup intEdit(TNumRange range = TNumRange::nrFull, std::function<void(FormatEditCore&)> more = {})
{
    return [=](FormatEditCore& e) {
        e.SetEditType(TEditType::etInteger);
        e.SetNumRange(range);
        if (more)
            more(e);
    };
}

// Sets only the type and keeps the default range. The date, time and string cases use it.
Setup typed(TEditType type)
{
    return [=](FormatEditCore& e) { e.SetEditType(type); };
}

// Holds no state of its own; each run of the test body builds its own settings and edit from the
// Case parameter.
class FormatEditCases : public ::testing::TestWithParam<Case> {};

TEST_P(FormatEditCases, KeystrokesGiveTextCaretValueAndEvents)
{
    const Case& c = GetParam();
    // Each case gets fresh default settings. The cases assume the German separators the edit sets:
    // ',' for decimals and '.' for thousands and dates.
    base::FormatSettings settings;
    FormatEditCore edit(settings);
    std::string events;
    // Both handlers append in firing order. Integer overflow records "IA": the invalid value
    // first, then the limit that replaces it.
    edit.OnInvalidValue = [&](const std::exception&) { events += 'I'; };
    // Any limit kind other than lkAboveMax is recorded as B.
    edit.OnLimit = [&](TLimit kind) { events += kind == TLimit::lkAboveMax ? 'A' : 'B'; };
    // Setup runs before any step, so type and range are already set when the first key arrives.
    c.setup(edit);
    for (const auto& step : c.steps)
        runStep(edit, step);
    EXPECT_EQ(edit.Text(), c.text);
    // A negative expected caret skips the check. Cases ending with "@exit" mostly leave the caret
    // unchecked.
    if (c.caret >= 0) {
        EXPECT_EQ(edit.SelStart(), c.caret);
    }
    if (!std::isnan(c.value)) {
        // ASSERT stops the test on an empty value, so the dereference below never reads an empty
        // optional.
        ASSERT_TRUE(edit.AsFloat().has_value());
        EXPECT_DOUBLE_EQ(*edit.AsFloat(), c.value);
    }
    EXPECT_EQ(events, c.events);
}

// Shared setup for the cases where typing or keeping a thousands separator must be allowed.
const auto withThousands = [](FormatEditCore& e) { e.AllowThousandSeperator = true; };

// Each case's name becomes its test name through the lambda at the end. Plus is refused as a key,
// and minus is taken only at the start or behind the exponent mark, and not at all in positive
// integer fields.
INSTANTIATE_TEST_SUITE_P(
    Signs, FormatEditCases,
    ::testing::Values(
        Case{"FloatMinusAtStart", floatEdit(), {"-"}, "-", 1},
        Case{"FloatSecondMinusAtStartRefused", floatEdit(), {"-5", "@caret 0", "-"}, "-5", 0},
        Case{"FloatMinusAfterExponent", floatEdit(), {"1E-5"}, "1E-5", 4, 1e-5},
        Case{"FloatMinusInsideRefused", floatEdit(), {"12", "@caret 1", "-"}, "12", 1},
        Case{"PlusIsNoFloatKey", floatEdit(), {"+1"}, "1"},
        Case{"PositiveFloatTakesLoneMinusThenRestoresOnExit", floatEdit(TNumRange::nrPositive),
             {"5", "@bs", "-", "@exit"}, "5"},
        Case{"PositiveFloatLoneMinusWithoutHistoryEmpties", floatEdit(TNumRange::nrPositive), {"-", "@exit"}, ""},
        Case{"PositiveFloatMinusBehindDigitRefused", floatEdit(TNumRange::nrPositive), {"1-"}, "1"},
        Case{"PositiveIntegerRefusesMinus", intEdit(TNumRange::nrPositive), {"-1"}, "1"},
        Case{"IntegerMinusOnlyAtStart", intEdit(), {"12-", "@caret 0", "-"}, "-12", 1, -12}),
    [](const auto& info) { return info.param.name; });

// Precision caps integer digits without the sign, and Decimals caps fraction digits. With
// Precision 2 on "12,5", a "3" at caret 1 would make three integer digits and is refused. A "7" at
// caret 4 is a fraction digit and gives "12,57", or 12.57.
INSTANTIATE_TEST_SUITE_P(
    DigitLimits, FormatEditCases,
    ::testing::Values(
        Case{"PrecisionRefusesFourthDigit", intEdit(TNumRange::nrFull, [](auto& e) { e.Precision = 3; }),
             {"1234"}, "123", 3, 123},
        Case{"PrecisionDoesNotCountSign", intEdit(TNumRange::nrFull, [](auto& e) { e.Precision = 3; }),
             {"-1234", "@exit"}, "-123", -1, -123},
        Case{"DecimalsRefuseThirdFractionDigit", floatEdit(TNumRange::nrFull, [](auto& e) { e.Decimals = 2; }),
             {"1,259"}, "1,25", 4, 1.25},
        Case{"DecimalsAllowIntegerDigits", floatEdit(TNumRange::nrFull, [](auto& e) { e.Decimals = 2; }),
             {"1,25", "@caret 0", "9"}, "91,25", 1, 91.25},
        Case{"PrecisionLeftOfDecimalSeparator", floatEdit(TNumRange::nrFull, [](auto& e) { e.Precision = 2; }),
             {"12,5", "@caret 1", "3", "@caret 4", "7"}, "12,57", -1, 12.57},
        Case{"ExitCutsFractionToDecimals", floatEdit(TNumRange::nrFull, [](auto& e) { e.Decimals = 2; }),
             {"@set 1234,5678", "@exit"}, "1234,56", -1, 1234.56},
        Case{"ExitDropsFractionWithNoDecimals", floatEdit(TNumRange::nrFull, [](auto& e) { e.NoDecimals = true; }),
             {"1234,5678", "@exit"}, "1234", -1, 1234},
        // More integer digits than Precision arriving by assignment is over the limit, not cut.
        Case{"AssignedTooManyDigitsRestoresLastValid",
             intEdit(TNumRange::nrFull, [](auto& e) { e.Precision = 3; }), {"12", "@set 12345"}, "12", -1, 12, "A"},
        Case{"PastedTooManyNegativeDigitsEmpties",
             intEdit(TNumRange::nrFull, [](auto& e) { e.Precision = 3; }), {"@paste -12345"}, "", -1, NAN, "B"}),
    [](const auto& info) { return info.param.name; });

// Grouping is judged against three-digit boundaries counted from the decimal separator. A pasted
// "012.345,50" becomes "12.345,5": the leading zero and the trailing fraction zero go, and the
// groups are rebuilt once.
INSTANTIATE_TEST_SUITE_P(
    Separators, FormatEditCases,
    ::testing::Values(
        Case{"ThousandsRefusedUnlessAllowed", floatEdit(), {"1.234"}, "1234"},
        Case{"ThousandsAtEndWhileTyping", floatEdit(TNumRange::nrFull, withThousands), {"1.234,5"}, "1.234,5", 7},
        Case{"ThousandsOnlyAtGroupBoundary", floatEdit(TNumRange::nrFull, withThousands),
             {"1234", "@caret 2", ".", "@caret 1", "."}, "1.234", 2},
        Case{"ThousandsNotBehindDecimalSeparator", floatEdit(TNumRange::nrFull, withThousands), {"1,2."}, "1,2"},
        Case{"ThousandsNotInEmptyText", floatEdit(TNumRange::nrFull, withThousands), {"."}, ""},
        Case{"OneDecimalSeparator", floatEdit(), {"1,2,3"}, "1,23"},
        Case{"DecimalSeparatorNotBeforeThousands", floatEdit(TNumRange::nrFull, withThousands),
             {"1.234", "@caret 1", ","}, "1.234"},
        Case{"ExitKeepsGrouping", floatEdit(TNumRange::nrFull, withThousands), {"1.234,5", "@exit"}, "1.234,5", -1,
             1234.5},
        Case{"ExitGroupsNegativeWithoutSeparatorBehindSign", floatEdit(TNumRange::nrFull, withThousands),
             {"-123.456", "@exit"}, "-123.456", -1, -123456},
        Case{"PasteIsRegroupedOnce", floatEdit(), {"@paste 012.345,50"}, "12.345,5", -1, 12345.5},
        // A separator off the group boundaries makes no number: read without it, it would be another.
        Case{"MisgroupedPasteRefused", floatEdit(), {"@paste 1.2345"}, ""},
        Case{"DecimalPointAssignedToIntegerRefused", intEdit(), {"5", "@set 99.4"}, "5", -1, 5},
        Case{"DecimalPointAssignedToFloatRefused", floatEdit(), {"5", "@set 3.5"}, "5", -1, 5},
        Case{"SeparatorInFractionRefused", floatEdit(), {"@set 1,234.5"}, ""},
        Case{"TrailingSeparatorKeptWhileAssigned", intEdit(), {"@set 12."}, "12."},
        Case{"WellGroupedAssignmentTaken", intEdit(), {"@set -1.234.567"}, "-1.234.567", -1, -1234567},
        // A repaired text that already ends with the separator does not get a second one.
        Case{"AssignedZeroWithSeparatorNotDoubled", floatEdit(), {"@set 0,"}, "0,"},
        Case{"ExponentKeyBecomesUpperCase", floatEdit(), {"2e3"}, "2E3", 3, 2000}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Limits, FormatEditCases,
    ::testing::Values(
        Case{"AboveMinMax", floatEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100); }), {"150", "@exit"}, "100",
             -1, 100, "A"},
        Case{"BelowMinMax", floatEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100); }), {"-150", "@exit"},
             "-100", -1, -100, "B"},
        Case{"WithinMinMax", floatEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100); }), {"50", "@exit"}, "50",
             -1, 50},
        Case{"LimitCheckOff", floatEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100); e.LimitCheck = false; }),
             {"150", "@exit"}, "150", -1, 150},
        Case{"GroupedLimitStaysGrouped",
             floatEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(1000); e.AllowThousandSeperator = true; }),
             {"2.500", "@exit"}, "1.000", -1, 1000, "A"},
        // A text without a value is reported and undone, never replaced by the limit.
        Case{"UnfinishedExponentIsInvalidNotALimit", floatEdit(), {"1E", "@exit"}, "1", -1, 1, "I"},
        Case{"UnfinishedExponentRestoresLastValid", floatEdit(), {"12E", "@exit"}, "12", -1, 12, "I"},
        Case{"UnfinishedExponentWithLimitCheckOff", floatEdit(TNumRange::nrFull, [](auto& e) { e.LimitCheck = false; }),
             {"12E", "@exit"}, "12", -1, 12, "I"},
        Case{"NegativeInPositiveFieldIsInvalidNotALimit", floatEdit(TNumRange::nrPositive), {"-5", "@exit"}, "", -1,
             NAN, "I"},
        Case{"NotNullLoneZeroEmpties", floatEdit(TNumRange::nrFullNotNull), {"0", "@exit"}, ""},
        Case{"NotNullLoneZeroRestoresLastValid", floatEdit(TNumRange::nrFullNotNull), {"7", "@bs", "0", "@exit"}, "7",
             -1, 7},
        // A number too large for the type is beyond the limit: the limit, never the shorter last
        // valid number; kept as typed when the limit check is off.
        Case{"IntegerOverflowGivesTheLimit", intEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(1e12); }),
             {"9999999999", "@exit"}, "2147483647", -1, 2147483647.0, "IA"},
        Case{"NegativeIntegerOverflowGivesTheLimit", intEdit(), {"-9999999999", "@exit"}, "-2147483647", -1,
             -2147483647.0, "IB"},
        Case{"IntegerOverflowKeptWithLimitCheckOff", intEdit(TNumRange::nrFull, [](auto& e) { e.LimitCheck = false; }),
             {"9999999999", "@exit"}, "9999999999", -1, NAN, "I"},
        Case{"FloatOverflowGivesTheLimit", floatEdit(), {"1E400", "@exit"}, "2147483647", -1, 2147483647.0, "IA"},
        Case{"FloatTooSmallKeptAsTyped", floatEdit(), {"1E-400", "@exit"}, "1E-400", -1, NAN, "I"},
        Case{"NegativeOverflowInPositiveFieldIsInvalid", floatEdit(TNumRange::nrPositive), {"-1E400", "@exit"}, "",
             -1, NAN, "I"},
        // An integer edit's limit is the whole part of a fractional MinMax, so it can be applied.
        Case{"IntegerAboveFractionalMinMax", intEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100.5); }),
             {"150", "@exit"}, "100", -1, 100, "A"},
        Case{"IntegerBelowFractionalMinMax", intEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100.5); }),
             {"-150", "@exit"}, "-100", -1, -100, "B"},
        Case{"IntegerWithinFractionalMinMax", intEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(100.5); }),
             {"100", "@exit"}, "100", -1, 100},
        // A limit of 0 replaces the text like any other.
        Case{"IntegerAboveZeroLimit", intEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(0.5); }),
             {"1", "@exit"}, "0", -1, 0, "A"},
        Case{"IntegerBelowZeroLimit", intEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(0.5); }),
             {"-1", "@exit"}, "0", -1, 0, "B"},
        Case{"FloatAboveFractionalLimit", floatEdit(TNumRange::nrFull, [](auto& e) { e.SetMinMax(0.5); }),
             {"1", "@exit"}, "0,5", -1, 0.5, "A"}),
    [](const auto& info) { return info.param.name; });

// Dates are day, month, year with '.' between groups. Typing "311" gives "31.1" with the caret at
// 4, because the third digit cannot join a full day group and moves behind the separator that is
// filled in.
INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, FormatEditCases,
    ::testing::Values(
        // A third digit cannot join the day: it goes into the month behind the filled-in separator.
        Case{"DayGroupTakesTwoDigits", typed(TEditType::etDate), {"311"}, "31.1", 4},
        Case{"ThirdDigitInsideFullDayGroupRefused", typed(TEditType::etDate), {"31.12.2024", "@caret 1", "5"},
             "31.12.2024", 1},
        Case{"FourthGroupRefused", typed(TEditType::etDate), {"1.2.2024."}, "1.2.2024"},
        Case{"YearTakesFourDigits", typed(TEditType::etDate), {"1.2.20245"}, "1.2.2024"},
        Case{"ExitPadsDate", typed(TEditType::etDate), {"1.2.2024", "@exit"}, "01.02.2024"},
        Case{"ExitTwoDigitYear", typed(TEditType::etDate), {"29.2.24", "@exit"}, "29.02.2024"},
        Case{"ExitEmptiesImpossibleDate", typed(TEditType::etDate), {"31.02.2024", "@exit"}, ""},
        Case{"LettersRefusedInDate", typed(TEditType::etDate), {"1a"}, "1"},
        Case{"PastedInvalidDateUndone", typed(TEditType::etDate), {"1.2", "@paste x"}, "1.2"},
        // Blanks around a pasted date go; a year-month-day date is taken; another text is refused.
        Case{"PastedDateWithBlanks", typed(TEditType::etDate), {"@paste  31.12.2024 "}, "31.12.2024"},
        Case{"PastedIsoDate", typed(TEditType::etDate), {"@paste 2024-12-31", "@exit"}, "31.12.2024"},
        Case{"PastedImpossibleIsoDateRefused", typed(TEditType::etDate), {"1.2.2024", "@sel 0 8", "@paste 2024-02-30"},
             "1.2.2024"},
        // Deleting the selected day would leave an empty group: refused, selection kept; typed over, it goes.
        Case{"BackspaceOverSelectedDayRefused", typed(TEditType::etDate), {"31.12.2024", "@sel 0 2", "@bs", "05"},
             "05.12.2024", 2},
        Case{"DeletedDayRestored", typed(TEditType::etDate), {"31.12.2024", "@edited .12.2024 0"}, "31.12.2024"},
        Case{"BackspaceOverSelectedYearTaken", typed(TEditType::etDate), {"31.12.2024", "@sel 6 4", "@bs"}, "31.12.",
             6},
        Case{"ShortTimePads", typed(TEditType::etTime), {"9:5", "@exit"}, "09:05"},
        Case{"ShortTimeAtMostFiveCharacters", typed(TEditType::etTime), {"12:345"}, "12:34"},
        Case{"ShortTimeHourGroupTwoDigits", typed(TEditType::etTime), {"123"}, "12:3", 4},
        Case{"PastedLongTimeCutToFive", typed(TEditType::etTime), {"@paste 12:345"}, "12:34"},
        Case{"FullTimePads", typed(TEditType::etTimeFull), {"9:5:7", "@exit"}, "09:05:07"},
        Case{"ExitEmptiesImpossibleTime", typed(TEditType::etTimeFull), {"25:00", "@exit"}, ""}),
    [](const auto& info) { return info.param.name; });

// Typing over a selection replaces it without filtering, and the change is then judged as a whole,
// so "a" over "12,5" is undone but "7" stays. One key after Ctrl+V or Shift+Insert is let through
// unfiltered.
INSTANTIATE_TEST_SUITE_P(
    PasteAndSelection, FormatEditCases,
    ::testing::Values(
        // Typing over a selection is not filtered; a text without a value is undone by the change.
        Case{"TypingOverSelectionUndone", floatEdit(), {"12,5", "@sel 0 4", "a"}, "12,5"},
        Case{"TypingOverSelectionKeepsValidText", floatEdit(), {"12,5", "@sel 0 4", "7"}, "7", 1, 7},
        // Also right after the text was reformatted (regrouped here): the key replaces the selection.
        Case{"TypingOverSelectionAfterReformatReplacesIt", floatEdit(), {"@set 012.345", "@sel 0 6", "9"}, "9", 1, 9},
        Case{"TypingOverPartOfReformattedText", floatEdit(), {"@set 012.345,50", "@sel 7 1", "9"}, "12.345,9", 8,
             12345.9},
        // A key over a selection that starts a value is taken as typed into the text without it.
        Case{"LeadingSeparatorOverSelection", floatEdit(), {"12,34", "@sel 0 5", ",5"}, ",5", 2},
        Case{"LeadingSeparatorOverSelectionOnExit", floatEdit(), {"12,34", "@sel 0 5", ",5", "@exit"}, "0,5", -1, 0.5},
        Case{"ExponentOverPartOfSelection", floatEdit(), {"12,34", "@sel 2 3", "E3"}, "12E3", 4, 12000},
        // Only Ctrl+V and Shift+Insert let the next key through unfiltered.
        Case{"PlainInsertKeepsFilter", floatEdit(), {"1234", "@down 45", "."}, "1234"},
        Case{"CtrlF7KeepsFilter", floatEdit(), {"1234", "@down ctrl 118", "."}, "1234"},
        Case{"CtrlVLetsOneKeyThrough", floatEdit(), {"1234", "@down ctrl 86", "."}, "1.234."},
        Case{"ShiftInsertLetsOneKeyThrough", floatEdit(), {"1234", "@down shift 45", ".", "."}, "1.234."},
        Case{"PastedTextWithoutValueUndone", intEdit(), {"42", "@paste x"}, "42", -1, 42},
        Case{"StringTakesEverything", typed(TEditType::etString), {"Grüße 1,2.3"}, "Grüße 1,2.3", 11}),
    [](const auto& info) { return info.param.name; });

// The edit is built with no settings here. The expectations show that building it rewrites the
// process-wide settings: FloatToStr then writes ',' and the date, time and thousands separators
// become '.', ':' and '.'.
TEST(FormatEditCore, CreatingAnEditSetsTheProcessWideSeparators)
{
    base::FormatSettings& global = base::formatSettings();
    // The global settings are copied first so other tests are not affected by the separators set
    // here or by the ones the edit sets.
    const base::FormatSettings saved = global;
    global.DecimalSeparator = '.';
    global.ThousandSeparator = ',';
    global.DateSeparator = '/';
    global.TimeSeparator = '.';
    {
        FormatEditCore edit;
        EXPECT_EQ(base::FloatToStr(1234.5), "1234,5");
        EXPECT_EQ(global.DateSeparator, '.');
        EXPECT_EQ(global.TimeSeparator, ':');
        EXPECT_EQ(global.ThousandSeparator, '.');
    }
    // EXPECT failures do not return, so this restore runs even when a check above fails.
    global = saved;
}

// With a month-first date format, "2.29.2024" is padded to "02.29.2024" with the '.' date
// separator the edit uses. It decodes as 29 February, which proves the month was read first.
TEST(FormatEditCore, OtherDateOrderAndTimeFormatOfTheSettings)
{
    base::FormatSettings settings;
    settings.ShortDateFormat = "mm/dd/yyyy";
    settings.LongTimeFormat = "h:nn:ss";
    FormatEditCore edit(settings);
    edit.SetEditType(TEditType::etDate);
    runStep(edit, "2.29.2024");
    edit.Exit();
    // The expected text uses '.', not the '/' written in ShortDateFormat.
    EXPECT_EQ(edit.Text(), "02.29.2024");
    ASSERT_TRUE(edit.AsDateTime());
    EXPECT_EQ(base::DecodeDate(*edit.AsDateTime()), (base::DateParts{2024, 2, 29}));

    // The same edit is reused. Setting the type clears the date text, as
    // SettingTypeOrRangeClearsTextAndBuildsMask shows.
    edit.SetEditType(TEditType::etTimeFull);
    runStep(edit, "9:5:7");
    edit.Exit();
    // The hour is not padded because LongTimeFormat has a single 'h', unlike the "09:05:07" of the
    // default full time.
    EXPECT_EQ(edit.Text(), "9:05:07");
}

// Pasting "012.345" gets reshaped inside the edit's own change handling. The reshaped text must
// reach the listener as a single change, and exit must add none when the text stays the same.
TEST(FormatEditCore, RepairOnChangeFiresOneChangeEvent)
{
    base::FormatSettings settings;
    FormatEditCore edit(settings);
    edit.SetEditType(TEditType::etFloat);
    int changes = 0;
    edit.OnChange = [&] { ++changes; };
    runStep(edit, "@paste 012.345");
    EXPECT_EQ(edit.Text(), "12.345");
    EXPECT_EQ(changes, 1);  // the nested change of the regrouping is not reported
    runStep(edit, "@exit");
    EXPECT_EQ(changes, 1);  // the text did not change on exit
}

// The expected masks are compared as exact strings. Changing the type or range also empties the
// text, so "12" is gone after SetNumRange.
TEST(FormatEditCore, SettingTypeOrRangeClearsTextAndBuildsMask)
{
    base::FormatSettings settings;
    FormatEditCore edit(settings);
    EXPECT_EQ(edit.PictureMask(), "");
    edit.SetEditType(TEditType::etInteger);
    EXPECT_EQ(edit.PictureMask(), "[;-]#[#][#]{{;.###*[;.###]},*#}");
    runStep(edit, "12");
    edit.SetNumRange(TNumRange::nrPositive);
    EXPECT_EQ(edit.Text(), "");
    EXPECT_EQ(edit.PictureMask(), "#[#][#]{{;.###*[;.###]},*#}");
    edit.SetEditType(TEditType::etDate);
    EXPECT_EQ(edit.PictureMask(), "#[#];.#[#];.##[##]");
    edit.SetEditType(TEditType::etInteger);
    // An integer edit caps MinMax at 2147483647, which is also the limit the overflow cases
    // expect.
    edit.SetMinMax(1e12);
    EXPECT_EQ(edit.MinMax(), 2147483647.0);
}

// In read-only mode KeyDown returns true for navigation and copy and false for delete, Ctrl+V and
// Shift+Insert, and KeyPress returns false for typing. The text stays as assigned before ReadOnly
// was set.
TEST(FormatEditCore, ReadOnlyKeepsNavigationAndCopyButRefusesEdits)
{
    base::FormatSettings settings;
    FormatEditCore edit(settings);
    edit.SetText("abc");
    edit.ReadOnly = true;
    EXPECT_TRUE(edit.KeyDown(vk::Left, false, false));
    EXPECT_TRUE(edit.KeyDown(vk::KeyC, true, false));
    EXPECT_FALSE(edit.KeyDown(vk::Delete, false, false));
    EXPECT_FALSE(edit.KeyDown(vk::KeyV, true, false));
    EXPECT_FALSE(edit.KeyDown(vk::Insert, false, true));
    EXPECT_FALSE(edit.KeyPress("x"));
    EXPECT_EQ(edit.Text(), "abc");
}

// Each accessor is filled only for its own type. AsInteger is empty for a float edit even when the
// text is a whole number, and AsDateTime is empty for an integer edit.
TEST(FormatEditCore, ValuesReportedByType)
{
    base::FormatSettings settings;
    FormatEditCore edit(settings);
    edit.SetEditType(TEditType::etInteger);
    EXPECT_FALSE(edit.AsInteger());
    runStep(edit, "-42");
    EXPECT_EQ(edit.AsInteger(), -42);
    EXPECT_FALSE(edit.AsDateTime());
    // Switching to float clears "-42", so the next keys start from empty text.
    edit.SetEditType(TEditType::etFloat);
    edit.AllowThousandSeperator = true;
    runStep(edit, "1.234,5");
    // value() on an empty optional throws; gtest catches the exception and reports the test as
    // failed.
    EXPECT_DOUBLE_EQ(edit.AsFloat().value(), 1234.5);
    EXPECT_FALSE(edit.AsInteger());
    runStep(edit, "E");
    // The parsed value stays empty until a digit follows the exponent mark.
    EXPECT_FALSE(edit.AsFloat());  // unfinished exponent
}

// Dates and times follow their picture masks: the separators are filled in, stepped over and kept.
INSTANTIATE_TEST_SUITE_P(
    PictureMasks, FormatEditCases,
    ::testing::Values(
        Case{"DateDigitsGetTheirSeparators", typed(TEditType::etDate), {"31122024"}, "31.12.2024", 10},
        Case{"ShortTimeDigitsGetTheSeparator", typed(TEditType::etTime), {"0930"}, "09:30", 5},
        Case{"FullTimeDigitsGetTheSeparators", typed(TEditType::etTimeFull), {"093015", "@exit"}, "09:30:15"},
        Case{"TypedSeparatorsStillTaken", typed(TEditType::etDate), {"3.1.24"}, "3.1.24", 6},
        Case{"SeparatorAtCaretIsSteppedOver", typed(TEditType::etDate), {"31.12.2024", "@caret 2", "."},
             "31.12.2024", 3},
        Case{"DigitInFrontOfSeparatorGoesBehindIt", typed(TEditType::etDate), {"31.2.2024", "@caret 2", "1"},
             "31.12.2024", 4},
        Case{"DigitThatFitsNowhereRefused", typed(TEditType::etDate), {"31.12.2024", "@caret 2", "5"}, "31.12.2024",
             2},
        Case{"SeparatorNotFirst", typed(TEditType::etDate), {".1"}, "1", 1},
        Case{"BackspaceBehindSeparatorTakesTheDigitBeforeIt", typed(TEditType::etDate),
             {"31.12.2024", "@caret 3", "@bs"}, "3.12.2024", 1},
        Case{"BackspaceAtEndRemovesTrailingSeparator", typed(TEditType::etDate), {"311", "@bs", "@bs"}, "31", 2},
        Case{"BackspaceInShortTime", typed(TEditType::etTime), {"0930", "@caret 3", "@bs"}, "0:30", 1},
        Case{"PastedDateDigitsShaped", typed(TEditType::etDate), {"@paste 31122024", "@exit"}, "31.12.2024"},
        Case{"PastedTimeDigitsShaped", typed(TEditType::etTime), {"@paste 0930"}, "09:30", 5},
        Case{"AssignedDateDigitsShaped", typed(TEditType::etDate), {"@set 010224"}, "01.02.24"},
        Case{"PastedDigitsBeyondTheMaskUndone", typed(TEditType::etDate), {"1.2", "@paste 311220245"}, "1.2", 3},
        // Delete in front of a separator: the edit reports the text without it, the repair puts
        // it back and the caret stays.
        Case{"DeletedSeparatorComesBack", typed(TEditType::etDate), {"31.12.2024", "@caret 2", "@edited 3112.2024 2"},
             "31.12.2024", 2}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolva::controls
