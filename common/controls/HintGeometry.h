#pragma once
// Geometry of the styled hint window as pure functions of the measured text size, the cursor, the
// screen and the hint settings, so that sizes, placement and the tail are tested without a window.
// Qt-free. Rectangles are half-open (platform/vcl/Geometry.h).
#include <array>

#include "platform/vcl/Colors.h"
#include "platform/vcl/Geometry.h"

namespace tolva::controls {

enum THintStyle { hsRectangle, hsRoundRect, hsEllipse };
enum class THintAlignment { taLeftJustify, taRightJustify, taCenter };

// The two hint window families differ in padding, text inset, tail size and shadow pattern.
enum class HintFlavor { Qvo, Yb };

// The shared hint settings of one application-events class.
struct HintSettings {
    THintStyle Style = hsRectangle;
    int ShadowSize = 0;  // 0..15
    vcl::TColor ShadowColor = vcl::clBtnShadow;
    vcl::TColor FrameColor = vcl::clBlack;
    bool Tail = false;
    int TailDivider = 2;  // kept as its absolute value
    THintAlignment Alignment = THintAlignment::taLeftJustify;

    // Anything but a plain rectangle shows the screen around the shape.
    bool shaped() const { return Style != hsRectangle || ShadowSize > 0 || Tail; }
};

struct HintShape {
    vcl::Rect Window;  // the window's size, origin (0, 0)
    vcl::Rect Shape;   // the outline of the hint, window coordinates
    vcl::Rect Text;    // the text area, window coordinates
    int CornerSize = 0;
    int TailHeight = 0;
    int TailOffset = 0;
};

// Rounds half to even, as the platform's Round does.
int roundHalfEven(double value);

// The window, shape and text rectangles for a text of the measured size.
HintShape calcHintShape(HintFlavor flavor, const HintSettings& s, int textWidth, int textHeight);

// Tail directions: 0 above-right of the cursor (tail bottom left), 1 above-left (bottom right),
// 2 below-right (top left), 3 below-left (top right).
struct HintPlacement {
    int Left = 0;
    int Top = 0;
    int TailDirection = 2;
    HintShape Shape;  // shape and text moved to make room for the tail
    bool ScreenCopy = false;
};

// Where the hint goes for the cursor at `cursor` on a screen of the given size; cursorMargin is the
// distance from the cursor's hot spot to the bottom of its picture.
HintPlacement placeHint(const HintShape& shape, const HintSettings& s, vcl::Point cursor, int cursorMargin,
                        int screenWidth, int screenHeight);

// The tail triangle (tip, then the two base corners) for the body (shadow false) or the shadow.
std::array<vcl::Point, 3> hintTail(const HintShape& shape, int direction, int shadowSize, bool shadow);

// The rectangle the text is drawn in.
vcl::Rect hintTextRect(HintFlavor flavor, THintAlignment alignment, const vcl::Rect& text);

// The cursor's height below its hot spot from the lowest row of its picture that is not blank;
// the fallback when the picture is unknown (lowestOpaqueRow < 0).
int cursorHeightMargin(int lowestOpaqueRow, int hotSpotY, int fallback);

}  // namespace tolva::controls
