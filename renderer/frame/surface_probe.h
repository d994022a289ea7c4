#pragma once
// The surface probe's records: its result and the skip ranges of instances it ignores.

#include <cstdint>
#include <utility>
#include <vector>

#include "kernels/frame/probe_contract.h"

struct SurfaceProbeHit {
    bool hit = false;
    float distance = 0;
    std::uint32_t instance = 0xFFFFFFFFu;
    std::uint32_t primitive = 0xFFFFFFFFu;
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    double elapsed = 0;  // milliseconds; 0 when the input was rejected
};

using SkipRange = std::pair<std::uint32_t, std::uint32_t>;  // first instance, count

// Sorted, empty ranges dropped, overlapping and touching ones merged; beyond 64 ranges the
// pair with the smallest gap merges (the gap's instances are skipped too).
std::vector<SkipRange> mergeSkipRanges(std::vector<SkipRange> ranges);

// The 544-byte constants of one probe.
probe_contract::ProbeConstants probeConstants(const float origin[3], const float unitDirection[3], float maxDistance,
                                              const std::vector<SkipRange>& merged);
