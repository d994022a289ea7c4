// Camera motions of the viewport.

#include "ui/navigation/camera_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/process/log_stream.h"
#include "app/records/camera_basis.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/frame/state.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_picks.h"  // circle: pans and zooms take their points from the picks, whose pan result corrects the pan
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/panel_helpers.h"
#include "ui/navigation/walk/world_slot.h"

namespace navigation {

namespace {

using vec3::cross;
using vec3::dot;
using vec3::length;
using vec3::normalize;

constexpr float kPi = 3.14159265358979323846f;

bool shiftHeld() { return wl::getKeyState(wl::VK_SHIFT) < 0; }
bool ctrlHeld() { return wl::getKeyState(wl::VK_CONTROL) < 0; }

// Without lighting settings the view falls back to 45 degrees.
float fieldOfView() {
    const LightingSettings* l = lighting();
    return l ? (*l)[lighting::word::fieldOfView] : 45.0f;
}

std::string triple(Vec3f p) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", p.x, p.y, p.z);
    return text;
}

}  // namespace

// An explicit view stores its eye; otherwise the eye is derived by stepping back from the focus by
// the distance. Code that moves the camera has to update whichever of the two is in force.
Vec3f cameraEyePosition(const CameraState& c) {
    if (c.explicitView) return c.eye;
    return c.focus + cameraBasisFromAngles(c.azimuth, c.elevation, c.roll).back * c.distance;
}

Vec3f cameraForward(const CameraState& c) {
    if (c.explicitView) return normalize(c.forward);
    return cameraBasisFromAngles(c.azimuth, c.elevation, c.roll).forward;
}

ViewFrame computeViewFrame(const CameraState& c, float fov, int width, int height) {
    ViewFrame f;
    f.eye = cameraEyePosition(c);
    if (c.explicitView) {
        f.forward = normalize(c.forward);
        // The stored up vector need not be square to the view direction: right is taken from it
        // first, and up is then rebuilt from right and forward. It must not be parallel to
        // forward, or the cross product has no direction.
        f.right = normalize(cross(f.forward, c.up));
        f.up = cross(f.right, f.forward);
    } else {
        const CameraBasis b = cameraBasisFromAngles(c.azimuth, c.elevation, c.roll);
        f.forward = b.forward, f.right = b.right, f.up = b.up;
    }
    // At least one pixel each way, so that the aspect division has a non-zero divisor.
    f.width = std::max(width, 1);
    f.height = std::max(height, 1);
    // The field of view is in degrees: 90 gives a tangent of 1. The clamp keeps the half angle at
    // 85 degrees or less, away from where the tangent grows without bound.
    f.tanHalf = std::tan(std::clamp(fov, 1.0f, 170.0f) * 0.5f * kPi / 180.0f);
    f.aspect = float(f.width) / float(f.height);
    return f;
}

ViewFrame currentViewFrame() {
    int w = 1, h = 1;
    clientSize(w, h);
    const CameraState* c = camera();
    return c ? computeViewFrame(*c, fieldOfView(), w, h) : ViewFrame{};
}

// FNV-1a over the raw bytes of everything listed here. A camera value missing from the list would
// not change the hash. The comparison is bitwise, so 0.0 and -0.0 count as different views.
std::uint64_t viewHash(const CameraState& c, float fov, int width, int height) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    };
    // Copying the floats into an array keeps padding bytes of the camera record out of the hash.
    const float pose[] = {c.azimuth, c.elevation, c.distance, c.focus.x, c.focus.y, c.focus.z, c.roll,
                          c.eye.x,   c.eye.y,     c.eye.z,    c.forward.x, c.forward.y, c.forward.z,
                          c.up.x,    c.up.y,      c.up.z};
    mix(pose, sizeof pose);
    const unsigned char flag = c.explicitView ? 1 : 0;
    mix(&flag, 1);
    mix(&fov, sizeof fov);
    mix(&width, sizeof width);
    mix(&height, sizeof height);
    return h;
}

std::uint64_t currentViewHash() {
    const CameraState* c = camera();
    // 0 stands for no camera.
    if (!c) return 0;
    int w = 1, h = 1;
    clientSize(w, h);
    return viewHash(*c, fieldOfView(), w, h);
}

void panByPixels(CameraState& c, float dx, float dy, float depth, float tanHalf, int width) {
    const CameraBasis b = cameraBasisFromAngles(c.azimuth, c.elevation, c.roll);
    // World units per pixel at the given depth: with depth 10, tanHalf 0.5 and a width of 1000
    // this is 0.01. A drag of 50 pixels to the right then moves the focus 0.5 to the left, so the
    // surface at that depth follows the cursor.
    const float s = std::max(0.05f, depth) * 2 * tanHalf / float(width < 2 ? 1 : width);
    c.focus = c.focus + b.right * (-dx * s) + b.up * (dy * s);
    c.explicitView = false;
}

// Measures the eye's offset from the point along the old view axes and lays the same lengths along
// the turned axes. The point thus keeps its place in the picture while the camera swings round it.
// With the eye itself as the point, the offset is zero and the camera turns on the spot.
void rotateAboutPoint(CameraState& c, Vec3f point, float dAzimuth, float dElevation) {
    const CameraBasis b0 = cameraBasisFromAngles(c.azimuth, c.elevation, c.roll);
    const Vec3f offset = cameraEyePosition(c) - point;
    const float along[3] = {dot(offset, b0.forward), dot(offset, b0.right), dot(offset, b0.up)};
    c.azimuth += dAzimuth;
    // The limit applies to the result: from 1.4, a step of 0.2 ends at 1.45. The new basis is
    // built afterwards, so the eye turns only by the part that was allowed.
    c.elevation = std::clamp(c.elevation + dElevation, -1.45f, 1.45f);
    const CameraBasis b1 = cameraBasisFromAngles(c.azimuth, c.elevation, c.roll);
    const Vec3f eye = point + b1.forward * along[0] + b1.right * along[1] + b1.up * along[2];
    // The focus is placed again so that stepping back from it by the distance leads to the new
    // eye.
    c.focus = eye + b1.forward * c.distance;
}

// Scales the eye's distance to the point by the factor, along the line between them, and returns
// the ratio actually used. A return of exactly 1 means that the camera was left untouched, and
// wheelDollyCamera relies on this.
float dollyTowards(CameraState& c, Vec3f point, float factor) {
    const Vec3f eye = cameraEyePosition(c);
    const float m = length(eye - point);
    // The negated comparison also catches NaN.
    if (m <= 1e-6f || !(factor > 0) || !std::isfinite(factor)) return 1;
    // A bound the camera is already beyond is not enforced.
    const float lo = std::min(0.05f, m), hi = std::max(4000.0f, m);
    float ratio = std::clamp(m * factor, lo, hi) / m;
    if (std::fabs(ratio - 1) < 1e-7f) return 1;
    const Vec3f forward = cameraForward(c);
    const Vec3f newEye = point + (eye - point) * ratio;
    // The focus moves to the point's depth on the view axis, so later motions that use the
    // distance work at the scale of what was zoomed at.
    c.distance = std::max(0.05f, dot(point - newEye, forward));
    c.focus = newEye + forward * c.distance;
    c.explicitView = false;
    return ratio;
}

// --- Fly keys ------------------------------------------------------------------------------

void FlyKeyState::press(std::int32_t bit, double timeMs) {
    // A repeated press of a held key must not restart its clock, or the time since the first press
    // would be lost.
    if (heldMask & bit) return;
    heldMask |= bit;
    for (int i = 0; i < 6; ++i)
        if (bit == (1 << i)) pressTime[i] = timeMs;
}

void FlyKeyState::release(std::int32_t bit, double timeMs) {
    if (!(heldMask & bit)) return;
    for (int i = 0; i < 6; ++i)
        if (bit == (1 << i)) heldSeconds[i] += float(std::max(0.0, timeMs - pressTime[i]) / 1000);
    // Remembers a key that went down and up between two ticks. Pressed at 100 ms and released at
    // 130, it still gives the next take 0.03 seconds and its active bit.
    pressedMask |= bit;
    heldMask &= ~bit;
}

void FlyKeyState::releaseAll(double timeMs) {
    for (int i = 0; i < 6; ++i) release(1 << i, timeMs);
}

// Returns how long each key was held since the previous take and starts the count again. A key
// pressed at 1000 and still down gives 0.016 s at 1016 and another 0.016 s at 1032, so no time is
// counted twice.
FlyKeyDurations FlyKeyState::take(double nowMs, float maxSeconds) {
    FlyKeyDurations d;
    for (int i = 0; i < 6; ++i) {
        const std::int32_t bit = 1 << i;
        float s = heldSeconds[i];
        if (heldMask & bit) {
            s += float(std::max(0.0, nowMs - pressTime[i]) / 1000);
            // A press stamped later than this take keeps its own later start.
            pressTime[i] = std::max(nowMs, pressTime[i]);
        }
        // Time beyond the maximum is discarded, not carried into the next take.
        d.seconds[i] = std::clamp(s, 0.0f, maxSeconds);
        heldSeconds[i] = 0;
        if ((heldMask | pressedMask) & bit) d.activeMask |= bit;
        d.longest = std::max(d.longest, d.seconds[i]);
    }
    pressedMask = 0;
    return d;
}

FlyKeyState& flyKeys() {
    static FlyKeyState state;
    return state;
}

// Each bit is 1 shifted by the key's slot in FlyKeyState. flyKeysTick reads the slots in this
// order as forward, back, left, right, down and up, so the two must change together.
std::int32_t flyKeyBit(std::uintptr_t key) {
    switch (key) {
    case 'W': case wl::VK_UP: return 1;
    case 'S': case wl::VK_DOWN: return 2;
    case 'A': case wl::VK_LEFT: return 4;
    case 'D': case wl::VK_RIGHT: return 8;
    case 'Q': return 16;
    case 'E': return 32;
    default: break;
    }
    // The page keys fly only when the host provides the hook and it says so.
    const bool pages = navigationHost().pageKeysFly && navigationHost().pageKeysFly();
    if (pages && key == wl::VK_NEXT) return 16;
    if (pages && key == wl::VK_PRIOR) return 32;
    return 0;
}

double keyEventTimeMs() {
    // Unsigned 32-bit subtraction gives the right age across a wrap of the message clock. The age
    // is then taken off nowMs, the clock that flyKeysTick passes to take, so a message handled 30
    // ms late counts from when it was sent; at most 1000 ms are taken off.
    const std::uint32_t age = std::uint32_t(wl::clockMs()) - wl::getMessageTime();
    return nowMs() - double(std::min<std::uint32_t>(age, 1000));
}

void flyKeysTick() {
    ViewportNavState& nav = navState();
    FlyKeyState& keys = flyKeys();
    // Walking stops the timer but leaves the key state alone, whereas the stop below also clears
    // it.
    if (nav.walkOn || nav.walkPending) {
        if (nav.viewport) wl::killTimer(nav.viewport, kFlyTimer);
        return;
    }
    CameraState* c = camera();
    if (!c || viewportLocked() || !keys.any()) {
        if (nav.viewport) wl::killTimer(nav.viewport, kFlyTimer);
        keys = FlyKeyState{};
        return;
    }
    // After a stall, one tick flies for at most one second.
    const FlyKeyDurations d = keys.take(nowMs(), 1.0f);
    float speed = navigationSpeed();
    if (shiftHeld()) speed *= 4;
    // With Shift and Ctrl both down the two factors cancel out to normal speed.
    if (ctrlHeld()) speed *= 0.25f;
    Vec3f fwd = cameraForward(*c);
    if (!nav.moveInViewDirection) {
        // Level flight drops the vertical part and restores unit length, so looking down does not
        // slow it. Looking almost straight up or down leaves no heading, and the forward and back
        // keys then do nothing.
        const float h = std::hypot(fwd.x, fwd.y);
        fwd = h > 1e-4f ? Vec3f{fwd.x / h, fwd.y / h, 0} : Vec3f{};
    }
    // Built with zero roll, so that flying sideways ignores a tilted camera.
    const Vec3f right = cameraBasisFromAngles(c->azimuth, c->elevation, 0).right;
    const Vec3f up{0, 0, 1};
    Vec3f m = fwd * (d.seconds[0] - d.seconds[1]) + right * (d.seconds[3] - d.seconds[2]) +
              up * (d.seconds[5] - d.seconds[4]);
    // Two keys together move no farther than one held as long.
    const float L = length(m);
    // Two perpendicular directions held for 0.016 s add up to about 0.023 and are scaled back to
    // 0.016.
    if (L > d.longest && L > 0) m = m * (d.longest / L);
    const Vec3f move = m * speed;
    // Opposite keys cancel out; without a move no camera change is posted.
    if (dot(move, move) < 1e-14f) return;
    c->focus = c->focus + move;
    // In an explicit view the eye is stored separately and has to travel with the focus.
    if (c->explicitView) c->eye = c->eye + move;
    postCameraChanged();
}

// --- Wheel zoom ----------------------------------------------------------------------------

WheelZoomState& wheelZoom() {
    static WheelZoomState state;
    return state;
}

bool beginWheelZoom(int x, int y, int delta) {
    int w = 0, h = 0;
    clientSize(w, h);
    wl::Rect r{};
    const bool hasClient = navState().viewport && wl::getClientRect(navState().viewport, r) && !r.empty();
    if (!cursorNavigationApplies() || !hasClient) return false;
    // A position outside the view zooms at its centre instead.
    if (x < 0 || y < 0 || x >= w || y >= h) x = w / 2, y = h / 2;
    WheelZoomState& z = wheelZoom();
    const float notches = float(delta) / 120.0f;
    // A notch somewhere else first finishes the zoom still running.
    if (z.pending != 0 && (std::abs(x - z.wheelPixel[0]) > 2 || std::abs(y - z.wheelPixel[1]) > 2)) {
        const float all = z.pending;
        z.pending = 0;
        wheelDollyCamera(all);
    }
    // The pivot is chosen only when a zoom starts; further notches at the same place keep it, so
    // the target does not shift while the camera moves.
    if (z.pending == 0) {
        NavigationPoint from;
        z.pivot = navigationPointAt(x, y, &from);
        z.pivotSource = from.kind;
        if (from.kind != 1 && from.kind != 2) requestHoverPick(x, y);
    }
    // Pending is the logarithm of the remaining distance factor, which lets notches simply add up.
    // One notch of +120 gives exp(-ln 1.1), about 0.91 of the distance, and two give about 0.83.
    z.pending += -notches * std::log(1.1f);
    z.wheelPixel[0] = x, z.wheelPixel[1] = y;
    z.lastTickMs = nowMs();
    wl::setTimer(navState().viewport, kWheelTimer, 10);
    return true;
}

void wheelDollyCamera(float x) {
    CameraState* c = camera();
    if (!c || x == 0) return;
    WheelZoomState& z = wheelZoom();
    const float ratio = dollyTowards(*c, z.pivot, std::exp(x));
    // A ratio of 1 means that the dolly could not move, so the rest of the zoom is dropped and the
    // tick can end.
    if (ratio == 1) z.pending = 0;
    // Zooming toward the cached point keeps it under the cursor: the cache stays good.
    HoverPickCache& cache = hoverCache();
    // The hash is renewed only for a cache entry within 2 pixels of the wheel position. It must
    // also hold the pivot itself to within 0.001, or be a miss while the pivot came from source 2.
    if (cache.valid && std::abs(cache.x - z.wheelPixel[0]) <= 2 && std::abs(cache.y - z.wheelPixel[1]) <= 2 &&
        ((cache.hit && length(cache.point - z.pivot) <= 0.001f) || (!cache.hit && z.pivotSource == 2)))
        cache.viewHash = currentViewHash();
    postCameraChanged();
}

void wheelZoomTick() {
    WheelZoomState& z = wheelZoom();
    const wl::WindowHandle view = navState().viewport;
    if (viewportLocked()) {
        z.pending = 0;
        if (view) wl::killTimer(view, kWheelTimer);
        return;
    }
    const double now = nowMs();
    // The cap of 0.1 s keeps a late tick from swallowing most of the zoom in one jump.
    const float dt = float(std::clamp((now - z.lastTickMs) / 1000.0, 0.0, 0.1));
    z.lastTickMs = now;
    if (z.pending != 0) {
        // Takes a share that depends on the elapsed time, so the pace does not hang on the timer's
        // regularity: 10 ms takes about 18 percent of what is left.
        float step = dt > 0 ? (1 - std::exp(-dt / 0.05f)) * z.pending : z.pending;
        // The shares alone would only approach zero. Taking a small remainder whole makes pending
        // exactly 0, which the test below needs to stop the timer.
        if (std::fabs(z.pending - step) < 0.001f) step = z.pending;
        z.pending -= step;
        wheelDollyCamera(step);
    }
    if (z.pending == 0) {
        if (view) wl::killTimer(view, kWheelTimer);
        if (navigationLog()) {
            const CameraState* c = camera();
            const float distance = c ? length(cameraEyePosition(*c) - z.pivot) : -1;
            log_stream::Line("NAV WHEEL settled mode=hx")
                .field("source", z.pivotSource)
                .field("target", triple(z.pivot))
                .field("target_distance", log_stream::formatDefault(distance))
                .write();
            logNavigationHit(z.wheelPixel[0], z.wheelPixel[1]);
        }
    }
}

// --- Cursor pan ----------------------------------------------------------------------------

CursorPanState& cursorPan() {
    static CursorPanState state;
    return state;
}

bool beginCursorPan(int x, int y) {
    if (!cursorNavigationApplies()) return false;
    const CameraState* c = camera();
    NavigationPoint from;
    const Vec3f point = navigationPointAt(x, y, &from);
    CursorPanState& pan = cursorPan();
    pan.anchor = point;
    pan.anchorValid = from.kind == 1 || from.kind == 3;
    // Depth is measured along the view direction, not straight to the point, because that is the
    // scale panByPixels uses.
    pan.depth = std::max(0.05f, dot(point - cameraEyePosition(*c), cameraForward(*c)));
    pan.movedPixels[0] = pan.movedPixels[1] = 0;
    pan.active = true;
    // Starts with the depth at hand and asks for a pick when the point is of neither kind 1 nor
    // kind 2; correctPanDepth later makes up the difference.
    pan.depthCorrectionWanted = from.kind != 1 && from.kind != 2;
    if (pan.depthCorrectionWanted) {
        int w = 0, h = 0;
        clientSize(w, h);
        requestViewportPick(x, y, w, h, kPanPick);
    }
    ViewportNavState& nav = navState();
    nav.dragMode = ViewportNavState::kCursorPan;
    nav.lastMouse[0] = x, nav.lastMouse[1] = y;
    if (nav.viewport) wl::setCapture(nav.viewport);
    // Ends a running zoom, which would otherwise keep moving the camera during the pan.
    wheelZoom().pending = 0;
    return true;
}

void cursorPanMove(int x, int y) {
    collectViewportPicks();
    ViewportNavState& nav = navState();
    CameraState* c = camera();
    CursorPanState& pan = cursorPan();
    // The depth pick follows the cursor until the renderer takes it: taken later at the pan's
    // first pixel, it would measure a surface the pan has already moved away from.
    SurfacePickSlot& slot = surfacePickSlot();
    // The serial test makes sure that the waiting request is the pan's own and not another
    // consumer's.
    if (pan.depthCorrectionWanted && slot.requested && slot.requestSerial == consumerSerial(kPanPick))
        slot.x = x, slot.y = y;
    if (c && (x != nav.lastMouse[0] || y != nav.lastMouse[1]) && pan.active) {
        const ViewFrame f = currentViewFrame();
        const float dx = float(x - nav.lastMouse[0]), dy = float(y - nav.lastMouse[1]);
        panByPixels(*c, dx, dy, pan.depth, f.tanHalf, f.width);
        // The running total lets correctPanDepth redo the whole pan at the right depth.
        pan.movedPixels[0] += dx, pan.movedPixels[1] += dy;
        postCameraChanged();
    }
    nav.lastMouse[0] = x, nav.lastMouse[1] = y;
}

// Replaces the pan's provisional depth by the picked one and adds the movement that was missing.
// At depth 10 with a hit at 15, k is 0.5: after 40 pixels another 20 are panned at depth 10, which
// equals 40 pixels at depth 15.
void correctPanDepth(Vec3f hit) {
    CursorPanState& pan = cursorPan();
    CameraState* c = camera();
    if (!pan.depthCorrectionWanted || !pan.active || navState().dragMode != ViewportNavState::kCursorPan || !c) return;
    // Cleared before the depth is tested, so a hit behind the camera also uses up the one
    // correction.
    pan.depthCorrectionWanted = false;
    const float f = dot(hit - cameraEyePosition(*c), cameraForward(*c));
    if (!(f > 0)) return;
    const float d = std::max(0.05f, f), k = d / pan.depth - 1;
    if (std::fabs(k) > 1e-6f) {
        const ViewFrame frame = currentViewFrame();
        panByPixels(*c, k * pan.movedPixels[0], k * pan.movedPixels[1], pan.depth, frame.tanHalf, frame.width);
    }
    // Set only after the extra pan, which is reckoned in the old depth.
    pan.depth = d;
    postCameraChanged();
}

void endCursorPan(int x, int y) {
    ViewportNavState& nav = navState();
    CursorPanState& pan = cursorPan();
    nav.dragMode = ViewportNavState::kNone;
    pan.active = false;
    // Capture is released only while this view still holds it, so another window's capture is not
    // ended.
    if (nav.viewport && wl::getCapture() == nav.viewport) wl::releaseCapture();
    if (navigationLog() && pan.anchorValid && camera())
        log_stream::Line("NAV PAN end mode=hx")
            .field("drift_px", log_stream::formatDefault(projectionDrift(pan.anchor, float(x), float(y))))
            .field("depth", log_stream::formatDefault(pan.depth))
            .write();
}

// --- Orbit and drags -----------------------------------------------------------------------

void beginPointOrbit(int x, int y) {
    ViewportNavState& nav = navState();
    const NavigationPoint p = pickNavigationPoint(x, y);
    if (p.kind == 1 || p.kind == 3) {
        nav.pivot = p.point;
        nav.pivotState = ViewportNavState::kPivotKnown;
        logOrbitPivot("cpu");
        return;
    }
    // For kind 2 the pivot is the centre of the selection, else whatever lies at the middle of the
    // view, else none.
    if (p.kind == 2) {
        const NavigationHost& h = navigationHost();
        if (auto centre = h.selectedObjectsCenter ? h.selectedObjectsCenter() : std::nullopt) {
            nav.pivot = *centre;
            nav.pivotState = ViewportNavState::kPivotKnown;
            logOrbitPivot("selection");
            return;
        }
        int w = 0, hh = 0;
        clientSize(w, hh);
        const NavigationPoint centre = pickNavigationPoint(w / 2, hh / 2);
        if (centre.kind == 1 || centre.kind == 3) {
            nav.pivot = centre.point;
            nav.pivotState = ViewportNavState::kPivotKnown;
        } else {
            nav.pivotState = ViewportNavState::kNoPivot;
        }
        logOrbitPivot("cpu");
        return;
    }
    int w = 0, hh = 0;
    clientSize(w, hh);
    wl::Rect r{};
    // Nothing was found directly, so a pick is requested and the pivot stays pending. An empty
    // view cannot be picked and gets no pivot.
    if (nav.viewport && wl::getClientRect(nav.viewport, r) && !r.empty()) {
        requestViewportPick(x, y, w, hh, kPivotPick);
        nav.pivotState = ViewportNavState::kPivotPending;
    } else {
        nav.pivotState = ViewportNavState::kNoPivot;
        logOrbitPivot("none");
    }
}

void pivotOrbitStep(int x, int y) {
    ViewportNavState& nav = navState();
    CameraState* c = camera();
    if (!c) return;
    const Vec3f eye = cameraEyePosition(*c);
    Vec3f pivot = nav.pivot;
    // A far pivot turns the view as if it were 25 m away along the same line.
    if (length(pivot - eye) > 25) pivot = eye + normalize(pivot - eye) * 25.0f;
    const float w = length(pivot - eye);
    // Beyond 5 units the angle per pixel shrinks with the distance, so the eye travels about 0.03
    // per pixel at any radius: at 10 the rate is 0.003. Both formulas give 0.006 at 5, so the
    // speed does not jump there.
    const float rate = w > 5 ? 0.03f / w : 0.006f;
    // The step is tried on a copy, so a blocked one leaves the real camera as it was.
    CameraState moved = *c;
    rotateAboutPoint(moved, pivot, float(nav.lastMouse[0] - x) * rate, float(y - nav.lastMouse[1]) * rate);
    bool blocked = false;
    if (nav.sceneIsInterior) {
        if (const auto world = walk::installedWalkWorld()) {
            const Vec3f e1 = cameraEyePosition(moved), v = e1 - eye;
            const float n = length(v);
            if (n > 1e-6f) {
                const float o[3] = {eye.x, eye.y, eye.z}, d[3] = {v.x, v.y, v.z};
                // The direction is the unscaled step, so 1 reaches the new eye and the added part
                // looks 0.12 further. For a step of 0.3 the limit is 1.4, or 0.42 in all.
                blocked = world->rayCast(o, d, 1 + 0.12f / n).hit;
            }
        }
    }
    if (!blocked) {
        *c = moved;
        postCameraChanged();
    }
    // Advances even when the step was blocked, so that refused mouse movement does not pile up
    // into a later jump.
    nav.lastMouse[0] = x, nav.lastMouse[1] = y;
}

void dragStep(std::int32_t mode, int dx, int dy) {
    CameraState* c = camera();
    if (!c) return;
    if (mode == ViewportNavState::kDolly) {
        // A power makes equal drags scale equally from any distance: 100 pixels multiply it by
        // about 1.49, and dragging back undoes this unless a limit was reached.
        c->distance = std::clamp(c->distance * std::pow(1.004f, float(dy)), 0.05f, 200.0f);
    } else if (mode == ViewportNavState::kFieldOfView) {
        if (LightingSettings* l = lighting()) {
            float& fov = (*l)[lighting::word::fieldOfView];
            fov = std::clamp(fov + 0.15f * float(dy), 15.0f, 100.0f);
            refreshFocalLengthRow();
            if (navigationHost().refreshLabels) navigationHost().refreshLabels();
        }
    } else {
        // Every other mode looks around: turning about the eye's own position changes the
        // direction and leaves the eye in place.
        rotateAboutPoint(*c, cameraEyePosition(*c), -float(dx) * 0.004f, float(dy) * 0.004f);
    }
    postCameraChanged();
}

}  // namespace navigation
