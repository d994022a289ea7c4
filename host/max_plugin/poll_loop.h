#pragma once
// Polling the final-render module until its frame is done, failed, lost, stalled or aborted.

#include <cstdint>

namespace k4pentrax {

inline constexpr uint64_t kNoChangeLimitMs = 1800000;  // 30 minutes
inline constexpr uint32_t kPollIntervalMs = 40;

// 1 when the finished image reached the bitmap; failures are shown over the bitmap.
int32_t pollFrame(int frame, void* bitmap, void* progress);

}  // namespace k4pentrax
