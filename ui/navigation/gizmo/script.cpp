/*
 * Runs gizmo commands given as a numeric id and a line of space-separated arguments, and reports
 * their results as log lines. Transforms are applied directly to the current target, while placing
 * and dragging go through the gesture calls in the order begin, drag, end. Selecting and dumping
 * state use the bound scene callbacks, checking that optional ones are there. A command that fails
 * still counts as handled, so its outcome is found in the log alone.
 */
#include "ui/navigation/gizmo/script.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "app/process/log_stream.h"
#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/view.h"
#include "ui/navigation/gizmo/transform_store.h"

using vec3::cross;
using vec3::dot;
using vec3::length;

namespace {

void setTool(int tool) {
    if (gizmoSceneAccess().setActiveTool) gizmoSceneAccess().setActiveTool(tool);
}

void numericTransform(const std::string& args) {
    std::istringstream in(args);
    std::string kind;
    // Numbers left out stay 0 for every kind, so "scale 2" passes 2, 0, 0 and a scale along all
    // three axes needs three numbers.
    double v[3] = {0, 0, 0};
    in >> kind >> v[0] >> v[1] >> v[2];
    const GizmoFrame frame = computeGizmoFrame(resolveGizmoTarget());
    if (!frame.valid) {
        log_stream::Line("GIZMO NUMERIC").field("failed", "no-target").write();
        return;
    }
    // The axes follow the stored world or local setting, so the same arguments can give a
    // different result after that setting changes.
    const GizmoAxes axes = gestureAxes(frame, loadGizmoSettings().worldSpace);
    Transform3x4d delta;
    // A kind other than rotate or scale, even a misspelt one, is taken as a move.
    if (kind == "rotate") delta = rotationFromEulerDegrees(axes, v[0], v[1], v[2]);
    else if (kind == "scale") delta = scaleAlongAxes(axes, v[0], v[1], v[2]);
    else delta = translationInFrame(axes, {v[0], v[1], v[2]});
    const bool ok = applyTransformToTarget(delta, "Transform type-in");
    log_stream::Line("GIZMO NUMERIC")
        .text("kind", kind)
        .field("ok", ok ? 1 : 0)
        .field("apply_ms", formatFixed(gizmoLatency().lastApplyMs, 3))
        .write();
}

void scriptedPlace(const std::string& args) {
    std::istringstream in(args);
    double x = 0, y = 0;
    in >> x >> y;
    setTool(6);
    // Placing is a move gesture without a handle; the last argument is true here and false for the
    // ordinary drag in scriptedDrag.
    const bool begun = beginGizmoDrag(kToolMove, kHandleNone, x, y, true);
    bool hit = false;
    if (begun) {
        // The drag goes to the very point where it began, since one step is enough to look for the
        // surface there.
        dragGizmoTo(x, y, false);
        // Read while the gesture is still open, before ending it can change the state.
        hit = gizmoState().surfacePointValid;
        endGizmoDrag(true);
    }
    log_stream::Line("GIZMO PLACE")
        .field("x", formatFixed(x, 1))
        .field("y", formatFixed(y, 1))
        .field("begun", begun ? 1 : 0)
        .field("hit", hit ? 1 : 0)
        .write();
}

void scriptedDrag(const std::string& args) {
    std::istringstream in(args);
    std::string mode, handleText;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Stays 10 when the text ends before a step count. A word that is no number reads as 0, which
    // is raised to 1 further down.
    int steps = 10;
    in >> mode >> handleText >> x0 >> y0 >> x1 >> y1 >> steps;
    const std::uint8_t kind = mode == "rotate" ? kToolRotate : mode == "scale" ? kToolScale : kToolMove;
    // Depends on the kinds counting up in tool order, so that adding 3 gives 3 Move, 4 Rotate or 5
    // Scale. The tool is switched before the checks below and stays switched when they fail.
    setTool(3 + kind);
    std::uint8_t handle = gizmoHandleFromName(handleText);
    const GizmoView view = currentGizmoView();
    if (!view.valid) {
        log_stream::Line("GIZMO DRAG").field("failed", "no-view").write();
        return;
    }
    const GizmoFrame frame = computeGizmoFrame(resolveGizmoTarget());
    if (!frame.valid) {
        log_stream::Line("GIZMO DRAG").field("failed", "no-target").write();
        return;
    }
    const ScreenPoint pivot = projectToScreen(view, frame.pivot);
    std::string shownHandle = handleText;
    // A leading @ makes both points relative to the projected pivot. With the pivot at (400, 300),
    // the points 10 0 and 60 0 become (410, 300) and (460, 300).
    if (!handleText.empty() && handleText[0] == '@') {
        shownHandle = handleText.substr(1);
        handle = gizmoHandleFromName(shownHandle);
        x0 += pivot.x;
        y0 += pivot.y;
        x1 += pivot.x;
        y1 += pivot.y;
    } else if (handleText == "auto") {
        // Picks whatever handle lies under the start point, using the same axes setting as the
        // type-in; the log still shows "auto".
        handle = pickGizmoHandle(kind, view, gestureAxes(frame, loadGizmoSettings().worldSpace), x0, y0);
    }
    // Nothing under the point, an unknown handle and a refused gesture all end in the same "begin"
    // failure.
    if (handle == kHandleNone || !beginGizmoDrag(kind, handle, x0, y0, false)) {
        log_stream::Line("GIZMO DRAG").field("failed", "begin").text("handle", shownHandle).write();
        return;
    }
    const int n = std::max(steps, 1);
    // Counting from 1 leaves out the start, which the begin call already had, and lands the last
    // step on the end point. From x 100 to 200 in 4 steps the drag visits 125, 150, 175 and 200.
    for (int j = 1; j <= n; ++j) dragGizmoTo(x0 + (x1 - x0) * j / n, y0 + (y1 - y0) * j / n, false);
    endGizmoDrag(true);
    log_stream::Line("GIZMO DRAG done")
        .text("mode", mode)
        .text("handle", shownHandle)
        .field("pivot_screen", formatFixed(pivot.x, 1) + "," + formatFixed(pivot.y, 1))
        .write();
}

// Only reads state. One summary line comes first, then a line for each object and light override,
// then at most one kind of detail line depending on what the target is.
void stateDump() {
    const GizmoSettings& settings = loadGizmoSettings();
    const GizmoTarget target = resolveGizmoTarget();
    const GizmoFrame frame = computeGizmoFrame(target);
    const TransformOverrides& live = liveTransformOverrides();
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    log_stream::Line line("GIZMO STATE");
    line.field("tool", a.activeTool ? a.activeTool() : 0)
        .field("space", settings.worldSpace ? "world" : "local")
        .field("target", target.kind)
        .text("name", target.name)
        .field("instances", target.instanceCount)
        .field("objects", live.objects.size())
        .field("lights", live.lights.size())
        .field("pivot", formatPoint(frame.pivot, 3))
        .field("base", formatPoint(frame.basePoint, 3));
    const GizmoView view = currentGizmoView();
    // Without a valid view there is nothing to project with, so the screen and viewport fields are
    // left out of the line.
    if (view.valid) {
        const ScreenPoint s = projectToScreen(view, frame.pivot);
        line.field("screen", formatFixed(s.x, 1) + "," + formatFixed(s.y, 1))
            .field("viewport", std::to_string(view.width) + "x" + std::to_string(view.height));
    }
    line.write();
    for (const ObjectTransformOverride& o : live.objects)
        log_stream::Line("GIZMO OBJECT").text("key", o.key).field("delta", formatMatrix12(o.delta)).write();
    for (const LightTransformOverride& l : live.lights)
        log_stream::Line("GIZMO LIGHT").field("id", l.id).field("delta", formatMatrix12(l.delta)).write();
    std::array<float, 12> world{};
    // Relies on left-to-right evaluation: the range and the callback are checked before the call,
    // and world is printed only when the call filled it. It is the first instance's transform
    // before overrides, so it can be compared with the deltas above.
    if (target.kind == kTargetObjects && !target.instanceRanges.empty() && a.instanceBaseTransform &&
        a.instanceBaseTransform(target.instanceRanges[0].first, world))
        log_stream::Line("GIZMO INSTANCE").field("id", target.instanceRanges[0].first).field("world", formatMatrix12(world)).write();
    if (target.kind == kTargetSceneLight && a.sceneLight) {
        if (const SceneLight* light = a.sceneLight(target.lightId)) {
            const Vec3d p{light->position.x, light->position.y, light->position.z};
            const Vec3d n{light->normal.x, light->normal.y, light->normal.z};
            log_stream::Line("GIZMO LIGHT RECORD")
                .field("id", target.lightId)
                .field("position", formatPoint(p, 3))
                .field("normal", formatPoint(n, 3))
                .write();
        }
    }
    if (target.kind == kTargetViewerLight && a.viewerLights) {
        const auto* viewer = a.viewerLights();
        // The list may be null, and the index is checked against its present size before use.
        if (viewer && target.viewerLightIndex < viewer->size()) {
            const ViewerLight& l = (*viewer)[target.viewerLightIndex];
            log_stream::Line("GIZMO VIEWER LIGHT")
                .field("index", target.viewerLightIndex)
                .field("position", formatPoint({l.position.x, l.position.y, l.position.z}, 3))
                .field("azimuth", formatFixed(l.azimuth, 2))
                .field("elevation", formatFixed(l.elevation, 2))
                .write();
        }
    }
}

// Tries the text in turn as something the model's findItem knows, as "pick:x y" in viewport
// pixels, and as an exact item name. Without a model nothing is selected.
void selectObject(const std::string& text) {
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    const SceneObjects* model = a.sceneObjects ? a.sceneObjects() : nullptr;
    int item = model ? model->findItem(text) : -1;
    if (model && item < 0 && text.rfind("pick:", 0) == 0) {
        std::istringstream in(text.substr(5));
        double x = 0, y = 0;
        in >> x >> y;
        const GizmoView view = currentGizmoView();
        if (view.valid && a.surfaceProbe) {
            const ScreenRay ray = screenRay(view, x, y);
            try {
                // The empty exclusion list lets the ray hit any instance, including those of the
                // current selection.
                const SurfaceProbeHit hit = a.surfaceProbe(
                    {static_cast<float>(ray.origin.x), static_cast<float>(ray.origin.y), static_cast<float>(ray.origin.z)},
                    {static_cast<float>(ray.direction.x), static_cast<float>(ray.direction.y),
                     static_cast<float>(ray.direction.z)},
                    {});
                if (hit.hit) item = model->itemOfInstance(hit.instance);
            } catch (const std::exception&) {
                // A probe that throws counts as a miss, so the command goes on to the name search
                // and still logs its line.
                item = -1;
            }
        }
    }
    if (item >= 0) {
        selectObjectItem(static_cast<std::uint32_t>(item));
        // Clears the note that a light was picked last, now that an object has been chosen.
        gizmoSelectionMemory().lightPickedLast = false;
    } else if (model) {
        // Where several items share the name, the first one wins.
        for (std::size_t i = 0; i < model->items.size(); ++i) {
            if (model->items[i].name == text) {
                item = static_cast<int>(i);
                selectObjectItem(static_cast<std::uint32_t>(i));
                break;
            }
        }
    }
    // The cast turns "not found", -1, into 4294967295 in the log.
    log_stream::Line("GIZMO SELECT").text("object", text).field("item", static_cast<std::uint32_t>(item)).write();
}

}  // namespace

// True means the id belongs to the gizmo, whether or not the command succeeded; false lets the
// caller treat it as something else.
bool runGizmoScript(int id, const std::string& args) {
    switch (id) {
    case 3042: numericTransform(args); return true;
    case 3043: scriptedPlace(args); return true;
    case 3044: scriptedDrag(args); return true;
    case 3045: stateDump(); return true;
    case 3046: selectObject(args); return true;
    // Just logs the requested text; no picture is made here.
    case 3047: log_stream::Line("GIZMO SNAPSHOT").text("requested", args).write(); return true;
    default: return false;
    }
}
