// The frame feature word the trace and post kernels read, and the settings as the renderer
// applies them.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/records/render_elements.h"
#include "gpu/gpu_result.h"
#include "kernels/post/post_contract.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame/services.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;

}  // namespace

std::uint32_t Renderer::traceFeatureFlags() const {
    std::uint32_t word = post_.clayFlags;
    if (hasOidnAux()) word |= 1u;
    if (post_.postData.colourPass) word |= 4u;
    if (samplerMode() == 1) word |= 8u;
    word |= std::min<std::uint32_t>(deepNeeLevel(), 7) << 5;
    // The element part: the selected element in bits 8..15, the diffuse filter (bit 1), emission
    // excluded (bit 16) and the beauty-pass elements (bit 23).
    return word | elementFeatureBits();
}

LightingSettings Renderer::effectiveLighting(const LightingSettings& settings) const {
    LightingSettings s = settings;
    if (!cameraClippingEnabled()) {
        s[lw::clipNear] = 0;
        s[lw::clipFar] = 0;
    }
    if (post_.exposure.on && post_.exposure.ready) s[lw::exposure] = std::clamp(post_.exposure.ev + settings[lw::exposure], -24.0f, 24.0f);
    return s;
}
