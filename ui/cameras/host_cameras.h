#pragma once
// The host's cameras in the camera cards: a Live Link update may carry the host's camera
// list; its cameras become host cards (cards with a source) beside the user's own, and a
// host card the user is looking through carries the view along when the host moves it.
// UI thread only.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"

namespace cameras {

// Reads the host's camera list (a JSON array of cameras in the project file's form). With
// host camera sync on, a camera that cannot be read is skipped with a "LIVE CAMERA skipped"
// line; with it off, the whole list is read at once. Throws "Too many camera bookmarks" and
// "Host cameras need a source identity" (the update's check step refuses the update).
std::vector<CameraBookmark> mergeHostCameraList(std::string_view text);

// What the cards take the host list into: the cards, the live view and the live settings
// (field of view, lens and depth-of-field words), and the card the user looks through.
struct HostCameraTargets {
    std::vector<CameraBookmark>* cards = nullptr;
    CameraState* view = nullptr;
    LightingSettings* lighting = nullptr;
    std::optional<std::size_t> activeCard;
};

struct HostCamerasTaken {
    std::size_t hostCameras = 0;  // the host cameras merged (after the 256-card cut)
    bool viewFollowed = false;    // the live view moved with the card it looks through
};

// Takes the list into the cards (inside an unrecorded change: no undo step), logs a
// "LIVE CAMERA source=" line per camera; a merge that does not fit throws and the cards
// stay. The first call marks host cameras as received for the rest of the process.
HostCamerasTaken applyHostCameras(std::vector<CameraBookmark> list, const HostCameraTargets& targets);

// Host cameras arrived in this process and host camera sync is on: a scene switch keeps the
// host's cards instead of merging the scene's own cameras.
bool hostCameraSyncActive();

}  // namespace cameras
