#pragma once
// The colour words of a layer header that change a layer's base colour: a tint (word 0
// bit 3, word 1 an sRGB colour 0xRRGGBB) and a colour-correction entry (bit 9, word 1 its
// position in 16-byte units; twelve words: flags, hue shift, saturation factor, tint
// strength, tint hue, brightness, contrast factor, gamma exponent, base colour, tint word).
// The corrections work on the sRGB-encoded colour, as the material editor shows it.
// docs/SHADING.md gives the order of the steps. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/shading/vec.h"

namespace path {

enum LayerColourFlag : std::uint32_t {
    kLayerTint = 0x8,
    kLayerColourCorrection = 0x200,
};

inline float linearToSrgb(float v) {
    v = shading::clamp01(v);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Hue in degrees (0..360), saturation and lightness of an RGB colour in 0..1.
inline void rgbToHsl(shading::V3 c, float& h, float& s, float& l) {
    const float hi = shading::maxComponent(c), lo = shading::minOf(c.x, shading::minOf(c.y, c.z));
    const float d = hi - lo;
    l = 0.5f * (hi + lo);
    h = s = 0;
    if (!(d > 1e-12f)) return;
    s = shading::clamp01(d / shading::maxOf(1 - std::fabs(2 * l - 1), 1e-12f));
    if (c.x >= hi) {
        h = (c.y - c.z) / d;
        h -= 6 * std::floor(h / 6);
    } else if (c.y >= hi) {
        h = (c.z - c.x) / d + 2;
    } else {
        h = (c.x - c.y) / d + 4;
    }
    h *= 60;
}

inline shading::V3 hslToRgb(float h, float s, float l) {
    h -= 360 * std::floor(h / 360);
    const float chroma = (1 - std::fabs(2 * l - 1)) * s;
    const float hp = h / 60;
    const float x = chroma * (1 - std::fabs(hp - 2 * std::floor(hp / 2) - 1));
    shading::V3 c;
    if (hp < 1) c = {chroma, x, 0};
    else if (hp < 2) c = {x, chroma, 0};
    else if (hp < 3) c = {0, chroma, x};
    else if (hp < 4) c = {0, x, chroma};
    else if (hp < 5) c = {x, 0, chroma};
    else c = {chroma, 0, x};
    const float m = l - 0.5f * chroma;
    return c + shading::splat(m);
}

// A colour-correction entry applied to a linear colour (the entry's base colour, when it
// gives one, replaces it first).
inline shading::V3 correctColour(const std::uint32_t e[12], shading::V3 linear) {
    using shading::floatOf;
    const std::uint32_t flags = e[0];
    if (flags & 0x1) linear = {floatOf(e[8]), floatOf(e[9]), floatOf(e[10])};
    shading::V3 c{linearToSrgb(linear.x), linearToSrgb(linear.y), linearToSrgb(linear.z)};
    if (flags & 0x2) c = shading::splat(1) - c;
    if (flags & 0x4) {
        float h, s, l;
        rgbToHsl(c, h, s, l);
        h += floatOf(e[1]);
        s = shading::clamp01(s * floatOf(e[2]));
        c = hslToRgb(h, s, l);
        const float strength = shading::clamp01(floatOf(e[3]));
        if (strength > 0) c = shading::lerp(c, hslToRgb(floatOf(e[4]), s > 0 ? s : 1.0f, l), strength);
    }
    if (flags & 0x8) c = (c - shading::splat(0.5f)) * floatOf(e[6]) + shading::splat(0.5f + floatOf(e[5]));
    c = {shading::clamp01(c.x), shading::clamp01(c.y), shading::clamp01(c.z)};
    if (flags & 0x10) {
        const float g = floatOf(e[7]);
        if (std::isfinite(g) && g > 0) c = {std::pow(c.x, g), std::pow(c.y, g), std::pow(c.z, g)};
    }
    using shading::srgbToLinear;
    return {srgbToLinear(c.x), srgbToLinear(c.y), srgbToLinear(c.z)};
}

// The base colour of layer `row` after its header's colour-correction entry and tint.
inline shading::V3 layerBaseColour(const MaterialTables& t, std::uint32_t row, shading::V3 albedo) {
    if (row == 0) return albedo;
    const MaterialTables::Header h = t.header(row);
    if (!(h.flags & (kLayerTint | kLayerColourCorrection))) return albedo;
    std::uint32_t tint = h.chunk;
    if (h.flags & kLayerColourCorrection) {
        std::uint32_t e[12];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const MaterialTables::Header part = t.header(h.chunk + k);
            e[4 * k] = part.flags;
            e[4 * k + 1] = part.chunk;
            e[4 * k + 2] = shading::bitsOf(part.bump);
            e[4 * k + 3] = shading::bitsOf(part.roughness);
        }
        albedo = correctColour(e, albedo);
        tint = e[11];
    }
    if (h.flags & kLayerTint) {
        const float r = static_cast<float>((tint >> 16) & 0xFFu) / 255.0f;
        const float g = static_cast<float>((tint >> 8) & 0xFFu) / 255.0f;
        const float b = static_cast<float>(tint & 0xFFu) / 255.0f;
        using shading::srgbToLinear;
        albedo *= shading::V3{srgbToLinear(r), srgbToLinear(g), srgbToLinear(b)};
    }
    return albedo;
}

}  // namespace path
