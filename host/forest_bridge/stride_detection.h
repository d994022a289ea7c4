#pragma once
// Deciding the stride of Forest Pack's render items (256, 144 or 96 bytes) from where the
// source node pointers of the first and last items lie.

#include <cstdint>
#include <vector>

namespace forest_bridge {

// The stride, or 0 when it cannot be decided. `nodes` holds the listed source nodes, sorted.
int32_t detectStride(const unsigned char* items, int32_t count, const std::vector<const void*>& nodes);

}  // namespace forest_bridge
