/*
 * Builds the concrete streamer behind the Streamer interface; an exception thrown by its
 * constructor passes straight through to the caller.
 */
#include "textures/texture_streaming.h"

#include "textures/tiled_streamer.h"

namespace texture_streaming {

std::shared_ptr<Streamer> openTiledStreamer(sgpu::Device* device, sgpu::CommandQueue* queue,
                                            const StreamerOptions& options, std::uint64_t dedicatedBytes) {
    return std::make_shared<TiledStreamer>(device, queue, options, dedicatedBytes);
}

}  // namespace texture_streaming
