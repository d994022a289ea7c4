#pragma once
// A timeline evaluated at one time: the camera (shots before camera keys), the 70 channel
// values, the keyed scene lights, the sun placed by date and hour, the shutter, and what
// the host animation adds (a camera, environment values, instance transforms, lights).

#include "app/process/solar_position.h"
#include "app/records/animation_timeline.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace anim {

using ChannelValues = std::array<float, kAnimationChannelCount>;
using ChannelMask = std::bitset<kAnimationChannelCount>;
using SolarPosition = sky::SolarAngles;

// Every channel's table default.
ChannelValues defaultChannelValues();
inline float channelValue(const ChannelValues& values, std::size_t channel) { return values.at(channel); }

struct TimelineLightValue {
    std::uint32_t id = 0;
    std::string source;
    bool hasMultiplier = false;
    bool hasEnabled = false;
    float multiplier = 1.0f;
    bool enabled = true;

    friend bool operator==(const TimelineLightValue&, const TimelineLightValue&) = default;
};

struct HostLightValue {
    std::uint32_t id = 0;
    HostLightSample sample;

    friend bool operator==(const HostLightValue&, const HostLightValue&) = default;
};

// One instance moved by the host animation: its id and 3x4 row-major world-from-object matrix.
struct InstanceTransform {
    std::uint32_t instance = 0;
    std::array<float, 12> worldFromObject{};

    friend bool operator==(const InstanceTransform&, const InstanceTransform&) = default;
};

}  // namespace anim

struct TimelineSample {
    double time = 0.0;
    bool hasCamera = false;
    CameraView camera;
    anim::ChannelValues values = anim::defaultChannelValues();
    anim::ChannelMask setMask;
    std::vector<anim::TimelineLightValue> lights;
    bool sunComputed = false;
    bool sunAboveHorizon = true;
    double solarElevation = 0.0;       // degrees, not clamped
    double solarCompassAzimuth = 0.0;  // degrees from north
    bool cameraFromHost = false;
    float hostFocusDistance = 0.0f;    // 0: none
    anim::ChannelMask hostMask;
    std::vector<anim::InstanceTransform> instances;
    std::vector<anim::HostLightValue> hostLights;
    bool hasShutter = false;
    float shutter = 0.0f;  // seconds, 0.00001 … 1
};

namespace anim {

// The timeline at a time. `precise` blends host instance transforms along the shorter
// rotation arc (motion-blur steps); playback leaves it off.
TimelineSample sampleTimeline(const AnimationTimeline& timeline, double seconds, bool precise);
// What playback and scrubbing show: the sample without precise transforms.
inline TimelineSample sample(const AnimationTimeline& timeline, double seconds) {
    return sampleTimeline(timeline, seconds, false);
}

// The host animation's part of a sample: a camera only when the sample has none,
// environment values only for channels nothing else set, then instances and lights.
void applyHostAnimation(const AnimationTimeline& timeline, double seconds, TimelineSample& sample, bool precise);

// The camera of keyed views at a time (mode 0 orbit, 1 eye-target); the default view without keys.
CameraView cameraFromKeys(const std::vector<CameraKey>& keys, std::uint8_t cameraMode, double seconds);

// The sun of the timeline's place on a day of its year (1 … 365, or 366 in a leap year) at an hour.
SolarPosition sunAtDayOfYear(const SunSettings& sun, double dayOfYear, double hour);

}  // namespace anim
