// The gizmo's drag step on an object of 4,096 instances (the delta, the overrides, the world
// matrices and the renderer's application) beside a bare applyInstanceTransforms of the same
// matrices, best of the rounds.
// Prints: GIZMO APPLY instances=4096 apply_ms=… bind_ms=… ratio=…
// Also the overlay's repaint during a drag (gizmoOverlayBench below).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"
#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/view.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/objects/objects_model.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, because the steps timed here can be shorter than one.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

// Sets up a real renderer and binds the gizmo to it through callbacks, then times two things on
// the same instances: a whole dragGizmoTo step, and the renderer call alone. Their quotient shows
// what the gizmo adds on top of the renderer.
void gizmoApplyBench() {
    constexpr std::uint32_t kInstances = 4096;
    tiny_scene::Builder builder;
    const std::uint32_t mesh = builder.quad(0.2f);
    // Instance i stands in column i % 64 and row i / 64, so the last one, 4095, is at (18.9, 18.9,
    // 0), just inside the bounds given below.
    for (std::uint32_t i = 0; i < kInstances; ++i)
        builder.place(mesh, tiny_scene::translation(float(i % 64) * 0.3f, float(i / 64) * 0.3f, 0));
    Renderer r(0, builder.asset(), std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 64, 64);

    SceneObjects model;
    ObjectItem item;
    item.key = item.name = "scatter";
    item.ranges = {{0, kInstances}};
    item.instanceCount = kInstances;
    model.items = {item};
    model.instanceCount = kInstances;
    // Comes after the items and the count are filled in, and before the model is copied for
    // installSceneObjects, so the callback's model and the installed copy agree.
    model.rebuildInstanceIndex();
    SceneAccessCallbacks a;
    a.sceneObjects = [&] { return &model; };
    // A fixed box that does not follow the drag. Its centre, (9.5, 9.5, 0), is the point projected
    // as the pivot below, so change both together.
    a.instanceBounds = [&](const std::vector<InstanceRange>&, Vec3f& lo, Vec3f& hi) {
        lo = {0, 0, -0.1f};
        hi = {19, 19, 0.1f};
        return true;
    };
    a.instanceTransform = [&](std::uint32_t i, std::array<float, 12>& out) {
        out = r.instanceTransform(i);
        return true;
    };
    // Copies the callback above, so the base matrix is also read from the renderer at the time of
    // the call.
    a.instanceBaseTransform = a.instanceTransform;
    a.applyInstanceTransforms = [&](const std::vector<InstanceTransform>& batch) { r.applyInstanceTransforms(batch); };
    // The last value equals 1920 / 1080, the viewport size reported below; a new size needs a new
    // value here.
    a.camera = [](std::array<float, 14>& c) {
        c = {9.5f, -30, 20, 0, 0.8f, -0.6f, 1, 0, 0, 0, 0.6f, 0.8f, 0.6f, 1.7777778f};
        return true;
    };
    a.viewportSize = [](int& w, int& h) {
        w = 1920;
        h = 1080;
        return true;
    };
    useGizmoSettings(GizmoSettings{});
    // The callbacks have to be bound and the object selected before the view is read and the drag
    // begins, since both work on this state.
    bindGizmoSceneAccess(a);
    installSceneObjects(std::make_shared<const SceneObjects>(model), {});
    selectObjectItem(0);

    const GizmoView view = currentGizmoView();
    const ScreenPoint pivot = projectToScreen(view, {9.5, 9.5, 0});
    // Three units from the pivot along world x, so moving between the two screen points follows
    // the x direction as the camera sees it.
    const ScreenPoint tip = projectToScreen(view, {12.5, 9.5, 0});
    if (!beginGizmoDrag(0, 1, pivot.x + (tip.x - pivot.x) * 0.3, pivot.y + (tip.y - pivot.y) * 0.3, false)) {
        log_stream::Line("GIZMO APPLY").field("failed", "begin").write();
        return;
    }
    // Larger than any real timing, so the first counted round replaces it.
    double ours = 1e30, bare = 1e30;
    std::vector<InstanceTransform> matrices;
    for (int step = 0; step < 40; ++step) {
        // Runs from 0.31 to 0.70 of the way from pivot to tip. The drag began at 0.30, so each
        // step brings a new pointer position.
        const double f = 0.3 + 0.01 * (step + 1);
        const auto t = Clock::now();
        dragGizmoTo(pivot.x + (tip.x - pivot.x) * f, pivot.y + (tip.y - pivot.y) * f, false);
        // The first five steps only warm up caches and buffers; the best of the other 35 counts.
        if (step >= 5) ours = std::min(ours, msSince(t));
    }
    // Read while the drag is still open, so the bare rounds start from the dragged positions of
    // the same 4,096 instances.
    for (std::uint32_t i = 0; i < kInstances; ++i) matrices.push_back({i, r.instanceTransform(i)});
    endGizmoDrag(true);
    for (int round = 0; round < 40; ++round) {
        // Element 3 is the x translation of the 3 x 4 matrix. The nudge gives every round changed
        // matrices and stays outside the timed part.
        for (InstanceTransform& m : matrices) m.worldFromObject[3] += 0.001f;
        const auto t = Clock::now();
        r.applyInstanceTransforms(matrices);
        if (round >= 5) bare = std::min(bare, msSince(t));
    }
    // The callbacks refer to this function's model and renderer, so they are dropped before those
    // locals go away.
    bindGizmoSceneAccess({});
    log_stream::Line("GIZMO APPLY")
        .field("instances", kInstances)
        .field("apply_ms", ours)
        .field("bind_ms", bare)
        .field("ratio", ours / bare)
        .write();
}

// The overlay's repaint and compositing on every step of a move drag over a 1920 x 1080
// viewport (the gizmo, its readout and the dirty rectangle laid over the picture), against the
// 16.7 ms of a 60 Hz frame; best of the rounds.
// Prints: GIZMO OVERLAY size=1920x1080 paint_ms=… frame_ms=16.7 ratio=…
void gizmoOverlayBench() {
    constexpr int kWidth = 1920, kHeight = 1080;
    // The 2560 x 1440 area has room for the main window of 1960 x 1160 created below.
    wl::useHeadlessBackend({0, 0, 2560, 1440});
    const auto plain = [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    };
    const wl::WindowHandle main = wl::createWindow(plain);
    wl::setWindowPos(main, 0, 0, kWidth + 40, kHeight + 80, wl::SWP_NOZORDER);
    const wl::WindowHandle viewport = wl::createWindow(plain, main);
    wl::setWindowPos(viewport, 0, 0, kWidth, kHeight, wl::SWP_NOZORDER);
    wl::showWindow(main, wl::SW_SHOW);
    wl::showWindow(viewport, wl::SW_SHOW);

    SceneObjects model;
    ObjectItem item;
    item.key = item.name = "sofa";
    item.ranges = {{0, 1}};
    item.instanceCount = 1;
    model.items = {item};
    model.instanceCount = 1;
    model.rebuildInstanceIndex();
    // A 3 x 4 identity, row by row, with the translation in elements 3, 7 and 11. It stands in for
    // the renderer: the drag writes it and the bounds read it.
    std::array<float, 12> world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    SceneAccessCallbacks a;
    a.sceneObjects = [&] { return &model; };
    // The box follows the object, unlike the fixed one of the other bench. At the start it spans
    // (-1, -0.5, 0) to (1, 0.5, 0.8), so its centre is (0, 0, 0.4), the pivot used below.
    a.instanceBounds = [&](const std::vector<InstanceRange>&, Vec3f& lo, Vec3f& hi) {
        lo = {world[3] - 1, world[7] - 0.5f, world[11]};
        hi = {world[3] + 1, world[7] + 0.5f, world[11] + 0.8f};
        return true;
    };
    a.instanceTransform = [&](std::uint32_t, std::array<float, 12>& out) {
        out = world;
        return true;
    };
    // Stays at identity while world moves, so the base and the current matrix differ once the
    // object has been dragged.
    a.instanceBaseTransform = [](std::uint32_t, std::array<float, 12>& out) {
        out = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        return true;
    };
    // One entry is enough because the model has a single instance; the batch must not be empty.
    a.applyInstanceTransforms = [&](const std::vector<InstanceTransform>& batch) { world = batch[0].worldFromObject; };
    a.camera = [](std::array<float, 14>& c) {
        c = {0, -6, 3, 0, 0.894427f, -0.447214f, 1, 0, 0, 0, 0.447214f, 0.894427f, 0.6f, 1.7777778f};
        return true;
    };
    a.viewportSize = [](int& w, int& h) {
        w = kWidth;
        h = kHeight;
        return true;
    };
    a.activeTool = [] { return 3; };
    useGizmoSettings(GizmoSettings{});
    bindGizmoSceneAccess(a);
    setGizmoOverlayViewport(viewport);
    installSceneObjects(std::make_shared<const SceneObjects>(model), {});
    selectObjectItem(0);

    const GizmoView view = currentGizmoView();
    const ScreenPoint pivot = projectToScreen(view, {0, 0, 0.4});
    const ScreenPoint tip = projectToScreen(view, {1, 0, 0.4});
    // One 32-bit value per pixel, 2,073,600 in all. The same buffer serves every step, so its
    // allocation is not part of the timing.
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(kWidth) * kHeight, 0x303030);
    if (!beginGizmoDrag(0, 1, pivot.x + (tip.x - pivot.x) * 0.5, pivot.y + (tip.y - pivot.y) * 0.5, false)) {
        log_stream::Line("GIZMO OVERLAY").field("failed", "begin").write();
        return;
    }
    double best = 1e30;
    // Repaints made before the loop must not count, so only the difference from this value is
    // checked.
    const std::uint64_t repaintsBefore = gizmoOverlayLayer().repaints;
    for (int step = 0; step < 60; ++step) {
        dragGizmoTo(pivot.x + (tip.x - pivot.x) * (0.5 + 0.01 * step), pivot.y + (tip.y - pivot.y) * (0.5 + 0.01 * step), false);
        // The clock starts after the drag step: only the overlay's refresh and its compositing are
        // measured here, not the move itself.
        const auto t = Clock::now();
        refreshGizmoOverlay();
        compositeGizmoOverlay(picture, kWidth, kHeight);
        if (step >= 5) best = std::min(best, msSince(t));
    }
    // Every step moved the object: every refresh must have repainted.
    const bool repainted = gizmoOverlayLayer().repaints - repaintsBefore == 60;
    // The repaint count has been compared by now, so the result does not depend on what the reset
    // does to the layer.
    endGizmoDrag(true);
    resetGizmoOverlay();
    bindGizmoSceneAccess({});
    wl::destroyWindow(main);
    // A refresh that skipped its painting would give a flattering time, so no figure is printed
    // unless the count is exact.
    if (!repainted) {
        log_stream::Line("GIZMO OVERLAY").field("failed", "no-repaint").write();
        return;
    }
    // The ratio is the share of a frame: 1.67 ms would print as 0.1.
    log_stream::Line("GIZMO OVERLAY")
        .field("size", "1920x1080")
        .field("paint_ms", best)
        .field("frame_ms", 16.7)
        .field("ratio", best / 16.7)
        .write();
}
