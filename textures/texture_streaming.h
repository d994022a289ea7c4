#pragma once
// The tiled texture streamer over materials.k4bc, as a stand-in: it checks what the
// streamer needs (tiled resources tier 2, an albedo array, surface arrays of one size) and
// then refuses with "texture streaming: the tiled streamer is not part of this build", so
// the renderer uploads whole arrays.

#include <cstdint>
#include <memory>

#include "renderer/scene_build/texture_services.h"

namespace texture_streaming {

// Throws a sentence starting "texture streaming: ".
std::shared_ptr<Streamer> openTiledStreamer(sgpu::Device* device, sgpu::CommandQueue* queue,
                                            const StreamerOptions& options, std::uint64_t dedicatedBytes);

}  // namespace texture_streaming
