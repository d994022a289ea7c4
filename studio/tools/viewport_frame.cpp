#include "studio/tools/viewport_frame.h"

#include "app/process/log_stream.h"
#include "app/records/lighting_words.h"
#include "renderer/core/frame_settings.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/selection_outline.h"
#include "studio/tools/view_modes.h"
#include "ui/queue/queue_thumbnails.h"

#include <cstring>
#include <stdexcept>

namespace studio {
namespace {

// The post-process pass again on the resting picture (the denoised one while it shows), with
// the post words of `traced`: no sample is traced.
void showPostEditAtRest(Renderer& renderer, const LightingSettings& traced) {
    if (renderer.idleImageShown())
        renderer.presentIdleDenoised(traced);
    else
        renderer.updatePostOnly(traced);
    setRestingLighting(traced);
    log_stream::Line("VIEWER IDLE post").field("samples", renderer.accumulatedSamples()).write();
}

}  // namespace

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

void finishViewportFrame(Renderer& renderer, const LightingSettings& traced) {
    // An idle sample is traced in bands over several frames, its count rising with the first:
    // the view rests once the last band is traced.
    const FrameDriverState& frame = renderer.frameState();
    if (frame.accumulation.idle && frame.bands.bandIndex != 0) return;
    enterSampleLimitIdle(renderer.accumulatedSamples(), traced);
}

void presentOutlineAtRest(Renderer& renderer) {
    renderer.setOutlineStrength(selectionOutlineAlpha());
    renderer.presentSelectionOutline();
}

RestingEdit restingEdit(const LightingSettings& shown, const LightingSettings& traced) {
    if (std::memcmp(shown.words.data(), traced.words.data(), sizeof shown.words) == 0) return RestingEdit::None;
    return sameExceptPostOnly(shown, traced) ? RestingEdit::Post : RestingEdit::Trace;
}

// An edit that restarts the accumulation (a material assignment, clay, a moved object) wakes a
// view resting at its sample limit, as a camera or lighting change does: resting, the view
// traces no frame that would show it. So does a frame drawn at rest that restarted it (a host's
// edit): the view traces on to its limit. What the viewport traces with beside the live
// lighting (the panorama preview, the render frame's widened field of view) wakes it too, and
// so does a queued job of the current view, which takes the view's next frame as its thumbnail.
bool viewportIdle(Renderer& renderer) {
    if (!idleAtSampleLimit()) return false;
    const FrameDriverState& frame = renderer.frameState();
    const bool thumbnailWaits = render_queue::queueWaitsForThumbnailView(
        session_state::liveCamera(), session_state::liveLightingSettings()[lighting::word::fieldOfView]);
    if (!frame.accumulation.historyValid || frame.objectMovedPending || thumbnailWaits ||
        renderer.accumulatedSamples() < effectiveSampleLimit()) {
        leaveSampleLimitIdle();
        return false;
    }
    if (!stillIdleAtSampleLimit()) return false;
    LightingSettings traced;
    viewportLightingSettings(traced, shellState().lighting);
    switch (restingEdit(restingLighting(), traced)) {
        case RestingEdit::None:
            break;
        case RestingEdit::Post:
            showPostEditAtRest(renderer, traced);
            break;
        case RestingEdit::Trace:
            leaveSampleLimitIdle();
            return false;
    }
    return true;
}

}  // namespace studio
