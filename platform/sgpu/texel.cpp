#include "platform/sgpu/texel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sgpu::texel {

float halfToFloat(std::uint16_t h) {
    std::uint32_t sign = (h & 0x8000u) << 16, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) bits = sign;
        else {
            // Subnormal half: normalise.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400) == 0);
            bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | mant << 13;
    } else {
        bits = sign | (exp + 112) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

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

bool isSrgb(Format f) {
    return f == Format::R8G8B8A8_UNORM_SRGB || f == Format::B8G8R8A8_UNORM_SRGB || f == Format::BC1_UNORM_SRGB ||
           f == Format::BC2_UNORM_SRGB || f == Format::BC3_UNORM_SRGB || f == Format::BC7_UNORM_SRGB;
}

namespace {

template <typename T>
T read(const std::uint8_t* p, int i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}
template <typename T>
void write(std::uint8_t* p, int i, T v) {
    std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)); }
float clampS(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(-1.0f, v)); }
std::uint32_t unorm(float v, float scale) { return static_cast<std::uint32_t>(std::lround(clamp01(v) * scale)); }

float r11g11b10Channel(std::uint32_t bits, int mantBits) {
    std::uint32_t exp = bits >> mantBits, mant = bits & ((1u << mantBits) - 1);
    if (exp == 0) return std::ldexp(static_cast<float>(mant), -14 - mantBits);
    if (exp == 31) return mant ? NAN : INFINITY;
    return std::ldexp(1.0f + static_cast<float>(mant) / static_cast<float>(1u << mantBits), static_cast<int>(exp) - 15);
}

} // namespace

void decode(Format f, const std::uint8_t* p, float c[4]) {
    c[0] = c[1] = c[2] = 0.0f;
    c[3] = 1.0f;
    switch (f) {
    case Format::R32G32B32A32_FLOAT: case Format::R32G32B32A32_TYPELESS:
        for (int i = 0; i < 4; ++i) c[i] = read<float>(p, i);
        break;
    case Format::R32G32B32_FLOAT:
        for (int i = 0; i < 3; ++i) c[i] = read<float>(p, i);
        break;
    case Format::R32G32_FLOAT:
        for (int i = 0; i < 2; ++i) c[i] = read<float>(p, i);
        break;
    case Format::R32_FLOAT: case Format::D32_FLOAT: case Format::R32_TYPELESS:
        c[0] = read<float>(p, 0);
        break;
    case Format::R32G32B32A32_UINT:
        for (int i = 0; i < 4; ++i) c[i] = static_cast<float>(read<std::uint32_t>(p, i));
        break;
    case Format::R32G32_UINT:
        for (int i = 0; i < 2; ++i) c[i] = static_cast<float>(read<std::uint32_t>(p, i));
        break;
    case Format::R32_UINT:
        c[0] = static_cast<float>(read<std::uint32_t>(p, 0));
        break;
    case Format::R32_SINT:
        c[0] = static_cast<float>(read<std::int32_t>(p, 0));
        break;
    case Format::R16G16B16A16_FLOAT:
        for (int i = 0; i < 4; ++i) c[i] = halfToFloat(read<std::uint16_t>(p, i));
        break;
    case Format::R16G16_FLOAT:
        for (int i = 0; i < 2; ++i) c[i] = halfToFloat(read<std::uint16_t>(p, i));
        break;
    case Format::R16_FLOAT:
        c[0] = halfToFloat(read<std::uint16_t>(p, 0));
        break;
    case Format::R16G16B16A16_UNORM:
        for (int i = 0; i < 4; ++i) c[i] = read<std::uint16_t>(p, i) / 65535.0f;
        break;
    case Format::R16G16_UNORM:
        for (int i = 0; i < 2; ++i) c[i] = read<std::uint16_t>(p, i) / 65535.0f;
        break;
    case Format::R16_UNORM: case Format::D16_UNORM:
        c[0] = read<std::uint16_t>(p, 0) / 65535.0f;
        break;
    case Format::R16_UINT:
        c[0] = read<std::uint16_t>(p, 0);
        break;
    case Format::R8G8B8A8_UNORM: case Format::R8G8B8A8_UNORM_SRGB: case Format::R8G8B8A8_TYPELESS:
        for (int i = 0; i < 4; ++i) c[i] = p[i] / 255.0f;
        break;
    case Format::B8G8R8A8_UNORM: case Format::B8G8R8A8_UNORM_SRGB: case Format::B8G8R8X8_UNORM:
        c[0] = p[2] / 255.0f;
        c[1] = p[1] / 255.0f;
        c[2] = p[0] / 255.0f;
        c[3] = f == Format::B8G8R8X8_UNORM ? 1.0f : p[3] / 255.0f;
        break;
    case Format::R8G8B8A8_UINT:
        for (int i = 0; i < 4; ++i) c[i] = p[i];
        break;
    case Format::R8G8B8A8_SNORM:
        for (int i = 0; i < 4; ++i) c[i] = std::max(-1.0f, static_cast<std::int8_t>(p[i]) / 127.0f);
        break;
    case Format::R8G8_UNORM:
        c[0] = p[0] / 255.0f;
        c[1] = p[1] / 255.0f;
        break;
    case Format::R8_UNORM: case Format::A8_UNORM:
        if (f == Format::A8_UNORM) c[3] = p[0] / 255.0f;
        else c[0] = p[0] / 255.0f;
        break;
    case Format::R8_UINT:
        c[0] = p[0];
        break;
    case Format::R10G10B10A2_UNORM: {
        std::uint32_t v = read<std::uint32_t>(p, 0);
        c[0] = (v & 1023) / 1023.0f;
        c[1] = ((v >> 10) & 1023) / 1023.0f;
        c[2] = ((v >> 20) & 1023) / 1023.0f;
        c[3] = (v >> 30) / 3.0f;
        break;
    }
    case Format::R11G11B10_FLOAT: {
        std::uint32_t v = read<std::uint32_t>(p, 0);
        c[0] = r11g11b10Channel(v & 0x7FF, 6);
        c[1] = r11g11b10Channel((v >> 11) & 0x7FF, 6);
        c[2] = r11g11b10Channel(v >> 22, 5);
        break;
    }
    case Format::R9G9B9E5_SHAREDEXP: {
        std::uint32_t v = read<std::uint32_t>(p, 0);
        float scale = std::ldexp(1.0f, static_cast<int>(v >> 27) - 15 - 9);
        c[0] = (v & 511) * scale;
        c[1] = ((v >> 9) & 511) * scale;
        c[2] = ((v >> 18) & 511) * scale;
        break;
    }
    default:
        break;
    }
    if (isSrgb(f))
        for (int i = 0; i < 3; ++i) c[i] = srgbToLinear(c[i]);
}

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

namespace {

void rgb565(std::uint16_t v, float c[3]) {
    c[0] = ((v >> 11) & 31) / 31.0f;
    c[1] = ((v >> 5) & 63) / 63.0f;
    c[2] = (v & 31) / 31.0f;
}

// Colour part of BC1..BC3 blocks; fourColour forces the four-colour mode (BC2, BC3).
void colourTexel(const std::uint8_t* b, std::uint32_t index, bool fourColour, float c[4]) {
    std::uint16_t c0 = static_cast<std::uint16_t>(b[0] | b[1] << 8), c1 = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    std::uint32_t bits = static_cast<std::uint32_t>(b[4]) | static_cast<std::uint32_t>(b[5]) << 8 |
                         static_cast<std::uint32_t>(b[6]) << 16 | static_cast<std::uint32_t>(b[7]) << 24;
    std::uint32_t sel = (bits >> (2 * index)) & 3;
    float a[3], d[3];
    rgb565(c0, a);
    rgb565(c1, d);
    c[3] = 1.0f;
    bool four = fourColour || c0 > c1;
    for (int i = 0; i < 3; ++i) {
        switch (sel) {
        case 0: c[i] = a[i]; break;
        case 1: c[i] = d[i]; break;
        case 2: c[i] = four ? (2 * a[i] + d[i]) / 3 : (a[i] + d[i]) / 2; break;
        default: c[i] = four ? (a[i] + 2 * d[i]) / 3 : 0.0f; break;
        }
    }
    if (!four && sel == 3) c[3] = 0.0f;
}

// BC4-style channel block (also the alpha of BC3).
float channelTexel(const std::uint8_t* b, std::uint32_t index, bool snorm) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(b[2 + i]) << (8 * i);
    std::uint32_t sel = static_cast<std::uint32_t>(bits >> (3 * index)) & 7;
    float e0, e1;
    if (snorm) {
        e0 = std::max(-1.0f, static_cast<std::int8_t>(b[0]) / 127.0f);
        e1 = std::max(-1.0f, static_cast<std::int8_t>(b[1]) / 127.0f);
    } else {
        e0 = b[0] / 255.0f;
        e1 = b[1] / 255.0f;
    }
    bool eight = snorm ? static_cast<std::int8_t>(b[0]) > static_cast<std::int8_t>(b[1]) : b[0] > b[1];
    if (sel == 0) return e0;
    if (sel == 1) return e1;
    if (eight) return ((8 - sel) * e0 + (sel - 1) * e1) / 7.0f;
    if (sel == 6) return snorm ? -1.0f : 0.0f;
    if (sel == 7) return 1.0f;
    return ((6 - sel) * e0 + (sel - 1) * e1) / 5.0f;
}

} // namespace

bool decodeBlockTexel(Format f, const std::uint8_t* b, std::uint32_t px, std::uint32_t py, float c[4]) {
    std::uint32_t index = py * 4 + px;
    c[0] = c[1] = c[2] = 0.0f;
    c[3] = 1.0f;
    switch (f) {
    case Format::BC1_UNORM: case Format::BC1_UNORM_SRGB: case Format::BC1_TYPELESS:
        colourTexel(b, index, false, c);
        break;
    case Format::BC2_UNORM: case Format::BC2_UNORM_SRGB: case Format::BC2_TYPELESS:
        colourTexel(b + 8, index, true, c);
        c[3] = ((b[index / 2] >> (4 * (index & 1))) & 15) / 15.0f;
        break;
    case Format::BC3_UNORM: case Format::BC3_UNORM_SRGB: case Format::BC3_TYPELESS:
        colourTexel(b + 8, index, true, c);
        c[3] = channelTexel(b, index, false);
        break;
    case Format::BC4_UNORM: case Format::BC4_TYPELESS: case Format::BC4_SNORM:
        c[0] = channelTexel(b, index, f == Format::BC4_SNORM);
        break;
    case Format::BC5_UNORM: case Format::BC5_TYPELESS: case Format::BC5_SNORM:
        c[0] = channelTexel(b, index, f == Format::BC5_SNORM);
        c[1] = channelTexel(b + 8, index, f == Format::BC5_SNORM);
        break;
    default:
        return false;
    }
    if (isSrgb(f))
        for (int i = 0; i < 3; ++i) c[i] = srgbToLinear(c[i]);
    return true;
}

} // namespace sgpu::texel
