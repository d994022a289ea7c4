// The gizmo's drag step on an object of 4,096 instances (the delta, the overrides, the world
// matrices and the renderer's application) beside a bare applyInstanceTransforms of the same
// matrices, best of the rounds.
// Prints: GIZMO APPLY instances=4096 apply_ms=… bind_ms=… ratio=…

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"
#include "ui/navigation/gizmo_gesture.h"
#include "ui/navigation/gizmo_settings.h"
#include "ui/navigation/gizmo_view.h"
#include "ui/navigation/transform_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

void gizmoApplyBench() {
    constexpr std::uint32_t kInstances = 4096;
    tiny_scene::Builder builder;
    const std::uint32_t mesh = builder.quad(0.2f);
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
    model.rebuildInstanceIndex();
    SceneAccessCallbacks a;
    a.sceneObjects = [&] { return &model; };
    a.instanceBounds = [&](const std::vector<InstanceRange>&, Vec3f& lo, Vec3f& hi) {
        lo = {0, 0, -0.1f};
        hi = {19, 19, 0.1f};
        return true;
    };
    a.instanceTransform = [&](std::uint32_t i, std::array<float, 12>& out) {
        out = r.instanceTransform(i);
        return true;
    };
    a.instanceBaseTransform = a.instanceTransform;
    a.applyInstanceTransforms = [&](const std::vector<InstanceTransform>& batch) { r.applyInstanceTransforms(batch); };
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
    bindGizmoSceneAccess(a);
    selectObjectItem(0);

    const GizmoView view = currentGizmoView();
    const ScreenPoint pivot = projectToScreen(view, {9.5, 9.5, 0});
    const ScreenPoint tip = projectToScreen(view, {12.5, 9.5, 0});
    if (!beginGizmoDrag(0, 1, pivot.x + (tip.x - pivot.x) * 0.3, pivot.y + (tip.y - pivot.y) * 0.3, false)) {
        log_stream::Line("GIZMO APPLY").field("failed", "begin").write();
        return;
    }
    double ours = 1e30, bare = 1e30;
    std::vector<InstanceTransform> matrices;
    for (int step = 0; step < 40; ++step) {
        const double f = 0.3 + 0.01 * (step + 1);
        const auto t = Clock::now();
        dragGizmoTo(pivot.x + (tip.x - pivot.x) * f, pivot.y + (tip.y - pivot.y) * f, false);
        if (step >= 5) ours = std::min(ours, msSince(t));
    }
    for (std::uint32_t i = 0; i < kInstances; ++i) matrices.push_back({i, r.instanceTransform(i)});
    endGizmoDrag(true);
    for (int round = 0; round < 40; ++round) {
        for (InstanceTransform& m : matrices) m.worldFromObject[3] += 0.001f;
        const auto t = Clock::now();
        r.applyInstanceTransforms(matrices);
        if (round >= 5) bare = std::min(bare, msSince(t));
    }
    bindGizmoSceneAccess({});
    log_stream::Line("GIZMO APPLY")
        .field("instances", kInstances)
        .field("apply_ms", ours)
        .field("bind_ms", bare)
        .field("ratio", ours / bare)
        .write();
}
