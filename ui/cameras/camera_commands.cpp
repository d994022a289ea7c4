/*
 * Carries out the saved-camera commands, which arrive by two routes: option ids through
 * cameraOptionsCommand and card codes through runCameraCardCommand. Card codes 2 and 4 are passed
 * on as ids 400 and 401, so adding and deleting have one implementation each. The handlers edit
 * the bound camera list in place and then report through the binding's hooks, each of which may be
 * unset. Cards are addressed by index, so whatever changes the list's length must also deal with
 * the active card and the thumbnail request.
 */
#include "ui/cameras/camera_commands.h"

#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_link.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_option_commands.h"
#include "ui/cameras/camera_resolution.h"
#include "ui/cameras/camera_state_menus.h"
#include "ui/cameras/camera_order_keys.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/saved_cameras.h"

namespace cameras {
namespace {

const SavedCamerasBinding& b() { return savedCamerasBinding(); }

void setStatus(const std::string& text) {
    if (b().setStatus) b().setStatus(text);
}

void camerasChanged() {
    if (b().camerasChanged) b().camerasChanged();
}

// Exact comparison, so "camera 1" does not block "Camera 1".
bool nameTaken(const std::string& name) {
    for (const CameraBookmark& camera : savedCameras())
        if (camera.name == name) return true;
    return false;
}

void addCameraFromView() {
    const SavedCamerasBinding& binding = b();
    if (!binding.cameras || !binding.view || !binding.lighting || binding.cameras->size() >= kMaxSavedCameras) return;
    // Used when the binding brings no counter of its own; it then runs on for the life of the
    // process.
    static std::uint32_t fallbackCounter = 1;
    std::uint32_t& counter = binding.nameCounter ? *binding.nameCounter : fallbackCounter;
    std::string name;
    do {
        // The counter moves on at every try, taken or not. Starting at 3 with "Camera 3" present,
        // the new camera is "Camera 4" and the counter is left at 5.
        name = "Camera " + std::to_string(counter++);
    } while (nameTaken(name));
    const LightingSettings& live = *binding.lighting;
    CameraBookmark camera;
    camera.name = name;
    camera.camera = *binding.view;
    camera.fieldOfView = live[lighting::word::fieldOfView];
    camera.hasLens = true;
    camera.lens = cameraLensFromSettings(live);
    // The binding's hook, when set, decides instead of the switch.
    const bool keepDepthOfField =
        binding.saveDepthOfFieldWithCamera ? binding.saveDepthOfFieldWithCamera() : saveDepthOfFieldWithCamera();
    if (keepDepthOfField) {
        camera.hasDepthOfField = true;
        camera.depthOfField = depthOfFieldWords(live);
    }
    binding.cameras->push_back(std::move(camera));
    // The camera has to be in the list before it gets its look, because giveNewCameraLook finds it
    // by index. The push may also have moved the list's storage, so pointers to cameras taken
    // earlier are no longer valid.
    const std::size_t index = binding.cameras->size() - 1;
    giveNewCameraLook(index);
    camerasChanged();
    if (CameraLister* lister = cameraLister()) lister->setActiveCamera(static_cast<std::int64_t>(index));
    if (binding.armCardThumbnail) binding.armCardThumbnail(index, false);
    if (binding.focusViewport) binding.focusViewport();
    setStatus("Saved " + name + ". Ctrl+K saves the view, F1-F12 switch saved cameras.");
    log_stream::Line("CAMERA ADD").text("name", name).write();
}

void deleteActiveCamera() {
    // No active card and an active Home card end in the same message, and nothing is changed.
    const std::optional<std::size_t> active = activeCard();
    if (!active || isHomeCameraName(savedCameras()[*active].name)) {
        setStatus("Select a saved camera to delete (the Home camera cannot be deleted).");
        return;
    }
    // The look on screen may be this camera's: the shared values come back first, or the
    // held ones would be dropped as stale and its look would stay as every camera's lighting.
    if (shownLookCameraIndex() == static_cast<int>(*active) && leaveCameraLook() && b().refreshAfterStateChange)
        b().refreshAfterStateChange(kLookEnvironment | kLookPost);
    // Every later camera moves down one index. The pending thumbnail and the lister's active card
    // are addressed by index, so both are reset before the change is announced.
    b().cameras->erase(b().cameras->begin() + static_cast<std::ptrdiff_t>(*active));
    if (b().dropCardThumbnail) b().dropCardThumbnail();
    if (CameraLister* lister = cameraLister()) lister->setActiveCamera(-1);
    camerasChanged();
}

void updateActiveCamera() {
    const std::optional<std::size_t> active = activeCard();
    if (!active) {
        setStatus("Select a camera card first (click it), then Ctrl+Shift+K updates it.");
        return;
    }
    updateCameraFromView(*active);
    setStatus("Updated " + savedCameras()[*active].name + " from the current view.");
}

}  // namespace

// An unset or empty value keeps depth of field. "0" and "0.5" turn it off, "off" does not because
// only the first character counts, and "00000000" does not because it has eight characters.
bool saveDepthOfFieldFromValue(const char* value) {
    if (!value) return true;
    const std::string text(value);
    return text.size() >= 8 || text.empty() || text.front() != '0';
}

bool saveDepthOfFieldWithCamera() {
    static const bool keep = [] {
        const std::optional<std::string> value = switches::text("HALCYTE_CAMERA_SAVE_DOF");
        return saveDepthOfFieldFromValue(value ? value->c_str() : nullptr);
    }();
    return keep;
}

// Replaces what the view defines and leaves the camera's name, group, scene states and output size
// as they were.
void updateCameraFromView(std::size_t index) {
    const SavedCamerasBinding& binding = b();
    CameraBookmark* camera = savedCamera(index);
    if (!camera || !binding.view || !binding.lighting) return;
    const LightingSettings& live = *binding.lighting;
    camera->camera = *binding.view;
    camera->fieldOfView = live[lighting::word::fieldOfView];
    camera->lens = cameraLensFromSettings(live);
    camera->hasLens = true;
    // When depth of field is not kept, values the camera already holds stay in place; they are not
    // cleared.
    const bool keepDepthOfField =
        binding.saveDepthOfFieldWithCamera ? binding.saveDepthOfFieldWithCamera() : saveDepthOfFieldWithCamera();
    if (keepDepthOfField) {
        camera->depthOfField = depthOfFieldWords(live);
        camera->hasDepthOfField = true;
    }
    // The old picture shows the former view, so it goes before a new one is requested.
    camera->thumbnailPng.clear();
    if (binding.armCardThumbnail) binding.armCardThumbnail(index, false);
    camerasChanged();
    // `camera` still points into the list here, so the camerasChanged hook must not add or remove
    // cameras.
    if (binding.cameraUpdated) binding.cameraUpdated(*camera);
    if (binding.focusViewport) binding.focusViewport();
}

// Needs an index the caller has checked, as runCameraCardCommand does. Only the whole scene state
// is set; the lighting, layout and materials bindings stay.
void attachActiveSceneState(std::size_t index) {
    const SavedCamerasBinding& binding = b();
    // Without the hook the index is -1, which leads to the message asking for a state to be
    // applied first.
    const int active = binding.activeSceneStateIndex ? binding.activeSceneStateIndex() : -1;
    if (binding.sceneStates && active >= 0 && static_cast<std::size_t>(active) < binding.sceneStates->size()) {
        const std::string& name = (*binding.sceneStates)[static_cast<std::size_t>(active)].name;
        (*binding.cameras)[index].sceneState = name;
        setStatus("Scene state \"" + name + "\" attached to " + (*binding.cameras)[index].name + ".");
    } else {
        setStatus("Apply a scene state first, then attach it to the camera.");
    }
    camerasChanged();
}

void runCameraGroupCommand(wl::WindowHandle owner, int code, std::size_t group) {
    const SavedCamerasBinding& binding = b();
    if (!binding.groups || group >= binding.groups->size()) return;
    switch (code) {
        case 11: showGroupStatesMenu(owner, group); break;
        case 12:
        case 13:
            // Codes 12 and 13 differ only in the flag handed to the hook: true for 12, false for
            // 13.
            if (binding.renderCameraGroup) binding.renderCameraGroup((*binding.groups)[group].name, code == 12);
            break;
        case 14: {
            const CameraLister* lister = cameraLister();
            // The menu opens at the group's chip, or at the pointer when there is no lister.
            showGroupQuickStateMenu(owner, group, lister ? lister->groupChipAnchor : wl::getCursorPos());
            break;
        }
        default: break;
    }
}

int runCameraCardCommand(wl::WindowHandle owner, int code, std::int64_t index) {
    // Handled ahead of the index checks, since adding a camera needs no card.
    if (code == 2) {
        cameraOptionsCommand(400, 0);
        return 0;
    }
    // For these codes `index` counts groups, not cameras, so they must leave before the
    // saved-camera check below.
    if (code >= 11 && code <= 14) {
        if (index >= 0) runCameraGroupCommand(owner, code, static_cast<std::size_t>(index));
        return 0;
    }
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || !savedCamera(static_cast<std::size_t>(index))) return 0;
    const std::size_t camera = static_cast<std::size_t>(index);
    switch (code) {
        case 1: activateCamera(camera); break;
        case 3: updateCameraFromView(camera); break;
        // The index is not passed on: the active card is deleted, whichever card the command
        // named.
        case 4: cameraOptionsCommand(401, 0); break;
        case 5: attachActiveSceneState(camera); break;
        case 6:
            setSceneStates(*savedCamera(camera), {});
            camerasChanged();
            break;
        case 7: showCameraStatesMenu(owner, camera); break;
        case 8:
            if (const std::string text = editCameraResolution(camera, owner); !text.empty()) setStatus(text);
            break;
        case 9: sendCameraToHost(index); break;
        case 10:
            // The card number is sent counting from 1, so card 0 goes out as 1.
            if (owner) wl::sendMessage(owner, wl::WM_COMMAND, wl::makeLong(703, static_cast<std::uint32_t>(camera + 1)), 0);
            break;
        default: break;  // 0: only the shell's undo step
    }
    return 0;
}

int cameraOptionsCommand(int id, std::intptr_t parameter) {
    switch (id) {
        case 400: addCameraFromView(); return 1;
        case 401: deleteActiveCamera(); return 1;
        case 402: updateActiveCamera(); return 1;
        case 403: stepCamera(-1); return 1;
        case 404: stepCamera(1); return 1;
        // A different function, cameraOptionCommand without the "s", takes the remaining ids and
        // decides the return value.
        default: return cameraOptionCommand(id, parameter);
    }
}

}  // namespace cameras
