// The simplest version of what another subsystem provides to the scene build, until it does: the
// start of a streamed scene (the live renderer updates).

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

void Renderer::buildStreamStart(const Asset& scene) {
    scene_.build.streamedScene = true;
    log_stream::writeLine("STREAM START layers=" + std::to_string(scene.materialRows.size() / kMaterialRowWords));
}
