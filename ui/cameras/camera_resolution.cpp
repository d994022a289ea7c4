#include "ui/cameras/camera_resolution.h"

#include "app/process/log_stream.h"
#include "ui/cameras/resolution_dialog.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/scope_guards.h"

namespace cameras {

bool storeCameraOutputSize(std::size_t index, std::uint32_t width, std::uint32_t height) {
    if (!savedCamera(index)) return false;
    beginUndoStep("Camera resolution", false, 0);
    UndoBracketGuard close;
    CameraBookmark& camera = *savedCamera(index);
    camera.outputWidth = width;
    camera.outputHeight = height;
    return true;
}

std::string cameraOutputStatus(std::size_t index) {
    const CameraBookmark* camera = savedCamera(index);
    if (!camera) return {};
    const std::string size = camera->outputWidth == 0
                                 ? std::string("project size")
                                 : std::to_string(camera->outputWidth) + " \xC3\x97 " + std::to_string(camera->outputHeight);
    return camera->name + ": output " + size + " (final renders from this camera use it).";
}

std::string editCameraResolution(std::optional<std::size_t> index, wl::WindowHandle owner) {
    const CameraBookmark* camera = index ? savedCamera(*index) : nullptr;
    if (!camera) return "Click a camera card first: the resolution belongs to the active camera.";
    std::uint32_t width = camera->outputWidth, height = camera->outputHeight;
    if (!customResolutionDialog(owner, width, height)) return {};
    // The dialog ran its own message loop: the camera list may have changed meanwhile.
    if (!storeCameraOutputSize(*index, width, height)) return {};
    log_stream::Line("CAMERA RESOLUTION dialog")
        .field("camera", static_cast<unsigned long long>(*index))
        .raw(" size=" + std::to_string(width) + "x" + std::to_string(height))
        .write();
    return cameraOutputStatus(*index);
}

int cameraResolutionCommand(int id, wl::WindowHandle owner, std::string& status) {
    if (id != 932) return 0;
    std::optional<std::size_t> active;
    if (const CameraLister* lister = cameraLister(); lister && lister->selected < savedCameras().size())
        active = static_cast<std::size_t>(lister->selected);
    status = editCameraResolution(active, owner);
    return 1;
}

}  // namespace cameras
