#pragma once
// The bitmap texture service, as a stand-in: creating it fails with one sentence, so
// the scene build logs "TEXSVC off: ...", uploads the reflection bitmaps itself and leaves
// the material records unbound.

#include <memory>

#include "renderer/scene_build/texture_services.h"

namespace texsvc {

// Throws "the bitmap texture service is not part of this build".
std::shared_ptr<Service> createBitmapService(sgpu::Device* device, sgpu::CommandQueue* queue,
                                             const ServiceOptions& options);

}  // namespace texsvc
