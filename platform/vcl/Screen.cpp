/*
 * Answers the screen object's questions from the live Qt application. Monitors() rebuilds the
 * monitor list from QGuiApplication's screens on every call, and the size, desktop and
 * monitor-for-rectangle queries each derive their answer from that fresh list through the shared
 * geometry helpers. The screen cursor is kept as a single override cursor on QApplication's stack,
 * which SetCursor pops and pushes in pairs. Without a widget application the queries return empty
 * lists, default monitors or nullptr, and the cursor is only recorded.
 */
#include "platform/vcl/Screen.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "platform/vcl/Forms.h"

namespace tolva::vcl {
namespace {

// Qt rectangles hold an origin plus a size, which is the order Rect::fromBounds takes.
Rect toRect(const QRect& r) { return Rect::fromBounds(r.x(), r.y(), r.width(), r.height()); }

// Several cursor numbers share one Qt shape, such as crHourGlass and crSQLWait. Numbers with no
// case fall to the arrow, and that includes crArrow and crDefault.
Qt::CursorShape shapeOf(TCursor c) {
    switch (c) {
        case crNone: return Qt::BlankCursor;
        case crCross: return Qt::CrossCursor;
        case crIBeam: return Qt::IBeamCursor;
        case crSizeNESW: return Qt::SizeBDiagCursor;
        case crSizeNS: return Qt::SizeVerCursor;
        case crSizeNWSE: return Qt::SizeFDiagCursor;
        case crSizeWE: return Qt::SizeHorCursor;
        case crUpArrow: return Qt::UpArrowCursor;
        case crHourGlass: case crSQLWait: return Qt::WaitCursor;
        case crDrag: case crMultiDrag: return Qt::DragCopyCursor;
        case crNoDrop: case crNo: return Qt::ForbiddenCursor;
        case crHSplit: return Qt::SplitHCursor;
        case crVSplit: return Qt::SplitVCursor;
        case crAppStart: return Qt::BusyCursor;
        case crHelp: return Qt::WhatsThisCursor;
        case crHandPoint: return Qt::PointingHandCursor;
        case crSizeAll: return Qt::SizeAllCursor;
        default: return Qt::ArrowCursor;
    }
}

}  // namespace

// A function-local static is built on first use, and the private constructor makes it the only
// Screen.
Screen& Screen::instance() {
    static Screen s;
    return s;
}

std::vector<Monitor> Screen::Monitors() const {
    std::vector<Monitor> out;
    // Without an application object no screens can be queried, so PrimaryMonitor and
    // MonitorFromRect then fall back to a default Monitor.
    if (!QGuiApplication::instance()) return out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const auto screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        Monitor m;
        // The number is the position in Qt's screen list.
        m.MonitorNum = i;
        m.BoundsRect = toRect(screens[i]->geometry());
        m.WorkareaRect = toRect(screens[i]->availableGeometry());
        // The primary screen is found by comparing pointers against
        // QGuiApplication::primaryScreen().
        m.Primary = screens[i] == primary;
        out.push_back(m);
    }
    return out;
}

Monitor Screen::PrimaryMonitor() const {
    const auto ms = Monitors();
    const Monitor* p = primaryMonitor(ms);
    // A default Monitor is returned when no entry is flagged primary, for example when the list is
    // empty.
    return p ? *p : Monitor{};
}

int Screen::Width() const { return PrimaryMonitor().Width(); }
int Screen::Height() const { return PrimaryMonitor().Height(); }
Rect Screen::DesktopRect() const { return desktopRect(Monitors()); }

Monitor Screen::MonitorFromRect(const Rect& r) const {
    const auto ms = Monitors();
    const int i = monitorIndexForRect(r, ms);
    // A negative index means no monitor was chosen, and the caller then gets a default Monitor.
    return i >= 0 ? ms[static_cast<std::size_t>(i)] : Monitor{};
}

void Screen::SetCursor(TCursor cursor) {
    // Repeating the current cursor returns early, so a second override is never pushed, which
    // would need a second restore.
    if (cursor == cursor_) return;
    // Only a widget application has an override cursor stack. Under a plain QCoreApplication, or
    // none, the value is just stored.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The previous non-default cursor's override is popped before the new one is pushed, so at
        // most one override is on the stack. For example, going from crHourGlass to crDefault pops
        // once and pushes nothing.
        if (cursor_ != crDefault) QApplication::restoreOverrideCursor();
        if (cursor != crDefault) QApplication::setOverrideCursor(QCursor(shapeOf(cursor)));
    }
    cursor_ = cursor;
}

Form* Screen::ActiveForm() const {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // dynamic_cast yields nullptr when the active window is not a Form.
    return dynamic_cast<Form*>(QApplication::activeWindow());
}

std::vector<Form*> Screen::Forms() const {
    std::vector<Form*> out;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<Form*>(w)) out.push_back(form);
    return out;
}

// Nesting restores in order. An outer guard saves crDefault and an inner one saves crHourGlass.
// The inner destructor then sets crHourGlass again, which is a no-op, and the outer destructor
// returns the screen to crDefault.
HourglassCursor::HourglassCursor() : previous_(Screen::instance().Cursor()) {
    Screen::instance().SetCursor(crHourGlass);
}

HourglassCursor::~HourglassCursor() { Screen::instance().SetCursor(previous_); }

}  // namespace tolva::vcl
