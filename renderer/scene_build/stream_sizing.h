#pragma once
// The numbers of a streamed scene's growth, as pure functions: buffer sizes at creation,
// reserved and copy growth, heap pieces, the limits and their refusal texts, the static
// structure's descriptor capacity and reallocation rule, face record checks and ranges.

#include <cstdint>
#include <string>
#include <vector>

namespace stream_sizing {

inline constexpr std::uint64_t kTile = 64ull << 10;
inline constexpr std::uint64_t kBufferLimit = 0xFFFF0000ull;  // 65,535 tiles of 64 KiB
inline constexpr std::uint64_t kHeapLimit = 1ull << 30;
inline constexpr std::uint64_t kPieceBytes = 128ull << 20;   // the upload piece
inline constexpr std::uint32_t kMeshLimit = 0x1000000u;
inline constexpr std::uint32_t kInstanceLimit = 0x1000000u;

std::uint64_t roundUpToTile(std::uint64_t bytes);
// A new buffer's size: bytes rounded up to 64 KiB, 64 KiB for none.
std::uint64_t createSize(std::uint64_t bytes);
// What a reserved buffer of `capacity` commits more to hold `needed` (> capacity).
std::uint64_t reservedGrowth(std::uint64_t capacity, std::uint64_t needed);
// The heaps that commit `bytes` more: pieces of at most 1 GiB, in order.
std::vector<std::uint64_t> heapPieces(std::uint64_t bytes);
// The size of the copy that replaces a buffer too small for `needed`.
std::uint64_t copyGrowthSize(std::uint64_t needed);
// The refusal of a buffer asked for more than the limit.
std::string growRefusal(const char* bufferName, std::uint64_t needed);
// The static structure's descriptor capacity for `instances` (n >= 1), given the current
// capacity and the hinted instances.
std::uint64_t descriptorCapacity(std::uint64_t current, std::uint64_t instances, std::uint64_t hinted);
// True when the static structure needs a new buffer for `resultBytes`.
bool tlasNeedsNewBuffer(bool haveTlas, std::uint64_t tlasBytes, std::uint64_t resultBytes);
// A material face record's word 3 against the layer count: layer below layers, and layer 0
// never marked non-opaque.
bool faceRecordValid(std::uint32_t word3, std::uint32_t layers);
inline bool faceRecordNonOpaque(std::uint32_t word3) { return (word3 & 0x40000000u) != 0; }
// Faces first .. first + count - 1 lie within `faces`, without wrapping.
bool faceRangeInside(std::uint64_t first, std::uint64_t count, std::uint64_t faces);

}  // namespace stream_sizing
