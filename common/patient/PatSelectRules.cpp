/*
 * Implements the patient list's rules without a window: the stored column list and how it is cut
 * down to the optional columns that are switched on, the grid widths, the cell and title colours
 * taken from a row's values, the surname edit's Delete and Backspace on character positions, and
 * the decisions taken on closing. The functions keep no state of their own and only read their
 * arguments, so the windows can call any of them at any time.
 */
#include "common/patient/PatSelectRules.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "common/constants/FieldNames.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/vcl/Graphics.h"

namespace tolva::patient {
namespace {

constexpr const char* kAdmissionField = "AUFNR";
constexpr const char* kManualIDField = "MANUELL_PATIENTID";
constexpr const char* kPeselField = "PESEL";
constexpr const char* kDeceasedField = "VERSTORBEN";

// A field value as the platform's AsInteger reads it; a value that is no whole number is no flag.
std::optional<long long> asInteger(const controls::GridValue& value)
{
    // The checks run in order: integer, then bool (true is 1), then double, then text; any other
    // alternative falls to the last line.
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&value))
        return *d == static_cast<double>(static_cast<long long>(*d)) ? std::optional<long long>(static_cast<long long>(*d))
                                                                      : std::nullopt;
    if (const auto* s = std::get_if<std::string>(&value)) {
        std::int64_t n = 0;
        // Text is trimmed before parsing, so " 1 " reads as 1, while "x" gives nullopt.
        return base::TryStrToInt64(base::Trim(*s), n) ? std::optional<long long>(n) : std::nullopt;
    }
    return 0;  // unassigned or NULL
}

std::size_t characterOffset(const std::string& text, int characters)
{
    // A negative count is treated as 0, so the offset never lies before the start of the text; the
    // count is turned into a byte offset in the UTF-8 text.
    return base::utf8CharacterOffset(text, static_cast<std::size_t>(std::max(0, characters)));
}

}  // namespace

std::string PatSelectColumnList()
{
    return "Name\t18\tName\r\n"
           "Vorname\t18\tVorname\r\n"
           "Geburtsdatum\t12\tGeburtsdatum\r\n"
           "AufNr\t18\tAufnahme-Nr.\r\n"
           "MANUELL_PATIENTID\t18\tKIS-ID\r\n"
           "PESEL\t18\tSoz.-Vers.Nr.";
}

PatientColumnOptions PatientColumnOptions::From(const config::TOption& option)
{
    return {option.UseAdmissionNumbers, option.ShowManualPatientID, option.ShowPESEL};
}

int PatientColumnOptions::Count() const
{
    return int(UseAdmissionNumbers) + int(ShowManualPatientID) + int(ShowPESEL);
}

int PatientGridWidth(const PatientColumnOptions& options)
{
    // Example: with two optional columns on, the width is 372 + 2 * 131 = 634.
    return 372 + 131 * options.Count();
}

int PatientGridMaxWidth(int screenWidth)
{
    // Exactly 800 pixels still gets the 675 limit; 801 gets none.
    return screenWidth > 800 ? 0 : 675;
}

std::string DeleteField(std::string_view list, std::string_view field)
{
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? list.size() : end + 1;
        // The line runs without its LF, and the CR is stripped next, so the last line, which has
        // no line break, is handled the same as the others.
        std::string_view line = list.substr(start, (end == std::string_view::npos ? list.size() : end) - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view name = line.substr(0, line.find('\t'));
        // Field names are upper-cased before comparing, so the list's "AufNr" matches
        // kAdmissionField; `field` itself is not upper-cased, so callers pass it in upper case.
        if (base::AnsiUpperCase(name) == field) {
            // Example: from "A\t1\r\nB\t2", removing "B" first leaves "A\t1\r\n", and the trailing
            // CR LF is then dropped to give "A\t1"; a line in the middle goes together with its
            // own CR LF.
            std::string out(list.substr(0, start));
            out += list.substr(next);
            // The last entry goes with the line break before it.
            if (next == list.size() && out.size() >= 1 && out.back() == '\n') {
                out.pop_back();
                if (!out.empty() && out.back() == '\r')
                    out.pop_back();
            }
            return out;
        }
        start = next;
    }
    return std::string(list);
}

std::string PatientColumnList(std::string_view stored, const PatientColumnOptions& options)
{
    std::string list(stored);
    // Each removal works on the result of the one before; a field the stored list lacks leaves it
    // unchanged.
    if (!options.UseAdmissionNumbers)
        list = DeleteField(list, kAdmissionField);
    if (!options.ShowManualPatientID)
        list = DeleteField(list, kManualIDField);
    if (!options.ShowPESEL)
        list = DeleteField(list, kPeselField);
    return list;
}

void PatientCellColours(const controls::RowAccess* row, std::string_view fieldName, bool highlight,
                        const config::TOption& option, TColor& font, TColor& brush, controls::FontStyles& style)
{
    // Bold is set before the colour rules and so stays in every case below, highlighted or not.
    if (base::SameText(fieldName, constants::kFieldName_NAME))
        style |= vcl::fsBold;
    // Deceased takes precedence over a missing admission number: such a row is painted red, not
    // grey, when it is not highlighted.
    const bool deceased = row && asInteger(row->Value(kDeceasedField)) == 1;
    const bool withoutAdmission = row && option.UseAdmissionNumbers && option.GreyWithoutAdmissionNumber &&
                                  controls::valueText(row->Value(kAdmissionField)).empty();
    if (deceased || withoutAdmission) {
        if (highlight) {
            brush = vcl::clBlack;
            font = vcl::clYellow;
        } else {
            font = deceased ? vcl::clRed : vcl::clGrayText;
        }
        return;
    }
    // On an ordinary row that is not highlighted, only the font changes and `brush` keeps the
    // colour it came in with.
    if (highlight) {
        brush = vcl::clHighlight;
        font = vcl::clHighlightText;
    } else {
        font = vcl::clBtnText;
    }
}

TColor PatientTitleColour(std::string_view fieldName)
{
    // The names are compared case-insensitively, so "AufNr" also gets black.
    for (const char* optional : {kAdmissionField, kManualIDField, kPeselField})
        if (base::SameText(fieldName, optional))
            return vcl::clBlack;
    return vcl::clBlue;
}

std::optional<EditState> DeleteKeyEdit(const EditState& edit)
{
    if (edit.SelLength <= 0)
        return std::nullopt;
    const std::size_t from = characterOffset(edit.Text, edit.SelStart);
    // Example: Text "Müller" with SelStart 1 and SelLength 2 removes "ül", which gives "Mler" with
    // the caret at 1 and no selection.
    const std::size_t to = characterOffset(edit.Text, edit.SelStart + edit.SelLength);
    EditState out;
    out.Text = edit.Text.substr(0, from) + edit.Text.substr(to);
    out.SelStart = edit.SelStart;
    return out;
}

std::optional<EditState> BackspaceKeyEdit(const EditState& edit)
{
    if (edit.SelLength > 0)
        return DeleteKeyEdit(edit);
    if (edit.SelStart < 1)
        return std::nullopt;
    // Example: "Abc" with the caret at 3 loses 'c' and the caret moves to 2.
    const std::size_t from = characterOffset(edit.Text, edit.SelStart - 1);
    const std::size_t to = characterOffset(edit.Text, edit.SelStart);
    EditState out;
    out.Text = edit.Text.substr(0, from) + edit.Text.substr(to);
    out.SelStart = edit.SelStart - 1;
    return out;
}

bool PatSelectMayClose(bool applicationClosing, bool systemShutdown, bool canCloseNow)
{
    return applicationClosing || systemShutdown || canCloseNow;
}

TakePatientPlan PlanTakePatient(bool nameEditFilling, bool accepted, std::optional<int> rowID, int currentPatientID)
{
    TakePatientPlan plan;
    // While the main window is filling the surname edits, every part of the plan stays false.
    if (nameEditFilling)
        return plan;
    if (accepted)
        plan.ReloadMainWindow = rowID && *rowID != currentPatientID;
    else
        plan.LocateCurrent = true;
    // The surname is copied whenever there is a current row, on Escape as well.
    plan.CopySurname = rowID.has_value();
    return plan;
}

}  // namespace tolva::patient
