/*
 * Decides how a data grid paints its cells from field values: value lists turn a GridValue into a
 * colour or picture number, colour rules pick a font or background colour per row, and
 * DecideCellColours combines them with the highlight and odd/even colours. Values are matched
 * either by their text (valueText) or by sameValue, which compares mixed kinds numerically. The
 * look-up methods turn any exception into their collection's own ETolva exception type.
 * DecideCellColours logs each intermediate font and brush colour in Reports, starting with the
 * defaults, so the debug colour event sees the steps in order.
 */
#include "common/controls/GridColourRules.h"

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"

namespace tolva::controls {

std::string valueText(const GridValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return base::IntToStr(*i);
    if (const auto* d = std::get_if<double>(&v))
        return base::FloatToStr(*d);
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? "True" : "False";
    return {};
}

namespace {
// Reads a value as a double for sameValue: a bool gives -1 or 0, a text counts only when
// TryStrToFloat parses it, and Unassigned or Null give false.
bool numberOf(const GridValue& v, double& out)
{
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = static_cast<double>(*i);
        return true;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        out = *d;
        return true;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        out = *b ? -1.0 : 0.0;  // the platform's True is -1
        return true;
    }
    if (const auto* s = std::get_if<std::string>(&v))
        return base::TryStrToFloat(*s, out);
    return false;
}
}  // namespace

bool sameValue(const GridValue& a, const GridValue& b)
{
    // An empty value only equals another of the same kind: Unassigned never equals Null, and
    // neither equals a typed value.
    if (isEmptyValue(a) || isEmptyValue(b))
        return a.index() == b.index();
    if (std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b))
        return std::get<std::string>(a) == std::get<std::string>(b);
    double x = 0, y = 0;
    // Mixed kinds compare numerically, so the text "3" equals the integer 3, and true equals the
    // integer -1.
    return numberOf(a, x) && numberOf(b, y) && x == y;
}

TColor TValue_To_Colour_List::Get_Colour(const GridValue& value, TColor fallback) const
{
    try {
        const std::string text = valueText(value);
        // Items match on text, not on value kind: the integer 2 hits an item holding the text "2".
        // Items without a value are skipped, and the first match wins.
        for (const auto& item : Items)
            if (!isEmptyValue(item.Value) && valueText(item.Value) == text)
                return item.Colour;
        return fallback;
    } catch (...) {
        throw ETolva_Colour_Exception("Exception in TValue_To_Colour_List.Get_Colour");
    }
}

int TValue_To_Image_ID_List::Get_Image_ID(const GridValue& value) const
{
    try {
        if (isEmptyValue(value))
            return -1;
        for (const auto& item : Items)
            if (sameValue(item.Value, value))
                return item.Image_ID;
        return -1;
    } catch (...) {
        throw ETolva_Image_Column_Exception("Exception in TValue_To_Image_ID_List.Get_Image_ID");
    }
}

int TTolva_Image_Column_Item::Get_Image_ID(const RowAccess& row, const GridValue& value) const
{
    try {
        int id = Value_From_Function ? Value_From_Function(row, value) : Value_To_Image_Link.Get_Image_ID(value);
        // A negative result, from the function or from the list, falls back to the null or
        // not-null picture by whether the value is empty.
        if (id < 0)
            id = isEmptyValue(value) ? Null_Image_ID : NOT_Null_Image_ID;
        return id;
    } catch (...) {
        throw ETolva_Image_Column_Exception("Exception in TTolva_Image_Column_Item.Get_Image_ID");
    }
}

namespace {
template <class Items>
int indexOfField(const Items& items, std::string_view fieldName)
{
    // An empty name never matches, not even an item whose own FieldName is empty; otherwise the
    // first case-insensitive match wins.
    if (fieldName.empty())
        return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (base::SameText(items[i].FieldName, fieldName))
            return static_cast<int>(i);
    return -1;
}
}  // namespace

int TTolva_Image_Columns::IndexOf(std::string_view fieldName) const
{
    try {
        return indexOfField(Items, fieldName);
    } catch (...) {
        throw ETolva_Image_Column_Exception("Exception in TTolva_Image_Columns.IndexOf(FieldName: String)");
    }
}

int TFieldNames_To_Image_IDs::Image_ID(std::string_view fieldName) const
{
    const int i = indexOfField(Items, fieldName);
    return i < 0 ? -1 : Items[static_cast<std::size_t>(i)].Image_ID;
}

template <>
int RuleList<TTolva_Font_From_Field_Value_Item>::IndexOf(std::string_view fieldName) const
{
    try {
        return indexOfField(Items, fieldName);
    } catch (...) {
        throw ETolva_Font_Colour_Exception("Exception in TTolva_Font_From_Field_Values.IndexOf");
    }
}

template <>
int RuleList<TTolva_Background_From_Field_Value_Item>::IndexOf(std::string_view fieldName) const
{
    try {
        return indexOfField(Items, fieldName);
    } catch (...) {
        throw ETolva_Background_Colour_Exception("Exception in TTolva_Background_From_Field_Values.IndexOf");
    }
}

TColor RuleColour(const ColourRule& rule, const RowAccess& row, std::string_view columnField)
{
    TColor colour = rule.Default_Colour;
    if (rule.Value_From_Function) {
        // The drawn column's field and the named field are the same record's value.
        const GridValue value =
            base::SameText(rule.FieldName, columnField) ? row.Value(columnField) : row.Value(rule.FieldName);
        const int number = rule.Value_From_Function(row, value);
        // The function's number is looked up as an integer value, so a function returning 2 picks
        // the item whose value text is "2".
        colour = rule.Get_Colour(GridValue(std::int64_t(number)));
    }
    // When there is no function, or its number gives back the default colour, the field's own
    // value is tried.
    if (colour == rule.Default_Colour)
        colour = rule.Get_Colour(row.Value(rule.FieldName));
    return colour;
}

namespace {

// One pass over font or background rules (step "normal rows"): the first rule that hits decides.
template <class Rule>
void applyRules(const RuleList<Rule>& rules, const RowAccess& row, std::string_view columnField,
                TColor missingFieldColour, TColor& colour, bool& hit, const std::function<void()>& report)
{
    for (const Rule& rule : rules.Items) {
        // A rule whose field the row lacks sets the missing-field colour but lets later rules
        // still decide.
        if (!row.HasField(rule.FieldName)) {
            colour = missingFieldColour;
            report();
            continue;
        }
        // A rule without a value list never hits, even with a Value_From_Function, because
        // RuleColour only looks that function's result up in the list.
        if (rule.Values_To_Colours.Items.empty())
            continue;
        // The colour is reset to this rule's default before the look-up, so after a run of misses
        // the last tried rule's default stays.
        colour = rule.Default_Colour;
        const TColor c = RuleColour(rule, row, columnField);
        if (c != rule.Default_Colour) {
            colour = c;
            hit = true;
            return;
        }
        // Each miss is logged before the next rule is tried.
        report();
    }
}

template <class Rule>
const Rule* completeRowOrColumnRule(const RuleList<Rule>& rules, std::string_view columnField)
{
    // A rule that colours the complete row wins over the rule named after this column; with
    // neither, the caller keeps the grid's highlight colour.
    for (const Rule& rule : rules.Items)
        if (rule.Colour_Complete_Row)
            return &rule;
    const int i = rules.IndexOf(columnField);
    return i < 0 ? nullptr : &rules.Items[static_cast<std::size_t>(i)];
}

}  // namespace

CellColours DecideCellColours(const GridColours& colours, const TTolva_Font_From_Field_Values& fonts,
                              const TTolva_Background_From_Field_Values& backgrounds, const RowAccess* row,
                              std::string_view columnField, bool selected)
{
    CellColours out;
    const auto report = [&] {
        out.Reports.push_back({static_cast<int>(out.Reports.size()), out.FontColour, out.BrushColour});
    };
    // Position 0 always records the untouched defaults, even when there is no dataset.
    report();
    if (!row)
        return out;
    out.DrawContent = true;

    const int fontIndex = fonts.IndexOf(columnField);
    const TTolva_Font_From_Field_Value_Item* columnFont = fontIndex < 0 ? nullptr : &fonts.Items[static_cast<std::size_t>(fontIndex)];
    // The column's own font rule gives its style in every row (the colour comes from the rules below).
    if (columnFont)
        out.Style = columnFont->Style;

    if (selected) {
        out.BrushColour = colours.HighlightBackgroundColour;
        out.FontColour = colours.HighlightFontColour;
        report();
        // A selected cell keeps the column's style only through the branch below, which also takes
        // that rule's highlight font colour.
        out.Style = 0;
        if (columnFont && columnFont->Style != 0) {
            out.Style = columnFont->Style;
            out.FontColour = columnFont->Highlight_Colour;
            report();
        } else if (const TTolva_Font_From_Field_Value_Item* rule = completeRowOrColumnRule(fonts, columnField)) {
            out.FontColour = rule->Highlight_Colour;
            report();
        }
        if (const TTolva_Background_From_Field_Value_Item* rule = completeRowOrColumnRule(backgrounds, columnField)) {
            out.BrushColour = rule->Highlight_Colour;
            report();
        }
        // Selected rows skip the value rules and the odd/even colouring.
        return out;
    }

    bool fontHit = false, backHit = false;
    // Without any rule both hit flags stay false, so enabled odd/even colouring sets both colours.
    if (!fonts.Items.empty() || !backgrounds.Items.empty()) {
        // A column rule behind the first rule keeps the odd/even colours off its cells, as the grid
        // always did (the first rule's column is not treated so).
        if (fontIndex > 0 && (columnFont->Value_From_Function || !columnFont->Values_To_Colours.Items.empty() ||
                              columnFont->Default_Colour != vcl::clWindowText))
            fontHit = true;
        applyRules(fonts, *row, columnField, vcl::clWindowText, out.FontColour, fontHit, report);
        // Unlike the font case, any background rule for this column that is not the first blocks
        // the odd/even background, whatever it holds.
        if (backgrounds.IndexOf(columnField) > 0)
            backHit = true;
        applyRules(backgrounds, *row, columnField, vcl::clWindow, out.BrushColour, backHit, report);
    }
    if (colours.Enable_Odd_Even_Colouring) {
        // RecNo is 1-based, so the first record takes the odd colours; a colour that a rule hit on
        // is kept.
        const bool odd = row->RecNo() % 2 != 0;
        if (!backHit)
            out.BrushColour = odd ? colours.OddRowBackgroundColour : colours.EvenRowBackgroundColour;
        if (!fontHit)
            out.FontColour = odd ? colours.OddRowFontColour : colours.EvenRowFontColour;
        report();
    }
    return out;
}

int TextHeightOf(std::string_view text, int lineHeight, int defaultRowHeight)
{
    if (text.empty())
        return defaultRowHeight;
    int lines = 1;
    // CR LF counts as one break and a lone CR or LF as one each: "a\r\nb\nc" gives 3 lines, and a
    // trailing break adds an empty line.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            ++lines;
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            ++lines;
        }
    }
    return lineHeight * lines;
}

}  // namespace tolva::controls
