/*
 * Connects the Objects tab and its model to the studio and to the session's renderer through sets
 * of callables. Binding fills the tab's host, seeds the project's object state and then installs
 * the model, whose callbacks hold the renderer by plain pointer and so must be cleared before that
 * renderer is destroyed. Viewport picks travel the other way: a pixel becomes a ray, the
 * renderer's probe finds an instance, and the tab gets it as a pick's result or as a selection.
 * After a present, the delay since a visibility toggle goes to the log.
 */
#include "studio/viewport/objects_scene.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/cameras/camera_upkeep.h"
#include "ui/navigation/camera_motion.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_picks.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_pick.h"
#include "ui/lighting/detached_tabs.h"

namespace {

// Copies the model's ranges one for one, in order, into the run type the renderer takes; an empty
// list stays empty.
std::vector<InstanceRun> runsOf(const std::vector<InstanceRange>& ranges) {
    std::vector<InstanceRun> runs;
    runs.reserve(ranges.size());
    for (const InstanceRange& range : ranges) runs.push_back({range.first, range.count});
    return runs;
}

// The entries look the shell state up when they are called, not when they are installed, so a
// later change of tab or output size is seen.
void fillStudioSide(ObjectsTabHost& h) {
    h.setStatus = [](const std::string& text) { studio::setStatusMessage(text); };
    h.activeTool = [] { return studio::activeTool(); };
    h.setActiveTool = [](int tool) { studio::setActiveTool(tool); };
    h.leaveSampleLimitIdle = [] { studio::leaveSampleLimitIdle(); };
    h.objectsLockedToHost = [] { return objectsLockedToHost(); };
    h.currentSideTab = [] { return studio::shellState().rightTab; };
    h.switchSideTab = [](int tab) {
        // switchSideTab() takes no argument, so the new tab has to be in the shell state before
        // the call.
        studio::shellState().rightTab = tab;
        studio::switchSideTab();
    };
    h.outputSize = [] {
        return std::pair<unsigned, unsigned>{studio::shellState().outputWidth, studio::shellState().outputHeight};
    };
}

ObjectModelCallbacks rendererCallbacks(Renderer& renderer) {
    // The callbacks copy this pointer and own nothing: they are valid only as long as the renderer
    // lives.
    Renderer* r = &renderer;
    ObjectModelCallbacks c;
    c.visibilityApplier = [r](const std::vector<InstanceRange>& ranges, bool hide) {
        const std::uint64_t changed = r->setViewerVisibility(runsOf(ranges), hide);
        // Hidden objects leave the walk collision world too (kept until that world is built).
        std::vector<std::pair<std::uint32_t, std::uint32_t>> walkRanges;
        walkRanges.reserve(ranges.size());
        for (const InstanceRange& range : ranges) walkRanges.emplace_back(range.first, range.count);
        cameras::setWalkInstancesHidden(walkRanges, hide);
        return changed;
    };
    c.boundsProvider = [r](const std::vector<InstanceRange>& ranges, bool visibleOnly, frame_bounds::Box& box) {
        // Navigation asks once per object while the scene box is rebuilt: the run list is reused.
        static thread_local std::vector<OutlineRange> outline;
        // clear() keeps the capacity, so repeated calls seldom allocate; each thread has its own
        // list, so two callers cannot overwrite each other's.
        outline.clear();
        for (const InstanceRange& range : ranges) outline.push_back({range.first, range.count});
        // The flag is passed negated, because the renderer's has the opposite sense of
        // visibleOnly. When nothing is found, box is left untouched.
        const auto found = r->instanceBounds(outline, !visibleOnly);
        if (!found) return false;
        box.v = *found;
        return true;
    };
    c.slotBoundsProvider = [r](const std::vector<std::uint32_t>& slotOf, std::uint32_t slots, bool visibleOnly) {
        std::vector<std::optional<frame_bounds::Box>> out;
        const auto found = r->instanceBoundsBySlot(slotOf, slots, !visibleOnly);
        out.reserve(found.size());
        // A slot without bounds becomes an empty entry instead of being dropped, so the positions
        // in the result still match the renderer's.
        for (const auto& box : found) out.push_back(box ? std::optional<frame_bounds::Box>(frame_bounds::Box{*box}) : std::nullopt);
        return out;
    };
    c.highlightRange = [r](std::uint32_t first, std::uint32_t count) { r->selectInstances(first, count); };
    c.highlightRanges = [r](const std::vector<InstanceRange>& ranges) { r->selectInstanceRanges(runsOf(ranges)); };
    c.instanceCountProvider = [r] { return r->instanceCount(); };
    return c;
}

}  // namespace

void bindStudioObjectsScene(Renderer& renderer, SceneObjects model, const StudioProject& project) {
    fillStudioSide(objectsTabHost());
    seedObjectsFromProject(project);
    // The model is moved into a shared const object: whoever holds the pointer can read it but not
    // alter it.
    installSceneObjects(std::make_shared<const SceneObjects>(std::move(model)), rendererCallbacks(renderer));
}

void unbindStudioObjectsScene() { clearSceneObjects(); }

void selectStudioObjectAt(int x, int y) {
    Renderer* renderer = session_state::currentRenderer();
    // Starts as a miss. Without a renderer, a camera or a hit, the event is still delivered with
    // its default values, so a click on empty space reaches the tab too.
    ObjectSelectionEvent event;
    if (renderer && navigation::camera()) {
        Vec3f origin, direction;
        navigation::pixelRay(navigation::currentViewFrame(), static_cast<float>(x), static_cast<float>(y), origin, direction);
        try {
            const SurfaceProbeHit hit = renderer->castSurfaceProbe(origin, direction, {}, 1e7f);
            if (hit.hit) {
                event.instance = hit.instance;
                event.material = 0;
            }
        } catch (const std::exception& e) {
            studio::setStatusMessage(std::string("Pick: ") + e.what());
            // A probe that throws ends the pick: the waiting request is dropped, so a later click
            // is not taken for its answer, and no event is delivered.
            objectsTab().pendingPick.reset();
            return;
        }
    }
    // A waiting pick has first claim on the event; only when it is not taken does it become the
    // tab's selection.
    if (!onObjectPicked(event)) selectObjectOfInstance(event);
}

void pickStudioObjectAt(int x, int y, bool add) {
    // Must come before the probe, since the selection call delivers its result to whatever pick is
    // pending at that moment.
    setPendingObjectPick(add);
    selectStudioObjectAt(x, y);
}

void objectsFramePresented() {
    const ObjectsToggleLatency latency = takeObjectsToggleLatency();
    if (!latency.valid) return;
    char ms[32];
    // One decimal is kept: 12.34 ms is logged as 12.3.
    std::snprintf(ms, sizeof ms, "%.1f", latency.milliseconds);
    log_stream::Line("OBJECTS FRAME").field("after_toggle_ms", ms).write();
}
