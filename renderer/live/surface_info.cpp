#include "renderer/live/surface_info.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace {

float asFloat(std::uint32_t w) { return std::bit_cast<float>(w); }

float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::array<float, 3> colour565(std::uint16_t c) {
    return {static_cast<float>(c >> 11) / 31.0f, static_cast<float>((c >> 5) & 63) / 63.0f,
            static_cast<float>(c & 31) / 31.0f};
}

}  // namespace

MaterialSurfaceInfo surfaceInfoDefaults(std::span<const std::uint32_t> params, std::uint32_t layer) {
    MaterialSurfaceInfo info;
    const std::size_t at = static_cast<std::size_t>(layer) * 4;
    if (at + 4 <= params.size()) {
        info.parameterFlag0 = params[at] & 1u;
        info.parameterFlag1 = params[at] & 2u;
        const float r = asFloat(params[at + 3]);
        if (std::isfinite(r) && r >= 0.04f && r <= 1.0f) info.roughness = r;
    }
    return info;
}

void describeWater(std::span<const std::uint32_t> words, std::uint32_t layer, MaterialSurfaceInfo& info) {
    const std::size_t row = static_cast<std::size_t>(layer) * 28;
    if (row + 28 > words.size()) return;
    const std::uint32_t record = words[row + 24] >> 10;
    if (record == 0) return;
    const std::size_t at = static_cast<std::size_t>(record) * 4;
    if (at + 192 > words.size() || !(words[at] & (1u << 21))) return;
    info.water = true;
    info.windDirection = asFloat(words[at + 180]) * 180.0f / std::numbers::pi_v<float>;
    info.caustics = asFloat(words[at + 187]);
    info.waterColour = {asFloat(words[at + 184]), asFloat(words[at + 185]), asFloat(words[at + 186])};
}

std::optional<std::array<float, 3>> firstTexelLinear(std::uint32_t format, const std::uint8_t bytes[16]) {
    std::array<float, 3> c;
    if (format >= 27 && format <= 29) {
        c = {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f};
    } else if ((format >= 70 && format <= 72) || (format >= 76 && format <= 78)) {
        const bool bc3 = format >= 76;
        const std::uint8_t* block = bytes + (bc3 ? 8 : 0);
        const std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | block[1] << 8);
        const std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | block[3] << 8);
        const std::array<float, 3> a = colour565(c0), b = colour565(c1);
        const bool fourColour = bc3 || c0 > c1;
        switch (block[4] & 3) {
            case 0: c = a; break;
            case 1: c = b; break;
            case 2:
                for (int k = 0; k < 3; ++k) c[k] = fourColour ? (2 * a[k] + b[k]) / 3 : (a[k] + b[k]) / 2;
                break;
            default:
                for (int k = 0; k < 3; ++k) c[k] = fourColour ? (a[k] + 2 * b[k]) / 3 : 0.0f;
                break;
        }
    } else {
        return std::nullopt;
    }
    for (float& v : c) v = srgbToLinear(v);
    return c;
}
