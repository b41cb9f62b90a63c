// The grid's colour decision and look-ups: row data and rules against colours, styles and the
// sequence of debug reports.
#include "common/controls/GridColourRules.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/base/StrUtils.h"
#include "platform/vcl/Graphics.h"

namespace tolva::controls {
namespace {

using namespace tolva::vcl;

// Gives DecideCellColours a record number and a field map. The fontRuleWithStyle cases depend on
// field look-up going through base::SameText, so a rule naming "code" finds the "CODE" field.
class FakeRow : public RowAccess {
public:
    FakeRow(int recNo, std::map<std::string, GridValue> values) : recNo_(recNo), values_(std::move(values)) {}
    bool HasField(std::string_view name) const override { return find(name) != values_.end(); }
    // An absent field gives an Unassigned value instead of failing. HasField is the only way to
    // tell absence apart from a stored Unassigned.
    GridValue Value(std::string_view name) const override
    {
        const auto it = find(name);
        return it == values_.end() ? GridValue(Unassigned{}) : it->second;
    }
    int RecNo() const override { return recNo_; }

private:
    // Scans linearly because a match is decided by SameText. The map's own ordered find compares
    // keys exactly, so it would miss names that differ only in case.
    std::map<std::string, GridValue>::const_iterator find(std::string_view name) const
    {
        for (auto it = values_.begin(); it != values_.end(); ++it)
            if (base::SameText(it->first, name))
                return it;
        return values_.end();
    }
    int recNo_;
    std::map<std::string, GridValue> values_;
};

// Gathers the three rule inputs DecideCellColours takes besides the row, so each parameterised
// case can build them in one factory call.
struct Rules {
    GridColours colours;
    TTolva_Font_From_Field_Values fonts;
    TTolva_Background_From_Field_Values backgrounds;
};

// Adds one background rule on CODE with a single item that maps the text "ABC" to red. The rule's
// highlight colour is taken from the GridColours default HighlightBackgroundColour.
Rules backgroundAbcRed(bool oddEven)
{
    Rules r;
    r.colours.Enable_Odd_Even_Colouring = oddEven;
    auto& rule = r.backgrounds.Add(r.colours.HighlightBackgroundColour);
    rule.FieldName = "CODE";
    rule.Values_To_Colours.Items.push_back({"abc", std::string("ABC"), clRed});
    return r;
}

// One row of the decision table. The record number decides odd or even when odd/even colouring is
// on. The expected font, brush and style are compared with what DecideCellColours returns for the
// CODE column.
struct DecisionCase {
    std::string name;
    std::function<Rules()> rules;
    int recNo;
    std::string code;
    bool selected;
    TColor font;
    TColor brush;
    // Defaults to no style, so only the font-rule cases need to set it.
    FontStyles style = 0;
};

class ColourDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ColourDecision, RowAndRulesGiveColours)
{
    const auto& c = GetParam();
    // The factory runs for each case, so every run starts from freshly built rules.
    const Rules rules = c.rules();
    const FakeRow row(c.recNo, {{"CODE", c.code}, {"NAME", std::string("x")}});
    const CellColours out = DecideCellColours(rules.colours, rules.fonts, rules.backgrounds, &row, "CODE", c.selected);
    EXPECT_TRUE(out.DrawContent);
    EXPECT_EQ(out.FontColour, c.font);
    EXPECT_EQ(out.BrushColour, c.brush);
    EXPECT_EQ(out.Style, c.style);
}

// Gives odd and even rows colours that differ from each other and from the window defaults, so
// each case shows which pair was chosen. With oddEven false, the cases expect clWindowText on
// clWindow instead.
Rules plain(bool oddEven)
{
    Rules r;
    r.colours.Enable_Odd_Even_Colouring = oddEven;
    r.colours.OddRowBackgroundColour = clAqua;
    r.colours.OddRowFontColour = clNavy;
    r.colours.EvenRowBackgroundColour = clYellow;
    r.colours.EvenRowFontColour = clMaroon;
    return r;
}

// Maps the CODE value "X1" to green through a rule whose field name is lower case, and gives the
// rule lime as its highlight colour. The normal row expects green and the selected row expects
// lime, both with the bold style.
Rules fontRuleWithStyle()
{
    Rules r;
    auto& rule = r.fonts.Add(clLime);
    rule.FieldName = "code";
    rule.Style = fsBold;
    rule.Values_To_Colours.Items.push_back({"", std::string("X1"), clGreen});
    return r;
}

// Records 3 and 1 count as odd and 4 as even. Selection replaces the odd/even pair with the system
// highlight colours. A background rule that hits replaces only the brush. Rule values compare
// case-sensitively, so "abc" misses "ABC" and the window colours are left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourDecision,
    ::testing::Values(
        DecisionCase{"NoRulesWindowColours", [] { return plain(false); }, 1, "ABC", false, clWindowText, clWindow},
        DecisionCase{"NoRulesSelectedHighlight", [] { return plain(false); }, 1, "ABC", true, clHighlightText,
                     clHighlight},
        DecisionCase{"OddRecord", [] { return plain(true); }, 3, "A", false, clNavy, clAqua},
        DecisionCase{"EvenRecord", [] { return plain(true); }, 4, "A", false, clMaroon, clYellow},
        DecisionCase{"SelectedIgnoresOddEven", [] { return plain(true); }, 3, "A", true, clHighlightText,
                     clHighlight},
        DecisionCase{"BackgroundRuleHits", [] { return backgroundAbcRed(false); }, 1, "ABC", false, clWindowText,
                     clRed},
        // The hit keeps the odd/even background off the cell; the odd/even font still applies.
        DecisionCase{"BackgroundRuleHitWithOddEven",
                     [] {
                         Rules r = backgroundAbcRed(true);
                         r.colours.OddRowFontColour = clNavy;
                         r.colours.OddRowBackgroundColour = clAqua;
                         return r;
                     },
                     1, "ABC", false, clNavy, clRed},
        DecisionCase{"RuleValuesAreCaseSensitive", [] { return backgroundAbcRed(false); }, 1, "abc", false,
                     clWindowText, clWindow},
        DecisionCase{"RuleMissOnOddRowTakesOddColours",
                     [] {
                         // "XYZ" misses the rule on the odd record 1, so the odd background aqua
                         // shows. The odd font colour is never set here, and the case expects
                         // clWindowText for it.
                         Rules r = backgroundAbcRed(true);
                         r.colours.OddRowBackgroundColour = clAqua;
                         return r;
                     },
                     1, "XYZ", false, clWindowText, clAqua},
        DecisionCase{"SelectedRowTakesFirstCompleteRowRuleHighlight", [] { return backgroundAbcRed(false); }, 2,
                     "ABC", true, clHighlightText, clHighlight},
        // A font rule's style shows in normal rows as well as selected ones.
        DecisionCase{"FontRuleStyleInNormalRow", fontRuleWithStyle, 1, "X1", false, clGreen, clWindow, fsBold},
        DecisionCase{"FontRuleStyleInSelectedRow", fontRuleWithStyle, 1, "X1", true, clLime, clHighlight, fsBold}),
    [](const auto& info) { return info.param.name; });

// The drawn column is NAME, yet the CODE font rule still colours it, so rules look at the row
// rather than only at their own column. Each report holds a sequence number counting up from 0,
// not the rule's index, together with the font and brush at that moment. The rule with no values
// is skipped. A missing field or a missed value adds a report. The CODE hit sets blue and ends the
// font search without a report. The background rule with a missing field then reports that blue.
TEST(GridColourRules, MissingFieldResetsAndSearchGoesOnWithReports)
{
    Rules r;
    auto& missing = r.fonts.Add(clHighlightText);
    missing.FieldName = "NOPE";
    missing.Values_To_Colours.Items.push_back({"", std::string("1"), clPurple});
    auto& empty = r.fonts.Add(clHighlightText);
    empty.FieldName = "CODE";  // no values: skipped without a report
    auto& miss = r.fonts.Add(clHighlightText);
    miss.FieldName = "NAME";
    miss.Values_To_Colours.Items.push_back({"", std::string("other"), clPurple});
    auto& hit = r.fonts.Add(clHighlightText);
    hit.FieldName = "CODE";
    // This default would apply only on a miss; the hit gives blue, so gray never appears.
    hit.Default_Colour = clGray;
    hit.Values_To_Colours.Items.push_back({"", std::string("ABC"), clBlue});
    auto& bg = r.backgrounds.Add(clHighlight);
    bg.FieldName = "NOPE";
    bg.Values_To_Colours.Items.push_back({"", std::string("1"), clPurple});

    const FakeRow row(2, {{"CODE", std::string("ABC")}, {"NAME", std::string("x")}});
    int debugCalls = 0;
    const CellColours out = DecideCellColours(r.colours, r.fonts, r.backgrounds, &row, "NAME", false);
    debugCalls = static_cast<int>(out.Reports.size());
    EXPECT_EQ(out.FontColour, clBlue);
    EXPECT_EQ(out.BrushColour, clWindow);
    const std::vector<ColourReport> expected{
        {0, clWindowText, clWindow},  // start
        {1, clWindowText, clWindow},  // NOPE missing
        {2, clWindowText, clWindow},  // NAME rule missed (its default)
        {3, clBlue, clWindow},        // background NOPE missing; CODE rule hit without a report
    };
    EXPECT_EQ(out.Reports, expected);
    EXPECT_EQ(debugCalls, 4);
}

// With no row, nothing is drawn and only the starting report is made, even though the row is
// selected and a background rule exists.
TEST(GridColourRules, NoDatasetDrawsNothingAndReportsOnce)
{
    const Rules r = backgroundAbcRed(true);
    const CellColours out = DecideCellColours(r.colours, r.fonts, r.backgrounds, nullptr, "CODE", true);
    EXPECT_FALSE(out.DrawContent);
    EXPECT_EQ(out.Reports, (std::vector<ColourReport>{{0, clWindowText, clWindow}}));
}

// The function's result is matched against the items, not the raw field value. Here -2.5 maps to
// 1, which hits the int64 item 1 and gives red, while 2.5 maps to 0, which misses and leaves
// clWindow. The callback also receives the row itself, shown by the record-number check.
TEST(GridColourRules, ValueFromFunctionMapsRowToColour)
{
    Rules r;
    auto& rule = r.backgrounds.Add(clHighlight);
    rule.FieldName = "AMOUNT";
    rule.Value_From_Function = [](const RowAccess& row, const GridValue& v) {
        EXPECT_EQ(row.RecNo(), 5);
        return std::get<double>(v) < 0 ? 1 : 0;
    };
    rule.Values_To_Colours.Items.push_back({"negative", std::int64_t(1), clRed});
    const FakeRow negative(5, {{"AMOUNT", -2.5}});
    const FakeRow positive(5, {{"AMOUNT", 2.5}});
    EXPECT_EQ(DecideCellColours(r.colours, r.fonts, r.backgrounds, &negative, "AMOUNT", false).BrushColour, clRed);
    EXPECT_EQ(DecideCellColours(r.colours, r.fonts, r.backgrounds, &positive, "AMOUNT", false).BrushColour,
              clWindow);
}

// Once a rule exists, Add gives each new rule the first rule's Highlight_Colour, here clOlive,
// instead of the clFuchsia passed in.
TEST(GridColourRules, HighlightColourOfLaterRulesFollowsTheFirst)
{
    TTolva_Background_From_Field_Values rules;
    rules.Add(clTeal);
    rules.Items[0].Highlight_Colour = clOlive;
    EXPECT_EQ(rules.Add(clFuchsia).Highlight_Colour, clOlive);
}

TEST(GridColourRules, LookUps)
{
    TValue_To_Colour_List colours;
    colours.Items.push_back({"unassigned", Unassigned{}, clRed});
    colours.Items.push_back({"null", Null{}, clRed});
    // This item comes before the text "7" item, so a text look-up of "7" stops here and returns
    // green, not blue.
    colours.Items.push_back({"seven", std::int64_t(7), clGreen});
    colours.Items.push_back({"text", std::string("7"), clBlue});
    EXPECT_EQ(colours.Get_Colour(std::string("7"), clBlack), clGreen);  // by text: "7" = 7
    EXPECT_EQ(colours.Get_Colour(Null{}, clBlack), clBlack);           // unassigned and NULL items never match
    EXPECT_EQ(colours.Get_Colour(std::string(""), clBlack), clBlack);

    TTolva_Image_Columns columns;
    auto& item = columns.Items.emplace_back();
    item.FieldName = "Flag";
    item.Value_To_Image_Link.Items.push_back({"", std::int64_t(1), 4});
    item.Default_Image_ID = 9;
    const FakeRow row(1, {});
    // Without a matching item, the result is -1 while NOT_Null_Image_ID is unset, and 6 once it is
    // set. A NULL value takes Null_Image_ID instead. IndexOf and Image_ID find names regardless of
    // case, and an empty name finds nothing.
    EXPECT_EQ(item.Get_Image_ID(row, 1.0), 4);  // variant comparison: 1.0 = 1
    EXPECT_EQ(item.Get_Image_ID(row, std::int64_t(2)), -1);
    item.NOT_Null_Image_ID = 6;
    item.Null_Image_ID = 3;
    EXPECT_EQ(item.Get_Image_ID(row, std::int64_t(2)), 6);
    EXPECT_EQ(item.Get_Image_ID(row, Null{}), 3);
    EXPECT_EQ(columns.IndexOf("FLAG"), 0);
    EXPECT_EQ(columns.IndexOf(""), -1);
    EXPECT_EQ(columns.IndexOf("other"), -1);

    TFieldNames_To_Image_IDs titles;
    titles.Items.push_back({"Name", 2});
    EXPECT_EQ(titles.Image_ID("NAME"), 2);
    EXPECT_EQ(titles.Image_ID("CODE"), -1);
}

// The third argument is the height for empty text, and each line costs the second argument. CR, LF
// and CRLF each end one line, with CRLF counted once. A trailing break opens a counted empty line,
// so "a\rb\r\n" is three lines: 3 x 13 = 39.
TEST(GridColourRules, TextHeightCountsLines)
{
    EXPECT_EQ(TextHeightOf("", 13, 24), 24);
    EXPECT_EQ(TextHeightOf("one", 13, 24), 13);
    EXPECT_EQ(TextHeightOf("a\r\nb\nc", 13, 24), 39);
    EXPECT_EQ(TextHeightOf("a\rb\r\n", 13, 24), 39);
}

}  // namespace
}  // namespace tolva::controls
