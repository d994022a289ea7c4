/*
 * Answers how many bytes a format takes per texel or 4x4 block, and uses that to lay out a buffer
 * or texture linearly in memory. linearLayout checks the description first, then walks the slices
 * and their mips with a running offset, recording a footprint, a row count and an unpadded row
 * size for each subresource. The functions keep no state, so they can be called from several
 * threads as long as each call has its own outputs.
 */
#include "platform/sgpu/formats.h"

#include <algorithm>

namespace sgpu {

// Works for any alignment, not just powers of two, and an alignment of 0 returns the value
// unchanged: 300 aligned to 256 gives 512. The sum v + a - 1 must fit in 64 bits.
std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return a ? (v + a - 1) / a * a : v; }

// Tests the enum's numeric value, so it depends on the numbering of Format. The ranges are
// separate from the table in formatInfo; a block format added there needs its number covered here
// as well.
bool isBlockCompressed(Format f) {
    auto n = static_cast<std::uint32_t>(f);
    return (n >= 70 && n <= 84) || (n >= 94 && n <= 99);
}

// Each result lists bytes per unit, block size, channels and the known flag. Typeless formats sit
// with the typed ones of the same layout. Any format not listed returns the defaults, with known
// false and 0 bytes, so callers must check known before computing sizes.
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
    // Here the bytes count a block of 16 texels: a 256x256 BC1 mip is 64x64 blocks of 8 bytes,
    // 32768 bytes in all.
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

// All checks come before the first subresource is stored, so a failed call leaves an empty layout.
// The reason is written only on failure.
bool linearLayout(const ResourceDesc& desc, LinearLayout* out, std::string* reason) {
    *out = LinearLayout{};
    if (desc.dimension == ResourceDimension::Buffer) {
        if (desc.width == 0) {
            *reason = "a buffer of 0 bytes";
            return false;
        }
        PlacedSubresourceFootprint f;
        // A buffer is a single row. The footprint's fields are 32 bits wide, so large sizes are
        // clamped, the pitch to 0xFFFFFF00 because that is already a multiple of 256 and cannot
        // round up past 32 bits. The row size and total below keep the full 64-bit width: 1000
        // bytes give a pitch of 1024 and a total of 1000.
        f.footprint = {Format::UNKNOWN, static_cast<std::uint32_t>(std::min<std::uint64_t>(desc.width, 0xFFFFFFFFu)), 1,
                       1, static_cast<std::uint32_t>(alignUp(std::min<std::uint64_t>(desc.width, 0xFFFFFF00u), 256))};
        out->subresources.push_back(f);
        out->rows.push_back(1);
        out->rowSizes.push_back(desc.width);
        out->totalBytes = desc.width;
        return true;
    }
    FormatInfo info = formatInfo(desc.format);
    if (!info.known) {
        *reason = "an unsupported texture format " + std::to_string(static_cast<std::uint32_t>(desc.format));
        return false;
    }
    if (desc.width == 0 || desc.height == 0 || desc.depthOrArraySize == 0 || desc.width > 16384 ||
        desc.height > 16384) {
        *reason = "a texture size outside 1..16384";
        return false;
    }
    if (desc.sampleDesc.count != 1) {
        *reason = "multisampled textures";
        return false;
    }
    // Counts the halvings of the larger side down to 1, plus the top mip: 256 gives 9 and 16384
    // gives 15. A mipLevels of 0 asks for this full chain.
    std::uint32_t fullMips = 1;
    for (std::uint64_t m = std::max<std::uint64_t>(desc.width, desc.height); m > 1; m >>= 1) ++fullMips;
    std::uint32_t mips = desc.mipLevels == 0 ? fullMips : desc.mipLevels;
    if (mips > fullMips) {
        *reason = "more mip levels than the size allows";
        return false;
    }
    // depthOrArraySize has two meanings: for a 3D texture it is a depth that shrinks with each mip
    // of a single slice, otherwise it is a number of slices that each have depth 1.
    bool is3D = desc.dimension == ResourceDimension::Texture3D;
    std::uint32_t slices = is3D ? 1 : desc.depthOrArraySize;
    std::uint64_t offset = 0;
    // Mips run inside slices, so a subresource's index is mip + slice * mips.
    for (std::uint32_t slice = 0; slice < slices; ++slice)
        for (std::uint32_t mip = 0; mip < mips; ++mip) {
            // Sides stop at 1 on narrow textures: a 256x4 texture at mip 3 is 32x1, not 32x0.
            std::uint32_t w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(desc.width >> mip));
            std::uint32_t h = std::max<std::uint32_t>(1, desc.height >> mip);
            std::uint32_t d = is3D ? std::max<std::uint32_t>(1, desc.depthOrArraySize >> mip) : 1;
            // Partial blocks count as whole ones: 10 texels of BC1 take 3 blocks, so the row is 24
            // bytes, the footprint 12 texels wide and the pitch 256.
            std::uint32_t bw = (w + info.blockSize - 1) / info.blockSize;
            std::uint32_t bh = (h + info.blockSize - 1) / info.blockSize;
            std::uint64_t rowSize = static_cast<std::uint64_t>(bw) * info.bytesPerUnit;
            PlacedSubresourceFootprint f;
            offset = alignUp(offset, kTextureDataPlacementAlignment);
            f.offset = offset;
            f.footprint.format = desc.format;
            f.footprint.width = bw * info.blockSize;
            f.footprint.height = bh * info.blockSize;
            f.footprint.depth = d;
            f.footprint.rowPitch = static_cast<std::uint32_t>(alignUp(rowSize, kTextureDataPitchAlignment));
            if (info.blockSize == 1) {
                f.footprint.width = w;
                f.footprint.height = h;
            }
            out->subresources.push_back(f);
            out->rows.push_back(bh);
            out->rowSizes.push_back(rowSize);
            // The last row counts without its padding. For 100x100 texels of 4 bytes, a row is 400
            // bytes and the pitch 512, so the mip ends after 99 * 512 + 400 = 51088 bytes, while
            // the next one starts at 51200. The total is overwritten on each pass and ends up as
            // the end of the last subresource.
            std::uint64_t bytes = static_cast<std::uint64_t>(f.footprint.rowPitch) * (bh * d - 1) + rowSize;
            out->totalBytes = offset + bytes;
            offset += static_cast<std::uint64_t>(f.footprint.rowPitch) * bh * d;
        }
    return true;
}

} // namespace sgpu
