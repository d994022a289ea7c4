/*
 * Connects the card thumbnail decision to the studio's idle state and the render queue, and turns
 * a presented frame into a stored picture when the drawn camera asks for one.
 */
#include "studio/session/card_thumbnail_step.h"

#include <utility>
#include <vector>

#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/session/steps.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/queue/queue_thumbnails.h"

void installCardThumbnailHooks() {
    cameras::CardThumbnailHooks hooks;
    hooks.idleAtSampleLimit = [] { return studio::stillIdleAtSampleLimit(); };
    hooks.queueWaitsForView = render_queue::queueWaitsForThumbnailView;
    hooks.offerToQueue = [](const std::vector<std::uint8_t>& png) { render_queue::storeQueueJobThumbnail(png); };
    cameras::setCardThumbnailHooks(std::move(hooks));
}

void offerFrameAsCardThumbnail(Renderer& renderer, StudioShell& shell, const CameraState& drawn) {
    // The field of view comes from the live lighting settings, not from the drawn camera, and is
    // passed to the decision with the sample count.
    const float fieldOfView = session_state::liveLightingSettings()[lighting::word::fieldOfView];
    if (!drawn.needsCardThumbnail(fieldOfView, renderer.accumulatedSamples())) return;
    std::vector<std::uint8_t> png;
    runGuardedStep(SessionStep::CameraThumbnail, shell, [&] { png = renderer.cardThumbnailPng(); });
    // After a failed capture png is still empty and is stored that way.
    cameras::storeCameraThumbnail(std::move(png));
}
