#include "studio/tools/viewport_frame.h"

#include "renderer/renderer.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/selection_outline.h"
#include "studio/tools/view_modes.h"

#include <stdexcept>

namespace studio {

void prepareViewportFrame(Renderer& renderer, const LightingSettings& live, LightingSettings& traced) {
    try {
        renderer.selectRenderElement(static_cast<std::uint32_t>(currentViewMode()));
    } catch (const std::exception& e) {
        resetViewModeToBeauty(e.what());
        renderer.selectRenderElement(0);
    }
    renderer.setOutlineStrength(selectionOutlineAlpha());
    viewportLightingSettings(traced, live);
}

void finishViewportFrame(Renderer& renderer) { enterSampleLimitIdle(renderer.accumulatedSamples()); }

bool viewportIdle() { return stillIdleAtSampleLimit(); }

}  // namespace studio
