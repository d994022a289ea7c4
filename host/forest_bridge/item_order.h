#pragma once
// The unique order of render items: key, then the translation and the linear part of the
// transform (each double compared by its sign-folded bit pattern, so -0.0 comes before +0.0),
// then the index.

#include <cstdint>

namespace forest_bridge {

// Writes the indices 0 to count - 1 in that order to orderOut; nothing when count <= 0.
void sortItems(const int32_t* keys, const double* matrices, int64_t count, int64_t* orderOut);

}  // namespace forest_bridge
