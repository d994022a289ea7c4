#include "platform/sgpu/freed_memory_cache.h"

#include <sys/mman.h>

#include <vector>

namespace sgpu {

FreedMemoryCache::~FreedMemoryCache() {
    for (const Kept& k : kept_) munmap(k.data, k.bytes);
}

std::uint8_t* FreedMemoryCache::take(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        if (it->bytes == bytes) {
            std::uint8_t* data = it->data;
            kept_.erase(std::next(it).base());
            held_ -= bytes;
            return data;
        }
    return nullptr;
}

void FreedMemoryCache::give(std::uint8_t* data, std::uint64_t bytes) {
    if (bytes > bound_) {
        munmap(data, bytes);
        return;
    }
    // The host may take the pages back while they are kept (they then read zero, which a
    // buffer made without zeroing allows); until it does, they serve again without a fault.
    madvise(data, bytes, MADV_FREE);
    std::vector<Kept> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.push_back({data, bytes});
        held_ += bytes;
        while (held_ > bound_) {
            dropped.push_back(kept_.front());
            held_ -= kept_.front().bytes;
            kept_.pop_front();
        }
    }
    // Outside the lock: giving pages back takes a while for large mappings.
    for (const Kept& k : dropped) munmap(k.data, k.bytes);
}

std::uint64_t FreedMemoryCache::releaseAll() {
    std::deque<Kept> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(kept_);
        held_ = 0;
    }
    std::uint64_t bytes = 0;
    for (const Kept& k : dropped) {
        munmap(k.data, k.bytes);
        bytes += k.bytes;
    }
    return bytes;
}

std::uint64_t FreedMemoryCache::heldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

} // namespace sgpu
