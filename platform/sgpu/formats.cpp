// Format facts: bytes per texel or per 4x4 block, and channel counts.

#include "platform/sgpu/resource.h"

namespace sgpu {

std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return a ? (v + a - 1) / a * a : v; }

bool isBlockCompressed(Format f) {
    auto n = static_cast<std::uint32_t>(f);
    return (n >= 70 && n <= 84) || (n >= 94 && n <= 99);
}

FormatInfo formatInfo(Format f) {
    switch (f) {
    case Format::R32G32B32A32_TYPELESS: case Format::R32G32B32A32_FLOAT:
    case Format::R32G32B32A32_UINT: case Format::R32G32B32A32_SINT:
        return {16, 1, 4, true};
    case Format::R32G32B32_TYPELESS: case Format::R32G32B32_FLOAT:
    case Format::R32G32B32_UINT: case Format::R32G32B32_SINT:
        return {12, 1, 3, true};
    case Format::R16G16B16A16_TYPELESS: case Format::R16G16B16A16_FLOAT: case Format::R16G16B16A16_UNORM:
    case Format::R16G16B16A16_UINT: case Format::R16G16B16A16_SNORM: case Format::R16G16B16A16_SINT:
        return {8, 1, 4, true};
    case Format::R32G32_TYPELESS: case Format::R32G32_FLOAT: case Format::R32G32_UINT: case Format::R32G32_SINT:
        return {8, 1, 2, true};
    case Format::R10G10B10A2_TYPELESS: case Format::R10G10B10A2_UNORM: case Format::R10G10B10A2_UINT:
    case Format::R8G8B8A8_TYPELESS: case Format::R8G8B8A8_UNORM: case Format::R8G8B8A8_UNORM_SRGB:
    case Format::R8G8B8A8_UINT: case Format::R8G8B8A8_SNORM: case Format::R8G8B8A8_SINT:
    case Format::B8G8R8A8_UNORM: case Format::B8G8R8X8_UNORM: case Format::B8G8R8A8_TYPELESS:
    case Format::B8G8R8A8_UNORM_SRGB:
        return {4, 1, 4, true};
    case Format::R11G11B10_FLOAT: case Format::R9G9B9E5_SHAREDEXP:
        return {4, 1, 3, true};
    case Format::R16G16_TYPELESS: case Format::R16G16_FLOAT: case Format::R16G16_UNORM:
    case Format::R16G16_UINT: case Format::R16G16_SNORM: case Format::R16G16_SINT:
        return {4, 1, 2, true};
    case Format::R32_TYPELESS: case Format::D32_FLOAT: case Format::R32_FLOAT: case Format::R32_UINT:
    case Format::R32_SINT:
        return {4, 1, 1, true};
    case Format::R8G8_TYPELESS: case Format::R8G8_UNORM: case Format::R8G8_UINT: case Format::R8G8_SNORM:
    case Format::R8G8_SINT:
        return {2, 1, 2, true};
    case Format::R16_TYPELESS: case Format::R16_FLOAT: case Format::D16_UNORM: case Format::R16_UNORM:
    case Format::R16_UINT: case Format::R16_SNORM: case Format::R16_SINT:
        return {2, 1, 1, true};
    case Format::R8_TYPELESS: case Format::R8_UNORM: case Format::R8_UINT: case Format::R8_SNORM:
    case Format::R8_SINT: case Format::A8_UNORM:
        return {1, 1, 1, true};
    case Format::BC1_TYPELESS: case Format::BC1_UNORM: case Format::BC1_UNORM_SRGB:
        return {8, 4, 4, true};
    case Format::BC4_TYPELESS: case Format::BC4_UNORM: case Format::BC4_SNORM:
        return {8, 4, 1, true};
    case Format::BC2_TYPELESS: case Format::BC2_UNORM: case Format::BC2_UNORM_SRGB:
    case Format::BC3_TYPELESS: case Format::BC3_UNORM: case Format::BC3_UNORM_SRGB:
    case Format::BC6H_TYPELESS: case Format::BC6H_UF16: case Format::BC6H_SF16:
    case Format::BC7_TYPELESS: case Format::BC7_UNORM: case Format::BC7_UNORM_SRGB:
        return {16, 4, 4, true};
    case Format::BC5_TYPELESS: case Format::BC5_UNORM: case Format::BC5_SNORM:
        return {16, 4, 2, true};
    default:
        return {};
    }
}

} // namespace sgpu
