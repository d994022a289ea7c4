// Live additions: the objects of add bundles join the running scene without a rebuild. All
// bundles are read and checked first; then the layers are created from the reserve, the
// geometry is appended to the live buffers, each new mesh gets its own BLAS and each new
// instance a descriptor in the spare slots behind the scene's, and the live bookkeeping
// (meshes, face runs, instance lists) follows.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "image/half_float.h"
#include "renderer/live/addition_check.h"
#include "renderer/live/composites.h"
#include "renderer/live/feature_switches.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/single_mesh_blas.h"

namespace {

// Face records are four words long. The fourth holds the material layer in its low 16 bits and
// flags such as this bit and the next in the bits above, so a layer change must keep or rewrite
// the upper half on purpose.
constexpr std::uint32_t kCutoutBit = 1u << 30;
constexpr std::uint32_t kGlassBit = 1u << 28;
// Separate bits of one byte in dependencyFlags: glass is set when an instance joins, and the
// emitter bit is or-ed in later, so an instance can carry both (3).
constexpr std::uint8_t kGlassFlag = 1, kEmitterFlag = 2;

// HALCYTE_LIVE_ADD_BOUNDS: on unless its value is exactly "0".
bool liveAddBoundsEnabled() {
    // Read once, on the first call; a later change of the environment has no effect. An unset
    // variable, an empty value and "00" all count as on.
    static const bool on = [] {
        const char* v = std::getenv("HALCYTE_LIVE_ADD_BOUNDS");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return on;
}

// Copies the bits instead of casting the pointer, which would break the aliasing rules: 0x3F800000
// gives 1.0.
float floatOf(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Uses the steady clock, so a change of the system time can't distort the measured span.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The tint of an emissive layer: its emission colour over the largest component.
LiveLightMaterial lightMaterial(std::uint32_t layer, const std::string& name, const std::uint32_t* row) {
    // Starts as white, which is what a row keeps when its largest component is zero, negative or
    // not finite.
    LiveLightMaterial light{layer, name, 1, 1, 1};
    const float r = floatOf(row[4]), g = floatOf(row[5]), b = floatOf(row[6]);
    const float top = std::max({r, g, b});
    if (std::isfinite(top) && top > 0) {
        // An emission of (2, 1, 0.5) gives (1, 0.5, 0.25). A negative component becomes 0, and so
        // does a NaN one, because std::max returns its first argument when the comparison fails.
        light.red = std::max(0.0f, r / top);
        light.green = std::max(0.0f, g / top);
        light.blue = std::max(0.0f, b / top);
    }
    return light;
}

}  // namespace

// Adds the bundles in the given order. With checkOnly it returns after the checks. With hidden the
// instances join with a zero mask and the accumulated image is kept. The two output pointers may
// be null; they are written near the end, so an empty folder list, a check or an exception leaves
// them as they were.
void Renderer::applyLiveAdditions(const std::vector<std::filesystem::path>& folders, bool checkOnly,
                                  std::uint32_t* firstInstance, std::uint32_t* instanceCount, bool hidden) {
    using sgpu::ResourceStates;
    if (folders.empty()) return;
    // Refused before a folder is opened, because new instances are added through the dynamic
    // descriptor lists further down.
    if (!live_.liveScene || !scene_.top.staticUpdatable)
        throw std::runtime_error("Adding objects live is not available for this scene");
    LiveSceneState& s = *live_.liveScene;

    // Phase 1: read and check every bundle; nothing changes.
    const std::vector<std::uint32_t>& layerTable = scene_.build.layerHeaders[0];
    // A table shorter than two words counts as not octahedral.
    const bool octahedral = layerTable.size() >= 2 && layerTable[1] == 1;
    const auto start = std::chrono::steady_clock::now();
    // Needs both the switch and emitter sampling already running; when false, phase 6 is skipped
    // as a whole.
    const bool emittersAllowed = liveAddEmittersEnabled() && lights_.emitters.on;
    // Phase 4 keeps pointers into this vector and its elements, so it must not grow or be
    // reordered once that phase has begun.
    std::vector<AddBundle> bundles;
    bundles.reserve(folders.size());
    for (const std::filesystem::path& folder : folders) bundles.push_back(readAddBundle(folder, octahedral));
    // The check works from these counts and the hidden layer set as they stand before the call.
    // The totals it returns set the new geometry size in phase 4, so they must match what the
    // bundles really append.
    LiveAdditionCheckTables tables;
    tables.materialRows = s.materialRows;
    tables.hiddenLayers = &s.hiddenLayers;
    tables.layersInUse = s.layersInUse;
    tables.layerCapacity = s.layerCapacity;
    tables.dynamicInstances = scene_.top.dynamicIds.size();
    tables.vertexCount = s.vertexCount;
    tables.faceCount = s.faceCount;
    tables.emittersAllowed = emittersAllowed;
    tables.mapsAvailable = liveMapsAvailable();
    const LiveAdditionTotals totals = checkLiveAdditions(bundles, tables);
    if (checkOnly) return;

    // Phase 2: layers from the reserve, and the bundles' faces moved onto them.
    live_.addedMaterials.clear();
    // Both lists describe the latest real addition. A checkOnly call has returned by now and
    // leaves the earlier contents in place.
    live_.liveLightMaterials.clear();
    bool anyLayerRow = false;
    for (AddBundle& b : bundles) {
        // Maps a layer number used inside this bundle to the live layer reserved for it. It is
        // made anew per bundle, so two bundles may use the same number for different materials.
        std::map<std::uint32_t, std::uint32_t> layerOf;
        std::vector<std::uint32_t> created;
        for (std::size_t i = 0; i < b.layerRows.size(); ++i) {
            const AddLayerRow& row = b.layerRows[i];
            const std::uint32_t layer = reserveLiveMaterialLayer(row);
            // A bundle may carry fewer material rows than layers; the layers past the end skip
            // this step.
            if (i < b.materialRows.size()) applyAddedMaterialRow(layer, b.materialRows[i]);
            layerOf[row.layer] = layer;
            created.push_back(layer);
            live_.addedMaterials.push_back({row.name, layer});
            // Taken after the layer is reserved and its row applied, and used for this layer
            // alone, so the pointer doesn't outlive a later change of the table.
            const std::uint32_t* r = &s.materialRows[std::size_t(layer) * kMaterialRowWords];
            // Bit 0 of word 7 marks an emissive row. Flags 0x01 are listed as a light material,
            // while 0x41 is left out because bit 6 is set too.
            if ((r[7] & 1u) && !(r[7] & 0x40u)) live_.liveLightMaterials.push_back(lightMaterial(layer, row.name, r));
            anyLayerRow = true;
        }
        if (!b.compositeOffsets.empty())
            applyLiveComposites(*this, b.compositeOffsets, b.compositeRows, b.maskPaths, created, layerOf);
        if (!layerOf.empty())
            for (std::size_t k = 3; k < b.faceRecords.size(); k += 4) {
                // Keeps the flags and swaps the layer: with layer 5 mapped to 812, 0x40000005
                // becomes 0x4000032C. A word is looked up once, so a new number that equals
                // another key of the map is not mapped again. Layers outside the map keep their
                // number and refer to the scene's own.
                std::uint32_t& w = b.faceRecords[k];
                const auto it = layerOf.find(w & 0xFFFFu);
                if (it != layerOf.end()) w = (w & 0xFFFF0000u) | it->second;
            }
    }
    if (anyLayerRow) {
        // A copy, so the argument stays intact while the call works on the tables it came from.
        const std::vector<MaterialOverride> current = live_.materialTables.currentOverrides;
        applyMaterialOverrides(current, false);
        updateSceneFeatures();
    }
    // Covers reading, checking and layer creation; the geometry work below shows up just in the
    // total time.
    const double readMs = msSince(start);

    // Phase 3: a face of a layer whose faces share one word takes that word's flags, so
    // overrides shown on the layer (metal, cutout) hold on the new faces.
    for (AddBundle& b : bundles)
        for (std::size_t k = 3; k < b.faceRecords.size(); k += 4) {
            std::uint32_t& w = b.faceRecords[k];
            // This must come before phase 4, which uploads these words and derives the cutout and
            // glass state from them. If layer 7 shares the word 0x40000007, a bundle face
            // 0x00000007 takes that word and makes its mesh a cutout one. Layer 0, layers without
            // faces so far and mixed layers keep the bundle's flags.
            const std::uint32_t l = w & 0xFFFFu;
            if (l != 0 && l < s.layerUsed.size() && s.layerUsed[l] && !(l < s.layerMixed.size() && s.layerMixed[l]))
                w = (s.layerFaceWord[l] & 0xFFFF0000u) | l;
        }

    // Phase 4: geometry, structures and descriptors in one command list.
    const std::uint64_t V0 = s.vertexCount, F0 = s.faceCount;
    // M0 and I0 are the indices of the first new mesh and instance. They must be taken before
    // anything is appended, since later steps turn a live index into a local one by subtracting
    // them.
    const std::size_t M0 = s.meshes.size();
    const std::uint32_t I0 = static_cast<std::uint32_t>(scene_.staticInstances.size());
    const std::uint64_t V = V0 + totals.vertices, F = F0 + totals.faces;
    // Marks the end of the list so that, after the wait, just the entries added by this call are
    // dropped.
    const std::size_t keptBefore = core_.keptAlive.size();
    resetCommandList();
    // Must come before the uploads and the structure builds, because both read the scene's buffer
    // pointers, which growth may replace.
    const std::uint64_t grownBytes = growLiveGeometry(V0, F0, V, F, s.bufferBytes);
    if (grownBytes) releaseStaleStreamGeometry();  // a streamed scene's replaced buffers go

    // A mesh on its way into the scene. The row uses live vertex and face numbers, while bundle
    // and local lead back to the source arrays, which use the bundle's own numbers.
    struct NewMesh {
        AssetMesh row;
        bool cutout = false, glass = false;
        const AddBundle* bundle = nullptr;
        std::uint32_t local = 0;  // index within its bundle
    };
    std::vector<NewMesh> newMeshes;
    // Running ends of the live geometry; they move forward by one bundle at the end of each round.
    std::uint64_t Vb = V0, Fb = F0;
    const std::uint64_t wholeRows = s.materialRows.size() / kMaterialRowWords;
    for (const AddBundle& b : bundles) {
        // Vertices take 12 bytes, and a face takes 12 bytes of indices, 4 of colour, 16 of record
        // and 12 of normals, so with Fb at 1000 the records start at byte 16000. Indices go up
        // unchanged because they count from the first vertex of their mesh.
        recordLiveUpload(scene_.vertexBuffer.get(), Vb * 12, b.vertices.data(), b.vertices.size() * 4);
        recordLiveUpload(scene_.indexBuffer.get(), Fb * 12, b.indices.data(), b.indices.size() * 4);
        recordLiveUpload(scene_.faceColours.get(), Fb * 4, b.faceColours.data(), b.faceColours.size() * 4);
        recordLiveUpload(scene_.materialFaces.get(), Fb * 16, b.faceRecords.data(), b.faceRecords.size() * 4);
        recordLiveUpload(scene_.shadingNormals.get(), Fb * 12, b.normals.data(), b.normals.size() * 4);
        for (std::size_t j = 0; j < b.meshes.size(); ++j) {
            const AddMeshRecord& m = b.meshes[j];
            NewMesh n;
            // Moves the start from bundle to live numbering: a mesh at face 10 of a bundle placed
            // at face 1000 begins at face 1010.
            n.row.firstVertex = static_cast<std::uint32_t>(m.firstVertex + Vb);
            n.row.firstTriangle = static_cast<std::uint32_t>(m.firstFace + Fb);
            n.row.vertexCount = m.vertexCount;
            n.row.triangleCount = m.faceCount;
            n.bundle = &b;
            n.local = static_cast<std::uint32_t>(j);
            // One matching face is enough to mark the whole mesh. Glass needs the face bit and
            // also bit 0 of word 19 in the layer's row; the bound check keeps a layer beyond the
            // table from being looked up.
            for (std::uint64_t f = m.firstFace; f < std::uint64_t(m.firstFace) + m.faceCount; ++f) {
                const std::uint32_t w = b.faceRecords[4 * f + 3], l = w & 0xFFFFu;
                n.cutout |= (w & kCutoutBit) != 0;
                n.glass |= (w & kGlassBit) && l < wholeRows && (s.materialRows[l * kMaterialRowWords + 19] & 1u);
            }
            newMeshes.push_back(n);
        }
        Vb += b.vertices.size() / 3;
        Fb += b.faceRecords.size() / 4;
    }

    // Two words per mesh, first vertex then first face, old meshes before new ones, so the entry
    // of mesh m sits at 2m and 2m + 1. The table is written out in full instead of being extended.
    std::vector<std::uint32_t> firsts(2 * (M0 + newMeshes.size()));
    for (std::size_t m = 0; m < M0; ++m) {
        firsts[2 * m] = s.meshes[m].firstVertex;
        firsts[2 * m + 1] = s.meshes[m].firstTriangle;
    }
    for (std::size_t j = 0; j < newMeshes.size(); ++j) {
        firsts[2 * (M0 + j)] = newMeshes[j].row.firstVertex;
        firsts[2 * (M0 + j) + 1] = newMeshes[j].row.firstTriangle;
    }
    // The old buffer is handed to the transient list instead of being released by the assignment
    // below.
    if (scene_.meshFirstEntries) core_.transient.push_back(std::move(scene_.meshFirstEntries));
    scene_.meshFirstEntries = uploadBuffer(firsts.data(), firsts.size() * 4, "mesh ranges (live additions)");

    // Holds the scratch buffers until the wait is over; the GPU still works in them while the
    // recorded builds run.
    std::vector<ResourceRef> scratch;
    for (std::size_t j = 0; j < newMeshes.size(); ++j) {
        const NewMesh& n = newMeshes[j];
        sgpu::GeometryDesc geometry;
        geometry.type = sgpu::GeometryType::Triangles;
        // Opaque geometry skips any-hit shaders, so a mesh with a cutout face has to go without
        // the flag for its cutouts to be tested.
        geometry.flags = n.cutout ? sgpu::GeometryFlags::None : sgpu::GeometryFlags::Opaque;
        geometry.triangles.transform3x4 = 0;
        geometry.triangles.indexFormat = sgpu::Format::R32_UINT;
        geometry.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
        geometry.triangles.indexCount = 3 * n.row.triangleCount;
        geometry.triangles.vertexCount = n.row.vertexCount;
        // Both addresses start at the mesh itself, which is why its indices can count from zero.
        geometry.triangles.indexBuffer = scene_.indexBuffer->getGPUVirtualAddress() + 12ull * n.row.firstTriangle;
        geometry.triangles.vertexBuffer = {scene_.vertexBuffer->getGPUVirtualAddress() + 12ull * n.row.firstVertex, 12};
        // Takes the address of the local description, which therefore has to stay in scope until
        // the build is recorded.
        const sgpu::BuildRaytracingAccelerationStructureInputs inputs = singleMeshBlasInputs(&geometry);
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
        const std::string name = "live added BLAS mesh " + std::to_string(scene_.blas.size());
        ResourceRef built = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                         ResourceStates::RaytracingAccelerationStructure, true, name.c_str());
        const std::string scratchName = name + " scratch";
        // At least 256 bytes, so a tiny reported size still gives a usable buffer.
        scratch.push_back(createBuffer(std::max<std::uint64_t>(pre.scratchDataSizeInBytes, 256), sgpu::HeapType::Default,
                                       ResourceStates::UnorderedAccess, true, scratchName.c_str()));
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = inputs;
        build.destAccelerationStructureData = built->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = scratch.back()->getGPUVirtualAddress();
        core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
        // Makes later commands in the same list wait for the build's writes.
        uavBarrier(built.get());
        // Appended in mesh order: the instance loop below looks up a structure by live mesh index,
        // so this list must hold one entry per mesh.
        scene_.blas.push_back(std::move(built));
    }

    // Descriptors: ids continue the list; the spare slots reserved by the baseline keep the
    // list in place while it grows.
    std::uint32_t clipperMask = 0;
    // Collects the enabled clippers in list mode 1 that name instances, from the first eight:
    // clippers 0 and 3 give 9. The same mask goes to all instances added here.
    for (std::size_t c = 0; c < frame_.clipperList.size() && c < 8; ++c) {
        const Clipper& k = frame_.clipperList[c];
        if (k.present && k.enabled && k.listMode == 1 && !k.instances.empty()) clipperMask |= 1u << c;
    }
    // The mesh of each new instance in order of addition, so entry k belongs to instance I0 + k.
    // Phases 5 and 6 rely on this.
    std::vector<std::uint32_t> newInstanceMesh;
    bool glassJoined = false;
    std::uint32_t meshBase = static_cast<std::uint32_t>(M0);
    for (const AddBundle& b : bundles) {
        for (const AddInstance& instance : b.instances) {
            // Instance records name a mesh within their bundle; meshBase shifts that to the live
            // number.
            const std::uint32_t m = meshBase + instance.mesh;
            const std::uint32_t id = static_cast<std::uint32_t>(scene_.staticInstances.size());
            // A glass mesh counts as glass here when the scene already has glass instances;
            // otherwise its instance gets no glass flag and the full mask.
            const bool glass = newMeshes[m - M0].glass && !lights_.emitters.glassInstances.empty();
            // An instance is hit when its mask shares a bit with the ray's mask, so 0x80 limits
            // glass to rays that carry bit 7.
            const std::uint8_t visibleMask = (lights_.emitters.occluder && glass) ? 0x80 : 0xFF;
            RaytracingInstanceDesc d{};
            // The source has twelve floats in row order, so row 1, column 3 is element 7.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) d.transform[r][c] = instance.transform[4 * r + c];
            // The mask fills the top 8 bits and the id the low 24: id 5 gives 0xFF000005 when
            // visible and 0x00000005 when hidden. A zero mask is hit by no ray.
            d.idAndMask = (std::uint32_t(hidden ? 0 : visibleMask) << 24) | (id & 0xFFFFFFu);
            d.contributionAndFlags = clipperMask & 0xFFFFFFu;
            d.accelerationStructure = scene_.blas[m]->getGPUVirtualAddress();
            if (hidden) {
                if (s.hiddenInstances.size() <= id) s.hiddenInstances.resize(id + 1, 0);
                s.hiddenInstances[id] = 1;
            }
            scene_.staticInstances.push_back(d);
            std::uint8_t flag = 0;
            if (glass) {
                // The structure address is stored next to the id for the shadow glass scene, which
                // is rebuilt after the wait.
                lights_.emitters.glassInstances.emplace_back(id, d.accelerationStructure);
                flag = kGlassFlag;
                glassJoined = true;
            }
            // Sizing the list to exactly id entries first makes the following push land at index
            // id, even if the list was shorter before. The instance flags and instance meshes
            // below use the same pattern.
            lights_.emitters.dependencyFlags.resize(id, 0);
            lights_.emitters.dependencyFlags.push_back(flag);
            scene_.build.instanceFlags.resize(id, 0);
            scene_.build.instanceFlags.push_back(0);
            live_.liveHidden.resize(id + 1, 0);
            // Ids and descriptors are parallel lists and have to be appended together.
            scene_.top.dynamicIds.push_back(id);
            scene_.top.dynamicDescs.push_back(d);
            scene_.instanceMesh.resize(id, 0);
            scene_.instanceMesh.push_back(m);
            s.instanceMesh.push_back(m);
            // Keeps the visible mask for a hidden instance too, so the value isn't lost behind the
            // zero mask.
            s.baselineMasks.push_back(visibleMask);
            newInstanceMesh.push_back(m);
        }
        meshBase += static_cast<std::uint32_t>(b.meshes.size());
    }
    if (scene_.instanceToMeshBuffer) core_.transient.push_back(std::move(scene_.instanceToMeshBuffer));
    scene_.instanceToMeshBuffer = uploadBuffer(scene_.instanceMesh.data(), scene_.instanceMesh.size() * 4, "instance meshes (live additions)");

    // The bounds table is extended just when it holds six floats for every earlier mesh and the
    // instance list has the expected length; otherwise it stays untouched, since boxes appended to
    // an incomplete table would belong to the wrong meshes.
    if (liveAddBoundsEnabled() && scene_.build.meshBounds.size() == 6 * M0 && scene_.instanceMesh.size() == I0 + newInstanceMesh.size()) {
        for (const NewMesh& n : newMeshes) {
            // Three minima, then three maxima. A mesh without vertices keeps the zero box.
            float box[6] = {0, 0, 0, 0, 0, 0};
            const AddMeshRecord& m = n.bundle->meshes[n.local];
            for (std::uint64_t v = m.firstVertex; v < std::uint64_t(m.firstVertex) + m.vertexCount; ++v)
                for (int k = 0; k < 3; ++k) {
                    const float p = n.bundle->vertices[3 * v + k];
                    // The first vertex seeds the box, so the zeros above don't widen it: x values
                    // 3 and 5 give 3 to 5, not 0 to 5.
                    const bool first = v == m.firstVertex;
                    box[k] = first ? p : std::min(box[k], p);
                    box[3 + k] = first ? p : std::max(box[3 + k], p);
                }
            scene_.build.meshBounds.insert(scene_.build.meshBounds.end(), box, box + 6);
        }
    }

    // The releases that follow depend on this wait, because the recorded copies and builds use
    // those buffers until the GPU is done.
    submitAndWait();
    if (core_.keptAlive.size() > keptBefore)
        core_.keptAlive.erase(core_.keptAlive.begin() + static_cast<std::ptrdiff_t>(keptBefore), core_.keptAlive.end());
    releaseKeptResources(core_.uploadStaging);
    scratch.clear();
    // Comes after the wait because it needs the new structures to be built.
    if (glassJoined) rebuildShadowGlassScene();

    // Phase 5: bookkeeping.
    for (std::size_t j = 0; j < newMeshes.size(); ++j) {
        const std::uint32_t m = static_cast<std::uint32_t>(M0 + j);
        const NewMesh& n = newMeshes[j];
        s.meshes.push_back(n.row);
        // A mesh without faces is left out; it would share its first face with the next mesh and
        // disturb lookups by face.
        if (n.row.triangleCount) s.meshesByFirstFace.emplace_back(n.row.firstTriangle, m);
        s.meshHasAlpha.push_back(n.cutout ? 1 : 0);
        // Instances are grouped by mesh, and the start list holds running ends: after starts 0 and
        // 2, a new mesh with three instances adds 5. Meshes must therefore be handled in order,
        // and one without instances still adds its entry.
        for (std::size_t k = 0; k < newInstanceMesh.size(); ++k)
            if (newInstanceMesh[k] == m) s.meshInstances.push_back(I0 + static_cast<std::uint32_t>(k));
        s.meshInstanceStart.push_back(static_cast<std::uint32_t>(s.meshInstances.size()));
        if (scene_.build.meshRecords.size() == m) scene_.build.meshRecords.push_back(n.row);
    }
    // Lookups by face do a binary search on this list, so it has to be sorted again.
    std::sort(s.meshesByFirstFace.begin(), s.meshesByFirstFace.end());
    // Follows the live face number through the bundles in the order they were uploaded; a face of
    // layer 0 still advances it.
    std::uint64_t f = F0;
    for (const AddBundle& b : bundles)
        for (std::size_t k = 3; k < b.faceRecords.size(); k += 4, ++f) {
            const std::uint32_t w = b.faceRecords[k], l = w & 0xFFFFu;
            if (l == 0) continue;
            // These three lists share one index and grow together.
            if (s.layerUsed.size() <= l) {
                s.layerUsed.resize(l + 1, 0);
                s.layerMixed.resize(l + 1, 0);
                s.layerFaceWord.resize(l + 1, 0);
            }
            if (s.layerFaceRuns.size() <= l) s.layerFaceRuns.resize(l + 1);
            // The first face of a layer sets its shared word. A later face with other flags, such
            // as 0x00000007 after 0x40000007, marks the layer as mixed, and it then can't be the
            // target of an assignment.
            if (!s.layerUsed[l]) {
                s.layerUsed[l] = 1;
                s.layerFaceWord[l] = w;
            } else if (s.layerFaceWord[l] != w) {
                s.layerMixed[l] = 1;
            }
            std::vector<FaceRun>& runs = s.layerFaceRuns[l];
            // Face numbers rise throughout, so a look at the last run is enough: {100, 5} followed
            // by face 105 becomes {100, 6}, and the runs stay sorted.
            if (!runs.empty() && std::uint64_t(runs.back().first) + runs.back().count == f) ++runs.back().count;
            else runs.push_back({static_cast<std::uint32_t>(f), 1});
        }
    core_.textureCensusRequested = true;
    live_.census.layerListsStale = true;
    // Moved forward at this late point because the steps above still need the old counts as the
    // start of the new data.
    s.vertexCount = V;
    s.faceCount = F;
    writeDynamicDescriptors();

    // Phase 6: the new emissive faces join emitter sampling; a failure keeps the lists as they
    // were and is logged, the addition stands.
    std::uint64_t emitterInstances = 0, emitterFaces = 0;
    if (emittersAllowed) {
        EmissiveSources& sources = lights_.emitters.sources;
        // Both source lists are just appended to below, so cutting them back to these sizes undoes
        // the whole attempt.
        const std::size_t listsBefore = sources.lists.size(), instancesBefore = sources.instances.size();
        // The emissive list of each new mesh, or -1 if it has none. Instances of one mesh share
        // its list.
        std::vector<std::int64_t> listOf(newMeshes.size(), -1);
        for (std::size_t j = 0; j < newMeshes.size(); ++j) {
            const NewMesh& n = newMeshes[j];
            const AddMeshRecord& m = n.bundle->meshes[n.local];
            std::vector<EmissiveTriangle> list;
            for (std::uint32_t t = 0; t < m.faceCount; ++t) {
                const std::uint64_t face = std::uint64_t(m.firstFace) + t;
                const std::uint32_t* record = n.bundle->faceRecords.data() + 4 * face;
                const std::uint32_t l = record[3] & 0xFFFFu;
                if (l == 0 || l >= wholeRows) continue;
                const std::uint32_t flags = s.materialRows[l * kMaterialRowWords + 7];
                // Takes a face whose row has bit 0 set and bit 7 clear: flags 0x01 pass, 0x81
                // don't.
                if (!(flags & 1u) || (flags & 0x80u)) continue;
                EmissiveTriangle tri{};
                for (int v = 0; v < 3; ++v) {
                    // An index counts from the mesh's first vertex, so that is added before
                    // reading the bundle's positions.
                    const std::uint64_t vertex = m.firstVertex + std::uint64_t(n.bundle->indices[3 * face + v]);
                    for (int k = 0; k < 3; ++k) tri.vertex[v][k] = n.bundle->vertices[3 * vertex + k];
                    // A word packs two half floats, u in the low part and v in the high:
                    // 0x3C003800 gives u 0.5 and v 1.0.
                    tri.uv[v][0] = halfToFloat(std::uint16_t(record[v] & 0xFFFFu));
                    tri.uv[v][1] = halfToFloat(std::uint16_t(record[v] >> 16));
                }
                tri.material = l;
                // The live face number, unlike the bundle number used for the lookups above.
                tri.face = static_cast<std::uint32_t>(n.row.firstTriangle + t);
                list.push_back(tri);
            }
            if (list.empty()) continue;
            listOf[j] = static_cast<std::int64_t>(sources.lists.size());
            // Counted per mesh, so several instances of one mesh don't multiply the logged face
            // count.
            emitterFaces += list.size();
            sources.lists.push_back(std::move(list));
        }
        std::vector<std::uint32_t> emitterIds;
        for (std::size_t k = 0; k < newInstanceMesh.size(); ++k) {
            const std::int64_t list = listOf[newInstanceMesh[k] - M0];
            if (list < 0) continue;
            const std::uint32_t id = I0 + static_cast<std::uint32_t>(k);
            sources.instances.push_back({id, static_cast<std::uint32_t>(list)});
            // Has to be set before the refresh below, which is asked for the dependents with this
            // bit.
            lights_.emitters.dependencyFlags[id] |= kEmitterFlag;
            emitterIds.push_back(id);
        }
        if (!emitterIds.empty()) {
            const bool wasOn = lights_.emitters.on;
            lights_.emitters.on = true;
            try {
                refreshLiveDependents(kEmitterFlag, false);
                emitterInstances = emitterIds.size();
            } catch (const std::exception& e) {
                // Takes back the lists, the switch and the emitter bits. The glass bit of an
                // instance survives because just the one bit is cleared.
                sources.lists.resize(listsBefore);
                sources.instances.resize(instancesBefore);
                lights_.emitters.on = wasOn;
                for (const std::uint32_t id : emitterIds) lights_.emitters.dependencyFlags[id] &= ~kEmitterFlag;
                log_stream::writeLine(std::string("LIVE EMITTERS not added (") + log_stream::escapeValue(e.what()) + ")");
                emitterFaces = 0;
            }
        } else {
            emitterFaces = 0;
        }
    }

    // Phase 7: finish.
    if (!hidden) restartAccumulation(false);
    // The new ids are contiguous, from I0 to I0 + added - 1, so the first id and the count
    // describe them fully.
    const std::uint32_t added = static_cast<std::uint32_t>(newInstanceMesh.size());
    if (firstInstance) *firstInstance = I0;
    if (instanceCount) *instanceCount = added;
    std::string line = "LIVE ADD bundles=" + std::to_string(folders.size()) +
                       " meshes=" + std::to_string(newMeshes.size()) + " instances=" + std::to_string(added) +
                       " faces=" + std::to_string(totals.faces) + (hidden ? " hidden=1 history=kept" : "") +
                       " first_instance=" + std::to_string(I0) + " grown_bytes=" + std::to_string(grownBytes) +
                       " read_ms=" + log_stream::formatDefault(readMs) +
                       " ms=" + log_stream::formatDefault(msSince(start));
    // Stays zero when the refresh failed, so the log then mentions no emitters.
    if (emitterInstances)
        line += " emitter_instances=" + std::to_string(emitterInstances) + " emitter_faces=" + std::to_string(emitterFaces);
    if (!live_.liveLightMaterials.empty()) line += " light_materials=" + std::to_string(live_.liveLightMaterials.size());
    log_stream::writeLine(line);
}
