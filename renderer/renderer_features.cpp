// The frame feature word the trace and post kernels read, the settings as the renderer
// applies them, the OpenImageDenoise guide images, and the display settings of a render
// element.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/records/render_elements.h"
#include "gpu/gpu_result.h"
#include "kernels/post/post_contract.h"
#include "renderer/frame_services.h"
#include "renderer/render_switches.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;

// The largest id accepted here, 63, fits six bits, so traceFeatureFlags can shift it by 8 into
// bits 8 to 13 without touching the flag at bit 16.
bool elementInWord(std::uint32_t id) { return (id >= 1 && id <= 13) || id == 21 || id == 22 || id == 25 || id == 63; }

}  // namespace

std::uint32_t Renderer::traceFeatureFlags() const {
    std::uint32_t word = clayFlags_;
    if (hasOidnAux()) word |= 1u;
    const std::uint32_t element = selectedElement();
    if (element == 1) word |= 2u;
    if (postData_.colourPass) word |= 4u;
    if (samplerMode() == 1) word |= 8u;
    // The level has bits 5 to 7, and the cap keeps it out of the element field: level 9 becomes 7
    // << 5 = 224, while 9 << 5 = 288 would set bit 8.
    word |= std::min<std::uint32_t>(deepNeeLevel(), 7) << 5;
    if (elementInWord(element)) word |= element << 8;
    if (emissionExcluded_) word |= 1u << 16;
    if (beautyElementsActive()) word |= 1u << 23;
    return word;
}

LightingSettings Renderer::effectiveLighting(const LightingSettings& settings) const {
    LightingSettings s = settings;
    if (!cameraClippingEnabled()) {
        s[lw::clipNear] = 0;
        s[lw::clipFar] = 0;
    }
    // Both values are exponents of two, as readExposedLinearPixels applies them, so they add: 20
    // and 6 are held at 24. While exposure_ is off or not ready, the setting passes through
    // unclamped.
    if (exposure_.on && exposure_.ready) s[lw::exposure] = std::clamp(exposure_.ev + settings[lw::exposure], -24.0f, 24.0f);
    return s;
}

void Renderer::enableOidnAux(bool on) {
    const auto pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    // The buffer is made on first use and kept when the switch goes off. Each pixel has 32 bytes,
    // seen by the view as two elements.
    if (on && !oidnGuides_) {
        oidnGuides_ = createBuffer(pixels * 32, sgpu::HeapType::Default, sgpu::ResourceStates::UnorderedAccess, true,
                                   "OIDN guides");
        createStructuredView(oidnGuides_.get(), pixels * 2, post_contract::kOidnGuideSlot);
    }
    // This must compare before oidnAux_ is overwritten. A call that changes nothing keeps the
    // accumulated history.
    if (on != oidnAux_) frame_.accumulation.historyValid = false;
    oidnAux_ = on;
}

bool Renderer::hasOidnAux() const { return oidnAux_ && oidnGuides_ && !nrdOn_; }

std::vector<float> Renderer::readOidnAux() {
    if (!oidnGuides_ || !imageAvailable()) throw std::runtime_error("No OIDN auxiliary images available");
    // The buffer's own width sets the size, which gives eight floats per pixel.
    const std::uint64_t bytes = oidnGuides_->getDesc().width;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    transitionBarrier(oidnGuides_.get(), sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopySource);
    list_->copyBufferRegion(readback.get(), 0, oidnGuides_.get(), 0, bytes);
    transitionBarrier(oidnGuides_.get(), sgpu::ResourceStates::CopySource, sgpu::ResourceStates::UnorderedAccess);
    keptAlive_.push_back(readback);
    submitAndWait();
    std::vector<float> floats(static_cast<std::size_t>(bytes / 4));
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "OIDN aux map");
    std::memcpy(floats.data(), mapped, floats.size() * 4);
    readback->unmap(0, nullptr);
    return floats;
}

// A utility element shows its data without the lens effects.
LightingSettings Renderer::elementDisplaySettings(const LightingSettings& settings) const {
    const std::uint32_t element = selectedElement();
    // The range test stands before the lookup, so renderElementInfo is not asked about an id
    // outside the table.
    if (element == 0 || element >= kRenderElementCount || !renderElementInfo(element).utility) return settings;
    LightingSettings s = settings;
    s[lw::bloomEnabled] = 0;
    s[lw::glareEnabled] = 0;
    s[lw::chromaticAberration] = 0;
    s[lw::sharpenAmount] = 0;
    return s;
}
