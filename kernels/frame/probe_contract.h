#pragma once
// The contract of the surface probe kernel ("gizmo-pick.dxil"): one ray into the scene,
// skipping ranges of instances. Its root signature: t0 static top level, t1 dynamic top
// level, t2 vertex positions, t3 triangle indices, t4 mesh first entries, t5 instance to
// mesh (root views), b0 the constants below, u0 the 64-byte result. Header only.

#include <cstddef>
#include <cstdint>

namespace probe_contract {

inline constexpr std::uint32_t kMaxSkipRanges = 64;

struct ProbeConstants {
    float origin[3];
    float maxDistance;             // at least 0.001
    float direction[3];            // unit length
    std::uint32_t rangeCount;      // 0 to 64
    std::uint32_t ranges[2 * kMaxSkipRanges];  // first instance and count of each range; the rest 0
};
static_assert(sizeof(ProbeConstants) == 544);
static_assert(offsetof(ProbeConstants, direction) == 16);
static_assert(offsetof(ProbeConstants, rangeCount) == 28);
static_assert(offsetof(ProbeConstants, ranges) == 32);

struct ProbeResult {
    float distance;
    std::uint32_t instance;
    std::uint32_t primitive;
    float hit;                     // above 0.5: a surface was hit
    float normal[3];
    std::uint32_t pad0;
    float position[3];
    std::uint32_t pad1;
};
static_assert(sizeof(ProbeResult) == 48);
static_assert(offsetof(ProbeResult, normal) == 16);
static_assert(offsetof(ProbeResult, position) == 32);

inline constexpr std::uint32_t kResultBytes = 64;  // the buffer; the first 48 bytes are read back

}  // namespace probe_contract
