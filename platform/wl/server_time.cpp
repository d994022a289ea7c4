#include "platform/wl/server_time.h"

#include <algorithm>

namespace wl {

std::uint64_t ServerTimeMap::map(std::uint32_t serverMs, std::uint64_t nowMs) {
    std::uint64_t mapped = nowMs;
    if (serverMs != 0) {
        // Unwrapped against the newest time seen: a step of less than half the 32-bit range
        // either way is the same clock moving on (across a wrap) or an event out of order.
        std::int64_t unwrapped = serverMs;
        if (learnt_) unwrapped = lastUnwrapped_ + static_cast<std::int32_t>(serverMs - lastServer_);
        if (!learnt_ || unwrapped > lastUnwrapped_) {
            lastServer_ = serverMs;
            lastUnwrapped_ = unwrapped;
        }
        const std::int64_t offset = static_cast<std::int64_t>(nowMs) - unwrapped;
        offset_ = learnt_ ? std::min(offset_, offset) : offset;
        learnt_ = true;
        mapped = static_cast<std::uint64_t>(std::max<std::int64_t>(unwrapped + offset_, 0));
    }
    mapped = std::clamp(mapped, std::min(lastMapped_, nowMs), nowMs);
    lastMapped_ = std::max(lastMapped_, mapped);
    return mapped;
}

}  // namespace wl
