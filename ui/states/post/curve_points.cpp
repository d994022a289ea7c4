/*
 * Edits tone curve points directly in the settings block, where a channel takes 17 consecutive
 * words: a count, then eight x, y pairs. CurveGestures joins the hit test, the pixel mapping and
 * the point functions; a drag runs press, moves, release and keeps only the point's index in
 * between. Points are not sorted here, so that index still names the same point when it is dragged
 * past a neighbour.
 */
#include "ui/states/post/curve_points.h"

#include <algorithm>
#include <cmath>

#include "renderer/post/curves.h"

namespace post_panel {

namespace lw = lighting::word;

namespace {

int firstWord(int channel) {
    static const int firsts[4] = {lw::curveMasterCount, lw::curveRedCount, lw::curveGreenCount, lw::curveBlueCount};
    return firsts[std::clamp(channel, 0, 3)];
}

int near(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// NaN is caught first, since clamping lets it through and lround has no defined result for it.
// Otherwise 12 reads as 8, 2.6 as 3 and -1 as 0.
int curvePointCount(const LightingSettings& s, int channel) {
    const float count = s[firstWord(channel)];
    if (std::isnan(count)) return 0;
    return near(std::clamp(count, 0.0f, 8.0f));
}

// The result refers into `s`: writing x or y edits the settings. Index 2 lies 5 and 6 words after
// the count.
CurvePoint curvePoint(LightingSettings& s, int channel, int index) {
    const int w = firstWord(channel) + 1 + 2 * std::clamp(index, 0, 7);
    return {s[w], s[w + 1]};
}

void resetCurveChannel(LightingSettings& s, int channel) {
    const int first = firstWord(channel);
    for (int w = first; w <= first + 16; ++w) s[w] = 0;
}

bool curveChannelIsIdentity(const LightingSettings& s, int channel) {
    return curveIsIdentity(bakeColorCurves(s)[static_cast<std::size_t>(std::clamp(channel, 0, 3))]);
}

void normalizeCurveChannel(LightingSettings& s, int channel) {
    if (curveChannelIsIdentity(s, channel)) resetCurveChannel(s, channel);
}

void deleteCurvePoint(LightingSettings& s, int channel, int index) {
    const int n = curvePointCount(s, channel);
    if (index < 0 || index >= n) return;
    if (n <= 2) {
        resetCurveChannel(s, channel);
        return;
    }
    // Deleting index 1 of 4 copies point 2 to 1 and 3 to 2; slot 3 is then zeroed and the count
    // becomes 3.
    for (int i = index; i < n - 1; ++i) {
        CurvePoint to = curvePoint(s, channel, i), from = curvePoint(s, channel, i + 1);
        to.x = from.x;
        to.y = from.y;
    }
    CurvePoint last = curvePoint(s, channel, n - 1);
    last.x = last.y = 0;
    s[firstWord(channel)] = static_cast<float>(n - 1);
    normalizeCurveChannel(s, channel);
}

wl::Rect curveGraphRect(const wl::Rect& client, int inset) {
    wl::Rect r{client.left + inset, client.top + inset, client.right - inset, client.bottom - inset};
    // curvePixelToPoint divides by these sizes, so neither may be 0. Client width 10 with inset 6
    // gives left 6, right 4, raised to 7.
    r.right = std::max(r.right, r.left + 1);
    r.bottom = std::max(r.bottom, r.top + 1);
    return r;
}

void curvePointToPixel(const wl::Rect& g, float x, float y, int& px, int& py) {
    px = g.left + near(static_cast<double>(g.width()) * x);
    // Pixel y grows downwards, so y counts from the bottom: 0.75 in a graph 200 high lies 150
    // above it.
    py = g.bottom - near(static_cast<double>(g.height()) * y);
}

void curvePixelToPoint(const wl::Rect& g, int mx, int my, float& x, float& y) {
    x = std::clamp(static_cast<float>(mx - g.left) / static_cast<float>(g.width()), 0.0f, 1.0f);
    y = std::clamp(static_cast<float>(g.bottom - my) / static_cast<float>(g.height()), 0.0f, 1.0f);
}

int hitCurvePoint(LightingSettings& s, int channel, const wl::Rect& graph, int radius, int mx, int my) {
    int best = -1;
    long long bestDistance = 0;
    const int n = curvePointCount(s, channel);
    for (int i = 0; i < n; ++i) {
        CurvePoint p = curvePoint(s, channel, i);
        int px = 0, py = 0;
        curvePointToPixel(graph, p.x, p.y, px, py);
        if (std::abs(px - mx) > radius || std::abs(py - my) > radius) continue;
        const long long d = static_cast<long long>(px - mx) * (px - mx) + static_cast<long long>(py - my) * (py - my);
        if (best < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

bool CurveGestures::press(LightingSettings& s, int channel, const wl::Rect& graph, int radius, int mx, int my,
                          const CurveNotify& n) {
    int taken = hitCurvePoint(s, channel, graph, radius, mx, my);
    if (taken < 0) {
        const int count = curvePointCount(s, channel);
        // Refused before n.begin, so a ninth point opens no edit.
        if (count >= 8) return false;
        if (n.begin) n.begin(true);
        if (count < 2) {
            resetCurveChannel(s, channel);
            curvePoint(s, channel, 1).x = curvePoint(s, channel, 1).y = 1;
            s[firstWord(channel)] = 2;
        }
        // The press may fall on an end point just made, which is then dragged; otherwise the next
        // free slot is taken and filled below.
        taken = hitCurvePoint(s, channel, graph, radius, mx, my);
        if (taken < 0) {
            taken = curvePointCount(s, channel);
            s[firstWord(channel)] = static_cast<float>(taken + 1);
        }
    } else if (n.begin) {
        n.begin(true);
    }
    CurvePoint p = curvePoint(s, channel, taken);
    curvePixelToPoint(graph, mx, my, p.x, p.y);
    drag = taken;
    if (n.changed) n.changed(true);
    return true;
}

bool CurveGestures::move(LightingSettings& s, int channel, const wl::Rect& graph, int mx, int my, const CurveNotify& n) {
    if (drag < 0) return false;
    float x = 0, y = 0;
    curvePixelToPoint(graph, mx, my, x, y);
    CurvePoint p = curvePoint(s, channel, drag);
    if (p.x == x && p.y == y) return false;
    p.x = x;
    p.y = y;
    if (n.changed) n.changed(true);
    return true;
}

bool CurveGestures::release(LightingSettings& s, int channel, const CurveNotify& n) {
    if (drag < 0) return false;
    // Cleared before n.end, so a release nested in that callback returns false and the edit ends
    // once.
    drag = -1;
    normalizeCurveChannel(s, channel);
    if (n.end) n.end();
    return true;
}

bool CurveGestures::remove(LightingSettings& s, int channel, const wl::Rect& graph, int radius, int mx, int my,
                           const CurveNotify& n) {
    const int hit = hitCurvePoint(s, channel, graph, radius, mx, my);
    if (hit < 0) return false;
    // No drag follows, so both notices pass false and n.end is not called.
    if (n.begin) n.begin(false);
    deleteCurvePoint(s, channel, hit);
    if (n.changed) n.changed(false);
    return true;
}

}  // namespace post_panel
