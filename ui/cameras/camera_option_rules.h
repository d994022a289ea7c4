#pragma once
// The rules behind the current-camera options: the texts of the camera type, exposure and
// clipping controls, the exposure mode cycle with its memory, the clipping switch, the
// motion blur mirrors and shutter, the walk eye height and the lens conversions. Plain
// functions over the live settings, so the panel and the tests share them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/records/lighting_settings.h"
#include "app/records/studio_project.h"

namespace cameras {

inline constexpr float kReferenceExposure = 0.11728859f;  // EV100 8.5

// "Spherical 360", "Cube 6x1 (V-Ray)" … for projection modes 0..5 ("Perspective" for 0).
const char* panoramaShortName(int mode);
// "Mono", "Stereo side-by-side", "Stereo top-bottom".
const char* stereoShortName(int layout);
// "Camera type: Cube 6x1 (V-Ray), stereo T/B  ▸" and the like.
std::string cameraTypeText(const LightingSettings& settings);
bool stereoRowsShown(const LightingSettings& settings);

// The exposure mode and its memory: None parks the exposure at 0 EV, Physical lets the
// physical words drive it, and Value gets back what was set before None.
enum class ExposureMode { Value = 0, Physical = 1, None = 2 };
struct ExposureMemory {
    bool none = false;
    float savedForNone = 0;
    float carried = 0;
    bool fromNone = false;
};
ExposureMode currentExposureMode(const ExposureMemory& memory, const LightingSettings& settings);
// Steps Value → None → Physical → Value until `chosen`; false when nothing changed.
bool chooseExposureMode(ExposureMemory& memory, LightingSettings& settings, ExposureMode chosen, bool autoExposure);
std::string exposureModeText(const ExposureMemory& memory, const LightingSettings& settings, bool autoExposure);
// "Exposure: EV100 8.5  ·  Reference", "Exposure: Auto (compensation +0.0 EV)".
std::string exposureReadoutText(const LightingSettings& settings, bool autoExposure, bool hostInUse,
                                std::optional<float> hostEv);

// The field of view (15..100 degrees) of a 36 mm focal length.
float fieldOfViewForFocalLength(float millimetres);
// The walk eye height of a viewer.ini text: its leading number, 0 when none, within 0.3..3.
float walkEyeHeightFromText(const std::string& text);
// "%.3g" as viewer.ini stores it.
std::string walkEyeHeightText(float metres);
// The width an orthographic camera takes to cover the perspective view at `distance`.
float orthographicWidthFor(float distance, float fieldOfViewDeg);
// The first edge of 2048, 1024, 512 whose panorama fits 8192 on both sides, else 256.
std::pair<std::uint32_t, std::uint32_t> panoramicOutputFor(int projection, int stereo);

// The camera clipping switch: off remembers near and far, on brings them back (near 0.5
// the first time). True when it turned on.
struct ClippingMemory {
    float near = 0;
    float far = 0;
};
bool toggleCameraClipping(ClippingMemory& memory, LightingSettings& settings);

// "%.0f m" from 100, "%.1f m" from 10, else "%.2f m".
std::string formatDistance(double metres);
// Tells once per change of (switch, near, far) that clipping hides geometry; the text to
// show, or none.
struct ClippingNotice {
    bool applied = true;
    float near = 0;
    float far = 0;
};
std::optional<std::string> clippingNoticeText(ClippingNotice& seen, bool applied, float near, float far);

// The motion blur rows' mirrors, written back into the project's record.
struct MotionBlurMirrors {
    float exposure = 1.0f / 60.0f;
    float intervalCenter = 0;
    float steps = 0;
};
void writeBackMotionBlur(const MotionBlurMirrors& mirrors, MotionBlurSettings& settings);
double motionBlurShutterSeconds(const MotionBlurSettings& settings, const LightingSettings& lighting);

}  // namespace cameras
