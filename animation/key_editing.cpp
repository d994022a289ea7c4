/*
 * Writes, finds, moves and deletes keys in an AnimationTimeline, addressing them by time and
 * tolerance rather than by index. Values enter through setChannelKey and keyChannelGroup, which
 * fit them to the channel's row before they reach setKey. The row operations gather the tracks of
 * one TrackRow: camera keys and shutter for the cameras row, light tracks for the scene row, and
 * whichever channels map to that row. No state is held here; changes land in the timeline passed
 * in. Key lists must stay sorted by time, since the lookups search them by order.
 */
#include "animation/key_editing.h"

#include "animation/day_of_year.h"
#include "animation/key_tracks.h"

#include <algorithm>
#include <cmath>

namespace anim {
namespace {

constexpr auto kStep = static_cast<std::uint8_t>(Interpolation::step);

bool rowHoldsChannel(TrackRow row, std::size_t channel) { return trackRowOfChannel(channel) == row; }

bool isDiscrete(std::size_t channel) { return channelRow(channel).kind == ChannelKind::discrete; }

// Each argument carries its own "set" flag in the high byte, so the three modes change
// independently. For example, setMode(0) is 256: the high byte is 1, so the mode becomes 0,
// whereas kKeepMode is 0 and leaves the key's mode as it was.
template <typename Key>
void applyModes(Key& key, std::uint16_t interpolation, std::uint16_t easeIn, std::uint16_t easeOut) {
    if (interpolation >> 8) key.interpolation = static_cast<std::uint8_t>(interpolation & 0xFF);
    if (easeIn >> 8) key.easeIn = (easeIn & 0xFF) != 0;
    if (easeOut >> 8) key.easeOut = (easeOut & 0xFF) != 0;
}

template <typename Key>
std::uint32_t modesOf(const Key& key) {
    return packKeyModes(true, key.interpolation, key.easeIn, key.easeOut);
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Each field has its own byte, so callers can test or mask one without the others. A found key
// with interpolation 1, easeIn set and easeOut clear packs to 1 + 256 + 65536 = 65793. The
// interpolation is widened before the shift so the arithmetic is done in 32 unsigned bits.
std::uint32_t packKeyModes(bool found, std::uint8_t interpolation, bool easeIn, bool easeOut) {
    return (found ? 1u : 0u) | (std::uint32_t{interpolation} << 8) | (std::uint32_t{easeIn} << 16) |
           (std::uint32_t{easeOut} << 24);
}

std::size_t setChannelKey(AnimationTimeline& timeline, std::size_t channel, double time, float value) {
    const KeyRow& row = channelRow(channel);
    auto& keys = timeline.channelKeys(channel);
    ChannelKey key;
    key.time = time;
    key.interpolation = row.kind == ChannelKind::discrete ? kStep : static_cast<std::uint8_t>(Interpolation::smooth);
    // Re-keying beside an existing key edits that key: with a key at 2.0, a call at 2.00005 writes
    // at 2.0 and changes just the value. Without taking over the old time, the new key could land
    // a fraction beside the old one.
    if (auto near = findKeyIndexNear(keys, time, 0.0001)) {
        const ChannelKey& old = keys[*near];
        key.time = old.time;
        key.interpolation = old.interpolation;
        key.easeIn = old.easeIn;
        key.easeOut = old.easeOut;
    }
    key.value = fitToRow(row, value);
    return setKey(keys, key);
}

// Writes one key per channel of the group at the same time. Unlike setChannelKey, an existing key
// keeps its eases but takes the interpolation passed in, and discrete channels are stepped
// whatever the caller asks for.
void keyChannelGroup(AnimationTimeline& timeline, ChannelGroup group, double time, const CurrentValues& current,
                     std::uint8_t interpolation) {
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c) {
        const KeyRow& row = channelRow(c);
        if (row.group != group) continue;
        if (group == ChannelGroup::sun) {
            // The date-and-time sun is keyed by day and hour, the free sun by its angles.
            if (current.sunDateMode && (c == kSunAzimuth || c == kSunElevation)) continue;
            if (!current.sunDateMode && (c == kSunDayOfYear || c == kSunHour)) continue;
        }
        // Day and hour come from their own fields of CurrentValues; the other channels are read
        // from the values array by channel index.
        const double raw = c == kSunDayOfYear ? current.dayOfYear : c == kSunHour ? current.hour : current.values[c];
        auto& keys = timeline.channelKeys(c);
        ChannelKey key;
        key.time = time;
        key.value = fitToRow(row, raw);
        key.interpolation = row.kind == ChannelKind::discrete ? kStep : interpolation;
        if (auto near = findKeyIndexNear(keys, time, kKeyTimeEpsilon)) {
            key.easeIn = keys[*near].easeIn;
            key.easeOut = keys[*near].easeOut;
        }
        setKey(keys, key);
    }
    // Keying day and hour also switches the timeline's sun on. Keying the free sun leaves that
    // flag untouched.
    if (group == ChannelGroup::sun && current.sunDateMode) timeline.sun.enabled = true;
    if (group == ChannelGroup::lights) {
        // Lights are keyed by id and source, not by channel index, so their tracks are created on
        // demand. The on/off state is stored as 1 or 0 in a stepped key, so it has no in-between
        // values.
        for (const TimelineLightValue& light : current.lights) {
            LightTrack& track = timeline.findOrAddLightTrack(light.id, light.source);
            if (light.hasMultiplier)
                setKey(track.multiplier, time, std::clamp(light.multiplier, 0.0f, 100.0f), interpolation, false,
                       false);
            if (light.hasEnabled) setKey(track.enabled, time, light.enabled ? 1.0f : 0.0f, kStep, false, false);
        }
    }
}

bool findKeyNear(const AnimationTimeline& timeline, std::size_t channel, double time, double tolerance) {
    return findKeyIndexNear(timeline.channelKeys(channel), time, tolerance).has_value();
}

bool eraseChannelKeyNear(AnimationTimeline& timeline, std::size_t channel, double time, double tolerance) {
    return eraseKeyNear(timeline.channelKeys(channel), time, tolerance);
}

// The 0.0001 s margin keeps a key under the playhead from being returned as its own neighbour.
// With keys at 1.0 and 2.0 and the playhead at 2.00005, stepping back gives 1.0, not 2.0.
std::optional<double> adjacentKeyTime(const AnimationTimeline& timeline, std::size_t channel, double time,
                                      int direction) {
    const auto& keys = timeline.channelKeys(channel);
    if (direction < 0) {
        const std::size_t at = lowerKeyIndex(keys, time - 0.0001);
        if (at == 0) return std::nullopt;
        return keys[at - 1].time;
    }
    if (direction > 0) {
        auto it = std::upper_bound(keys.begin(), keys.end(), time + 0.0001,
                                   [](double t, const ChannelKey& k) { return t < k.time; });
        if (it == keys.end()) return std::nullopt;
        return it->time;
    }
    return std::nullopt;
}

// Reports the modes of the first key found, so the search order decides when several tracks have a
// key at this time: camera key, continuous channels, shutter, light multipliers, then discrete
// channels and light switches. Discrete keys come last because setKeyModesAt leaves their
// interpolation alone, so their answer would hide the mode an edit changes.
std::uint32_t keyModesAt(const AnimationTimeline& timeline, TrackRow row, double time, double tolerance) {
    if (row == TrackRow::cameras) {
        if (auto near = timeline.findCameraKeyNear(time, tolerance)) return modesOf(timeline.cameraKeys[*near]);
    }
    auto found = [&](const std::vector<ChannelKey>& keys) -> std::optional<std::uint32_t> {
        if (auto near = findKeyIndexNear(keys, time, tolerance)) return modesOf(keys[*near]);
        return std::nullopt;
    };
    // Continuous keys decide before discrete ones.
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (rowHoldsChannel(row, c) && !isDiscrete(c))
            if (auto m = found(timeline.channels[c])) return *m;
    if (row == TrackRow::cameras)
        if (auto m = found(timeline.shutter)) return *m;
    if (row == TrackRow::scene)
        for (const LightTrack& track : timeline.lights)
            if (auto m = found(track.multiplier)) return *m;
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (rowHoldsChannel(row, c) && isDiscrete(c))
            if (auto m = found(timeline.channels[c])) return *m;
    if (row == TrackRow::scene)
        for (const LightTrack& track : timeline.lights)
            if (auto m = found(track.enabled)) return *m;
    // The low byte of this value is 0, so a test of the found byte fails as it should.
    return kNoKeyModes;
}

// Applies the modes to the nearest key of every track in the row. The result counts keys found,
// including those whose modes were all kept.
std::size_t setKeyModesAt(AnimationTimeline& timeline, TrackRow row, double time, std::uint16_t interpolation,
                          std::uint16_t easeIn, std::uint16_t easeOut, double tolerance) {
    std::size_t count = 0;
    auto change = [&](std::vector<ChannelKey>& keys, std::uint16_t interp, std::uint16_t in, std::uint16_t out) {
        if (auto near = findKeyIndexNear(keys, time, tolerance)) {
            applyModes(keys[*near], interp, in, out);
            ++count;
        }
    };
    if (row == TrackRow::cameras) {
        if (auto near = timeline.findCameraKeyNear(time, tolerance)) {
            applyModes(timeline.cameraKeys[*near], interpolation, easeIn, easeOut);
            ++count;
        }
    }
    // Discrete channels get kKeepMode for interpolation, so they stay stepped, but their ease
    // flags still change.
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (rowHoldsChannel(row, c))
            change(timeline.channels[c], isDiscrete(c) ? kKeepMode : interpolation, easeIn, easeOut);
    if (row == TrackRow::cameras) change(timeline.shutter, interpolation, easeIn, easeOut);
    if (row == TrackRow::scene) {
        for (LightTrack& track : timeline.lights) {
            change(track.multiplier, interpolation, easeIn, easeOut);
            change(track.enabled, kKeepMode, easeIn, easeOut);
        }
    }
    return count;
}

// Removes at most one key per track and returns how many went. Light tracks left without keys stay
// in the timeline.
std::size_t deleteRowKeysAt(AnimationTimeline& timeline, TrackRow row, double time, double tolerance) {
    std::size_t count = 0;
    if (row == TrackRow::cameras) {
        if (auto near = timeline.findCameraKeyNear(time, tolerance)) {
            timeline.cameraKeys.erase(timeline.cameraKeys.begin() + static_cast<std::ptrdiff_t>(*near));
            ++count;
        }
    }
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (rowHoldsChannel(row, c)) count += eraseKeyNear(timeline.channels[c], time, tolerance);
    if (row == TrackRow::cameras) count += eraseKeyNear(timeline.shutter, time, tolerance);
    if (row == TrackRow::scene) {
        for (LightTrack& track : timeline.lights) {
            count += eraseKeyNear(track.multiplier, time, tolerance);
            count += eraseKeyNear(track.enabled, time, tolerance);
        }
    }
    return count;
}

// Handles the camera group alone; other groups return 0. A non-finite target is refused because a
// NaN time cannot be ordered and would break the sorted list.
std::size_t moveGroupKeys(AnimationTimeline& timeline, ChannelGroup group, double from, double to,
                          double tolerance) {
    if (group != ChannelGroup::camera || !std::isfinite(to)) return 0;
    auto near = timeline.findCameraKeyNear(from, tolerance);
    if (!near) return 0;
    // The key is copied before the erase, which would invalidate a reference, and inserted again
    // through setCameraKey so that its place in the list follows the new time.
    CameraKey key = timeline.cameraKeys[*near];
    timeline.cameraKeys.erase(timeline.cameraKeys.begin() + static_cast<std::ptrdiff_t>(*near));
    key.time = to;
    timeline.setCameraKey(key);
    return 1;
}

// Each track looks up its own key near the start time, so tracks without one are skipped. The
// result is the number of keys moved, not 0 or 1 as in moveGroupKeys.
std::size_t moveRowKeys(AnimationTimeline& timeline, TrackRow row, double from, double to, double tolerance) {
    if (!std::isfinite(to)) return 0;
    std::size_t count = 0;
    if (row == TrackRow::cameras) count += moveGroupKeys(timeline, ChannelGroup::camera, from, to, tolerance);
    auto move = [&](std::vector<ChannelKey>& keys) { count += moveKeyNear(keys, from, to, tolerance).has_value(); };
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (rowHoldsChannel(row, c)) move(timeline.channels[c]);
    if (row == TrackRow::cameras) move(timeline.shutter);
    if (row == TrackRow::scene) {
        for (LightTrack& track : timeline.lights) {
            move(track.multiplier);
            move(track.enabled);
        }
    }
    return count;
}

int dayOfYear(int year, int month, int day) { return anim::dayOfYearFromDate(year, month, day); }

// Subtracts month lengths until the remainder fits. Day 60 leaves 29 after January: that is 29
// February in a leap year, while otherwise it exceeds 28 and becomes 1 March.
MonthDay monthDayOfYear(int year, int day) {
    const bool leap = isLeapYear(year);
    day = std::clamp(day, 1, leap ? 366 : 365);
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    MonthDay result;
    for (int m = 0; m < 12; ++m) {
        const int length = kLengths[m] + (m == 1 && leap ? 1 : 0);
        if (day <= length || m == 11) {
            result.month = m + 1;
            result.day = day;
            return result;
        }
        day -= length;
    }
    return result;
}

}  // namespace anim

std::vector<double> rowKeyTimes(const AnimationTimeline& timeline, anim::TrackRow row) {
    using anim::TrackRow;
    std::vector<double> times;
    // Generic because camera keys and channel keys are different types that share a time member.
    auto collect = [&](const auto& keys) {
        for (const auto& key : keys) times.push_back(key.time);
    };
    if (row == TrackRow::cameras) collect(timeline.cameraKeys);
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
        if (anim::trackRowOfChannel(c) == row) collect(timeline.channels[c]);
    if (row == TrackRow::cameras) collect(timeline.shutter);
    if (row == TrackRow::scene) {
        for (const LightTrack& track : timeline.lights) {
            collect(track.multiplier);
            collect(track.enabled);
        }
    }
    // Sorting has to come first, as the merge compares each time with the last one kept. Measuring
    // from the kept time means a chain of close keys does not collapse into one: at 0, 0.8 and 1.6
    // epsilon, the second is dropped and the third stays.
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    for (double t : times)
        if (kept.empty() || t > kept.back() + kKeyTimeEpsilon) kept.push_back(t);
    return kept;
}
