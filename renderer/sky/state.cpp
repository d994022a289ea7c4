/*
 * Compares sky keys by float value, so 0 and -0 match.
 */
#include "renderer/sky/state.h"

namespace sky {

bool sameSkyKey(const SkyKey& a, const SkyKey& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace sky
