#include "studio/tools/viewport_frame.h"

#include "app/records/lighting_words.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/selection_outline.h"
#include "studio/tools/view_modes.h"
#include "ui/queue/queue_thumbnails.h"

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
// traces no frame that would show it. So does a queued job of the current view, which takes
// the view's next frame as its thumbnail.
bool viewportIdle(const Renderer& renderer) {
    const FrameDriverState& frame = renderer.frameState();
    const bool thumbnailWaits = render_queue::queueWaitsForThumbnailView(
        session_state::liveCamera(), session_state::liveLightingSettings()[lighting::word::fieldOfView]);
    if (idleAtSampleLimit() && (!frame.accumulation.historyValid || frame.objectMovedPending || thumbnailWaits))
        leaveSampleLimitIdle();
    return stillIdleAtSampleLimit();
}

}  // namespace studio
