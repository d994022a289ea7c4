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

// An edit that restarts the accumulation (a material assignment, clay, a moved object) wakes a
// view resting at its sample limit, as a camera or lighting change does: resting, the view
// traces no frame that would show it.
bool viewportIdle(const Renderer& renderer) {
    const FrameDriverState& frame = renderer.frameState();
    if (idleAtSampleLimit() && (!frame.accumulation.historyValid || frame.objectMovedPending)) leaveSampleLimitIdle();
    return stillIdleAtSampleLimit();
}

}  // namespace studio
