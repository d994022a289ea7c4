#pragma once
// The texts of a camera card (subtitle and scene-state line), the camera lister's sort order
// and the name of a new camera group. Plain functions; UI thread.

#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/scene_state.h"

namespace cameras {

// A name that begins with "[Home]" (exact case).
bool isHomeCamera(const CameraBookmark& camera);
// Home cameras first, then the names compared ordinally ignoring case.
bool cameraOrderLess(const CameraBookmark& a, const CameraBookmark& b);
// "Group N" with the smallest N ≥ 1 that no group has (names compared ignoring case).
std::string nextCameraGroupName(const std::vector<CameraGroup>& groups);
// "Imported", "W×H" and "Ortho" joined by " · "; empty for no subtitle.
std::string cameraCardSubtitle(const CameraBookmark& camera);
// The camera's resolved scene-state names joined by " · ", " (from group)" after names taken
// from its group; with `markMissing`, " ?" after names no state has.
std::string describeStateSelection(const CameraBookmark& camera, const std::vector<CameraGroup>& groups,
                                   const std::vector<SceneState>& states, bool markMissing);
// The scene-state line of a card, with the camera's own or its group's look when `withLook`.
std::string cameraStateLine(const CameraBookmark& camera, const std::vector<CameraGroup>& groups,
                            const std::vector<SceneState>& sceneStates, bool withLook);

}  // namespace cameras
