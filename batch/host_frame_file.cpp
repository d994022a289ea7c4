#include "batch/host_frame_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "live/host_frame_state.h"
#include "live/material_apply.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace batch {

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Host frame file not found: " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Host frame file not found: " + path.string());
    return bytes;
}

// The renderer moves a batch only after its own checks, but the deformation goes first: a
// duplicate instance must be refused before any mesh changes.
void checkTransforms(Renderer& renderer, const std::vector<InstanceTransform>& transforms) {
    distinctInstanceIds(transforms);
    renderer.checkLiveTransforms(transforms);
}

// The first eight refusals of the process are logged; later ones are only dropped.
void logSkippedMaterials(const std::vector<std::string>& refused) {
    static std::size_t logged = 0;
    for (const std::string& text : refused)
        if (logged < 8) {
            ++logged;
            log_stream::writeLine("HOST FRAME MATERIAL SKIPPED " + log_stream::escapeValue(text));
        }
}

}  // namespace

void applyHostFrameFile(Renderer& renderer, const std::filesystem::path& path,
                        const std::vector<MaterialOverride>* materialOverrides) {
    // 1, 2. The whole file first; reading it is not part of the timed work.
    const std::string text = readWholeFile(path);
    const auto start = std::chrono::steady_clock::now();
    // 3. Parsed whole before anything changes.
    const HostFrameState state = parseHostFrameState(text, [&](std::uint32_t instance) {
        return static_cast<int>(renderer.deformVertexCount(instance));
    });
    // 4. The material edits the renderer would refuse are dropped (unless strict).
    std::vector<std::string> refused;
    const std::vector<LiveMaterialEdit> materials = applyMaterialEditsLeniently(renderer, state.materials, &refused);
    logSkippedMaterials(refused);
    // 5. Every list is checked before any of them is applied.
    renderer.applyHostDeformation(state.meshes, true);
    applyLiveMaterials(renderer, materials, true);
    renderer.applyLiveVisibility(state.visibility, true);
    if (!state.transforms.empty()) checkTransforms(renderer, state.transforms);
    // 6. Applied in a fixed order.
    renderer.applyHostDeformation(state.meshes, false);
    // The apply pass re-applies the renderer's current overrides on top of the host's values:
    // the project's list as its preparation applied it (with overrides of studio materials moved
    // onto their layers), which the raw list would undo.
    (void)materialOverrides;
    if (!materials.empty()) applyLiveMaterials(renderer, materials, false);
    renderer.applyLiveVisibility(state.visibility, false);
    if (!state.transforms.empty()) renderer.applyInstanceTransforms(state.transforms);
    // 7. Only the vertices a payload carries count, not the whole mesh of a sparse one.
    std::size_t vertices = 0;
    for (const HostMeshDeform& m : state.meshes) vertices += m.positions.size() / 3;
    // 8.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char line[256];
    std::snprintf(line, sizeof line,
                  "HOST FRAME frame=%.6g meshes=%zu vertices=%zu materials=%zu visibility=%zu transforms=%zu bytes=%zu "
                  "ms=%.3f",
                  state.frame, state.meshes.size(), vertices, materials.size(), state.visibility.size(),
                  state.transforms.size(), text.size(), ms);
    log_stream::writeLine(line);
}

}  // namespace batch
