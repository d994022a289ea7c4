// Least forms of what other subsystems provide to the scene build, until they do: the
// caustic generators (the caustics pass) and the start of a streamed scene (the live
// renderer updates).

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

void buildCausticGenerators(Renderer&, const Asset&) {}

void Renderer::buildStreamStart(const Asset& scene) {
    build_.streamedScene = true;
    log_stream::writeLine("STREAM START layers=" + std::to_string(scene.materialRows.size() / kMaterialRowWords));
}
