#pragma once
// The two packings of a unit shading normal into one 32-bit word: 10:10:10 unsigned
// components, and the octahedral map with two signed 16-bit halves. Both round to
// nearest with ties to even.

#include <algorithm>
#include <cmath>
#include <cstdint>

inline std::uint32_t packNormal101010(float x, float y, float z) {
    const auto component = [](float c) {
        return static_cast<std::uint32_t>(std::nearbyint(std::clamp((c + 1.0f) * 1023.0f * 0.5f, 0.0f, 1023.0f)));
    };
    return component(x) | component(y) << 10 | component(z) << 20;
}

inline std::uint32_t packNormalOctahedral(float x, float y, float z) {
    const float l1 = std::fabs(x) + std::fabs(y) + std::fabs(z);
    if (l1 > 0) {
        x /= l1;
        y /= l1;
        z /= l1;
    }
    if (z < 0) {
        const float sx = x >= 0 ? 1.0f : -1.0f, sy = y >= 0 ? 1.0f : -1.0f;
        const float ox = (1.0f - std::fabs(y)) * sx, oy = (1.0f - std::fabs(x)) * sy;
        x = ox;
        y = oy;
    }
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
    const auto half = [](float c) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::nearbyint(c * 32767.0f))));
    };
    return half(x) | half(y) << 16;
}
