/*
 * Implements the patient main window on Qt widgets: the constructor builds the menu, the two page
 * controls with the header twins, the preview editor, the case page template and the named
 * status-bar panels. The TMainForm overrides then read and write those widgets. Page tags live in
 * a dynamic "tolvaTag" property. Case pages are tracked in casePages_, which CloneCasePage appends
 * to and FreeDetailsPage prunes. Patient field access goes through the data module's dataset and
 * answers ""/0 whenever that dataset is missing or inactive.
 */
#include "common/patient/PatientMainWindow.h"

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>

#include <stdexcept>

#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/db/DataSet.h"
#include "platform/db/Field.h"
#include "platform/vcl/Screen.h"

namespace tolva::patient {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// The window's image list: the few images the routines choose by index.
QIcon imageOf(const QWidget* w, int index) {
    QStyle* st = w->style();
    switch (index) {
    case 13: return st->standardIcon(QStyle::SP_FileIcon);             // a case
    case 43: return st->standardIcon(QStyle::SP_DialogApplyButton);    // the first case
    case 34: return st->standardIcon(QStyle::SP_MessageBoxWarning);    // read only
    case 40: return st->standardIcon(QStyle::SP_BrowserReload);        // reading
    case 42: return st->standardIcon(QStyle::SP_MessageBoxCritical);   // locked by another user
    default: return {};
    }
}

struct PanelSpec {
    const char* name;
    int width;
};
// Left to right; the hint panel takes what the others leave.
constexpr PanelSpec kPanels[] = {{kPanelHint, 260}, {kPanelMessage, 150}, {kPanelLock, 36},
                                 {kPanelStatus, 110}, {kPanelTime, 70},  {kPanelGrid, 60}};

struct EditSpec {
    HeaderEdit edit;
    const char* caption;
    const char* name;
};
constexpr EditSpec kEdits[] = {
    {HeaderEdit::Surname, "Name", "edName"},
    {HeaderEdit::FirstName, "Vorname", "edVorname"},
    {HeaderEdit::BirthDate, "Geburtsdatum", "edGeburtsdatum"},
    {HeaderEdit::AdmissionNumber, "Aufnahmenummer", "edAufnr"},
    {HeaderEdit::ManualPatientID, "Patienten-ID", "edManuellPatientID"},
    {HeaderEdit::PESEL, "PESEL", "edPESEL"},
    {HeaderEdit::Weight, "Gewicht", "edGewicht"},
    {HeaderEdit::BodySurface, "KOF", "edKOF"},
    {HeaderEdit::Station, "Station", "edStation"},
    {HeaderEdit::Station2, "", "edStation2"},
};

// Dynamic property that carries the Tag of pages; a widget without it reads as 0 through toInt.
constexpr const char* kTagProperty = "tolvaTag";

// Hands the events of one widget to a function (the enter, leave, focus and mouse handlers of the
// case page controls). Owned by the widget it watches.
class EventForwarder : public QObject {
public:
    EventForwarder(QWidget* watched, std::function<void(QEvent::Type)> handler)
        : QObject(watched), handler_(std::move(handler)) {
        watched->installEventFilter(this);
    }
    // Returning false lets every event go on to the watched widget, so the forwarder only observes
    // and never swallows.
    bool eventFilter(QObject*, QEvent* event) override {
        handler_(event->type());
        return false;
    }

private:
    std::function<void(QEvent::Type)> handler_;
};

void onEvents(QWidget* watched, std::function<void(QEvent::Type)> handler) {
    // The forwarder's QObject parent is the watched widget, so it is deleted with that widget; the
    // raw new is not leaked.
    new EventForwarder(watched, std::move(handler));
}

}  // namespace

PatientMainWindow::PatientMainWindow(const DataModule& data, QWidget* parent) : QWidget(parent), data_(data) {
    setObjectName("MainForm");
    setWindowTitle("Tolva");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* menuBar = new QMenuBar(this);
    QMenu* patientMenu = menuBar->addMenu("Patient");
    stationAction_ = patientMenu->addAction("Station");
    stationAction_->setObjectName("miStation");
    stationAction_->setVisible(false);
    for (const char* item : {"Neu laden", "Bearbeiten", "Drucken", "Fall anlegen", "Fall löschen"})
        patientActions_.push_back(patientMenu->addAction(item));
    layout->setMenuBar(menuBar);

    mainPages_ = new QTabWidget(this);
    mainPages_->setObjectName("pcMain");
    layout->addWidget(mainPages_, 1);

    // The patient page: header and preview.
    auto* patientPage = new QWidget;
    patientPage->setObjectName("tsPatient");
    auto* pl = new QVBoxLayout(patientPage);
    pl->addWidget(buildHeader(0));
    previewEdit_ = new QTextEdit;
    previewEdit_->setObjectName("rePreview");
    previewEdit_->setReadOnly(true);
    pl->addWidget(previewEdit_, 1);
    mainPages_->addTab(patientPage, "Patient");
    // QtRichText wraps the same editor that Preview() hands to the routines.
    preview_ = std::make_unique<QtRichText>(previewEdit_);

    // The details page: header and the details page control.
    auto* detailsPage = new QWidget;
    detailsPage->setObjectName("tsDetails");
    // Gives the details page tag 1, which ActiveMainPageTag reports; the patient page has no
    // property and reports 0.
    detailsPage->setProperty(kTagProperty, 1);
    auto* dl = new QVBoxLayout(detailsPage);
    dl->addWidget(buildHeader(1));
    detailsPages_ = new QTabWidget;
    detailsPages_->setObjectName("pcDetails");
    dl->addWidget(detailsPages_, 1);
    mainPages_->addTab(detailsPage, "Details");

    auto* personal = new QWidget;
    personal->setObjectName("tsPatientDetails");
    detailsPages_->addTab(personal, "Patientendaten");
    auto* doctors = new QWidget;
    doctors->setObjectName("tsDoctors");
    detailsPages_->addTab(doctors, "Ärzte");
    // The template case page has an empty suffix, so its widgets carry the bare names (tsFall,
    // reFall, sbFall1…); copies append their suffix to these.
    casePages_.push_back(buildCasePage(""));
    detailsPages_->addTab(casePages_.back().Page, "Fall");
    connectCasePage(casePages_.back());
    // One entry for the single template case page; CaseValues keeps its rule of two more entries
    // than cases (1 + 2 = 3).
    PageData.resize(1);
    CaseFlags.resize(1);
    CaseValues.resize(3);

    // The lambdas are owned by the tab widgets themselves, and the destructor disconnects both
    // before the pages are torn down.
    QObject::connect(detailsPages_, &QTabWidget::currentChanged, detailsPages_, [this](int) { DetailsPageChanged(); });
    QObject::connect(mainPages_, &QTabWidget::currentChanged, mainPages_, [this](int) { MainPageChanged(*this); });

    // The status bar with its named panels.
    statusBar_ = new QFrame(this);
    statusBar_->setObjectName("StatusBar");
    auto* sl = new QHBoxLayout(statusBar_);
    sl->setContentsMargins(2, 1, 2, 1);
    sl->setSpacing(2);
    for (const PanelSpec& spec : kPanels) {
        PanelSlot slot;
        slot.State.Width = std::to_string(spec.width);
        slot.Box = new QFrame(statusBar_);
        slot.Box->setObjectName(spec.name);
        static_cast<QFrame*>(slot.Box)->setFrameShape(QFrame::Panel);
        static_cast<QFrame*>(slot.Box)->setFrameShadow(QFrame::Sunken);
        auto* bl = new QHBoxLayout(slot.Box);
        bl->setContentsMargins(2, 0, 2, 0);
        bl->setSpacing(2);
        slot.Icon = new QLabel(slot.Box);
        slot.Icon->setFixedSize(16, 16);
        slot.Text = new QLabel(slot.Box);
        bl->addWidget(slot.Icon);
        bl->addWidget(slot.Text, 1);
        // The hint panel gets stretch 1 and no fixed width, so it absorbs whatever the fixed
        // panels leave.
        if (std::string(spec.name) == kPanelHint)
            sl->addWidget(slot.Box, 1);
        else {
            slot.Box->setFixedWidth(spec.width);
            sl->addWidget(slot.Box);
        }
        // Panels are keyed by name; Panel and SetPanel throw std::out_of_range for any other name.
        panels_.emplace(spec.name, slot);
    }
    layout->addWidget(statusBar_);
}

PatientMainWindow::~PatientMainWindow() {
    // The page controls change their current page while their pages go; nobody listens by then.
    QObject::disconnect(mainPages_, nullptr, nullptr, nullptr);
    QObject::disconnect(detailsPages_, nullptr, nullptr, nullptr);
}

QWidget* PatientMainWindow::buildHeader(int twin) {
    auto* header = new QFrame;
    header->setObjectName(twin == 0 ? "pnlHeader" : "pnlHeader2");
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(4, 4, 4, 4);
    // Twin 1's widgets get the suffix "2", e.g. edName2, matching the second header on the details
    // page.
    const std::string suffix = twin == 0 ? "" : "2";
    int column = 0;
    int row = 0;
    for (const EditSpec& spec : kEdits) {
        auto* e = new QLineEdit(header);
        e->setObjectName(q(spec.name + suffix));
        // Only the surname edit is editable; it is also the only edit left out of
        // patientControls_, so enabling or disabling patient controls never touches it.
        e->setReadOnly(spec.edit != HeaderEdit::Surname);
        edits_[{spec.edit, twin}] = e;
        editTags_[{spec.edit, twin}] = 0;
        auto* label = new QLabel(spec.caption, header);
        // Station labels are stored at twin*2 (Station) and twin*2+1 (Station2): indexes 0,1 for
        // twin 0 and 2,3 for twin 1.
        if (spec.edit == HeaderEdit::Station) stationLabels_[static_cast<std::size_t>(twin * 2)] = label;
        if (spec.edit == HeaderEdit::Station2) stationLabels_[static_cast<std::size_t>(twin * 2 + 1)] = label;
        grid->addWidget(label, row, column * 2);
        grid->addWidget(e, row, column * 2 + 1);
        // Four label/edit pairs per grid row. The ten edits fill rows 0 and 1 and half of row 2,
        // leaving column 2 free for the deceased label there.
        if (++column == 4) {
            column = 0;
            ++row;
        }
        if (spec.edit != HeaderEdit::Surname) patientControls_.push_back(e);
    }
    auto* dead = new QLabel("\u271D verstorben", header);
    dead->setObjectName(twin == 0 ? "imgVerstorben" : "imgVerstorben2");
    dead->setStyleSheet("color: #800000; font-weight: bold;");
    dead->setVisible(false);
    deceased_[static_cast<std::size_t>(twin)] = dead;
    grid->addWidget(dead, row, column * 2, 1, 2);
    // The Edit and Print buttons exist once, on the patient page's header. Edit joins the patient
    // controls; Print is the control SetLastPatientControlEnabled switches.
    if (twin == 0) {
        auto* edit = new QPushButton("Bearbeiten", header);
        edit->setObjectName("btnEdit");
        patientControls_.push_back(edit);
        grid->addWidget(edit, row + 1, 0);
        auto* print = new QPushButton("Drucken", header);
        print->setObjectName("btnPrint");
        lastControl_ = print;
        grid->addWidget(print, row + 1, 1);
    }
    return header;
}

PatientMainWindow::CasePageWidgets PatientMainWindow::buildCasePage(const std::string& suffix) {
    CasePageWidgets w;
    w.Page = new QWidget;
    w.Page->setObjectName(q("tsFall" + suffix));
    auto* layout = new QVBoxLayout(w.Page);
    w.Fill = new QFrame(w.Page);
    w.Fill->setObjectName(q("pfFall" + suffix));
    // The selector names this frame alone, so the gradient does not cascade to the buttons inside
    // it.
    w.Fill->setStyleSheet("QFrame#" + w.Fill->objectName() +
                          " { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #dfe8f5, stop:1 #9fb8e0); }");
    auto* fl = new QHBoxLayout(w.Fill);
    const char* captions[] = {"Fall", "Diagnosen", "Therapie", "Verlauf"};
    for (std::size_t i = 0; i < w.Buttons.size(); ++i) {
        w.Buttons[i] = new QPushButton(captions[i], w.Fill);
        // Buttons are named sbFall1 to sbFall4 plus the suffix, in caption order Fall, Diagnosen,
        // Therapie, Verlauf.
        w.Buttons[i]->setObjectName(q("sbFall" + std::to_string(i + 1) + suffix));
        fl->addWidget(w.Buttons[i]);
    }
    fl->addStretch(1);
    layout->addWidget(w.Fill);
    w.Panel = new QFrame(w.Page);
    w.Panel->setObjectName(q("pnlFall" + suffix));
    auto* pl = new QVBoxLayout(w.Panel);
    pl->setContentsMargins(0, 0, 0, 0);
    w.Editor = new QTextEdit(w.Panel);
    w.Editor->setObjectName(q("reFall" + suffix));
    pl->addWidget(w.Editor);
    layout->addWidget(w.Panel, 1);
    return w;
}

void PatientMainWindow::connectCasePage(const CasePageWidgets& w) {
    QWidget* page = w.Page;
    for (std::size_t i = 0; i < w.Buttons.size(); ++i) {
        const int button = static_cast<int>(i);
        // Handlers capture the page widget rather than its index. pageOf resolves the current
        // index at event time, so removing or adding tabs does not make them report a stale page.
        QObject::connect(w.Buttons[i], &QPushButton::clicked, w.Buttons[i], [this, page, button] {
            if (OnCaseButtonClick) OnCaseButtonClick(pageOf(page), button);
        });
        onEvents(w.Buttons[i], [this, page, button](QEvent::Type type) {
            if (type == QEvent::Enter && OnCaseButtonMouseEnter) OnCaseButtonMouseEnter(pageOf(page), button);
            if (type == QEvent::Leave && OnCaseButtonMouseExit) OnCaseButtonMouseExit(pageOf(page), button);
        });
    }
    // Mouse presses on a QTextEdit arrive at its viewport, not the editor, hence the filter on
    // viewport().
    onEvents(w.Editor->viewport(), [this, page](QEvent::Type type) {
        if (type == QEvent::MouseButtonPress && OnCaseEditorMouseDown) OnCaseEditorMouseDown(pageOf(page));
    });
    onEvents(w.Editor, [this, page](QEvent::Type type) {
        if (type == QEvent::FocusIn && OnCaseEditorEnter) OnCaseEditorEnter(pageOf(page));
    });
}

// Returns -1 when the widget is no longer a tab of the details page control.
int PatientMainWindow::pageOf(const QWidget* page) const { return detailsPages_->indexOf(const_cast<QWidget*>(page)); }

// Maps a tab index back to its case page record; non-case pages (0 and 1) and out-of-range indexes
// give nullptr.
const PatientMainWindow::CasePageWidgets* PatientMainWindow::casePage(int page) const {
    QWidget* w = detailsPages_->widget(page);
    for (const CasePageWidgets& c : casePages_)
        if (c.Page == w) return &c;
    return nullptr;
}

StatusPanel PatientMainWindow::Panel(const std::string& name) const {
    const auto it = panels_.find(name);
    if (it == panels_.end()) throw std::out_of_range("Statusleiste: kein Feld \"" + name + "\"");
    return it->second.State;
}

void PatientMainWindow::SetPanel(const std::string& name, const StatusPanel& panel) {
    const auto it = panels_.find(name);
    if (it == panels_.end()) throw std::out_of_range("Statusleiste: kein Feld \"" + name + "\"");
    PanelSlot& slot = it->second;
    // The full StatusPanel is kept so Panel returns Width, Tag and the whole hint unchanged, even
    // though only text, image and the short hint are displayed.
    slot.State = panel;
    slot.Text->setText(q(panel.Text));
    const QIcon icon = imageOf(this, panel.ImageIndex);
    slot.Icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(16, 16));
    // "short|long": the part before the bar is the tooltip.
    const std::string shortHint = panel.Hint.substr(0, panel.Hint.find('|'));
    slot.Box->setToolTip(q(shortHint));
}

vcl::Rect PatientMainWindow::StatusBarBounds() const {
    // geometry() is relative to this window, which is the client coordinate system StatusBarBounds
    // promises.
    const QRect r = statusBar_->geometry();
    return vcl::Rect::fromBounds(r.x(), r.y(), r.width(), r.height());
}

vcl::Point PatientMainWindow::ClientToScreen(vcl::Point client) const {
    const QPoint p = mapToGlobal(QPoint(client.X, client.Y));
    return {p.x(), p.y()};
}

void PatientMainWindow::ShowShapeHint(const std::string& text, vcl::Point screen) {
    QString shown = q(text);
    // Carriage returns become line breaks for QToolTip.
    shown.replace('\r', '\n');
    QToolTip::showText(QPoint(screen.X, screen.Y), shown, this);
}

int PatientMainWindow::MainPageIndex() const { return mainPages_->currentIndex(); }
void PatientMainWindow::SetMainPageIndex(int index) { mainPages_->setCurrentIndex(index); }
int PatientMainWindow::ActiveMainPageTag() const {
    QWidget* page = mainPages_->currentWidget();
    return page ? page->property(kTagProperty).toInt() : 0;
}
void PatientMainWindow::DetailsPageChanged() {
    if (OnDetailsPageChange) OnDetailsPageChange();
}
void PatientMainWindow::RememberFocusedControl(int mainPageIndex) {
    QWidget* focused = QApplication::focusWidget();
    // Only a focused widget inside this window that is enabled and visible is remembered; anything
    // else leaves the earlier memory untouched.
    if (!focused || !isAncestorOf(focused) || !focused->isEnabled() || !focused->isVisible()) return;
    // An index outside focusMemory_ is ignored silently, whereas RememberedControl uses at() and
    // throws std::out_of_range for it.
    if (mainPageIndex >= 0 && mainPageIndex < static_cast<int>(focusMemory_.size()))
        focusMemory_[static_cast<std::size_t>(mainPageIndex)] = focused;
}
QWidget* PatientMainWindow::RememberedControl(int mainPageIndex) const {
    return focusMemory_.at(static_cast<std::size_t>(mainPageIndex));
}

int PatientMainWindow::DetailsPageCount() const { return detailsPages_->count(); }
std::string PatientMainWindow::DetailsPageCaption(int page) const { return s(detailsPages_->tabText(page)); }
void PatientMainWindow::SetDetailsPageCaption(int page, const std::string& caption) {
    detailsPages_->setTabText(page, q(caption));
}
int PatientMainWindow::DetailsPageTag(int page) const {
    QWidget* w = detailsPages_->widget(page);
    // Unlike caption, icon and visibility, the tag accessors throw for a missing page instead of
    // letting the tab widget ignore it.
    if (!w) throw std::out_of_range("no details page " + std::to_string(page));
    return w->property(kTagProperty).toInt();
}
void PatientMainWindow::SetDetailsPageTag(int page, int tag) {
    QWidget* w = detailsPages_->widget(page);
    if (!w) throw std::out_of_range("no details page " + std::to_string(page));
    w->setProperty(kTagProperty, tag);
}
void PatientMainWindow::SetDetailsPageImageIndex(int page, int imageIndex) {
    detailsPages_->setTabIcon(page, imageOf(this, imageIndex));
}
bool PatientMainWindow::DetailsPageTabVisible(int page) const { return detailsPages_->isTabVisible(page); }
void PatientMainWindow::SetDetailsPageTabVisible(int page, bool visible) {
    detailsPages_->setTabVisible(page, visible);
}
void PatientMainWindow::SetDetailsActivePageIndex(int page) { detailsPages_->setCurrentIndex(page); }
void PatientMainWindow::FreeDetailsPage(int page) {
    QWidget* w = detailsPages_->widget(page);
    if (!w) return;
    // The record is removed before the widget is deleted, so casePages_ never holds a pointer to a
    // deleted page; an index without a page does nothing.
    std::erase_if(casePages_, [w](const CasePageWidgets& c) { return c.Page == w; });
    detailsPages_->removeTab(page);
    delete w;
}
int PatientMainWindow::CloneCasePage(const std::string& suffix) {
    CasePageWidgets copy = buildCasePage(suffix);
    // The copy takes the template tab's current caption and becomes the last tab, so the returned
    // index equals the previous DetailsPageCount().
    const int page = detailsPages_->addTab(copy.Page, detailsPages_->tabText(kFirstCasePage));
    connectCasePage(copy);
    casePages_.push_back(copy);
    return page;
}
void PatientMainWindow::SetRedraw(bool on) { setUpdatesEnabled(on); }
void PatientMainWindow::Repaint() { repaint(); }

std::string PatientMainWindow::EditText(HeaderEdit e, int twin) const { return s(edit(e, twin)->text()); }
void PatientMainWindow::SetEditText(HeaderEdit e, int twin, const std::string& text) {
    edit(e, twin)->setText(q(text));
}
// Edit tags live in editTags_, filled for every edit and twin by buildHeader; at() throws for a
// pair buildHeader did not create.
void PatientMainWindow::SetEditTag(HeaderEdit e, int twin, int tag) { editTags_.at({e, twin}) = tag; }
int PatientMainWindow::EditTag(HeaderEdit e, int twin) const { return editTags_.at({e, twin}); }
void PatientMainWindow::SetDeceasedVisible(bool visible) {
    deceased_[0]->setVisible(visible);
    // The second image follows the first one's own visibility relative to its parent, so both
    // images end up showing the same state.
    deceased_[1]->setVisible(deceased_[0]->isVisibleTo(deceased_[0]->parentWidget()));
}
void PatientMainWindow::SetStationMenuVisible(bool visible) { stationAction_->setVisible(visible); }
void PatientMainWindow::SetStationCaption(const std::string& caption) {
    stationLabels_[0]->setText(q(caption));
    // Label 0 is set first and its text copied to the other three, so all four station labels read
    // the same.
    for (std::size_t i = 1; i < stationLabels_.size(); ++i) stationLabels_[i]->setText(stationLabels_[0]->text());
}
std::string PatientMainWindow::StationCaption() const { return s(stationLabels_[0]->text()); }
void PatientMainWindow::SetStationCaptionTag(int tag) { stationTag_ = tag; }
int PatientMainWindow::StationCaptionTag() const { return stationTag_; }
void PatientMainWindow::SetPatientControlsEnabled(bool enable) {
    for (QWidget* w : patientControls_) w->setEnabled(enable);
    for (QAction* a : patientActions_) a->setEnabled(enable);
}
// Entries index casePages_, which FreeDetailsPage keeps in step with the tabs; an entry outside it
// is ignored.
void PatientMainWindow::SetCaseButtonsEnabled(int entry, bool enable) {
    // Entry 0 is the template page; further entries are the copies in the order they were made.
    if (entry < 0 || entry >= static_cast<int>(casePages_.size())) return;
    // Starts at button 1: the first button (Fall) of a case page stays enabled whatever is passed.
    for (std::size_t i = 1; i < 4; ++i) casePages_[static_cast<std::size_t>(entry)].Buttons[i]->setEnabled(enable);
}
void PatientMainWindow::SetLastPatientControlEnabled(bool enable) { lastControl_->setEnabled(enable); }

void PatientMainWindow::ProcessMessages() { QCoreApplication::processEvents(); }
void PatientMainWindow::SetHourglass(bool on) { vcl::screen().SetCursor(on ? vcl::crHourGlass : vcl::crDefault); }

int PatientMainWindow::PatientRecordCount() const {
    // Zero when the data module has no patient dataset or it is inactive; the field readers below
    // rely on this to answer ""/0 without touching the dataset.
    return data_.Patients && data_.Patients->Active() ? data_.Patients->RecordCount() : 0;
}
std::string PatientMainWindow::PatientFieldText(const std::string& field) const {
    if (PatientRecordCount() == 0) return {};
    const db::Field f = data_.Patients->FieldByName(field);
    if (f.IsNull()) return {};
    // Dates as the window shows them: the short date format.
    if (f.SqlType() == db::sqltype::TypeDate || f.SqlType() == db::sqltype::Timestamp) {
        // Both DATE and TIMESTAMP columns show only the date part.
        const db::Date d = f.AsDate();
        return base::DateToStr(base::EncodeDate(d.year, d.month, d.day));
    }
    // Numbers with a fraction use the decimal separator of the process-wide formats.
    if (f.SqlType() == db::sqltype::Double || f.SqlType() == db::sqltype::Float || f.Info().scale < 0)
        return base::FloatToStr(f.AsDouble());
    return f.AsString();
}
int PatientMainWindow::PatientFieldInteger(const std::string& field) const {
    if (PatientRecordCount() == 0) return 0;
    return data_.Patients->FieldByName(field).AsInteger();
}
bool PatientMainWindow::LocatePatient(int id) {
    if (PatientRecordCount() == 0) return false;
    db::DataSet& ds = *data_.Patients;
    // All rows are fetched first so the search below sees the whole result, not just the part
    // already read.
    ds.FetchAll();
    int column = -1;
    for (int i = 0; i < ds.FieldCount(); ++i)
        if (ds.Columns()[static_cast<std::size_t>(i)].name == "ID") column = i;
    // A dataset without an ID column is treated as an error, not as "not found".
    if (column < 0) throw std::runtime_error("Feld 'ID' nicht gefunden");
    for (int row = 0; row < ds.RecordCount(); ++row) {
        const db::Field f = ds.FieldAt(row, column);
        // The first row whose ID matches becomes current; NULL IDs never match.
        if (!f.IsNull() && f.AsInteger() == id) {
            ds.GotoBookmark({static_cast<std::size_t>(row)});
            return true;
        }
    }
    return false;
}
void PatientMainWindow::PatientAfterScroll() {
    // Calls the dataset's AfterScroll handler only when one is set; without a dataset or handler
    // nothing happens.
    if (data_.Patients && data_.Patients->AfterScroll) data_.Patients->AfterScroll(*data_.Patients);
}
db::Database& PatientMainWindow::ClientDatabase() {
    // The routines need a database; a window created without one throws std::logic_error here
    // rather than returning a reference to nothing.
    if (!data_.Database) throw std::logic_error("the patient window has no database");
    return *data_.Database;
}
db::TpNewFIBQuery& PatientMainWindow::PreviewQuery() {
    if (!data_.PreviewQuery) throw std::logic_error("the patient window has no preview query");
    return *data_.PreviewQuery;
}

}  // namespace tolva::patient
