#pragma once
// The host animation object ("format" "K4HostAnimation", "version" 1): the payload of
// Live Link animation messages (possibly one part of a split transfer) and the
// timeline's "host" member. Samples may be run-length coded with {"repeat": n}.

#include "animation/animation_json.h"
#include "animation/host_animation_model.h"

#include <string_view>

// Parses the UTF-8 text and reads the object; throws with a one-sentence message.
HostAnimationPart parseHostAnimationJson(std::string_view text);
HostAnimationPart readHostAnimation(const anim::AnimationJson& object);
// The object of one complete part; throws when the animation cannot be saved so that
// it reads back. The argument is not changed.
anim::AnimationJson writeHostAnimation(const HostAnimation& host);

namespace anim {

// Limits of the host animation object.
inline constexpr std::size_t kHostSourceLimit = 64;
inline constexpr std::size_t kHostLongTextLimit = 1024;
inline constexpr std::size_t kHostNameLimit = 128;
inline constexpr std::size_t kMaxHostCameraTracks = 256;
inline constexpr std::size_t kMaxHostInstanceTracks = 65536;
inline constexpr std::size_t kMaxHostLightTracks = 4096;
inline constexpr std::size_t kMaxHostEnvironmentTracks = 256;
inline constexpr std::int64_t kMaxHostFrameSpan = 100000;
inline constexpr double kMaxHostRepeat = 100000.0;
inline constexpr std::uint32_t kMaxHostLightId = 1048575;

// Mode word to value; "Unknown host animation out-of-range mode" otherwise.
OutOfRangeMode parseOutOfRangeMode(std::string_view word);
// Drops trailing samples equal to the one before them.
template <typename Sample>
void trimRepeatedTail(std::vector<Sample>& samples) {
    while (samples.size() >= 2 && samples[samples.size() - 1] == samples[samples.size() - 2]) samples.pop_back();
}

}  // namespace anim
