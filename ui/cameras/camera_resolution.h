#pragma once
// A saved camera's own output size: the one store every control that changes it goes
// through (one undo step "Camera resolution"), the custom resolution dialog of a camera and
// the shell commands that open it. UI thread only.

#include "app/records/camera_records.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cameras {

// Stores width x height (0 x 0: the project size) as the saved camera's own output size,
// inside an undo step "Camera resolution"; false, with nothing changed, when the index names
// no saved camera.
bool storeCameraOutputSize(std::size_t index, std::uint32_t width, std::uint32_t height);

// "<name>: output W × H (final renders from this camera use it)." ("project size" for 0 x 0).
std::string cameraOutputStatus(std::size_t index);

// The custom resolution dialog of camera `index` (none: no active card), owned by `owner`.
// Answers the status text to show: what was stored, the missing-camera text, or empty when
// the user cancelled.
std::string editCameraResolution(std::optional<std::size_t> index, wl::WindowHandle owner);

// The items of the preset menu for this camera: "Project size" (1), the resolution presets
// (10..19), a separator and the custom item (2), each ticked when it is the camera's size.
wl::MenuHandle buildResolutionPresetMenu(const CameraBookmark& camera);

// The preset menu of the active camera (none: no active card) at the bottom-left corner of
// `anchor`: the project size, the ten resolution presets or the dialog. Answers the status
// text to show (empty when nothing was chosen).
std::string showResolutionPresetMenu(std::optional<std::size_t> active, wl::WindowHandle anchor);

// The resolution commands of the shell: 177 and 7041 (the preset menu of the active card) and
// 932 (its dialog). Answers 0 when the id is not one of them, else 1, with `status` the text
// to show (possibly empty).
int cameraResolutionCommand(int id, wl::WindowHandle owner, std::string& status);

}  // namespace cameras
