/*
 * Runs a transform gesture from press to release and writes its result to objects, scene lights or
 * viewer lights. beginGizmoDrag checks the target, copies its starting transforms into the shared
 * gizmoState() and opens an undo step. Each dragGizmoTo derives a delta measured from the start,
 * and applyGizmoDelta combines it with the start copies. endGizmoDrag keeps or reverts the result,
 * logs timings and closes the undo step, so a successful begin has to be followed by an end.
 * applyTransformToTarget goes through the same steps in one call for a ready-made transform.
 */
#include "ui/navigation/gizmo/gesture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "app/process/log_stream.h"
#include "app/records/viewer_light_check.h"
#include "batch/transform_helpers.h"
#include "platform/wl/window.h"
#include "renderer/core/parallel.h"
#include "ui/navigation/gizmo/drag.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/writeback.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/states/undo_brackets.h"

using vec3::cross;
using vec3::dot;
using vec3::length;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void gestureStatus(const std::string& text) {
    if (gizmoSceneAccess().setStatus) gizmoSceneAccess().setStatus(text);
}

void refreshOverlay() {
    if (gizmoSceneAccess().refreshOverlay) gizmoSceneAccess().refreshOverlay();
}

Transform3x4d toDouble(const Transform3x4& m) {
    Transform3x4d d{};
    for (std::size_t i = 0; i < m.size(); ++i) d[i] = m[i];
    return d;
}

const char* toolWord(std::uint8_t tool, bool capital) {
    if (tool == kToolRotate) return capital ? "Rotate" : "rotate";
    if (tool == kToolScale) return capital ? "Scale" : "scale";
    return capital ? "Move" : "move";
}

// A fresh state for the target: frame, axes and the start copies of its transforms.
GizmoState freshState(const GizmoTarget& target, const GizmoFrame& frame, std::uint8_t tool, bool place) {
    GizmoState s;
    s.tool = tool;
    s.placing = place;
    s.target = target;
    s.frame = frame;
    s.axes = gestureAxes(frame, loadGizmoSettings().worldSpace);
    const TransformOverrides& live = liveTransformOverrides();
    if (target.kind == kTargetObjects) {
        for (const std::string& key : targetObjectKeys(target)) {
            const Transform3x4* found = live.find(key);
            // An object that has not been moved before has no override; it starts from the
            // identity, so composing a delta with it gives the delta alone.
            s.startObjects.push_back({key, found ? *found : kIdentityTransform});
        }
    } else if (target.kind == kTargetSceneLight) {
        for (const LightTransformOverride& l : live.lights)
            if (l.id == target.lightId) s.startLight = l.delta;
    } else if (target.kind == kTargetViewerLight) {
        const auto* viewer = gizmoSceneAccess().viewerLights ? gizmoSceneAccess().viewerLights() : nullptr;
        if (viewer && target.viewerLightIndex < viewer->size()) s.startViewerLight = (*viewer)[target.viewerLightIndex];
    }
    s.startTime = Clock::now();
    s.active = true;
    return s;
}

}  // namespace

std::string gestureWord(const GizmoState& state, bool capital) {
    if (state.placing) return capital ? "Place" : "place";
    return toolWord(state.tool, capital);
}

// An empty string means the transform is allowed. The tests run from general to specific and the
// first that applies supplies the message, so a running high-quality render is reported even when
// nothing is selected.
std::string transformRefusal(const GizmoTarget& target) {
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    if (a.highQualityBusy && a.highQualityBusy()) return "Finish the high-quality render first.";
    if (target.kind == kTargetNone) return "Select an object (Objects tab or click in the viewport) or a light first.";
    const std::string host = a.hostDisplayName ? a.hostDisplayName() : std::string();
    if (target.kind == kTargetObjects) {
        if (!a.applyInstanceTransforms) return "Object transforms are not available in this session.";
        if (a.objectsLockedToHost && a.objectsLockedToHost())
            return "Objects are driven by " + host + " (Live Link lock): Detach in the Objects tab to move them here.";
        const bool linked = a.hostLinked && a.hostLinked();
        // The limit is inclusive and higher with a linked host: an object with 5000 instances can
        // be moved while linked but is refused otherwise, and one with exactly 4096 passes in both
        // cases.
        const std::uint64_t limit = linked ? 65536 : 4096;
        if (target.instanceCount > limit)
            return "This object has " + std::to_string(target.instanceCount) + " instances (scatter): move it in " +
                   (linked ? host : std::string("3ds Max / Blender")) + ".";
        return {};
    }
    if (target.kind == kTargetSceneLight) {
        if (a.sceneLightsLockedToHost && a.sceneLightsLockedToHost())
            return "Scene lights are driven by " + host + " (Live Link lock): Detach in the Lights tab.";
        if (!a.applyLightTransforms) return "Light transforms are not available in this session.";
    }
    return {};
}

// Returns true only once the gesture is running. The new state is built in a local variable and
// the shared one is replaced after the last check, so a refused press leaves no half-started
// gesture and no open undo step. A placement skips the handle maths, because it follows the
// surface under the cursor.
bool beginGizmoDrag(std::uint8_t tool, std::uint8_t handle, double x, double y, bool place) {
    if (gizmoState().active) return false;
    const GizmoTarget target = resolveGizmoTarget();
    if (const std::string refusal = transformRefusal(target); !refusal.empty()) {
        gestureStatus(refusal);
        return false;
    }
    const GizmoFrame frame = computeGizmoFrame(target);
    if (!frame.valid) {
        gestureStatus(target.kind == kTargetObjects ? "The selection has no geometry bounds."
                                             : "A directional light has no position: aim it with the Lights tab.");
        return false;
    }
    const GizmoView view = currentGizmoView();
    if (!view.valid) return false;
    GizmoState s = freshState(target, frame, tool, place);
    if (!place) {
        s.drag = makeDragStart(tool, handle, view, s.axes, x, y, loadGizmoSettings().worldSpace);
        if (!s.drag.valid) return false;
    }
    gizmoState() = std::move(s);
    beginUndoStep(place ? "Place" : toolWord(tool, true), false, 0);
    if (const wl::WindowHandle viewport = navState().viewport) {
        // Capture keeps mouse messages coming while the cursor is outside the viewport. The flag
        // records that this gesture took it, so that the end knows to give it back.
        wl::setCapture(viewport);
        gizmoState().mouseCaptured = true;
    }
    return true;
}

// Sets the target to the start transform combined with deltaIn, whatever earlier steps did. This
// makes the identity a full undo of the gesture, which both the cancel path and the rollback of a
// refused transform use.
bool applyGizmoDelta(const Transform3x4d& deltaIn, std::string& reason) {
    const Clock::time_point start = Clock::now();
    GizmoState& s = gizmoState();
    s.delta = deltaIn;
    const Transform3x4 deltaF = batch::toFloatTransform(deltaIn);
    // Widening the rounded matrix again makes objects and scene lights use the same float values
    // that a viewer light receives below.
    const Transform3x4d delta = toDouble(deltaF);
    TransformOverrides& live = liveTransformOverrides();
    bool ok = true;
    if (s.target.kind == kTargetObjects) {
        std::vector<std::string> keys;
        for (const ObjectTransformOverride& o : s.startObjects) {
            // The delta stands on the left, so it acts after the object's own start transform.
            // Because it is combined with the start copy and not the live value, moves of 3 and
            // then 4 along X from a start of 2 give 5 and then 6, not 9.
            live.set(o.key, batch::toFloatTransform(composeTransforms(delta, toDouble(o.delta))));
            keys.push_back(o.key);
        }
        ok = applyObjectOverridesToInstances(keys, reason);
    } else if (s.target.kind == kTargetSceneLight) {
        const SceneAccessCallbacks& a = gizmoSceneAccess();
        const std::string name = a.lightRowName ? a.lightRowName(static_cast<int>(s.target.lightId)) : std::string();
        live.setLight(s.target.lightId, name, batch::toFloatTransform(composeTransforms(delta, toDouble(s.startLight))));
        ok = applyLightOverridesToScene(reason);
        if (ok) {
            gizmoLatency().sent = Clock::now();
            gizmoLatency().pending = true;
        }
    } else if (s.target.kind == kTargetViewerLight) {
        auto* viewer = gizmoSceneAccess().viewerLights ? gizmoSceneAccess().viewerLights() : nullptr;
        if (viewer && s.target.viewerLightIndex < viewer->size()) {
            const ViewerLight moved = transformViewerLight(s.startViewerLight, deltaF);
            // A result that fails the check is dropped, and the light stays at its last accepted
            // values.
            if (isValidViewerLight(moved)) {
                if (gizmoSceneAccess().setViewerLight) gizmoSceneAccess().setViewerLight(s.target.viewerLightIndex, moved);
                else (*viewer)[s.target.viewerLightIndex] = moved;
                gizmoLatency().sent = Clock::now();
                gizmoLatency().pending = true;
            }
        }
    }
    const double ms = msSince(start);
    gizmoLatency().lastApplyMs = ms;
    if (gizmoSceneAccess().leaveSampleLimitIdle) gizmoSceneAccess().leaveSampleLimitIdle();
    s.steps += 1;
    s.applyMsTotal += ms;
    s.applyMsMax = std::max(s.applyMsMax, ms);
    // Once set, this stays set even if the cursor returns to the start. A press that produces no
    // more than an identity delta leaves it false, so a plain click marks nothing for writeback.
    if (s.committed || !isIdentityTransformD(delta.data(), 1e-9)) s.committed = true;
    return ok;
}

// Applies a finished transform as a gesture of a single step, without handle, view or mouse
// capture. It borrows the shared gesture state because applyGizmoDelta reads its target and start
// copies from there.
bool applyTransformToTarget(const Transform3x4d& delta, const std::string& label) {
    const GizmoTarget target = resolveGizmoTarget();
    if (const std::string refusal = transformRefusal(target); !refusal.empty()) {
        gestureStatus(refusal);
        return false;
    }
    if (!batch::isUsableTransform(delta)) {
        gestureStatus("Transform: the values give a singular or mirrored transform.");
        return false;
    }
    gizmoState() = freshState(target, computeGizmoFrame(target), kToolMove, false);
    gizmoState().axes = GizmoAxes{};
    beginUndoStep(label.c_str(), false, 0);
    std::string reason;
    const bool ok = applyGizmoDelta(delta, reason);
    if (!ok) {
        std::string ignored;
        // Several overrides may already be set when the apply fails, so the identity puts the
        // start values back. Its own message goes into a separate string, which keeps the first
        // reason for the status line.
        applyGizmoDelta(kIdentity3x4d, ignored);
        gestureStatus("Transform refused: " + reason);
    }
    gizmoState().active = false;
    endUndoStep();
    if (ok) markWritebackPending(target);
    refreshOverlay();
    return ok;
}

void endGizmoDrag(bool commit) {
    GizmoState& s = gizmoState();
    if (!s.active) return;
    bool keep = s.committed;
    // Cancelling rewrites the start values only if something was changed. The restoring step
    // passes through applyGizmoDelta too, so it counts in the logged steps and times.
    if (!commit) {
        if (s.committed) {
            std::string ignored;
            applyGizmoDelta(kIdentity3x4d, ignored);
        }
        keep = false;
    }
    const double average = s.steps ? s.applyMsTotal / s.steps : 0.0;
    log_stream::Line("GIZMO GESTURE")
        .field("tool", gestureWord(s, false))
        .text("target", s.target.name)
        .field("committed", keep ? 1 : 0)
        .field("steps", s.steps)
        .field("apply_ms_avg", formatFixed(average, 3))
        .field("apply_ms_max", formatFixed(s.applyMsMax, 3))
        .field("probe_ms_total", formatFixed(s.probeMsTotal, 3))
        .field("seconds", formatFixed(msSince(s.startTime) / 1000.0, 3))
        .write();
    // With active already false, a call to this function from within the lines below returns at
    // its first test and does not close the undo step twice.
    s.active = false;
    endUndoStep();
    // Capture is released only while the viewport still holds it, so a window that has taken it
    // over since then keeps it.
    if (s.mouseCaptured && navState().viewport && wl::getCapture() == navState().viewport) wl::releaseCapture();
    s.mouseCaptured = false;
    if (keep) markWritebackPending(s.target);
    refreshOverlay();
}

// Casts the cursor ray at the scene. A missing callback and an exception both come back as a
// default result, the latter with a status message, so a failing probe does not break off the
// gesture. An object target also passes its own instance ranges to the callback; lights pass an
// empty list.
SurfaceProbe probeSurface(const GizmoView& view, double x, double y, const GizmoTarget& target) {
    SurfaceProbe result;
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    if (!a.surfaceProbe) return result;
    const ScreenRay ray = screenRay(view, x, y);
    const Vec3f origin{static_cast<float>(ray.origin.x), static_cast<float>(ray.origin.y), static_cast<float>(ray.origin.z)};
    const Vec3f dir{static_cast<float>(ray.direction.x), static_cast<float>(ray.direction.y),
                    static_cast<float>(ray.direction.z)};
    try {
        const SurfaceProbeHit hit =
            a.surfaceProbe(origin, dir, target.kind == kTargetObjects ? target.instanceRanges : std::vector<InstanceRange>{});
        gizmoState().probeMsTotal += hit.elapsed;
        result.hit = hit.hit;
        result.position = {hit.position[0], hit.position[1], hit.position[2]};
        result.normal = {hit.normal[0], hit.normal[1], hit.normal[2]};
    } catch (const std::exception& e) {
        gestureStatus(std::string("Place: ") + e.what());
        return {};
    }
    return result;
}

// The numbers are the running values stored by dragDelta, taken after snapping, so the text
// matches what is applied. A scale of 1.25 reads as 125.0 %.
std::string gizmoReadoutText() {
    const GizmoState& s = gizmoState();
    if (!s.active) return {};
    if (s.placing) {
        if (!s.surfacePointValid) return "Place: move over a surface";
        const Vec3d& p = s.surfacePoint;
        return "Place  " + formatFixed(p.x, 2) + ", " + formatFixed(p.y, 2) + ", " + formatFixed(p.z, 2) + " m";
    }
    const GizmoDragStart& d = s.drag;
    if (s.tool == kToolRotate) return formatFixed(d.angleDeg, 1) + "\u00b0";
    if (s.tool == kToolScale)
        return formatFixed(d.scale.x * 100, 1) + " %  " + formatFixed(d.scale.y * 100, 1) + " %  " +
               formatFixed(d.scale.z * 100, 1) + " %";
    return "X " + formatFixed(d.translation.x, 3) + "  Y " + formatFixed(d.translation.y, 3) + "  Z " +
           formatFixed(d.translation.z, 3) + " m";
}

void dragGizmoTo(double x, double y, bool fine) {
    GizmoState& s = gizmoState();
    if (!s.active) return;
    const GizmoView view = currentGizmoView();
    if (!view.valid) return;
    const GizmoSettings& settings = loadGizmoSettings();
    Transform3x4d delta = kIdentity3x4d;
    // Placing follows the surface throughout; a move does so only by its centre handle and with
    // surface snapping on, since the other handles are bound to an axis or a plane.
    const bool surfaceMode = s.placing || (s.tool == kToolMove && s.drag.handle == kHandleCentre && settings.surfaceSnap);
    if (surfaceMode) {
        const SurfaceProbe probe = probeSurface(view, x, y, s.target);
        // With no surface under the cursor the last delta stays in force, so the target waits
        // where it was.
        if (!probe.hit) {
            refreshOverlay();
            return;
        }
        s.surfacePoint = probe.position;
        s.surfacePointValid = true;
        const double len = length(probe.normal);
        const Vec3d normal = len > 1e-12 ? probe.normal / len : Vec3d{0, 0, 1};
        if (s.target.kind == kTargetObjects) {
            // Placing sets the base point of the objects on the surface, while a surface-snapped
            // move brings the grabbed point there and does not turn them.
            const Vec3d from = s.placing ? s.frame.basePoint : s.drag.grab;
            if (s.placing) {
                const Vec3d up = s.drag.worldSpace ? Vec3d{0, 0, 1} : s.drag.axes.axis[2];
                delta = placeObjectsTransform(from, up, normal, probe.position, settings.placeAlign);
            } else {
                delta = translation3x4(probe.position - from);
            }
        } else {
            // A surface-snapped move passes mode 1 and a distance of 0.01: the light keeps its aim
            // and sits just off the surface. Placing takes both values from the settings.
            delta = lightPlacementTransform(s.frame.pivot, s.frame.aim, probe.position, normal,
                                            s.placing ? settings.placeLightDistance : 0.01,
                                            s.placing ? settings.placeLightAim : 1, view.forward,
                                            directionToCamera(view, probe.position));
        }
    } else {
        delta = dragDelta(s.drag, view, x, y, settings, fine);
    }
    // An unusable delta is skipped without ending the gesture; the previous one remains applied
    // and the next cursor move starts again from the start copies.
    if (batch::isUsableTransform(delta)) {
        std::string reason;
        if (applyGizmoDelta(delta, reason))
            gestureStatus(gestureWord(s, true) + " " + s.target.name + ":  " + gizmoReadoutText());
        else
            gestureStatus("Transform refused: " + reason);
    }
    refreshOverlay();
}
