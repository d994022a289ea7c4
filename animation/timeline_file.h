#pragma once
// The timeline object ("format" "K4PentraxTimeline", "version" 1) that a project file
// carries as its "animation" member, and the timing of a shot the editor inserts.

#include "animation/timeline_limits.h"
#include "app/records/animation_timeline.h"

#include <string>
#include <string_view>

// UTF-8 text of one timeline object to a timeline; throws with a one-sentence message.
AnimationTimeline readTimeline(std::string_view text);
// A timeline to the UTF-8 text of one timeline object that readTimeline reads back;
// throws and produces nothing when the timeline cannot be saved.
std::string writeTimeline(const AnimationTimeline& timeline);

namespace anim {

inline constexpr std::size_t kMaxCameraShots = 1000;
inline constexpr std::size_t kMaxFlightSamples = 864000;
inline constexpr std::size_t kCameraKeyNameLimit = 128;
inline constexpr std::size_t kLightSourceLimit = 1024;

// Sets the duration of the move next to shot `index`, which the editor has just inserted.
void retimeInsertedShot(AnimationTimeline& timeline, std::size_t index);

// Light ids a timeline stores: 0 … 4095 or 65536 … 196607.
bool isStorableLightId(double id);

}  // namespace anim
