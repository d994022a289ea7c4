/*
 * Decides what the gizmo acts on and where it stands. resolveGizmoTarget compares the object
 * selection and the light panel's row with what it remembered from its last call, and the more
 * recent pick wins. computeGizmoFrame then turns that target into a pivot, axes and a base point,
 * and gestureAxes chooses between world and local axes for a gesture. The scene is reached only
 * through the bound callbacks, each tested before it is called, so an unbound scene gives an empty
 * target or an invalid frame.
 */
#include "ui/navigation/gizmo/state.h"

#include "renderer/lights/viewer_lights.h"
#include "ui/navigation/gizmo/scene_access.h"

using vec3::cross;
using vec3::dot;
using vec3::length;

GizmoState& gizmoState() {
    static GizmoState state;
    return state;
}

std::uint8_t& hoverHandle() {
    static std::uint8_t handle = kHandleNone;
    return handle;
}

GizmoSelectionMemory& gizmoSelectionMemory() {
    static GizmoSelectionMemory memory;
    return memory;
}

// Not a pure query: each call updates the selection memory, so a change counts as a new pick only
// for the first call that sees it.
GizmoTarget resolveGizmoTarget() {
    const SceneAccessCallbacks& access = gizmoSceneAccess();
    GizmoSelectionMemory& memory = gizmoSelectionMemory();
    const std::vector<std::uint32_t> selection = selectedObjectItems();
    if (selection != memory.lastObjectSelection) {
        // Only a new, non-empty object selection takes the target back from a light. Clearing the
        // selection leaves the light as the last pick.
        if (!selection.empty()) memory.lightPickedLast = false;
        memory.lastObjectSelection = selection;
    }
    const bool panel = static_cast<bool>(access.lightMixSelectedRow);
    const int row = panel ? access.lightMixSelectedRow() : -1;
    if (row != memory.lastLightRow) {
        // -2 marks a panel not looked at yet, and -1 no selected row. A row found on the first
        // call is therefore only remembered, not taken as a pick: -2 to 3 changes nothing, whereas
        // -1 to 3 makes the light the last pick.
        if (row >= 0 && memory.lastLightRow != -2) memory.lightPickedLast = true;
        memory.lastLightRow = row;
    }
    GizmoTarget target;
    const bool tabShown = access.lightsTabShown && access.lightsTabShown();
    // While the lights tab is shown, a selected row wins even if objects were picked later.
    if (panel && row >= 0 && (memory.lightPickedLast || tabShown)) {
        const int sceneRows = access.sceneLightRows ? access.sceneLightRows() : 0;
        const std::vector<ViewerLight>* viewer = access.viewerLights ? access.viewerLights() : nullptr;
        // The panel numbers scene lights first and viewer lights after them: with 3 scene rows,
        // row 4 is viewer light 1.
        if (row < sceneRows) {
            target.kind = kTargetSceneLight;
            target.lightId = static_cast<std::uint32_t>(row);
            target.name = "light " + std::to_string(row);
        } else if (viewer && static_cast<std::size_t>(row - sceneRows) < viewer->size()) {
            target.kind = kTargetViewerLight;
            target.viewerLightIndex = static_cast<std::uint64_t>(row - sceneRows);
            target.name = (*viewer)[target.viewerLightIndex].name;
        }
        // A row that matches no light returns the empty target here; it does not fall through to
        // the selected objects.
        return target;
    }
    const SceneObjects* model = access.sceneObjects ? access.sceneObjects() : nullptr;
    if (!model || memory.lastObjectSelection.empty()) return target;
    target.kind = kTargetObjects;
    target.items = memory.lastObjectSelection;
    target.instanceRanges = model->instanceRanges(target.items);
    for (const InstanceRange& r : target.instanceRanges) target.instanceCount += r.count;
    if (target.items.size() == 1 && target.items[0] < model->items.size())
        target.name = model->items[target.items[0]].name;
    else
        target.name = std::to_string(target.items.size()) + " objects";
    return target;
}

GizmoAxes gestureAxes(const GizmoFrame& frame, bool worldSpace) {
    GizmoAxes axes = worldSpace ? GizmoAxes{} : frame.local;
    axes.pivot = frame.pivot;
    return axes;
}

namespace {

GizmoFrame lightTargetFrame(const SceneLight& light) {
    GizmoFrame frame;
    // Lights of type 4 keep the default frame with valid false, so callers must check that flag
    // before using the pivot.
    if (light.type == 4) return frame;
    frame.local = lightFrame(light);
    frame.pivot = frame.basePoint = {light.position.x, light.position.y, light.position.z};
    frame.upAxis = frame.local.axis[2];
    // A light aims along its negative local z axis, the opposite of upAxis.
    frame.aim = -frame.local.axis[2];
    frame.valid = true;
    return frame;
}

}  // namespace

GizmoFrame computeGizmoFrame(const GizmoTarget& target) {
    const SceneAccessCallbacks& access = gizmoSceneAccess();
    GizmoFrame frame;
    if (target.kind == kTargetObjects) {
        // The box starts inside out, so if the callback reports success without filling it, the
        // test below still rejects it.
        Vec3f lo{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, hi{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
        if (!access.instanceBounds || !access.instanceBounds(target.instanceRanges, lo, hi)) return frame;
        if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z) return frame;
        // The sum is taken in double, which keeps the midpoint of two large floats from
        // overflowing or losing digits.
        frame.pivot = {(lo.x + static_cast<double>(hi.x)) * 0.5, (lo.y + static_cast<double>(hi.y)) * 0.5,
                       (lo.z + static_cast<double>(hi.z)) * 0.5};
        // The base point is the middle of the box's lowest z face.
        frame.basePoint = {frame.pivot.x, frame.pivot.y, lo.z};
        std::array<float, 12> world{};
        frame.local.pivot = frame.pivot;
        // The first instance of the first range supplies the local axes for the whole selection.
        // If its transform can't be had, the default axes stay, with the pivot set above.
        if (!target.instanceRanges.empty() && access.instanceTransform &&
            access.instanceTransform(target.instanceRanges[0].first, world))
            frame.local = frameFromTransform(world, frame.pivot);
        frame.upAxis = frame.local.axis[2];
        frame.valid = true;
        return frame;
    }
    if (target.kind == kTargetSceneLight) {
        const SceneLight* light = access.sceneLight ? access.sceneLight(target.lightId) : nullptr;
        return light ? lightTargetFrame(*light) : frame;
    }
    if (target.kind == kTargetViewerLight) {
        const std::vector<ViewerLight>* viewer = access.viewerLights ? access.viewerLights() : nullptr;
        // The target holds an index, not a pointer, and the list may have shrunk since it was
        // resolved.
        if (!viewer || target.viewerLightIndex >= viewer->size()) return frame;
        return lightTargetFrame(packViewerLight((*viewer)[target.viewerLightIndex]));
    }
    return frame;
}

std::vector<std::string> targetObjectKeys(const GizmoTarget& target) {
    const SceneAccessCallbacks& access = gizmoSceneAccess();
    const SceneObjects* model = access.sceneObjects ? access.sceneObjects() : nullptr;
    std::vector<std::string> keys;
    if (!model) return keys;
    // Items beyond the model are skipped, so the result can be shorter than target.items and must
    // not be paired with it by position.
    for (std::uint32_t item : target.items)
        if (item < model->items.size()) keys.push_back(model->items[item].key);
    return keys;
}
