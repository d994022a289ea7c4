#pragma once
// The largest frame number a timeline file holds, either side of zero.

#include <cstdint>

namespace anim {

inline constexpr std::int64_t kMaxTimelineFrame = 1000000;

}  // namespace anim
