/*
 * Computes window geometry from plain rectangles and monitor lists, with no display involved.
 * monitorIndexForRect ties a window to the monitor it overlaps most. placeOnShow uses that index,
 * primaryMonitor and desktopRect to choose a target monitor, then a top-left corner by Position.
 * alignControls, independently, carves a client rectangle among aligned children in a fixed order
 * of alignments.
 */
#include "platform/vcl/Geometry.h"

#include <algorithm>
#include <numeric>

namespace tolva::vcl {

Rect intersectRect(const Rect& a, const Rect& b) {
    // Near edges take the max and far edges the min: {0,0,10,10} and {5,5,20,20} give {5,5,10,10};
    // {0,0,10,10} and {20,0,30,10} give Left 20 > Right 10, which isEmpty turns into the all-zero
    // rect.
    Rect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
           std::min(a.Bottom, b.Bottom)};
    if (r.isEmpty()) return {};
    return r;
}

const Monitor* primaryMonitor(const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.Primary) return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

Rect desktopRect(const std::vector<Monitor>& monitors) {
    if (monitors.empty()) return {};
    // Seeding with the first monitor rather than a zero rect keeps the origin out of the union
    // when no monitor contains it.
    Rect r = monitors.front().BoundsRect;
    for (const auto& m : monitors) {
        r.Left = std::min(r.Left, m.BoundsRect.Left);
        r.Top = std::min(r.Top, m.BoundsRect.Top);
        r.Right = std::max(r.Right, m.BoundsRect.Right);
        r.Bottom = std::max(r.Bottom, m.BoundsRect.Bottom);
    }
    return r;
}

int monitorIndexForRect(const Rect& window, const std::vector<Monitor>& monitors) {
    int best = -1;
    long long bestArea = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect o = intersectRect(window, monitors[i].BoundsRect);
        // The product is taken in long long so large rectangles cannot overflow int. Strict >
        // leaves best at -1 when nothing overlaps, and on equal overlap the lower index wins.
        const long long area = static_cast<long long>(o.Width()) * o.Height();
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    if (best >= 0) return best;
    const Monitor* p = primaryMonitor(monitors);
    return p ? static_cast<int>(p - monitors.data()) : -1;
}

namespace {

Point centreIn(const Rect& area, const Rect& form) {
    // Halves truncate toward zero: an 801-wide form in a 1920-wide area gets offset 559; a form
    // wider than the area gets a negative offset and overhangs both sides.
    return {area.Left + (area.Width() - form.Width()) / 2, area.Top + (area.Height() - form.Height()) / 2};
}

}  // namespace

Point placeOnShow(const PlacementInput& in) {
    const Point current{in.bounds.Left, in.bounds.Top};
    if (in.monitors.empty()) return current;
    // monitors is non-empty here, so here is a valid index (the primary's when nothing overlaps)
    // and primary is not null.
    const int here = monitorIndexForRect(in.bounds, in.monitors);
    const Monitor* primary = primaryMonitor(in.monitors);

    // The monitor the form should appear on.
    int target = here;
    switch (in.defaultMonitor) {
        case DefaultMonitor::dmDesktop: break;
        case DefaultMonitor::dmPrimary: target = static_cast<int>(primary - in.monitors.data()); break;
        case DefaultMonitor::dmMainForm:
            if (!in.isMainForm && in.mainFormBounds) target = monitorIndexForRect(*in.mainFormBounds, in.monitors);
            break;
        case DefaultMonitor::dmActiveForm:
            if (in.activeFormBounds) target = monitorIndexForRect(*in.activeFormBounds, in.monitors);
            break;
    }
    const Monitor& mon = in.monitors[target];
    // dmDesktop keeps the form's own monitor as target but centres on the primary monitor's
    // bounds.
    const Rect& screenArea = in.defaultMonitor == DefaultMonitor::dmDesktop ? primary->BoundsRect : mon.BoundsRect;

    switch (in.position) {
        case Position::poDefault:
        case Position::poDefaultPosOnly:
            return current;
        case Position::poDesigned:
        case Position::poDefaultSizeOnly: {
            if (target == here) return current;
            const Monitor& from = in.monitors[here];
            // A designed position keeps its offset from its monitor's corner: (2020,100) on a
            // monitor at Left 1920, moved to one at Left 0, becomes (100,100).
            return {current.X - from.Left() + mon.Left(), current.Y - from.Top() + mon.Top()};
        }
        case Position::poScreenCenter: return centreIn(screenArea, in.bounds);
        case Position::poDesktopCenter: return centreIn(desktopRect(in.monitors), in.bounds);
        case Position::poOwnerFormCenter:
            if (in.ownerFormBounds) return centreIn(*in.ownerFormBounds, in.bounds);
            // Without owner bounds this falls into the main-form rule, which itself falls back to
            // the screen area.
            [[fallthrough]];
        case Position::poMainFormCenter:
            if (!in.isMainForm && in.mainFormBounds) return centreIn(*in.mainFormBounds, in.bounds);
            return centreIn(screenArea, in.bounds);
    }
    return current;
}

std::vector<Rect> alignControls(const Rect& client, const std::vector<AlignItem>& items) {
    std::vector<Rect> out;
    out.reserve(items.size());
    // Output starts as each item's own bounds, so alNone items keep theirs.
    for (const auto& i : items) out.push_back(i.bounds);
    Rect rest = client;

    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    auto place = [&](Align a, auto&& less) {
        std::vector<std::size_t> these;
        for (auto i : order)
            if (items[i].align == a) these.push_back(i);
        // order is the identity, so stable_sort keeps items with equal keys, and all alClient
        // items, in input order.
        std::stable_sort(these.begin(), these.end(), less);
        for (auto i : these) {
            const Rect& b = items[i].bounds;
            Rect r;
            switch (a) {
                // Each item keeps its old height or width and spans what remains, then shrinks
                // rest: client {0,0,100,100} with a top item 20 high gives {0,0,100,20} and
                // rest.Top 20; a left item 30 wide then gets {0,20,30,100}.
                case Align::alTop: r = {rest.Left, rest.Top, rest.Right, rest.Top + b.Height()}; rest.Top = r.Bottom; break;
                case Align::alBottom: r = {rest.Left, rest.Bottom - b.Height(), rest.Right, rest.Bottom}; rest.Bottom = r.Top; break;
                case Align::alLeft: r = {rest.Left, rest.Top, rest.Left + b.Width(), rest.Bottom}; rest.Left = r.Right; break;
                case Align::alRight: r = {rest.Right - b.Width(), rest.Top, rest.Right, rest.Bottom}; rest.Right = r.Left; break;
                case Align::alClient: r = rest; break;
                case Align::alNone: r = b; break;
            }
            out[i] = r;
        }
    };
    place(Align::alTop, [&](auto x, auto y) { return items[x].bounds.Top < items[y].bounds.Top; });
    place(Align::alBottom, [&](auto x, auto y) { return items[x].bounds.Bottom > items[y].bounds.Bottom; });
    place(Align::alLeft, [&](auto x, auto y) { return items[x].bounds.Left < items[y].bounds.Left; });
    place(Align::alRight, [&](auto x, auto y) { return items[x].bounds.Right > items[y].bounds.Right; });
    place(Align::alClient, [](auto, auto) { return false; });
    return out;
}

}  // namespace tolva::vcl
