/*
 * Packs the clay switches and the albedo into separate bit ranges of one word.
 */
#include "app/records/clay_flags.h"

#include <algorithm>
#include <cmath>

std::uint32_t clayFlagsWord(const ClayOptions& clay) {
    if (!clay.enabled) return 0;
    std::uint32_t word = 1u << 17;
    const bool options[5] = {clay.keepRefraction, clay.keepReflection, clay.keepBump, clay.keepOpacity, clay.edges};
    for (int i = 0; i < 5; ++i)
        if (options[i]) word |= 1u << (18 + i);
    // A NaN would pass through the clamp, so it is caught first. Albedo 1 gives 127, which just
    // fills the seven top bits.
    const float albedo = std::isfinite(clay.albedo) ? std::clamp(clay.albedo, 0.0f, 1.0f) : 0.5f;
    word |= static_cast<std::uint32_t>(std::lround(albedo * 127.0f)) << 25;
    return word;
}
