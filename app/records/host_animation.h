#pragma once
// The animation that the host application baked itself: per-frame samples of its
// cameras, instance transforms, lights and environment channels. It arrives over
// Live Link and is stored as the `host` member of a project's timeline.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What a track does outside the animation's frame range, one byte per side.
enum class OutOfRangeMode : std::uint8_t { inherit = 0, hold = 1, loop = 2, pingpong = 3 };

struct OutOfRange {
    OutOfRangeMode before = OutOfRangeMode::hold;
    OutOfRangeMode after = OutOfRangeMode::hold;

    static OutOfRange inherited() { return {OutOfRangeMode::inherit, OutOfRangeMode::inherit}; }
    friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
};

struct HostCameraSample {
    std::array<float, 3> eye{0.0f, 0.0f, 0.0f};
    std::array<float, 3> forward{0.0f, 1.0f, 0.0f};
    std::array<float, 3> up{0.0f, 0.0f, 1.0f};
    float fieldOfView = 45.0f;   // degrees
    float focusDistance = 0.0f;  // 0: the host gives none

    // Float-wise equality (a not-a-number value never compares equal).
    friend bool operator==(const HostCameraSample&, const HostCameraSample&) = default;
};

// A 3x4 row-major instance transform, in the element order of an instance transform.
using HostInstanceSample = std::array<float, 12>;

// Present bits of a host light sample.
inline constexpr std::uint8_t kHostLightEnabled = 1;
inline constexpr std::uint8_t kHostLightColor = 2;
inline constexpr std::uint8_t kHostLightIntensityScale = 4;
inline constexpr std::uint8_t kHostLightRecord = 8;

// Float indices inside the 24-float light record.
inline constexpr int kLightRecordType = 3;
inline constexpr int kLightRecordNormal = 16;
inline constexpr int kLightRecordFlags = 19;

struct HostLightSample {
    std::uint8_t present = 0;
    bool enabled = true;
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    float intensityScale = 1.0f;
    std::array<float, 24> record{};

    // Equal present bits, enabled flag and every float.
    friend bool operator==(const HostLightSample&, const HostLightSample&) = default;
};

struct HostCameraTrack {
    std::string source;
    std::string name;
    std::int64_t start = 0;
    std::vector<HostCameraSample> samples;
    OutOfRange outOfRange = OutOfRange::inherited();

    friend bool operator==(const HostCameraTrack&, const HostCameraTrack&) = default;
};

struct HostInstanceTrack {
    std::uint32_t instance = 0;
    std::int64_t start = 0;
    std::vector<HostInstanceSample> samples;
    OutOfRange outOfRange = OutOfRange::inherited();

    friend bool operator==(const HostInstanceTrack&, const HostInstanceTrack&) = default;
};

struct HostLightTrack {
    std::uint32_t id = 0;
    std::string source;
    std::int64_t start = 0;
    std::vector<HostLightSample> samples;
    OutOfRange outOfRange = OutOfRange::inherited();

    friend bool operator==(const HostLightTrack&, const HostLightTrack&) = default;
};

struct HostChannelTrack {
    std::uint8_t channel = 0;  // index into the channel table
    std::int64_t start = 0;
    std::vector<float> samples;
    OutOfRange outOfRange = OutOfRange::inherited();

    friend bool operator==(const HostChannelTrack&, const HostChannelTrack&) = default;
};

struct HostAnimation {
    std::string source;
    double fps = 30.0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string activeCamera;
    std::vector<HostCameraTrack> cameras;
    std::vector<HostInstanceTrack> instances;
    std::vector<HostLightTrack> lights;
    std::vector<HostChannelTrack> environment;
    OutOfRange outOfRange;
    bool onDemand = false;
    bool proxyFrames = false;

    // No tracks of any kind and neither onDemand nor proxyFrames.
    bool isEmpty() const;
    // The camera track whose source equals the text exactly, or null.
    const HostCameraTrack* findCameraTrack(const std::string& source) const;

    friend bool operator==(const HostAnimation&, const HostAnimation&) = default;
};
