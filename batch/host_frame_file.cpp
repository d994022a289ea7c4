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
#include "renderer/instance_transform_checks.h"
#include "renderer/renderer.h"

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
    // 4. Host material values need the renderer's live material updates.
    (void)materialOverrides;
    if (!state.materials.empty())
        throw std::runtime_error("Host frame material edits cannot be applied yet: the live material updates of the "
                                 "renderer are not built.");
    // 5. Every list is checked before any of them is applied.
    renderer.applyHostDeformation(state.meshes, true);
    renderer.applyLiveVisibility(state.visibility, true);
    if (!state.transforms.empty()) checkTransforms(renderer, state.transforms);
    // 6. Applied in a fixed order.
    renderer.applyHostDeformation(state.meshes, false);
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
                  state.frame, state.meshes.size(), vertices, std::size_t(0), state.visibility.size(),
                  state.transforms.size(), text.size(), ms);
    log_stream::writeLine(line);
}

}  // namespace batch
