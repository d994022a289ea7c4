#include "textures/texture_streaming.h"

#include <stdexcept>

#include "scene/texture_bc_cache.h"

namespace texture_streaming {

std::shared_ptr<Streamer> openTiledStreamer(sgpu::Device* device, sgpu::CommandQueue*, const StreamerOptions& options,
                                            std::uint64_t) {
    sgpu::FeatureDataOptions features;
    if (!device || sgpu::failed(device->checkFeatureSupport(sgpu::Feature::Options, &features, sizeof features)) ||
        features.tiledResourcesTier < sgpu::TiledResourcesTier::Tier2)
        throw std::runtime_error("texture streaming: tiled resources tier 2 required");
    const texture_bc::CacheFile* cache = options.cache.get();
    if (!cache || options.albedoArray < 0 || static_cast<std::size_t>(options.albedoArray) >= cache->arrays.size())
        throw std::runtime_error("texture streaming: no albedo array");
    if (options.surfaceArray >= 0 && options.roughnessArray >= 0 &&
        cache->arrays.at(static_cast<std::size_t>(options.surfaceArray)).size !=
            cache->arrays.at(static_cast<std::size_t>(options.roughnessArray)).size)
        throw std::runtime_error("texture streaming: surface arrays differ in size");
    throw std::runtime_error("texture streaming: the tiled streamer is not part of this build");
}

}  // namespace texture_streaming
