#pragma once
// The factory of this build's tiled texture streamer (textures/tiled_streamer.h).

#include <cstdint>
#include <memory>

#include "renderer/scene_build/texture_services.h"

namespace texture_streaming {

// Throws a sentence starting "texture streaming: "; the renderer then uploads whole arrays.
std::shared_ptr<Streamer> openTiledStreamer(sgpu::Device* device, sgpu::CommandQueue* queue,
                                            const StreamerOptions& options, std::uint64_t dedicatedBytes);

}  // namespace texture_streaming
