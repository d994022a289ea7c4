// The start of a streamed scene: the empty scene a renderer shows before the first batch
// (five small geometry buffers, placeholder tables, both top-level structures over one
// invisible instance), the begin that fixes the buffers mode and sizes the buffers from the
// stream's hints, and the static structure over all streamed instances.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"

namespace {

using sgpu::ResourceStates;

// Only the diagonal of the 3x4 transform is written, and no bottom-level structure is named. It
// serves where a top-level build needs one descriptor although no geometry should show.
RaytracingInstanceDesc invisibleIdentity() {
    RaytracingInstanceDesc d{};
    d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = 1.0f;
    return d;
}

// The variable's value equals `expected`, ignoring case (values of up to 31 characters).
bool switchEquals(const char* variable, const char* expected) {
    const char* value = std::getenv(variable);
    if (!value) return false;
    const std::string v(value, strnlen(value, 31));
    const std::string e(expected);
    if (v.size() != e.size()) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(v[i])) != e[i]) return false;
    return true;
}

}  // namespace

// Leaves a complete, traceable but empty scene. Everything recorded after resetCommandList goes
// out in the one submitAndWait near the end, so the buffers handed to those builds must live until
// then. beginStream relies on the state object made here and on the empty mesh and instance lists.
void Renderer::buildStreamStart(const Asset& scene) {
    gpu::OperationScope operation("stream scene");
    // 1-2. New stream objects; the layers the face records may name.
    stream_.state = std::make_shared<StreamSceneState>();
    stream_.geometry = std::make_shared<StreamGeometry>();
    // materialRows counts words, so the division gives whole rows. The layer count is raised to at
    // least 1, while materialRowCount further down keeps the plain number: without rows they are 1
    // and 0.
    const std::uint32_t rows = static_cast<std::uint32_t>(scene.materialRows.size() / kMaterialRowWords);
    stream_.state->layers = std::max<std::uint32_t>(rows, 1);
    scene_.build.streamedScene = true;

    // 3. Five small committed buffers, bound at once.
    for (int i = 0; i < kStreamBufferCount; ++i) StreamSceneOps::create(*this, i, 0, false);

    // 4. No meshes, no instances.
    for (ResourceRef& b : scene_.blas) core_.keptAlive.push_back(std::move(b));
    // The references were moved to keptAlive by the loop above, so this drops only emptied entries
    // and not the structures themselves.
    scene_.blas.clear();
    scene_.blasBook = BlasBookkeeping{};
    core_.evicted.clear();
    core_.evictedCount = core_.evictedBytes = 0;
    scene_.staticInstances.clear();
    scene_.build.meshRecords.clear();
    scene_.build.meshBounds.clear();
    scene_.instanceMesh.clear();
    scene_.build.instanceFlags.clear();
    scene_.meshCount = 0;
    scene_.build.vertexCount = scene_.build.faceCount = scene_.build.instancedTriangles = 0;
    scene_.build.materialRowCount = rows;

    // 5. Placeholder tables, so that every binding is valid before the first batch.
    resetCommandList();
    // One pair of zero words feeds both tables: the first takes all 8 bytes, the second just the
    // first 4.
    const std::uint32_t zeros[2] = {0, 0};
    scene_.meshFirstEntries = uploadBuffer(zeros, 8, "mesh ranges (stream)");
    scene_.instanceToMeshBuffer = uploadBuffer(zeros, 4, "instance meshes (stream)");

    // 6. The static structure over one invisible instance.
    StreamSceneOps::buildStaticTlas(*this);

    // 7. The dynamic structure: the moving instance's slot, invisible.
    const float offset[3] = {scene_.top.movingOffset[0], scene_.top.movingOffset[1], scene_.top.movingOffset[2]};
    // The offset and the moving instance's number have to be saved before the whole top-level
    // record is replaced on the next line; they are the only two values carried over.
    const std::uint32_t moving = scene_.top.movingInstance;
    scene_.top = TopLevelState{};
    std::memcpy(scene_.top.movingOffset, offset, sizeof offset);
    scene_.top.movingInstance = moving;
    // The ids and descriptors are parallel lists, here with one entry each, matching the single
    // 64-byte descriptor in the upload buffer and numDescs = 1.
    scene_.top.dynamicIds = {moving};
    scene_.top.dynamicDescs = {invisibleIdentity()};
    scene_.top.dynamicDescBuffer =
        createBuffer(64, sgpu::HeapType::Upload, ResourceStates::GenericRead, false, "dynamic TLAS instance descs");
    void* mapped = nullptr;
    // An empty read range tells the driver that the CPU will only write through this mapping.
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Moving instance upload");
    std::memcpy(mapped, scene_.top.dynamicDescs.data(), 64);
    scene_.top.dynamicDescBuffer->unmap(0, nullptr);
    sgpu::BuildRaytracingAccelerationStructureInputs& in = scene_.top.dynamicInputs;
    in = sgpu::BuildRaytracingAccelerationStructureInputs{};
    in.type = sgpu::AccelerationStructureType::TopLevel;
    // AllowUpdate lets this structure be refitted when the moving instance changes. The static
    // structure is built without that flag, so it has to be rebuilt in full.
    in.flags = sgpu::AccelerationStructureBuildFlags::AllowUpdate | sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    in.numDescs = 1;
    in.descsLayout = sgpu::ElementsLayout::Array;
    // The inputs stay in scene_.top and hold a raw GPU address, so dynamicDescBuffer must not be
    // replaced without renewing this field.
    in.instanceDescs = scene_.top.dynamicDescBuffer->getGPUVirtualAddress();
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    scene_.top.dynamicTlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                          ResourceStates::RaytracingAccelerationStructure, true, "dynamic TLAS");
    // The larger of the two scratch sizes is taken so that the same buffer serves a full build as
    // well as an update.
    scene_.top.dynamicScratch =
        createBuffer(std::max(pre.scratchDataSizeInBytes, pre.updateScratchDataSizeInBytes), sgpu::HeapType::Default,
                     ResourceStates::UnorderedAccess, true, "dynamic TLAS scratch");
    recordDynamicTlasBuild(false);

    // 8. In place on return.
    submitAndWait();
    // Upload staging and the static build's scratch may go only after submitAndWait, because the
    // recorded copies and builds use them on the GPU until then.
    releaseKeptResources(core_.uploadStaging);
    stream_.state->tlasScratch.reset();
    scene_.top.dynamicDirty = false;

    // 9.
    log_stream::writeLine("STREAM START layers=" + std::to_string(stream_.state->layers));
}

// Runs once per stream, after buildStreamStart and before any mesh or instance arrives. It
// replaces the five zero-sized starting buffers with ones sized from the hints and settles whether
// they are reserved or copied on growth.
void Renderer::beginStream(const StreamHints& hints) {
    // 1.
    if (!stream_.state) throw std::runtime_error("This renderer was not built for a streamed scene");
    StreamSceneState& s = *stream_.state;
    if (s.begun || !scene_.build.meshRecords.empty() || !scene_.staticInstances.empty())
        throw std::runtime_error("The streamed scene has already begun");
    // 2-4. Hints and buffers mode.
    gpu::OperationScope operation("stream scene");
    // Set before the steps that can throw, so after a failure further down a second begin is
    // refused as well.
    s.begun = true;
    // With the hints ignored all counts are zero, so the buffers are requested with size 0 and
    // nothing is reserved in the tables below.
    s.hints = switchEquals("HALCYTE_STREAM_IGNORE_HINTS", "1") ? StreamHints{} : hints;
    bool reserved = false;
    if (!switchEquals("HALCYTE_STREAM_BUFFERS", "copy")) {
        sgpu::FeatureDataOptions options;
        // A failed feature query counts as no support, and the tier is read only once the query
        // has succeeded.
        reserved = core_.device->checkFeatureSupport(sgpu::Feature::Options, &options, sizeof options) >= 0 &&
                   options.tiledResourcesTier >= sgpu::TiledResourcesTier::Tier2;
    }
    s.reservedMode = reserved;
    // 5-6. The five buffers; a reserved first buffer that cannot be made turns the stream to copies.
    const std::uint64_t sizes[kStreamBufferCount] = {s.hints.vertices * 12, s.hints.faces * 12, s.hints.faces * 4,
                                                     s.hints.faces * 16, s.hints.faces * 12};
    // The sizes follow the StreamBuffer order and the strides in kStreamElementBytes. Hints of
    // 1000 vertices and 2000 faces ask for 12000, 24000, 8000, 32000 and 24000 bytes.
    for (int i = 0; i < kStreamBufferCount; ++i) {
        // Tested for one buffer at a time, just before it is made. Among the face buffers the
        // records reach the limit first, at 16 bytes per face.
        if (sizes[i] > stream_sizing::kBufferLimit)
            throw std::runtime_error("This scene is larger than the graphics API allows (one GPU buffer of at most 4 GB)");
        // Only the first buffer decides the mode. Once it exists as reserved, a failure in one of
        // the later four leaves this function as an exception instead of mixing both modes.
        if (i == 0 && s.reservedMode) {
            try {
                StreamSceneOps::create(*this, i, sizes[i], true);
                continue;
            } catch (const gpu::DeviceLost&) {
                // This handler must stand before the general one: on a lost device a second
                // attempt with a committed buffer could not succeed either.
                throw;
            } catch (const std::exception&) {
                // Control falls through to the create call below, which makes buffer 0 again
                // without reservation; the remaining four then follow the cleared flag.
                s.reservedMode = false;
            }
        }
        StreamSceneOps::create(*this, i, sizes[i], s.reservedMode);
    }
    // 7. Tile mappings and buffers in place.
    resetCommandList();
    submitAndWait();
    // 8. Room for the hinted tables.
    scene_.build.meshRecords.reserve(s.hints.meshes);
    scene_.blas.reserve(s.hints.meshes);
    scene_.staticInstances.reserve(s.hints.instances);
    scene_.instanceMesh.reserve(s.hints.instances);
    s.modelOfInstance.reserve(s.hints.instances);
    // 9.
    StreamSceneOps::refreshStats(*this);
    const std::uint64_t vram = StreamSceneOps::sampleVram(*this);
    // Written last so that it names the mode actually in use after a possible fallback. The
    // megabyte figures are shifted by 20 bits and so rounded down: 1.9 MiB appears as 1.
    log_stream::writeLine(std::string("STREAM BEGIN buffers=") + (s.reservedMode ? "reserved" : "copy") +
                          " hint_meshes=" + std::to_string(s.hints.meshes) +
                          " hint_vertices=" + std::to_string(s.hints.vertices) +
                          " hint_faces=" + std::to_string(s.hints.faces) +
                          " hint_instances=" + std::to_string(s.hints.instances) +
                          " committed_mb=" + std::to_string(s.stats.geometryCommittedBytes >> 20) +
                          " vram_mb=" + std::to_string(vram >> 20));
}

// Records a full build on the renderer's open command list and submits nothing. The caller must
// submit, and must keep the descriptor buffer, scratch and structure alive until the GPU is done.
void StreamSceneOps::buildStaticTlas(Renderer& r) {
    StreamSceneState& s = *r.stream_.state;
    const std::vector<RaytracingInstanceDesc>& descs = r.scene_.staticInstances;
    // 1-2. The persistently mapped descriptor buffer, grown by half with a floor.
    const std::uint64_t n = std::max<std::uint64_t>(descs.size(), 1);
    const std::uint64_t capacity = stream_sizing::descriptorCapacity(s.descCapacity, n, s.hints.instances);
    if (capacity != s.descCapacity || !s.descUpload) {
        if (s.descUpload) s.descUpload->unmap(0, nullptr);
        ResourceRef upload = r.createBuffer(capacity * 64, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                            "static TLAS instance descs (stream)");
        // Earlier recorded work may still read the old descriptors, so the buffer is parked in
        // keptAlive instead of being released at once.
        if (s.descUpload) r.core_.keptAlive.push_back(std::move(s.descUpload));
        void* mapped = nullptr;
        gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Map stream instance descs");
        s.descUpload = std::move(upload);
        // The buffer stays mapped, so this pointer is valid until the next change of capacity; it
        // must be replaced together with descUpload.
        s.descPointer = static_cast<std::uint8_t*>(mapped);
        s.descCapacity = capacity;
    }
    // 3.
    if (descs.empty()) {
        const RaytracingInstanceDesc identity = invisibleIdentity();
        std::memcpy(s.descPointer, &identity, 64);
    } else {
        parallelCopyLarge(s.descPointer, descs.data(), descs.size() * 64);
    }
    // 4.
    sgpu::BuildRaytracingAccelerationStructureInputs in;
    in.type = sgpu::AccelerationStructureType::TopLevel;
    in.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    in.numDescs = static_cast<std::uint32_t>(n);
    in.descsLayout = sgpu::ElementsLayout::Array;
    in.instanceDescs = s.descUpload->getGPUVirtualAddress();
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    r.core_.device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    // 5. A new buffer only when too small or more than a quarter too large.
    if (stream_sizing::tlasNeedsNewBuffer(static_cast<bool>(r.scene_.tlas), s.tlasBytes, pre.resultDataMaxSizeInBytes)) {
        s.tlasBytes = pre.resultDataMaxSizeInBytes;
        // The previous structure is parked for the same reason as the old descriptor buffer. When
        // the existing one is reused, the build below overwrites it in place.
        if (r.scene_.tlas) r.core_.keptAlive.push_back(std::move(r.scene_.tlas));
        r.scene_.tlas = r.createBuffer(s.tlasBytes, sgpu::HeapType::Default, ResourceStates::RaytracingAccelerationStructure,
                                       true, "static TLAS (stream)");
    }
    // 6.
    s.tlasScratchBytes = pre.scratchDataSizeInBytes;
    // The floor of 256 bytes keeps the request from being tiny or zero, while tlasScratchBytes
    // above records the size the device really asked for.
    s.tlasScratch = r.createBuffer(std::max<std::uint64_t>(pre.scratchDataSizeInBytes, 256), sgpu::HeapType::Default,
                                   ResourceStates::UnorderedAccess, true, "static TLAS scratch (stream)");
    // 7.
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = in;
    build.destAccelerationStructureData = r.scene_.tlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = s.tlasScratch->getGPUVirtualAddress();
    r.core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    // Commands recorded after this barrier, such as rays traced against the structure, wait for
    // the build's writes.
    r.uavBarrier(r.scene_.tlas.get());
}
