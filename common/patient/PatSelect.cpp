/*
 * Runs a borderless, stay-on-top patient list whose grid shows the client's patient table.
 * Characters typed while it is open go into the surname edit TargetEdit instead of moving the
 * list. Enter or a click on a row accepts, and Escape rejects; all of these set CanCloseNow for
 * the close query. On close, takePatient follows PlanTakePatient to reload the main window through
 * Routines, return the table to the current patient or copy the row's surname into the edits, and
 * synchronisation is restarted. None of that runs while the application or the system is shutting
 * down.
 */
#include "common/patient/PatSelect.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSessionManager>
#include <QWidget>
#include <vector>

#include "common/changesync/ChangeSync.h"
#include "common/config/GlobalProgProperties.h"
#include "common/constants/FieldNames.h"
#include "common/controls/JxFormatEdit.h"
#include "common/controls/TolvaDBGrid.h"
#include "common/forms/Translation.h"
#include "common/sync/WaitLocks.h"
#include "platform/base/TextEncoding.h"
#include "platform/memtable/MemTable.h"
#include "platform/vcl/Screen.h"

namespace tolva::patient {
namespace {

// The form never grows past the grid: autoSize fixes the form to the grid's size, and only the
// width changes with the shown columns.
constexpr int kGridHeight = 240;
constexpr const char* kPatientIndex = "idxName";

controls::TJxFormatEdit* formatEdit(QWidget* w)
{
    return dynamic_cast<controls::TJxFormatEdit*>(w);
}

// ApplicationClosing as the synchronisation threads read it: inside wait lock 5, shared.
bool applicationClosing()
{
    sync::SharedWaitLock lock(sync::waitlock::ClosingFlag);
    return constants::Globals().ApplicationClosing.load();
}

}  // namespace

// Each routine forwards to the free function of the same name. RestartSynchronisation first allows
// restarts for the default group, then tries to restart the current slot.
TPatSelectRoutines TPatSelectRoutines::Standard()
{
    TPatSelectRoutines routines;
    routines.ClearLockPanel = [](TMainForm& window, bool keep) { patient::ClearLockPanel(window, keep); };
    routines.ShowPatientPreview = [](TMainForm& window) { patient::ShowPatientPreview(window); };
    routines.LoadPatientHeader = [](TMainForm& window, bool refresh) { patient::LoadPatientHeader(window, refresh); };
    routines.MainPageChanged = [](TMainForm& window) { patient::MainPageChanged(window); };
    routines.RestartSynchronisation = [] {
        sync::SetRestartAllowed(sync::DefaultGroup, true);
        sync::TryRestartCurrentSlot();
    };
    return routines;
}

TClientPatientTables& ClientPatientTables()
{
    static TClientPatientTables tables;
    return tables;
}

// Starts true. WMQueryEndSession sets it true again before closing the forms and reads it after
// each close, so a close that sets it false stops the remaining closes and refuses the session
// end.
std::atomic<bool>& CanEndSession()
{
    static std::atomic<bool> canEnd{true};
    return canEnd;
}

TPatSelectForm::TPatSelectForm(vcl::Component* owner) : TBase_Language_Form(owner) {}

TPatSelectForm::~TPatSelectForm() = default;

void TPatSelectForm::CreateComponents()
{
    SetName("PatSelectForm");
    SetBorderStyle(vcl::BorderStyle::bsNone);
    SetBorderIcons(0);
    SetFormStyle(vcl::FormStyle::fsStayOnTop);
    // Key preview hands keys to FormKeyPress and FormKeyDown before the grid gets them, which is
    // how typing reaches the surname edit.
    SetKeyPreview(true);

    PatientGrid = new controls::TTolvaDBGrid(this, this);
    PatientGrid->SetName("PatientGrid");
    PatientGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    PatientGrid->setWordWrap(false);  // one line per patient; a long name is cut at the column's edge
    PatientGrid->move(0, 0);
    // This width is for the default options until FormShow rebuilds the columns for the current
    // ones.
    PatientGrid->resize(PatientGridWidth({}), kGridHeight);
    PatientGrid->SetSelectedText(PatSelectColumnList());
    // Without a Patients table, table_ stays null, and currentRowID and takePatient treat that as
    // no row.
    if (mem::MemTable* patients = ClientPatientTables().Patients)
        SetPatientTable(*patients);

    PatientGrid->OnCalcCellColors = [this](vcl::Component*, const std::string& field, bool highlight,
                                           vcl::TColor& font, vcl::TColor& brush, controls::FontStyles& style) {
        PatientGridCalcCellColors(field, highlight, font, brush, style);
    };
    PatientGrid->OnCalcTitleAttributes = [this](vcl::Component*, const std::string& field, vcl::TColor& font,
                                                vcl::TColor&, vcl::Alignment&) {
        PatientGridCalcTitleAttributes(field, font);
    };
    PatientGrid->OnDrawTitleCell = [this](vcl::Component*, const QRect& rect, int) { PatientGridDrawTitleCell(rect); };
    PatientGrid->OnMouseMove = [this](vcl::Component*, Qt::KeyboardModifiers, int x, int y) {
        PatientGridMouseMove(x, y);
    };
    PatientGrid->OnMouseUp = [this](vcl::Component*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        PatientGridMouseUp(x, y);
    };

    OnCreate = [this](vcl::Component*) { FormCreate(); };
    OnShow = [this](vcl::Component*) { FormShow(); };
    OnKeyPress = [this](vcl::Component*, char& key) { FormKeyPress(key); };
    OnKeyDown = [this](vcl::Component*, int& key, Qt::KeyboardModifiers) { FormKeyDown(key); };
    OnCloseQuery = [this](vcl::Component*, bool& canClose) { FormCloseQuery(canClose); };
    OnClose = [this](vcl::Component*, vcl::CloseAction& action) { FormClose(action); };

    // The window system asks whether the session may end (an X11 session manager; without one the
    // request never comes).
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            bool mayEnd = true;
            vcl::guarded(this, [&] { mayEnd = WMQueryEndSession(); });
            if (!mayEnd)
                manager.cancel();
        });
    autoSize();
}

void TPatSelectForm::SetPatientTable(mem::MemTable& table)
{
    table_ = &table;
    PatientGrid->SetMemTable(table);
}

int TPatSelectForm::ScreenWidth() const
{
    return vcl::screen().Width();
}

void TPatSelectForm::autoSize()
{
    PatientGrid->move(0, 0);
    setFixedSize(PatientGrid->size());
}

void TPatSelectForm::FormCreate()
{
    // Forces the first FormShow to rebuild the columns. It also keeps the grid's column list as
    // the base list handed to PatientColumnList.
    ColumnsDirty = true;
    SelectedText = PatientGrid->SelectedText();
}

void TPatSelectForm::FormShow()
{
    const int maxWidth = PatientGridMaxWidth(ScreenWidth());
    PatientGrid->setMaximumWidth(maxWidth == 0 ? QWIDGETSIZE_MAX : maxWidth);
    const PatientColumnOptions options = PatientColumnOptions::From(config::GlobalOption());
    // Columns are rebuilt only on the first show or when the column options changed since the last
    // show.
    if (ColumnsDirty || options != ShownColumns)
        SetGridFields();
    ShownColumns = options;
    autoSize();
    if (TMainForm* window = MainForm())
        window->NameEditFilling = false;
    // Reset on each show, so only a later Enter, Escape or row click marks the close as wanted.
    CanCloseNow = false;
    forms::TranslationObject().TranslateGridTitles(*PatientGrid);
    const auto& tables = ClientPatientTables();
    // The name index is set only on the two client tables; any other table keeps its own order.
    if (table_ && (table_ == tables.Patients || table_ == tables.Patients2))
        table_->SetIndexName(kPatientIndex);
}

void TPatSelectForm::SetGridFields()
{
    const PatientColumnOptions options = PatientColumnOptions::From(config::GlobalOption());
    PatientGrid->SetSelectedText(PatientColumnList(SelectedText, options));
    for (auto& column : PatientGrid->Columns())
        column.TitleAlignment = vcl::Alignment::taCenter;
    PatientGrid->ColumnsChanged();
    PatientGrid->resize(PatientGridWidth(options), PatientGrid->height());
    ColumnsDirty = false;
}

void TPatSelectForm::FormKeyPress(char& key)
{
    // Enter and Escape both close the list and are consumed; only Enter counts as accepting the
    // row.
    if (key == '\r' || key == '\x1b') {
        Accepted = key == '\r';
        CanCloseNow = true;
        key = 0;
        Close();
        return;
    }
    const auto code = static_cast<unsigned char>(key);
    if (code <= 31)
        return;
    if (auto* edit = formatEdit(TargetEdit)) {
        // The key is the character's Latin-1 code (the form sees characters up to U+00FF).
        std::string typed;
        base::appendUtf8(typed, code);
        edit->SetSelText(typed);
    }
    key = 0;  // the list has no search of its own: typing never moves it
}

bool TPatSelectForm::eventFilter(QObject* watched, QEvent* e)
{
    // The form's key preview hands on characters up to U+00FF only; the list forwards the others
    // (Polish and other names) to the surname edit itself.
    if (e->type() == QEvent::KeyPress && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        const QString text = static_cast<QKeyEvent*>(e)->text();
        if (!text.isEmpty() && text[0].unicode() >= 0x100 && text[0].isPrint()) {
            if (auto* edit = formatEdit(TargetEdit))
                vcl::guarded(this, [&] { edit->SetSelText(text.toStdString()); });
            return true;
        }
    }
    return TBase_Language_Form::eventFilter(watched, e);
}

void TPatSelectForm::FormKeyDown(int& key)
{
    auto* edit = formatEdit(TargetEdit);
    if (!edit || (key != Qt::Key_Delete && key != Qt::Key_Backspace))
        return;
    // Delete and Backspace act on the surname edit, not the grid. DeleteKeyEdit or
    // BackspaceKeyEdit gets the edit's text and selection, and its result, when there is one,
    // replaces them. The key is consumed either way.
    const EditState before{edit->Text(), edit->SelStart(), edit->SelLength()};
    const auto after = key == Qt::Key_Delete ? DeleteKeyEdit(before) : BackspaceKeyEdit(before);
    if (after) {
        edit->SetText(after->Text);
        edit->SetSelection(after->SelStart, after->SelLength);
    }
    key = 0;
}

void TPatSelectForm::FormCloseQuery(bool& canClose)
{
    // A close asked for while this one waits for the lock must not run through a second time.
    if (inClose_) {
        canClose = false;
        return;
    }
    inClose_ = true;
    const bool closing = applicationClosing();
    inClose_ = false;
    // Whether to close is left to PatSelectMayClose, given the application-closing flag, the
    // system-shutdown flag and CanCloseNow.
    if (!PatSelectMayClose(closing, constants::Globals().SystemShutdown.load(), CanCloseNow))
        canClose = false;
}

void TPatSelectForm::FormClose(vcl::CloseAction&)
{
    Closed = true;
    inClose_ = true;
    // Resets inClose_ on every way out of FormClose, the early returns included, so a later close
    // query is not refused.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{inClose_};
    // During application close or system shutdown, the patient is not taken and synchronisation is
    // not restarted.
    if (applicationClosing())
        return;
    if (constants::Globals().SystemShutdown.load())
        return;
    takePatient();
    if (Routines.RestartSynchronisation)
        Routines.RestartSynchronisation();
}

std::optional<int> TPatSelectForm::currentRowID() const
{
    if (!table_ || !table_->Active() || table_->RecNo() == 0)
        return std::nullopt;
    return table_->FieldByName("ID").AsInteger();
}

void TPatSelectForm::takePatient()
{
    TMainForm* window = MainForm();
    const int current = constants::Globals().CurrentPatient.CurrentPatientID;
    // The plan depends on whether the main window is filling the name edit, on Accepted, on the
    // list's current row ID and on the current patient's ID.
    const TakePatientPlan plan =
        PlanTakePatient(window && window->NameEditFilling, Accepted, currentRowID(), current);
    if (plan.ReloadMainWindow && window) {
        Routines.ClearLockPanel(*window, false);
        window->FirstPreviewDone = false;
        Routines.ShowPatientPreview(*window);
        Routines.LoadPatientHeader(*window, true);
        // The main-page and details refreshes run only when the active main page has tag 1.
        if (window->ActiveMainPageTag() == 1) {
            Routines.MainPageChanged(*window);
            window->DetailsPageChanged();
        }
    }
    if (plan.LocateCurrent && table_ && table_->Active())
        table_->Locate("ID", mem::Value(std::int64_t(current)));
    // The surname of the row the list now shows (the patient shown again after Escape).
    if (!plan.CopySurname || !currentRowID())
        return;
    auto* edit = formatEdit(TargetEdit);
    if (!edit)
        return;
    edit->SetText(table_->FieldByName(constants::kFieldName_NAME).AsString());
    // NameEditFilling is set while TargetEdit2 takes the text and selection. It is then restored
    // to its earlier value rather than cleared, so an outer filling stays marked.
    const bool filling = window && window->NameEditFilling;
    if (window)
        window->NameEditFilling = true;
    if (auto* edit2 = formatEdit(TargetEdit2)) {
        edit2->SetText(edit->Text());
        edit2->SetSelection(edit->SelStart(), edit->SelLength());
    }
    if (window)
        window->NameEditFilling = filling;
}

void TPatSelectForm::PatientGridDrawTitleCell(const QRect& rect)
{
    // The height counts both edge rows, so top 0 and bottom 19 give 20. PatientGridMouseUp uses it
    // to ignore clicks on the titles.
    TitleHeight = rect.bottom() - rect.top() + 1;
}

void TPatSelectForm::PatientGridMouseMove(int, int)
{
    // When the list is not already the active form, hovering over it brings it to the front and
    // gives the grid focus. Tag is 1 only during that activation.
    if (vcl::screen().ActiveForm() == this)
        return;
    Tag = 1;
    show();
    raise();
    activateWindow();
    if (PatientGrid->isVisible() && PatientGrid->isEnabled() && PatientGrid->focusPolicy() != Qt::NoFocus)
        PatientGrid->setFocus(Qt::MouseFocusReason);
    Tag = 0;
}

void TPatSelectForm::PatientGridMouseUp(int, int y)
{
    // With TitleHeight 20, a release at y = 15 is on the title row and ignored, while one at y =
    // 30 takes the row.
    if (y <= TitleHeight)
        return;
    // A click on a row takes that patient, as Enter does.
    Accepted = true;
    CanCloseNow = true;
    Close();
}

void TPatSelectForm::mouseReleaseEvent(QMouseEvent* e)
{
    TBase_Language_Form::mouseReleaseEvent(e);
    // The form's own clicks (outside the grid) count in the grid's client coordinates.
    const QPoint p = PatientGrid->mapFrom(this, e->position().toPoint()) - PatientGrid->contentsRect().topLeft();
    vcl::guarded(this, [&] { PatientGridMouseUp(p.x(), p.y()); });
}

void TPatSelectForm::PatientGridCalcCellColors(const std::string& fieldName, bool highlight, vcl::TColor& font,
                                               vcl::TColor& brush, controls::FontStyles& style)
{
    PatientCellColours(PatientGrid->PaintedRow(), fieldName, highlight, config::GlobalOption(), font, brush, style);
}

void TPatSelectForm::PatientGridCalcTitleAttributes(const std::string& fieldName, vcl::TColor& font)
{
    font = PatientTitleColour(fieldName);
}

bool TPatSelectForm::WMQueryEndSession()
{
    auto& globals = constants::Globals();
    // SystemShutdown is set before the forms close so that FormClose skips taking a patient. It is
    // cleared again only when the session end is refused.
    globals.SystemShutdown = true;
    CanEndSession() = true;
    // Closing a form may destroy it or others: work on a snapshot that notices destroyed forms.
    std::vector<QPointer<vcl::Form>> forms;
    for (vcl::Form* form : vcl::screen().Forms())
        forms.emplace_back(form);
    for (const auto& form : forms) {
        // Stops at the first refusal, so the forms after it stay open. A form destroyed by an
        // earlier close is skipped because its pointer is null.
        if (!CanEndSession())
            break;
        if (form)
            form->Close();
    }
    const bool canEnd = CanEndSession();
    if (!canEnd)
        globals.SystemShutdown = false;
    return canEnd;
}

}  // namespace tolva::patient
