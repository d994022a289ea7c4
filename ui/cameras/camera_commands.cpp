#include "ui/cameras/camera_commands.h"

#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_looks.h"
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

bool nameTaken(const std::string& name) {
    for (const CameraBookmark& camera : savedCameras())
        if (camera.name == name) return true;
    return false;
}

void addCameraFromView() {
    const SavedCamerasBinding& binding = b();
    if (!binding.cameras || !binding.view || !binding.lighting || binding.cameras->size() >= kMaxSavedCameras) return;
    static std::uint32_t fallbackCounter = 1;
    std::uint32_t& counter = binding.nameCounter ? *binding.nameCounter : fallbackCounter;
    std::string name;
    do {
        name = "Camera " + std::to_string(counter++);
    } while (nameTaken(name));
    const LightingSettings& live = *binding.lighting;
    CameraBookmark camera;
    camera.name = name;
    camera.camera = *binding.view;
    camera.fieldOfView = live[lighting::word::fieldOfView];
    camera.hasLens = true;
    camera.lens = cameraLensFromSettings(live);
    const bool keepDepthOfField =
        binding.saveDepthOfFieldWithCamera ? binding.saveDepthOfFieldWithCamera() : saveDepthOfFieldWithCamera();
    if (keepDepthOfField) {
        camera.hasDepthOfField = true;
        camera.depthOfField = depthOfFieldWords(live);
    }
    binding.cameras->push_back(std::move(camera));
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
    const std::optional<std::size_t> active = activeCard();
    if (!active || isHomeCameraName(savedCameras()[*active].name)) {
        setStatus("Select a saved camera to delete (the Home camera cannot be deleted).");
        return;
    }
    // The look on screen may be this camera's: the shared values come back first, or the
    // held ones would be dropped as stale and its look would stay as every camera's lighting.
    if (shownLookCameraIndex() == static_cast<int>(*active) && leaveCameraLook() && b().refreshAfterStateChange)
        b().refreshAfterStateChange(kLookEnvironment | kLookPost);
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
    runCameraCardCommand(3, *active);
    setStatus("Updated " + savedCameras()[*active].name + " from the current view.");
}

}  // namespace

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

void updateCameraFromView(std::size_t index) {
    const SavedCamerasBinding& binding = b();
    CameraBookmark* camera = savedCamera(index);
    if (!camera || !binding.view || !binding.lighting) return;
    const LightingSettings& live = *binding.lighting;
    camera->camera = *binding.view;
    camera->fieldOfView = live[lighting::word::fieldOfView];
    camera->lens = cameraLensFromSettings(live);
    camera->hasLens = true;
    const bool keepDepthOfField =
        binding.saveDepthOfFieldWithCamera ? binding.saveDepthOfFieldWithCamera() : saveDepthOfFieldWithCamera();
    if (keepDepthOfField) {
        camera->depthOfField = depthOfFieldWords(live);
        camera->hasDepthOfField = true;
    }
    camera->thumbnailPng.clear();
    if (binding.armCardThumbnail) binding.armCardThumbnail(index, false);
    camerasChanged();
    if (binding.focusViewport) binding.focusViewport();
}

void runCameraCardCommand(int code, std::size_t index) {
    switch (code) {
        case 1: activateCamera(index); break;
        case 2: cameraOptionsCommand(400, 0); break;
        case 3: updateCameraFromView(index); break;
        case 4: cameraOptionsCommand(401, 0); break;
        default: break;
    }
}

int cameraOptionsCommand(int id, std::intptr_t) {
    switch (id) {
        case 400: addCameraFromView(); return 1;
        case 401: deleteActiveCamera(); return 1;
        case 402: updateActiveCamera(); return 1;
        case 403: stepCamera(-1); return 1;
        case 404: stepCamera(1); return 1;
        default: return 0;
    }
}

}  // namespace cameras
