/*
 * Does the size arithmetic for streamed buffers and checks face records, without keeping any
 * state. Growth adds headroom so that small batches do not enlarge a buffer each time, rounds to
 * whole tiles and stops at kBufferLimit. The caller must refuse a larger need itself, since the
 * clamped result would be too small for it.
 */
#include "renderer/scene_build/stream_sizing.h"

#include <algorithm>

namespace stream_sizing {

std::uint64_t roundUpToTile(std::uint64_t bytes) { return (bytes + kTile - 1) / kTile * kTile; }

std::uint64_t createSize(std::uint64_t bytes) { return bytes == 0 ? kTile : roundUpToTile(bytes); }

std::uint64_t reservedGrowth(std::uint64_t capacity, std::uint64_t needed) {
    const std::uint64_t step = std::clamp<std::uint64_t>(capacity / 8, 8ull << 20, 64ull << 20);
    // With 100 MiB held and 101 needed, the step of an eighth wins and 12.5 MiB are added.
    const std::uint64_t add = roundUpToTile(std::max(needed - capacity, step));
    return std::min(add, kBufferLimit - capacity);
}

std::vector<std::uint64_t> heapPieces(std::uint64_t bytes) {
    std::vector<std::uint64_t> pieces;
    for (std::uint64_t left = bytes; left > 0;) {
        const std::uint64_t piece = std::min(left, kHeapLimit);
        pieces.push_back(piece);
        left -= piece;
    }
    return pieces;
}

std::uint64_t copyGrowthSize(std::uint64_t needed) {
    // Half as much again, and at least 16 MiB extra: 10 MiB needed gives 26.
    return std::min(roundUpToTile(needed + std::max<std::uint64_t>(needed / 2, 16ull << 20)), kBufferLimit);
}

std::string growRefusal(const char* bufferName, std::uint64_t needed) {
    return std::string("This scene is larger than the graphics API allows: its ") + bufferName + " would need " +
           std::to_string(needed >> 20) + " MB in one GPU buffer (at most 4 GB).";
}

std::uint64_t descriptorCapacity(std::uint64_t current, std::uint64_t instances, std::uint64_t hinted) {
    if (current >= instances) return current;
    return std::max({instances + instances / 2, hinted, std::uint64_t(1024)});
}

bool tlasNeedsNewBuffer(bool haveTlas, std::uint64_t tlasBytes, std::uint64_t resultBytes) {
    // Also true when the result falls below three quarters of the buffer: 100 MiB is kept for
    // results from 75 to 100.
    return !haveTlas || tlasBytes < resultBytes || resultBytes < tlasBytes - tlasBytes / 4;
}

bool faceRecordValid(std::uint32_t word3, std::uint32_t layers) {
    const std::uint32_t layer = word3 & 0xFFFFu;
    return layer < layers && !(layer == 0 && faceRecordNonOpaque(word3));
}

bool faceRangeInside(std::uint64_t first, std::uint64_t count, std::uint64_t faces) {
    // Testing `count` first keeps the subtraction from wrapping.
    return count <= faces && first <= faces - count;
}

}  // namespace stream_sizing
