// The patient selection list's rules as tables: columns and widths per option combination, row and
// title colours, the surname edit's Delete and Backspace, and the closing decisions.
#include <gtest/gtest.h>

#include <map>

#include "common/patient/PatSelectRules.h"
#include "platform/vcl/Graphics.h"

namespace tolva::patient {
namespace {

using controls::GridValue;
using controls::Null;
using controls::Unassigned;

// The field names of a column list, in order.
std::vector<std::string> fieldsOf(const std::string& list)
{
    // Splits the list at each CRLF and keeps the text before the first TAB of each line. A line
    // without a TAB is kept whole. Because the loop runs while start <= size, an empty list yields
    // one empty name and a trailing CRLF yields a trailing empty name, so the emptiness checks
    // below would also show up here.
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find("\r\n", start);
        const std::string line = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        fields.push_back(line.substr(0, line.find('\t')));
        if (end == std::string::npos)
            break;
        // Skips both characters of the CRLF, so the next name starts right after the break.
        start = end + 2;
    }
    return fields;
}

// One expected result per combination of the three column options: the grid width and the field
// names in their order.
struct ColumnCase {
    PatientColumnOptions options;
    int width;
    std::vector<std::string> fields;
};

// Each optional column adds 131 to the base width of 372 (503, 634, 765), and the optional columns
// always follow the three base columns in the order AufNr, MANUELL_PATIENTID, PESEL, whichever are
// switched on.
TEST(PatSelectColumns, EachOptionCombinationGivesItsColumnsAndWidth)
{
    const std::vector<std::string> base = {"Name", "Vorname", "Geburtsdatum"};
    // Builds an expected name list by appending the optional columns to the three base columns.
    auto with = [&](std::initializer_list<const char*> extra) {
        auto fields = base;
        fields.insert(fields.end(), extra.begin(), extra.end());
        return fields;
    };
    const ColumnCase cases[] = {
        {{false, false, false}, 372, with({})},
        {{true, false, false}, 503, with({"AufNr"})},
        {{false, true, false}, 503, with({"MANUELL_PATIENTID"})},
        {{false, false, true}, 503, with({"PESEL"})},
        {{true, true, false}, 634, with({"AufNr", "MANUELL_PATIENTID"})},
        {{true, false, true}, 634, with({"AufNr", "PESEL"})},
        {{false, true, true}, 634, with({"MANUELL_PATIENTID", "PESEL"})},
        {{true, true, true}, 765, with({"AufNr", "MANUELL_PATIENTID", "PESEL"})},
    };
    for (const auto& c : cases) {
        // Prints the three flags as 0/1 digits, so a failing combination can be told apart in the
        // output.
        SCOPED_TRACE(testing::Message() << c.options.UseAdmissionNumbers << c.options.ShowManualPatientID
                                        << c.options.ShowPESEL);
        EXPECT_EQ(PatientGridWidth(c.options), c.width);
        const std::string list = PatientColumnList(PatSelectColumnList(), c.options);
        EXPECT_EQ(fieldsOf(list), c.fields);
        // Removing a column must not leave an empty line where its entry stood, nor a break at the
        // end of the list.
        EXPECT_EQ(list.find("\r\n\r\n"), std::string::npos);
        EXPECT_NE(list.back(), '\n');
    }
}

TEST(PatSelectColumns, StoredEntriesKeepWidthAndTitle)
{
    // With every option on, the stored entries come back intact as name, width and title separated
    // by TABs, e.g. AufNr keeps width 18 and title Aufnahme-Nr.
    const std::string list = PatientColumnList(PatSelectColumnList(), {true, true, true});
    EXPECT_EQ(list, "Name\t18\tName\r\nVorname\t18\tVorname\r\nGeburtsdatum\t12\tGeburtsdatum\r\n"
                    "AufNr\t18\tAufnahme-Nr.\r\nMANUELL_PATIENTID\t18\tKIS-ID\r\nPESEL\t18\tSoz.-Vers.Nr.");
}

// The name is compared only up to the entry's first TAB and must match whole. Only the first
// matching entry goes, together with one line break. Lists that use bare LF line breaks work the
// same way as CRLF ones.
TEST(PatSelectColumns, DeleteFieldMatchesTheUpperCasedNameBeforeTheFirstTabOnly)
{
    struct Case {
        const char* list;
        const char* field;
        const char* expected;
    } cases[] = {
        {"A\t1\tx\r\nAufNr\t18\tAUFNR\r\nB\t2\ty", "AUFNR", "A\t1\tx\r\nB\t2\ty"},
        {"AufNr\t18\tt\r\nB\t2\ty", "AUFNR", "B\t2\ty"},           // the first entry
        {"A\t1\tx\r\nAufNr\t18\tt", "AUFNR", "A\t1\tx"},            // the last entry and its break
        {"AufNr\t18\tt", "AUFNR", ""},                             // the only entry
        {"A\t1\tAUFNR\r\nB\t2\ty", "AUFNR", "A\t1\tAUFNR\r\nB\t2\ty"},  // a title is no field name
        {"AufNrX\t1\tx", "AUFNR", "AufNrX\t1\tx"},                 // the whole name, not its start
        {"PESEL\t1\ta\r\nPESEL\t2\tb", "PESEL", "PESEL\t2\tb"},     // only the first of two
        {"pesel", "PESEL", ""},                                    // an entry without a TAB
        {"", "PESEL", ""},
        {"A\t1\tx\nPESEL\t2\tb\nC\t3\tz", "PESEL", "A\t1\tx\nC\t3\tz"},  // LF-only lines
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(DeleteField(c.list, c.field), c.expected);
    }
}

// Screen widths up to 800 give a maximum of 675. Wider screens give 0.
TEST(PatSelectColumns, MaximumWidthOnNarrowScreens)
{
    EXPECT_EQ(PatientGridMaxWidth(1920), 0);
    EXPECT_EQ(PatientGridMaxWidth(801), 0);
    EXPECT_EQ(PatientGridMaxWidth(800), 675);
    EXPECT_EQ(PatientGridMaxWidth(640), 675);
}

// A row over a fixed map of field values. A missing field reads as Unassigned, which is distinct
// from Null, and the record number is always 1.
class Row : public controls::RowAccess {
public:
    explicit Row(std::map<std::string, GridValue> values) : values_(std::move(values)) {}
    bool HasField(std::string_view name) const override { return values_.count(std::string(name)) > 0; }
    GridValue Value(std::string_view name) const override
    {
        const auto it = values_.find(std::string(name));
        return it == values_.end() ? GridValue(Unassigned{}) : it->second;
    }
    int RecNo() const override { return 1; }

private:
    std::map<std::string, GridValue> values_;
};

// One row-colour case: the VERSTORBEN and AUFNR values, the two options, whether the cell is
// highlighted, and the expected font and brush.
struct ColourCase {
    const char* what;
    GridValue deceased;
    GridValue admission;
    bool useAdmission;
    bool grey;
    bool highlight;
    vcl::TColor font;
    vcl::TColor brush;  // kUnchanged: the brush the grid gave
};
// An arbitrary colour handed in as the grid's brush, so that a brush left alone can be told apart
// from one the rule sets.
constexpr vcl::TColor kGiven = 0x123456;

// Deceased is 1 as an integer or as text, and it wins over greying. NULL or 2 do not count as
// deceased. Grey needs both options on and an AUFNR that is NULL or empty. Highlighted deceased or
// grey rows become yellow on black, while other highlighted rows take the highlight colours.
TEST(PatSelectColours, RowColoursByDeceasedAndAdmissionNumber)
{
    const ColourCase cases[] = {
        {"deceased", std::int64_t(1), std::string("A1"), false, false, false, vcl::clRed, kGiven},
        {"deceased, highlighted", std::int64_t(1), std::string("A1"), false, false, true, vcl::clYellow, vcl::clBlack},
        {"deceased as text", std::string("1"), std::string("A1"), false, false, false, vcl::clRed, kGiven},
        {"deceased before grey", std::int64_t(1), Null{}, true, true, false, vcl::clRed, kGiven},
        {"alive", std::int64_t(0), std::string("A1"), true, true, false, vcl::clBtnText, kGiven},
        {"alive, highlighted", std::int64_t(0), std::string("A1"), true, true, true, vcl::clHighlightText,
         vcl::clHighlight},
        {"deceased NULL", Null{}, std::string("A1"), false, false, false, vcl::clBtnText, kGiven},
        {"deceased 2", std::int64_t(2), std::string("A1"), false, false, false, vcl::clBtnText, kGiven},
        {"no admission number", std::int64_t(0), Null{}, true, true, false, vcl::clGrayText, kGiven},
        {"empty admission number", std::int64_t(0), std::string(), true, true, false, vcl::clGrayText, kGiven},
        {"no admission number, highlighted", std::int64_t(0), Null{}, true, true, true, vcl::clYellow, vcl::clBlack},
        {"grey off", std::int64_t(0), Null{}, true, false, false, vcl::clBtnText, kGiven},
        {"admission numbers off", std::int64_t(0), Null{}, false, true, false, vcl::clBtnText, kGiven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config::TOption option;
        option.UseAdmissionNumbers = c.useAdmission;
        option.GreyWithoutAdmissionNumber = c.grey;
        const Row row({{"VERSTORBEN", c.deceased}, {"AUFNR", c.admission}});
        // The font starts as clWindowText, so an expected clBtnText shows that the rule sets the
        // plain colour itself rather than leaving it.
        vcl::TColor font = vcl::clWindowText, brush = kGiven;
        controls::FontStyles style = 0;
        PatientCellColours(&row, "Vorname", c.highlight, option, font, brush, style);
        EXPECT_EQ(font, c.font);
        EXPECT_EQ(brush, c.brush);
        // No case sets a style on the Vorname column.
        EXPECT_EQ(style, 0u);
    }
}

TEST(PatSelectColours, NameColumnIsBoldAndTitlesOfOptionalColumnsBlack)
{
    const Row row({{"VERSTORBEN", std::int64_t(1)}});
    config::TOption option;
    // The name column is recognised whatever its case, and bold does not replace the deceased red.
    for (const char* field : {"NAME", "Name"}) {
        vcl::TColor font = 0, brush = 0;
        controls::FontStyles style = 0;
        PatientCellColours(&row, field, false, option, font, brush, style);
        EXPECT_EQ(style, vcl::fsBold) << field;
        EXPECT_EQ(font, vcl::clRed);
    }
    // Without a record (no open dataset) the cell takes the plain colours.
    vcl::TColor font = 0, brush = kGiven;
    controls::FontStyles style = 0;
    // A null row is allowed and still yields the plain font colour.
    PatientCellColours(nullptr, "Vorname", false, option, font, brush, style);
    EXPECT_EQ(font, vcl::clBtnText);

    // Optional columns get black titles, while the base columns share another colour.
    for (const char* field : {"AufNr", "AUFNR", "MANUELL_PATIENTID", "PESEL"})
        EXPECT_EQ(PatientTitleColour(field), vcl::clBlack) << field;
    for (const char* field : {"Name", "Vorname", "Geburtsdatum"})
        EXPECT_EQ(PatientTitleColour(field), vcl::TColor(0xFF0000)) << field;
}

// Positions count characters, not bytes, so ü is one character: "Müller" with 3 selected from
// position 1 leaves "Mer". Backspace with a selection removes only the selection and keeps the
// caret at its start. nullopt means the edit stays as it is.
TEST(PatSelectKeys, DeleteAndBackspaceOnTheSurnameEdit)
{
    struct Case {
        const char* what;
        bool backspace;
        EditState before;
        std::optional<EditState> after;
    } cases[] = {
        {"delete clears a selection", false, {"Müller", 1, 3}, EditState{"Mer", 1, 0}},
        {"delete without a selection does nothing", false, {"Müller", 2, 0}, std::nullopt},
        {"backspace removes the character before the caret", true, {"Müller", 2, 0}, EditState{"Mller", 1, 0}},
        {"backspace at the end", true, {"Meier", 5, 0}, EditState{"Meie", 4, 0}},
        {"backspace after the first character", true, {"Meier", 1, 0}, EditState{"eier", 0, 0}},
        {"backspace at the start does nothing", true, {"Meier", 0, 0}, std::nullopt},
        {"backspace in an empty edit does nothing", true, {"", 0, 0}, std::nullopt},
        {"backspace removes a selection only", true, {"Schröder", 3, 3}, EditState{"Scher", 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto after = c.backspace ? BackspaceKeyEdit(c.before) : DeleteKeyEdit(c.before);
        EXPECT_EQ(after, c.after);
    }
}

// Closing is allowed when either closing or shutdown is set. With neither set, canCloseNow alone
// decides.
TEST(PatSelectClosing, CloseQueryUnderTheFlags)
{
    struct Case {
        bool closing, shutdown, canCloseNow, mayClose;
    } cases[] = {
        {false, false, false, false}, {false, false, true, true}, {true, false, false, true},
        {false, true, false, true},   {true, true, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatSelectMayClose(c.closing, c.shutdown, c.canCloseNow), c.mayClose)
            << c.closing << c.shutdown << c.canCloseNow;
}

// A default plan means nothing is done. That happens while the main window fills its edits, and on
// Enter without a current row. The first flag is set only when the row differs from the shown
// patient, and row 0 against -1 counts as different. The second flag is set only on Escape, and
// the third only when there is a row.
TEST(PatSelectClosing, TakingThePatient)
{
    struct Case {
        const char* what;
        bool filling, accepted;
        std::optional<int> row;
        int current;
        TakePatientPlan plan;
    } cases[] = {
        {"Enter on another patient", false, true, 7, 3, {true, false, true}},
        {"Enter on the patient shown", false, true, 3, 3, {false, false, true}},
        {"Escape", false, false, 7, 3, {false, true, true}},
        {"Enter while the main window fills its edits", true, true, 7, 3, {}},
        {"Escape while the main window fills its edits", true, false, 7, 3, {}},
        {"Enter without a current row", false, true, std::nullopt, 3, {}},
        {"Escape without a current row", false, false, std::nullopt, 3, {false, true, false}},
        {"Enter on patient 0 with no patient shown", false, true, 0, -1, {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlanTakePatient(c.filling, c.accepted, c.row, c.current), c.plan);
    }
}

}  // namespace
}  // namespace tolva::patient
