#pragma once
// The camera cards a host's scene switch carries into the next scene.

#include <optional>
#include <vector>

#include "app/records/camera_records.h"

// A Direct session takes the requested project whole; its cards are rebuilt around the host's:
// the requested cards without a host link, then the studio's host cards the requested project
// does not link, then the requested project's linked cards (each as the host has it now when
// `hostCamerasLive`). Nothing when the result holds more than 256 cards.
std::optional<std::vector<CameraBookmark>> directSwitchCards(const std::vector<CameraBookmark>& requested,
                                                             const std::vector<CameraBookmark>& current,
                                                             bool hostCamerasLive);
