#include "platform/sgpu/texel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sgpu/kernel_texel.h"

namespace sgpu::texel {

float halfToFloat(std::uint16_t h) { return sgpu_kernel::halfToFloat(h); }

std::uint16_t floatToHalf(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    std::uint32_t sign = (x >> 16) & 0x8000u;
    std::uint32_t absx = x & 0x7FFFFFFFu;
    if (absx >= 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7C00u | (absx > 0x7F800000u ? 0x200u : 0u));
    if (absx >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u); // overflow
    if (absx < 0x38800000u) {
        // Subnormal or zero half, round to nearest even.
        if (absx < 0x33000000u) return static_cast<std::uint16_t>(sign);
        std::uint32_t mant = (absx & 0x7FFFFF) | 0x800000;
        int shift = 126 - static_cast<int>(absx >> 23);
        std::uint32_t v = mant >> (shift + 1);
        std::uint32_t rem = mant & ((1u << (shift + 1)) - 1), halfway = 1u << shift;
        if (rem > halfway || (rem == halfway && (v & 1))) ++v;
        return static_cast<std::uint16_t>(sign | v);
    }
    std::uint32_t v = ((absx >> 13) - (112u << 10));
    std::uint32_t rem = absx & 0x1FFF;
    if (rem > 0x1000 || (rem == 0x1000 && (v & 1))) ++v;
    return static_cast<std::uint16_t>(sign | v);
}

float srgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

bool isInteger(Format f) {
    switch (f) {
    case Format::R32G32B32A32_UINT: case Format::R32G32B32A32_SINT: case Format::R32G32B32_UINT:
    case Format::R32G32B32_SINT: case Format::R16G16B16A16_UINT: case Format::R16G16B16A16_SINT:
    case Format::R32G32_UINT: case Format::R32G32_SINT: case Format::R10G10B10A2_UINT: case Format::R8G8B8A8_UINT:
    case Format::R8G8B8A8_SINT: case Format::R16G16_UINT: case Format::R16G16_SINT: case Format::R32_UINT:
    case Format::R32_SINT: case Format::R8G8_UINT: case Format::R8G8_SINT: case Format::R16_UINT: case Format::R16_SINT:
    case Format::R8_UINT: case Format::R8_SINT:
        return true;
    default:
        return false;
    }
}

bool isSrgb(Format f) { return sgpu_kernel::isSrgbFormat(static_cast<std::uint32_t>(f)); }

namespace {

template <typename T>
void write(std::uint8_t* p, int i, T v) {
    std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)); }
float clampS(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(-1.0f, v)); }
std::uint32_t unorm(float v, float scale) { return static_cast<std::uint32_t>(std::lround(clamp01(v) * scale)); }

} // namespace

void decode(Format f, const std::uint8_t* p, float c[4]) { sgpu_kernel::decodeTexel(static_cast<std::uint32_t>(f), p, c); }

void encode(Format f, const float c[4], std::uint8_t* p) {
    switch (f) {
    case Format::R32G32B32A32_FLOAT:
        for (int i = 0; i < 4; ++i) write(p, i, c[i]);
        break;
    case Format::R32G32B32_FLOAT:
        for (int i = 0; i < 3; ++i) write(p, i, c[i]);
        break;
    case Format::R32G32_FLOAT:
        for (int i = 0; i < 2; ++i) write(p, i, c[i]);
        break;
    case Format::R32_FLOAT: case Format::D32_FLOAT: case Format::R32_TYPELESS:
        write(p, 0, c[0]);
        break;
    case Format::R16G16B16A16_FLOAT:
        for (int i = 0; i < 4; ++i) write(p, i, floatToHalf(c[i]));
        break;
    case Format::R16G16_FLOAT:
        for (int i = 0; i < 2; ++i) write(p, i, floatToHalf(c[i]));
        break;
    case Format::R16_FLOAT:
        write(p, 0, floatToHalf(c[0]));
        break;
    case Format::R16G16B16A16_UNORM:
        for (int i = 0; i < 4; ++i) write(p, i, static_cast<std::uint16_t>(unorm(c[i], 65535.0f)));
        break;
    case Format::R16G16_UNORM:
        for (int i = 0; i < 2; ++i) write(p, i, static_cast<std::uint16_t>(unorm(c[i], 65535.0f)));
        break;
    case Format::R16_UNORM:
        write(p, 0, static_cast<std::uint16_t>(unorm(c[0], 65535.0f)));
        break;
    case Format::R8G8B8A8_UNORM: case Format::R8G8B8A8_UNORM_SRGB: case Format::R8G8B8A8_TYPELESS:
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(unorm(c[i], 255.0f));
        break;
    case Format::B8G8R8A8_UNORM: case Format::B8G8R8A8_UNORM_SRGB: case Format::B8G8R8X8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[2], 255.0f));
        p[1] = static_cast<std::uint8_t>(unorm(c[1], 255.0f));
        p[2] = static_cast<std::uint8_t>(unorm(c[0], 255.0f));
        p[3] = static_cast<std::uint8_t>(unorm(c[3], 255.0f));
        break;
    case Format::R8G8B8A8_SNORM:
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(clampS(c[i]) * 127.0f)));
        break;
    case Format::R8G8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[0], 255.0f));
        p[1] = static_cast<std::uint8_t>(unorm(c[1], 255.0f));
        break;
    case Format::R8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[0], 255.0f));
        break;
    case Format::A8_UNORM:
        p[0] = static_cast<std::uint8_t>(unorm(c[3], 255.0f));
        break;
    case Format::R10G10B10A2_UNORM: {
        std::uint32_t v = unorm(c[0], 1023.0f) | unorm(c[1], 1023.0f) << 10 | unorm(c[2], 1023.0f) << 20 |
                          unorm(c[3], 3.0f) << 30;
        write(p, 0, v);
        break;
    }
    default: {
        if (isInteger(f)) {
            std::uint32_t u[4];
            for (int i = 0; i < 4; ++i) u[i] = static_cast<std::uint32_t>(std::max(0.0f, c[i]));
            encodeUint(f, u, p);
        }
        break;
    }
    }
}

void encodeUint(Format f, const std::uint32_t u[4], std::uint8_t* p) {
    switch (f) {
    case Format::R32G32B32A32_UINT: case Format::R32G32B32A32_SINT:
        for (int i = 0; i < 4; ++i) write(p, i, u[i]);
        break;
    case Format::R32G32_UINT: case Format::R32G32_SINT:
        for (int i = 0; i < 2; ++i) write(p, i, u[i]);
        break;
    case Format::R32_UINT: case Format::R32_SINT:
        write(p, 0, u[0]);
        break;
    case Format::R16G16B16A16_UINT: case Format::R16G16B16A16_SINT:
        for (int i = 0; i < 4; ++i) write(p, i, static_cast<std::uint16_t>(u[i]));
        break;
    case Format::R16G16_UINT: case Format::R16G16_SINT:
        for (int i = 0; i < 2; ++i) write(p, i, static_cast<std::uint16_t>(u[i]));
        break;
    case Format::R16_UINT: case Format::R16_SINT:
        write(p, 0, static_cast<std::uint16_t>(u[0]));
        break;
    case Format::R8G8B8A8_UINT: case Format::R8G8B8A8_SINT:
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u[i]);
        break;
    case Format::R8G8_UINT: case Format::R8G8_SINT:
        p[0] = static_cast<std::uint8_t>(u[0]);
        p[1] = static_cast<std::uint8_t>(u[1]);
        break;
    case Format::R8_UINT: case Format::R8_SINT:
        p[0] = static_cast<std::uint8_t>(u[0]);
        break;
    default:
        break;
    }
}

bool decodeBlockTexel(Format f, const std::uint8_t* b, std::uint32_t px, std::uint32_t py, float c[4]) {
    auto n = static_cast<std::uint32_t>(f);
    if (!sgpu_kernel::isBc1To5Format(n)) {
        c[0] = c[1] = c[2] = 0.0f;
        c[3] = 1.0f;
        return false;
    }
    sgpu_kernel::BcBlockDecoder d(n);
    d.texel(b, px, py, c);
    return true;
}

} // namespace sgpu::texel
