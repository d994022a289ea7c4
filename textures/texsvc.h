#pragma once
// The bitmap texture service's factory, installed as the renderer's service provider.
//
// Files: texsvc_impl.h (the state), texsvc_registry.cpp (creation, registry, registration,
// issues), texsvc_rfb1.cpp (reflection-bitmaps.bin adoption), texsvc_loading.cpp (loader
// threads), texsvc_gpu.cpp (tables, tiled textures, tile pool, mappings), texsvc_staging.cpp
// (staging ring, upload recording, pump), texsvc_schedule.cpp (feedback, budget, bias,
// eviction, jobs), texsvc_scene_change.cpp (scene changes and takeovers), texsvc_stats.cpp.

#include <memory>

#include "renderer/scene_build/texture_services.h"

namespace texsvc {

// Throws "texture service: " and the failing step.
std::shared_ptr<Service> createBitmapService(sgpu::Device* device, sgpu::CommandQueue* queue,
                                             const ServiceOptions& options);

}  // namespace texsvc
