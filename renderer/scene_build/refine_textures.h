#pragma once
// Refine texture preparation: the mip chains of a scene's reflection textures, and with a
// device also their uploaded texture array, prepared on a worker thread with a command queue
// of its own while the current renderer keeps drawing. The scene build then only writes a
// view of the array ("prepared on the worker").

#include <memory>

#include "platform/sgpu/sgpu.h"
#include "renderer/scene_build/precomputed_mip_chains.h"

class Asset;

// Empty when the scene has no valid reflection textures. A failure of the GPU part is
// logged ("REFINE PREPARE texture upload skipped: ") and leaves the chains only; a failure
// of the chains is raised.
std::shared_ptr<PrecomputedMipChains> prepareRefineTextures(const Asset& scene, sgpu::Device* device);
