#pragma once
// The animation of one project: frame range and rate, the camera path (camera keys
// or camera shots), keyed values of the 70 channels, keyed scene lights, the
// shutter, the sun's place and date, the host's baked animation and the settings
// of the timeline editor and of playback. Plain values: copies are deep.

#include "app/records/camera_view.h"
#include "app/records/host_animation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t kAnimationChannelCount = 70;
inline constexpr std::size_t kMaxTrackKeys = 100000;
inline constexpr std::size_t kMaxCameraKeys = 100000;
inline constexpr std::size_t kMaxLightTracks = 4096;
// Two keys of one list closer than this are one key.
inline constexpr double kKeyTimeEpsilon = 0.000001;

namespace anim {

enum class Interpolation : std::uint8_t { step = 0, linear = 1, smooth = 2 };

}  // namespace anim

struct ChannelKey {
    double time = 0.0;  // seconds
    float value = 0.0f;
    std::uint8_t interpolation = static_cast<std::uint8_t>(anim::Interpolation::smooth);
    bool easeIn = false;   // shapes the end of the segment arriving at this key
    bool easeOut = false;  // shapes the start of the segment leaving this key

    friend bool operator==(const ChannelKey&, const ChannelKey&) = default;
};

struct CameraKey {
    double time = 0.0;
    CameraView view;  // its fieldOfView is the key's field of view
    std::uint8_t interpolation = static_cast<std::uint8_t>(anim::Interpolation::smooth);
    bool easeIn = false;
    bool easeOut = false;
    std::string name;

    friend bool operator==(const CameraKey&, const CameraKey&) = default;
};

// Keys of one scene light. A track without keys in both lists counts as absent.
struct LightTrack {
    std::uint32_t id = 0;
    std::string source;
    std::vector<ChannelKey> multiplier;  // evaluated within 0 … 100
    std::vector<ChannelKey> enabled;     // 1 on, 0 off, always held

    bool hasKeys() const { return !multiplier.empty() || !enabled.empty(); }
    friend bool operator==(const LightTrack&, const LightTrack&) = default;
};

struct ShotFlightSample {
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 3> forward{0.0f, 1.0f, 0.0f};
    std::array<float, 3> up{0.0f, 0.0f, 1.0f};
    float fieldOfView = 45.0f;

    friend bool operator==(const ShotFlightSample&, const ShotFlightSample&) = default;
};

struct ShotLens {
    bool present = false;
    float dofFocusDistance = 10.0f;
    float dofFStop = 8.0f;
    float lensShiftX = 0.0f;
    float lensShiftY = 0.0f;

    friend bool operator==(const ShotLens&, const ShotLens&) = default;
};

enum class ShotEase : std::uint8_t { automatic = 0, linear = 1, slowStart = 2, slowEnd = 3, slowBoth = 4 };

struct CameraShot {
    std::string name;
    CameraView view;
    double duration = 3.0;  // seconds of the move to the next shot
    std::vector<ShotFlightSample> flight;
    double fps = 30.0;  // sample rate of the flight
    double hold = 0.0;  // seconds the camera rests at the shot before moving
    bool cut = false;
    std::uint8_t ease = 0;  // ShotEase
    ShotLens lens;

    // Exact comparison of every member; a not-a-number value never compares equal.
    friend bool operator==(const CameraShot&, const CameraShot&) = default;

    // The camera when the shot's hold ends: the last recorded pose, or the view.
    CameraView poseAtHoldEnd() const;
    // The recorded flight's pose `seconds` into the flight.
    CameraView flightPoseAt(double seconds) const;
};

struct SunSettings {
    bool enabled = false;  // the sun follows the keyed day of the year and hour
    double latitude = 10.7769;
    double longitude = 106.7009;
    double timeZone = 7.0;
    double northOffset = 0.0;
    std::int32_t year = 2026;
    float intensity = 1.0f;

    friend bool operator==(const SunSettings&, const SunSettings&) = default;
};

enum class ShotSpeed : std::uint8_t { eased = 0, constant = 1, easeAtShots = 2 };

struct ShotSettings {
    bool autoTransition = true;
    bool evenSpeed = true;
    std::uint8_t speed = 0;  // ShotSpeed
    float equalize = 0.0f;   // 0 … 1

    friend bool operator==(const ShotSettings&, const ShotSettings&) = default;
};

struct EditorSettings {
    bool shotView = false;
    std::uint8_t timeDisplay = 1;  // 0 frames, 1 seconds, 2 timecode
    std::uint8_t snap = 1;         // 0 off, 1 frames, 2 seconds

    friend bool operator==(const EditorSettings&, const EditorSettings&) = default;
};

struct PlaybackSettings {
    double speed = 1.0;
    bool forceResolution = false;
    std::int32_t width = 1920;
    std::int32_t height = 1080;

    friend bool operator==(const PlaybackSettings&, const PlaybackSettings&) = default;
};

struct AnimationTimeline {
    double fps = 30.0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 150;
    bool loop = true;
    std::uint8_t cameraMode = 0;  // 0 orbit, 1 eye-target
    std::vector<CameraKey> cameraKeys;
    std::array<std::vector<ChannelKey>, kAnimationChannelCount> channels;
    std::vector<LightTrack> lights;  // sorted by id, one track per id
    SunSettings sun;
    HostAnimation host;
    std::vector<CameraShot> shots;
    ShotSettings shotSettings;
    EditorSettings editor;
    PlaybackSettings playback;
    std::vector<ChannelKey> shutter;

    friend bool operator==(const AnimationTimeline&, const AnimationTimeline&) = default;

    // True when the timeline holds nothing to play or save. Frame range, rate,
    // loop, camera mode, the sun block and the settings records do not count.
    bool isEmpty() const;
    bool hasCameraPath() const { return !cameraKeys.empty() || !shots.empty(); }

    std::vector<ChannelKey>& channelKeys(std::size_t channel) { return channels.at(channel); }
    const std::vector<ChannelKey>& channelKeys(std::size_t channel) const { return channels.at(channel); }

    std::optional<std::size_t> findCameraKeyNear(double time, double tolerance) const;
    // Stores the key at its sorted place, replacing a key within 1e-6 s; returns its index.
    // Throws std::invalid_argument for a non-finite time, std::length_error when full.
    std::size_t setCameraKey(const CameraKey& key);
    // The track of that light, inserted at its sorted place when missing.
    // Throws std::length_error when 4096 tracks exist already.
    LightTrack& findOrAddLightTrack(std::uint32_t id, const std::string& source);
};

namespace anim {

// The key near a time: the first key whose time is not less than time − tolerance,
// when it lies within the tolerance. Only that one key is considered.
template <typename Key>
std::optional<std::size_t> findKeyIndexNear(const std::vector<Key>& keys, double time, double tolerance) {
    auto it = std::lower_bound(keys.begin(), keys.end(), time - tolerance,
                               [](const Key& k, double t) { return k.time < t; });
    if (it == keys.end() || !(std::fabs(it->time - time) <= tolerance)) return std::nullopt;
    return static_cast<std::size_t>(it - keys.begin());
}

// Index of the first key whose time is not less than `time`.
template <typename Key>
std::size_t lowerKeyIndex(const std::vector<Key>& keys, double time) {
    auto it = std::lower_bound(keys.begin(), keys.end(), time,
                               [](const Key& k, double t) { return k.time < t; });
    return static_cast<std::size_t>(it - keys.begin());
}

}  // namespace anim
