#pragma once
// How messages name the linked host: "3ds Max", "Blender" or "the host", from the host id the
// Live Link connection reported or, without one, from the sources of the camera cards.

#include <string>
#include <string_view>
#include <vector>

#include "app/records/camera_records.h"

// "3ds Max" for the id "3dsmax", "Blender" for "blender" (exact case); otherwise the first card
// whose source begins with "max:" or "blender:" names the host; else "the host".
std::string hostDisplayName(std::string_view hostId, const std::vector<CameraBookmark>& cards);

// The host id the connection last reported (UTF-8); empty until a host names itself, and kept
// after a disconnect. UI thread only.
const std::string& currentHostId();
// Takes a non-empty id; an empty one leaves the last.
void noteCurrentHostId(const std::string& hostId);
