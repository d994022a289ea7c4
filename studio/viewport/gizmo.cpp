/*
 * Gives the gizmo its window hooks and a table of callbacks through which it reads the scene, the
 * camera and the shell. The hook-up stores the project's overrides first, and binding a renderer
 * then fills the table, with the renderer and the link captured as raw pointers. On each loop pass
 * the step function hands over the host's results and starts the latency log, which the call after
 * presenting completes. Both captured objects must outlive the binding, so unbinding has to come
 * before either is destroyed.
 */
#include "studio/viewport/gizmo.h"

#include <memory>

#include "app/records/studio_project.h"
#include "batch/project_objects.h"
#include "live/link/session.h"
#include "platform/wl/input.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/shell_window.h"
#include "studio/shell/studio_shell.h"
#include "ui/navigation/camera_motion.h"
#include "ui/navigation/gizmo/commands.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/navigation/gizmo/writeback_pump.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/objects/objects_model.h"
#include "ui/lighting/detached_tabs.h"

namespace {

// Lives on the heap so that the instance callbacks can keep a plain pointer to it after the
// binding function has returned.
struct BoundScene {
    std::size_t instances = 0;
};

std::unique_ptr<BoundScene>& boundScene() {
    static std::unique_ptr<BoundScene> scene;
    return scene;
}

// Ids 3042 to 3047 come with a text that is taken from the shell; another id gets an empty string.
// So 3044 fetches its text, while 3048 passes only the id and lParam.
int gizmoCommandHandler(wl::WindowHandle, int id, int, std::intptr_t lParam) {
    const bool scripted = id >= 3042 && id <= 3047;
    return handleGizmoCommand(id, static_cast<int>(lParam), scripted ? studio::takeShellCommandText(id) : std::string());
}

}  // namespace

void hookUpViewportGizmo(wl::WindowHandle viewport, const StudioProject& project) {
    applyProjectTransformOverrides(project.transforms);
    // Removing before appending keeps the handler in the chain once when a viewport is hooked up
    // again; otherwise one command could run twice.
    studio::removeShellCommandHandler(gizmoCommandHandler);
    studio::appendShellCommandHandler(gizmoCommandHandler);
    installGizmoViewportSubclass(viewport);
}

void bindStudioGizmoScene(Renderer& renderer, std::size_t instanceCount, LiveLinkSession* link) {
    auto bound = std::make_unique<BoundScene>();
    bound->instances = instanceCount;
    BoundScene* b = bound.get();
    boundScene() = std::move(bound);
    Renderer* r = &renderer;
    SceneAccessCallbacks a;
    // The Objects tab holds the model for as long as the scene is open.
    a.sceneObjects = []() -> const SceneObjects* { return currentSceneObjects().get(); };
    // The box arrives as six floats, the low corner in 0 to 2 and the high corner in 3 to 5.
    // Without a box the callback returns false and leaves lo and hi as they were.
    a.instanceBounds = [r](const std::vector<InstanceRange>& ranges, Vec3f& lo, Vec3f& hi) {
        std::vector<OutlineRange> outline;
        for (const InstanceRange& range : ranges) outline.push_back({range.first, range.count});
        const auto box = r->instanceBounds(outline);
        if (!box) return false;
        lo = {(*box)[0], (*box)[1], (*box)[2]};
        hi = {(*box)[3], (*box)[4], (*box)[5]};
        return true;
    };
    // The index is checked against the count given at binding before the renderer is asked: with
    // 10 instances, 9 is the last accepted and 10 returns false.
    a.instanceTransform = [r, b](std::uint32_t i, std::array<float, 12>& out) {
        if (i >= b->instances) return false;
        out = r->instanceTransform(i);
        return true;
    };
    // Asked only before an override first touches the instance: the renderer then still shows
    // the host's own transform (the scene's, or the last one Live Link sent).
    a.instanceBaseTransform = a.instanceTransform;
    a.applyInstanceTransforms = [r](const std::vector<InstanceTransform>& batch) { r->applyInstanceTransforms(batch); };
    a.camera = [](std::array<float, 14>& c) {
        if (!navigation::camera()) return false;
        const navigation::ViewFrame f = navigation::currentViewFrame();
        // The order is fixed by position: eye 0 to 2, forward 3 to 5, right 6 to 8, up 9 to 11,
        // then tanHalf at 12 and aspect at 13. A reader of the array depends on it.
        const float v[14] = {f.eye.x,   f.eye.y,   f.eye.z,   f.forward.x, f.forward.y, f.forward.z, f.right.x,
                             f.right.y, f.right.z, f.up.x,    f.up.y,      f.up.z,      f.tanHalf,   f.aspect};
        std::copy(std::begin(v), std::end(v), c.begin());
        return true;
    };
    a.viewportSize = [](int& w, int& h) {
        wl::Rect rect{};
        if (!navState().viewport || !wl::getClientRect(navState().viewport, rect)) return false;
        w = rect.width();
        h = rect.height();
        return true;
    };
    a.surfaceProbe = [r](Vec3f origin, Vec3f direction, const std::vector<InstanceRange>& exclude) {
        std::vector<SkipRange> skip;
        for (const InstanceRange& range : exclude) skip.emplace_back(range.first, range.count);
        return r->castSurfaceProbe(origin, direction, mergeSkipRanges(std::move(skip)), 1e7f);
    };
    a.sceneLightCount = [r] { return r->lightCount(); };
    // The icons show where the lights are now: after overrides and transforms.
    a.sceneLight = [r](std::uint32_t id) -> const SceneLight* {
        // The effective list counts only when it has one entry per scene light, so that an id
        // means the same light in both. With 5 scene lights and an empty effective list, the
        // scene's own lights are returned.
        const RendererLights& lights = r->lights();
        const std::vector<SceneLight>& shown =
            lights.effectiveLights.size() == lights.sceneLights.size() ? lights.effectiveLights : lights.sceneLights;
        return id < shown.size() ? &shown[id] : nullptr;
    };
    a.hostLinked = [link] { return link && link->hostLinked(); };
    a.objectsLockedToHost = [] { return objectsLockedToHost(); };
    a.sceneLightsLockedToHost = [] { return lightsLockedToHost(); };
    a.setStatus = [](const std::string& text) { studio::setStatusMessage(text); };
    a.activeTool = [] { return studio::shellState().chrome ? studio::shellState().chrome->activeTool : 0; };
    a.setActiveTool = [](int tool) {
        // The current focusPick is passed back in, so changing the tool leaves that state alone.
        if (auto& chrome = studio::shellState().chrome) studio::setChromeActiveTool(*chrome, tool, chrome->focusPick);
    };
    a.highQualityPageShown = [] { return studio::shellState().hqPage; };
    a.uiScale = [] { return studio::shellState().uiScale; };
    a.refreshOverlay = [] { refreshGizmoOverlay(); };
    a.leaveSampleLimitIdle = [] {
        if (navigationHost().leaveSampleLimitIdle) navigationHost().leaveSampleLimitIdle();
    };
    bindGizmoSceneAccess(std::move(a));
}

void stepViewportGizmo(LiveLinkSession* link, const std::vector<std::string>& results) {
    if (link) {
        // A negative key state means the button is held at this moment, so a drag with any of the
        // three buttons counts.
        const bool buttonDown = wl::getAsyncKeyState(wl::VK_LBUTTON) < 0 || wl::getAsyncKeyState(wl::VK_RBUTTON) < 0 ||
                                wl::getAsyncKeyState(wl::VK_MBUTTON) < 0;
        applyGizmoWritebackResult(
            link->outboxActive(), [link](std::uint64_t id, const std::string& json) { link->queueOutboxItem(id, json); },
            results, buttonDown);
    } else {
        // Without a link the step still runs, with an inactive outbox, no sender and no results.
        applyGizmoWritebackResult(false, {}, {});
    }
    logGizmoFrameLatency(false);
}

void gizmoFramePresented() { logGizmoFrameLatency(true); }

void unbindStudioGizmoScene() {
    // The callbacks go first because they point into the bound scene, which the next line frees.
    bindGizmoSceneAccess({});
    boundScene().reset();
}
