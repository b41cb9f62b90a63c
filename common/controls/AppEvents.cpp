/*
 * Shares the application-wide events and hint settings between any number of app-events components
 * and draws styled hint windows. Each TAppEventList exists once per hint flavour. When its first
 * instance is added, it saves the application's and screen's handlers and installs dispatchers in
 * their place. Each dispatcher calls the listed instances from the newest back. It stops at a
 * handled flag or an unchained instance, and otherwise ends with the handler saved earlier.
 * TAppEventsBase setters write their value both to a member and to the application or the list's
 * shared Settings and fonts, and Loaded copies the members back to the application.
 * TStyledHintWindow reads those shared Settings and fonts to measure, place and paint each hint.
 */
#include "common/controls/AppEvents.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QFontMetrics>
#include <QIcon>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <utility>

#include "platform/vcl/DisplayText.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Screen.h"

namespace tolva::controls {
namespace {

vcl::Application& app() { return vcl::Application::instance(); }

// taLeftJustify, and any other value, gives left alignment.
Qt::Alignment qtAlignment(THintAlignment a) {
    switch (a) {
    case THintAlignment::taRightJustify: return Qt::AlignRight;
    case THintAlignment::taCenter: return Qt::AlignHCenter;
    case THintAlignment::taLeftJustify: break;
    }
    return Qt::AlignLeft;
}

// Converts a rectangle stored as edges into Qt's origin-plus-size form.
QRect toQRect(const vcl::Rect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// The usual height of the arrow cursor below its hot spot, for cursors whose picture Qt keeps.
constexpr int kSystemCursorHeight = 32;

// Calls a copy of a stored handler: a handler may destroy its instance (or a saved handler replace
// itself), and with it the stored function that runs, whose captures it still reads.
template <class Handler, class... Args>
decltype(auto) callCopy(const Handler& stored, Args&&... args) {
    const Handler handler = stored;
    return handler(std::forward<Args>(args)...);
}

}  // namespace

// --- Unit-level state ----------------------------------------------------------------------------

TAppEventList::TAppEventList(HintFlavor flavor, const char* hintWindowClassName) : flavor_(flavor) {
    // Create makes a hint window of the list's own flavour; the hint window class points to this
    // factory.
    hintClass_.Name = hintWindowClassName;
    if (flavor == HintFlavor::Qvo)
        hintClass_.Create = [] { return std::unique_ptr<vcl::HintWindow>(new TQvoHintWindow); };
    else
        hintClass_.Create = [] { return std::unique_ptr<vcl::HintWindow>(new TYbHintWindow); };
}

TAppEventList::~TAppEventList() {
    // Unhooking needs a live application. A list destroyed with the statics after the application
    // is gone therefore leaves the handlers alone.
    if (hooked_ && vcl::Application::exists()) UnhookAppEvents();
}

bool TAppEventList::listed(TAppEventsBase* instance) const {
    return std::find(instances_.begin(), instances_.end(), instance) != instances_.end();
}

// Null and already listed instances are ignored. Only the first addition hooks, so saved_ holds
// the handlers that were installed before any instance existed.
void TAppEventList::AddAppEvent(TAppEventsBase* instance) {
    if (!instance || listed(instance)) return;
    instances_.push_back(instance);
    if (instances_.size() > 1) return;
    hook();
}

// Removing an instance that is not listed does nothing. Removing the last one unhooks the events.
void TAppEventList::RemoveAppEvent(TAppEventsBase* instance) {
    const auto it = std::find(instances_.begin(), instances_.end(), instance);
    if (it == instances_.end()) return;
    instances_.erase(it);
    if (instances_.empty()) UnhookAppEvents();
}

void TAppEventList::UnhookAppEvents() {
    // All fifteen handlers are set to empty; saved_ is left as it was.
    if (!hooked_) return;
    auto& a = app();
    auto& scr = vcl::Screen::instance();
    a.OnActivate = nullptr;
    a.OnDeactivate = nullptr;
    a.OnException = nullptr;
    a.OnIdle = nullptr;
    a.OnHelp = nullptr;
    a.OnHint = nullptr;
    a.OnMessage = nullptr;
    a.OnMinimize = nullptr;
    a.OnRestore = nullptr;
    a.OnShowHint = nullptr;
    a.OnActionExecute = nullptr;
    a.OnActionUpdate = nullptr;
    a.OnShortCut = nullptr;
    scr.OnActiveControlChange = nullptr;
    scr.OnActiveFormChange = nullptr;
    hooked_ = false;
}

void TAppEventList::hook() {
    auto& a = app();
    auto& scr = vcl::Screen::instance();
    // The brace list follows the order of Saved's members, and each position must match the
    // handler it copies.
    saved_ = {a.OnActivate,      a.OnDeactivate,   a.OnException,    a.OnIdle,     a.OnHelp,
              a.OnHint,          a.OnMessage,      a.OnMinimize,     a.OnRestore,  a.OnShowHint,
              a.OnActionExecute, a.OnActionUpdate, a.OnShortCut,     scr.OnActiveControlChange,
              scr.OnActiveFormChange};

    // Each dispatcher only forwards to a member function: a handler that destroys the last instance
    // unhooks the list, which destroys the dispatcher while it runs.
    a.OnActivate = [this](vcl::Component* s) { dispatch(&TAppEventsBase::OnActivate, &Saved::OnActivate, s); };
    a.OnDeactivate = [this](vcl::Component* s) { dispatch(&TAppEventsBase::OnDeactivate, &Saved::OnDeactivate, s); };
    a.OnHint = [this](vcl::Component* s) { dispatch(&TAppEventsBase::OnHint, &Saved::OnHint, s); };
    // Minimising gets its own dispatcher, which sends the icon-paint message to the instances
    // before the usual walk.
    a.OnMinimize = [this](vcl::Component* s) { dispatchMinimize(s); };
    a.OnRestore = [this](vcl::Component* s) { dispatch(&TAppEventsBase::OnRestore, &Saved::OnRestore, s); };
    scr.OnActiveControlChange = [this](vcl::Component* s) {
        dispatch(&TAppEventsBase::OnActiveControlChange, &Saved::OnActiveControlChange, s);
    };
    scr.OnActiveFormChange = [this](vcl::Component* s) {
        dispatch(&TAppEventsBase::OnActiveFormChange, &Saved::OnActiveFormChange, s);
    };
    a.OnException = [this](vcl::Component* s, const std::exception& e) { dispatchException(s, e); };
    a.OnIdle = [this](vcl::Component* s, bool& done) { dispatchIdle(s, done); };
    a.OnHelp = [this](std::uint16_t command, std::intptr_t data, bool& callHelp) {
        return dispatchHelp(command, data, callHelp);
    };
    a.OnMessage = [this](vcl::Message& msg, bool& handled) { dispatchMessage(msg, handled); };
    a.OnShowHint = [this](std::string& hintStr, bool& canShow, vcl::HintInfo& info) {
        dispatchShowHint(hintStr, canShow, info);
    };
    a.OnActionExecute = [this](vcl::Component* action, bool& handled) {
        dispatchHandled(&TAppEventsBase::OnActionExecute, &Saved::OnActionExecute, action, handled);
    };
    a.OnActionUpdate = [this](vcl::Component* action, bool& handled) {
        dispatchHandled(&TAppEventsBase::OnActionUpdate, &Saved::OnActionUpdate, action, handled);
    };
    a.OnShortCut = [this](vcl::ShortCutMessage& msg, bool& handled) {
        dispatchHandled(&TAppEventsBase::OnShortCut, &Saved::OnShortCut, msg, handled);
    };
    hooked_ = true;
}

// Calls `call` for every listed instance, the last registered first; true when the walk was ended,
// by a call that returns true (a Handled flag) or by an unchained instance. A handler may destroy any
// instance, its own too: an instance no longer listed is neither called nor read again, and, being
// gone, cannot end the walk by being unchained.
template <class Call>
bool TAppEventList::walk(Call&& call) {
    // The copy keeps the loop valid while handlers add or remove instances in the live list.
    const std::vector<TAppEventsBase*> instances = snapshot();
    for (auto it = instances.rbegin(); it != instances.rend(); ++it) {
        TAppEventsBase* const instance = *it;
        if (!listed(instance)) continue;
        const bool handled = call(instance);
        // listed() is checked before Chained(), so an instance destroyed by its own handler is
        // never read.
        if (handled || (listed(instance) && !instance->Chained())) return true;
    }
    return false;
}

// Notify events never count as handled, so only an unchained instance ends the walk early, and the
// saved handler then does not run.
void TAppEventList::dispatch(vcl::NotifyEvent TAppEventsBase::*event, vcl::NotifyEvent Saved::*saved,
                             vcl::Component* sender) {
    if (walk([&](TAppEventsBase* i) {
            if (i->*event) callCopy(i->*event, sender);
            return false;
        }))
        return;
    if (saved_.*saved) callCopy(saved_.*saved, sender);
}

template <class Event, class First>
void TAppEventList::dispatchHandled(Event TAppEventsBase::*event, Event Saved::*saved, First& first, bool& handled) {
    // The lambda returns the shared flag. For example, with A, B and C added in that order, C runs
    // first; if C sets handled, B, A and the saved handler are all skipped.
    if (walk([&](TAppEventsBase* i) {
            if (i->*event) callCopy(i->*event, first, handled);
            return handled;
        }))
        return;
    if (saved_.*saved) callCopy(saved_.*saved, first, handled);
}

void TAppEventList::dispatchMinimize(vcl::Component* sender) {
    // The minimised application's icon is painted now, as the window system would ask for it.
    for (TAppEventsBase* i : snapshot()) {
        vcl::Message paint{WM_PAINT, 0, 0, 0};
        if (listed(i)) i->MainWindowHook(paint);
    }
    dispatch(&TAppEventsBase::OnMinimize, &Saved::OnMinimize, sender);
}

void TAppEventList::dispatchException(vcl::Component* sender, const std::exception& e) {
    bool anyHandler = false;
    // When the walk stops early, the application's default display is used only if no visited
    // instance had a handler. When the walk runs to the end, a saved handler wins; without one,
    // the default display runs only if no instance had a handler.
    if (walk([&](TAppEventsBase* i) {
            if (i->OnException) {
                anyHandler = true;
                callCopy(i->OnException, sender, e);
            }
            return false;
        })) {
        if (!anyHandler) app().ShowException(e);
        return;
    }
    if (saved_.OnException)
        callCopy(saved_.OnException, sender, e);
    else if (!anyHandler)
        app().ShowException(e);
}

void TAppEventList::dispatchIdle(vcl::Component* sender, bool& done) {
    if (walk([&](TAppEventsBase* i) {
            if (i->OnIdle) callCopy(i->OnIdle, sender, done);
            return false;
        }))
        return;
    if (saved_.OnIdle) callCopy(saved_.OnIdle, sender, done);
}

// The result is whatever the last called handler returned, or false if none was called.
bool TAppEventList::dispatchHelp(std::uint16_t command, std::intptr_t data, bool& callHelp) {
    bool result = false;
    if (walk([&](TAppEventsBase* i) {
            if (i->OnHelp) result = callCopy(i->OnHelp, command, data, callHelp);
            return false;
        }))
        return result;
    if (saved_.OnHelp) result = callCopy(saved_.OnHelp, command, data, callHelp);
    return result;
}

void TAppEventList::dispatchMessage(vcl::Message& msg, bool& handled) {
    if (walk([&](TAppEventsBase* i) {
            if (i->OnMessage) callCopy(i->OnMessage, msg, handled);
            return false;
        }))
        return;
    if (saved_.OnMessage) callCopy(saved_.OnMessage, msg, handled);
}

void TAppEventList::dispatchShowHint(std::string& hintStr, bool& canShow, vcl::HintInfo& info) {
    if (walk([&](TAppEventsBase* i) {
            if (i->OnShowHint) callCopy(i->OnShowHint, hintStr, canShow, info);
            return false;
        }))
        return;
    if (saved_.OnShowHint) callCopy(saved_.OnShowHint, hintStr, canShow, info);
}

void TAppEventList::EnsureHintFonts() {
    // Does nothing while both shared fonts are set. Otherwise it loads the list's own fonts and
    // fills in only the pointers that are missing. In that case it also resets Settings to the
    // defaults, discarding values set earlier.
    if (SharedHintFont && SharedSystemFont) return;
    if (!ownHintFont_) ownHintFont_ = std::make_unique<vcl::Font>();
    if (!ownSystemFont_) ownSystemFont_ = std::make_unique<vcl::Font>();
    LoadSystemHintFont(*ownHintFont_);
    LoadSystemHintFont(*ownSystemFont_);
    if (!SharedHintFont) SharedHintFont = ownHintFont_.get();
    if (!SharedSystemFont) SharedSystemFont = ownSystemFont_.get();
    Settings = HintSettings{};
}

// Each flavour has its own function-local list, so instances of one flavour never appear in the
// other's walk.
TAppEventList& qvoAppEventList() {
    static TAppEventList list(HintFlavor::Qvo, "TQvoHintWindow");
    return list;
}

TAppEventList& ybAppEventList() {
    static TAppEventList list(HintFlavor::Yb, "TYbHintWindow");
    return list;
}

void LoadSystemHintFont(vcl::Font& font) {
    font.SetStyle(0);
    font.SetColor(vcl::clInfoText);
    font.SetCharset(vcl::DEFAULT_CHARSET);
    // With a widget application, the font follows the tooltip font; a font set by pixel size has
    // no positive point size and gets 8. Without one, a fixed face of size 8 and height -11 is
    // used.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const QFont q = QToolTip::font();
        font.SetName(q.family().toStdString());
        font.SetSize(q.pointSize() > 0 ? q.pointSize() : 8);
        return;
    }
    font.SetName("MS Sans Serif");
    font.SetSize(8);
    font.SetHeight(-11);
}

const vcl::HintWindowClass* SetHintWindowClass(const vcl::HintWindowClass* cls) {
    auto& a = app();
    const vcl::HintWindowClass* previous = a.GetHintWindowClass();
    // While hints are on, they are switched off for the change and then back on.
    if (a.ShowHint) {
        a.ShowHint = false;
        a.SetHintWindowClass(cls);
        a.ShowHint = true;
    } else {
        a.SetHintWindowClass(cls);
    }
    return previous;
}

// --- The component ------------------------------------------------------------------------------

TAppEventsBase::TAppEventsBase(vcl::Component* owner, TAppEventList& list)
    : vcl::Component(owner), list_(list) {
    // A new instance resets the list's Settings and points the shared fonts at its own members, so
    // the newest instance's fonts and defaults apply to all hints of this flavour.
    list_.Settings = HintSettings{};
    LoadSystemHintFont(originalerFont_);
    hintFont_.Assign(originalerFont_);
    list_.SharedSystemFont = &originalerFont_;
    list_.SharedHintFont = &hintFont_;
    // Bound through a liveness token: the application may keep this handler after the instance is
    // gone (a later instance replaced the dispatcher), and then it does nothing.
    app().OnShowHint = [this, alive = std::weak_ptr<int>(alive_)](std::string& s, bool& c, vcl::HintInfo& i) {
        if (!alive.expired()) SeparatorShowHint(s, c, i);
    };
    SetShowMainForm(true);
    SetUpdateMetricSettings(true);
    SetHintShortCuts(true);
    SetBiDiRightToLeft(false);
    SetMouseDragImmediate(true);
    SetMouseDragThreshold(5);
    list_.AddAppEvent(this);
    // The styled hint class is installed only after registration, with the fonts and Settings
    // prepared above.
    SetHintWindowClass(list_.StyledHintWindowClass());
}

TAppEventsBase::~TAppEventsBase() {
    // Resetting the token first makes any stored show-hint lambda a no-op before the instance is
    // taken apart.
    alive_.reset();
    list_.RemoveAppEvent(this);
    canvas_ = nullptr;
    // The shared font pointers are cleared even if other instances remain; EnsureHintFonts then
    // falls back to the list's own fonts.
    list_.SharedHintFont = nullptr;
    list_.SharedSystemFont = nullptr;
    SetHintWindowClass(vcl::platformHintWindowClass());
}

void TAppEventsBase::SetActive(bool active) {
    active_ = active;
    // active_ also decides whether SeparatorShowHint rewrites hint texts.
    SetHintWindowClass(active ? list_.StyledHintWindowClass() : vcl::platformHintWindowClass());
}

// The getters read the application, so they show changes made elsewhere. The setters also keep the
// value in a member, so Loaded can apply it again.
vcl::TColor TAppEventsBase::HintColor() const { return app().HintColor; }
void TAppEventsBase::SetHintColor(vcl::TColor c) {
    hintColor_ = c;
    app().HintColor = c;
}
void TAppEventsBase::SetFrameColor(vcl::TColor c) {
    frameColor_ = c;
    list_.Settings.FrameColor = c;
}
int TAppEventsBase::HintPause() const { return app().HintPause; }
void TAppEventsBase::SetHintPause(int ms) {
    hintPause_ = ms;
    app().HintPause = ms;
}
bool TAppEventsBase::ShowHint() const { return app().ShowHint; }
void TAppEventsBase::SetShowHint(bool show) {
    showHint_ = show;
    app().ShowHint = show;
}
int TAppEventsBase::HintShortPause() const { return app().HintShortPause; }
void TAppEventsBase::SetHintShortPause(int ms) {
    hintShortPause_ = ms;
    app().HintShortPause = ms;
}
int TAppEventsBase::HintHidePause() const { return app().HintHidePause; }
void TAppEventsBase::SetHintHidePause(int ms) {
    hintHidePause_ = ms;
    app().HintHidePause = ms;
}
void TAppEventsBase::SetHintFont(const vcl::Font* font) {
    hintFont_.Assign(font ? *font : originalerFont_);
    list_.SharedHintFont = &hintFont_;
}
void TAppEventsBase::SetHintStil(THintStyle s) {
    style_ = s;
    list_.Settings.Style = s;
}
void TAppEventsBase::SetHintTail(bool tail) {
    tail_ = tail;
    list_.Settings.Tail = tail;
}
void TAppEventsBase::SetHintTailDevider(int divider) {
    // A negative divider is mirrored: -3 becomes 3.
    tailDivider_ = divider < 0 ? -divider : divider;
    list_.Settings.TailDivider = tailDivider_;
}
void TAppEventsBase::SetHintAlignment(THintAlignment a) {
    alignment_ = a;
    list_.Settings.Alignment = a;
}
void TAppEventsBase::SetHintShadowColor(vcl::TColor c) {
    shadowColor_ = c;
    list_.Settings.ShadowColor = c;
}
void TAppEventsBase::SetHintShadowSize(int size) {
    // Held between 0 and 15: 20 becomes 15 and -2 becomes 0.
    shadowSize_ = std::clamp(size, 0, 15);
    list_.Settings.ShadowSize = shadowSize_;
}
bool TAppEventsBase::ShowMainForm() const { return app().ShowMainForm; }
void TAppEventsBase::SetShowMainForm(bool show) {
    showMainForm_ = show;
    app().ShowMainForm = show;
}
bool TAppEventsBase::UpdateMetricSettings() const { return app().UpdateMetricSettings; }
void TAppEventsBase::SetUpdateMetricSettings(bool update) {
    updateMetricSettings_ = update;
    app().UpdateMetricSettings = update;
}
bool TAppEventsBase::HintShortCuts() const { return app().HintShortCuts; }
void TAppEventsBase::SetHintShortCuts(bool show) {
    hintShortCuts_ = show;
    app().HintShortCuts = show;
}
bool TAppEventsBase::BiDiRightToLeft() const { return app().BiDiRightToLeft; }
void TAppEventsBase::SetBiDiRightToLeft(bool rtl) {
    rtl_ = rtl;
    app().BiDiRightToLeft = rtl;
    QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
}
bool TAppEventsBase::MouseDragImmediate() const { return app().DragImmediate; }
void TAppEventsBase::SetMouseDragImmediate(bool immediate) {
    dragImmediate_ = immediate;
    app().DragImmediate = immediate;
}
int TAppEventsBase::MouseDragThreshold() const { return app().DragThreshold(); }
void TAppEventsBase::SetMouseDragThreshold(int pixels) {
    dragThreshold_ = pixels;
    app().SetDragThreshold(pixels);
}

void TAppEventsBase::Loaded() { ApplyApplicationSettings(); }

// Copies every stored member back to the application, overriding whatever was set there since the
// setters last ran.
void TAppEventsBase::ApplyApplicationSettings() {
    auto& a = app();
    a.HintColor = hintColor_;
    a.HintPause = hintPause_;
    a.ShowHint = showHint_;
    a.HintShortPause = hintShortPause_;
    a.HintHidePause = hintHidePause_;
    a.ShowMainForm = showMainForm_;
    a.UpdateMetricSettings = updateMetricSettings_;
    a.HintShortCuts = hintShortCuts_;
    a.BiDiRightToLeft = rtl_;
    QGuiApplication::setLayoutDirection(rtl_ ? Qt::RightToLeft : Qt::LeftToRight);
    a.DragImmediate = dragImmediate_;
    a.SetDragThreshold(dragThreshold_);
}

void TAppEventsBase::SeparatorShowHint(std::string& hintStr, bool&, vcl::HintInfo&) {
    // Replaces each separator_ character in place while active. For example, with separator_ set
    // to '|', "a|b" becomes "a\rb", which the hint draws on two lines.
    if (active_) std::replace(hintStr.begin(), hintStr.end(), separator_, '\r');
}

bool TAppEventsBase::MainWindowHook(vcl::Message& msg) {
    vcl::Form* main = app().MainForm();
    // Returns true only for a paint message while the main form is minimised and a paint handler
    // exists, and returns false otherwise.
    if (msg.Msg == WM_PAINT && OnPaintIcon && main &&
        main->GetWindowState() == vcl::WindowState::wsMinimized) {
        PaintIcon();
        return true;
    }
    return false;
}

void TAppEventsBase::PaintIcon() {
    // No window system here paints a minimised application's icon; the picture becomes the
    // application's window icon instead.
    QPixmap icon(32, 32);
    {
        QPainter painter(&icon);
        // canvas_ points at the painter only while the handler runs and is cleared even when the
        // handler throws, because the painter is destroyed at the end of this block.
        canvas_ = &painter;
        painter.fillRect(icon.rect(), vcl::toQColor(vcl::clBackground));
        try {
            if (OnPaintIcon) OnPaintIcon(this);
        } catch (...) {
            canvas_ = nullptr;
            throw;
        }
        canvas_ = nullptr;
    }
    icon_ = icon;
    QApplication::setWindowIcon(QIcon(icon_));
}

TQvoAppEvents::TQvoAppEvents(vcl::Component* owner) : TAppEventsBase(owner, qvoAppEventList()) {}

void TQvoAppEvents::ApplyCharset(int charset) {
    // The character set goes to both the original font and the current hint font, so resetting the
    // hint font keeps it.
    originalerFontForCharset().SetCharset(charset);
    HintFont().SetCharset(charset);
}
TYbAppEvents::TYbAppEvents(vcl::Component* owner) : TAppEventsBase(owner, ybAppEventList()) {}

// --- The styled hint window ---------------------------------------------------------------------

TStyledHintWindow::TStyledHintWindow(TAppEventList& list) : list_(list) {
    // The shared fonts may be null after an instance has been destroyed, so they are made sure to
    // exist before the first font is read.
    list_.EnsureHintFonts();
    setFont(hintFont());
}

QFont TStyledHintWindow::hintFont() const {
    list_.EnsureHintFonts();
    return list_.SharedHintFont->toQFont();
}

// Measures the hint text, word-wrapped at maxWidth with the list's alignment. The shape derived
// from that size is kept in shape_ for placement and painting, and only the window rectangle is
// returned.
vcl::Rect TStyledHintWindow::CalcHintRect(int maxWidth, const std::string& hint) {
    const QFont f = hintFont();
    const QRect r = QFontMetrics(f).boundingRect(
        QRect(0, 0, maxWidth, 0), Qt::TextWordWrap | qtAlignment(list_.Settings.Alignment), vcl::displayText(hint));
    shape_ = calcHintShape(list_.Flavor(), list_.Settings, r.width(), r.height());
    return shape_.Window;
}

// The given rectangle is ignored; the hint goes to the mouse position on the current screen.
void TStyledHintWindow::ActivateHint(const vcl::Rect&, const std::string& hint) {
    const QPoint p = QCursor::pos();
    auto& scr = vcl::Screen::instance();
    ActivateHintAt({p.x(), p.y()}, GetCursorHeightMargin(), hint, scr.Width(), scr.Height());
}

void TStyledHintWindow::ActivateHintAt(vcl::Point cursor, int cursorMargin, const std::string& hint,
                                       int screenWidth, int screenHeight, const QPixmap* background) {
    // The order matters: the caption is set first, then the shape is measured, then it is placed,
    // and placement may change the shape and choose the tail's direction.
    setCaption(hint);
    CalcHintRect(screenWidth, hint);
    const HintPlacement pl = placeHint(shape_, list_.Settings, cursor, cursorMargin, screenWidth, screenHeight);
    shape_ = pl.Shape;
    tailDirection_ = pl.TailDirection;
    const int w = shape_.Window.Width(), h = shape_.Window.Height();
    background_ = QPixmap();
    if (pl.ScreenCopy) {
        // The old hint must be off the screen before the screen is copied.
        if (isVisible()) hide();
        if (background) {
            background_ = *background;
        } else if (QScreen* s = QGuiApplication::primaryScreen()) {
            // For shaped hints, the area of the desktop under the new window is grabbed, so the
            // parts outside the shape can show what lies behind them.
            background_ = s->grabWindow(0, pl.Left, pl.Top, w, h);
        }
    }
    setGeometry(pl.Left, pl.Top, w, h);
    show();
    update();
}

int TStyledHintWindow::GetCursorHeightMargin() const {
    const QCursor* over = QGuiApplication::overrideCursor();
    // An application-wide override cursor wins, then the parent's cursor, then a default cursor.
    // Cursors that are not bitmap cursors are assumed to be 32 pixels high.
    const QCursor cursor = over ? *over : (parentWidget() ? parentWidget()->cursor() : QCursor());
    if (cursor.shape() != Qt::BitmapCursor) return kSystemCursorHeight;
    QImage picture = cursor.pixmap().isNull() ? cursor.mask().toImage() : cursor.pixmap().toImage();
    if (picture.isNull()) return kSystemCursorHeight;
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    const bool fromMask = cursor.pixmap().isNull();
    int lowest = -1;
    // Scans from the bottom row up for the lowest visible pixel: alpha above 0 in a pixmap, or
    // grey below 128 in a mask. lowest stays -1 when no row has one.
    for (int y = picture.height() - 1; y >= 0 && lowest < 0; --y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb px = picture.pixel(x, y);
            if (fromMask ? qGray(px) < 128 : qAlpha(px) > 0) {
                lowest = y;
                break;
            }
        }
    return cursorHeightMargin(lowest, cursor.hotSpot().y(), kSystemCursorHeight);
}

QPainterPath TStyledHintWindow::makeHintRegion(bool shadow) const {
    const HintSettings& s = list_.Settings;
    // The shadow is the same region moved down and right by ShadowSize; a rounded rectangle uses
    // half of CornerSize as its radius.
    const int off = shadow ? s.ShadowSize : 0;
    const QRect r = toQRect(shape_.Shape).translated(off, off);
    QPainterPath path;
    switch (s.Style) {
    case hsRectangle: path.addRect(r); break;
    case hsRoundRect: path.addRoundedRect(r, shape_.CornerSize / 2.0, shape_.CornerSize / 2.0); break;
    case hsEllipse: path.addEllipse(r); break;
    }
    if (s.Tail) {
        const auto t = hintTail(shape_, tailDirection_, s.ShadowSize, shadow);
        QPainterPath tail;
        tail.moveTo(t[0].X, t[0].Y);
        tail.lineTo(t[1].X, t[1].Y);
        tail.lineTo(t[2].X, t[2].Y);
        tail.closeSubpath();
        // The tail triangle is merged into the body, so a single outline surrounds both.
        path = path.united(tail);
    }
    return path.simplified();
}

void TStyledHintWindow::paintHintRegion(QPainter& p, const QPainterPath& region, bool shadow) const {
    const HintSettings& s = list_.Settings;
    if (shadow) {
        // The shadow is an 8 by 8 checkerboard: pixels where x + y is odd take the second colour,
        // grey for the Qvo flavour and window text for the Yb flavour, and the others take
        // ShadowColor.
        const vcl::TColor second = list_.Flavor() == HintFlavor::Qvo ? vcl::clGray : vcl::clWindowText;
        QImage pattern(8, 8, QImage::Format_RGB32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                pattern.setPixel(x, y, vcl::toQColor((x + y) % 2 ? second : s.ShadowColor).rgb());
        p.setPen(Qt::NoPen);
        p.fillPath(region, QBrush(pattern));
        return;
    }
    p.fillPath(region, vcl::toQColor(Color()));
    // Only a plain rectangle without a tail gets the raised edge, light on the top and left and
    // dark on the bottom and right.
    if (s.Style == hsRectangle && !s.Tail) {
        // A raised outer edge round the shape.
        const QRect r = toQRect(shape_.Shape);
        p.setPen(vcl::toQColor(vcl::clBtnHighlight));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(vcl::toQColor(vcl::cl3DDkShadow));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    // A 1-pixel frame on the region's outermost pixels: a 2-pixel stroke clipped to the region.
    p.save();
    p.setClipPath(region);
    // The stroke is centred on the outline; the clip keeps its inner half, one pixel wide.
    p.strokePath(region, QPen(vcl::toQColor(s.FrameColor), 2));
    p.restore();
}

void TStyledHintWindow::drawHintText(QPainter& p, const vcl::Rect& r) const {
    const QFont f = hintFont();
    p.setFont(f);
    // The text colour comes from the shared hint font, not from the window.
    p.setPen(vcl::toQColor(list_.SharedHintFont->Color()));
    p.drawText(toQRect(r), Qt::TextWordWrap | qtAlignment(list_.Settings.Alignment), vcl::displayText(Caption()));
}

QImage TStyledHintWindow::Compose() const {
    // At least 1 by 1, so the image is valid even before a shape has been computed.
    const int w = std::max(1, shape_.Window.Width()), h = std::max(1, shape_.Window.Height());
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Layers are painted back to front: the grabbed background (only for shaped hints that have
    // one), then the shadow, the body and frame, and last the text.
    if (list_.Settings.shaped() && !background_.isNull()) p.drawPixmap(0, 0, background_);
    if (list_.Settings.ShadowSize > 0) paintHintRegion(p, makeHintRegion(true), true);
    paintHintRegion(p, makeHintRegion(false), false);
    drawHintText(p, hintTextRect(list_.Flavor(), list_.Settings.Alignment, shape_.Text));
    return img;
}

void TStyledHintWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Each paint rebuilds the whole image from the current shape and Settings.
    p.drawImage(0, 0, Compose());
}

}  // namespace tolva::controls
