#pragma once
// The cloud backdrop's shared-exponent word (the bit layout of sky_layout.h), packed the
// same way by the CPU backdrop bake and the GPU cloud bake's backdrop kernel: channels
// clamped to 0..65408, the shared exponent from the largest rounded to 9 bits, mantissas
// rounded half to even. Header only.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/sky/sky_layout.h"

namespace rgb9e5 {

// The nearest integer as a float, halves to the even one.
inline float roundHalfEven(float value) {
    const float down = std::floor(value);
    const float fraction = value - down;
    if (fraction > 0.5f) return down + 1.0f;
    if (fraction < 0.5f) return down;
    return std::fmod(down, 2.0f) == 0.0f ? down : down + 1.0f;
}

inline std::uint32_t pack(float red, float green, float blue) {
    constexpr float kMax = 65408.0f;  // 511 x 2^7
    float c[3] = {red, green, blue};
    for (float& v : c) v = std::isfinite(v) && v > 0.0f ? std::min(v, kMax) : 0.0f;
    const float m = std::max({c[0], c[1], c[2], 1.0f / 65536.0f});
    // Round m to 9 significant bits; its exponent is the shared one.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(m) + 0x4000u;
    const int k = static_cast<int>(bits >> 23) - 127;
    const float scale = std::ldexp(1.0f, 8 - k);
    std::uint32_t word = static_cast<std::uint32_t>(k + 16) << sky_layout::kRgb9e5ExponentShift;
    const std::uint32_t shifts[3] = {0, sky_layout::kRgb9e5GreenShift, sky_layout::kRgb9e5BlueShift};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t mantissa = static_cast<std::uint32_t>(std::min(roundHalfEven(c[i] * scale), 511.0f));
        word |= mantissa << shifts[i];
    }
    return word;
}

// The three channels of a packed word: each mantissa times 2^(exponent - bias - 9).
inline void unpack(std::uint32_t word, float rgb[3]) {
    const int exponent = static_cast<int>(word >> sky_layout::kRgb9e5ExponentShift);
    const float scale = std::ldexp(1.0f, exponent - sky_layout::kRgb9e5ExponentBias - static_cast<int>(sky_layout::kRgb9e5MantissaBits));
    rgb[0] = static_cast<float>(word & 511u) * scale;
    rgb[1] = static_cast<float>((word >> sky_layout::kRgb9e5GreenShift) & 511u) * scale;
    rgb[2] = static_cast<float>((word >> sky_layout::kRgb9e5BlueShift) & 511u) * scale;
}

}  // namespace rgb9e5
