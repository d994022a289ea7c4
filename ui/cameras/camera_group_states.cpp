/*
 * Carries a change of a group's scene states to the cameras that depend on it. chooseGroupStates
 * and setGroupQuickState edit the group's record inside an undo step and end in
 * applyCameraGroupStates, which counts the members, reports the result, clears their thumbnails
 * and updates the live view if the active card is a member. Undo and redo enter through
 * noteCameraGroupsRestored, which deals with names and thumbnails but does not apply states to the
 * view. All of them work on the lists of the shared binding.
 */
#include "ui/cameras/camera_group_states.h"

#include <algorithm>
#include <array>

#include "app/process/log_stream.h"
#include "batch/scene_state_names.h"
#include "platform/os/text_case.h"
#include "ui/camera_depth_of_field.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/camera_state_parts.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/scope_guards.h"

namespace cameras {
namespace {

const SavedCamerasBinding& b() { return savedCamerasBinding(); }

const std::vector<SceneState>& boundStates() {
    // Static, so that the returned reference stays valid when no scene states are bound.
    static const std::vector<SceneState> none;
    return b().sceneStates ? *b().sceneStates : none;
}

bool inGroup(const CameraBookmark& camera, const std::string& group) {
    // A camera without a group name belongs to no group, even if a group's name were empty too.
    return !camera.group.empty() && text_case::equalsIgnoringCase(camera.group, group);
}

std::string joined(const std::array<std::string, 4>& names) { return batch::summarizeSceneStateNames(names); }

// The active card belongs to the group: its new binding reaches the view at once.
void applyToActiveCard(std::size_t index) {
    const SavedCamerasBinding& binding = b();
    // A copy, so the values used below stay the same whatever the hooks do to the camera list.
    const CameraBookmark camera = *savedCamera(index);
    const std::array<std::string, 4> names = resolveCameraSceneStates(camera, *binding.groups, boundStates());
    noteCameraSwitch();
    const bool anyState = std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); });
    if (anyState && cameraLookSwitchNeeded(index)) markStateSwitch();
    unsigned flags = 0;
    bool left = false;
    if (anyState) {
        // The order matters: leaving the look brings the shared values back, so the states are
        // applied to those and not on top of one camera's look.
        left = leaveCameraLook();
        if (binding.applyViewStates) flags = binding.applyViewStates(names, camera.name);
    }
    // Leaving the look or applying states can overwrite the live field of view, lens and depth of
    // field, so the camera's own are written again. Its look is entered last, to lie over the new
    // states.
    if (flags || left) {
        if (binding.lighting) {
            (*binding.lighting)[lighting::word::fieldOfView] = camera.fieldOfView;
            if (camera.hasLens) applyCameraLens(camera.lens, *binding.lighting);
            if (camera.hasDepthOfField) copyDepthOfFieldTo(camera.depthOfField, *binding.lighting);
        }
        if (enterCameraLook(index)) flags |= kLookEnvironment | kLookPost;
    }
    if (flags) {
        if (binding.refreshAfterStateChange) binding.refreshAfterStateChange(flags | kLookPost);
        if (binding.stopOrbit) binding.stopOrbit();
    }
    log_stream::Line("CAMERA GROUP STATES APPLIED")
        .text("camera", camera.name)
        .text("view_states", joined(names))
        .field("parts", flags)
        .write();
}

}  // namespace

// For group "A" with summary "Dusk", 1 inheriting and 2 own, the text is "Group A: scene states
// Dusk. 1 camera uses them, 2 keep their own states where they have them. Click a camera card to
// apply them."
std::string groupStatesStatus(const std::string& group, const std::string& summary, std::size_t inheriting,
                              std::size_t own) {
    std::string text = "Group " + group + ": scene states " + summary + ". " + std::to_string(inheriting) +
                       (inheriting == 1 ? " camera uses them" : " cameras use them");
    if (own != 0)
        text += ", " + std::to_string(own) +
                (own == 1 ? " keeps its own states where it has them" : " keep their own states where they have them");
    return text + ". Click a camera card to apply them.";
}

void applyCameraGroupStates(std::size_t index) {
    const SavedCamerasBinding& binding = b();
    if (!binding.groups || !binding.cameras || index >= binding.groups->size()) return;
    // A copy, so the name and states stay fixed while the hooks below run.
    const CameraGroup group = (*binding.groups)[index];
    std::size_t inheriting = 0, own = 0;
    for (const CameraBookmark& camera : *binding.cameras) {
        if (!inGroup(camera, group.name)) continue;
        // The two counts may overlap: a camera with some slots of its own and others from the
        // group adds to both, so their sum can exceed the group's size.
        unsigned fromGroup = 0;
        resolveCameraSceneStates(camera, *binding.groups, boundStates(), nullptr, &fromGroup);
        if (fromGroup) ++inheriting;
        if (!areCameraStatesEmpty(camera)) ++own;
    }
    std::string summary = batch::summarizeSceneStateNames(
        {group.sceneState, group.lightingState, group.layoutState, group.materialsState}, &boundStates());
    if (summary.empty()) summary = "None";
    if (binding.setStatus) binding.setStatus(groupStatesStatus(group.name, summary, inheriting, own));
    log_stream::Line("CAMERA GROUP STATES")
        .text("group", group.name)
        .text("states", summary)
        .field("inheriting", static_cast<unsigned long long>(inheriting))
        .field("own", static_cast<unsigned long long>(own))
        .write();
    // Clears the picture of every member, including those that keep states of their own.
    for (CameraBookmark& camera : *binding.cameras)
        if (inGroup(camera, group.name)) camera.thumbnailPng.clear();
    // Other members take the new states when their card is activated; the active one would
    // otherwise go on showing the old binding.
    if (const std::optional<std::size_t> active = activeCard(); active && inGroup(savedCameras()[*active], group.name))
        applyToActiveCard(*active);
    if (binding.camerasChanged) binding.camerasChanged();
    if (binding.refreshSceneStatesTab) binding.refreshSceneStatesTab();
}

void setGroupQuickState(std::size_t index, const std::string& name) {
    const SavedCamerasBinding& binding = b();
    // Choosing the state already bound returns before the undo step is opened, so it leaves no
    // step behind.
    if (!binding.groups || index >= binding.groups->size() || (*binding.groups)[index].sceneState == name) return;
    beginUndoStep("Camera group states", false, 0);
    // Closes the step on leaving the function, after applyCameraGroupStates has run, so the
    // changes to the cameras and the view fall inside it.
    UndoBracketGuard close;
    (*binding.groups)[index].sceneState = name;
    log_stream::Line("CAMERA GROUP QUICK STATE")
        .text("group", (*binding.groups)[index].name)
        .text("state", name)
        .write();
    applyCameraGroupStates(index);
}

void chooseGroupStates(std::size_t index, std::uint32_t id) {
    const SavedCamerasBinding& binding = b();
    if (!binding.groups || index >= binding.groups->size()) return;
    beginUndoStep("Camera group states", false, 0);
    UndoBracketGuard close;
    // The step is already open here because the choice edits the group's record directly. The
    // guard closes it on this early return as well.
    if (applyStateMenuChoice(groupStateParts((*binding.groups)[index]), id, boundStates()) != StateChoice::changed)
        return;
    applyCameraGroupStates(index);
}

// Groups are paired by position: {"A", "B"} restored as {"A", "C"} gives the one pair ("B", "C").
// With different lengths positions no longer correspond, so nothing is reported.
std::vector<std::pair<std::string, std::string>> groupRenames(const std::vector<CameraGroup>& previous,
                                                              const std::vector<CameraGroup>& current) {
    std::vector<std::pair<std::string, std::string>> renames;
    if (previous.empty() || previous.size() != current.size()) return renames;
    for (std::size_t i = 0; i < previous.size(); ++i)
        if (previous[i].name != current[i].name) renames.emplace_back(previous[i].name, current[i].name);
    return renames;
}

// Expects the binding to hold the restored groups already, with `previous` being the list from
// before the undo or redo.
void noteCameraGroupsRestored(const std::vector<CameraGroup>& previous) {
    const SavedCamerasBinding& binding = b();
    if (!binding.groups) return;
    for (const auto& [from, to] : groupRenames(previous, *binding.groups))
        if (binding.cameraGroupRenamed) binding.cameraGroupRenamed(from, to);
    for (const CameraGroup& group : *binding.groups) {
        // A group counts as unchanged when an earlier one has the same name, ignoring case, and
        // the same four states. A group that is new or got a different name finds no match, so its
        // cards lose their thumbnails too.
        const auto same = std::find_if(previous.begin(), previous.end(), [&](const CameraGroup& before) {
            return text_case::equalsIgnoringCase(before.name, group.name) && before.sceneState == group.sceneState &&
                   before.lightingState == group.lightingState && before.layoutState == group.layoutState &&
                   before.materialsState == group.materialsState;
        });
        if (same != previous.end() || !binding.cameras) continue;
        for (CameraBookmark& camera : *binding.cameras)
            if (inGroup(camera, group.name)) camera.thumbnailPng.clear();
    }
    log_stream::Line("CAMERA GROUPS RESTORED").field("groups", static_cast<unsigned long long>(binding.groups->size())).write();
}

}  // namespace cameras
