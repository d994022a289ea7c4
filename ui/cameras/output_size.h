#pragma once
// The output-size rules every output-size control of the studio shares: sides clamped to
// 16..8192 pixels, even rounding, the aspect-ratio presets and which one a size matches,
// a typed ratio snapped to a preset, the resolution presets and the resolution button's text.

#include "app/records/aspect_presets.h"
#include "app/records/camera_records.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace cameras {

inline constexpr std::uint32_t kMinOutputSide = 16, kMaxOutputSide = 8192;

// A fixed output size of the preset menu.
struct ResolutionPreset {
    const char* name;
    const char* label;  // shown in the menu and on the resolution button
    std::uint32_t width, height;
};
extern const std::array<ResolutionPreset, 10> resolutionPresets;

// Non-finite: 16; else clamped to 16..8192 and truncated towards zero.
std::uint32_t clampOutputSize(double value);
// Non-finite: 16; else the nearest even number (halves away from zero), clamped to 16..8192.
std::uint32_t clampEvenOutputSize(double value);
// The first aspect preset (1..10) the size matches by even rounding of either side or by a
// ratio within 0.0005; 0 when a side is 0 or none matches.
int aspectPresetIndex(std::uint32_t width, std::uint32_t height);
// The first preset ratio within 0.04 % of the value (inclusive), else the value.
double snapAspectRatio(double ratio);
// "%.3f" of a positive finite ratio, else empty.
std::string formatAspectRatio(double ratio);
// The output size of a panoramic camera with this cube or sphere edge: projection 1
// spherical (2 wide), 2..4 cube strips (6 wide), 5 VR180 (1 wide), else 0 wide; stereo
// 1 doubles the width, 2 the height. Not clamped.
std::pair<std::uint32_t, std::uint32_t> panoramicOutputSize(int projection, int stereo, std::uint32_t edge);
// "Resolution: Project size  ▾", "Resolution: <preset label>  ▾" or "Resolution: Custom W × H  ▾"
// for the active camera (null: none).
std::string resolutionButtonText(const CameraBookmark* active);

}  // namespace cameras
