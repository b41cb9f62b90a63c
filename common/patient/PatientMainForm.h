#pragma once
// The patient main window as the shared patient routines see it, and those routines: the preview
// of the current patient's cases, the header fields, the case pages, the lock panel of the status
// bar and re-selecting a patient after a change by another user.
//
// The window itself (layout, menus, its own handlers, the client data module) belongs to the client
// application. TMainForm states what the routines need of it: the status-bar panels, the preview
// editor, the two page controls with the cloned case pages, the header edits, the patient dataset
// and the preview query. PatientMainWindow (PatientMainWindow.h) implements it on Qt widgets; tests
// use a recording fake. All routines run in the GUI thread.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/constants/FieldNames.h"
#include "common/patient/RtfWriters.h"
#include "platform/vcl/Geometry.h"

namespace tolva::db {
class Database;
class TpNewFIBQuery;
}  // namespace tolva::db

namespace tolva::patient {

// One status-bar panel. Width is a text holding a number of pixels, as the window stores it.
struct StatusPanel {
    std::string Text;
    std::string Hint;
    std::string Width = "0";
    int ImageIndex = -1;
    int Tag = 0;
};

// The panels the routines find by name; a window without one of them is unusable.
inline constexpr const char* kPanelHint = "pHint";
inline constexpr const char* kPanelLock = "pdbLock";
inline constexpr const char* kPanelMessage = "pdbMessage";
inline constexpr const char* kPanelStatus = "pdbStatus";
inline constexpr const char* kPanelTime = "pZeit";
inline constexpr const char* kPanelGrid = "pGrid";

// The header edits; each is present once per page of the main page control (twin 0 and 1). The
// station text has two edits per page (Station and Station2).
enum class HeaderEdit {
    Surname,
    FirstName,
    BirthDate,
    AdmissionNumber,
    ManualPatientID,
    PESEL,
    Weight,
    BodySurface,
    Station,
    Station2,
};

// One case of the current patient. Entry i is shown on details page i + 2.
struct TPageData {
    std::string CaseName;  // the case's FALLNAME
};

// Details pages: 0 patient details, 1 doctors, 2 onward one per case (page 2 is the template the
// further case pages are built from).
inline constexpr int kFirstCasePage = 2;

class TMainForm {
public:
    virtual ~TMainForm();

    // --- Status bar ------------------------------------------------------------------------
    // Throws std::out_of_range for a name the status bar does not have.
    virtual StatusPanel Panel(const std::string& name) const = 0;
    virtual void SetPanel(const std::string& name, const StatusPanel& panel) = 0;
    // The status bar's bounds in the window's client coordinates.
    virtual vcl::Rect StatusBarBounds() const = 0;
    virtual vcl::Point ClientToScreen(vcl::Point client) const = 0;
    // The window's shape hint: a balloon with the text at a screen point.
    virtual void ShowShapeHint(const std::string& text, vcl::Point screen) = 0;

    // --- Preview -------------------------------------------------------------------------
    // The preview rich edit.
    virtual RichText& Preview() = 0;

    // --- Pages -----------------------------------------------------------------------------
    virtual int MainPageIndex() const = 0;
    virtual void SetMainPageIndex(int index) = 0;
    virtual int ActiveMainPageTag() const = 0;
    // The details page control's own change handler, called with the main page control as sender.
    virtual void DetailsPageChanged() = 0;
    // Remembers the focused control under the main page's index when there is one that can take
    // the focus.
    virtual void RememberFocusedControl(int mainPageIndex) = 0;

    virtual int DetailsPageCount() const = 0;
    virtual std::string DetailsPageCaption(int page) const = 0;
    virtual void SetDetailsPageCaption(int page, const std::string& caption) = 0;
    virtual int DetailsPageTag(int page) const = 0;
    virtual void SetDetailsPageTag(int page, int tag) = 0;
    virtual void SetDetailsPageImageIndex(int page, int imageIndex) = 0;
    virtual bool DetailsPageTabVisible(int page) const = 0;
    virtual void SetDetailsPageTabVisible(int page, bool visible) = 0;
    virtual void SetDetailsActivePageIndex(int page) = 0;
    virtual void FreeDetailsPage(int page) = 0;
    // Builds a copy of the case page template (page, panel, editor, fill panel, four buttons), each
    // named as its template plus the suffix, with the templates' handlers, as the last details page;
    // returns its index. Never touches the clipboard.
    virtual int CloneCasePage(const std::string& suffix) = 0;
    // Stops or resumes the window's redrawing; Repaint redraws it.
    virtual void SetRedraw(bool on) = 0;
    virtual void Repaint() = 0;

    // --- Header ----------------------------------------------------------------------------
    virtual std::string EditText(HeaderEdit edit, int twin) const = 0;
    virtual void SetEditText(HeaderEdit edit, int twin, const std::string& text) = 0;
    virtual void SetEditTag(HeaderEdit edit, int twin, int tag) = 0;
    virtual void SetDeceasedVisible(bool visible) = 0;  // both deceased images
    virtual void SetStationMenuVisible(bool visible) = 0;
    virtual void SetStationCaption(const std::string& caption) = 0;  // all four station labels
    virtual std::string StationCaption() const = 0;
    virtual void SetStationCaptionTag(int tag) = 0;  // the first station label's tag
    virtual int StationCaptionTag() const = 0;
    // The patient-bound controls: the header's action buttons, edits and menu items first, then
    // the buttons of case entry i, then the last control.
    virtual void SetPatientControlsEnabled(bool enable) = 0;
    virtual void SetCaseButtonsEnabled(int entry, bool enable) = 0;
    virtual void SetLastPatientControlEnabled(bool enable) = 0;

    // --- Application -----------------------------------------------------------------------
    virtual void ProcessMessages() = 0;
    virtual void SetHourglass(bool on) = 0;

    // --- Client data module ----------------------------------------------------------------
    // The patient dataset's current row. Field values as the window shows them ("" for NULL and
    // without a row; dates in the short date format) and as Integer (0 for NULL and without a row).
    virtual int PatientRecordCount() const = 0;
    virtual std::string PatientFieldText(const std::string& field) const = 0;
    virtual int PatientFieldInteger(const std::string& field) const = 0;
    // Moves to the row with this ID; false when there is none.
    virtual bool LocatePatient(int id) = 0;
    // The patient dataset's AfterScroll handler.
    virtual void PatientAfterScroll() = 0;

    virtual db::Database& ClientDatabase() = 0;
    // The preview query, with a transaction of its own.
    virtual db::TpNewFIBQuery& PreviewQuery() = 0;

    // --- Services the routines call (replaceable in tests) ----------------------------------
    // The error report window (caption, message, details, no retry).
    virtual void ReportError(const std::string& caption, const std::string& message, const std::string& details);
    // The station of a patient (GetStation on the client database).
    virtual void LookUpStation(int patientID, bool stationMode, bool stationDoctorMode,
                               constants::TGetStation& station);

    // --- State of the window ----------------------------------------------------------------
    std::vector<TPageData> PageData;
    std::vector<bool> CaseFlags;       // one per case; all True after a header load with refresh
    std::vector<int> CaseValues;       // two more entries than there are cases
    bool NameEditFilling = false;      // suppresses the surname edits' change events
    bool CasePagesDirty = false;       // the case tabs need showing again
    bool PreviewRunning = false;
    bool FirstPreviewDone = false;
    bool FirstPreviewFlagA = false;    // set together with FirstPreviewDone
    bool FirstPreviewFlagB = false;
    bool ErrorShown = false;
    std::string ErrorText;             // the last read-only error
};

// The window the client application created (nullptr before).
TMainForm* MainForm();
void SetMainForm(TMainForm* window);

// Cases of the current patient read by the last preview; -1 after a failed one.
int CaseCount();
void SetCaseCount(int count);

// --- Routines (GUI thread) ---------------------------------------------------------------------
// The patient dataset's current row becomes the current patient; no case is current.
void TakeCurrentPatient(TMainForm& Window);
// Rebuilds the preview of the current row's patient: the first case, then the diagnoses,
// treatments, operations and follow-ups of that case, as rights and options allow. Grows the case
// pages as needed. A failure leaves the preview empty, CaseCount -1 and is reported; it never
// reaches the caller.
void ShowPatientPreview(TMainForm& Window);
// Fills the header edits and the station from the patient dataset. Without a patient the status
// says "kein Patient"; any failure puts the window into the read-only state. Nothing propagates.
void LoadPatientHeader(TMainForm& Window, bool RefreshFlags);
void EnablePatientControls(TMainForm& Window, bool Enable);
// Adds one case page (a copy of the template) when fewer than Count exist.
void EnsureCasePage(TMainForm& Window, int Count);
// Shows one tab per case of the last preview (a message when it failed).
void ShowCasePages(TMainForm& Window);
// The main page control's page-change bookkeeping.
void MainPageChanged(TMainForm& Window);
// Copies the surname from page 0's edit to page 1's when Page is 0, else the other way.
void SyncNameEdits(TMainForm& Window, int Page);
void ShowStation(TMainForm& Window, bool Captions, bool Station, int Kind);
// The lock panel shows a read-only error (image 34, the error as its hint, optionally a balloon).
void ShowReadOnlyError(TMainForm& Window, const std::string& Text, bool Balloon);
// The lock panel shows that another user holds the patient (image 42, unless a kept clear set its
// tag); with Reload the current patient is selected and shown again. Called by the change
// synchronisation through its synchronised messages.
void SetLockPanel(TMainForm& Window, const std::string& Text, bool Balloon, bool Reload);
// The lock panel idle; Keep makes later SetLockPanel calls leave it alone.
void ClearLockPanel(TMainForm& Window, bool Keep);
// Selects the patient again (kNoPatientID: the dataset's current row) and shows preview and header.
void ReloadPatient(TMainForm& Window, int PatientID);

}  // namespace tolva::patient
