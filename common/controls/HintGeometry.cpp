/*
 * Turns a measured text size into the hint window's rectangles and places that window on the
 * screen, all as integer geometry without a window. calcHintShape pads the text into an outline,
 * grows it for the rounded or elliptic style, moves it to the origin and adds room for shadow and
 * tail. placeHint takes that result, puts the window beside the cursor inside the screen, picks
 * the tail direction and shifts the outline into the tail's room. hintTail builds the triangle
 * from the same shape and direction.
 */
#include "common/controls/HintGeometry.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace tolva::controls {
namespace {

vcl::Rect moved(vcl::Rect r, int dx, int dy) { return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy}; }
vcl::Rect inflated(vcl::Rect r, int dx, int dy) { return {r.Left - dx, r.Top - dy, r.Right + dx, r.Bottom + dy}; }

}  // namespace

// The caller's rounding mode is saved and put back; under to-nearest, nearbyint sends ties to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven(double value) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(saved);
    return static_cast<int>(r);
}

HintShape calcHintShape(HintFlavor flavor, const HintSettings& s, int textWidth, int textHeight) {
    HintShape h;
    vcl::Rect r{0, 0, textWidth, textHeight};
    // Text of 100 by 20 in the Yb flavour gives {0, 0, 108, 24}; Qvo pads all four sides and
    // starts at negative coordinates until the shift below.
    if (flavor == HintFlavor::Qvo)
        r = {r.Left - 8, r.Top - 4, r.Right + 4, r.Bottom + 8};
    else
        r = {r.Left, r.Top, r.Right + 8, r.Bottom + 4};
    h.Shape = r;
    h.Text = inflated(r, -1, -1);
    if (s.Alignment == THintAlignment::taRightJustify) h.Text = moved(h.Text, -4, 0);
    if (s.Alignment == THintAlignment::taCenter) h.Text = moved(h.Text, -1, 0);
    h.CornerSize = std::max(6, std::min(r.Width(), r.Height()) / 4);
    if (s.Style == hsRoundRect) {
        h.Shape = inflated(h.Shape, h.CornerSize / 4, h.CornerSize / 4);
    } else if (s.Style == hsEllipse && h.Shape.Width() != 0 && h.Shape.Height() != 0) {
        // Grow the ellipse until it passes round the corners of the text.
        const double w = h.Shape.Width() / 2.0, ht = h.Shape.Height() / 2.0;
        // The text box's corner (w, ht) must lie on the grown ellipse, whose half-axes become hd =
        // ht + d and a = w·hd/√(hd²−ht²). For 108 by 24: w 54, ht 12, d 4, hd 16, a ≈ 81.6, so the
        // outline widens by 82 − 54 = 28 on each side and by 4 at top and bottom.
        const int d = roundHalfEven(ht / 3);
        const double hd = ht + d;
        const double a = std::sqrt((w * w * hd * hd) / (hd * hd - ht * ht));
        h.Shape = inflated(h.Shape, roundHalfEven(a) - roundHalfEven(w), d);
    }
    // Inflation can push Left and Top below zero; moving by their negation puts the outline's
    // corner at (0, 0) and keeps the text where it was inside it.
    const int dx = -h.Shape.Left, dy = -h.Shape.Top;
    h.Shape = moved(h.Shape, dx, dy);
    h.Text = moved(h.Text, dx, dy);
    h.Window = {0, 0, h.Shape.Width() + s.ShadowSize, h.Shape.Height() + s.ShadowSize};
    if (s.Tail) {
        if (flavor == HintFlavor::Qvo) {
            h.TailHeight = 10;
            h.TailOffset = 2;
        } else {
            // A divider of 0 gives the smallest tail instead of a division by zero.
            const int side = std::min(h.Text.Width(), h.Text.Height());
            h.TailHeight = std::max(14, s.TailDivider != 0 ? side / s.TailDivider : 0);
            h.TailOffset = h.TailHeight - 8;
        }
        // The window grows right and down by the tail; placeHint moves the outline to the side the
        // tail needs.
        h.Window.Right += h.TailOffset;
        h.Window.Bottom += h.TailHeight;
    }
    return h;
}

HintPlacement placeHint(const HintShape& shape, const HintSettings& s, vcl::Point p, int cursorMargin,
                        int screenWidth, int screenHeight) {
    HintPlacement pl;
    pl.Shape = shape;
    const int w = shape.Window.Width(), h = shape.Window.Height();
    int left = p.X, top = p.Y + cursorMargin;
    if (s.Tail) {
        // With a tail the hint prefers the space above, 3 pixels clear of the cursor, as long as
        // that stays on the screen.
        if (p.Y - h - 3 >= 0) top = p.Y - h - 3;
        if (p.X + 1 >= 0) left = p.X + 1;
    }
    // Clamped to the bottom edge; if that would still cover the cursor, the window goes above it
    // instead. The right edge below works the same way.
    if (top + h > screenHeight) {
        top = screenHeight - h;
        if (top <= p.Y) top = p.Y - h - 3;
    }
    if (left + w > screenWidth) {
        left = screenWidth - w;
        if (left <= p.X) left = p.X - w - 1;
    }
    if (left < 0) {
        left = 0;
        if (w >= p.X) left = p.X - w - 1;
    }
    if (top < 0) {
        top = 0;
        if (h >= p.Y) top = p.Y - h - 1;
    }
    pl.Left = left;
    pl.Top = top;
    if (s.shaped()) {
        // Direction 2 (below-right) unless the window ends above the cursor (0); ending left of it
        // turns 2 into 3 and 0 into 1.
        int dir = 2;
        if (top + h < p.Y) dir = 0;
        if (left + w < p.X) dir = dir == 2 ? 3 : 1;
        pl.TailDirection = dir;
        if (s.Tail) {
            // A tail on top (2, 3) pushes the outline down by its height; a tail on the left (0,
            // 2) pushes it right by its offset.
            const int dy = (dir == 2 || dir == 3) ? shape.TailHeight : 0;
            const int dx = (dir == 0 || dir == 2) ? shape.TailOffset : 0;
            pl.Shape.Shape = moved(pl.Shape.Shape, dx, dy);
            pl.Shape.Text = moved(pl.Shape.Text, dx, dy);
        }
        pl.ScreenCopy = true;
    }
    return pl;
}

std::array<vcl::Point, 3> hintTail(const HintShape& shape, int direction, int shadowSize, bool shadow) {
    const int sh = shadow ? shadowSize : 0;
    const vcl::Rect t = moved(shape.Text, sh, sh);
    const int halfWidth = t.Width() / 2;
    // k is a quarter of the text's shorter side, at least 8 but never past half its width; the
    // base runs from k/4 to 2k in from the text's edge on the tail's side.
    const int k = std::min(std::max(8, std::min(t.Width(), t.Height()) / 4), halfWidth);
    const bool above = direction == 0 || direction == 1;  // the tail points down
    const bool rightward = direction == 0 || direction == 2;  // the tail is on the left
    vcl::Point tip{(rightward ? 0 : shape.Window.Width()) + sh, above ? shape.Window.Height() - shadowSize : 0};
    const int baseY = above ? t.Bottom : t.Top;
    vcl::Point a, b;
    if (rightward) {
        a = {t.Left + k / 4, baseY};
        b = {t.Left + 2 * k, baseY};
    } else {
        a = {t.Right - k / 4, baseY};
        b = {t.Right - 2 * k, baseY};
    }
    return {tip, a, b};
}

vcl::Rect hintTextRect(HintFlavor flavor, THintAlignment alignment, const vcl::Rect& text) {
    vcl::Rect r = text;
    if (alignment == THintAlignment::taLeftJustify) r.Left += 2;
    if (flavor == HintFlavor::Qvo) r = {r.Left + 2, r.Top + 4, r.Right - 4, r.Bottom - 2};
    return r;
}

int cursorHeightMargin(int lowestOpaqueRow, int hotSpotY, int fallback) {
    return lowestOpaqueRow < 0 ? fallback : lowestOpaqueRow + 1 - hotSpotY;
}

}  // namespace tolva::controls
