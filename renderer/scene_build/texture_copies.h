#pragma once
// The texture copy steps every texture upload shares: creating a texture on the default
// heap, asking for the copyable footprints of its subresources, filling staging memory row
// by row and recording one copy per subresource.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace texture_copies {

struct Footprints {
    std::vector<sgpu::PlacedSubresourceFootprint> layouts;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint64_t> rowBytes;
    std::uint64_t totalBytes = 0;
};

// A 2D texture (array) description: side x height texels, `layers` slices, `mips` mips.
sgpu::ResourceDesc textureDesc(sgpu::Format format, std::uint32_t width, std::uint32_t height, std::uint32_t layers,
                               std::uint32_t mips);

// Footprints of subresources first .. first + count - 1, placed from offset 0.
Footprints footprints(sgpu::Device* device, const sgpu::ResourceDesc& desc, std::uint32_t first, std::uint32_t count);

// Copies `rows` rows of `rowBytes` bytes, packed in `source`, into the footprint at `base`.
void fillRows(std::uint8_t* base, const sgpu::PlacedSubresourceFootprint& layout, const std::uint8_t* source,
              std::uint32_t rows, std::uint64_t rowBytes);

// One copy per subresource from `staging` (footprint offsets moved by `stagingOffset`) into
// subresources firstSubresource ... of `texture`.
void recordCopies(sgpu::CommandList* list, sgpu::Resource* texture, std::uint32_t firstSubresource,
                  sgpu::Resource* staging, const Footprints& prints, std::uint64_t stagingOffset);

}  // namespace texture_copies
