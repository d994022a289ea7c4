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
// min(count, 256) items are examined, overlapping when there are few.
int32_t score(const unsigned char* items, int32_t count, int32_t stride, const std::vector<const void*>& nodes) {
    int32_t window = std::min(count, kWindow);
    int32_t matches = 0;
    auto examine = [&](int32_t index) -> int32_t {
        const void* source = nullptr;
        const unsigned char* at = items + static_cast<std::size_t>(index) * stride + kSourceOffset;
        if (os_memory::readGuarded(&source, at, sizeof source) != 0) return -1;
        if (!source) return 0;
        return std::binary_search(nodes.begin(), nodes.end(), source) ? 1 : -2;
    };
    for (int32_t pass = 0; pass < 2; ++pass) {
        int32_t first = pass == 0 ? 0 : count - window;
        for (int32_t index = first; index < first + window; ++index) {
            int32_t result = examine(index);
            if (result < 0) return result;
            matches += result;
        }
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
