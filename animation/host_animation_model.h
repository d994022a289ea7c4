#pragma once
// Host animation behaviour: assembly of split Live Link transfers, reading a host
// track at a time, the sorted form of the track lists, and the group masks the
// timeline editor shows for host-driven and held-back values.

#include "animation/channel_table.h"
#include "animation/live_precedence.h"
#include "app/records/host_animation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One transfer part as the host animation reader returns it.
struct HostAnimationPart {
    HostAnimation host;
    std::string transferId;
    std::uint32_t part = 0;
    std::uint32_t parts = 1;
};

// The state of one split transfer being received.
struct HostAnimationAssembly {
    std::string transferId;
    std::vector<bool> received;
    HostAnimation host;
};

// Repeat markers let a small document ask for very many samples; a document, and an
// assembled transfer, may hold at most this many sample values (floats) over all its
// tracks: 256 MiB. A camera sample counts 11 values, an instance sample 12, a light
// sample 29 and a channel sample 1.
inline constexpr std::size_t kHostAnimationValueBudget = 67108864;
inline constexpr const char* kHostAnimationBudgetMessage = "Host animation holds more than 67108864 sample values";
inline constexpr std::size_t kHostCameraSampleValues = 11;
inline constexpr std::size_t kHostInstanceSampleValues = 12;
inline constexpr std::size_t kHostLightSampleValues = 29;
inline constexpr std::size_t kHostChannelSampleValues = 1;

std::size_t hostAnimationSampleValues(const HostAnimation& host);

// Frame at a time; snapped to the whole frame within 1e-6.
double timeToFrame(const HostAnimation& host, double seconds);

struct HostTrackFrame {
    std::int64_t frame = 0;
    double fraction = 0.0;
};
// Applies the out-of-range modes to a frame and splits it into a whole frame and a fraction.
HostTrackFrame hostTrackFrame(const HostAnimation& host, double frame, OutOfRange trackOutOfRange);

// Linear blend of two directions, normalised; a's direction when the blend degenerates.
std::array<float, 3> lerpDirection(const std::array<float, 3>& a, const std::array<float, 3>& b, double u);
HostCameraSample interpolateHostCameraSample(const HostCameraSample& a, const HostCameraSample& b, double u);
// With `precise` the rotation is blended along the shorter arc; without, each float linearly.
HostInstanceSample interpolateInstanceSample(const HostInstanceSample& a, const HostInstanceSample& b, double u,
                                             bool precise);
HostLightSample interpolateHostLightSample(const HostLightSample& a, const HostLightSample& b, double u);
// A channel sample blend: the shorter arc for angles, held for discrete, then clamped.
float interpolateHostChannelValue(std::size_t channel, float a, float b, double u);

// Each track read at a playback frame (after timeToFrame); none for an empty track.
std::optional<HostCameraSample> hostCameraAt(const HostAnimation& host, const HostCameraTrack& track, double frame);
std::optional<HostInstanceSample> hostInstanceAt(const HostAnimation& host, const HostInstanceTrack& track,
                                                 double frame, bool precise);
std::optional<HostLightSample> hostLightAt(const HostAnimation& host, const HostLightTrack& track, double frame);
std::optional<float> hostChannelAt(const HostAnimation& host, const HostChannelTrack& track, double frame);

// Sorts the four track lists; throws "Duplicate host animation <kind> track".
void normalizeHostAnimation(HostAnimation& host);

// Takes a part over; returns the assembled animation once every part has arrived.
std::optional<HostAnimation> mergeHostAnimationParts(HostAnimationAssembly& assembly, HostAnimationPart&& part);
void resetHostAnimationParts(HostAnimationAssembly& assembly);

// Five flags indexed by anim::ChannelGroup.
using ChannelGroupFlags = std::array<bool, anim::kChannelGroupCount>;
ChannelGroupFlags hostDrivenTimelineRows(const AnimationTimeline& timeline);
ChannelGroupFlags animatedTimelineRows(const AnimationTimeline& timeline, const LivePrecedenceState& state);

// Stores the live host camera; true when it may be applied now (no camera path).
bool holdLiveHostCamera(const AnimationTimeline& timeline, const CameraView& view, LivePrecedenceState& state);
