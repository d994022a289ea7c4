/*
 * Applies a saved camera either to the live view or to a render job. activateCamera changes the
 * live state through the hooks and pointers of the saved-cameras binding, many of them optional
 * and tested before use, and collects flags that say what to refresh at the end. goHomeCamera
 * picks a home camera and goes through activateCamera, with fallbacks when none is saved.
 * resolveSceneSnapshot layers a camera's states, lens and looks in a similar order, but writes its
 * results into the job. In both, later steps overwrite earlier ones, so the order decides which
 * value wins.
 */
#include "ui/cameras/camera_activation.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "batch/scene_state_resolution.h"
#include "ui/camera_depth_of_field.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/host_view_follow.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/scope_guards.h"

namespace cameras {
namespace {

const SavedCamerasBinding& b() { return savedCamerasBinding(); }

const std::vector<CameraGroup>& groups() {
    // A static empty list keeps the returned reference valid when the binding has no groups.
    static const std::vector<CameraGroup> none;
    return b().groups ? *b().groups : none;
}

const std::vector<SceneState>& sceneStates() {
    static const std::vector<SceneState> none;
    return b().sceneStates ? *b().sceneStates : none;
}

bool autoExposure() { return b().autoExposure && b().autoExposure(); }

// The scene-state switch an activation opens while looks change: captures see it and leave
// the stored looks alone. Closed on every way out.
class StateSwitchGuard {
public:
    void open() {
        close();
        markStateSwitch();
        open_ = true;
    }
    void close() { open_ = false; }
    ~StateSwitchGuard() { close(); }

private:
    bool open_ = false;
};

// The live settings changed by a camera or a look: physical exposure follows, then the panels.
void refreshAfterCameraChange(unsigned flags) {
    // Exposure is brought up to date before the refresh hook runs, so the panels read the final
    // value.
    if (b().lighting && (flags & kLookPost)) physicalCameraExposureEv(*b().lighting, autoExposure());
    if (b().refreshAfterStateChange) b().refreshAfterStateChange(flags);
}

// The job's transforms: the state's lists laid over the transforms in force now.
TransformOverrides overlayStateTransforms(const batch::ResolvedSceneState& state) {
    TransformOverrides result = currentTransformOverrides();
    if (state.objectTransforms)
        for (const ObjectTransformOverride& o : *state.objectTransforms) {
            // Entries are matched by key and replaced: with A and B in force and a state holding
            // B' and C, the list becomes A, B', C before normalize(). A list the state does not
            // have leaves the current one alone.
            std::erase_if(result.objects, [&](const ObjectTransformOverride& x) { return x.key == o.key; });
            result.objects.push_back(o);
        }
    if (state.lightTransforms)
        for (const LightTransformOverride& l : *state.lightTransforms) {
            std::erase_if(result.lights, [&](const LightTransformOverride& x) { return x.id == l.id; });
            result.lights.push_back(l);
        }
    result.normalize();
    return result;
}

}  // namespace

void activateCamera(std::size_t index) {
    const SavedCamerasBinding& binding = b();
    // An index without a camera or a binding without a view ends here, before an undo step is
    // begun.
    if (!savedCamera(index) || !binding.view) return;
    // A copy, so the name, view and lens used down to the end do not depend on what the look and
    // state changes below do to the stored list.
    const CameraBookmark camera = *savedCamera(index);
    beginUndoStep(("Camera " + camera.name).c_str(), true, 0);
    UndoBracketGuard bracket;
    int bindingCode = kBindingNone;
    const std::array<std::string, 4> names =
        resolveCameraSceneStates(camera, groups(), sceneStates(), &bindingCode, nullptr);
    noteCameraSwitch();
    StateSwitchGuard stateSwitch;
    // Opened before the old look is left and held until the new one is entered, so the whole
    // exchange falls inside the switch.
    if (cameraLookSwitchNeeded(index)) stateSwitch.open();
    // Remembered because leaving a look changes the live settings even if the new camera has none
    // of its own; the flags below need it.
    const bool left = leaveCameraLook();
    unsigned flags = 0;
    const bool anyState = std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); });
    // Scene states go first; the camera's own view, field of view, lens and depth of field are
    // written after them and so take precedence.
    if (anyState && binding.applyViewStates) flags = binding.applyViewStates(names, camera.name);
    *binding.view = camera.camera;
    // The assignment above also copied the stored flag, so it is cleared afterwards.
    binding.view->explicitView = false;
    if (binding.fieldOfView) *binding.fieldOfView = camera.fieldOfView;
    if (binding.lighting) {
        if (camera.hasLens) applyCameraLens(camera.lens, *binding.lighting);
        if (camera.hasDepthOfField) copyDepthOfFieldTo(camera.depthOfField, *binding.lighting);
    }
    // enterCameraLook must stay on the left of the `||`: with `left` first, a true value would
    // skip the call and the new look would not be entered.
    if (enterCameraLook(index) || left) flags |= kLookEnvironment | kLookPost;
    stateSwitch.close();
    if (CameraLister* lister = cameraLister()) lister->setActiveCamera(static_cast<std::int64_t>(index));
    // The card's thumbnail request opens here (the card thumbnails fill armCardThumbnail).
    if (binding.armCardThumbnail) binding.armCardThumbnail(index, false);
    // Placing the walker is tried only while walking is on. A missing hook counts like a failed
    // placement, and both end walking with the status message.
    if (binding.walkOn && binding.walkOn() && !(binding.placeWalkerAtCamera && binding.placeWalkerAtCamera())) {
        if (binding.walkOff) binding.walkOff();
        if (binding.setStatus) binding.setStatus("No floor below this camera: flying.");
    }
    std::string viewStates;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        // The separator goes in only between names, so empty slots leave no gap: "Day", "",
        // "Loft", "" gives "Day · Loft".
        if (!viewStates.empty()) viewStates += " \xC2\xB7 ";
        viewStates += name;
    }
    log_stream::Line("CAMERA ACTIVATE")
        .field("index", static_cast<unsigned long long>(index))
        .text("name", camera.name)
        .text("state", camera.sceneState)
        .text("view_states", viewStates)
        .field("binding", bindingWord(bindingCode))
        .text("group", camera.group)
        .write();
    // kLookPost is added even if no look changed, because the lens or other camera values may
    // have, and refreshAfterCameraChange recomputes exposure only with that flag.
    refreshAfterCameraChange(flags | kLookPost);
    noteCameraActivatedForHostView(static_cast<std::int64_t>(index));
    if (binding.cameraActivated) binding.cameraActivated(camera.source, isHomeCameraName(camera.name));
    if (binding.focusViewport) binding.focusViewport();
}

void goHomeCamera() {
    const std::vector<CameraBookmark>& list = savedCameras();
    // The first camera whose name counts as home wins. The function returns right after activating
    // it, since activateCamera begins its own undo step and the fallbacks must not run on top.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (isHomeCameraName(list[i].name)) {
            activateCamera(i);
            return;
        }
    const SavedCamerasBinding& binding = b();
    // With no home camera saved, framing the whole scene comes next; only if that hook is missing
    // or returns false is the binding's stored home view used.
    if (binding.frameWholeScene && binding.frameWholeScene()) return;
    if (!binding.view) return;
    beginUndoStep("Home camera", true, 0);
    UndoBracketGuard bracket;
    if (binding.homeCamera) *binding.view = *binding.homeCamera;
    if (binding.fieldOfView && binding.homeFieldOfView) *binding.fieldOfView = *binding.homeFieldOfView;
    if (binding.focusViewport) binding.focusViewport();
}

void resolveSceneSnapshot(const CameraBookmark& camera, RenderJobSpec& job) {
    job.camera = camera.camera;
    // Lighting already in the job is kept as the base; otherwise the live settings are copied, or
    // defaults without a binding. The reference below is taken only once the optional holds a
    // value.
    if (!job.lighting) job.lighting = b().lighting ? *b().lighting : LightingSettings{};
    LightingSettings& settings = *job.lighting;
    putSharedLookInto(settings, nullptr);
    const bool ownStates = !areCameraStatesEmpty(camera);
    // Only states named on the camera itself count here; the groups that activateCamera consults
    // play no part.
    if (ownStates) {
        const std::array<std::string, 4> names = {camera.sceneState, camera.lightingState, camera.layoutState,
                                                  camera.materialsState};
        batch::ResolvedSceneState resolved = batch::resolveSceneStates(names, sceneStates(), settings, {}, nullptr);
        settings = resolved.lighting;
        // Each list in the job is replaced only if the resolved states supply one, so what the job
        // already held survives otherwise.
        if (!resolved.lightOverrides.empty()) job.lightOverrides = resolved.lightOverrides;
        if (resolved.hiddenObjects) job.hiddenObjects = *resolved.hiddenObjects;
        if (resolved.materialOverrides) job.materialOverrides = *resolved.materialOverrides;
        // The job takes a complete set of transforms, so the state's entries are laid over the
        // current ones instead of being stored alone.
        if (resolved.objectTransforms || resolved.lightTransforms) job.transformOverrides = overlayStateTransforms(resolved);
    }
    // Written after the states, whose resolved lighting replaced the whole block above and would
    // otherwise wipe out the camera's values.
    settings[lighting::word::fieldOfView] = camera.fieldOfView;
    if (camera.hasLens) applyCameraLens(camera.lens, settings);
    if (camera.hasDepthOfField) copyDepthOfFieldTo(camera.depthOfField, settings);
    if (perCameraLooksEnabled()) {
        // Per-camera looks come after lens and depth of field, so they have the last word on the
        // fields they copy.
        if (camera.viewOverrides.environment)
            batch::copyAnimatedLightingFields(camera.viewOverrides.environment->lighting,
                                              camera.viewOverrides.environment->sun, settings, nullptr);
        if (camera.viewOverrides.post) batch::copyPostSettings(*camera.viewOverrides.post, settings);
    }
    // Runs after the last change to the settings, so exposure follows the final lens and look
    // values.
    physicalCameraExposureEv(settings, autoExposure());
    // Both sides must be set: a camera with 1920 x 0 leaves the job's own size in place.
    if (camera.outputWidth != 0 && camera.outputHeight != 0) {
        job.width = camera.outputWidth;
        job.height = camera.outputHeight;
    }
}

}  // namespace cameras
