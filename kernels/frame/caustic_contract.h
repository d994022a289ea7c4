#pragma once
// What the caustic photon pass hands its kernels: the 16-byte setup rows the host writes
// each frame (heap slot base + 20, register t32) and the photon grid (heap slot base + 19,
// register u27) that caustic-clear empties, caustic-photons fills and the -caus trace
// kernels gather from. Shared by the kernels, the renderer and the tests.
//
// The grid: a header of 64 words, then a hash table of cell heads, then one record per
// photon at the photon's own index. A photon that lands on a diffuse surface after at least
// one mirror or glass interaction writes its record and links it into the list of its cell
// (cell edge = the photon radius x 2^level of its source-sphere pair); heads and links hold
// a record index + 1, so a cleared grid is empty. Each photon owns its record, so the set
// of photons in a cell never depends on thread scheduling; the gather sums them in fixed
// point, so its result does not either.

#include <cmath>
#include <cstdint>

namespace caustic_contract {

inline constexpr std::uint32_t kGridSlot = 19, kGridRegister = 27;
inline constexpr std::uint32_t kSetupSlot = 20, kSetupRegister = 32;

inline constexpr std::uint64_t kGridWords = (1ull << 23) + 64;
inline constexpr std::uint64_t kGridBytes = kGridWords * 4;
inline constexpr std::uint32_t kClearGroups = 8193;
inline constexpr std::uint32_t kClearWordsPerGroup = 1024;
inline constexpr std::uint32_t kPhotonGroupSize = 64;

inline constexpr std::uint64_t kHeaderWords = 64;
inline constexpr std::uint32_t kDepositCounter = 0;  // header word: photons stored this frame
inline constexpr std::uint64_t kCellBits = 21;
inline constexpr std::uint64_t kCellCount = 1ull << kCellBits;
inline constexpr std::uint64_t kFirstRecordWord = kHeaderWords + kCellCount;
inline constexpr std::uint32_t kMaxPhotons = 524288;

// One stored photon, eight words.
struct PhotonRecord {
    float position[3];
    std::uint32_t normal;   // octahedral, of the surface it landed on (towards the photon's side)
    float flux[3];          // watts, already divided by the photon count
    std::uint32_t link;     // bits 0-23: next record + 1 (0 ends the list); bits 24-27: level
};
static_assert(sizeof(PhotonRecord) == 32);
static_assert(kFirstRecordWord + std::uint64_t(kMaxPhotons) * 8 <= kGridWords, "the records fit in the grid");

// Setup rows (four words each).
inline constexpr std::uint32_t kRowHeader = 0;      // radius, 1 / (r^2 0.9412), photons, active
inline constexpr std::uint32_t kRowRotation = 1;    // rows 1-3: rotation; w3 sources, spheres, 0.25
inline constexpr std::uint32_t kRowRandom = 4;
inline constexpr std::uint32_t kRowScene = 5;       // centre, radius
inline constexpr std::uint32_t kRowTables = 6;      // first material row, materials, first instance row, instances
inline constexpr std::uint32_t kRowLevels = 7;      // w3: level mask
inline constexpr std::uint32_t kRowSources = 8;     // 16 rows: kind, light, cumulative, probability
inline constexpr std::uint32_t kRowSpheres = 24;    // 32 rows: centre, radius
inline constexpr std::uint32_t kRowSphereCdf = 56;  // 8 rows per source
inline constexpr std::uint32_t kRowSourceLevels = 184;
inline constexpr std::uint32_t kMaxLevels = 16;

// A cell coordinate of a position in cell units, kept inside the integers (a NaN gives 0).
inline std::int32_t cellCoordinate(float v) {
    const float f = std::floor(v);
    if (!(f > -2.0e9f)) return f != f ? 0 : -2000000000;
    return f < 2.0e9f ? static_cast<std::int32_t>(f) : 2000000000;
}

// The hash cell of integer cell coordinates at a level.
inline std::uint32_t cellOf(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t level) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(z) * 83492791u ^ level * 2654435761u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h & static_cast<std::uint32_t>(kCellCount - 1);
}

// Fixed-point scale of the gather's sums (irradiance units).
inline constexpr double kGatherScale = 16777216.0;

}  // namespace caustic_contract
