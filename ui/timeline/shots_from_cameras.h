#pragma once
// Camera shots made from the studio: from the current view, from saved cameras (menu
// commands, "Add all cameras", a card dragged onto the editor), and shots that follow later
// changes of the saved camera they were made from. UI thread only.

#include "app/records/animation_timeline.h"
#include "app/records/camera_records.h"
#include "platform/wl/wl_types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace timeline {

void addShotFromCurrentView(std::size_t position);
void addAllCamerasAsShots();
bool addSavedCameraAsShot(std::size_t camera, std::size_t position);
void dropSavedCameraOnTimeline(std::size_t camera, wl::Point screen, bool dropped);
CameraShot shotFromSavedCamera(const CameraBookmark& camera);
ShotLens shotLensFromCamera(const CameraBookmark* camera);
void showCameraPathStatus();
// Shots named like the camera (and not recorded flights) take its changed view and lens.
void cameraPathFollowCard(const CameraBookmark& camera);
// Whether shots follow their camera: off only when the variable is exactly "0".
bool pathFollowsCameraFromValue(const char* value);
// The "CAMERA PATH" line of the shots; each piece is cut at 159 bytes on a character boundary,
// keeping its closing bracket.
std::string cameraPathLine();
void logCameraPath();
// Cuts a piece to at most `limit` bytes without splitting a UTF-8 character; `tail` (a closing
// bracket) is kept after the cut.
std::string cutPiece(const std::string& piece, std::size_t limit, const std::string& tail);

}  // namespace timeline
