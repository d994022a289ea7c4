#pragma once
// Timeline-level key editing for the timeline editor and the animation panel:
// keying channels and whole channel groups from the studio's current values,
// finding, moving and deleting the keys of a track row, and the packed key modes
// of the keys under the playhead.

#include "animation/channel_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One keyed scene light as the sampler reports it and the panel reads it.
struct TimelineLightValue {
    std::uint32_t id = 0;
    std::string source;
    bool hasMultiplier = false;
    bool hasEnabled = false;
    float multiplier = 1.0f;
    bool enabled = true;
};

// What the studio currently shows, as keyChannelGroup reads it.
struct CurrentValues {
    std::array<float, kAnimationChannelCount> values{};
    std::vector<TimelineLightValue> lights;
    bool sunDateMode = false;
    float dayOfYear = 172.0f;
    float hour = 10.5f;
};

namespace anim {

// Packed key modes: byte 0 found, byte 1 interpolation, byte 2 easeIn, byte 3 easeOut.
inline constexpr std::uint32_t kNoKeyModes = 512;
std::uint32_t packKeyModes(bool found, std::uint8_t interpolation, bool easeIn, bool easeOut);

// A mode argument of setKeyModesAt: high byte non-zero = set the mode to the low byte.
inline constexpr std::uint16_t setMode(std::uint8_t value) { return static_cast<std::uint16_t>(256 + value); }
inline constexpr std::uint16_t kKeepMode = 0;

// Keys one value of a channel: wrapped or clamped to the row; an existing key within
// 0.0001 s keeps its time and modes. Returns the key's index.
std::size_t setChannelKey(AnimationTimeline& timeline, std::size_t channel, double time, float value);

// Keys a whole channel group (sun, environment, lights or look) from current values.
void keyChannelGroup(AnimationTimeline& timeline, ChannelGroup group, double time, const CurrentValues& values,
                     std::uint8_t interpolation);

bool findKeyNear(const AnimationTimeline& timeline, std::size_t channel, double time, double tolerance);
bool eraseChannelKeyNear(AnimationTimeline& timeline, std::size_t channel, double time, double tolerance);

// Time of the last key before time − 0.0001 (direction < 0) or the first after
// time + 0.0001 (direction > 0); none for direction 0.
std::optional<double> adjacentKeyTime(const AnimationTimeline& timeline, std::size_t channel, double time,
                                      int direction);

std::uint32_t keyModesAt(const AnimationTimeline& timeline, TrackRow row, double time, double tolerance);
std::size_t setKeyModesAt(AnimationTimeline& timeline, TrackRow row, double time, std::uint16_t interpolation,
                          std::uint16_t easeIn, std::uint16_t easeOut, double tolerance);
std::size_t deleteRowKeysAt(AnimationTimeline& timeline, TrackRow row, double time, double tolerance);
std::size_t moveRowKeys(AnimationTimeline& timeline, TrackRow row, double from, double to, double tolerance);
// Moves the camera key within the tolerance of `from` to `to`; 0 or 1.
std::size_t moveGroupKeys(AnimationTimeline& timeline, ChannelGroup group, double from, double to,
                          double tolerance);

// Day number of a date (1 for the first of January).
int dayOfYear(int year, int month, int day);
struct MonthDay {
    int month = 1;
    int day = 1;
};
// Month and day of a day of the year, the day clamped into the year.
MonthDay monthDayOfYear(int year, int dayOfYear);

}  // namespace anim

// Sorted key times of a track row, times within 1e-6 s of the previous one merged.
std::vector<double> rowKeyTimes(const AnimationTimeline& timeline, anim::TrackRow row);
