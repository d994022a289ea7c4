#include "platform/sgpu/block_tiling.h"

#include <algorithm>

#include "platform/sgpu/formats.h"

namespace sgpu {

namespace {

// Four 8-bit channels: the colour textures kernels sample. Tables of other formats (energy
// tables, lookup rows, integer images) are often read texel by texel in place.
bool colourFormat(Format f) {
    switch (f) {
    case Format::R8G8B8A8_TYPELESS: case Format::R8G8B8A8_UNORM: case Format::R8G8B8A8_UNORM_SRGB:
    case Format::B8G8R8A8_TYPELESS: case Format::B8G8R8A8_UNORM: case Format::B8G8R8A8_UNORM_SRGB:
        return true;
    default: return false;
    }
}

} // namespace

std::vector<BlockTiledSubresource> blockTiledLayout(const ResourceDesc& desc, const LinearLayout& linear,
                                                    std::uint64_t allocationBytes) {
    std::vector<BlockTiledSubresource> out;
    if (desc.dimension != ResourceDimension::Texture2D) return out;
    const ResourceFlags written = ResourceFlags::AllowRenderTarget | ResourceFlags::AllowDepthStencil |
                                  ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowCrossAdapter;
    if (any(desc.flags & written)) return out;
    if (!colourFormat(desc.format)) return out;
    FormatInfo info = formatInfo(desc.format);
    if (!info.known || info.blockSize != 1 || info.bytesPerUnit != 4) return out;
    const std::uint32_t slices = desc.depthOrArraySize;
    if (slices == 0 || linear.subresources.size() % slices != 0) return out;
    const auto mips = static_cast<std::uint32_t>(linear.subresources.size() / slices);
    const std::uint64_t blockBytes = 16ull * info.bytesPerUnit;
    // Subresources go mip by mip within a slice, each on a cache line, so slices stay a
    // constant distance apart as in the linear layout.
    out.reserve(linear.subresources.size());
    std::uint64_t offset = 0;
    for (std::uint32_t slice = 0; slice < slices; ++slice)
        for (std::uint32_t mip = 0; mip < mips; ++mip) {
            std::uint32_t w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(desc.width >> mip));
            std::uint32_t h = std::max<std::uint32_t>(1, desc.height >> mip);
            std::uint64_t pitch = (w + 3) / 4 * blockBytes;
            offset = alignUp(offset, 64);
            out.push_back({offset, static_cast<std::uint32_t>(pitch)});
            offset += pitch * ((h + 3) / 4);
        }
    if (offset > allocationBytes) out.clear();
    return out;
}

} // namespace sgpu
