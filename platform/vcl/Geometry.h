#pragma once
// Window geometry as the forms use it: rectangles in screen pixels, monitors, and the placement and
// alignment rules as pure functions, so they are tested without a display. Qt-free.
#include <optional>
#include <vector>

namespace tolva::vcl {

struct Point {
    int X = 0, Y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Half-open: Right and Bottom lie just outside, so Width = Right - Left.
struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    static Rect fromBounds(int left, int top, int width, int height) {
        return {left, top, left + width, top + height};
    }
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool isEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The overlap of two rectangles; empty (all zero) when they do not overlap.
Rect intersectRect(const Rect& a, const Rect& b);

struct Monitor {
    int MonitorNum = 0;   // index in the screen's monitor list
    Rect BoundsRect;      // whole monitor in virtual-desktop coordinates
    Rect WorkareaRect;    // without panels and task bars
    bool Primary = false;
    int Left() const { return BoundsRect.Left; }
    int Top() const { return BoundsRect.Top; }
    int Width() const { return BoundsRect.Width(); }
    int Height() const { return BoundsRect.Height(); }
};

// The primary monitor of a list (the first when none is marked); nullptr for an empty list.
const Monitor* primaryMonitor(const std::vector<Monitor>& monitors);
// Smallest rectangle holding every monitor (the virtual desktop).
Rect desktopRect(const std::vector<Monitor>& monitors);
// The monitor a window belongs to: the one with the largest overlap, else the primary.
int monitorIndexForRect(const Rect& window, const std::vector<Monitor>& monitors);

enum class Position {
    poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
    poMainFormCenter, poOwnerFormCenter
};
enum class DefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// What decides where a form goes when it is first shown.
struct PlacementInput {
    Position position = Position::poDesigned;
    DefaultMonitor defaultMonitor = DefaultMonitor::dmActiveForm;
    Rect bounds;                        // the form's outer rectangle before showing
    std::vector<Monitor> monitors;
    bool isMainForm = false;
    std::optional<Rect> mainFormBounds; // the application's main form, when there is one
    std::optional<Rect> activeFormBounds;
    std::optional<Rect> ownerFormBounds;
};

// The top-left corner the form takes when it is first shown. The monitor named by DefaultMonitor is
// chosen first (a form already there, or a rule with nothing to go by, keeps its monitor); a
// designed position moves along with its monitor; the centring positions centre on the chosen
// monitor, the desktop, the main form or the owner form; the default positions leave the place to
// the window manager (the input position is returned). Halves truncate toward zero.
Point placeOnShow(const PlacementInput& in);

enum class Align { alNone, alTop, alBottom, alLeft, alRight, alClient };

struct AlignItem {
    Align align = Align::alNone;
    Rect bounds;  // current bounds in the parent's client coordinates
};

// Bounds of aligned children inside a client rectangle: top ones first (in order of their Top),
// then bottom, left, right, and the client ones fill what is left. Unaligned items keep their bounds.
std::vector<Rect> alignControls(const Rect& client, const std::vector<AlignItem>& items);

}  // namespace tolva::vcl
