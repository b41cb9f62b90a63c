/*
 * Builds the two base window classes and their rules. One recursive walk (walk and applyRules)
 * visits a form and everything it owns. It sets the character set, grid buffering, the CSV
 * separator and parenting, and for TBase_Language_Form it also binds the SQL logging hooks. Both
 * classes run the walk in CreateNew and again in AfterConstruction. A BaseFormProfile, taken once
 * per form at construction, switches placement, monitor and right-edge rules. Spontaneous moves
 * and resizes restart one lazily made single-shot timer per form, and its timeout applies the
 * right-edge clamp. A mutex-guarded global holds what the debug button opens, and free helpers
 * turn queries and datasets into SQL log records.
 */
#include "common/forms/BaseForms.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/config/ProgramContext.h"
#include "common/config/StartupParameters.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Screen.h"

namespace tolva::forms {

using vcl::DefaultMonitor;
using vcl::Position;

namespace {

// How long after the last move or resize by the user the right-edge rule runs (the window system
// tells the end of a move only on Windows).
constexpr int kExitSizeMoveDelayMs = 250;
// Serves twice: as the overlap a monitor must exceed (strictly) in width and height, and as the
// margin kept from the desktop's right edge.
constexpr int kMinVisible = 100;
constexpr int kDebugButtonWidth = 75;
constexpr int kDebugButtonHeight = 25;

// Guards gViewerOpener. The setter swaps under the lock; a click copies it under the lock and
// calls the copy after unlocking, so an opener may itself call setMemoryTableViewerOpener without
// blocking on this non-recursive mutex.
std::mutex gOpenerMutex;
std::function<void()> gViewerOpener;

// TBase_Language_Form passes parentUnparented true and a hook binder; TNoDebug_Base_Language_Form
// passes false and no binder.
struct WalkOptions {
    vcl::Form* form = nullptr;
    bool gridDoubleBuffering = true;
    // Only TBase_Language_Form sets this (see ApplyFormDefaults), so only its walk gives
    // parentless controls the form as parent.
    bool parentUnparented = false;
    // Binds the SQL logging hooks of one component (with DEBUG and LOG, base form only).
    std::function<void(vcl::Component*)> bindLogHooks;
};

// Used in both CreateNew variants and in TNoDebug_Base_Language_Form::AfterConstruction: the main
// form goes to the primary monitor, every other form follows the main form.
DefaultMonitor monitorRule(const vcl::Form& form) {
    return form.IsMainForm() ? DefaultMonitor::dmPrimary : DefaultMonitor::dmMainForm;
}

// Read again for every component the walk visits; with either flag off, no hooks are bound.
bool debugAndLog() {
    return config::TTolva_Startup_Parameters::StartedWithDebug() && config::TTolva_Startup_Parameters::StartedWithLog();
}

// The monitor rule of a resize: a window no monitor shows enough of goes to the primary's centre.
void keepOnAMonitor(vcl::Form& form) {
    // A maximized window is never moved, and an empty monitor list leaves the window where it is.
    if (form.GetWindowState() == vcl::WindowState::wsMaximized) return;
    auto& screen = vcl::Screen::instance();
    const auto monitors = screen.Monitors();
    if (monitors.empty() || visibleOnAnyMonitor(form.BoundsRect(), monitors)) return;
    const vcl::Point p = centredOnPrimary(form.Width(), form.Height(), screen.PrimaryMonitor());
    form.SetTop(p.Y);
    form.SetLeft(p.X);
}

void clampToDesktop(vcl::Form& form) {
    // Only moves the window when the clamp changes its left edge; a window already far enough left
    // is untouched.
    const int left = clampLeftToDesktop(form.Left(), vcl::Screen::instance().DesktopRect());
    if (left != form.Left()) form.SetLeft(left);
}

void walk(const WalkOptions& o, vcl::Component* c);

void applyRules(const WalkOptions& o, vcl::Component* c) {
    // The form's charset is read here, for each component, so every font visited gets the same
    // value.
    const int charset = o.form->GetFont().Charset();
    if (o.gridDoubleBuffering)
        if (auto* grid = dynamic_cast<IDoubleBufferable*>(c)) grid->SetDoubleBuffered(true);
    if (o.parentUnparented)
        // Owner and parent coincide on this platform; only a control made without either is placed.
        if (auto* control = dynamic_cast<vcl::Control*>(c);
            control && control != o.form && !dynamic_cast<vcl::Form*>(c) && !control->Parent())
            control->SetParent(o.form);
    if (auto* filter = dynamic_cast<ICsvSeparatorTarget*>(c))
        filter->SetSeparator(config::TTolvaIniFile::GetCSVSeparator());
    // Only controls take the charset on their font; a non-visual component is skipped even when it
    // has a font property.
    if (dynamic_cast<vcl::Control*>(c))
        if (vcl::Font* font = c->FontProperty()) font->SetCharset(charset);
    if (auto* fonts = dynamic_cast<ICharsetAware*>(c)) fonts->ApplyCharset(charset);
    if (o.bindLogHooks && debugAndLog()) o.bindLogHooks(c);
}

// Children are visited from the highest index down to 0. An exception from a child's subtree is
// handled in that child's own walk, so its siblings are still visited.
void walk(const WalkOptions& o, vcl::Component* c) {
    try {
        applyRules(o, c);
        // The try covers the loop, so a component that throws "has no parent" also skips its own
        // children.
        for (int i = c->ComponentCount() - 1; i >= 0; --i) walk(o, c->Components(i));
    } catch (const std::exception& e) {
        // A control that cannot live without a parent window is left as it is, with what it owns.
        if (std::string(e.what()).find("has no parent") == std::string::npos) throw;
    }
}

}  // namespace

// Shared by both classes' static HasFontProperty: only a control with a font property counts.
static bool hasFontProperty(vcl::Component* c) { return dynamic_cast<vcl::Control*>(c) && c->FontProperty(); }

// Starts (or restarts) the wait for the end of a move or resize by the user.
static void restartExitSizeMove(QTimer*& timer, vcl::Form* form, std::function<void()> rule) {
    // The timer is made on the first call, with the form as its Qt parent, and the rule is
    // captured only then; the rule passed on later calls is ignored. Each start restarts the 250
    // ms wait, so the rule runs once after a burst of moves has stopped.
    if (!timer) {
        timer = new QTimer(form);
        timer->setSingleShot(true);
        timer->setInterval(kExitSizeMoveDelayMs);
        QObject::connect(timer, &QTimer::timeout, form, [form, rule = std::move(rule)] { vcl::guarded(form, rule); });
    }
    timer->start();
}

BaseFormProfile BaseFormProfile::Tarvex() { return BaseFormProfile{}; }

// Differs from the defaults by turning off grid buffering, all placement steps and the chooser
// exception, limiting no monitor rule to the main form, and turning on the NoDebug monitor and
// right-edge rules.
BaseFormProfile BaseFormProfile::Dorvak() {
    BaseFormProfile p;
    p.gridDoubleBuffering = false;
    p.basePlacementInCreateNew = false;
    p.basePositionAfterDefinition = false;
    p.baseMonitorOnlyForMainForm = false;
    p.noDebugPlacementInCreateNew = false;
    p.chooserResizeException = false;
    p.noDebugMonitorRules = true;
    return p;
}

BaseFormProfile BaseFormProfile::Current() {
    return config::programKind() == config::ProgramKind::Dorvak ? Dorvak() : Tarvex();
}

bool visibleOnAnyMonitor(const vcl::Rect& bounds, const std::vector<vcl::Monitor>& monitors) {
    return std::any_of(monitors.begin(), monitors.end(), [&](const vcl::Monitor& m) {
        const vcl::Rect r = vcl::intersectRect(bounds, m.BoundsRect);
        // Example: an overlap of 150 x 80 fails (80 is not above 100); 101 x 101 passes.
        return r.Width() > kMinVisible && r.Height() > kMinVisible;
    });
}

// Example: a 400 x 300 window on a 1920 x 1080 primary at (1920, 0) gets (1920 + 760, 0 + 390) =
// (2680, 390).
vcl::Point centredOnPrimary(int width, int height, const vcl::Monitor& primary) {
    // The primary monitor need not sit at the desktop's origin here.
    return {primary.Left() + (primary.Width() - width) / 2, primary.Top() + (primary.Height() - height) / 2};
}

int clampLeftToDesktop(int left, const vcl::Rect& desktop) {
    // Example: a desktop with Left 0 and width 3840 allows at most 3740, so a left edge of 3800
    // becomes 3740 and 500 stays 500.
    return std::min(left, desktop.Left + desktop.Width() - kMinVisible);
}

bool wantsShowMemTablesButton(bool debug, bool exDebug, const std::string& exeFileName, const std::string& className) {
    // Without DEBUG nothing gets the button; the class name is compared case-insensitively.
    if (!debug || base::SameText(className, "TfrmShowMemoryTables")) return false;
    // The name is upper-cased, so "tolva_optionen.exe" matches as well.
    const std::string exe = base::UpperCase(exeFileName);
    if (exe == "TOLVA_OPTIONEN.EXE" || exe == "TOLVA_OPTIONEN") return exDebug;
    return true;
}

std::function<void()> setMemoryTableViewerOpener(std::function<void()> opener) {
    std::lock_guard lock(gOpenerMutex);
    // The swap leaves the old opener in the parameter, which is returned. Passing an empty
    // function turns the button into a no-op.
    std::swap(gViewerOpener, opener);
    return opener;
}

std::string componentNameChain(const vcl::Component& component) {
    std::vector<std::string> names;
    // Starts with the component itself and follows Owner until null; the joining into one string
    // happens in diagnostics::componentNameChain.
    for (const vcl::Component* c = &component; c; c = c->Owner()) names.push_back(c->Name());
    return diagnostics::componentNameChain(names);
}

diagnostics::LoggedQuery loggedQueryOf(db::Query& query, const std::string& nameChain) {
    diagnostics::LoggedQuery out;
    out.NameChain = nameChain;
    out.SQL = query.SQL();
    // An unprepared query is logged with its name chain and SQL only, without parameters.
    if (!query.Prepared()) return out;
    const int count = query.ParamCount();
    for (int i = 0; i < count; ++i) {
        db::Param p = query.Params(i);
        diagnostics::LoggedParam lp;
        lp.Name = p.Name();
        lp.SqlType = p.SqlType();
        // A parameter that was never set counts as null, but its value is still converted below.
        lp.IsNull = !p.IsSet() || p.IsNull();
        const db::ParamValue& v = p.Value();
        // Strings, doubles and booleans become Text; 32- and 64-bit integers become IntValue;
        // dates, times and timestamps become DateTimeValue. Any other alternative leaves only
        // name, type and the null flag.
        if (const auto* s = std::get_if<std::string>(&v)) lp.Text = *s;
        else if (const auto* n = std::get_if<std::int32_t>(&v)) lp.IntValue = *n;
        else if (const auto* n64 = std::get_if<std::int64_t>(&v)) lp.IntValue = *n64;
        else if (const auto* d = std::get_if<double>(&v)) lp.Text = base::FloatToStr(*d);
        else if (const auto* b = std::get_if<bool>(&v)) lp.Text = *b ? "True" : "False";
        else if (const auto* dt = std::get_if<db::Date>(&v)) lp.DateTimeValue = base::EncodeDate(dt->year, dt->month, dt->day);
        else if (const auto* tm = std::get_if<db::Time>(&v))
            lp.DateTimeValue = base::EncodeTime(tm->hour, tm->minute, tm->second, tm->millisecond);
        else if (const auto* ts = std::get_if<db::Timestamp>(&v))
            lp.DateTimeValue = base::DateTime(base::EncodeDate(ts->date.year, ts->date.month, ts->date.day).Value +
                                              base::EncodeTime(ts->time.hour, ts->time.minute, ts->time.second,
                                                               ts->time.millisecond).Value);
        // A timestamp above is the sum of the encoded date's Value and the encoded time's Value.
        out.Params.push_back(std::move(lp));
    }
    return out;
}

diagnostics::LoggedDataSet loggedDataSetOf(db::DataSet& dataSet, const std::string& nameChain,
                                           const std::array<std::string, 5>& statementTexts) {
    diagnostics::LoggedDataSet out;
    out.NameChain = nameChain;
    // All five slots get the chain and the caller's text first; slot 1 is then replaced by the
    // dataset's own statement, so statementTexts[1] never reaches the log.
    for (std::size_t i = 0; i < out.Statements.size(); ++i) {
        out.Statements[i].NameChain = nameChain;
        out.Statements[i].SQL = statementTexts[i];
    }
    out.Statements[1] = loggedQueryOf(dataSet.Statement(), nameChain);
    if (dataSet.Active() && !dataSet.IsEmpty())
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            const db::Field f = dataSet.Fields(i);
            // Each field is stored as its name and OptString.
            out.Fields.emplace_back(f.Name(), f.OptString());
        }
    return out;
}

// ---------------------------------------------------------------------------------------------

TBase_Language_Form::TBase_Language_Form(vcl::Component* owner)
    : vcl::Form(owner), profile_(BaseFormProfile::Current()) {
    // The same starting size that TNoDebug_Base_Language_Form uses.
    resize(332, 149);
}

TBase_Language_Form::~TBase_Language_Form() = default;

// Compares the class name exactly, so classes derived from TChoosePatientForm do not match.
bool TBase_Language_Form::isExactlyChoosePatientForm() const { return ClassName() == "TChoosePatientForm"; }

void TBase_Language_Form::ApplyFormDefaults(vcl::Component* component) {
    // Runs the walk with parenting on and a binder that adds the SQL logging hooks.
    walk(WalkOptions{this, profile_.gridDoubleBuffering, true, [this](vcl::Component* c) { bindSqlLogHooks(c); }},
         component);
}

void TBase_Language_Form::bindSqlLogHooks(vcl::Component* c) {
    // Each event is bound only while it has no handler: one from the definition or from code wins.
    auto bind = [](auto& event, auto handler) {
        // Only an empty event is filled, so a handler set by the definition or by code stays. A
        // second walk does not bind the same hook twice.
        if (!event) event = std::move(handler);
    };
    // The dataset case is tested first; a component that is both gets only the dataset hooks.
    if (auto* ds = dynamic_cast<ILoggableDataSet*>(c)) {
        bind(ds->BeforeOpenEvent(), [this](ILoggableDataSet& d) { SQLLogBeforeOpen(d); });
        bind(ds->BeforeInsertEvent(), [this](ILoggableDataSet& d) { SQLLogBeforeInsert(d); });
        bind(ds->BeforeRefreshEvent(), [this](ILoggableDataSet& d) { SQLLogBeforeRefresh(d); });
        bind(ds->BeforeDeleteEvent(), [this](ILoggableDataSet& d) { SQLLogBeforeDelete(d); });
    } else if (auto* q = dynamic_cast<ILoggableQuery*>(c)) {
        // The handler ignores its db::Query argument and logs through the captured component,
        // which supplies the name chain.
        bind(q->LoggedQuery().BeforeExecute, [this, q](db::Query&) { SQLLogBeforeExecute(*q); });
    }
}

bool TBase_Language_Form::HasFontProperty(vcl::Component* component) { return hasFontProperty(component); }

void TBase_Language_Form::CreateNew() {
    vcl::Form::CreateNew();
    // The walk here covers what exists before the definition; AfterConstruction walks again for
    // the components the definition added.
    ApplyFormDefaults(this);
    if (profile_.basePlacementInCreateNew && !isExactlyChoosePatientForm()) {
        SetPosition(Position::poScreenCenter);
        SetDefaultMonitor(monitorRule(*this));
    }
}

void TBase_Language_Form::AfterConstruction() {
    vcl::Form::AfterConstruction();
    closing_ = false;
    HelpFileName.clear();
    // The button is added before the walk, so the walk visits it too.
    if (config::TTolva_Startup_Parameters::StartedWithDebug()) AddShowMemTablesButton();
    ApplyFormDefaults(this);
    // Set after the definition, this overrides any Position the definition chose.
    if (profile_.basePositionAfterDefinition)
        SetPosition(IsPatSelectForm() ? Position::poDefault : Position::poScreenCenter);
    // The main form always gets dmPrimary. Other forms get dmMainForm only when
    // baseMonitorOnlyForMainForm is false.
    if (IsMainForm())
        SetDefaultMonitor(DefaultMonitor::dmPrimary);
    else if (!profile_.baseMonitorOnlyForMainForm)
        SetDefaultMonitor(DefaultMonitor::dmMainForm);
}

void TBase_Language_Form::AddShowMemTablesButton() {
    // Only the file name counts; the directory is dropped before the comparison.
    const std::string exe = std::filesystem::path(vcl::Application::instance().ExeName()).filename().string();
    if (!wantsShowMemTablesButton(config::TTolva_Startup_Parameters::StartedWithDebug(),
                                  config::TTolva_Startup_Parameters::StartedWithExDebug(), exe, ClassName()))
        return;
    auto* button = new vcl::Button(this, this);
    // The button sits at the top-right corner of the client width as it is during
    // AfterConstruction, and raise puts it above its siblings.
    button->SetBounds(ClientWidth() - kDebugButtonWidth, 0, kDebugButtonWidth, kDebugButtonHeight);
    button->SetCaption("Show Mem Tbls");
    button->OnClick = [this](vcl::Component* sender) { ShowMemTablesClick(sender); };
    button->raise();
    memTablesButton_ = button;
}

void TBase_Language_Form::ShowMemTablesClick(vcl::Component*) {
    std::function<void()> opener;
    {
        std::lock_guard lock(gOpenerMutex);
        opener = gViewerOpener;
    }
    if (opener) opener();
}

// The second argument is the statement index of loggedDataSetOf's layout: 1 select, 0 insert, 2
// refresh, 3 delete.
void TBase_Language_Form::SQLLogBeforeOpen(ILoggableDataSet& d) { diagnostics::TSystemSettings::LogDataSetSQL(d.LogSnapshot(), 1); }
void TBase_Language_Form::SQLLogBeforeInsert(ILoggableDataSet& d) { diagnostics::TSystemSettings::LogDataSetSQL(d.LogSnapshot(), 0); }
void TBase_Language_Form::SQLLogBeforeRefresh(ILoggableDataSet& d) { diagnostics::TSystemSettings::LogDataSetSQL(d.LogSnapshot(), 2); }
void TBase_Language_Form::SQLLogBeforeDelete(ILoggableDataSet& d) { diagnostics::TSystemSettings::LogDataSetSQL(d.LogSnapshot(), 3); }

void TBase_Language_Form::SQLLogBeforeExecute(ILoggableQuery& q) {
    diagnostics::TSystemSettings::LogQuerySQL(loggedQueryOf(q.LoggedQuery(), q.LogNameChain()), {});
}

void TBase_Language_Form::Resize() {
    // The main form, and with the profile flag the exact TChoosePatientForm, skip both the monitor
    // rule and vcl::Form::Resize.
    if (IsMainForm() || (profile_.chooserResizeException && isExactlyChoosePatientForm())) return;
    keepOnAMonitor(*this);
    vcl::Form::Resize();
}

void TBase_Language_Form::WMActivate() {
    // Called on activation and deactivation alike; once closing_ is set, the refresh never fires
    // again for this form.
    if (!closing_ && OnActivateRefresh) OnActivateRefresh(this);
}

void TBase_Language_Form::Activate() {
    vcl::Form::Activate();
    WMActivate();
}

void TBase_Language_Form::Deactivate() {
    vcl::Form::Deactivate();
    WMActivate();
}

void TBase_Language_Form::WMClose() {
    // The flag is set before Close, so handlers run during the close already see it, and it stays
    // set if the close is refused.
    closing_ = true;
    Close();
}

void TBase_Language_Form::closeEvent(QCloseEvent* e) {
    // Only a close from the window system sets the flag; a Close() from code leaves it as it was.
    if (e->spontaneous()) closing_ = true;
    vcl::Form::closeEvent(e);
}

void TBase_Language_Form::WMExitSizeMove() { clampToDesktop(*this); }

void TBase_Language_Form::userMovedOrResized() {
    restartExitSizeMove(exitSizeMove_, this, [this] { WMExitSizeMove(); });
}

void TBase_Language_Form::moveEvent(QMoveEvent* e) {
    // Only spontaneous moves and resizes start the wait; moves made by code never trigger the
    // right-edge clamp.
    vcl::Form::moveEvent(e);
    if (e->spontaneous()) userMovedOrResized();
}

void TBase_Language_Form::resizeEvent(QResizeEvent* e) {
    vcl::Form::resizeEvent(e);
    if (e->spontaneous()) userMovedOrResized();
}

// ---------------------------------------------------------------------------------------------

TNoDebug_Base_Language_Form::TNoDebug_Base_Language_Form(vcl::Component* owner)
    : vcl::Form(owner), profile_(BaseFormProfile::Current()) {
    // The class's own definition: its size and the centred position.
    resize(332, 149);
    // Centring happens before the definition runs, so the definition may still change Position.
    SetPosition(Position::poScreenCenter);
}

TNoDebug_Base_Language_Form::~TNoDebug_Base_Language_Form() = default;

void TNoDebug_Base_Language_Form::ApplyFormDefaults(vcl::Component* component) {
    // No parenting and no log hooks, only charset, grid buffering and CSV separator.
    walk(WalkOptions{this, profile_.gridDoubleBuffering, false, {}}, component);
}

bool TNoDebug_Base_Language_Form::HasFontProperty(vcl::Component* component) {
    return hasFontProperty(component);
}

void TNoDebug_Base_Language_Form::CreateNew() {
    vcl::Form::CreateNew();
    ApplyFormDefaults(this);
    if (profile_.noDebugPlacementInCreateNew) {
        SetPosition(Position::poScreenCenter);
        SetDefaultMonitor(monitorRule(*this));
    }
}

void TNoDebug_Base_Language_Form::AfterConstruction() {
    vcl::Form::AfterConstruction();
    ApplyFormDefaults(this);
    // Unlike CreateNew, the monitor rule is set here whatever the profile says; Position is left
    // as the definition set it.
    SetDefaultMonitor(monitorRule(*this));
}

void TNoDebug_Base_Language_Form::Resize() {
    // Without noDebugMonitorRules the main form also reaches vcl::Form::Resize, and no form gets
    // the monitor rule.
    if (profile_.noDebugMonitorRules) {
        if (IsMainForm()) return;
        keepOnAMonitor(*this);
    }
    vcl::Form::Resize();
}

void TNoDebug_Base_Language_Form::WMExitSizeMove() {
    if (profile_.noDebugMonitorRules) clampToDesktop(*this);
}

void TNoDebug_Base_Language_Form::userMovedOrResized() {
    // Without the flag the timer is never created, so WMExitSizeMove only runs when called
    // directly.
    if (profile_.noDebugMonitorRules) restartExitSizeMove(exitSizeMove_, this, [this] { WMExitSizeMove(); });
}

void TNoDebug_Base_Language_Form::moveEvent(QMoveEvent* e) {
    vcl::Form::moveEvent(e);
    if (e->spontaneous()) userMovedOrResized();
}

void TNoDebug_Base_Language_Form::resizeEvent(QResizeEvent* e) {
    vcl::Form::resizeEvent(e);
    if (e->spontaneous()) userMovedOrResized();
}

}  // namespace tolva::forms
