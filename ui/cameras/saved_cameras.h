#pragma once
// The studio's saved cameras as the camera cards show them: the list the shell keeps for
// the bound scene, the lister's selected card, and making a saved camera the current view.
// UI thread only.

#include "app/records/camera_records.h"

#include <cstdint>
#include <vector>

namespace cameras {

// What the shell lends the cameras panel while a scene is bound: its list of saved
// cameras, the live view and the field of view the viewport renders with.
struct SavedCamerasBinding {
    std::vector<CameraBookmark>* cameras = nullptr;
    CameraState* view = nullptr;
    float* fieldOfView = nullptr;
};

// Binds the scene's cameras (the lister then exists with no card selected); an empty
// binding unbinds them and drops the lister.
void bindSavedCameras(const SavedCamerasBinding& binding);
// The binding as it was given (all null while no scene is bound).
const SavedCamerasBinding& savedCamerasBinding();

// The saved cameras in card order; empty while no scene is bound.
const std::vector<CameraBookmark>& savedCameras();
// Camera own output sizes are edited in place; null while no scene is bound.
CameraBookmark* savedCamera(std::size_t index);
// The bound list itself (the host's cameras merge into it); null while no scene is bound.
std::vector<CameraBookmark>* boundSavedCameras();

// The cameras panel: its selected card index, all ones when no card is selected.
struct CameraLister {
    std::uint64_t selected = ~std::uint64_t{0};
    std::uint64_t rebuilds = 0;  // times its cards were built again from the saved cameras
};
// Builds the lister's cards again from the saved cameras (nothing while it does not exist).
void rebuildCameraLister();
// The lister, or null while it does not exist.
CameraLister* cameraLister();

// Makes the saved camera at `index` the current view: its pose and field of view, inside
// an undo step "Camera <name>", its card selected, and logs "CAMERA ACTIVATE index=".
// False, with nothing changed, when the index is out of range or no scene is bound.
bool activateCamera(std::size_t index);

}  // namespace cameras
