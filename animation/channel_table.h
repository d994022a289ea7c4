#pragma once
// The 70 keyable channels of a timeline (sun, environment, lights, look and lens
// values) and the three track rows of the timeline editor. A channel's index is its
// place in the table; files store it by name.

#include "app/records/animation_timeline.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace anim {

enum class ChannelGroup : std::uint8_t { camera = 0, sun = 1, environment = 2, lights = 3, look = 4 };
inline constexpr std::size_t kChannelGroupCount = 5;

// continuous: interpolated then clamped; angle: degrees on the shorter arc, wrapped
// into 0 ≤ v < 360; discrete: always held, then clamped.
enum class ChannelKind : std::uint32_t { continuous = 0, angle = 1, discrete = 2 };

enum class TrackRow : std::uint8_t { scene = 0, sun = 1, cameras = 2 };

// Channels with their own meaning in the sampler and the host paths.
inline constexpr std::size_t kSunIntensity = 0;
inline constexpr std::size_t kSunAzimuth = 1;
inline constexpr std::size_t kSunElevation = 2;
inline constexpr std::size_t kLocalLightGain = 19;
inline constexpr std::size_t kSunDayOfYear = 68;
inline constexpr std::size_t kSunHour = 69;
// Channels below this one are the ones the host may drive.
inline constexpr std::size_t kHostChannelCount = 68;

}  // namespace anim

// Describes one keyable value; every key list is read, written and evaluated against one.
struct KeyRow {
    std::string_view name;
    anim::ChannelGroup group = anim::ChannelGroup::camera;
    float minimum = 0.0f;
    float maximum = 0.0f;
    anim::ChannelKind kind = anim::ChannelKind::continuous;
    float defaultValue = 0.0f;
};

namespace anim {

const std::array<KeyRow, kAnimationChannelCount>& channelTable();

// The rows of the timeline's own key lists besides the channels.
const KeyRow& shutterRow();
const KeyRow& lightMultiplierRow();
const KeyRow& lightEnabledRow();

TrackRow trackRowOfChannel(std::size_t channel);

// Index of the channel whose name matches exactly (case matters), or none.
std::optional<std::size_t> findChannelByName(std::string_view name);
const KeyRow& channelRow(std::size_t channel);

}  // namespace anim

// "Scene animation", "Sun animation", "Cameras animation"; empty for other rows.
std::string_view trackRowTitle(int row);
// "step", "linear", and "smooth" for any other value.
std::string_view interpolationName(int interpolation);
