#pragma once
// The rules of the patient selection list without a window: the column list kept as text and the
// grid width for the column options, the row and title colours, the surname edit's Delete and
// Backspace as the list forwards them, and the decisions taken when the list closes. The windows
// (PatSelect.h, ChoosePatient.h) call these; nothing here touches a widget.
//
// Text positions count characters, not bytes.
#include <optional>
#include <string>
#include <string_view>

#include "common/config/GlobalProgProperties.h"
#include "common/controls/GridColourRules.h"
#include "platform/vcl/Colors.h"

namespace tolva::patient {

using vcl::TColor;

// The list's columns as the window's definition stores them: field, width in characters, title.
std::string PatSelectColumnList();

// The three optional columns, as the options were when the columns were last built.
struct PatientColumnOptions {
    bool UseAdmissionNumbers = false;  // the admission-number column
    bool ShowManualPatientID = false;  // MANUELL_PATIENTID
    bool ShowPESEL = false;            // PESEL
    static PatientColumnOptions From(const config::TOption& option);
    int Count() const;
    friend bool operator==(const PatientColumnOptions&, const PatientColumnOptions&) = default;
};

// Width of the list's grid in pixels: 372 with no optional column, 131 more for each.
int PatientGridWidth(const PatientColumnOptions& options);
// Largest width of the grid on a screen this wide: 0 (no limit) above 800 pixels, else 675.
int PatientGridMaxWidth(int screenWidth);

// The column list without the first entry whose field name (its text before the first TAB,
// upper-cased) equals `field`; unchanged when there is none. Lines are separated by CR LF.
std::string DeleteField(std::string_view list, std::string_view field);
// The stored list with the columns whose options are off removed (admission number, manual patient
// ID, PESEL, in that order).
std::string PatientColumnList(std::string_view stored, const PatientColumnOptions& options);

// The colours of a data cell of the list: `row` is the painted record (nullptr without one),
// `highlight` whether the row is selected. Changes `font`, `brush` and `style` as the rules say.
void PatientCellColours(const controls::RowAccess* row, std::string_view fieldName, bool highlight,
                        const config::TOption& option, TColor& font, TColor& brush, controls::FontStyles& style);
// The font colour of a column title: black for the optional columns, blue for the others.
TColor PatientTitleColour(std::string_view fieldName);

// The surname edit's text with its caret (SelStart) and selection, in characters.
struct EditState {
    std::string Text;
    int SelStart = 0;
    int SelLength = 0;
    friend bool operator==(const EditState&, const EditState&) = default;
};
// Delete: clears a selection; nullopt (nothing to do) without one.
std::optional<EditState> DeleteKeyEdit(const EditState& edit);
// Backspace: removes a selection, else the character before the caret; nullopt at the start.
std::optional<EditState> BackspaceKeyEdit(const EditState& edit);

// Whether the list may close now: always while the application or the session is ending, else only
// once a key or a click allowed it.
bool PatSelectMayClose(bool applicationClosing, bool systemShutdown, bool canCloseNow);

// What closing the list does with the patient.
struct TakePatientPlan {
    bool ReloadMainWindow = false;  // show the row's patient in the main window
    bool LocateCurrent = false;     // move the list back to the patient shown
    bool CopySurname = false;       // the surname edits take the row's surname
    friend bool operator==(const TakePatientPlan&, const TakePatientPlan&) = default;
};
// `rowID`: the ID of the list's current row, nullopt without a current row.
TakePatientPlan PlanTakePatient(bool nameEditFilling, bool accepted, std::optional<int> rowID, int currentPatientID);

}  // namespace tolva::patient
