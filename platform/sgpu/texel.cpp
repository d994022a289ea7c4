/*
 * Converts single texels between their stored bytes and four-channel values. The float paths go
 * through the shared kernel code, so CPU and kernels agree on the bits; integer formats that the
 * kernel encoder declines end in encodeUint, which writes the channels itself. The functions keep
 * no state, and the caller supplies a buffer large enough for the format.
 */
#include "platform/sgpu/texel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sgpu/kernel_texel.h"

namespace sgpu::texel {

float halfToFloat(std::uint16_t h) { return sgpu_kernel::halfToFloat(h); }

std::uint16_t floatToHalf(float f) { return sgpu_kernel::floatToHalf(f); }

// The curve has a straight part near zero and a power part above it; at the limit 0.04045 the two
// give about the same value, 0.0031.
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

void decode(Format f, const std::uint8_t* p, float c[4]) { sgpu_kernel::decodeTexel(static_cast<std::uint32_t>(f), p, c); }

void encode(Format f, const float c[4], std::uint8_t* p) {
    // A true result means the kernel encoder has done the work. Other formats go on only if they
    // are integer ones.
    if (sgpu_kernel::encodeTexel(static_cast<std::uint32_t>(f), c, p) || !isInteger(f)) return;
    std::uint32_t u[4];
    // Negative input becomes 0 before the cast, because converting a negative float to unsigned is
    // undefined. NaN becomes 0 too, and fractions are cut off: 3.9 gives 3.
    for (int i = 0; i < 4; ++i) u[i] = static_cast<std::uint32_t>(std::max(0.0f, c[i]));
    encodeUint(f, u, p);
}

// Narrow channels keep the low bits without clamping: 0x1FF stored in 8 bits leaves 0xFF. A format
// without a case writes nothing.
void encodeUint(Format f, const std::uint32_t u[4], std::uint8_t* p) {
    using sgpu_kernel::detail::writeAt;
    switch (f) {
    case Format::R32G32B32A32_UINT: case Format::R32G32B32A32_SINT:
        for (int i = 0; i < 4; ++i) writeAt(p, i, u[i]);
        break;
    case Format::R32G32_UINT: case Format::R32G32_SINT:
        for (int i = 0; i < 2; ++i) writeAt(p, i, u[i]);
        break;
    case Format::R32_UINT: case Format::R32_SINT:
        writeAt(p, 0, u[0]);
        break;
    case Format::R16G16B16A16_UINT: case Format::R16G16B16A16_SINT:
        for (int i = 0; i < 4; ++i) writeAt(p, i, static_cast<std::uint16_t>(u[i]));
        break;
    case Format::R16G16_UINT: case Format::R16G16_SINT:
        for (int i = 0; i < 2; ++i) writeAt(p, i, static_cast<std::uint16_t>(u[i]));
        break;
    case Format::R16_UINT: case Format::R16_SINT:
        writeAt(p, 0, static_cast<std::uint16_t>(u[0]));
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

} // namespace sgpu::texel
