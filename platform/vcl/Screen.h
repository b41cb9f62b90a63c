#pragma once
// The screen object: monitors (from the platform's screens), the primary screen's size, the virtual
// desktop, the screen cursor and the active form. Thread affinity: GUI thread.
#include <vector>

#include "platform/vcl/Component.h"
#include "platform/vcl/Geometry.h"

namespace tolva::vcl {

class Form;

// Cursor numbers as the windows use them.
enum TCursor : int {
    crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6,
    crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10, crHourGlass = -11, crDrag = -12,
    crNoDrop = -13, crHSplit = -14, crVSplit = -15, crMultiDrag = -16, crSQLWait = -17, crNo = -18,
    crAppStart = -19, crHelp = -20, crHandPoint = -21, crSizeAll = -22
};

class Screen {
public:
    static Screen& instance();

    std::vector<Monitor> Monitors() const;
    int MonitorCount() const { return static_cast<int>(Monitors().size()); }
    Monitor PrimaryMonitor() const;
    // Size of the primary monitor.
    int Width() const;
    int Height() const;
    // The virtual desktop (all monitors).
    Rect DesktopRect() const;
    int DesktopLeft() const { return DesktopRect().Left; }
    int DesktopTop() const { return DesktopRect().Top; }
    int DesktopWidth() const { return DesktopRect().Width(); }
    int DesktopHeight() const { return DesktopRect().Height(); }
    // The monitor that holds most of the rectangle.
    Monitor MonitorFromRect(const Rect& r) const;

    // The cursor shown over every window; crDefault lets each control show its own.
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

    // The active form (the window with the focus), or nullptr.
    Form* ActiveForm() const;
    // The application's forms (top-level windows that are forms, shown or hidden), in the order the
    // window system lists them.
    std::vector<Form*> Forms() const;

    NotifyEvent OnActiveFormChange;
    NotifyEvent OnActiveControlChange;

private:
    Screen() = default;
    TCursor cursor_ = crDefault;
};

inline Screen& screen() { return Screen::instance(); }

// Shows the hourglass for its lifetime and restores the cursor that was set before.
class HourglassCursor {
public:
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;

private:
    TCursor previous_;
};

}  // namespace tolva::vcl
