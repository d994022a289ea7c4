#include "host/forest_bridge/item_order.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace forest_bridge {

namespace {

// Translation first (values 9, 10, 11), then the linear part.
constexpr int kValueOrder[12] = {9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// The bit pattern as a signed integer, all bits but the sign flipped when the sign is set:
// numeric order for finite values and infinities, -0.0 just before +0.0.
int64_t orderBits(double value) {
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct SortKey {
    int32_t key;
    std::array<int64_t, 12> values;
    int64_t index;

    bool operator<(const SortKey& other) const {
        if (key != other.key) return key < other.key;
        if (values != other.values) return values < other.values;
        return index < other.index;
    }
};

}  // namespace

void sortItems(const int32_t* keys, const double* matrices, int64_t count, int64_t* orderOut) {
    if (count <= 0) return;
    std::vector<SortKey> items(static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        SortKey& item = items[static_cast<std::size_t>(i)];
        item.key = keys[i];
        for (int v = 0; v < 12; ++v) item.values[v] = orderBits(matrices[12 * i + kValueOrder[v]]);
        item.index = i;
    }
    std::sort(items.begin(), items.end());
    for (int64_t i = 0; i < count; ++i) orderOut[i] = items[static_cast<std::size_t>(i)].index;
}

}  // namespace forest_bridge
