// The texture census: material layers whose faces lie only on hidden meshes are handed to
// the texture streamer, which may release their textures after an idle delay; the census
// also reports how much geometry is hidden. Runs when a live change asked for it.

#include <algorithm>
#include <numeric>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"

// Works out which material layers are used by hidden meshes only, by marking every layer with
// faces as unused and then clearing those that a visible mesh uses. The result goes to the
// streamer when there is one, and is kept in live_.census either way. The per-mesh layer lists are
// cached there and rebuilt only when stale or when the mesh count changes. The log line is written
// only when its totals change.
void Renderer::censusUnusedTextures() {
    core_.textureCensusRequested = false;
    texture_streaming::Streamer* streamer = scene_.textureStreamer.get();
    const double idleMs = releaseIdleSeconds();
    if (!live_.liveScene || !core_.interactive || !core_.adaptive.enabled || !core_.adaptive.vram || !core_.adaptive.hidden || !(idleMs > 0)) {
        // An empty list withdraws what an earlier census handed over.
        if (streamer) streamer->setUnusedTextures({});
        return;
    }
    if (streamer) streamer->setIdleRelease(idleMs, 64ull << 20);
    const LiveSceneState& s = *live_.liveScene;
    if (live_.census.layerListsStale || live_.census.meshLayers.size() != s.meshes.size()) {
        live_.census.meshLayers = meshLayerLists();
        live_.census.layerListsStale = false;
    }
    std::vector<std::uint8_t> unused(s.layerFaceRuns.size(), 0);
    // Starts at 1, so layer 0 is never reported; a layer without faces is not reported either.
    for (std::size_t layer = 1; layer < unused.size(); ++layer) unused[layer] = s.layerFaceRuns[layer].empty() ? 0 : 1;
    std::vector<std::uint8_t> visible(live_.census.meshLayers.size(), 0);
    const std::size_t instances = std::min(scene_.staticInstances.size(), s.instanceMesh.size());
    for (std::size_t i = 0; i < instances; ++i) {
        // One instance with a non-zero mask makes its mesh visible, even if its other instances
        // are hidden. A mesh without instances counts as hidden.
        if (scene_.staticInstances[i].instanceMask() == 0) continue;
        const std::uint32_t mesh = s.instanceMesh[i];
        if (mesh < visible.size()) visible[mesh] = 1;
    }
    for (std::size_t mesh = 0; mesh < visible.size(); ++mesh)
        if (visible[mesh])
            for (const std::uint32_t layer : live_.census.meshLayers[mesh])
                if (layer < unused.size()) unused[layer] = 0;
    if (streamer) streamer->setUnusedTextures(unused);
    live_.census.lastUnused = unused;
    const std::uint32_t layers = static_cast<std::uint32_t>(std::count(unused.begin(), unused.end(), 1));
    std::uint64_t hidden = 0;
    const std::size_t meshes = std::min(visible.size(), s.meshes.size());
    for (std::size_t mesh = 0; mesh < meshes; ++mesh)
        if (!visible[mesh]) hidden += std::uint64_t(s.meshes[mesh].triangleCount) * 44 + std::uint64_t(s.meshes[mesh].vertexCount) * 12;
    // Skips only the log line, as the streamer already has the new list.
    if (layers == live_.census.lastUnusedLayers && hidden == live_.census.lastHiddenBytes) return;
    live_.census.lastUnusedLayers = layers;
    live_.census.lastHiddenBytes = hidden;
    const std::uint64_t visibleMeshes = std::accumulate(visible.begin(), visible.end(), std::uint64_t(0));
    // The shift rounds down to whole mebibytes: a hidden mesh of 1,000,000 triangles and 500,000
    // vertices gives 50,000,000 bytes and prints 47.
    log_stream::writeLine("TEXTURE UNUSED layers=" + std::to_string(layers) + " of=" + std::to_string(unused.size()) +
                          " visible_meshes=" + std::to_string(visibleMeshes) + " of_meshes=" +
                          std::to_string(visible.size()) + " streamed=" + (streamer ? "1" : "0") +
                          " hidden_geometry_mb=" + std::to_string(hidden >> 20));
}
