#pragma once
// What the live host sent while the timeline animates the same values: the held
// host channel values and camera, applied once the timeline stops animating them.

#include "animation/channel_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct LivePrecedenceState {
    std::array<float, kAnimationChannelCount> hostValues{};
    // Channel c is bit c % 64 of word c / 64.
    std::array<std::uint64_t, 2> heldByTimeline{};
    std::optional<CameraView> hostCamera;
    bool cameraHeld = false;

    bool isHeld(std::size_t channel) const { return (heldByTimeline[channel / 64] >> (channel % 64)) & 1u; }
    void setHeld(std::size_t channel, bool held) {
        const std::uint64_t bit = std::uint64_t{1} << (channel % 64);
        if (held) heldByTimeline[channel / 64] |= bit;
        else heldByTimeline[channel / 64] &= ~bit;
    }
};

namespace anim {

// The reset state: channel defaults, nothing held.
LivePrecedenceState resetLivePrecedence();

// The timeline animates channel c: it has keys, or c is one of the sun's three values
// and the date-and-time sun is keyed.
bool timelineAnimatesChannel(const AnimationTimeline& timeline, std::size_t channel);

// A host lighting delta may hold at most this many bytes.
inline constexpr std::size_t kHostLightingSizeCap = 1048576;

// The text as a JSON object; "Host lighting JSON is malformed" otherwise and
// "Host lighting JSON is too large" above the cap.
nlohmann::ordered_json parseHostLightingJson(std::string_view text);

}  // namespace anim

// The host lighting delta minus the channels the timeline animates, which are held
// back in the state; other members pass unchanged.
std::string parseHostLighting(const AnimationTimeline& timeline, std::string_view text, LivePrecedenceState& state);
// The held host values of channels the timeline no longer animates, as a JSON object
// ("{}" when nothing is released).
std::string releaseHeldHostLighting(const AnimationTimeline& timeline, LivePrecedenceState& state);
// The held host camera once the timeline has no camera path any more, else nothing.
std::optional<CameraView> takeHeldHostCamera(const AnimationTimeline& timeline, LivePrecedenceState& state);
