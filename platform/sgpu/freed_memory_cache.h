#pragma once
// Host memory of large committed resources made with HeapFlags::CreateNotZeroed, kept after
// they are freed for the next such resource of the same size. A scene build
// uploads tables of hundreds of MiB through staging buffers into destination buffers that
// their copies overwrite whole; fresh mappings would have the host zero every page first,
// which costs more than the copies. The memory held is bounded: past the bound the
// longest-kept mappings go back to the host, and under memory pressure the host may reclaim
// kept pages at any time.

#include <cstdint>
#include <deque>
#include <mutex>

namespace sgpu {

class FreedMemoryCache {
public:
    // Mappings below this size are not kept (the small pool serves the smallest sizes).
    static constexpr std::uint64_t kSmallestBytes = 1ull << 20;
    static constexpr std::uint64_t kDefaultHeldBytes = 1ull << 30;

    explicit FreedMemoryCache(std::uint64_t heldBytes = kDefaultHeldBytes) : bound_(heldBytes) {}
    FreedMemoryCache(const FreedMemoryCache&) = delete;
    FreedMemoryCache& operator=(const FreedMemoryCache&) = delete;
    ~FreedMemoryCache();

    static bool keeps(std::uint64_t bytes) { return bytes >= kSmallestBytes; }
    // A kept mapping of exactly `bytes` with whatever its last resource wrote, or null.
    std::uint8_t* take(std::uint64_t bytes);
    // Keeps a freed mapping (the most recently kept go first to take()), or unmaps it when
    // it alone passes the bound; older kept ones are unmapped to stay within the bound.
    void give(std::uint8_t* data, std::uint64_t bytes);
    std::uint64_t heldBytes() const;
    // Gives every kept mapping back to the host now, once the large transients it serves are
    // done with (a scene build's staging and scratch), so that their pages do not stay with
    // the process through a long render; returns the bytes given back.
    std::uint64_t releaseAll();

private:
    struct Kept {
        std::uint8_t* data;
        std::uint64_t bytes;
    };
    const std::uint64_t bound_;
    mutable std::mutex mutex_;
    std::deque<Kept> kept_;  // oldest first
    std::uint64_t held_ = 0;
};

} // namespace sgpu
