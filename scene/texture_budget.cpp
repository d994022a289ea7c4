#include "scene/texture_budget.h"

#include "scene/scene_capacity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

std::uint64_t reflectionMapBudgetForMemory(std::uint64_t dedicatedBytes) {
    return std::clamp<std::uint64_t>(dedicatedBytes / 16, 536870912ull, 2147483648ull);
}

std::uint64_t reflectionMapBudgetBytes() {
    if (const char* v = std::getenv("HALCYTE_REFLECTION_MAP_BUDGET_MB")) {
        std::string text(v, strnlen(v, 31));
        std::uint64_t mb = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), mb);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size() && mb != 0 && mb < (std::uint64_t(1) << 44))
            return mb << 20;
    }
    static const std::uint64_t dedicated = [] {
        auto adapter = selectedAdapterMemory();
        return adapter ? adapter->dedicated : 0;
    }();
    return reflectionMapBudgetForMemory(dedicated);
}

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0) {
        float v = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -v : v;
    }
    if (exponent == 31) bits = sign | 0x7F800000u | (mantissa << 13);
    else bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint16_t floatToHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    x &= 0x7FFFFFFFu;
    if (x >= 0x7F800000u) return sign | 0x7C00u | (x > 0x7F800000u ? 0x200u : 0u);  // inf or NaN
    if (x >= 0x477FF000u) return sign | 0x7C00u;                                     // rounds to infinity
    if (x < 0x38800000u) {
        // Subnormal half (or zero): round the value / 2^-24 to nearest even.
        float v;
        std::memcpy(&v, &x, 4);
        float scaled = v * 16777216.0f;  // exact: a power of two
        float r = std::nearbyint(scaled);  // default rounding mode: nearest even
        return sign | static_cast<std::uint16_t>(r);
    }
    std::uint32_t mantissa = x & 0x7FFFFFu;
    std::uint32_t exponent = (x >> 23) - 112;
    std::uint32_t half = (exponent << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return sign | static_cast<std::uint16_t>(half);
}

void downsampleReflectionMapRows(const std::uint16_t* source, std::uint32_t sourceEdge, std::uint32_t factor,
                                 std::uint16_t* output, std::uint32_t outputEdge, std::uint32_t firstRow,
                                 std::uint32_t rowStep) {
    const float scale = 1.0f / static_cast<float>(factor * factor);
    for (std::uint32_t y = firstRow; y < outputEdge; y += rowStep) {
        for (std::uint32_t x = 0; x < outputEdge; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (std::uint32_t sy = y * factor; sy < y * factor + factor; ++sy) {
                const std::uint16_t* row = source + (std::size_t(sy) * sourceEdge + std::size_t(x) * factor) * 4;
                for (std::uint32_t sx = 0; sx < factor; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += halfToFloat(row[sx * 4 + c]);
            }
            std::uint16_t* out = output + (std::size_t(y) * outputEdge + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = floatToHalf(std::min(sum[c] * scale, 1.0f));
        }
    }
}
