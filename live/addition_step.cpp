/*
 * Applies one recorded addition to the renderer, then collects the id range it got and the
 * renderer's live light materials into the result.
 */
#include "live/addition_step.h"

#include "renderer/renderer.h"

LiveAdditionResult applyRecordedAddition(Renderer& renderer, const LiveAddition& addition) {
    LiveAdditionResult result;
    renderer.applyLiveAdditions(addition.bundles, false, &result.first, &result.count, addition.hidden);
    for (const LiveLightMaterial& light : renderer.liveLightMaterials())
        result.lightMaterials.push_back({light.name, light.layer});
    return result;
}
