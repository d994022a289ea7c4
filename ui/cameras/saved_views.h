#pragma once
// Saved views files (".hviews"): cameras someone prepared elsewhere, read only, and the
// import that appends them to the project's cameras in the group "Client views".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/camera_records.h"

namespace cameras {

struct SavedViews {
    std::string title;
    std::string packageKey;
    std::vector<CameraBookmark> views;  // file order, at most 64
};

inline constexpr std::size_t kSavedViewsMaxBytes = 8388608;
inline constexpr std::size_t kSavedViewsMaxViews = 64;
inline constexpr const char* kClientViewsGroup = "Client views";

// Throw std::runtime_error with one sentence ("The saved views file is larger than 8 MB", …).
SavedViews readSavedViews(std::string_view bytes);
SavedViews loadSavedViewsFile(const std::filesystem::path& path);

// The name an imported view takes: its first 118 UTF-16 units (never half a character),
// "View" when empty, then " (2)" … " (999)" while a camera has it ignoring case.
std::string uniqueCameraName(const std::vector<CameraBookmark>& cameras, const std::string& name);

// Appends the views (up to 256 cameras in all) in the group "Client views", adding that
// group when a view was added and none exists in any case; returns the number added.
std::size_t appendClientViews(std::vector<CameraBookmark>& cameras, std::vector<CameraGroup>& groups,
                              const std::vector<CameraBookmark>& views);

}  // namespace cameras
