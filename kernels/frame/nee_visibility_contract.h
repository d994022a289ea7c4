#pragma once
// The NEE visibility cache as the host, its two passes and the trace kernels share it: the
// twelve root constants of the begin and resolve passes and the layout of the cache buffer
// (four 64-byte head records, then one record's room per cell, in blocks). The trace kernels see the buffer raw
// (heap slot base + 117, register u28) while kernel flag 16 is set, and take the constants
// from the head, where every pass copies them.
//
// A cell counts the shadow rays traced from a screen cell toward one light and how many got
// through. Once it has enough tries and its measured visibility p is below the threshold,
// the kernels trace that light's shadow ray only with probability max(sqrt(p / pmin), floor)
// and divide what gets through by that probability: rays are skipped, the mean stays the
// same. Counts of a frame are added with integer atomics and published by the resolve;
// decisions read only published counts.

#include <cmath>
#include <cstdint>

#include "kernels/shading/minmax.h"

namespace nee_visibility {
struct Constants {
    std::uint32_t flags;      // bits 0 and 1; bit 2 lane
    std::uint32_t cellMask;   // cells - 1
    float cellPixels;         // screen cell edge in pixels
    float floor;              // smallest probability a shadow ray is traced with
    std::uint32_t minTries;   // tries before a cell may skip
    float pmin;               // cells below this visibility skip
    std::uint32_t maxTries;   // counts are halved past this
    std::uint32_t reset;      // 1: the begin pass clears every cell and the head counters
    std::uint32_t mask;       // bit 0: the cache serves the camera's hit (the kernels serve no later vertex)
    std::uint32_t unused[3];
};
static_assert(sizeof(Constants) == 48);

inline constexpr std::uint32_t kRecordBytes = 64;
inline constexpr std::uint32_t kRecordWords = kRecordBytes / 4;
inline constexpr std::uint32_t kHeadRecords = 4;
inline constexpr std::uint64_t bufferBytes(std::uint32_t log2Cells) {
    return ((std::uint64_t{1} << log2Cells) + kHeadRecords) * kRecordBytes;
}

// Head words: 0-11 the constants of the last pass; counters since the last reset.
namespace head {
inline constexpr std::uint32_t kConstants = 0;
inline constexpr std::uint32_t kTests = 16;    // shadow tests the cache was asked about
inline constexpr std::uint32_t kSkipped = 17;  // shadow rays skipped
inline constexpr std::uint32_t kTraced = 18;   // shadow rays traced and counted
inline constexpr std::uint32_t kBlocked = 19;  // of those, blocked
}  // namespace head

// Cells lie in blocks of kBlockCells (kBlockCells records' room), each block a set of
// columns, so what a shadow test reads and what the frame's atomics write sit on different
// cache lines: the key and the published trace probability of a cell side by side (eight
// cells to a line), then the published counts, then the frame's counts.
inline constexpr std::uint32_t kBlockCells = 32;
inline constexpr std::uint32_t kBlockWords = kBlockCells * kRecordWords;  // 512
namespace cell {
// Word of cell slot s (0..31) of a block, counted from the block's first word.
inline constexpr std::uint32_t key(std::uint32_t s) { return 2 * s; }             // 0 free, else the key's tag
inline constexpr std::uint32_t probability(std::uint32_t s) { return 2 * s + 1; } // float bits; 0: trace always
inline constexpr std::uint32_t tries(std::uint32_t s) { return 64 + s; }           // published tries
inline constexpr std::uint32_t clear(std::uint32_t s) { return 96 + s; }           // published tries that got through
inline constexpr std::uint32_t frameTries(std::uint32_t s) { return 128 + s; }     // this frame's
inline constexpr std::uint32_t frameClear(std::uint32_t s) { return 160 + s; }
// In the first block of each run of kRunCells cells, one bit per block of the run:
// blocks whose cells counted a try in the frame (the resolve visits only those), and blocks
// where a cell took a key since the last reset (a reset clears only those; cells are freed
// only by a reset).
inline constexpr std::uint32_t kRunTouched = 192;
inline constexpr std::uint32_t kRunKeyed = 193;
}  // namespace cell
inline constexpr std::uint32_t kRunCells = 256;  // cells per begin and resolve group
inline constexpr std::uint32_t kRunBlocks = kRunCells / kBlockCells;
static_assert(kRunBlocks <= 32 && cell::kRunKeyed < kBlockWords);
// The first word of the block holding cell `index`, counted from the buffer's start.
inline constexpr std::uint64_t blockWord(std::uint32_t index) {
    return std::uint64_t{kHeadRecords} * kRecordWords + std::uint64_t(index / kBlockCells) * kBlockWords;
}

// The probability a shadow ray of a cell with these published counts is traced with: 1
// unless the cell has enough tries and its visibility is below the threshold. The resolve
// publishes it (as word 0 where it is 1), so a shadow test reads one word.
inline float traceProbability(std::uint32_t tries, std::uint32_t clear, const Constants& c) {
    if (tries < c.minTries || tries == 0) return 1.0f;
    const float p = static_cast<float>(clear) / static_cast<float>(tries);
    if (!(p < c.pmin)) return 1.0f;
    // A ray traced with probability q and weighted 1 / q raises a lit estimator's variance by
    // p (1 / q - 1) and saves 1 - q of its cost; the best trade for a cell of visibility p has
    // q proportional to sqrt(p), 1 at the threshold. (q = p saved about as many rays from the
    // cells that are always dark, but cost the half-lit ones a variance of 1 / p times.)
    return shading::minOf(1.0f, shading::maxOf(std::sqrt(p / c.pmin), c.floor > 0 ? c.floor : 0.01f));
}

}  // namespace nee_visibility
