/*
 * Moves texel data to textures through staging memory, using one set of footprints for both halves
 * of the job. The footprints are laid out from offset 0, the CPU writes rows through them, and the
 * recorded copies read them back shifted by a staging offset. The base pointer used for writing
 * must therefore address that same offset in the staging buffer.
 */
#include "renderer/scene_build/texture_copies.h"

#include <cstring>

namespace texture_copies {

sgpu::ResourceDesc textureDesc(sgpu::Format format, std::uint32_t width, std::uint32_t height, std::uint32_t layers,
                               std::uint32_t mips) {
    return sgpu::ResourceDesc::texture2D(format, width, height, static_cast<std::uint16_t>(layers),
                                         static_cast<std::uint16_t>(mips));
}

Footprints footprints(sgpu::Device* device, const sgpu::ResourceDesc& desc, std::uint32_t first, std::uint32_t count) {
    Footprints f;
    f.layouts.resize(count);
    f.rows.resize(count);
    f.rowBytes.resize(count);
    device->getCopyableFootprints(desc, first, count, 0, f.layouts.data(), f.rows.data(), f.rowBytes.data(),
                                  &f.totalBytes);
    return f;
}

void fillRows(std::uint8_t* base, const sgpu::PlacedSubresourceFootprint& layout, const std::uint8_t* source,
              std::uint32_t rows, std::uint64_t rowBytes) {
    // Source rows are tightly packed while staging rows lie rowPitch apart: with 400-byte rows and
    // a pitch of 512, row 2 is read from byte 800 and written at layout.offset + 1024.
    for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(base + layout.offset + std::uint64_t(r) * layout.footprint.rowPitch, source + r * rowBytes, rowBytes);
}

void recordCopies(sgpu::CommandList* list, sgpu::Resource* texture, std::uint32_t firstSubresource,
                  sgpu::Resource* staging, const Footprints& prints, std::uint64_t stagingOffset) {
    for (std::size_t i = 0; i < prints.layouts.size(); ++i) {
        sgpu::TextureCopyLocation dest;
        dest.resource = texture;
        dest.type = sgpu::TextureCopyType::SubresourceIndex;
        // Layout i lands in subresource firstSubresource + i, so the footprints must be in the
        // texture's subresource order.
        dest.subresourceIndex = firstSubresource + static_cast<std::uint32_t>(i);
        sgpu::TextureCopyLocation source;
        source.resource = staging;
        source.type = sgpu::TextureCopyType::PlacedFootprint;
        source.placedFootprint = prints.layouts[i];
        source.placedFootprint.offset += stagingOffset;
        list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    }
}

}  // namespace texture_copies
