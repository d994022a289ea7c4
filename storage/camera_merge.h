#pragma once
// Merging a host's camera list into the saved cameras, and the allowed range of one
// settings word as the project file reads it.

#include <optional>
#include <utility>
#include <vector>

#include "app/records/camera_records.h"

namespace storage {

// Host cameras (non-empty source) of `existing` are replaced by their incoming
// counterparts, which take over what they lack (thumbnail of the same pose, state
// bindings, output size, lens, depth of field, film width, looks); studio cameras stay.
// `reorder` < 0 lets HALCYTE_CAMERA_REORDER decide, 0 is off, > 0 on. More than 256
// cameras fail with "Too many camera bookmarks" and change nothing.
void mergeCameraBookmarks(std::vector<CameraBookmark>& existing, const std::vector<CameraBookmark>& incoming, int reorder);

// The (min, max) a settings word accepts, or none for a word without a range.
std::optional<std::pair<double, double>> settingsWordRange(const LightingSettings& settings, int word);

}  // namespace storage
