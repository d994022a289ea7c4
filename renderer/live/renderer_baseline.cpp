// The live baseline: the CPU picture of the built scene that live edits change in place,
// with room reserved for live layers, live material records and added instances, and the
// static top level made patchable.

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "renderer/renderer.h"
#include "scene/parallel_scene_read.h"

namespace {

// Layer slots are added on top of the layers the scene already uses, and the total with them must
// stay below kLayerLimit or the reserve is not made.
constexpr std::uint32_t kReservedLayers = 256;
constexpr std::uint64_t kLayerLimit = 60000;
constexpr std::uint64_t kRecordPoolWords = 4096;
constexpr std::uint64_t kMaterialWordLimit = 16777216;
constexpr std::size_t kInstanceReserve = 65536;

// The setting is read once, on the first call, and kept for the life of the process, so a later
// change has no effect.
bool baselineTimingOn() {
    static const bool on = assetTimingEnabled();
    return on;
}

// One timing line: the whole milliseconds since the previous one.
void timingLine(std::chrono::steady_clock::time_point& mark, const char* phase) {
    if (!baselineTimingOn()) return;
    const auto now = std::chrono::steady_clock::now();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - mark).count();
    log_stream::writeLine(std::string("LIVE BASELINE TIMING ") + phase + " ms=" + std::to_string(ms));
    // The mark takes the time read before the line was written, so the cost of logging counts
    // towards the next phase.
    mark = now;
}

// Clearing the two low bits gives the whole 32-bit words that fit: 10 bytes become 8, and 8 stay
// 8.
std::uint64_t roundDown4(std::uint64_t bytes) { return bytes & ~std::uint64_t(3); }

}  // namespace

// A layer qualifies only if it has a face word, at least one run of faces and no mixed mark. The
// strict form also rejects it when bit 0x40 of word 24 in its material row is set, or either of
// two bits in its face word. A layer past the end of layerMixed counts as not mixed.
bool LiveSceneState::canCopyLayerSetup(std::uint32_t layer, bool strict) const {
    if (layer >= layerFaceWord.size()) return false;
    if (layer >= layerFaceRuns.size() || layerFaceRuns[layer].empty()) return false;
    if (layer < layerMixed.size() && layerMixed[layer]) return false;
    if (!strict) return true;
    const std::uint64_t word24 = std::uint64_t(layer) * kMaterialRowWords + 24;
    if (word24 < materialRows.size() && (materialRows[word24] & 0x40u)) return false;
    return (layerFaceWord[layer] & 0x18000000u) == 0;
}

// Gathers everything into a state object held only here and hands it to live_ near the end, so the
// tables must be complete before that point. The asset is only read; what later edits need is
// copied out of it.
void Renderer::prepareLiveBaseline(const Asset& asset) {
    auto mark = std::chrono::steady_clock::now();
    auto state = std::make_shared<LiveSceneState>();
    LiveSceneState& s = *state;
    const std::uint64_t overrideValue = asset.bsdfRecordWords;

    s.materialRows = asset.materialRows;
    // The extension follows the rows without a gap, so its words are addressed by the same running
    // index as the rows.
    s.materialRows.insert(s.materialRows.end(), asset.materialExtension.begin(), asset.materialExtension.end());
    std::vector<std::uint32_t>& rendererLayerWords = scene_.build.layerHeaders[0];
    s.layerWords = rendererLayerWords;

    const std::uint64_t rowCount = asset.materialRows.size() / kMaterialRowWords;
    std::shared_ptr<const LiveLayerFaces> faces = asset.layerFaces;
    // Face tables that came with the asset are used only when they fit its face and row counts;
    // otherwise they are built again from the asset.
    if (!faces || !layerFacesFit(*faces, asset.faceRecords.size(), rowCount)) faces = makeLiveLayerFaces(asset);
    s.layerFaceWord = faces->layerFaceWord;
    s.layerMixed = faces->layerMixed;
    s.layerFaceRuns = faces->layerFaceRuns;
    s.layerUsed = faces->layerUsed;
    timingLine(mark, "layers");

    // The reserve: 256 live layers, then the live record pool.
    const auto reserveSwitch = switches::text("HALCYTE_LIVE_RESERVE");
    // Layers already appended or prepared for the viewer rule out the reserve, as does the switch
    // set to exactly "0". Unset or any other text leaves it on.
    const bool skipReserve = live_.viewerLayersAppended || live_.viewerLayersPrepared || (reserveSwitch && *reserveSwitch == "0");
    std::vector<std::uint32_t> grownLayerWords;
    bool growLayerWords = false;
    if (!skipReserve) {
        // Rounds up, so a partly filled last row still counts as a layer and the reserve starts on
        // a row boundary behind it.
        const std::uint64_t g = (s.materialRows.size() + kMaterialRowWords - 1) / kMaterialRowWords;
        // With 256 slots to add, the largest count that passes is 59743, giving a capacity of
        // 59999. Above that the layer counts and the pool are left as the state was created.
        if (g + kReservedLayers < kLayerLimit) {
            s.baseLayerCount = s.layersInUse = static_cast<std::uint32_t>(g);
            s.layerCapacity = static_cast<std::uint32_t>(g + kReservedLayers);
            s.materialRows.resize((g + kReservedLayers) * kMaterialRowWords, 0);
            s.recordPoolNext = s.materialRows.size();
            // When the pool would reach the word limit it is not added, and recordPoolNext equals
            // recordPoolEnd, which reads as an empty pool.
            if (s.recordPoolNext + kRecordPoolWords < kMaterialWordLimit)
                s.materialRows.resize(s.materialRows.size() + kRecordPoolWords, 0);
            s.recordPoolEnd = s.materialRows.size();
            // The header table holds four words per layer. It is grown in a separate copy, so the
            // renderer's own table stays as it was until the state is installed.
            const std::size_t wanted = std::size_t(s.layerCapacity) * 4;
            if (rendererLayerWords.size() < wanted) {
                grownLayerWords = rendererLayerWords;
                grownLayerWords.resize(wanted, 0);
                growLayerWords = true;
            }
            const std::size_t tableLength = growLayerWords ? grownLayerWords.size() : rendererLayerWords.size();
            if (s.layerWords.size() < tableLength) s.layerWords.resize(tableLength, 0);
        }
    }

    s.baselineMasks.reserve(scene_.staticInstances.size());
    for (const RaytracingInstanceDesc& d : scene_.staticInstances) s.baselineMasks.push_back(static_cast<std::uint8_t>(d.instanceMask()));
    s.baselineLights = lights_.lights.sceneLights;
    s.meshes = asset.meshes;

    const std::size_t meshCount = s.meshes.size();
    s.instanceMesh.resize(asset.instances.size());
    // Builds one flat list of instances grouped by mesh: counts go one slot late, then a running
    // sum turns them into starts. With three meshes and instances using meshes 0, 2, 0, the counts
    // 0,2,0,1 become starts 0,2,2,3, and the list is 0,2,1.
    s.meshInstanceStart.assign(meshCount + 1, 0);
    for (std::size_t i = 0; i < asset.instances.size(); ++i) {
        const std::uint32_t m = asset.instances[i].idAndMask & 0xFFFFFFu;
        s.instanceMesh[i] = m;
        // An instance whose mesh number is out of range keeps its entry in instanceMesh but
        // appears in no mesh's list; the same test guards the fill below.
        if (m < meshCount) ++s.meshInstanceStart[m + 1];
    }
    for (std::size_t m = 0; m < meshCount; ++m) s.meshInstanceStart[m + 1] += s.meshInstanceStart[m];
    s.meshInstances.resize(s.meshInstanceStart[meshCount]);
    {
        // One write cursor per mesh, starting at its range. The last start is left out because it
        // only marks the end of the list.
        std::vector<std::uint32_t> next(s.meshInstanceStart.begin(), s.meshInstanceStart.end() - 1);
        for (std::size_t i = 0; i < s.instanceMesh.size(); ++i) {
            const std::uint32_t m = s.instanceMesh[i];
            if (m < meshCount) s.meshInstances[next[m]++] = static_cast<std::uint32_t>(i);
        }
    }
    timingLine(mark, "instances");

    s.meshHasAlpha.assign(meshCount, 0);
    for (std::size_t m = 0; m < meshCount; ++m)
        if (s.meshes[m].triangleCount) s.meshesByFirstFace.emplace_back(s.meshes[m].firstTriangle, static_cast<std::uint32_t>(m));
    const std::uint64_t faceTotal = asset.faceRecords.size() / 4;
    // Meshes can be scanned in parallel because each task writes only its own element. The end is
    // clamped to the records present, and one face with the bit set decides the mesh.
    tbb::parallel_for(std::size_t(0), meshCount, [&](std::size_t m) {
        const AssetMesh& mesh = s.meshes[m];
        const std::uint64_t end = std::min<std::uint64_t>(faceTotal, std::uint64_t(mesh.firstTriangle) + mesh.triangleCount);
        for (std::uint64_t f = mesh.firstTriangle; f < end; ++f)
            if (asset.faceRecords[4 * f + 3] & 0x40000000u) {
                s.meshHasAlpha[m] = 1;
                break;
            }
    });
    std::sort(s.meshesByFirstFace.begin(), s.meshesByFirstFace.end());

    s.vertexCount = asset.positions.size() / 3;
    s.faceCount = faceTotal;
    s.bufferBytes[kLivePositions] = roundDown4(asset.positions.size() * 4);
    s.bufferBytes[kLiveIndices] = roundDown4(asset.indices.size() * 4);
    s.bufferBytes[kLiveColours] = roundDown4(asset.faceColours.size() * 4);
    s.bufferBytes[kLiveFaceRecords] = roundDown4(asset.faceRecords.size() * 4);
    s.bufferBytes[kLiveNormals] = roundDown4(asset.shadingNormals.size() * 4);
    // A streamed scene's buffers hold what their committed capacity allows.
    const sgpu::Resource* geometry[5] = {scene_.vertexBuffer.get(), scene_.indexBuffer.get(), scene_.faceColours.get(),
                                         scene_.materialFaces.get(), scene_.shadingNormals.get()};
    for (int k = 0; k < 5; ++k) {
        bool found = false;
        // The reserved capacity can only raise the size computed from the asset, never lower it,
        // and buffers reported as not found keep that size.
        const std::uint64_t capacity = streamGeometryCapacity(geometry[k], &found, 1);
        if (found) s.bufferBytes[k] = std::max(s.bufferBytes[k], capacity);
    }

    // Room for added instances, so that appending never moves the descriptor list.
    scene_.staticInstances.reserve(scene_.staticInstances.size() + kInstanceReserve);
    timingLine(mark, "alpha+reserve");

    // Nothing of the renderer changed up to here; from now on the new state is in place.
    if (growLayerWords) rendererLayerWords = std::move(grownLayerWords);
    live_.materialOverrideValue = overrideValue;
    live_.liveScene = std::move(state);
    // Runs after live_.liveScene is set, so it already sees the new state.
    makeStaticUpdatable();
    timingLine(mark, "static-tlas");
}

std::vector<std::uint32_t> Renderer::liveInstanceMeshes() const {
    return live_.liveScene ? live_.liveScene->instanceMesh : std::vector<std::uint32_t>{};
}

// On false, mesh and row are left untouched. The optional list is cleared and then filled by a
// scan of the whole table, in ascending order and including the instance asked about, so pass null
// when it is not needed.
bool Renderer::meshOfInstance(std::uint32_t instance, std::uint32_t& mesh, AssetMesh& row,
                              std::vector<std::uint32_t>* instances) const {
    // Both tables are picked by the same test, so a mesh number is never looked up in rows from
    // the other source.
    const std::vector<std::uint32_t>& table = live_.liveScene ? live_.liveScene->instanceMesh : scene_.instanceMesh;
    const std::vector<AssetMesh>& rows = live_.liveScene ? live_.liveScene->meshes : scene_.build.meshRecords;
    if (instance >= table.size()) return false;
    const std::uint32_t m = table[instance];
    if (m >= rows.size()) return false;
    mesh = m;
    row = rows[m];
    if (instances) {
        instances->clear();
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i] == m) instances->push_back(static_cast<std::uint32_t>(i));
    }
    return true;
}

void Renderer::setLivePositionBytes(std::uint64_t bytes) {
    if (live_.liveScene) live_.liveScene->bufferBytes[kLivePositions] = bytes;
}
