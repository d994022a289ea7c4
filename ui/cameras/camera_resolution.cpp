/*
 * Changes the output size stored with a saved camera, through a preset menu or a dialog for custom
 * numbers. cameraResolutionCommand finds the active camera and opens one of the two; both end in
 * storeCameraOutputSize, which makes the change one undo step. The resulting text goes back as the
 * status, and it is empty when the user cancels or the camera is gone.
 */
#include "ui/cameras/camera_resolution.h"

#include "app/process/log_stream.h"
#include "platform/wl/menu.h"
#include "ui/cameras/output_size.h"
#include "ui/cameras/resolution_dialog.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/scope_guards.h"
#include "ui/themed_menu.h"

namespace cameras {

bool storeCameraOutputSize(std::size_t index, std::uint32_t width, std::uint32_t height) {
    if (!savedCamera(index)) return false;
    beginUndoStep("Camera resolution", false, 0);
    UndoBracketGuard close;
    // Looked up after the undo step has begun, so no reference is held across that call. The guard
    // closes the step on return.
    CameraBookmark& camera = *savedCamera(index);
    camera.outputWidth = width;
    camera.outputHeight = height;
    return true;
}

std::string cameraOutputStatus(std::size_t index) {
    const CameraBookmark* camera = savedCamera(index);
    if (!camera) return {};
    // A width of 0 stands for the project size; the height is not consulted then.
    const std::string size = camera->outputWidth == 0
                                 ? std::string("project size")
                                 : std::to_string(camera->outputWidth) + " \xC3\x97 " + std::to_string(camera->outputHeight);
    return camera->name + ": output " + size + " (final renders from this camera use it).";
}

std::string editCameraResolution(std::optional<std::size_t> index, wl::WindowHandle owner) {
    const CameraBookmark* camera = index ? savedCamera(*index) : nullptr;
    if (!camera) return "Click a camera card first: the resolution belongs to the active camera.";
    // Copies, not references: the dialog edits these while the camera record may move or vanish,
    // which is why the store afterwards goes by index and can fail.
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

// Command ids: 1 is the project size, 2 the custom dialog and 10 + i the preset at position i.
// showResolutionPresetMenu decodes the same numbers, so both must change together. The caller
// destroys the menu.
wl::MenuHandle buildResolutionPresetMenu(const CameraBookmark& camera) {
    const std::uint32_t width = camera.outputWidth, height = camera.outputHeight;
    const wl::MenuHandle menu = wl::createPopupMenu();
    // Becomes true when the project size or a preset matches. A camera at 1234 × 700 with no such
    // preset leaves it false, so the custom entry gets the check mark and shows those numbers.
    bool known = width == 0;
    wl::appendMenu(menu, wl::MF_STRING | (width == 0 ? wl::MF_CHECKED : 0), 1, "Project size");
    for (std::size_t i = 0; i < resolutionPresets.size(); ++i) {
        const ResolutionPreset& p = resolutionPresets[i];
        const bool same = width != 0 && p.width == width && p.height == height;
        known = known || same;
        wl::appendMenu(menu, wl::MF_STRING | (same ? wl::MF_CHECKED : 0), 10 + i, p.label);
    }
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    const std::string custom = known ? std::string("Custom W \xC3\x97 H...")
                                     : "Custom (" + std::to_string(width) + " \xC3\x97 " + std::to_string(height) + ")...";
    wl::appendMenu(menu, wl::MF_STRING | (known ? 0 : wl::MF_CHECKED), 2, custom);
    return menu;
}

std::string showResolutionPresetMenu(std::optional<std::size_t> active, wl::WindowHandle anchor) {
    const CameraBookmark* camera = active ? savedCamera(*active) : nullptr;
    if (!camera) return "Click a camera card first: the resolution preset belongs to the active camera.";
    const wl::MenuHandle menu = buildResolutionPresetMenu(*camera);
    wl::Rect at{};
    if (anchor) wl::getWindowRect(anchor, at);
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, at.left, at.bottom, 0, anchor);
    wl::destroyMenu(menu);
    // With TPM_RETURNCMD the menu returns the chosen id, and 0 when it is dismissed.
    if (chosen == 0) return {};
    if (chosen == 2) return editCameraResolution(active, anchor);
    std::uint32_t newWidth = 0, newHeight = 0;
    // Id 12 selects the preset at position 2. Id 1 passes through with both sizes still 0, which
    // stores the project size.
    if (chosen >= 10 && chosen < 10 + resolutionPresets.size()) {
        newWidth = resolutionPresets[chosen - 10].width;
        newHeight = resolutionPresets[chosen - 10].height;
    } else if (chosen != 1) {
        return {};
    }
    if (!storeCameraOutputSize(*active, newWidth, newHeight)) return {};
    log_stream::Line("CAMERA RESOLUTION menu")
        .field("camera", static_cast<unsigned long long>(*active))
        .raw(" size=" + std::to_string(newWidth) + "x" + std::to_string(newHeight))
        .write();
    return cameraOutputStatus(*active);
}

// Returns 1 for a handled id, even when the user cancels, and 0 for other ids, leaving status
// untouched.
int cameraResolutionCommand(int id, wl::WindowHandle owner, std::string& status) {
    if (id != 177 && id != 932 && id != 7041) return 0;
    std::optional<std::size_t> active;
    if (const CameraLister* lister = cameraLister()) active = lister->activeIndex();
    status = id == 932 ? editCameraResolution(active, owner) : showResolutionPresetMenu(active, owner);
    return 1;
}

}  // namespace cameras
