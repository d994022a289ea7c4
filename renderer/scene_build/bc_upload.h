#pragma once
// Uploads of the block-compressed texture cache: whole arrays straight from the file into
// GPU texture arrays through a bounded staging buffer, batch by batch on the render queue,
// with BC1 layers transcoded to BC3 where the target is BC3.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/scene_build/texture_array_upload.h"
#include "scene/texture_bc_cache.h"
#include "scene/texture_bc_transcode.h"

namespace texture_bc {

inline constexpr std::uint64_t kStagingBudget = 256ull << 20;

struct UploadTarget {
    sgpu::Device* device = nullptr;
    sgpu::CommandQueue* queue = nullptr;  // the render (direct) queue
    std::uint64_t stagingBudget = kStagingBudget;
};

enum class AlbedoMode : std::uint32_t { ForceBC3 = 0, SplitBC1BC3 = 1, SingleBC1 = 2 };

struct AlbedoUpload {
    TextureArrayUpload primary;
    TextureArrayUpload secondary;       // the BC3 layers of the split mode
    std::vector<std::uint32_t> remap;   // per albedo layer: slice in primary, or in secondary | bit 31
};

// The given layers (all when `layers` is null) of one array entry, `mipSkip` top mips
// dropped (fewer when the top would be under 4 texels). Records, submits and waits for its
// own command lists; errors are "texture_bc: ..." sentences.
TextureArrayUpload uploadArrays(const UploadTarget& target, const CacheFile& cache, int arrayIndex,
                                std::uint32_t mipSkip, bool forceBC3, const std::vector<std::uint32_t>* layers);

// The first albedo (kind 1) array in one of the three modes.
AlbedoUpload uploadAlbedo(const UploadTarget& target, const CacheFile& cache, AlbedoMode mode, std::uint32_t mipSkip);

// Top mips to drop so that arrays of the given (format, layer count) pairs fit the budget;
// never below a top side of `minimum`.
std::uint32_t chooseMipSkip(sgpu::Device* device, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& arrays,
                            std::uint32_t size, std::uint64_t budget, std::uint32_t minimum);


}  // namespace texture_bc
