#include "platform/sgpu/memory_pool.h"

#include <sys/mman.h>

#include <algorithm>

namespace sgpu {

namespace {

// Slots of one mapping, and how many bytes freed slots of one size may keep before their
// pages go back (at least one slot's).
constexpr std::uint64_t kSlotsPerMapping = 64;
constexpr std::uint64_t kDirtyBytes = 1ull << 20;

} // namespace

SmallMemoryPool::~SmallMemoryPool() {
    for (const auto& [data, bytes] : mappings_) munmap(data, bytes);
}

void SmallMemoryPool::wipe(SizeClass& sizeClass, std::uint64_t bytes) {
    std::vector<std::uint8_t*>& dirty = sizeClass.dirty;
    std::sort(dirty.begin(), dirty.end());
    for (std::size_t begin = 0; begin < dirty.size();) {
        std::size_t end = begin + 1;
        while (end < dirty.size() && dirty[end] == dirty[end - 1] + bytes) ++end;
        // Private anonymous pages read zero after this, as a fresh mapping's do.
        madvise(dirty[begin], (end - begin) * bytes, MADV_DONTNEED);
        begin = end;
    }
    // Lowest addresses are taken first, so neighbours are made and freed together.
    sizeClass.clean.insert(sizeClass.clean.end(), dirty.rbegin(), dirty.rend());
    dirty.clear();
}

std::uint8_t* SmallMemoryPool::take(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    SizeClass& sizeClass = classes_[bytes / kSlotBytes - 1];
    if (sizeClass.clean.empty() && !sizeClass.dirty.empty()) wipe(sizeClass, bytes);
    if (sizeClass.clean.empty()) {
        const std::uint64_t span = kSlotsPerMapping * bytes;
        void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        // Small pages, as separate small mappings would have: a huge page would zero 2 MiB
        // for the first byte written into one slot.
        madvise(p, span, MADV_NOHUGEPAGE);
        mappings_.emplace_back(static_cast<std::uint8_t*>(p), span);
        for (std::uint64_t k = kSlotsPerMapping; k-- > 0;) sizeClass.clean.push_back(static_cast<std::uint8_t*>(p) + k * bytes);
    }
    std::uint8_t* data = sizeClass.clean.back();
    sizeClass.clean.pop_back();
    return data;
}

void SmallMemoryPool::give(std::uint8_t* data, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    SizeClass& sizeClass = classes_[bytes / kSlotBytes - 1];
    sizeClass.dirty.push_back(data);
    if (sizeClass.dirty.size() * bytes >= kDirtyBytes) wipe(sizeClass, bytes);
}

} // namespace sgpu
