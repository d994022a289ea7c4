#pragma once
// Cameras as the whole program carries them: the live view (`CameraState`), a
// saved camera (`CameraBookmark`) and a camera folder (`CameraGroup`), with the
// single gate a stored camera passes before it is used or written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/vector3.h"
#include "app/records/view_look.h"

// The view the studio shows and the renderer draws. A plain aggregate; its
// default is the default camera of a new project. Angles are radians.
struct CameraState {
    float azimuth = 0.2914568f;    // orbit angle about world Z
    float elevation = 0.4466363f;  // positive: the eye above the focus, looking down
    float distance = 11.59f;       // eye to focus point
    Vec3f focus{-23.2073f, 7.60983f, 81.743f};
    float roll = 0.0f;             // about the view direction
    bool explicitView = false;     // eye, forward and up are authoritative
    Vec3f eye{0.0f, 0.0f, 0.0f};
    Vec3f forward{0.0f, 1.0f, 0.0f};  // need not be of unit length
    Vec3f up{0.0f, 0.0f, 1.0f};       // need not be of unit length nor orthogonal to forward

    // The orbit pose (azimuth, elevation, distance, focus, roll) equals the other's, float by
    // float: 0 equals -0 and a NaN equals nothing. The explicit view is not compared.
    bool samePose(const CameraState& other) const;
    // Called once per presented frame on the live camera: true when this frame (with its field
    // of view and sample count) should become a card thumbnail. Defined with the card
    // thumbnail request it decides for, in ui/cameras/card_thumbnails.cpp.
    bool needsCardThumbnail(float fieldOfView, std::uint32_t samples) const;

    friend bool operator==(const CameraState&, const CameraState&) = default;
};

// The camera limit of |roll|: one unit in the last place above the float nearest π.
inline constexpr float kCameraPi = 3.141593f;

// The eighteen lens words a saved camera keeps, copies of the lighting words of
// the same names, in this order (word 102 follows word 107).
struct CameraLens {
    float lensShiftX = 0, lensShiftY = 0, clipNear = 0, clipFar = 0, cameraProjection = 0, orthoWidth = 0,
          autoVertical = 0, exposureMode = 0, physicalIso = 0, physicalShutter = 0, physicalFNumber = 0,
          panoramaMode = 0, stereoLayout = 0, stereoEyeDistance = 0, stereoTopMerge = 0, stereoBottomMerge = 0,
          stereoPoleMethod = 0, horizontalTilt = 0;

    friend bool operator==(const CameraLens&, const CameraLens&) = default;
};

// The lighting words of the lens record, in its member order.
extern const std::array<int, 18> kCameraLensWords;
CameraLens cameraLensFromSettings(const LightingSettings& settings);
void applyCameraLens(const CameraLens& lens, LightingSettings& settings);

// The depth-of-field words 47 to 51.
struct CameraDepthOfField {
    float dofEnabled = 0.0f;        // 0 or 1
    float dofFStop = 8.0f;          // 0.5..64
    float dofFocusDistance = 10.0f; // 0.05..10000
    float dofBlades = 0.0f;         // 0..16, whole
    float dofRotation = 0.0f;       // -180..180 degrees

    friend bool operator==(const CameraDepthOfField&, const CameraDepthOfField&) = default;
};

inline constexpr std::size_t kMaxSavedCameras = 256;

// One saved camera.
struct CameraBookmark {
    std::string name;  // 1 to 128 characters in a project file
    CameraState camera;
    float fieldOfView = 45.0f;               // degrees, 1..170
    std::vector<std::uint8_t> thumbnailPng;  // a 150 × 84 PNG of 45 to 65,536 bytes, or empty
    bool hasLens = false;
    CameraLens lens;
    std::uint32_t outputWidth = 0;   // both 0 = none, else each 16..8192
    std::uint32_t outputHeight = 0;
    std::string sceneState;          // scene-state bindings, at most 128 characters each
    std::string source;              // host camera identity (at most 1,024); empty = made in the studio
    std::string group;               // name of the camera's group; empty = none
    std::string lightingState;
    std::string layoutState;
    std::string materialsState;
    bool hasDepthOfField = false;
    CameraDepthOfField depthOfField;
    float filmWidth = 0.0f;          // 0 = not set, else above 0 and at most 1,000
    ViewOverrides viewOverrides;
    bool hidden = false;             // host cameras only: hidden in the camera cards
    std::string hostId;              // host cameras only, at most 128 characters

    bool isHostCamera() const { return !source.empty(); }
    friend bool operator==(const CameraBookmark&, const CameraBookmark&) = default;
};

// A named folder of saved cameras. A camera belongs to the group whose name
// equals its `group` ignoring case.
struct CameraGroup {
    std::string name;  // 1..128 characters, no white space at either end, unique ignoring case
    bool collapsed = false;
    std::string sceneState;
    std::string lightingState;
    std::string layoutState;
    std::string materialsState;
    ViewOverrides viewOverrides;

    friend bool operator==(const CameraGroup&, const CameraGroup&) = default;
};

// Whether all four scene-state names of a camera or a camera group are empty.
inline bool areCameraStatesEmpty(const std::string& sceneState, const std::string& lightingState,
                                 const std::string& layoutState, const std::string& materialsState) {
    return sceneState.empty() && lightingState.empty() && layoutState.empty() && materialsState.empty();
}
template <typename WithStates>
bool areCameraStatesEmpty(const WithStates& owner) {
    return areCameraStatesEmpty(owner.sceneState, owner.lightingState, owner.layoutState, owner.materialsState);
}

// The orbit values are in range: finite, 1 ≤ distance ≤ 200, usable focus,
// |roll| ≤ kCameraPi, |azimuth| ≤ 100,000, |elevation| ≤ 1.45.
bool orbitValuesInRange(const CameraState& camera);

// The explicit view is usable: eye, forward and up usable points, forward and
// up at least 1e-6 long and not parallel.
bool isUsableCameraView(const CameraState& camera);

// Derives azimuth, elevation, roll, distance (limited to 1..200) and focus from
// eye, forward and up, in place; eye, forward, up and explicitView stay.
void orbitFromView(CameraState& camera);

// A usable camera made from the given one, or nothing. Never fails.
std::optional<CameraState> sanitizeCameraState(CameraState camera);

// The lighting words 47 to 51, unchanged.
CameraDepthOfField depthOfFieldWords(const LightingSettings& settings);

// Whether the host camera sync is on (HALCYTE_HOST_CAMERA_SYNC, read once).
bool isHostCameraSyncEnabled();
// The rule behind it: off only for a value of one to three characters that begins with "0".
bool hostCameraSyncFromValue(const std::optional<std::string>& value);
