#pragma once
// Format facts (bytes per texel or per 4x4 block, channel counts) and the linear layout
// of a resource description.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu_types.h"

namespace sgpu {

// Used by footprints, views and samplers.
struct FormatInfo {
    std::uint32_t bytesPerUnit = 0; // bytes per texel, or per 4x4 block
    std::uint32_t blockSize = 1;    // 4 for block-compressed formats
    std::uint32_t channels = 0;
    bool known = false;
};
FormatInfo formatInfo(Format format);

bool isBlockCompressed(Format format);
std::uint64_t alignUp(std::uint64_t v, std::uint64_t a);

// The linear layout of every subresource of a description: footprints at offsets aligned
// to 512 bytes, row pitches aligned to 256 bytes. False with a reason for invalid descriptions.
struct LinearLayout {
    std::vector<PlacedSubresourceFootprint> subresources;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint64_t> rowSizes;
    std::uint64_t totalBytes = 0;
};
bool linearLayout(const ResourceDesc& desc, LinearLayout* layout, std::string* reason);

} // namespace sgpu
