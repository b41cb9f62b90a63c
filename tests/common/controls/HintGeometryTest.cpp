/*
 * Checks the hint geometry as pure functions, with no window involved. calcHintShape turns a
 * measured text size and HintSettings into window, shape and text rectangles, along with the
 * corner size and tail sizes. placeHint then fits that shape against the cursor and the screen.
 * hintTail and hintTextRect work from the resulting rectangles. The placement test builds its
 * shapes with calcHintShape rather than writing them out, so any change in shape sizes shows up in
 * both tables.
 */
#include "common/controls/HintGeometry.h"

#include <gtest/gtest.h>

using namespace tolva;
using namespace tolva::controls;
using vcl::Rect;

namespace {

// These cases expect halves to round to the even neighbour: 0.5 and -0.5 give 0, 1.5 and 2.5 give
// 2, and 3.5 gives 4. Values that are not halves, such as 5.333, round to the nearest integer.
TEST(HintGeometry, RoundsHalfToEven) {
    const std::pair<double, int> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {2.4, 2}, {5.333, 5}, {3.5, 4}};
    for (auto [value, expected] : cases) EXPECT_EQ(roundHalfEven(value), expected) << value;
}

TEST(HintGeometry, ShapeForMeasuredText) {
    struct Case {
        const char* name;
        HintFlavor flavor;
        HintSettings s;
        Rect window, shape, text;
        int corner, tailHeight, tailOffset;
    };
    HintSettings plain;
    HintSettings round = plain;
    round.Style = hsRoundRect;
    HintSettings ellipse = plain;
    ellipse.Style = hsEllipse;
    HintSettings shadowTail = plain;
    shadowTail.ShadowSize = 3;
    shadowTail.Tail = true;
    HintSettings right = plain;
    right.Alignment = THintAlignment::taRightJustify;
    HintSettings centre = plain;
    centre.Alignment = THintAlignment::taCenter;
    HintSettings tail = plain;
    tail.Tail = true;
    HintSettings tail1 = tail, tail0 = tail, tail20 = tail;
    tail1.TailDivider = 1;
    tail0.TailDivider = 0;
    tail20.TailDivider = 20;
    // Every row measures text of 100 x 20. A plain Qvo shape is 112 x 32 and a plain Yb shape is
    // 108 x 24, with the text rectangle set in by 1. With a tail, the window is the shape plus
    // TailOffset in width, plus TailHeight in height, plus any shadow size in both directions. For
    // example, the Qvo shadow tail gives 112+2+3 = 117 by 32+10+3 = 45. For Yb, divider 1 gives
    // 22/14, while dividers 0 and 20 expect the same 14/6 as the unchanged settings. Qvo keeps
    // 10/2 whatever the divider.
    const Case cases[] = {
        // Text 100 x 20 everywhere.
        {"qvo plain", HintFlavor::Qvo, plain, {0, 0, 112, 32}, {0, 0, 112, 32}, {1, 1, 111, 31}, 8, 0, 0},
        {"yb plain", HintFlavor::Yb, plain, {0, 0, 108, 24}, {0, 0, 108, 24}, {1, 1, 107, 23}, 6, 0, 0},
        {"qvo right", HintFlavor::Qvo, right, {0, 0, 112, 32}, {0, 0, 112, 32}, {-3, 1, 107, 31}, 8, 0, 0},
        {"qvo centre", HintFlavor::Qvo, centre, {0, 0, 112, 32}, {0, 0, 112, 32}, {0, 1, 110, 31}, 8, 0, 0},
        {"qvo round", HintFlavor::Qvo, round, {0, 0, 116, 36}, {0, 0, 116, 36}, {3, 3, 113, 33}, 8, 0, 0},
        {"qvo ellipse", HintFlavor::Qvo, ellipse, {0, 0, 172, 42}, {0, 0, 172, 42}, {31, 6, 141, 36}, 8, 0, 0},
        {"qvo shadow tail", HintFlavor::Qvo, shadowTail, {0, 0, 117, 45}, {0, 0, 112, 32}, {1, 1, 111, 31}, 8, 10, 2},
        {"yb tail /2", HintFlavor::Yb, tail, {0, 0, 114, 38}, {0, 0, 108, 24}, {1, 1, 107, 23}, 6, 14, 6},
        {"yb tail /1", HintFlavor::Yb, tail1, {0, 0, 122, 46}, {0, 0, 108, 24}, {1, 1, 107, 23}, 6, 22, 14},
        {"yb tail /20", HintFlavor::Yb, tail20, {0, 0, 114, 38}, {0, 0, 108, 24}, {1, 1, 107, 23}, 6, 14, 6},
        {"yb tail /0", HintFlavor::Yb, tail0, {0, 0, 114, 38}, {0, 0, 108, 24}, {1, 1, 107, 23}, 6, 14, 6},
        {"qvo tail ignores divider", HintFlavor::Qvo, tail1, {0, 0, 114, 42}, {0, 0, 112, 32}, {1, 1, 111, 31}, 8, 10, 2},
    };
    for (const auto& c : cases) {
        const HintShape h = calcHintShape(c.flavor, c.s, 100, 20);
        EXPECT_EQ(h.Window, c.window) << c.name;
        EXPECT_EQ(h.Shape, c.shape) << c.name;
        EXPECT_EQ(h.Text, c.text) << c.name;
        EXPECT_EQ(h.CornerSize, c.corner) << c.name;
        EXPECT_EQ(h.TailHeight, c.tailHeight) << c.name;
        EXPECT_EQ(h.TailOffset, c.tailOffset) << c.name;
    }
    // Empty text does not break the ellipse.
    EXPECT_EQ(calcHintShape(HintFlavor::Yb, ellipse, 0, 0).Window.Width() >= 8, true);
}

// These cases use cursor height 20 and a screen height of 800. Without a tail, the hint starts at
// the cursor's x and 20 below it, moves left near the right edge, moves above near the bottom, and
// may end up at a negative left on a narrow screen. With a tail, ScreenCopy is set and the
// direction tells where the hint lies: 0 above right, 1 above left, 2 below right, 3 below left.
// Below the cursor the shape moves down by the tail height of 10; on the right of the cursor it
// moves right by 2.
TEST(HintGeometry, PlacementAtTheCursorAndInsideTheScreen) {
    HintSettings plain;
    HintSettings tail;
    tail.Tail = true;
    const HintShape plainShape = calcHintShape(HintFlavor::Qvo, plain, 100, 20);  // 112 x 32
    const HintShape tailShape = calcHintShape(HintFlavor::Qvo, tail, 100, 20);    // 114 x 42
    struct Case {
        const char* name;
        const HintShape& shape;
        const HintSettings& s;
        vcl::Point cursor;
        int screenWidth;
        int left, top, direction;
        bool copy;
        Rect movedShape;
    };
    const Case cases[] = {
        {"below the cursor", plainShape, plain, {100, 100}, 1000, 100, 120, 2, false, {0, 0, 112, 32}},
        {"right edge: left of the cursor", plainShape, plain, {950, 100}, 1000, 837, 120, 2, false, {0, 0, 112, 32}},
        {"bottom edge: above the cursor", plainShape, plain, {100, 790}, 1000, 100, 755, 2, false, {0, 0, 112, 32}},
        {"narrow screen: negative left", plainShape, plain, {60, 100}, 100, -53, 120, 2, false, {0, 0, 112, 32}},
        {"tail above right", tailShape, tail, {500, 400}, 1000, 501, 355, 0, true, {2, 0, 114, 32}},
        {"tail near the top: below", tailShape, tail, {500, 10}, 1000, 501, 30, 2, true, {2, 10, 114, 42}},
        {"tail near the right: above left", tailShape, tail, {990, 400}, 1000, 875, 355, 1, true, {0, 0, 112, 32}},
        {"tail in the bottom right corner", tailShape, tail, {990, 10}, 1000, 875, 30, 3, true, {0, 10, 112, 42}},
    };
    for (const auto& c : cases) {
        const HintPlacement p = placeHint(c.shape, c.s, c.cursor, 20, c.screenWidth, 800);
        EXPECT_EQ(p.Left, c.left) << c.name;
        EXPECT_EQ(p.Top, c.top) << c.name;
        EXPECT_EQ(p.TailDirection, c.direction) << c.name;
        EXPECT_EQ(p.ScreenCopy, c.copy) << c.name;
        EXPECT_EQ(p.Shape.Shape, c.movedShape) << c.name;
    }
}

// Directions 0 and 2 put the tip at the window's left edge, and 1 and 3 put it at the right edge.
// Directions 0 and 1 put it at the bottom, and 2 and 3 at the top. The base sits on the text
// rectangle's bottom or top edge. With the shadow flag, the base moves down by the size 3 (y 43
// instead of 40), and the tip moves out to x 123, past the 120-wide window.
TEST(HintGeometry, TailTriangle) {
    HintShape h;
    h.Window = {0, 0, 120, 50};
    h.Text = {10, 20, 110, 40};
    struct Case {
        int direction;
        bool shadow;
        std::array<vcl::Point, 3> expected;
    } cases[] = {
        {0, false, {{{0, 47}, {12, 40}, {26, 40}}}},
        {2, false, {{{0, 0}, {12, 20}, {26, 20}}}},
        {1, true, {{{123, 47}, {111, 43}, {97, 43}}}},
        {3, true, {{{123, 0}, {111, 23}, {97, 23}}}},
    };
    for (const auto& c : cases) {
        const auto t = hintTail(h, c.direction, 3, c.shadow);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t[i].X, c.expected[i].X) << c.direction << " point " << i;
            EXPECT_EQ(t[i].Y, c.expected[i].Y) << c.direction << " point " << i;
        }
    }
    // A narrow text keeps the base within half its width.
    h.Text = {0, 0, 10, 40};
    const auto t = hintTail(h, 0, 0, false);
    EXPECT_EQ(t[2].X, 10);
}

// For Qvo, left-justified text is set in by 4 on every side, and right-justified text only by 2 on
// the left. For Yb, left-justified text gains 2 on the left only, and centred text is unchanged. A
// negative first argument to cursorHeightMargin gives the third argument. Otherwise the result is
// the first argument plus 1, minus the second: 19+1-5 = 15.
TEST(HintGeometry, TextRectangleAndCursorMargin) {
    const Rect text{1, 1, 111, 31};
    EXPECT_EQ(hintTextRect(HintFlavor::Qvo, THintAlignment::taLeftJustify, text), (Rect{5, 5, 107, 29}));
    EXPECT_EQ(hintTextRect(HintFlavor::Qvo, THintAlignment::taRightJustify, text), (Rect{3, 5, 107, 29}));
    EXPECT_EQ(hintTextRect(HintFlavor::Yb, THintAlignment::taLeftJustify, text), (Rect{3, 1, 111, 31}));
    EXPECT_EQ(hintTextRect(HintFlavor::Yb, THintAlignment::taCenter, text), text);
    EXPECT_EQ(cursorHeightMargin(-1, 0, 32), 32);
    EXPECT_EQ(cursorHeightMargin(19, 0, 32), 20);
    EXPECT_EQ(cursorHeightMargin(19, 5, 32), 15);
}

}  // namespace
