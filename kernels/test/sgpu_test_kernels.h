#pragma once
// Records the test kernels write, shared by the kernel module and the tests that read them.

#include <cstdint>

#include "platform/sgpu/kernel_abi.h"

namespace sgpu_test_kernels {

// test-ray-query: root constants [0] mode (these bits), [1] ray count, [2] candidate answers.
constexpr std::uint32_t kBatched = 1;    // 64 rays per group through the batched queries (else one query per ray)
constexpr std::uint32_t kCoherent = 2;   // batches carry the coherent hint
constexpr std::uint32_t kOccluded = 4;   // any-hit queries (else closest hit)
constexpr std::uint32_t kCandidates = 8; // a candidate function answers from the answers word
constexpr std::uint32_t kWantHits = 16;  // any-hit queries report their committed hit
constexpr std::uint32_t kPathFields = 32; // batches ask for the fields the path tracer reads (no facing)

// The answer to a candidate of primitive p: bits 2(p mod 16) and up of the answers word
// (0 ignore, 1 accept, 2 accept and end the search).
inline std::uint32_t answerFor(std::uint32_t answers, std::uint32_t primitive) {
    return (answers >> (2 * (primitive % 16))) & 3u;
}

constexpr std::uint32_t kMaxCandidates = 6;

// One per ray: whether it hit (was occluded), the committed hit, and the candidates the
// candidate function saw, in the order it saw them.
struct QueryRecord {
    std::uint32_t hit = 0;
    std::uint32_t candidateCount = 0;
    SgpuHit committed{};
    SgpuCandidate candidates[kMaxCandidates]{};
};

// test-ray-trace (what the benchmark measures): one small record per ray.
struct TraceRecord {
    float t = -1.0f; // the hit distance; -1 on a miss (and for any-hit queries)
    std::uint32_t instanceIndex = ~0u;
    std::uint32_t primitiveIndex = ~0u;
    std::uint32_t hit = 0;
};
static_assert(sizeof(TraceRecord) == 16, "trace records are 16 bytes");

} // namespace sgpu_test_kernels
