#pragma once
// The studio's saved cameras as the camera cards show them: the list the shell keeps for
// the bound scene, the lister's selected card, and making a saved camera the current view.
// UI thread only.

#include "app/records/camera_records.h"
#include "app/records/state_sets.h"
#include "app/records/scene_state.h"
#include "ui/cameras/camera_lister.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cameras {

// What the shell lends the cameras panel while a scene is bound: its list of saved
// cameras, the live view and the field of view the viewport renders with; and, where the
// studio has them, the live lighting and sun, the groups and scene states, the home pose,
// the name counter and the calls into the shell and the loop. A member left empty stands for
// a part of the studio that is not there.
struct SavedCamerasBinding {
    std::vector<CameraBookmark>* cameras = nullptr;
    CameraState* view = nullptr;
    float* fieldOfView = nullptr;
    LightingSettings* lighting = nullptr;  // the live block (fieldOfView is its word 10)
    SunLocation* sun = nullptr;            // the live sun location
    std::vector<CameraGroup>* groups = nullptr;
    const std::vector<SceneState>* sceneStates = nullptr;
    // The same scene states to change, with their category states (the look commands save into them).
    std::vector<SceneState>* editableSceneStates = nullptr;
    StateSets* stateSets = nullptr;
    // The pose and field of view the scene opened with (Home without a "[Home]" card).
    const CameraState* homeCamera = nullptr;
    const float* homeFieldOfView = nullptr;
    // The "Camera N" counter of new cameras; starts at 1 for each scene.
    std::uint32_t* nameCounter = nullptr;

    std::function<void(const std::string&)> setStatus;
    // The live block as it is saved (the user's grading while colour correction is off).
    std::function<void(LightingSettings&)> savedLighting;
    std::function<bool()> colorCorrectionOff;
    std::function<void()> enableColorCorrection;
    std::function<bool()> hostDrivesEnvironment;
    std::function<std::string()> hostDisplayName;
    std::function<bool()> autoExposure;
    // Applies the four scene-state names (scene, lighting, layout, materials); answers the
    // refresh flags of the parts it changed (1 environment, 2 lights, 4 post, 8 objects,
    // 16 materials); the text names the card.
    std::function<unsigned(const std::array<std::string, 4>&, const std::string&)> applyViewStates;
    // After a change of the live settings: the panels follow (flags as above).
    std::function<void(unsigned flags)> refreshAfterStateChange;
    // The cards changed: the lister and the render queue summary follow.
    std::function<void()> camerasChanged;
    std::function<bool()> frameWholeScene;
    // Focuses the viewport and stops the demo orbit.
    std::function<void()> focusViewport;
    // A saved camera was activated: its host source and whether it is the "[Home]" card.
    std::function<void(const std::string&, bool)> cameraActivated;
    // The lister's active card changed (another card, or none).
    std::function<void()> activeCameraChanged;
    // Walk mode: on, and placing the walker below the live camera (false: no floor).
    std::function<bool()> walkOn;
    std::function<bool()> placeWalkerAtCamera;
    std::function<void()> walkOff;
    // Whether a new camera keeps the depth of field (else it is stored switched off).
    std::function<bool()> saveDepthOfFieldWithCamera;
    // Opens (edited: after a look edit) or drops (index out of range) the card thumbnail request.
    std::function<void(std::size_t index, bool edited)> armCardThumbnail;
    std::function<void()> dropCardThumbnail;
    // Whether the shell shows the camera lister (absent: shown).
    std::function<bool()> listerShown;
    // The scene state last applied and the layout state the layout tab marks current (-1: none).
    std::function<int()> activeSceneStateIndex;
    std::function<int()> activeLayoutStateIndex;
    std::function<void()> refreshSceneStatesTab;
    // Ends a running orbit preview of the viewport.
    std::function<void()> stopOrbit;
    // The high-quality render source follows a renamed group (empty new name: reset).
    std::function<void(const std::string& oldName, const std::string& newName)> cameraGroupRenamed;
    // A group's cameras queued for final renders, and the queue started with `start`.
    std::function<void(const std::string& group, bool start)> renderCameraGroup;
    // A saved camera took a new view and lens (the camera path's shots of its name follow).
    std::function<void(const CameraBookmark&)> cameraUpdated;
};

// Binds the scene's cameras (the lister then exists with no card selected); an empty
// binding unbinds them and drops the lister.
void bindSavedCameras(const SavedCamerasBinding& binding);

// The saved cameras in card order; empty while no scene is bound.
const std::vector<CameraBookmark>& savedCameras();
// Camera own output sizes are edited in place; null while no scene is bound.
CameraBookmark* savedCamera(std::size_t index);
// The bound list itself (the host's cameras merge into it); null while no scene is bound.
std::vector<CameraBookmark>* boundSavedCameras();
// The whole binding (empty members while no scene is bound).
const SavedCamerasBinding& savedCamerasBinding();
// The linked host's name as messages say it ("the host" while nothing names it).
std::string boundHostDisplayName();
// A status-line message through the binding (dropped while no scene is bound).
void showBoundStatus(const std::string& text);

// Makes a new lister over the bound cameras, groups and scene states in place of the
// current one; null while no scene is bound.
CameraLister* recreateCameraLister();
// The lister over the bound cameras and groups, or null while no scene is bound.
CameraLister* cameraLister();

// The lister's selected card when it is a saved camera's index, else none.
std::optional<std::size_t> activeCard();

}  // namespace cameras
