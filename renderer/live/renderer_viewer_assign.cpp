// Studio material assignments: the material lister's assignments become a per-mesh layer
// mapping laid over the host's layers. A mesh's host words are kept the first time a mapping
// touches it, so the faces can always be rewritten from them and go back to them exactly
// when the mapping is removed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

namespace {

std::string emissiveText(std::uint32_t layer) {
    return "Material layer " + std::to_string(layer) + " is emissive; reassigning it needs Update Scene";
}

}  // namespace

ViewerAssignmentReport Renderer::applyViewerAssignments(const std::vector<LayerReassignment>& assignments) {
    if (!live_.liveScene) throw std::runtime_error("Material assignment needs the live scene (not available in this session)");
    const LiveSceneState& s = *live_.liveScene;
    const std::uint64_t layers = s.layerFaceWord.size();
    for (const LayerReassignment& a : assignments)
        for (const std::uint32_t layer : {a.source, a.target})
            if (layer == 0 || layer >= layers)
                throw std::runtime_error("Material assignment names an unknown material layer " + std::to_string(layer));
    std::vector<std::vector<std::uint32_t>> lists = meshLayerLists();
    // A mesh the studio already maps is found by the layers the host gave it.
    for (const auto& [mesh, words] : live_.viewerBaseFaceWords) {
        if (mesh >= lists.size()) continue;
        std::vector<std::uint32_t> own;
        for (const std::uint32_t w : words) own.push_back(w & 0xFFFFu);
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        lists[mesh] = std::move(own);
    }
    std::uint64_t shared = 0;
    const ViewerMeshMapping mapping = countLiveAssignmentLayerUses(assignments, s.instanceMesh, lists, &shared);
    std::uint64_t pairs = 0;
    for (const auto& [mesh, layerPairs] : mapping) {
        for (const auto& [from, to] : layerPairs) {
            for (const std::uint32_t layer : {from, to}) {
                const std::uint64_t word7 = std::uint64_t(layer) * kMaterialRowWords + 7;
                if (word7 < s.materialRows.size() && (s.materialRows[word7] & 1u))
                    throw std::runtime_error(emissiveText(layer));
            }
            if (to >= layers || to >= s.layerUsed.size() || !s.layerUsed[to] ||
                (to < s.layerMixed.size() && s.layerMixed[to]))
                throw std::runtime_error("Material layer " + std::to_string(to) +
                                         " has no single face setup to copy; needs Update Scene");
            ++pairs;
        }
    }
    ViewerAssignmentReport report = applyViewerMeshMapping(mapping);
    report.mapped = pairs;
    report.sharedInstances = shared;
    return report;
}

ViewerAssignmentReport Renderer::applyViewerMeshMapping(const ViewerMeshMapping& mapping) {
    const auto start = std::chrono::steady_clock::now();
    ViewerAssignmentReport report;
    std::vector<std::uint32_t> changedMeshes;
    for (const auto& [mesh, pairs] : mapping) {
        const auto current = live_.viewerMeshMapping.find(mesh);
        if (current == live_.viewerMeshMapping.end() || current->second != pairs) changedMeshes.push_back(mesh);
    }
    for (const auto& [mesh, pairs] : live_.viewerMeshMapping)
        if (!mapping.count(mesh)) changedMeshes.push_back(mesh);
    std::sort(changedMeshes.begin(), changedMeshes.end());

    std::vector<std::uint32_t> rebuild;
    if (live_.liveScene) {
        LiveSceneState& s = *live_.liveScene;
        for (const std::uint32_t mesh : changedMeshes) {
            if (mesh >= s.meshes.size() || s.meshes[mesh].triangleCount == 0) continue;
            const AssetMesh& m = s.meshes[mesh];
            std::vector<std::uint32_t> records = readBufferRange(scene_.materialFaces.get(), 16ull * m.firstTriangle,
                                                                 16ull * m.triangleCount, "Viewer assignment readback");
            auto base = live_.viewerBaseFaceWords.find(mesh);
            if (base == live_.viewerBaseFaceWords.end()) {
                std::vector<std::uint32_t> words(m.triangleCount);
                for (std::uint32_t i = 0; i < m.triangleCount; ++i) words[i] = records[4 * std::size_t(i) + 3];
                base = live_.viewerBaseFaceWords.emplace(mesh, std::move(words)).first;
            }
            static const std::map<std::uint32_t, std::uint32_t> none;
            const auto entry = mapping.find(mesh);
            const std::map<std::uint32_t, std::uint32_t>& pairs = entry == mapping.end() ? none : entry->second;
            std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<FaceRun>> moved;
            bool alphaChanged = false, hiddenChanged = false;
            for (std::uint32_t i = 0; i < m.triangleCount && i < base->second.size(); ++i) {
                std::uint32_t& word = records[4 * std::size_t(i) + 3];
                std::uint32_t wanted = base->second[i];
                const auto to = pairs.find(wanted & 0xFFFFu);
                if (to != pairs.end() && to->second < s.layerFaceWord.size())
                    wanted = to->second | (s.layerFaceWord[to->second] & 0xFFFF0000u);
                if (wanted == word) continue;
                if ((wanted & 0xFFFFu) != (word & 0xFFFFu)) {
                    std::vector<FaceRun>& runs = moved[{word & 0xFFFFu, wanted & 0xFFFFu}];
                    const std::uint32_t face = m.firstTriangle + i;
                    if (!runs.empty() && runs.back().first + runs.back().count == face) ++runs.back().count;
                    else runs.push_back({face, 1});
                }
                alphaChanged |= ((wanted ^ word) & 0x40000000u) != 0;
                word = wanted;
                ++report.faces;
            }
            writeBufferRange(scene_.materialFaces.get(), 16ull * m.firstTriangle, records.data(), records.size() * 4,
                             "Viewer assignment upload");
            for (const auto& [pair, runs] : moved) {
                const auto [from, to] = pair;
                if (from < s.layerFaceRuns.size()) s.layerFaceRuns[from] = subtractRuns(s.layerFaceRuns[from], runs);
                if (to < s.layerFaceRuns.size()) s.layerFaceRuns[to] = unionFaceRuns(s.layerFaceRuns[to], runs);
                hiddenChanged |= s.hiddenLayers.count(from) != s.hiddenLayers.count(to);
            }
            core_.textureCensusRequested = true;
            live_.census.layerListsStale = true;
            if (alphaChanged || hiddenChanged || s.filteredMeshes.count(mesh)) rebuild.push_back(mesh);
            if (entry == mapping.end()) live_.viewerBaseFaceWords.erase(base);
            ++report.meshes;
        }
    }
    live_.viewerMeshMapping = mapping;
    if (!rebuild.empty()) rebuildLiveMeshes(rebuild);
    report.blas = rebuild.size();
    if (report.meshes != 0) restartAccumulation(false);
    report.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f", report.ms);
    log_stream::writeLine("VIEWER ASSIGN meshes=" + std::to_string(report.meshes) + " faces=" +
                          std::to_string(report.faces) + " blas=" + std::to_string(report.blas) +
                          " mapped=" + std::to_string(mapping.size()) + " ms=" + ms);
    return report;
}
