/*
 * Turns on emitter sampling for one scene, where the material version decides whether a failure
 * reaches the caller.
 */
#include "studio/scene_emitters.h"

#include <string>

#include "app/process/log_stream.h"
#include "gpu/device_lost.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

void enableSceneEmitters(Renderer& renderer, const Asset& asset) {
    // Outside the try below, so for these two versions an exception of any kind reaches the
    // caller.
    if (asset.materialVersion == 3 || asset.materialVersion == 9) {
        renderer.enableEmitterSampling(asset, false, true, true, false);
        return;
    }
    if (!asset.hasShadowGlass() && !asset.hasEmissiveMaterials()) return;
    try {
        renderer.enableEmitterSampling(asset, false, true, true, false);
    } catch (const gpu::DeviceLost&) {
        // Handlers are tried in order, so this one comes first: a lost device must not end as a
        // log line.
        throw;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("GLASS SHADOWS off: ") + e.what());
    }
}
