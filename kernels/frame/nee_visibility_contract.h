#pragma once
// The NEE visibility cache as the host, its two passes and the trace kernels share it: the
// twelve root constants of the begin and resolve passes and the 64-byte records of the cache
// buffer (four head records, then one record per cell). The trace kernels see the buffer raw
// (heap slot base + 117, register u28) while kernel flag 16 is set, and take the constants
// from the head, where every pass copies them.
//
// A cell counts the shadow rays traced from a screen cell toward one light and how many got
// through. Once it has enough tries and its measured visibility p is below the threshold,
// the kernels trace that light's shadow ray only with probability max(p, floor) and divide
// what gets through by that probability: rays are skipped, the mean stays the same. Counts
// of a frame are added with integer atomics and published by the resolve; decisions read
// only published counts.

#include <cstdint>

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
    std::uint32_t mask;       // bit b: the cache serves vertex b (0 the camera's hit)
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

namespace cell {
inline constexpr std::uint32_t kKey = 0;         // 0 free, else the key's tag
inline constexpr std::uint32_t kTries = 1;       // published tries
inline constexpr std::uint32_t kClear = 2;       // published tries that got through
inline constexpr std::uint32_t kFrameTries = 3;  // this frame's
inline constexpr std::uint32_t kFrameClear = 4;
// In the first cell of each run of kRunCells: 1 once a cell of the run counted a try in the
// frame, so the resolve passes over runs nothing touched.
inline constexpr std::uint32_t kRunTouched = 5;
// In the first cell of each run: 1 once a cell of the run took a key since the last reset, so
// a reset clears only such runs (cells are freed only by a reset).
inline constexpr std::uint32_t kRunKeyed = 6;
}  // namespace cell
inline constexpr std::uint32_t kRunCells = 256;  // cells per begin and resolve group

}  // namespace nee_visibility
