#include "batch/batch_render.h"

#include "scene/asset.h"

#include <filesystem>
#include <stdexcept>

// The batch road runs as far as its subsystems exist: the scene is loaded and checked for
// real, then the run stops with one sentence saying where.
int runBatchRender(const std::string&, const std::string& scenePath, const std::string&, const std::string&,
                   const BatchOptions&) {
    std::filesystem::path scene(scenePath);
    if (scene.extension() == ".pstudio")
        throw std::runtime_error(
            "Batch rendering of a project file stops before loading: the batch renderer that reads projects is not "
            "built yet.");
    Asset asset(scene);
    throw std::runtime_error(
        "Batch rendering stops after loading the scene: the renderer that builds and traces frames is not built "
        "yet.");
}
