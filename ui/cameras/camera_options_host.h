#pragma once
// What the current-camera options panel needs from the studio around it, as one record of
// callables the shell fills (and tests fake). A member left empty stands for a part of the
// studio that is not there: the panel then skips what it would have done with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/studio_project.h"
#include "platform/wl/window.h"

struct CameraOptionsHost {
    std::function<wl::WindowHandle()> shellWindow;
    std::function<wl::Font()> uiFont;
    // The live camera and settings; null when there is none.
    std::function<CameraState*()> camera;
    std::function<LightingSettings*()> lighting;
    // The project's switches the panel edits in place.
    std::function<bool*()> autoExposure;
    std::function<bool*()> useHostExposure;
    std::function<bool*()> interiorScene;
    std::function<MotionBlurSettings*()> motionBlur;
    // The exposure the host camera sends, none when it sends none.
    std::function<std::optional<float>()> hostExposure;
    // The studio's field-of-view row (moved into the panel).
    std::function<wl::WindowHandle()> fieldOfViewRow;
    // Repaints the rows bound to the exposure word (the bar's row among them).
    std::function<void()> repaintExposureRows;
    // The project-wide clipping switch.
    std::function<bool()> clippingApplied;
    std::function<void(bool)> setClippingApplied;
    // The focus pick of the viewport: armed, and its switch.
    std::function<bool()> focusPickArmed;
    std::function<void()> toggleFocusPick;
    // Walk mode: on, pending (the collision world is being built), and its switch.
    std::function<bool()> walkOn;
    std::function<bool()> walkPending;
    std::function<void(bool)> setWalkMode;
    // The fly speed (metres per second) the panel's row edits.
    std::function<float*()> flySpeed;
    std::function<bool*()> orbitAroundCursor;
    std::function<bool*()> moveInViewDirection;
    std::function<bool()> frameSelection;
    std::function<bool()> frameWholeScene;
    // Opens (or closes) the navigation speed popup under the anchor.
    std::function<void(wl::WindowHandle anchor)> openSpeedPopup;
    std::function<bool()> speedPopupOpen;
    // Sends a saved camera (its index, -1 for none) to the host: true when a message was queued.
    std::function<bool(std::ptrdiff_t camera)> sendCameraToHost;
    // The resolution block's commands (7040, 7042, 7043, 7045): 0, 1 or 2 as a command handler.
    std::function<int(int id, std::intptr_t parameter)> resolutionBlockCommand;
    // Shows the Color correction tab with its Lens effects section open.
    std::function<void()> showLensEffects;
    std::function<void(const std::string&)> setStatus;
    std::function<void()> refreshLabels;
    // Whether the cameras tab shows (not the high-quality page, the Camera tab active).
    std::function<bool()> panelShown;
};

namespace cameras {

CameraOptionsHost& cameraOptionsHost();

}  // namespace cameras
