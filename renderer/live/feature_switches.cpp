#include "renderer/live/feature_switches.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool switchOffByZero(const char* value) { return value && std::strlen(value) <= 7 && value[0] == '0'; }

namespace {

bool switchOn(const char* name) { return !switchOffByZero(std::getenv(name)); }

}  // namespace

bool liveAddEmittersEnabled() {
    static const bool on = switchOn("HALCYTE_LIVE_ADD_EMITTERS");
    return on;
}
bool liveAddMapsEnabled() {
    static const bool on = switchOn("HALCYTE_LIVE_ADD_MAPS");
    return on;
}
bool liveAddTexturesEnabled() {
    static const bool on = switchOn("HALCYTE_LIVE_ADD_TEXTURES");
    return on;
}
bool liveLobeMapsEnabled() {
    static const bool on = switchOn("HALCYTE_LIVE_LOBE_MAPS");
    return on;
}

std::uint32_t liveEmitterFlags(std::span<const std::uint32_t, 28> row, bool allowEmissionMaps, bool emittersOn,
                               bool emissionMapsOn) {
    const std::uint32_t flags = row[7];
    std::uint32_t forbidden = 0xFFFFFF00u | 0x70u;
    if (allowEmissionMaps && emissionMapsOn) forbidden &= ~0x20u;
    if (!emittersOn || !(flags & 1u) || (flags & forbidden)) return 0;
    for (int k = 4; k < 7; ++k) {
        const float e = std::bit_cast<float>(row[k]);
        if (!std::isfinite(e) || e < 0.0f) return 0;
    }
    return flags;
}
