#pragma once
// Host memory of small committed resources. A scene makes and frees such buffers by the
// ten thousand (one per bottom-level structure); a mapping of its own each would cost two
// system calls that take the process's address-space lock for writing and so stall every
// page fault of the worker threads. Slots are carved from larger mappings instead, and a
// freed slot gives its pages back to the host before it serves again, so it reads zero as
// a fresh mapping would. Freed slots of one size give their pages back together once they
// hold a MiB, so the pages kept for slots nobody uses stay small: a loop that makes and
// frees one buffer per frame (a frame's readback) keeps its memory flat.

#include <cstdint>
#include <mutex>
#include <vector>

namespace sgpu {

class SmallMemoryPool {
public:
    static constexpr std::uint64_t kSlotBytes = 64 * 1024;
    static constexpr std::uint64_t kLargestBytes = 4 * kSlotBytes;

    SmallMemoryPool() = default;
    SmallMemoryPool(const SmallMemoryPool&) = delete;
    SmallMemoryPool& operator=(const SmallMemoryPool&) = delete;
    ~SmallMemoryPool();

    // Whether the pool serves allocations of `bytes` (whole slots, up to the largest).
    static bool serves(std::uint64_t bytes) { return bytes > 0 && bytes <= kLargestBytes && bytes % kSlotBytes == 0; }
    // Zeroed memory of `bytes`, or null when the host refuses a new mapping.
    std::uint8_t* take(std::uint64_t bytes);
    // Returns memory that take() gave for the same size.
    void give(std::uint8_t* data, std::uint64_t bytes);

private:
    struct SizeClass {
        std::vector<std::uint8_t*> clean;  // zero pages, ready
        std::vector<std::uint8_t*> dirty;  // freed, pages not yet given back
    };
    // Gives the pages of the dirty slots back to the host, a run of neighbours at a time.
    static void wipe(SizeClass& sizeClass, std::uint64_t bytes);

    std::mutex mutex_;
    SizeClass classes_[kLargestBytes / kSlotBytes];
    std::vector<std::pair<std::uint8_t*, std::uint64_t>> mappings_;
};

} // namespace sgpu
