#include "host/forest_bridge/stride_detection.h"

#include "platform/os/guarded_read.h"

#include <algorithm>

namespace forest_bridge {

namespace {

constexpr int32_t kCandidates[] = {256, 144, 96};
constexpr int32_t kWindow = 256;
constexpr std::size_t kSourceOffset = 56;

// One match per examined item whose source pointer is listed (null pointers are skipped);
// -2 as soon as one is not listed, -1 when one cannot be read. The first and the last
// min(count, 256) items are examined, overlapping when there are few; each run of items is read
// in one guarded copy, and the items before an unreadable one are still examined first.
int32_t score(const unsigned char* items, int32_t count, int32_t stride, const std::vector<const void*>& nodes) {
    int32_t window = std::min(count, kWindow);
    const void* sources[kWindow];
    int32_t matches = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        int32_t first = pass == 0 ? 0 : count - window;
        const unsigned char* at = items + static_cast<std::size_t>(first) * stride + kSourceOffset;
        std::size_t readable = os_memory::readGuardedStrided(sources, at, static_cast<std::size_t>(stride),
                                                             sizeof(const void*), static_cast<std::size_t>(window));
        for (std::size_t i = 0; i < readable; ++i) {
            if (!sources[i]) continue;
            if (!std::binary_search(nodes.begin(), nodes.end(), sources[i])) return -2;
            ++matches;
        }
        if (readable < static_cast<std::size_t>(window)) return -1;
    }
    return matches;
}

}  // namespace

int32_t detectStride(const unsigned char* items, int32_t count, const std::vector<const void*>& nodes) {
    int32_t best = 0;
    int32_t bestScore = 0;
    int32_t ties = 0;
    for (int32_t stride : kCandidates) {
        int32_t s = score(items, count, stride, nodes);
        if (best == 0 || s > bestScore) {
            best = stride;
            bestScore = s;
            ties = 0;
        } else if (s == bestScore && s > 0) {
            ++ties;
        }
    }
    if (count == 0) return 96;
    if (count == 1) return bestScore > 0 ? 96 : 0;
    return bestScore > 0 && ties == 0 ? best : 0;
}

}  // namespace forest_bridge
