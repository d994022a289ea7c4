// Navigation picks: the GPU pick slot's consumers, the hover cache, CPU rays into the
// collision world, the fallback point over the sky, and framing the clicked surface.

#include "ui/navigation/navigation_picks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/process/log_stream.h"
#include "platform/wl/window.h"
#include "renderer/frame/state.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/walk/world_slot.h"

namespace navigation {

namespace {

using vec3::dot;
using vec3::length;
using vec3::normalize;

// Book-keeping for the consumers that share the renderer's single pick slot. A serial of 0 means
// that the consumer waits for nothing.
struct PickState {
    std::uint64_t serials[kPickConsumers] = {};
    HoverPickCache cache;
    std::int32_t hoverPixel[2] = {-1, -1};
    // Starts far in the past so that the first hover is not held back by the throttle.
    double hoverTimeMs = -1e9;
    std::int32_t logPixel[2] = {0, 0};
    LegacyPanAnchor legacyAnchor;
    std::uint64_t drawnHash = 0;
};

PickState& picks() {
    static PickState s;
    return s;
}

std::string triple(Vec3f p) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", p.x, p.y, p.z);
    return text;
}

bool viewportHasClient() {
    wl::Rect r{};
    return navState().viewport && wl::getClientRect(navState().viewport, r) && !r.empty();
}

// The collision world's hit along the ray through (x, y), up to 1e7 m.
bool cpuRay(int x, int y, Vec3f& point, float& distance) {
    walk::pollWalkCollisionWorld();
    const auto world = walk::installedWalkWorld();
    // No world gives the same false as a miss, so logNavigationHit looks for the world itself to
    // tell the two apart.
    if (!world) return false;
    Vec3f o, d;
    pixelRay(currentViewFrame(), float(x), float(y), o, d);
    const float origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    const walk::RayHit hit = world->rayCast(origin, dir, 1e7f);
    if (!hit.hit) return false;
    distance = hit.distance;
    point = o + d * hit.distance;
    return true;
}

// Without a usable scene box the point lies at the camera's own distance. From outside a box that
// the ray meets, it is the entry point. From inside, or when the ray misses, it lies as far away
// as the box's centre. The 0.2 m floor keeps the point off the eye.
Vec3f fallbackPoint(int x, int y) {
    const CameraState* c = camera();
    Vec3f o, d;
    pixelRay(currentViewFrame(), float(x), float(y), o, d);
    const float cameraDistance = c ? c->distance : 1;
    const NavigationHost& h = navigationHost();
    const auto box = h.robustSceneBox ? h.robustSceneBox() : std::nullopt;
    if (!box || box->second.x < box->first.x || box->second.y < box->first.y || box->second.z < box->first.z)
        return o + d * std::max(0.2f, cameraDistance);
    // Clip the ray against the box slabs.
    const float mn[3] = {box->first.x, box->first.y, box->first.z}, mx[3] = {box->second.x, box->second.y, box->second.z};
    const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    // The ray is in the box between the largest entry and the smallest exit of the three axes. For
    // a box of 0..10 on each axis, an eye at (-5, 5, 5) and a ray along +x, enter is 5 and exit
    // 15, which gives the point (0, 5, 5).
    float enter = -std::numeric_limits<float>::infinity(), exit = std::numeric_limits<float>::infinity();
    bool inside = true, missed = false;
    for (int a = 0; a < 3; ++a) {
        inside = inside && oo[a] >= mn[a] && oo[a] <= mx[a];
        // A ray parallel to this pair of faces never crosses them, and dividing by its direction
        // would blow up. It either runs between them, which limits nothing, or misses the box.
        if (std::fabs(dd[a]) < 1e-12f) {
            if (oo[a] < mn[a] || oo[a] > mx[a]) missed = true;
            continue;
        }
        float t0 = (mn[a] - oo[a]) / dd[a], t1 = (mx[a] - oo[a]) / dd[a];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        exit = std::min(exit, t1);
    }
    // A box wholly behind the eye has a negative exit, so raising enter to 0 puts it past exit and
    // counts as a miss.
    enter = std::max(enter, 0.0f);
    if (enter > exit) missed = true;
    const Vec3f centre = (box->first + box->second) * 0.5f;
    if (inside || missed || !(enter > 0)) return o + d * std::max(0.2f, length(centre - o));
    return o + d * enter;
}

}  // namespace

HoverPickCache& hoverCache() { return picks().cache; }
std::uint64_t& consumerSerial(PickConsumer consumer) { return picks().serials[consumer]; }
LegacyPanAnchor& legacyPanAnchor() { return picks().legacyAnchor; }
double lastHoverRequestMs() { return picks().hoverTimeMs; }

// The slot's own serial keeps counting, so an answer still under way meets zero serials here and
// is dropped.
void clearPicks() {
    PickState& p = picks();
    p = PickState{};
}

void afterFrameCameraUpdate() {
    // The hash is stored before the picks are collected, because a hover answer is tagged with it
    // when the host has no drawnViewHash.
    picks().drawnHash = currentViewHash();
    collectViewportPicks();
}

// The slot holds one request, so a new one replaces whatever was there. The serial handed out here
// is how collectViewportPicks later tells whose answer came back.
void requestViewportPick(int x, int y, int width, int height, PickConsumer consumer) {
    SurfacePickSlot& slot = surfacePickSlot();
    slot.requested = true;
    slot.x = x, slot.y = y, slot.viewWidth = width, slot.viewHeight = height;
    picks().serials[consumer] = ++slot.requestSerial;
    if (consumer == kLogPick) picks().logPixel[0] = x, picks().logPixel[1] = y;
    // Only a drawn frame answers a pick: a view resting at its sample limit draws again, so an
    // orbit or a pan waiting on its point moves the camera. A hover pick leaves the rest alone.
    if (consumer != kHoverPick && navigationHost().leaveSampleLimitIdle) navigationHost().leaveSampleLimitIdle();
}

void requestHoverPick(int x, int y) {
    const SurfacePickSlot& slot = surfacePickSlot();
    PickState& p = picks();
    // An untaken request of another consumer is not overwritten.
    if (slot.requested && p.serials[kHoverPick] != slot.requestSerial) return;
    int w = 0, h = 0;
    clientSize(w, h);
    if (!viewportHasClient() || x < 0 || y < 0 || x >= w || y >= h) return;
    requestViewportPick(x, y, w, h, kHoverPick);
    // The pixel is kept here as well, since another consumer may overwrite the slot's coordinates
    // before the hover answer is read.
    p.hoverPixel[0] = x, p.hoverPixel[1] = y;
    p.hoverTimeMs = nowMs();
}

void logOrbitPivot(const char* source) {
    const ViewportNavState& nav = navState();
    if (navigationLog())
        log_stream::Line("NAV ORBIT pivot")
            .field("source", source)
            .field("found", nav.pivotState == ViewportNavState::kPivotKnown ? 1 : 0)
            .write();
}

// Hands the slot's latest answer to the consumers waiting for it. It runs after each drawn frame
// and before each navigation point lookup, so every branch must cope with being called again for
// the same answer.
void collectViewportPicks() {
    const SurfacePickSlot& slot = surfacePickSlot();
    PickState& p = picks();
    ViewportNavState& nav = navState();
    const Vec3f point{slot.position[0], slot.position[1], slot.position[2]};
    // A later serial also ends the wait, since the slot has moved on. If the pivot asked as 7 and
    // a click as 8, answer 8 has arrived for both but is owned only by the click; the pivot must
    // then do without a GPU point.
    auto arrived = [&](PickConsumer c) { return p.serials[c] != 0 && slot.answerSerial >= p.serials[c]; };
    auto owned = [&](PickConsumer c) { return slot.answerSerial == p.serials[c]; };

    if (nav.pivotState == ViewportNavState::kPivotPending && arrived(kPivotPick)) {
        // Set before the fallbacks run: pickNavigationPoint below calls this function again, and a
        // state still pending would enter this branch without end.
        nav.pivotState = ViewportNavState::kPivotKnown;
        const NavigationHost& h = navigationHost();
        // The pivot falls back in order: the GPU hit, the centre of the selected objects, the
        // surface at the middle of the viewport, and last no pivot at all.
        if (owned(kPivotPick) && slot.hit) {
            nav.pivot = point;
        } else if (auto centre = h.selectedObjectsCenter ? h.selectedObjectsCenter() : std::nullopt) {
            nav.pivot = *centre;
        } else {
            int w = 0, hh = 0;
            clientSize(w, hh);
            const NavigationPoint c = pickNavigationPoint(w / 2, hh / 2);
            if (c.kind == 1 || c.kind == 3) nav.pivot = c.point;
            else nav.pivotState = ViewportNavState::kNoPivot;
        }
        logOrbitPivot("gpu");
    }
    if (arrived(kFocusPick)) {
        const CameraState* c = camera();
        LightingSettings* l = lighting();
        if (owned(kFocusPick) && slot.hit && c) {
            const ViewFrame f = currentViewFrame();
            // Focus is measured along the view direction, not along the ray: a point 4 m ahead and
            // 3 m to the side gives 4, not 5.
            const float depth = dot(point - f.eye, f.forward);
            if (std::isfinite(depth) && depth > 0 && l) {
                const float focus = std::clamp(depth, 0.05f, 10000.0f);
                (*l)[lighting::word::dofFocusDistance] = focus;
                char text[96];
                std::snprintf(text, sizeof text, "Focus distance set to %.2f m.", focus);
                setStatus(text);
                log_stream::Line("FOCUS PICK").field("depth", log_stream::formatDefault(focus)).write();
                if (navigationHost().refreshLabels) navigationHost().refreshLabels();
                // The focus click selects what it hit as well; asked once the pick is answered,
                // so the selection query never holds the pick back.
                if (navigationHost().requestSelectionAt)
                    navigationHost().requestSelectionAt(slot.x, slot.y, slot.viewWidth, slot.viewHeight);
            }
        } else {
            setStatus("Pick focus: no surface there (sky / background).");
        }
        // Clearing the serial keeps the next frame from handling the same answer again.
        p.serials[kFocusPick] = 0;
    }
    if (arrived(kClickPick)) {
        // A miss or a replaced pick withdraws the clicked point, and frameSelectedSurface then
        // asks for a new click.
        nav.hasClickedPoint = owned(kClickPick) && slot.hit;
        if (nav.hasClickedPoint) nav.clickedPoint = point;
        p.serials[kClickPick] = 0;
    }
    if (arrived(kHoverPick)) {
        if (owned(kHoverPick)) {
            const NavigationHost& h = navigationHost();
            // The answer belongs to the picture that was drawn, so it carries that view's hash. If
            // the camera has moved since, the hash no longer matches and pickNavigationPoint
            // passes the entry over.
            p.cache = {true, slot.hit, p.hoverPixel[0], p.hoverPixel[1], h.drawnViewHash ? h.drawnViewHash() : p.drawnHash,
                       point};
        }
        p.serials[kHoverPick] = 0;
    }
    if (arrived(kPanPick)) {
        // Only a real hit moves the anchor; after a miss the pan goes on with the anchor it has.
        if (owned(kPanPick) && slot.hit) {
            p.legacyAnchor = {true, point};
            CursorPanState& pan = cursorPan();
            pan.anchor = point;
            pan.anchorValid = true;
            correctPanDepth(point);
        }
        p.serials[kPanPick] = 0;
    }
    if (arrived(kLogPick)) {
        if (owned(kLogPick) && camera()) {
            const float distance = slot.hit ? length(point - cameraEyePosition(*camera())) : -1;
            log_stream::Line("NAV HIT source=gpu")
                .field("x", std::uint32_t(p.logPixel[0]))
                .field("y", std::uint32_t(p.logPixel[1]))
                .field("hit", slot.hit ? 1 : 0)
                .field("distance", log_stream::formatDefault(distance))
                .write();
        }
        p.serials[kLogPick] = 0;
    }
}

// Ray through the centre of a pixel, hence the added 0.5. tanHalf spans half the width, and
// dividing by the aspect gives the vertical half. With a width of 1000 and tanHalf 0.5, x = 0
// gives sx = -0.4995. Pixel rows grow downwards, so sy is negated.
void pixelRay(const ViewFrame& f, float x, float y, Vec3f& origin, Vec3f& direction) {
    origin = f.eye;
    const float sx = ((x + 0.5f) / float(f.width) * 2 - 1) * f.tanHalf;
    const float sy = -((y + 0.5f) / float(f.height) * 2 - 1) * f.tanHalf / f.aspect;
    const Vec3f d = f.forward + f.right * sx + f.up * sy;
    const float len = length(d);
    direction = len > 1e-20f ? d / len : Vec3f{};
}

NavigationPoint pickNavigationPoint(int x, int y) {
    NavigationPoint result;
    if (!camera()) return result;
    // Collecting first lets an answer that has just come in fill the cache before it is read.
    collectViewportPicks();
    const HoverPickCache& cache = picks().cache;
    // The cache serves a gesture that starts within 2 pixels of the hover in an unchanged view. A
    // cached miss is returned as kind 2 without trying the CPU ray, so its point is not a surface.
    if (cache.valid && cache.viewHash == currentViewHash() && std::abs(x - cache.x) <= 2 && std::abs(y - cache.y) <= 2) {
        result.kind = cache.hit ? 1 : 2;
        result.point = cache.point;
        return result;
    }
    float distance = 0;
    if (cpuRay(x, y, result.point, distance)) result.kind = 3;
    return result;
}

Vec3f navigationPointAt(int x, int y, NavigationPoint* from) {
    const NavigationPoint p = pickNavigationPoint(x, y);
    if (from) *from = p;
    if (p.kind == 1 || p.kind == 3) return p.point;
    return fallbackPoint(x, y);
}

// Distance in pixels between (x, y) and where the point now appears, or -1 when it is level with
// or behind the eye. It inverts pixelRay, so a point on the ray of (x, y) gives about 0 while the
// view stays the same.
float projectionDrift(Vec3f point, float x, float y) {
    const ViewFrame f = currentViewFrame();
    const Vec3f v = point - f.eye;
    const float depth = dot(v, f.forward);
    if (depth <= 1e-6f) return -1;
    const float px = (dot(v, f.right) / (f.tanHalf * depth) + 1) * 0.5f * float(f.width) - 0.5f;
    const float py = (-dot(v, f.up) * f.aspect / (f.tanHalf * depth) + 1) * 0.5f * float(f.height) - 0.5f;
    return std::hypot(px - x, py - y);
}

void frameSelectedSurface() {
    if (viewportLocked()) return;
    const NavigationHost& h = navigationHost();
    // Selected objects come first; the clicked surface is used only when the host framed nothing.
    if (h.frameSelection && h.frameSelection()) return;
    ViewportNavState& nav = navState();
    if (!nav.hasClickedPoint) {
        setStatus("Frame selection: Ctrl+click a surface (or pick an object in the Objects tab) first.");
        return;
    }
    CameraState& c = *camera();
    // The eye is worked out from the record, so it must be read before focus and distance change.
    const Vec3f eye = cameraEyePosition(c);
    c.focus = nav.clickedPoint;
    // Halves the distance to the surface: from 40 m away the camera ends 20 m from it. The angles
    // stay as they were.
    c.distance = std::clamp(length(eye - nav.clickedPoint) * 0.5f, 1.0f, 200.0f);
    postCameraChanged();
    setStatus("Framed the selected surface (F).");
}

// Writes the CPU result at once and asks for a GPU pick at the same pixel, whose own line follows
// when the answer arrives, so the two can be compared.
void logNavigationHit(int x, int y) {
    const CameraState* c = camera();
    if (!navigationLog() || !c) return;
    const Vec3f eye = cameraEyePosition(*c);
    walk::pollWalkCollisionWorld();
    if (walk::installedWalkWorld()) {
        Vec3f point;
        float distance = -1;
        const bool hit = cpuRay(x, y, point, distance);
        log_stream::Line("NAV HIT source=cpu")
            .field("x", std::uint32_t(x))
            .field("y", std::uint32_t(y))
            .field("hit", hit ? 1 : 0)
            .field("distance", log_stream::formatDefault(hit ? distance : -1))
            .write();
    } else {
        // A hit of -1 marks a world that is not there, as opposed to 0 for a ray that met nothing.
        log_stream::writeLine("NAV HIT source=cpu x=" + std::to_string(std::uint32_t(x)) + " y=" +
                              std::to_string(std::uint32_t(y)) + " hit=-1 distance=-1 (no collision world yet)");
    }
    log_stream::Line("NAV CAMERA")
        .field("eye", triple(eye))
        .field("focus", triple(c->focus))
        .field("distance", log_stream::formatDefault(c->distance))
        .field("azimuth", log_stream::formatDefault(c->azimuth))
        .field("elevation", log_stream::formatDefault(c->elevation))
        .write();
    if (viewportHasClient()) {
        int w = 0, h = 0;
        clientSize(w, h);
        requestViewportPick(x, y, w, h, kLogPick);
    }
}

}  // namespace navigation
