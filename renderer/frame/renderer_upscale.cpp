// The trace size of upscaled final frames: the frame is traced small and rebuilt at the
// output size afterwards, so final frames may trace a smaller image than they show.

#include <stdexcept>

#include "renderer/renderer.h"

void Renderer::setFinalTraceSize(std::uint32_t width, std::uint32_t height) {
    const auto W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    if (width > W || height > H || (width == 0) != (height == 0))
        throw std::invalid_argument("Final trace size exceeds the output");
    if (width == W && height == H) width = height = 0;
    setFixedTraceSize(width, height);
}
