#pragma once
// The rules of the data grid, without a widget: value-to-colour and value-to-picture lists, font and
// background rules on field values, image columns, title pictures, and the colour decision for one
// data cell. The grid's delegate paints what DecideCellColours returns.
//
// Look-ups go in collection order; field names match without regard to ASCII case, rule values by
// exact (case-sensitive) text.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/vcl/Colors.h"

namespace tolva::controls {

using vcl::TColor;
using FontStyles = unsigned;  // vcl::FontStyle bits

// A field value as the rules see it: unassigned (no value given), NULL, or typed.
struct Unassigned {
    friend bool operator==(Unassigned, Unassigned) { return true; }
};
struct Null {
    friend bool operator==(Null, Null) { return true; }
};
using GridValue = std::variant<Unassigned, Null, std::string, std::int64_t, double, bool>;

inline bool isEmptyValue(const GridValue& v)
{
    return std::holds_alternative<Unassigned>(v) || std::holds_alternative<Null>(v);
}
// The value as text ("" for unassigned and NULL; numbers in the process-wide format).
std::string valueText(const GridValue& v);
// Variant equality: numbers by value, texts exactly, a text against a number by its numeric value.
bool sameValue(const GridValue& a, const GridValue& b);

// Exceptions of the grid and its collections.
class ETolvaException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ETolva_Grid_Exception : public ETolvaException {
public:
    using ETolvaException::ETolvaException;
};
class ETolva_Image_Column_Exception : public ETolvaException {
public:
    using ETolvaException::ETolvaException;
};
class ETolva_Colour_Exception : public ETolvaException {
public:
    using ETolvaException::ETolvaException;
};
class ETolva_Font_Colour_Exception : public ETolvaException {
public:
    using ETolvaException::ETolvaException;
};
class ETolva_Background_Colour_Exception : public ETolvaException {
public:
    using ETolvaException::ETolvaException;
};

// The record a cell belongs to, as the rules read it.
class RowAccess {
public:
    virtual ~RowAccess() = default;
    virtual bool HasField(std::string_view name) const = 0;
    virtual GridValue Value(std::string_view name) const = 0;  // Unassigned for a missing field
    virtual int RecNo() const = 0;                             // 1-based
};

// Maps the row and a field value to a number that the value lists then look up.
using TValue_From_Function = std::function<int(const RowAccess& row, const GridValue& fieldValue)>;

// --- Value lists ---
struct TValue_To_Colour {
    std::string Name;
    GridValue Value = Unassigned{};
    TColor Colour = 0;
};
struct TValue_To_Colour_List {
    std::vector<TValue_To_Colour> Items;
    // The colour of the first item with a value whose text equals the value's text; else `fallback`.
    TColor Get_Colour(const GridValue& value, TColor fallback) const;
};

struct TValue_To_Image_ID {
    std::string Name;
    GridValue Value = std::string();
    int Image_ID = -1;
};
struct TValue_To_Image_ID_List {
    std::vector<TValue_To_Image_ID> Items;
    int Get_Image_ID(const GridValue& value) const;  // -1 for unassigned, NULL or no match
};

// --- Image columns and title pictures ---
struct TTolva_Image_Column_Item {
    std::string Name;
    std::string FieldName;
    int ImageList = -1;  // which of the grid's picture lists (index), -1 for none
    int Default_Image_ID = -1;
    TValue_To_Image_ID_List Value_To_Image_Link;
    int Null_Image_ID = -1;
    int NOT_Null_Image_ID = -1;
    TValue_From_Function Value_From_Function;
    int Get_Image_ID(const RowAccess& row, const GridValue& value) const;
};
struct TTolva_Image_Columns {
    std::vector<TTolva_Image_Column_Item> Items;
    int IndexOf(std::string_view fieldName) const;
};

struct TFieldName_To_ImageID {
    std::string FieldName;
    int Image_ID = -1;
};
struct TFieldNames_To_Image_IDs {
    std::vector<TFieldName_To_ImageID> Items;
    int Image_ID(std::string_view fieldName) const;
};

// --- Colour rules ---
struct ColourRule {
    std::string Name;
    std::string FieldName;
    TValue_To_Colour_List Values_To_Colours;
    TColor Default_Colour = 0;
    TValue_From_Function Value_From_Function;
    bool Colour_Complete_Row = true;
    TColor Highlight_Colour = 0;
    TColor Get_Colour(const GridValue& value) const { return Values_To_Colours.Get_Colour(value, Default_Colour); }
};
struct TTolva_Font_From_Field_Value_Item : ColourRule {
    TTolva_Font_From_Field_Value_Item() { Default_Colour = vcl::clWindowText; }
    FontStyles Style = 0;
};
struct TTolva_Background_From_Field_Value_Item : ColourRule {
    TTolva_Background_From_Field_Value_Item() { Default_Colour = vcl::clWindow; }
};

template <class Rule>
struct RuleList {
    std::vector<Rule> Items;
    // A new rule takes the grid's highlight colour when it is the first, else the first rule's.
    Rule& Add(TColor gridHighlightColour)
    {
        Rule rule;
        rule.Highlight_Colour = Items.empty() ? gridHighlightColour : Items.front().Highlight_Colour;
        Items.push_back(std::move(rule));
        return Items.back();
    }
    int IndexOf(std::string_view fieldName) const;
};
using TTolva_Font_From_Field_Values = RuleList<TTolva_Font_From_Field_Value_Item>;
using TTolva_Background_From_Field_Values = RuleList<TTolva_Background_From_Field_Value_Item>;
template <>
int RuleList<TTolva_Font_From_Field_Value_Item>::IndexOf(std::string_view fieldName) const;
template <>
int RuleList<TTolva_Background_From_Field_Value_Item>::IndexOf(std::string_view fieldName) const;

// The rule's colour for the row: through Value_From_Function first, then by the field's value.
// Hits when the result differs from the rule's default.
TColor RuleColour(const ColourRule& rule, const RowAccess& row, std::string_view columnField);

// --- The colour decision of one data cell ---
struct GridColours {
    TColor TitleRowBackgroundColour = vcl::clBtnFace;
    TColor TitleRowFontColour = vcl::clBtnText;
    TColor EvenRowBackgroundColour = vcl::clMenu;
    TColor EvenRowFontColour = vcl::clWindowText;
    TColor OddRowBackgroundColour = vcl::clWindow;
    TColor OddRowFontColour = vcl::clWindowText;
    bool Enable_Odd_Even_Colouring = false;
    TColor HighlightBackgroundColour = vcl::clHighlight;
    TColor HighlightFontColour = vcl::clHighlightText;
};

struct ColourReport {
    int Position = 0;
    TColor FontColour = 0;
    TColor BackgroundColour = 0;
    friend bool operator==(const ColourReport&, const ColourReport&) = default;
};

struct CellColours {
    TColor FontColour = vcl::clWindowText;
    TColor BrushColour = vcl::clWindow;
    FontStyles Style = 0;
    bool DrawContent = false;  // false without an open dataset
    std::vector<ColourReport> Reports;  // what the debug colour event sees, in order
};

// `row` is null when the grid has no open dataset. `selected`: the row is selected.
CellColours DecideCellColours(const GridColours& colours, const TTolva_Font_From_Field_Values& fonts,
                              const TTolva_Background_From_Field_Values& backgrounds, const RowAccess* row,
                              std::string_view columnField, bool selected);

// Height a cell's text needs: lines (split at CR LF, LF or CR) times the line height; an empty text
// takes the default row height.
int TextHeightOf(std::string_view text, int lineHeight, int defaultRowHeight);

}  // namespace tolva::controls
