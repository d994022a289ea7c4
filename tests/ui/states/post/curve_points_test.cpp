// The curves editor's gestures on a settings block: presses, drags, releases and deletes,
// with the notifications the shell turns into undo gestures.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/states/post/curve_points.h"

namespace {

using namespace post_panel;
namespace lw = lighting::word;

// A 100 x 100 graph at (10, 10): point (x, y) is drawn at (10 + 100x, 110 - 100y).
const wl::Rect kGraph{10, 10, 110, 110};
// A pick distance in pixels; on this graph 7 px are 0.07 of the curve's range.
constexpr int kRadius = 7;

// Writes the three notifications into one string, so a single comparison checks their order and
// number. The digit is the flag passed along: B1 C1 for a drag, B0 C0 for a change complete in
// itself. The callbacks hold a pointer to the recorder, which must therefore outlive them.
struct Recorder {
    std::string log;
    CurveNotify notify() {
        return {[this](bool drag) { log += drag ? "B1 " : "B0 "; }, [this](bool open) { log += open ? "C1 " : "C0 "; },
                [this] { log += "E "; }};
    }
};

// Reads only as many points as the channel counts, in stored order, which is not sorted by x.
std::vector<std::pair<float, float>> points(LightingSettings& s, int channel) {
    std::vector<std::pair<float, float>> out;
    for (int i = 0; i < curvePointCount(s, channel); ++i) out.emplace_back(curvePoint(s, channel, i).x, curvePoint(s, channel, i).y);
    return out;
}

using Points = std::vector<std::pair<float, float>>;

TEST(CurvePoints, PressOnAnEmptyChannelMakesTheEndsAndTheClickedPoint) {
    struct Case {
        const char* what;
        int x, y;
        Points expected;
        int dragged;
    };
    // A click at (60, 40) is (50/100, 70/100) = (0.5, 0.7), appended after the two ends, so the
    // dragged index is 2. (13, 106) lies 3 and 4 px from the lower end, 5 px in all and inside the
    // radius, so that end is taken and moved instead. (200, -40) is clamped to (1, 1) but is far
    // from the upper end on screen, so it still adds a point.
    const Case cases[] = {
        {"middle", 60, 40, {{0, 0}, {1, 1}, {0.5f, 0.7f}}, 2},
        {"near the lower corner", 13, 106, {{0.03f, 0.04f}, {1, 1}}, 0},
        {"beyond the edges", 200, -40, {{0, 0}, {1, 1}, {1, 1}}, 2},
    };
    for (const Case& c : cases) {
        LightingSettings s;
        CurveGestures g;
        Recorder r;
        ASSERT_TRUE(g.press(s, 2, kGraph, kRadius, c.x, c.y, r.notify())) << c.what;
        EXPECT_EQ(points(s, 2), c.expected) << c.what;
        EXPECT_EQ(g.drag, c.dragged) << c.what;
        EXPECT_EQ(r.log, "B1 C1 ") << c.what;
        EXPECT_EQ(curvePointCount(s, 0), 0) << "other channels untouched";
    }
}

TEST(CurvePoints, DragThenReleaseIsOneGestureAndAnIdentityEmptiesTheChannel) {
    LightingSettings s;
    CurveGestures g;
    Recorder r;
    g.press(s, 0, kGraph, kRadius, 60, 40, r.notify());
    EXPECT_TRUE(g.move(s, 0, kGraph, 70, 30, r.notify()));
    EXPECT_FALSE(g.move(s, 0, kGraph, 70, 30, r.notify()));  // same place: nothing
    EXPECT_EQ(points(s, 0), (Points{{0, 0}, {1, 1}, {0.6f, 0.8f}}));
    EXPECT_TRUE(g.release(s, 0, r.notify()));
    EXPECT_FALSE(g.release(s, 0, r.notify()));
    // The repeated move and the second release left no trace: one B, one C for each real change,
    // one E.
    EXPECT_EQ(r.log, "B1 C1 C1 E ");
    EXPECT_EQ(curvePointCount(s, 0), 3);

    // Dragged back onto the diagonal: the released curve is the identity and is emptied.
    g.press(s, 0, kGraph, kRadius, 70, 30, r.notify());
    g.move(s, 0, kGraph, 60, 60, r.notify());
    // The check for the identity waits for the release; emptying during the drag would take the
    // point out of the user's hand.
    EXPECT_EQ(curvePointCount(s, 0), 3);
    g.release(s, 0, r.notify());
    EXPECT_EQ(curvePointCount(s, 0), 0);
    // Emptying clears the point's words too, not just the count.
    EXPECT_EQ(s[lw::curveMasterX2], 0);
}

TEST(CurvePoints, DeletesAndDoubleClicks) {
    struct Case {
        const char* what;
        Points start;
        int x, y;
        Points expected;
    };
    // (110, 20) hits the point (1, 0.9), and the two left are still a bent curve. Removing the
    // middle point in the second case leaves (0, 0) and (1, 1), which is the identity, so the
    // channel is emptied. A two-point curve that loses one is emptied as well, as a single point
    // makes no curve.
    const Case cases[] = {
        {"one of three bent", {{0, 0}, {0.5f, 0.7f}, {1, 0.9f}}, 110, 20, {{0, 0}, {0.5f, 0.7f}}},
        {"one of three leaving the identity ends", {{0, 0}, {0.5f, 0.7f}, {1, 1}}, 60, 40, {}},
        {"one of a two-point curve", {{0, 0.2f}, {1, 1}}, 10, 90, {}},
        {"nothing under the mouse", {{0, 0.2f}, {1, 1}}, 60, 60, {{0, 0.2f}, {1, 1}}},
    };
    for (const Case& c : cases) {
        LightingSettings s;
        s[lw::curveRedCount] = static_cast<float>(c.start.size());
        // The comma joins both assignments into one statement, so both belong to the loop without
        // braces.
        for (std::size_t i = 0; i < c.start.size(); ++i) curvePoint(s, 1, static_cast<int>(i)).x = c.start[i].first,
                                                           curvePoint(s, 1, static_cast<int>(i)).y = c.start[i].second;
        CurveGestures g;
        Recorder r;
        const bool removed = g.remove(s, 1, kGraph, kRadius, c.x, c.y, r.notify());
        EXPECT_EQ(points(s, 1), c.expected) << c.what;
        EXPECT_EQ(r.log, removed ? "B0 C0 " : "") << c.what;
        // Slots past the count must be back at zero, or equal curves could differ in leftover
        // words.
        for (int i = curvePointCount(s, 1); i < 8; ++i) EXPECT_EQ(curvePoint(s, 1, i).x, 0) << c.what;
    }

    // A double-click on an empty spot: its first click adds a point, the double-click removes it.
    LightingSettings s;
    // The end at 0.8 keeps this curve bent, so the release after the first click does not empty
    // the channel and the double-click finds its point.
    s[lw::curveBlueCount] = 2, s[lw::curveBlueX1] = 1, s[lw::curveBlueY1] = 0.8f;
    const LightingSettings before = s;
    CurveGestures g;
    Recorder r;
    g.press(s, 3, kGraph, kRadius, 60, 60, r.notify());
    g.release(s, 3, r.notify());
    g.remove(s, 3, kGraph, kRadius, 60, 60, r.notify());
    EXPECT_EQ(points(s, 3), points(const_cast<LightingSettings&>(before), 3));
}

TEST(CurvePoints, HitTestPicksTheNearestAndTheEarlierOnATie) {
    // On screen points 0 and 1 are both at (60, 60), point 2 at (65, 60) and point 3 at (110, 10).
    // A click at (64, 60) is 4 px from the pair and 1 px from point 2, so the nearer one wins over
    // the earlier.
    LightingSettings s;
    s[lw::curveMasterCount] = 4;
    curvePoint(s, 0, 0).x = 0.5f, curvePoint(s, 0, 0).y = 0.5f;
    curvePoint(s, 0, 1).x = 0.5f, curvePoint(s, 0, 1).y = 0.5f;
    curvePoint(s, 0, 2).x = 0.55f, curvePoint(s, 0, 2).y = 0.5f;
    curvePoint(s, 0, 3).x = 1, curvePoint(s, 0, 3).y = 1;
    EXPECT_EQ(hitCurvePoint(s, 0, kGraph, kRadius, 60, 60), 0);
    EXPECT_EQ(hitCurvePoint(s, 0, kGraph, kRadius, 64, 60), 2);
    EXPECT_EQ(hitCurvePoint(s, 0, kGraph, kRadius, 110, 10), 3);
    EXPECT_EQ(hitCurvePoint(s, 0, kGraph, kRadius, 80, 80), -1);
    EXPECT_EQ(hitCurvePoint(s, 0, kGraph, kRadius, 67, 60), 2);  // 8 px from the pair, 2.5 from point 2
}

TEST(CurvePoints, NinthPointIsRefusedSilently) {
    LightingSettings s;
    s[lw::curveGreenCount] = 8;
    // The points lie along y = 0.1, at pixel row 100, so the press at row 30 hits none of them and
    // would need a ninth slot.
    for (int i = 0; i < 8; ++i) curvePoint(s, 2, i).x = i / 7.0f, curvePoint(s, 2, i).y = 0.1f;
    CurveGestures g;
    Recorder r;
    EXPECT_FALSE(g.press(s, 2, kGraph, kRadius, 60, 30, r.notify()));
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(curvePointCount(s, 2), 8);
}

}  // namespace
