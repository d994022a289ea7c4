#pragma once
// The current-camera options panel of the Camera tab: camera type and panorama, lens mode,
// exposure mode with the physical camera, host exposure, roll, depth of field, tilt,
// clipping, motion blur, lens shift and navigation. The rows edit the live values in place;
// the refresh brings texts, enabled states and visibility up to date after every change.

#include <cstdint>
#include <vector>

#include "app/records/camera_records.h"
#include "platform/wl/controls.h"
#include "ui/cameras/camera_option_rules.h"
#include "ui/rollout_panel.h"

namespace cameras {

struct CameraOptionsPanel {
    std::unique_ptr<RolloutPanel> panel;
    wl::WindowHandle resolutionButton = 0, typeButton = 0, orthoRow = 0, lensButton = 0, focalRow = 0;
    wl::WindowHandle exposureButton = 0, readout = 0, hostRow = 0, rollRow = 0, dofRow = 0, focusPickButton = 0;
    wl::WindowHandle tiltRow = 0, clippingRow = 0, projectClippingRow = 0, motionRow = 0, shutterButton = 0;
    wl::WindowHandle orbitButton = 0, moveButton = 0, walkButton = 0, eyeRow = 0, flyRow = 0, speedButton = 0;
    std::vector<wl::WindowHandle> stereoRows, physicalRows, dofRows, clippingRows, motionRows;
    // Panel state.
    bool focalLengthMode = false, dofDetails = false, clippingDetails = false, motionDetails = false;
    float focalLength = 0, roll = 0, walkEyeHeight = 1.65f, lastWrittenEyeHeight = -1, flySpeed = 1;
    MotionBlurMirrors motion;
};

// Builds the panel for the live camera (a new panel replaces the old one).
void buildCameraOptionsPanel();
void forgetCameraOptionsPanel();
void refreshCameraOptionsLabels();
void refreshCameraOptionVisibility();
void refreshMotionBlurControls();
void walkModeButtonText();
// The navigation speed changed: the fly speed row and the speed button show it.
void navigationSpeedChanged();
// The panel's place in the side column, and its visibility with the tab.
void layoutCameraOptionsPanel(int width, int height, bool highQualityPage);
// A numeric row changed: the roll, focal length, fly speed and motion blur rows take effect.
void onCameraOptionsRowChanged(wl::WindowHandle row);
// Sets the live field of view without an undo record (a host camera taken as a card): the rows
// bound to it and the focal length follow.
void setFieldOfViewUnrecorded(float degrees);
// Paints the navigation speed button (1700); false for any other item.
bool paintNavigationSpeedButton(const wl::DrawItemStruct& item);

// The walk eye height: the panel's row, or viewer.ini's "walkEyeHeight" before the panel exists.
float walkEyeHeight();
// The motion blur record was replaced (a project was taken).
void applyMotionBlurSettings(const MotionBlurSettings& settings);

CameraOptionsPanel& cameraOptionsPanel();
ExposureMemory& exposureMemory();
ClippingMemory& clippingMemory();
bool exposureModeIsNone();

}  // namespace cameras
