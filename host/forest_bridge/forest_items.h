#pragma once
// Taking a Forest node's render items from Forest Pack, looking at them, and handing them back.

#include <cstdint>

namespace forest_bridge {

int32_t prepareItems(uint32_t nodeHandle, int32_t* countOut);
// The prepared item pointer to itemsOut; the first len bytes of the items to dst: len, 0 when
// nothing is prepared or len <= 0, kException when the bytes cannot be read.
int32_t peekItems(void* dst, int32_t len, void** itemsOut);

}  // namespace forest_bridge
