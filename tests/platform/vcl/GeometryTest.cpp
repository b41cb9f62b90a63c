/*
 * Tests the geometry helpers on a fixed two-monitor layout, with no widgets involved. They decide
 * which monitor a window belongs to, the desktop rectangle and the intersection of rectangles.
 * They also place a form at first show for each Position and DefaultMonitor, and split a client
 * area among aligned children. Rect::fromBounds takes left, top, width and height, while a braced
 * Rect lists left, top, right and bottom.
 */
#include "platform/vcl/Geometry.h"

#include <gtest/gtest.h>

using namespace tolva::vcl;

namespace {

// Primary 1920x1080 at the origin; a second monitor 1280x1024 to its right.
std::vector<Monitor> twoMonitors() {
    Monitor a{0, Rect::fromBounds(0, 0, 1920, 1080), Rect::fromBounds(0, 0, 1920, 1040), true};
    // Both of the second monitor's rectangles are the same; on the primary, the second rectangle
    // is 40 px shorter.
    Monitor b{1, Rect::fromBounds(1920, 0, 1280, 1024), Rect::fromBounds(1920, 0, 1280, 1024), false};
    return {a, b};
}

}  // namespace

TEST(Geometry, MonitorOfAWindowIsTheOneWithTheLargestOverlap) {
    const auto ms = twoMonitors();
    struct Case { Rect window; int monitor; };
    const Case cases[] = {
        {Rect::fromBounds(100, 100, 400, 300), 0},
        {Rect::fromBounds(2000, 100, 400, 300), 1},
        {Rect::fromBounds(1800, 100, 400, 300), 1},    // 120 px on the first, 280 on the second
        {Rect::fromBounds(-5000, -5000, 100, 100), 0},  // nowhere: the primary
    };
    // A window that touches no monitor falls back to the monitor flagged primary, index 0.
    for (const auto& c : cases) EXPECT_EQ(monitorIndexForRect(c.window, ms), c.monitor) << c.window.Left;
    // The desktop spans both monitors: right edge 1920+1280 = 3200, bottom edge at the taller
    // height, 1080.
    EXPECT_EQ(desktopRect(ms), (Rect{0, 0, 3200, 1080}));
    // Rectangles that do not overlap intersect to the empty Rect{}.
    EXPECT_EQ(intersectRect(Rect::fromBounds(0, 0, 10, 10), Rect::fromBounds(20, 20, 5, 5)), Rect{});
}

TEST(Geometry, PlacementOnFirstShow) {
    const auto ms = twoMonitors();
    const Rect onSecond = Rect::fromBounds(2100, 50, 800, 600);
    struct Case {
        const char* name;
        Position position;
        DefaultMonitor monitor;
        Rect bounds;
        std::optional<Rect> mainForm;
        bool isMain;
        Point expected;
    };
    // Screen centre on the primary uses the full height: (1920-551)/2 = 684 and (1080-302)/2 =
    // 389. Following a main form on the second monitor gives 1920+(1280-400)/2 = 2360 and
    // (1024-300)/2 = 362. poDesigned moves by the monitor's origin: 10 becomes 1930. Main form
    // centre is 2100+(800-200)/2 = 2400 and 50+(600-100)/2 = 300. Desktop centre is (3200-200)/2 =
    // 1500 and (1080-100)/2 = 490.
    const Case cases[] = {
        {"designed stays", Position::poDesigned, DefaultMonitor::dmDesktop, Rect::fromBounds(10, 20, 300, 200), {}, false, {10, 20}},
        {"screen centre on primary", Position::poScreenCenter, DefaultMonitor::dmPrimary, Rect::fromBounds(2000, 0, 551, 302), {}, false, {684, 389}},
        {"screen centre follows main form", Position::poScreenCenter, DefaultMonitor::dmMainForm, Rect::fromBounds(0, 0, 400, 300), onSecond, false, {1920 + 440, 362}},
        {"main form itself keeps its monitor", Position::poScreenCenter, DefaultMonitor::dmMainForm, Rect::fromBounds(0, 0, 400, 300), onSecond, true, {760, 390}},
        {"no main form yet keeps the monitor", Position::poScreenCenter, DefaultMonitor::dmMainForm, Rect::fromBounds(0, 0, 400, 300), {}, false, {760, 390}},
        {"designed moves with the monitor", Position::poDesigned, DefaultMonitor::dmMainForm, Rect::fromBounds(10, 20, 300, 200), onSecond, false, {1930, 20}},
        {"default is left to the window manager", Position::poDefault, DefaultMonitor::dmPrimary, Rect::fromBounds(2000, 5, 300, 200), {}, false, {2000, 5}},
        {"oversize form gets a negative place", Position::poScreenCenter, DefaultMonitor::dmPrimary, Rect::fromBounds(0, 0, 1925, 1083), {}, false, {-2, -1}},
        {"main form centre", Position::poMainFormCenter, DefaultMonitor::dmDesktop, Rect::fromBounds(0, 0, 200, 100), onSecond, false, {2100 + 300, 50 + 250}},
        {"desktop centre", Position::poDesktopCenter, DefaultMonitor::dmDesktop, Rect::fromBounds(0, 0, 200, 100), {}, false, {1500, 490}},
    };
    for (const auto& c : cases) {
        // An oversize form gets (1920-1925)/2 = -2 and (1080-1083)/2 = -1, since integer division
        // truncates toward zero. The main form itself, or any form when no main form exists,
        // centres on the primary: 760 and 390.
        PlacementInput in;
        in.position = c.position;
        in.defaultMonitor = c.monitor;
        in.bounds = c.bounds;
        in.monitors = ms;
        in.mainFormBounds = c.mainForm;
        in.isMainForm = c.isMain;
        EXPECT_EQ(placeOnShow(in), c.expected) << c.name;
    }
}

TEST(Geometry, AlignedChildrenShareTheClientArea) {
    const Rect client = Rect::fromBounds(0, 0, 500, 400);
    const std::vector<AlignItem> items = {
        {Align::alClient, Rect::fromBounds(5, 5, 10, 10)},
        {Align::alBottom, Rect::fromBounds(0, 0, 100, 41)},
        {Align::alTop, Rect::fromBounds(0, 0, 100, 129)},
        {Align::alLeft, Rect::fromBounds(0, 0, 30, 10)},
        {Align::alNone, Rect::fromBounds(7, 8, 9, 10)},
    };
    // Results keep the input order. Top and bottom take full-width strips of 129 and 41 rows. Left
    // takes a 30 px column between them, from 129 to 359, and alClient gets the rest. alNone keeps
    // its own bounds.
    const auto r = alignControls(client, items);
    EXPECT_EQ(r[2], (Rect{0, 0, 500, 129}));
    EXPECT_EQ(r[1], (Rect{0, 359, 500, 400}));
    EXPECT_EQ(r[3], (Rect{0, 129, 30, 359}));
    EXPECT_EQ(r[0], (Rect{30, 129, 500, 359}));
    EXPECT_EQ(r[4], Rect::fromBounds(7, 8, 9, 10));
}
