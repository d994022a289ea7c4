/*
 * Shows the colour curves of the live lighting settings and lets the mouse edit one channel's
 * points. The window procedure passes presses, moves and removals to the shared gesture object,
 * which works on the settings themselves, and the parent hears of edits through the numeric row
 * messages. Painting evaluates the curves anew from the settings each time. Channel and drag are
 * held once for the process, so all editor windows share them.
 */
#include "ui/states/post/curve_editor.h"

#include <algorithm>
#include <vector>

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "renderer/post/curves.h"
#include "ui/numeric_row.h"
#include "ui/states/post/curve_points.h"
#include "ui/states/post/post_host.h"
#include "ui/ui_scale.h"

namespace post_panel {

namespace {

struct EditorState {
    int channel = 0;
    CurveGestures gestures;
};

EditorState& editor() {
    static EditorState s;
    return s;
}

constexpr wl::Colour kChannelColours[4] = {wl::rgb(235, 235, 235), wl::rgb(240, 92, 80), wl::rgb(104, 204, 96),
                                           wl::rgb(88, 152, 246)};

wl::Colour dimmed(wl::Colour c) {
    // Halves each part and lifts it by 20, so 240 becomes 140 and 0 becomes 20.
    return wl::rgb(wl::redOf(c) / 2 + 20, wl::greenOf(c) / 2 + 20, wl::blueOf(c) / 2 + 20);
}

wl::Rect graphOf(wl::WindowHandle w) {
    wl::Rect client{};
    wl::getClientRect(w, client);
    return curveGraphRect(client, scaleForUi(w, 10));
}

// Reports to the parent with the editor's handle as lParam, as for a numeric row. The callbacks
// capture handles by value and so do not depend on this function's locals.
CurveNotify notifier(wl::WindowHandle w) {
    const wl::WindowHandle parent = wl::getParent(w);
    const auto lp = static_cast<std::intptr_t>(w);
    CurveNotify n;
    n.begin = [parent, lp](bool drag) { wl::sendMessage(parent, WM_NUMERIC_ROW_CHANGING, drag ? 1 : 0, lp); };
    n.changed = [parent, lp](bool open) { wl::sendMessage(parent, WM_NUMERIC_ROW_CHANGED, open ? 1 : 0, lp); };
    n.end = [parent, lp] { wl::sendMessage(parent, WM_NUMERIC_ROW_DRAG_END, 0, lp); };
    return n;
}

std::vector<wl::Point> curveLine(const ColorCurve& curve, const wl::Rect& g) {
    std::vector<wl::Point> points;
    points.reserve(129);
    // 129 samples give 128 equal steps, and both ends, 0 and 1, are hit exactly.
    for (int k = 0; k <= 128; ++k) {
        const float x = static_cast<float>(k) / 128.0f;
        int px = 0, py = 0;
        curvePointToPixel(g, x, evaluateCurveSpline(curve, x), px, py);
        points.push_back({px, py});
    }
    return points;
}

void paint(wl::WindowHandle w) {
    BufferedPaint buffer(w);
    wl::Dc& dc = buffer.dc();
    const wl::Rect client = buffer.clientRect();
    const wl::Rect g = graphOf(w);
    dc.fillRect(client, wl::rgb(39, 39, 39));
    dc.fillRect(g, wl::rgb(28, 28, 28));
    const wl::Pen grid{wl::rgb(59, 59, 59), 1};
    for (int k = 1; k <= 3; ++k) {
        const int x = g.left + static_cast<int>(std::lround(g.width() * k / 4.0));
        const int y = g.bottom - static_cast<int>(std::lround(g.height() * k / 4.0));
        dc.line({x, g.top}, {x, g.bottom}, grid);
        dc.line({g.left, y}, {g.right, y}, grid);
    }
    // The dotted diagonal, one pixel on and one off.
    const int steps = std::max(g.width(), g.height());
    for (int i = 0; i <= steps; i += 2) {
        const int x = g.left + static_cast<int>(std::lround(static_cast<double>(g.width()) * i / steps));
        const int y = g.bottom - static_cast<int>(std::lround(static_cast<double>(g.height()) * i / steps));
        dc.setPixel(x, y, wl::rgb(82, 82, 82));
    }
    LightingSettings* s = lighting();
    // Without settings only the background, grid and diagonal are painted.
    if (!s) return;
    const CurveBlock block = bakeColorCurves(*s);
    const int current = editor().channel;
    // The other channels come first and dimmed, so the current curve lies on top. Those still at
    // identity are left out, while the current one is drawn in any case.
    for (int c = 0; c < 4; ++c)
        if (c != current && !curveIsIdentity(block[static_cast<std::size_t>(c)]))
            dc.polyline(curveLine(block[static_cast<std::size_t>(c)], g), {dimmed(kChannelColours[c]), 1});
    dc.polyline(curveLine(block[static_cast<std::size_t>(current)], g), {kChannelColours[current], scaleForUi(w, 2)});
    const int size = scaleForUi(w, 4);
    const int n = curvePointCount(*s, current);
    for (int i = 0; i < n; ++i) {
        CurvePoint p = curvePoint(*s, current, i);
        int px = 0, py = 0;
        curvePointToPixel(g, p.x, p.y, px, py);
        // The extra 1 on the right and bottom centres the box on the point: a size of 4 gives 9 by
        // 9 pixels.
        const wl::Rect box{px - size, py - size, px + size + 1, py + size + 1};
        dc.fillRect(box, kChannelColours[current]);
        if (i == editor().gestures.drag) dc.frameRect(box, wl::rgb(232, 125, 13));
    }
}

void endDrag(wl::WindowHandle w) {
    EditorState& e = editor();
    LightingSettings* s = lighting();
    // A negative index means no drag. This makes the call harmless on a plain button release and
    // on the second entry caused by releasing the capture.
    if (!s || e.gestures.drag < 0) return;
    e.gestures.release(*s, e.channel, notifier(w));
    // The capture's end comes back here as WM_CAPTURECHANGED and finds no drag.
    if (wl::getCapture() == w) wl::releaseCapture();
    wl::invalidateRect(w, nullptr, false);
    log_stream::Line("CURVES EDIT").field("channel", e.channel).field("points", curvePointCount(*s, e.channel)).write();
}

std::intptr_t editorProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    EditorState& e = editor();
    LightingSettings* s = lighting();
    // Signed, because during a capture the pointer can be left of or above the window.
    const int x = static_cast<std::int16_t>(wl::loWord(static_cast<std::uintptr_t>(lp)));
    const int y = static_cast<std::int16_t>(wl::hiWord(static_cast<std::uintptr_t>(lp)));
    switch (m) {
    case wl::WM_LBUTTONDOWN:
        wl::setFocus(w);
        // The capture is taken only if the gesture accepts the press, so that moves and the
        // release outside the window still arrive here.
        if (s && e.gestures.press(*s, e.channel, graphOf(w), scaleForUi(w, 7), x, y, notifier(w))) {
            wl::setCapture(w);
            wl::invalidateRect(w, nullptr, false);
        }
        return 0;
    case wl::WM_MOUSEMOVE:
        if (s && e.gestures.drag >= 0 && wl::getCapture() == w &&
            e.gestures.move(*s, e.channel, graphOf(w), x, y, CurveNotify{}))
        {
            wl::invalidateRect(w, nullptr, false);
            notifier(w).changed(true);
        }
        return 0;
    case wl::WM_LBUTTONUP:
    case wl::WM_CAPTURECHANGED:
        // Button release and loss of capture end the drag the same way, so a drag broken off by
        // another window is also closed and logged.
        endDrag(w);
        return 0;
    // A double click and a right click both remove a point; the double click arrives only because
    // the class is registered with CS_DBLCLKS.
    case wl::WM_LBUTTONDBLCLK:
    case wl::WM_RBUTTONDOWN:
        if (s && e.gestures.remove(*s, e.channel, graphOf(w), scaleForUi(w, 7), x, y, notifier(w)))
            wl::invalidateRect(w, nullptr, false);
        return 0;
    case wl::WM_SETCURSOR:
        wl::setCursor(wl::PointerShape::cross);
        // Nonzero stops further handling, which could replace the cross with the default pointer.
        return 1;
    case wl::WM_ERASEBKGND:
        return 1;
    case wl::WM_PAINT:
        paint(w);
        return 0;
    default:
        return wl::defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

bool registerCurveEditorClass() {
    // An existing registration counts as success, so this may be called for each new editor.
    return wl::isClassRegistered(kCurveEditorClass) ||
           wl::registerClass(wl::WindowClass{kCurveEditorClass, editorProc, wl::CS_DBLCLKS, 0, false});
}

wl::WindowHandle createCurveEditor(wl::WindowHandle parent) {
    // Answers 0 when the class cannot be registered, so the caller has to check the handle.
    if (!registerCurveEditorClass()) return 0;
    return wl::createWindowEx(0, kCurveEditorClass, "Curves", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP, 0, 0, 300, 260,
                              parent, 0);
}

int curveChannel() { return editor().channel; }
// The channel indexes the colour table and the curve block, both read for 0 to 3, so other values
// are brought into that range. No repaint is requested here.
void setCurveChannel(int channel) { editor().channel = std::clamp(channel, 0, 3); }
bool curveDragActive() { return editor().gestures.drag >= 0; }

}  // namespace post_panel
