// Proxy frames: the geometry of an animated proxy mesh is swapped in place for a baked frame
// bundle. Each mesh's frames go into a slot at the end of the geometry buffers (reused while
// a frame fits), a new BLAS is built for the frame and every instance of the mesh points at
// it. With a live state the per-layer face runs follow the new faces, the faces keep their
// layer's metal flag, and a mesh with hidden-layer faces or a private BLAS goes through the
// live mesh rebuild, so overrides hold across a swap.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/live/add_bundle.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/single_mesh_blas.h"

namespace {

constexpr std::uint64_t kAddressLimit = 4294967294ull;
constexpr std::uint32_t kMetalBit = 1u << 29;
constexpr std::uint8_t kGlassFlag = 1, kEmitterFlag = 2;

struct LoadedFrame {
    std::uint32_t mesh = 0;
    AddBundle bundle;
    std::vector<std::uint32_t> instances;
    std::filesystem::path path;
    std::uint32_t slotIndex = 0;  // into the call's slot list
    AssetMesh oldRow{};
    bool opaque = true;
};

}  // namespace

bool Renderer::applyProxyFrames(const std::vector<ProxyFrame>& frames, std::string* error) {
    using sgpu::ResourceStates;
    if (frames.empty()) return true;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::uint32_t>& layerTable = scene_.build.layerHeaders[0];
    const bool octahedral = layerTable.size() >= 2 && layerTable[1] == 1;
    LiveSceneState* live = live_.liveScene.get();
    std::vector<AssetMesh>& rows = live ? live->meshes : scene_.build.meshRecords;
    // Faces may name the layers the scene has rows for (live layers included once in use),
    // never the reserved rows or the record pool behind them.
    const std::uint64_t layerCount =
        live ? std::min(live->layerFaceRuns.size(), live->layerFaceWord.size()) : scene_.build.materialRowCount;

    std::vector<LoadedFrame> loaded;
    try {
        std::set<std::uint32_t> handled;
        for (const ProxyFrame& f : frames) {
            if (f.mesh >= rows.size() || f.mesh >= scene_.blas.size())
                throw std::runtime_error("Proxy frame names mesh " + std::to_string(f.mesh) + " outside this scene");
            if (!handled.insert(f.mesh).second) continue;
            const auto slot = live_.proxySlots.find(f.mesh);
            if (slot != live_.proxySlots.end() && slot->second.bundle == f.bundle) continue;
            LoadedFrame frame;
            frame.mesh = f.mesh;
            frame.path = f.bundle;
            frame.bundle = readAddBundle(f.bundle, octahedral);
            if (frame.bundle.meshes.size() != 1 || !frame.bundle.layerRows.empty())
                throw std::runtime_error("Proxy frame bundle must hold one mesh of session layers");
            const std::vector<std::uint32_t>& records = frame.bundle.faceRecords;
            for (std::size_t k = 3; k < records.size(); k += 4) {
                const std::uint32_t layer = records[k] & 0xFFFFu;
                if (layer != 0 && layer >= layerCount)
                    throw std::runtime_error("Proxy frame names material layer " + std::to_string(layer) +
                                             " outside this scene");
                if (records[k] & 0x40000000u) frame.opaque = false;
            }
            if (live) {
                for (std::uint32_t k = live->meshInstanceStart[f.mesh]; k < live->meshInstanceStart[f.mesh + 1]; ++k)
                    frame.instances.push_back(live->meshInstances[k]);
            } else {
                for (std::size_t i = 0; i < scene_.instanceMesh.size(); ++i)
                    if (scene_.instanceMesh[i] == f.mesh) frame.instances.push_back(static_cast<std::uint32_t>(i));
            }
            loaded.push_back(std::move(frame));
        }
    } catch (const std::exception& refusal) {
        if (error) *error = refusal.what();
        log_stream::writeLine(std::string("PROXY FRAME refused: ") + log_stream::escapeValue(refusal.what()));
        return false;
    }
    if (loaded.empty()) return true;

    // Slots: reuse the mesh's slot when the frame fits, else a new one with a quarter headroom.
    sgpu::Resource* buffers[5] = {scene_.vertexBuffer.get(), scene_.indexBuffer.get(), scene_.faceColours.get(), scene_.materialFaces.get(),
                                  scene_.shadingNormals.get()};
    std::uint64_t capacity[5];
    for (int b = 0; b < 5; ++b) capacity[b] = live ? live->bufferBytes[b] : (buffers[b] ? buffers[b]->getDesc().width : 0);
    const std::uint64_t oldV = live ? live->vertexCount : scene_.build.vertexCount;
    const std::uint64_t oldF = live ? live->faceCount : scene_.build.faceCount;
    std::uint64_t V = oldV, F = oldF;
    std::vector<ProxySlot> slots;
    std::uint64_t newSlots = 0;
    for (LoadedFrame& frame : loaded) {
        const AddMeshRecord& m = frame.bundle.meshes[0];
        const auto found = live_.proxySlots.find(frame.mesh);
        ProxySlot slot;
        if (found != live_.proxySlots.end() && found->second.vertexCapacity >= m.vertexCount &&
            found->second.faceCapacity >= m.faceCount) {
            slot = found->second;
        } else {
            const std::uint64_t vc = std::uint64_t(m.vertexCount) + m.vertexCount / 4;
            const std::uint64_t fc = std::uint64_t(m.faceCount) + m.faceCount / 4;
            if (V + vc > kAddressLimit || F + fc > kAddressLimit) {
                if (error) *error = "Proxy frames exceed the geometry the viewer can address";
                return false;
            }
            slot.firstVertex = static_cast<std::uint32_t>(V);
            slot.firstFace = static_cast<std::uint32_t>(F);
            slot.vertexCapacity = static_cast<std::uint32_t>(vc);
            slot.faceCapacity = static_cast<std::uint32_t>(fc);
            V += vc;
            F += fc;
            ++newSlots;
        }
        slot.bundle = frame.path;
        frame.slotIndex = static_cast<std::uint32_t>(slots.size());
        slots.push_back(slot);
    }

    // The faces take the metal flag their layer shows now (a metal override holds across
    // frames), and the cut-out flag of a layer that an opacity override made partly opaque.
    if (live)
        for (LoadedFrame& frame : loaded)
            for (std::size_t k = 3; k < frame.bundle.faceRecords.size(); k += 4) {
                std::uint32_t& word = frame.bundle.faceRecords[k];
                const std::uint32_t layer = word & 0xFFFFu;
                if (layer == 0 || layer >= live->layerUsed.size() || !live->layerUsed[layer]) continue;
                word = (word & ~kMetalBit) | (live->layerFaceWord[layer] & kMetalBit);
                if (live->partlyOpaqueLayers.count(layer)) {
                    word |= 0x40000000u;
                    frame.opaque = false;
                }
            }

    const std::size_t keptBefore = core_.keptAlive.size();
    resetCommandList();
    const std::uint64_t grownBytes = growLiveGeometry(oldV, oldF, V, F, capacity);
    if (grownBytes) releaseStaleStreamGeometry();  // a streamed scene's replaced buffers go

    std::uint64_t uploadBytes = 0;
    for (LoadedFrame& frame : loaded) {
        const ProxySlot& slot = slots[frame.slotIndex];
        const AddBundle& b = frame.bundle;
        const std::uint64_t v = slot.firstVertex, f = slot.firstFace;
        recordLiveUpload(scene_.vertexBuffer.get(), v * 12, b.vertices.data(), b.vertices.size() * 4);
        recordLiveUpload(scene_.indexBuffer.get(), f * 12, b.indices.data(), b.indices.size() * 4);
        recordLiveUpload(scene_.faceColours.get(), f * 4, b.faceColours.data(), b.faceColours.size() * 4);
        recordLiveUpload(scene_.materialFaces.get(), f * 16, b.faceRecords.data(), b.faceRecords.size() * 4);
        recordLiveUpload(scene_.shadingNormals.get(), f * 12, b.normals.data(), b.normals.size() * 4);
        uploadBytes += 4 * (b.vertices.size() + b.indices.size() + b.faceColours.size() + b.faceRecords.size() +
                            b.normals.size());
        frame.oldRow = rows[frame.mesh];
        AssetMesh& row = rows[frame.mesh];
        row.firstVertex = slot.firstVertex;
        row.firstTriangle = slot.firstFace;
        row.vertexCount = b.meshes[0].vertexCount;
        row.triangleCount = b.meshes[0].faceCount;
    }

    std::vector<std::uint32_t> firsts(2 * rows.size());
    for (std::size_t m = 0; m < rows.size(); ++m) {
        firsts[2 * m] = rows[m].firstVertex;
        firsts[2 * m + 1] = rows[m].firstTriangle;
    }
    if (scene_.meshFirstEntries) core_.transient.push_back(std::move(scene_.meshFirstEntries));
    scene_.meshFirstEntries = uploadBuffer(firsts.data(), firsts.size() * 4, "mesh ranges (proxy frames)");

    std::vector<ResourceRef> built(loaded.size()), scratch(loaded.size());
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        const LoadedFrame& frame = loaded[k];
        const ProxySlot& slot = slots[frame.slotIndex];
        sgpu::GeometryDesc geometry;
        geometry.type = sgpu::GeometryType::Triangles;
        geometry.flags = frame.opaque ? sgpu::GeometryFlags::Opaque : sgpu::GeometryFlags::None;
        geometry.triangles.transform3x4 = 0;
        geometry.triangles.indexFormat = sgpu::Format::R32_UINT;
        geometry.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
        geometry.triangles.indexCount = 3 * frame.bundle.meshes[0].faceCount;
        geometry.triangles.vertexCount = frame.bundle.meshes[0].vertexCount;
        geometry.triangles.indexBuffer = scene_.indexBuffer->getGPUVirtualAddress() + 12ull * slot.firstFace;
        geometry.triangles.vertexBuffer = {scene_.vertexBuffer->getGPUVirtualAddress() + 12ull * slot.firstVertex, 12};
        const sgpu::BuildRaytracingAccelerationStructureInputs inputs = singleMeshBlasInputs(&geometry);
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
        const std::string name = "proxy frame BLAS mesh " + std::to_string(frame.mesh);
        built[k] = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                ResourceStates::RaytracingAccelerationStructure, true, name.c_str());
        const std::string scratchName = name + " scratch";
        scratch[k] = createBuffer(std::max<std::uint64_t>(pre.scratchDataSizeInBytes, 256), sgpu::HeapType::Default,
                                  ResourceStates::UnorderedAccess, true, scratchName.c_str());
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = inputs;
        build.destAccelerationStructureData = built[k]->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = scratch[k]->getGPUVirtualAddress();
        core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
        uavBarrier(built[k].get());
    }
    submitAndWait();
    if (core_.keptAlive.size() > keptBefore)
        core_.keptAlive.erase(core_.keptAlive.begin() + static_cast<std::ptrdiff_t>(keptBefore), core_.keptAlive.end());
    releaseKeptResources(core_.uploadStaging);
    scratch.clear();

    for (const LoadedFrame& frame : loaded) live_.proxySlots[frame.mesh] = slots[frame.slotIndex];

    std::vector<std::uint32_t> rebuild;
    if (live) {
        LiveSceneState& s = *live;
        s.vertexCount = V;
        s.faceCount = F;
        for (int b = 0; b < 5; ++b) s.bufferBytes[b] = capacity[b];
        for (const LoadedFrame& frame : loaded) {
            const std::uint32_t m = frame.mesh;
            const AssetMesh& row = s.meshes[m];
            std::erase_if(s.meshesByFirstFace, [m](const auto& entry) { return entry.second == m; });
            if (row.triangleCount) s.meshesByFirstFace.emplace_back(row.firstTriangle, m);
            if (m < s.meshHasAlpha.size()) s.meshHasAlpha[m] = frame.opaque ? 0 : 1;
            // The face runs describe the faces as they are now: the old range leaves every
            // layer, the frame's faces join their layers at the slot.
            const std::vector<FaceRun> oldRange{{frame.oldRow.firstTriangle, frame.oldRow.triangleCount}};
            std::map<std::uint32_t, std::vector<FaceRun>> added;
            bool hidden = false;
            for (std::uint32_t i = 0; i < row.triangleCount; ++i) {
                const std::uint32_t word = frame.bundle.faceRecords[4 * std::size_t(i) + 3];
                const std::uint32_t layer = word & 0xFFFFu;
                hidden |= s.hiddenLayers.count(layer) != 0;
                if (layer == 0) continue;
                std::vector<FaceRun>& runs = added[layer];
                const std::uint32_t face = row.firstTriangle + i;
                if (!runs.empty() && runs.back().first + runs.back().count == face) ++runs.back().count;
                else runs.push_back({face, 1});
                if (layer >= s.layerUsed.size()) continue;
                if (!s.layerUsed[layer]) {
                    s.layerUsed[layer] = 1;
                    s.layerFaceWord[layer] = word;
                } else if (((word ^ s.layerFaceWord[layer]) & 0xFFFF0000u & ~kMetalBit) != 0 &&
                           layer < s.layerMixed.size()) {
                    s.layerMixed[layer] = 1;
                }
            }
            if (frame.oldRow.triangleCount)
                for (std::vector<FaceRun>& runs : s.layerFaceRuns)
                    if (!runs.empty()) runs = subtractRuns(runs, oldRange);
            for (const auto& [layer, runs] : added) s.layerFaceRuns[layer] = unionFaceRuns(s.layerFaceRuns[layer], runs);
            if (hidden || s.filteredMeshes.count(m)) rebuild.push_back(m);
        }
        std::sort(s.meshesByFirstFace.begin(), s.meshesByFirstFace.end());
        core_.textureCensusRequested = true;
        live_.census.layerListsStale = true;
    } else {
        scene_.build.vertexCount = V;
        scene_.build.faceCount = F;
    }

    // Every instance of a swapped mesh points at the frame's BLAS; a mesh that had a private
    // live BLAS keeps the frame's as its saved scene BLAS until the live rebuild decides.
    bool fullRebuild = false, dynamicChanged = false, glassChanged = false, emitters = false;
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        const LoadedFrame& frame = loaded[k];
        const std::uint32_t m = frame.mesh;
        if (live) {
            const auto saved = live->filteredMeshes.find(m);
            if (saved != live->filteredMeshes.end()) {
                core_.transient.push_back(std::move(saved->second));
                saved->second = built[k];
            }
        }
        if (scene_.blas[m]) core_.transient.push_back(std::move(scene_.blas[m]));
        scene_.blas[m] = built[k];
        // A host deformation's copy describes the geometry that left: the next one starts afresh.
        if (live_.deform) {
            const auto entry = live_.deform->entries.find(m);
            if (entry != live_.deform->entries.end()) {
                if (entry->second.blas) core_.transient.push_back(std::move(entry->second.blas));
                live_.deform->entries.erase(entry);
            }
        }
        if (m < core_.evicted.size()) core_.evicted[m] = 0;
        const sgpu::GpuVirtualAddress address = built[k]->getGPUVirtualAddress();
        for (const std::uint32_t i : frame.instances) {
            if (i >= scene_.staticInstances.size()) continue;
            scene_.staticInstances[i].accelerationStructure = address;
            const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), i);
            if (it != scene_.top.dynamicIds.end() && *it == i) {
                scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()].accelerationStructure = address;
                dynamicChanged = true;
                markStaticInstanceDirty(i);
            } else if (scene_.top.staticUpdatable) {
                markStaticInstanceDirty(i);
            } else {
                fullRebuild = true;
            }
            const std::uint8_t flags = i < lights_.emitters.dependencyFlags.size() ? lights_.emitters.dependencyFlags[i] : 0;
            if (flags & kGlassFlag) {
                auto& glass = lights_.emitters.glassInstances;
                const auto g = std::lower_bound(glass.begin(), glass.end(), i,
                                                [](const auto& entry, std::uint32_t id) { return entry.first < id; });
                if (g != glass.end() && g->first == i) {
                    g->second = address;
                    glassChanged = true;
                }
            }
            if (flags & kEmitterFlag) emitters = true;
        }
    }
    if (!scene_.top.staticUpdatable) {
        if (fullRebuild || dynamicChanged) rebuildTopLevel(scene_.top.dynamicIds, scene_.top.dynamicDescs);
    } else if (dynamicChanged) {
        writeDynamicDescriptors();
    }
    if (glassChanged) {
        try {
            refreshLiveDependents(kGlassFlag, false);
        } catch (const std::exception& e) {
            log_stream::writeLine(std::string("PROXY FRAME shadow glass kept the previous TLAS: ") +
                                  log_stream::escapeValue(e.what()));
        }
    }
    // Hidden-layer faces leave the frame's BLAS, and a private BLAS is rebuilt for the new faces.
    if (!rebuild.empty()) rebuildLiveMeshes(rebuild);
    // A studio mapping on a swapped mesh is laid over the frame's own words again.
    if (live) {
        const ViewerMeshMapping full = live_.viewerMeshMapping;
        bool remap = false;
        for (const LoadedFrame& frame : loaded) {
            live_.viewerBaseFaceWords.erase(frame.mesh);
            remap |= live_.viewerMeshMapping.erase(frame.mesh) != 0;
        }
        if (remap) applyViewerMeshMapping(full);
    }
    restartAccumulation(false);

    for (const LoadedFrame& frame : loaded) {
        const ProxySlot& slot = slots[frame.slotIndex];
        log_stream::writeLine("PROXY FRAME mesh=" + std::to_string(frame.mesh) +
                              " vertices=" + std::to_string(frame.bundle.meshes[0].vertexCount) +
                              " faces=" + std::to_string(frame.bundle.meshes[0].faceCount) +
                              " slot_vertex=" + std::to_string(slot.firstVertex) +
                              " bundle=" + log_stream::escapeValue(frame.path.filename().string()));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log_stream::writeLine("PROXY FRAMES applied=" + std::to_string(loaded.size()) +
                          " new_slots=" + std::to_string(newSlots) + " grown_bytes=" + std::to_string(grownBytes) +
                          " upload_bytes=" + std::to_string(uploadBytes) +
                          (emitters ? " emitters=kept-export-frame" : "") + " ms=" + log_stream::formatDefault(ms));
    return true;
}
