#pragma once
// The light cache as the host, its two passes and the -lc trace kernels share it: the
// twelve root constants of the begin and resolve passes, the 256-byte header and the 52-byte
// cells of the cache buffer. The trace kernels see the buffer raw (heap slot base + 18,
// register u26) and take the constants from the header, where every begin pass copies them.
//
// Sums are fixed point (radiance x scale, rounded) added with integer atomics during a
// frame; the resolve folds them into the published float value, so lookups during a frame
// read only what the previous resolve published and the image never depends on thread order.

#include <cstdint>

namespace light_cache {

struct Constants {
    std::uint32_t flags;       // bit 0, bit 1, bit 2 log, bits 8-11 the depth cap
    std::uint32_t cellMask;    // cells - 1
    float scale;               // fixed-point units per unit of radiance: 512 x 2^exposure
    float cellSize;            // cell edge in pixel footprints at the hit's distance
    float minSize;             // smallest cell edge in scene units
    std::uint32_t minSamples;  // samples before a cell answers lookups
    float update;              // weight of a frame's mean once a cell is warm
    float footprint;           // scales the cell edge
    float clamp;               // largest fixed-point value one sample adds
    std::uint32_t maxCount;    // published sample count stops here
    std::uint32_t maxAge;      // frames without writes before a cell is freed
    std::uint32_t mode;        // 2 clear, 1 reset, 0 normal
};
static_assert(sizeof(Constants) == 48);

inline constexpr std::uint32_t kFlagOn = 0x1, kFlagBit1 = 0x2, kFlagLog = 0x4;
inline constexpr std::uint32_t kCapShift = 8, kCapMask = 0xF;
inline constexpr std::uint32_t kModeNormal = 0, kModeReset = 1, kModeClear = 2;

inline constexpr std::uint32_t kHeaderBytes = 256;
inline constexpr std::uint32_t kCellBytes = 52;
inline constexpr std::uint32_t kCellWords = kCellBytes / 4;
inline constexpr std::uint64_t bufferBytes(std::uint32_t log2Cells) {
    return (std::uint64_t{1} << log2Cells) * kCellBytes + kHeaderBytes;
}

// Header words: 0-11 the constants of the last begin pass, 16-21 the statistics the host
// reads (ended, update, miss, writes since the last begin pass; cells and mature as the
// last resolve counted them). The resolve counts update, cells and mature in full only
// while the log flag is set; without it update and cells stay 0 and mature is only
// nonzero when some cell answers lookups (all the warm word needs).
namespace header {
inline constexpr std::uint32_t kConstants = 0;
inline constexpr std::uint32_t kEnded = 16;   // paths ended with a cached value
inline constexpr std::uint32_t kUpdate = 17;  // cells the resolve updated
inline constexpr std::uint32_t kMiss = 18;    // lookups without a warm cell
inline constexpr std::uint32_t kWrites = 19;  // path contributions added
inline constexpr std::uint32_t kCells = 20;   // cells in use
inline constexpr std::uint32_t kMature = 21;  // cells that answer lookups
// The mature count of the last resolve, which the begin pass keeps before it clears the
// statistics (0 after a reset or clear): while it is 0 no cell can answer, and the trace
// kernels skip their lookups.
inline constexpr std::uint32_t kWarm = 22;
}  // namespace header

// Cell words: what a lookup reads first and together (the key, the published value and its
// sample count: 20 bytes, so three cells in four read one cache line), then the frame's sums.
namespace cell {
inline constexpr std::uint32_t kKey = 0;      // 0 free, else the key's tag
inline constexpr std::uint32_t kValue = 1;    // 1-3 published radiance (float bits)
inline constexpr std::uint32_t kSamples = 4;  // published contributions, at most maxCount
inline constexpr std::uint32_t kSum = 5;      // 5-7 this frame's fixed-point sums
inline constexpr std::uint32_t kCount = 8;    // this frame's contributions
inline constexpr std::uint32_t kAge = 9;      // frames since the last write
}  // namespace cell
static_assert(cell::kValue == cell::kKey + 1 && cell::kAge == 9, "a reset clears words 1 to 9 of a keyed cell");
inline constexpr std::uint32_t kRunCells = 256;  // cells per begin and resolve group; a table has at least one run

// Which cells of a run of kRunCells hold a key, one bit each, so the resolve reads only
// those: eight words kept in the unused words 10-12 of the run's first three cells. Word k
// of the mask, counted from the run's first word.
inline constexpr std::uint32_t kRunMaskWords = kRunCells / 32;
inline constexpr std::uint32_t runMaskWord(std::uint32_t k) { return (k / 3) * kCellWords + 10 + k % 3; }
static_assert(kRunMaskWords <= 9 && kCellWords == 13, "the mask fits the first three cells' unused words");

// A cell takes contributions while it has fewer than this many in the frame, so its 32-bit
// sums cannot wrap: a group adds at most 512 at once, and a few groups may pass the check
// together.
inline constexpr std::uint32_t kFrameWriteLimit = 28000;

}  // namespace light_cache
