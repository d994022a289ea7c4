/*
 * Hands one batch of pending timeline edits to the renderer, transforms before lights, and keeps a
 * failure from reaching the session loop.
 */
#include "studio/session/animation_step.h"

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "ui/timeline/timeline_apply.h"

#include <exception>

namespace studio {

void applyAnimationUpdates(Renderer& renderer) {
    timeline::PendingAnimationUpdates updates;
    timeline::takePendingAnimationUpdates(updates);
    if (!updates.taken) return;
    // One try covers both kinds: if the transforms throw, the lights of this batch are skipped
    // too.
    try {
        if (!updates.transforms.empty()) {
            std::vector<InstanceTransform> batch;
            batch.reserve(updates.transforms.size());
            // The renderer takes its own transform type, so each timeline entry is rebuilt as one.
            for (const anim::InstanceTransform& t : updates.transforms) batch.push_back({t.instance, t.worldFromObject});
            renderer.applyInstanceTransforms(batch);
        }
        if (!updates.lights.empty()) renderer.applyLiveLights(updates.lights, false);
    } catch (const std::exception& e) {
        log_stream::Line("ANIMATION APPLY failed").text("error", e.what()).write();
    }
}

}  // namespace studio
