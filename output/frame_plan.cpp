/*
 * Collects picture planes as named channels of a layers file, and handles waiting window messages
 * between samples. The channels point into the stored planes, which must stay alive and unchanged
 * in size until the file is written.
 */
#include "output/frame_plan.h"

#include <algorithm>
#include <stdexcept>

#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"

namespace render_output {

void LayersFile::addLayerChannel(const std::string& name, const std::vector<float>& image, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t component, bool keepNegative,
                                 const std::vector<float>* alpha) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<float> plane(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        float v = image[4 * i + component];
        if (!keepNegative) v = std::max(v, 0.0f);
        // Alpha is applied after negatives are cut: 0.8 at alpha 0.5 gives 0.4.
        if (alpha) v *= std::clamp((*alpha)[i], 0.0f, 1.0f);
        plane[i] = v;
    }
    addPlane(name, std::move(plane), false);
}

void LayersFile::addPlane(const std::string& name, std::vector<float> plane, bool rawFloat) {
    // Stored before its address is taken, so the channel points at the kept data.
    planes.push_back(std::move(plane));
    channels.push_back(ExrChannel{name, planes.back().data(), 1, rawFloat});
}

void pumpFrameMessages() {
    wl::Message message;
    while (wl::peekMessage(message, true)) {
        if (message.message == wl::WM_QUIT) throw std::runtime_error("Batch render interrupted");
        wl::translateMessage(message);
        wl::dispatchMessage(message);
    }
}

}  // namespace render_output
