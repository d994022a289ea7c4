// Host material assignments: the faces of a mesh move from one material layer to another in
// place. Face records are read back, rewritten with the target layer's setup bits and
// uploaded again; the live state's face runs follow, and a mesh's BLAS is rebuilt only when
// its opacity or hidden faces change (or it already has a filtered BLAS).

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

// Sorted, merged runs of a face list given in ascending order.
void appendFace(std::vector<FaceRun>& runs, std::uint32_t face) {
    // Works with a look at the last run because faces arrive in ascending order: 10, 11, 13 give
    // {10, 2} and {13, 1}.
    if (!runs.empty() && runs.back().first + runs.back().count == face) ++runs.back().count;
    else runs.push_back({face, 1});
}

// The faces of `a` that no run of `b` covers (both sorted and merged).
std::vector<FaceRun> withoutRuns(const std::vector<FaceRun>& a, const std::vector<FaceRun>& b) {
    // Cuts b out of a: {10, 10} without {12, 3} leaves {10, 2} and {15, 5}. Ends are computed in
    // 64 bits so that first plus count can't wrap.
    std::vector<FaceRun> out;
    // Skips runs of b that end before the current position and never moves back, since both lists
    // are sorted. The inner loop uses its own index because one run of b may reach into the next
    // run of a.
    std::size_t k = 0;
    for (const FaceRun& r : a) {
        std::uint64_t at = r.first;
        const std::uint64_t end = std::uint64_t(r.first) + r.count;
        while (k < b.size() && std::uint64_t(b[k].first) + b[k].count <= at) ++k;
        for (std::size_t j = k; j < b.size() && b[j].first < end; ++j) {
            if (b[j].first > at) out.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(b[j].first - at)});
            // Moves past the covered part; max keeps the position from going backwards.
            at = std::max<std::uint64_t>(at, std::uint64_t(b[j].first) + b[j].count);
        }
        if (at < end) out.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)});
    }
    return out;
}

// The union of two sorted run lists, overlapping or touching runs merged.
std::vector<FaceRun> withRuns(const std::vector<FaceRun>& a, const std::vector<FaceRun>& b) {
    // Sorting the joined list lets one pass merge it, as a run can then touch or overlap just the
    // last one written.
    std::vector<FaceRun> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end(), [](const FaceRun& x, const FaceRun& y) {
        return x.first != y.first ? x.first < y.first : x.count < y.count;
    });
    std::vector<FaceRun> out;
    for (const FaceRun& r : all) {
        if (r.count == 0) continue;
        // The >= also joins runs that merely touch: {10, 2} and {12, 3} become {10, 5}.
        if (!out.empty() && std::uint64_t(out.back().first) + out.back().count >= r.first) {
            // Takes the larger end, because a run may lie inside the one before: {10, 10} and {12,
            // 3} still end at 20.
            const std::uint64_t end = std::max<std::uint64_t>(std::uint64_t(out.back().first) + out.back().count,
                                                              std::uint64_t(r.first) + r.count);
            out.back().count = static_cast<std::uint32_t>(end - out.back().first);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// Tests the half-open range from first to end against sorted, merged runs. The search finds the
// first run starting after first, and one step back picks up a run that begins earlier but may
// reach in. Run {10, 5} overlaps 12 to 20, but not 15 to 20.
bool runsOverlap(const std::vector<FaceRun>& runs, std::uint64_t first, std::uint64_t end) {
    auto it = std::upper_bound(runs.begin(), runs.end(), first, [](std::uint64_t v, const FaceRun& r) { return v < r.first; });
    if (it != runs.begin()) --it;
    for (; it != runs.end() && it->first < end; ++it)
        if (std::uint64_t(it->first) + it->count > first) return true;
    return false;
}

}  // namespace

// Returns one list per mesh with its layers in ascending order, as the outer loop goes by layer.
// It is empty without a live scene, and layer 0 is not reported.
std::vector<std::vector<std::uint32_t>> Renderer::meshLayerLists() const {
    if (!live_.liveScene) return {};
    const LiveSceneState& s = *live_.liveScene;
    std::vector<std::vector<std::uint32_t>> lists(s.meshes.size());
    for (std::uint32_t layer = 1; layer < s.layerFaceRuns.size(); ++layer) {
        // A set, so a mesh touched by several runs of one layer gets that layer once.
        std::set<std::uint32_t> meshes;
        for (const FaceRun& run : s.layerFaceRuns[layer]) {
            const std::uint64_t end = std::uint64_t(run.first) + run.count;
            // Finds the last mesh starting at or before the run, then walks on through the meshes
            // that begin inside it. This needs the mesh list sorted by first face.
            auto it = std::upper_bound(s.meshesByFirstFace.begin(), s.meshesByFirstFace.end(), run.first,
                                       [](std::uint32_t v, const auto& p) { return v < p.first; });
            if (it != s.meshesByFirstFace.begin()) --it;
            for (; it != s.meshesByFirstFace.end() && it->first < end; ++it) {
                const AssetMesh& m = s.meshes[it->second];
                // The mesh found by stepping back may end before the run starts, and is then left
                // out.
                if (std::uint64_t(m.firstTriangle) + m.triangleCount > run.first) meshes.insert(it->second);
            }
        }
        for (std::uint32_t m : meshes) lists[m].push_back(layer);
    }
    return lists;
}

// The whole batch is checked before a face record changes, and checkOnly stops after those checks.
// Faces belong to meshes, not instances, so the batch is grouped by mesh and then applied in
// place.
void Renderer::applyLiveAssignments(const std::vector<LiveAssignment>& assignments, bool checkOnly) {
    if (assignments.empty()) return;
    if (!live_.liveScene) throw std::runtime_error("Live material assignment is not available for this scene");
    LiveSceneState& s = *live_.liveScene;
    const std::uint64_t rows = s.materialRows.size() / kMaterialRowWords;
    const std::vector<std::uint32_t>& layerTable = scene_.build.layerHeaders[0];
    // Used for both the source and the target. The layer table has four words per layer, so layer
    // 7 needs at least 32 words; layer 0 is refused.
    auto checkLayer = [&](std::uint32_t a) {
        if (a == 0 || a >= rows || std::uint64_t(4) * a + 3 >= layerTable.size())
            throw std::runtime_error("Assignment names an unknown material layer " + std::to_string(a));
        if (s.materialRows[std::uint64_t(a) * kMaterialRowWords + 7] & 1u)
            throw std::runtime_error("Material layer " + std::to_string(a) + " is emissive; reassigning it needs Update Scene");
        // The same bit that marks a glass face in a face record, taken from the word stored for
        // the layer.
        if (a < s.layerFaceWord.size() && (s.layerFaceWord[a] & 0x10000000u))
            throw std::runtime_error("Material layer " + std::to_string(a) + " is glass; reassigning it needs Update Scene");
    };
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Mesh, then instance, then its pairs of source and target layer.
    std::map<std::uint32_t, std::map<std::uint32_t, Pairs>> grouping;
    for (const LiveAssignment& a : assignments) {
        if (a.instance >= scene_.staticInstances.size() || a.instance >= s.instanceMesh.size())
            throw InstanceTransformError("Assignment names an unknown instance " + std::to_string(a.instance));
        checkLayer(a.from);
        checkLayer(a.layer);
        // The new face words copy their upper 16 bits from the target's shared word, so the target
        // must have faces that agree on one.
        if (a.layer >= s.layerUsed.size() || !s.layerUsed[a.layer] || s.layerMixed[a.layer])
            throw std::runtime_error("Material layer " + std::to_string(a.layer) +
                                     " has no single face setup to copy; needs Update Scene");
        const std::uint32_t mesh = s.instanceMesh[a.instance];
        const AssetMesh& m = s.meshes.at(mesh);
        // A mesh under a studio mapping is judged by the layers the host gave its faces.
        const auto base = live_.viewerBaseFaceWords.find(mesh);
        const bool uses = base != live_.viewerBaseFaceWords.end()
                              ? std::any_of(base->second.begin(), base->second.end(),
                                            [&](std::uint32_t w) { return (w & 0xFFFFu) == a.from; })
                              : a.from < s.layerFaceRuns.size() &&
                                    runsOverlap(s.layerFaceRuns[a.from], m.firstTriangle,
                                                std::uint64_t(m.firstTriangle) + m.triangleCount);
        if (!uses)
            throw std::runtime_error("Instance " + std::to_string(a.instance) + " does not use material layer " +
                                     std::to_string(a.from));
        grouping[mesh][a.instance].emplace_back(a.from, a.layer);
    }
    for (auto& [mesh, byInstance] : grouping) {
        // Sorted so that the order in which the caller lists the pairs doesn't matter. Repeats are
        // kept: an instance that names a pair twice differs from one that names it once, and the
        // batch is refused.
        for (auto& [instance, pairs] : byInstance) std::sort(pairs.begin(), pairs.end());
        const Pairs& first = byInstance.begin()->second;
        for (const auto& [instance, pairs] : byInstance)
            if (pairs != first) throw std::runtime_error("Instances of one mesh need the same material assignment");
        // The start list holds running ends, so starts 0, 2, 5 give mesh 1 three instances. All of
        // them must be in the batch, because rewriting the shared faces changes how each one
        // looks.
        const std::uint64_t total = s.meshInstanceStart[mesh + 1] - s.meshInstanceStart[mesh];
        if (byInstance.size() != total)
            throw std::runtime_error("Instance " + std::to_string(byInstance.begin()->first) + " shares its geometry with " +
                                     std::to_string(total - byInstance.size()) +
                                     " other object(s); assign them too or use Update Scene");
    }
    if (checkOnly) return;
    // A studio mapping over a host-assigned mesh: the host's layers go underneath (the mesh's
    // mapping is lifted, the host batch applied) and the studio mapping is laid back over them.
    // Only a batch that passed the checks gets here, so a refused or check-only call changes nothing.
    if (!live_.viewerMeshMapping.empty()) {
        // A copy, because the calls below change the live mapping while the full one is still
        // needed to restore it.
        const ViewerMeshMapping full = live_.viewerMeshMapping;
        ViewerMeshMapping reduced = full;
        bool removed = false;
        for (const auto& [mesh, byInstance] : grouping) removed |= reduced.erase(mesh) != 0;
        if (removed) {
            applyViewerMeshMapping(reduced);
            try {
                // With the mapping of these meshes lifted, the nested call finds nothing to erase
                // and goes on to the direct path below.
                applyLiveAssignments(assignments, false);
            } catch (...) {
                // Lays the studio mapping back before passing the error on, so a failure doesn't
                // leave it lifted.
                applyViewerMeshMapping(full);
                throw;
            }
            applyViewerMeshMapping(full);
            return;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t faces = 0;
    std::vector<std::uint32_t> rebuild;
    for (const auto& [mesh, byInstance] : grouping) {
        // Drops pairs that name the same layer twice. The pairs are sorted, so if one source has
        // two targets the higher one stays: (3, 5) and (3, 9) map 3 to 9.
        std::map<std::uint32_t, std::uint32_t> mapping;
        for (const auto& [from, layer] : byInstance.begin()->second)
            if (from != layer) mapping[from] = layer;
        // Nothing would change, so the mesh skips the readback and the upload.
        if (mapping.empty()) continue;
        const AssetMesh& m = s.meshes[mesh];
        // Reads just this mesh's records, 16 bytes per face, so the indices below count from the
        // mesh's first face.
        std::vector<std::uint32_t> records = readBufferRange(scene_.materialFaces.get(), 16ull * m.firstTriangle,
                                                             16ull * m.triangleCount, "Live assignment readback");
        // The moved faces by source and target, kept in live face numbers and ascending order as
        // the run helpers need.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<FaceRun>> changed;
        bool alphaChanged = false, hiddenChanged = false;
        for (std::uint32_t i = 0; i < m.triangleCount; ++i) {
            std::uint32_t& w = records[4 * std::size_t(i) + 3];
            // The lookup uses the layer a face had before, and a face is visited once, so 3 to 5
            // and 5 to 3 in one batch swap the two layers.
            const auto it = mapping.find(w & 0xFFFFu);
            if (it == mapping.end()) continue;
            // With a target word of 0x40000009, a face 0x00000005 becomes 0x40000009. Bit 30 then
            // differs, which marks the mesh's opacity as changed.
            const std::uint32_t next = (s.layerFaceWord[it->second] & 0xFFFF0000u) | it->second;
            appendFace(changed[{it->first, it->second}], m.firstTriangle + i);
            alphaChanged |= ((w ^ next) & 0x40000000u) != 0;
            w = next;
            ++faces;
        }
        writeBufferRange(scene_.materialFaces.get(), 16ull * m.firstTriangle, records.data(), records.size() * 4,
                         "Live assignment upload");
        // Keeps the face runs in step with the records just written, since later checks and layer
        // lists read the runs. The groups have no face in common, so a swap comes out right
        // whichever pair is handled first.
        for (const auto& [pair, runs] : changed) {
            s.layerFaceRuns[pair.first] = withoutRuns(s.layerFaceRuns[pair.first], runs);
            s.layerFaceRuns[pair.second] = withRuns(s.layerFaceRuns[pair.second], runs);
            // Differs when exactly one of the two layers is hidden, meaning that faces appear or
            // disappear.
            hiddenChanged |= s.hiddenLayers.count(pair.first) != s.hiddenLayers.count(pair.second);
        }
        core_.textureCensusRequested = true;
        live_.census.layerListsStale = true;
        if (alphaChanged || hiddenChanged || s.filteredMeshes.count(mesh)) rebuild.push_back(mesh);
    }
    // One call for the whole batch, made after the records and runs of all its meshes are up to
    // date.
    if (!rebuild.empty()) rebuildLiveMeshes(rebuild);
    restartAccumulation(false);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The face count covers rewritten records only, while the mesh count includes meshes that
    // needed no change.
    log_stream::writeLine("LIVE ASSIGN instances=" + std::to_string(assignments.size()) + " meshes=" +
                          std::to_string(grouping.size()) + " faces=" + std::to_string(faces) + " blas=" +
                          std::to_string(rebuild.size()) + " ms=" + log_stream::formatDefault(ms));
}
