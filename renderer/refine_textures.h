#pragma once
// Refine texture preparation: the mip chains of a scene's reflection textures, and with a
// device also their uploaded texture array, prepared on a worker thread with a command queue
// of its own while the current renderer keeps drawing. The scene build then only writes a
// view of the array ("prepared on the worker").

#include <cstdint>
#include <memory>
#include <vector>

#include "image/mip_chain.h"
#include "platform/sgpu/sgpu.h"

class Asset;

struct PrecomputedMipChains {
    std::uint32_t size = 0;
    std::uint32_t layerCount = 0;
    std::vector<std::vector<float_texture_mips::Level>> chains;  // one per layer
    sgpu::Ref<sgpu::Resource> texture;                           // the uploaded array, when the GPU part succeeded
    std::uint32_t mipCount = 0;
    std::uint32_t droppedMips = 0;
    std::uint32_t topSize = 0;
    std::uint64_t uploadBytes = 0;
};

// Empty when the scene has no valid reflection textures. A failure of the GPU part is
// logged ("REFINE PREPARE texture upload skipped: ") and leaves the chains only; a failure
// of the chains is raised.
std::shared_ptr<PrecomputedMipChains> prepareRefineTextures(const Asset& scene, sgpu::Device* device);
