/*
 * Keeps the process-wide main window pointer and case count, and loads a patient into that window.
 * ReloadPatient selects the patient record, fills the surname edits and then runs
 * ShowPatientPreview and LoadPatientHeader, in that order. ShowPatientPreview reads the cases and
 * the preview sections through stored procedures that share one transaction, adds case pages as
 * needed and sets the case count. LoadPatientHeader uses that count to size the case arrays and
 * fills the header edits and the station text. The lock panel routines and MainPageChanged work on
 * the same window flags (CasePagesDirty, FirstPreviewDone) and on the global current patient.
 */
#include "common/patient/PatientMainForm.h"

#include <array>
#include <exception>
#include <string>
#include <string_view>

#include "common/config/GlobalProgProperties.h"
#include "common/constants/MessageConstants.h"
#include "common/db/ProcedureQuery.h"
#include "common/errorreport/ErrorMessage.h"
#include "common/forms/Rights.h"
#include "common/forms/TableAction.h"
#include "common/patient/RtfWriters.h"
#include "platform/base/Finally.h"
#include "platform/base/FormatSettings.h"
#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Colors.h"
#include "platform/vcl/Dialogs.h"

namespace tolva::patient {

namespace {

// Returned by MainForm(); nullptr until SetMainForm gives it a window.
TMainForm* gMainForm = nullptr;
// Number of cases of the patient last previewed: the rows read, 0 without cases, -1 after a failed
// preview; ShowCasePages and LoadPatientHeader read it.
int gCaseCount = 0;

constants::TCurrentPatient& current() { return constants::Globals().CurrentPatient; }
const config::TOption& options() { return config::GlobalOption(); }

constexpr const char* kCaption = "Tolva";

// The rights the preview asks for: the case data, and the treatments.
constexpr int kCaseDataRight = 36;
constexpr int kTreatmentsRight = 41;
bool canUser(int right) { return forms::CanUser(right, forms::TAccessType::atView, false, 0); }
bool medicalDataVisible() { return forms::UserRights().MedicalDataVisible(); }

constexpr int kImageReading = 40;
constexpr int kImageReadOnly = 34;
constexpr int kImageLocked = 42;
constexpr int kImageCase = 13;
constexpr int kImageFirstCase = 43;

using base::Finally;

// The database name of a field, from its field-name pair.
std::string fieldOf(std::string_view name) {
    const constants::TfieldNames* pair = constants::FindFieldName(name);
    return pair ? pair->FieldName : std::string(name);
}

void setPanelImageAndText(TMainForm& W, const char* name, int imageIndex, const std::string& text) {
    // `p` is a local StatusPanel, so a change reaches the bar only through SetPanel.
    StatusPanel p = W.Panel(name);
    p.ImageIndex = imageIndex;
    p.Text = text;
    W.SetPanel(name, p);
}

void setPanelText(TMainForm& W, const char* name, const std::string& text) {
    StatusPanel p = W.Panel(name);
    p.Text = text;
    W.SetPanel(name, p);
}

// Panel widths are kept as text and converted here.
int panelWidth(const TMainForm& W, const char* name) { return base::StrToInt(W.Panel(name).Width); }

// The screen point of the lock panel's middle, for the balloon: the panels right of it are
// subtracted from the status bar's right end.
vcl::Point lockPanelPoint(const TMainForm& W, bool withMessagePanel) {
    const vcl::Rect bar = W.StatusBarBounds();
    // Example: with the bar at left 0 and 1000 wide and with lock, status, time and grid widths of
    // 40, 100, 60 and 50, right is 250 and x is 1000 - 250 - 20 = 730.
    int right = panelWidth(W, kPanelLock) + panelWidth(W, kPanelStatus) + panelWidth(W, kPanelTime) +
                panelWidth(W, kPanelGrid);
    if (withMessagePanel) right += panelWidth(W, kPanelMessage);
    const vcl::Point client{bar.Left + bar.Width() - right - panelWidth(W, kPanelLock) / 2,
                            bar.Top + bar.Height() / 2};
    return W.ClientToScreen(client);
}

// "%s" of a resource string replaced by the text (the only format item these strings use).
std::string formatMessage(std::string format, const std::string& text) {
    // Only the first "%s" is replaced; a format without one is returned unchanged.
    const auto at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, text);
    return format;
}

// The headings of the preview: "Allgemeines", "Operation", "Operationen", "Behandlungen",
// "Hauptdiagnose", "Nebendiagnose", "Nachuntersuchung".
enum HeadingIndex { kGeneral, kOperation, kOperations, kTreatments, kMainDiagnosis, kSecondaryDiagnosis, kFollowUp };
// at() throws std::out_of_range when the headings table is shorter than the index.
std::string heading(HeadingIndex i) { return constants::msg::PreviewHeadings.at(static_cast<std::size_t>(i)); }

std::string noRightsText() {
    // Empty text when refusalMessage gives no message.
    return forms::refusalMessage(forms::TAccessType::atView, true, 0).value_or(std::string());
}

void growCaseArrays(TMainForm& W, int count) {
    const auto n = static_cast<std::size_t>(count);
    W.PageData.resize(n);
    W.CaseFlags.resize(n);
    // CaseValues is kept two entries longer than the case count.
    W.CaseValues.resize(n + 2);
}


constexpr int kRule = 97;

db::Transaction& previewTransaction(db::TpNewFIBQuery& q) {
    db::Transaction* t = q.GetTransaction();
    // The throw is caught by the preview's handler like any other failure.
    if (!t) throw std::logic_error("the preview query has no transaction");
    return *t;
}

void runProc(db::TpNewFIBQuery& q, const std::string& proc, const std::vector<db::ParamValue>& params) {
    q.Close();
    db::Transaction& t = previewTransaction(q);
    // A transaction is started only when none is active, so all the preview's procedures run in
    // one transaction that is committed once at the end.
    if (!t.Active()) t.StartTransaction();
    q.ExecSelectProc(proc, params);
}

// Each record counts its own lines.
void writeRecord(RichText& re, db::TpNewFIBQuery& q, int firstField) {
    int lines = 0;
    // The line count is local and dropped, so no record's count carries over to the next.
    AddDataRecord(re, q, firstField, true, lines, 0, {}, "", 0);
}

// Removes the text from the start of the caret's line to the caret (the rule just written).
void removeLastLineText(RichText& re) {
    const int caret = re.Caret();
    const int start = re.LineIndex(re.LineFromChar(caret));
    re.SetSelection(start, caret - start);
    re.ReplaceSelection("", CharFormat{});
}

void listSection(RichText& re, db::TpNewFIBQuery& q, const std::string& proc, const std::string& heading) {
    runProc(q, proc, {db::ParamValue(std::int32_t(current().CurrentCaseID))});
    // A section with no rows, or whose first field is NULL, writes nothing, not even its heading.
    if (q.Eof() || q.Fields(0).IsNull()) return;
    // Blank lines separate the section only when text already stands before it.
    if (re.TextLength() > 0) Outln(re, "", 2);
    OutFormat(re, heading, true, false, true, kRed, 14);
    while (!q.Eof()) {
        writeRecord(re, q, 0);
        q.Next();
        // The dotted separator goes between records, never after the last one.
        if (!q.Eof()) {
            OutChar(re, ". ", 85, true);
            Outln(re, "", 1);
        }
    }
    OutChar(re, "_", kRule, true);
}

// Entries with a title each, separated by dashed rules; the last dashed rule gives way to the
// closing rule. titleOf gives an entry's title, firstField where its record starts.
template <class TitleOf>
void entrySection(RichText& re, db::TpNewFIBQuery& q, const std::string& heading, int firstField, TitleOf titleOf) {
    if (q.Eof()) return;
    if (re.TextLength() > 0) Outln(re, "", 2);
    OutFormat(re, heading, true, false, true, kRed, 14);
    // Entry titles are numbered from 1; the operations section uses the number in its titles.
    int k = 1;
    while (!q.Eof()) {
        Outln(re, "", 2);
        OutFormat(re, titleOf(k), true, false, true, kGreen, 12);
        writeRecord(re, q, firstField);
        q.Next();
        ++k;
        OutChar(re, "_ ", 62, true);
    }
    // This runs right after the last dashed rule has been written, so the caret stands at its end.
    removeLastLineText(re);
    OutChar(re, "_", kRule, true);
}


// Missing rights keep their message; any other failure (a lost connection, a broken procedure)
// says so plainly, the engine's message in the details either way.
constexpr const char* kPreviewFailed = "Die Falldaten konnten nicht gelesen werden.";
constexpr int kNoPermissionSqlCode = -551;
constexpr std::int64_t kNoPermissionGds = 335544352;  // isc_no_priv

bool isPermissionError(const std::exception& e) {
    const auto* db = dynamic_cast<const db::DbError*>(&e);
    // Only database errors are checked for a missing right; any other exception gets
    // kPreviewFailed.
    if (!db) return false;
    if (db->sqlCode() == kNoPermissionSqlCode) return true;
    // One matching engine code anywhere in the list is enough.
    for (std::int64_t code : db->gdsCodes())
        if (code == kNoPermissionGds) return true;
    return false;
}

}  // namespace

TMainForm::~TMainForm() = default;

void TMainForm::ReportError(const std::string& caption, const std::string& message, const std::string& details) {
    diagnostics::ShowErrorMessage(caption, message, details, false);
}

void TMainForm::LookUpStation(int patientID, bool stationMode, bool stationDoctorMode,
                              constants::TGetStation& station) {
    forms::GetStation(ClientDatabase(), patientID, stationMode, stationDoctorMode, station);
}

TMainForm* MainForm() { return gMainForm; }
void SetMainForm(TMainForm* window) { gMainForm = window; }
int CaseCount() { return gCaseCount; }
void SetCaseCount(int count) { gCaseCount = count; }

void TakeCurrentPatient(TMainForm& Window) {
    constants::TCurrentPatient& p = current();
    // The case IDs stay -1 until ShowPatientPreview reads the cases.
    p.PreviousPatientID = p.CurrentPatientID.load();
    p.Second = -1;
    p.CurrentPatientID = Window.PatientFieldInteger("ID");
    p.CurrentCaseID = -1;
    p.FirstCaseID = -1;
}

void EnablePatientControls(TMainForm& Window, bool Enable) {
    Window.SetPatientControlsEnabled(Enable);
    for (int i = 0; i < static_cast<int>(Window.PageData.size()); ++i) Window.SetCaseButtonsEnabled(i, Enable);
    Window.SetLastPatientControlEnabled(Enable);
}

void EnsureCasePage(TMainForm& Window, int Count) {
    const int pages = Window.DetailsPageCount();
    // Example: with kFirstCasePage + 2 pages, a Count of 2 returns at once, while a Count of 3
    // adds one page with the suffix "_3_" and the caption "#2". Each call adds at most one page.
    if (pages - kFirstCasePage >= Count) return;
    growCaseArrays(Window, Count);
    // The copy's names carry the case page number it will have: "_2_" for the second case.
    const int page = Window.CloneCasePage("_" + std::to_string(pages + 1 - kFirstCasePage) + "_");
    Window.SetDetailsPageCaption(page, "#" + std::to_string(Count - 1));
    // The tag is the page's own index until ShowPatientPreview stores the case ID there.
    Window.SetDetailsPageTag(page, page);
    Window.SetDetailsPageImageIndex(page, kImageCase);
    Window.SetDetailsPageTabVisible(page, false);
}

void ShowCasePages(TMainForm& Window) {
    Window.ProcessMessages();
    Window.SetRedraw(false);
    // Runs on every exit, the early return and exceptions included, so redraw never stays off.
    Finally restore([&] {
        Window.SetDetailsActivePageIndex(0);
        Window.SetRedraw(true);
        Window.Repaint();
    });
    for (int page = kFirstCasePage; page < Window.DetailsPageCount(); ++page)
        Window.SetDetailsPageTabVisible(page, false);
    if (gCaseCount == -1) {
        // Redraw comes back on before the message box, not only at the end.
        Window.SetRedraw(true);
        vcl::MessageBox(constants::msg::NoCaseCount, kCaption, vcl::MB_ICONINFORMATION);
        return;
    }
    // Only cases that have a page and an entry: a failed clone must not take the window down.
    for (int i = 0; i < gCaseCount; ++i) {
        const int page = i + kFirstCasePage;
        if (page >= Window.DetailsPageCount() || i >= static_cast<int>(Window.PageData.size())) break;
        Window.SetDetailsPageImageIndex(page, kImageCase);
        Window.SetDetailsPageCaption(page, Window.PageData[static_cast<std::size_t>(i)].CaseName);
        Window.SetDetailsPageTabVisible(page, true);
    }
    // The first case page gets its own image, replacing the one set in the loop.
    if (Window.DetailsPageCount() > kFirstCasePage) Window.SetDetailsPageImageIndex(kFirstCasePage, kImageFirstCase);
    // Cleared so that MainPageChanged rebuilds the tabs only after the next first preview marks
    // them dirty again.
    Window.CasePagesDirty = false;
}

void SyncNameEdits(TMainForm& Window, int Page) {
    // Page 0 copies the first surname edit into the second; any other page copies the second into
    // the first.
    if (Page == 0)
        Window.SetEditText(HeaderEdit::Surname, 1, Window.EditText(HeaderEdit::Surname, 0));
    else
        Window.SetEditText(HeaderEdit::Surname, 0, Window.EditText(HeaderEdit::Surname, 1));
}

void MainPageChanged(TMainForm& Window) {
    Window.SetEditTag(HeaderEdit::Surname, 0, 1);
    Window.SetEditTag(HeaderEdit::Surname, 1, 1);
    Window.RememberFocusedControl(Window.MainPageIndex());
    // The tabs are rebuilt only when marked dirty, which ShowPatientPreview does after the first
    // preview of a patient.
    if (Window.CasePagesDirty) ShowCasePages(Window);
    SyncNameEdits(Window, Window.MainPageIndex());
}

void ShowPatientPreview(TMainForm& Window) {
    setPanelImageAndText(Window, kPanelHint, kImageReading, constants::msg::ReadingCaseData);
    Window.SetHourglass(true);
    // Pending messages are handled so that the hint and the hourglass appear before the queries
    // start.
    Window.ProcessMessages();
    constants::TCurrentPatient& p = current();
    const config::TOption& o = options();
    RichText* preview = nullptr;
    db::TpNewFIBQuery* query = nullptr;
    try {
        bool updating = false;
        // `updating` makes sure EndUpdate runs only after BeginUpdate has run; the hourglass is
        // reset on success and on failure alike.
        Finally done([&] {
            if (updating) {
                preview->SetCaret(0);
                preview->EndUpdate();
            }
            Window.SetHourglass(false);
        });
        // The pointers are set inside the try so that the handler knows whether the query and the
        // preview were reached.
        preview = &Window.Preview();
        query = &Window.PreviewQuery();
        RichText& re = *preview;
        db::TpNewFIBQuery& q = *query;
        // The current patient is taken from the record before the first procedure reads its ID.
        TakeCurrentPatient(Window);
        re.BeginUpdate();
        updating = true;
        re.Clear();

        runProc(q, "pVIEW_PreviewFall", {db::ParamValue(std::int32_t(p.CurrentPatientID))});
        {
            Finally close([&] { q.Close(); });
            int n = 0;
            while (!q.Eof()) {
                EnsureCasePage(Window, n + 1);
                // If EnsureCasePage added no page, the arrays are still grown, so PageData[n]
                // always exists.
                if (static_cast<int>(Window.PageData.size()) <= n) growCaseArrays(Window, n + 1);
                const std::string caseName = q.FieldByName("FALLNAME").AsString();
                const int caseID = q.FieldByName("ID").AsInteger();
                Window.PageData[static_cast<std::size_t>(n)].CaseName = caseName;
                if (n + kFirstCasePage < Window.DetailsPageCount())
                    Window.SetDetailsPageTag(n + kFirstCasePage, caseID);
                // Only the first case writes the General section and sets FirstCaseID; the other
                // cases only name their pages.
                if (n == 0) {
                    p.FirstCaseID = caseID;
                    if (medicalDataVisible()) {
                        if (canUser(kCaseDataRight)) {
                            OutFormat(re, heading(kGeneral) + " (" + caseName + ")", true, false, true, kBlue, 16);
                            writeRecord(re, q, 2);
                        } else {
                            OutFormat(re, noRightsText(), true, false, true, kBlack, 10);
                        }
                    }
                }
                ++n;
                q.Next();
            }
            if (n > 0) {
                gCaseCount = n;
                // The later sections take CurrentCaseID as their parameter, so they describe the
                // first case.
                p.CurrentCaseID = p.FirstCaseID.load();
                if (medicalDataVisible() && canUser(kCaseDataRight)) OutChar(re, "_", kRule, true);
            } else {
                // A patient without cases sets the count to 0, so none of the earlier patient's
                // tabs are shown.
                gCaseCount = 0;  // no tabs of the patient shown before
            }
        }

        if (canUser(kCaseDataRight)) {
            if (medicalDataVisible()) {
                if (o.PreviewMainDiagnoses) listSection(re, q, "PVIEW_PREV_HAUPTDIAGNOSE", heading(kMainDiagnosis));
                if (o.PreviewSecondaryDiagnoses)
                    listSection(re, q, "PVIEW_PREV_NEBENDIAGNOSE", heading(kSecondaryDiagnosis));
            }
            // Treatments need their own right as well, but not medical data visibility.
            if (canUser(kTreatmentsRight) && o.PreviewTreatments) {
                runProc(q, "pVIEW_PreviewBehandlung",
                        {db::ParamValue(std::int32_t(p.CurrentCaseID)),
                         db::ParamValue(std::int32_t(o.ServerOptions.TreatmentPreviewParam))});
                entrySection(re, q, heading(kTreatments), 1,
                             [&](int) { return q.FieldByName(fieldOf("BEZEICHNUNG")).AsString(); });
            }
            if (medicalDataVisible()) {
                if (o.PreviewOperations) {
                    runProc(q, "pVIEW_PreviewOperation", {db::ParamValue(std::int32_t(p.CurrentCaseID))});
                    entrySection(re, q, heading(kOperations), 0, [&](int k) {
                        return heading(kGeneral) + " (" + heading(kOperation) + " #" + std::to_string(k) + ")";
                    });
                }
                if (o.PreviewFollowUps) listSection(re, q, "pVIEW_Nachuntersuchung_woB", heading(kFollowUp));
                removeLastLineText(re);
            }
        }
        // One commit ends the shared transaction for all sections.
        previewTransaction(q).Commit();
        q.Close();
    } catch (const std::exception& e) {
        if (query) {
            try {
                db::Transaction* t = query->GetTransaction();
                if (t && t->Active()) t->Rollback();
            } catch (const std::exception&) {
                // The report below carries the first failure.
            }
            query->Close();
        }
        // -1 makes ShowCasePages report that no case count is known instead of showing tabs.
        gCaseCount = -1;
        if (preview) preview->Clear();
        Window.ReportError(kCaption, isPermissionError(e) ? constants::msg::NoPreviewRights : kPreviewFailed, e.what());
    }
    // Cleared on success and failure alike.
    Window.PreviewRunning = false;
    if (!Window.FirstPreviewDone) {
        // Only the first preview after ReloadPatient reset FirstPreviewDone marks the case pages
        // dirty.
        Window.CasePagesDirty = true;
        Window.FirstPreviewFlagA = true;
        Window.FirstPreviewFlagB = true;
        Window.FirstPreviewDone = true;
    }
    // Image index -1 removes the reading image.
    setPanelImageAndText(Window, kPanelHint, -1, constants::msg::CaseDataRead);
}

namespace {

void stationCaptions(TMainForm& W, int kind) {
    const config::TOption& o = options();
    W.SetStationMenuVisible(o.StationMode || o.StationDoctorMode);
    std::string caption;
    int tag = 0;
    // Station mode gives Station with tag 0; neither mode gives Arzt with tag 2; with only doctor
    // mode, kind 0 gives Station, kind 1 Arzt, and any other kind StationArzt with tag 1.
    if (o.StationMode) {
        caption = constants::msg::Station;
    } else if (!o.StationDoctorMode) {
        caption = constants::msg::Arzt;
        tag = 2;
    } else if (kind == 0) {
        caption = constants::msg::Station;
    } else if (kind == 1) {
        caption = constants::msg::Arzt;
        tag = 2;
    } else {
        caption = constants::msg::StationArzt;
        tag = 1;
    }
    W.SetStationCaption(caption);
    W.SetStationCaptionTag(tag);
}

void showStationText(TMainForm& W, const std::string& text) {
    // The text goes into both station edits on both pages, four edits in all.
    for (HeaderEdit e : {HeaderEdit::Station, HeaderEdit::Station2})
        for (int twin : {0, 1}) W.SetEditText(e, twin, text);
}

}  // namespace

void ShowStation(TMainForm& Window, bool Captions, bool Station, int Kind) {
    if (Captions) stationCaptions(Window, Kind);
    if (Station) {
        const config::TOption& o = options();
        constants::TGetStation station;
        Window.LookUpStation(current().CurrentPatientID, o.StationMode, o.StationDoctorMode, station);
        showStationText(Window, station.Text);
        // In doctor-only mode the captions follow the kind of station that was found.
        if (!o.StationMode && o.StationDoctorMode) stationCaptions(Window, station.Kind);
    }
}

void LoadPatientHeader(TMainForm& Window, bool RefreshFlags) {
    // The pending reload is cleared first, even if loading fails later.
    constants::Globals().ReloadPending = 0;
    const config::TOption& o = options();
    try {
        if (static_cast<int>(Window.PageData.size()) < gCaseCount) {
            growCaseArrays(Window, gCaseCount);
            int page = kFirstCasePage;
            // A freed page is replaced by the next one at the same index, so the index moves on
            // only when a page stays; the last page is never freed.
            while (page < Window.DetailsPageCount() - 1) {
                const std::string caption = Window.DetailsPageCaption(page);
                if (!caption.empty() && caption.back() == '_')
                    Window.FreeDetailsPage(page);
                else
                    ++page;
            }
        }
        // Every case flag is set to true, keeping the array's size.
        if (RefreshFlags) Window.CaseFlags.assign(Window.CaseFlags.size(), true);

        auto fill = [&](HeaderEdit edit, const std::string& field) {
            Window.SetEditText(edit, 0, Window.PatientFieldText(field));
            Window.SetEditText(edit, 1, Window.EditText(edit, 0));
        };
        fill(HeaderEdit::FirstName, fieldOf("VORNAME"));
        fill(HeaderEdit::BirthDate, fieldOf("GEBURTSDATUM"));
        Window.SetDeceasedVisible(Window.PatientFieldInteger("VERSTORBEN") == 1);
        fill(HeaderEdit::AdmissionNumber, fieldOf("AUFNR"));
        // These two names are used as they are, without being looked up as field-name pairs.
        fill(HeaderEdit::ManualPatientID, "MANUELL_PATIENTID");
        fill(HeaderEdit::PESEL, "PESEL");
        fill(HeaderEdit::Weight, fieldOf("GEWICHT"));
        fill(HeaderEdit::BodySurface, fieldOf("KOF"));

        constants::TGetStation station;
        Window.LookUpStation(current().CurrentPatientID, o.StationMode, o.StationDoctorMode, station);
        showStationText(Window, station.Text);
        if (!o.StationMode && o.StationDoctorMode) ShowStation(Window, true, false, station.Kind);

        // Without a patient record the try is left; the handler then shows NoPatient.
        if (Window.PatientRecordCount() == 0) vcl::Abort();
        setPanelText(Window, kPanelStatus, "");
        EnablePatientControls(Window, true);
    } catch (const std::exception& e) {
        // With a record, the failure marks the lock panel read-only, keeps the message in
        // ErrorText and shows it only while ErrorShown is false.
        if (Window.PatientRecordCount() == 0) {
            setPanelText(Window, kPanelStatus, constants::msg::NoPatient);
        } else {
            StatusPanel lock = Window.Panel(kPanelLock);
            lock.ImageIndex = kImageReadOnly;
            Window.SetPanel(kPanelLock, lock);
            setPanelText(Window, kPanelStatus, constants::msg::ReadOnly);
            Window.ErrorText = e.what();
            if (!Window.ErrorShown) ShowReadOnlyError(Window, Window.ErrorText, o.PopupNotices);
        }
        // Patient controls are disabled after any failure here.
        EnablePatientControls(Window, false);
    }
}

void ShowReadOnlyError(TMainForm& Window, const std::string& Text, bool Balloon) {
    // This point is computed without the message panel, unlike the one in SetLockPanel.
    const vcl::Point at = lockPanelPoint(Window, false);
    const std::string message = formatMessage(constants::msg::ReadOnlyError, Text);
    StatusPanel lock = Window.Panel(kPanelLock);
    lock.ImageIndex = kImageReadOnly;
    lock.Hint = message + "|";
    Window.SetPanel(kPanelLock, lock);
    if (Balloon) Window.ShowShapeHint(message, at);
}

void SetLockPanel(TMainForm& Window, const std::string& Text, bool Balloon, bool Reload) {
    StatusPanel lock = Window.Panel(kPanelLock);
    // A Tag of 1, set by ClearLockPanel with Keep, leaves the panel unchanged, though a reload
    // still happens.
    if (lock.Tag == 0) {
        const vcl::Point at = lockPanelPoint(Window, true);
        lock.ImageIndex = kImageLocked;
        lock.Hint = Text + "|";
        Window.SetPanel(kPanelLock, lock);
        if (Balloon) Window.ShowShapeHint(Text, at);
    }
    // kNoPatientID makes ReloadPatient take the ID from the current record.
    if (Reload) ReloadPatient(Window, constants::kNoPatientID);
}

void ClearLockPanel(TMainForm& Window, bool Keep) {
    StatusPanel lock = Window.Panel(kPanelLock);
    lock.Hint.clear();
    lock.ImageIndex = -1;
    // Without Keep the tag keeps its value; nothing here sets it back to 0.
    if (Keep) lock.Tag = 1;
    Window.SetPanel(kPanelLock, lock);
}

void ReloadPatient(TMainForm& Window, int PatientID) {
    constants::TCurrentPatient& p = current();
    const std::string idText = Window.PatientFieldText("ID");
    // An empty ID means there is no patient record: the ID becomes kNoPatientID.
    if (!idText.empty()) {
        p.CurrentPatientID = PatientID == constants::kNoPatientID ? Window.PatientFieldInteger("ID") : PatientID;
        // When LocatePatient returns false, PatientAfterScroll is called here directly.
        if (!Window.LocatePatient(p.CurrentPatientID)) Window.PatientAfterScroll();
    } else {
        p.CurrentPatientID = constants::kNoPatientID;
        Window.PatientAfterScroll();
    }
    // Filling the surname edits must not open the patient list; the flag is restored afterwards so
    // that typing in the edits still does.
    const bool filling = Window.NameEditFilling;
    Window.NameEditFilling = true;
    Window.SetEditText(HeaderEdit::Surname, 0, Window.PatientFieldText(fieldOf("NAME")));
    Window.SetEditText(HeaderEdit::Surname, 1, Window.EditText(HeaderEdit::Surname, 0));
    Window.NameEditFilling = filling;

    // Resetting this lets the preview below mark the case pages dirty again.
    Window.FirstPreviewDone = false;
    Window.SetMainPageIndex(0);
    // The preview runs first because it sets the case count that LoadPatientHeader uses to size
    // the case arrays.
    ShowPatientPreview(Window);
    LoadPatientHeader(Window, true);
}

}  // namespace tolva::patient
