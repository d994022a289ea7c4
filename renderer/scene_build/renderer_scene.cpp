// The scene build driver: turns a loaded scene into everything the trace kernels read on
// the GPU (texture sets and tables, material rows, emitter placeholders, lights, layer
// headers, environment, geometry pieces, bottom levels, bounds and the first pair of top
// levels), in one sequence on the calling thread with a few fixed submissions; and the
// readbacks of the frame's images.

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "kernels/frame/frame_contract.h"
#include "kernels/lights/light_layout.h"
#include "renderer/core/parallel.h"
#include "renderer/core/scene_features.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build/ggx.h"
#include "renderer/scene_build/retire.h"
#include "renderer/scene_build/switches.h"
#include "scene/parallel_scene_read.h"

namespace {

using sgpu::ResourceStates;

// "SCENE BUILD TIMING <step> ms=" with the whole milliseconds since the previous step.
class StepTimer {
public:
    StepTimer() : on_(assetTimingEnabled()), mark_(std::chrono::steady_clock::now()) {}
    void operator()(const char* step) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - mark_).count();
        log_stream::writeLine(std::string("SCENE BUILD TIMING ") + step + " ms=" + std::to_string(ms));
        mark_ = now;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point mark_;
};

// Refuses, before any GPU work, a scene whose tables the build would read past: a mesh
// reaching past the vertex or triangle table, or an instance naming a missing mesh (the
// bounds would skip it but the binding would give it another mesh's or no structure).
void checkSceneTables(const Asset& scene) {
    const std::uint64_t vertices = scene.positions.size() / 3, triangles = scene.indices.size() / 3;
    for (const AssetMesh& mesh : scene.meshes)
        if (std::uint64_t(mesh.firstVertex) + mesh.vertexCount > vertices ||
            std::uint64_t(mesh.firstTriangle) + mesh.triangleCount > triangles)
            throw std::runtime_error("A mesh reaches past the scene's vertex or triangle arrays");
    for (const RaytracingInstanceDesc& instance : scene.instances)
        if (instance.instanceId() >= scene.meshes.size())
            throw std::runtime_error("An instance names a mesh the scene does not have");
}

sgpu::ShaderResourceViewDesc wordBufferView(std::uint32_t words) {
    sgpu::ShaderResourceViewDesc d;
    d.format = sgpu::Format::UNKNOWN;
    d.viewDimension = sgpu::SrvDimension::Buffer;
    d.firstElement = 0;
    d.numElements = words;
    d.structureByteStride = 4;
    return d;
}

}  // namespace

void Renderer::createFrameBuffers() {
    const std::uint64_t pixels = static_cast<std::uint64_t>(core_.width) * static_cast<std::uint64_t>(core_.height);
    frame_.auxiliaryBuffer.reset();
    frame_.auxiliaryBuffer = createBuffer(pixels * 16 + 32, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
    frame_.linearImage.reset();
    frame_.linearImage = createBuffer(pixels * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
}

void Renderer::buildScene(const Asset& scene) {
    // 1. Label, build context, clock; nothing is created for a cancelled or refused build.
    gpu::OperationScope operation("scene load");
    std::shared_ptr<BlasDonor> donor = buildContextDonor();
    const bool computeKeys = takeBuildComputeKeys();
    StepTimer step;
    throwIfBuildCancelled();
    checkSceneTables(scene);
    const bool hasMeshes = !scene.meshes.empty();
    // The previous scene's structures go before anything of this one is made, once the
    // render queue has run what it was given (a frame may still read them).
    if (hasMeshes && (scene_.tlas || !scene_.blas.empty())) {
        if (core_.fence->getCompletedValue() < core_.fenceValue) waitForRenderQueue();
        releasePreviousStructures(std::exchange(scene_.tlas, {}), std::exchange(scene_.blas, {}));
    }

    // 2. Constant buffers: the frame's (with the frame environment and the image kernels'
    // constants beside them) and the post-processing constants.
    frame_.frameConstantsBuffer = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    frame_.environmentBuffer = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "frame environment");
    frame_.postConstants = createBuffer(768, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);

    // 3-6. Texture sets, chunk word, reflection maps, texture service or reflection bitmaps.
    buildSceneTextures(scene);
    // 7. GGX energy table.
    buildGgxEnergyTable(scene);
    step("textures");

    // 9. Material rows, then the extension words.
    std::vector<std::uint32_t> words = scene.materialRows;
    words.insert(words.end(), scene.materialExtension.begin(), scene.materialExtension.end());
    scene_.materialRowsBuffer = uploadScenePiece(words.data(), words.size() * 4, nullptr);
    scene_.build.materialWords[0] = words;
    scene_.build.materialWords[1] = std::move(words);
    scene_.build.materialWordsChanged = false;

    // 10-11. Emitter placeholders and zeroed diagnostics counters.
    buildEmitterPlaceholders(scene);

    // 12. The environment's sampling flag and importance table: with the map in step 21.

    // 13. Lights.
    buildSceneLights(scene);

    // 14. Layer headers with the chunk word.
    scene_.build.layerHeaders[1] = scene_.build.layerHeaders[0];
    uploadLayerHeaders();

    // 15. Scene kernel features.
    updateSceneFeatures();

    // 16. Read once per process.
    (void)uploadReuseEnabled();

    // 17. Material face records.
    if (hasMeshes)
        refreshScenePiece(scene_.materialFaces, scene.faceRecords.data(), scene.faceRecords.size() * 4,
                          "material face records");

    // 18. Output accumulation, second image and the cursor readback.
    createFrameBuffers();
    frame_.outputReadback = createBuffer(32, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);

    // 19. Instance to mesh (the mesh index the scene file put into the instance id); a scene
    // without meshes has no instances, and a streamed scene keeps its own table.
    if (hasMeshes) {
        scene_.instanceMesh.resize(scene.instances.size());
        for (std::size_t i = 0; i < scene.instances.size(); ++i) scene_.instanceMesh[i] = scene.instances[i].instanceId();
        scene_.instanceToMeshBuffer = uploadScenePiece(scene_.instanceMesh.data(), scene_.instanceMesh.size() * 4, nullptr);
    }

    // 20. Shading normals.
    if (hasMeshes)
        refreshScenePiece(scene_.shadingNormals, scene.shadingNormals.data(), scene.shadingNormals.size() * 4,
                          "shading normals");

    // 21. Environment map; the CPU copies of the map and its importance table.
    installSceneEnvironment(scene);

    // 22. Geometry: kept as they are in refine mode (the geometry is the same).
    if (hasMeshes) {
        if (!scene_.build.refineMode) {
            scene_.vertexBuffer = uploadScenePiece(scene.positions.data(), scene.positions.size() / 3 * 12, "vertex positions");
            scene_.indexBuffer = uploadScenePiece(scene.indices.data(), scene.indices.size() / 3 * 12, "triangle indices");
        }
        refreshScenePiece(scene_.faceColours, scene.faceColours.data(), scene.faceColours.size() * 4, "face colours");
        std::vector<std::uint32_t> firsts(2 * scene.meshes.size());
        for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
            firsts[2 * m] = scene.meshes[m].firstVertex;
            firsts[2 * m + 1] = scene.meshes[m].firstTriangle;
        }
        scene_.meshFirstEntries = uploadScenePiece(firsts.data(), firsts.size() * 4, nullptr);
    }

    // 23. UV2 tables, or the two one-word placeholders.
    {
        const bool uv2 = !scene.uv2MeshStart.empty();
        const std::uint32_t noStarts = 0xFFFFFFFFu, noData = 0;
        const std::uint32_t* starts = uv2 ? scene.uv2MeshStart.data() : &noStarts;
        const std::size_t startWords = uv2 ? scene.uv2MeshStart.size() : 1;
        const std::uint32_t* data = uv2 && !scene.uv2Words.empty() ? scene.uv2Words.data() : &noData;
        const std::size_t dataWords = uv2 && !scene.uv2Words.empty() ? scene.uv2Words.size() : 1;
        scene_.uv2Starts = uploadScenePiece(starts, startWords * 4, nullptr);
        scene_.uv2Data = uploadScenePiece(data, dataWords * 4, nullptr);
        const std::uint32_t base = static_cast<std::uint32_t>(core_.descriptorBase);
        const auto startsView = wordBufferView(static_cast<std::uint32_t>(startWords));
        const auto dataView = wordBufferView(static_cast<std::uint32_t>(dataWords));
        core_.device->createShaderResourceView(scene_.uv2Starts.get(), &startsView, uavDescriptor(base + 16510));
        core_.device->createShaderResourceView(scene_.uv2Data.get(), &dataView, uavDescriptor(base + 16511));
    }

    // 24. One submission for everything staged so far.
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    if (scene_.build.uploadPiece && scene_.build.uploadPieceMapping) scene_.build.uploadPiece->unmap(0, nullptr);
    scene_.build.uploadPieceMapping = nullptr;
    scene_.build.uploadPiece.reset();
    scene_.build.zeroPiece.reset();
    step("uploads");

    // The delta kernels when a face may be a smooth metal or smooth glass.
    if (hasMeshes) noteDeltaSurfaces(scene);

    // 25. A scene without meshes waits for streamed geometry.
    if (!hasMeshes) {
        if (!scene_.build.streamedScene) buildStreamStart(scene);
        return;
    }

    // 26. Bottom levels.
    resetCommandList();
    buildBottomLevels(scene, donor, computeKeys, std::ref(step));
    // 27-35. Descriptors, bounds, caustic generators and the first pair of top levels.
    buildFirstTopLevels(scene, std::ref(step));
    // 36. The donor reference goes with this scope; the operation label is restored.
}

void Renderer::buildEmitterPlaceholders(const Asset& scene) {
    // An emitter table of one zero header until emitter sampling builds it; the shadow
    // scenes of an earlier scene go with the emitter state.
    lights_.emitters = RendererEmitters{};
    releaseKeptResources(scene_.shadowScenes.cullBlas);
    releaseKeptResources(scene_.shadowScenes.restBlas);
    scene_.shadowScenes = ShadowScenes{};
    lights_.emitters.counterEnd =
        light_layout::kBlockedByLayerStart + static_cast<std::uint32_t>(scene.materialRows.size() / kMaterialRowWords);
    const light_layout::EmitterHeaderRecord header{};
    lights_.emitters.table = uploadBuffer(&header, sizeof header);

    // Zeroed diagnostics counters, copied in through a staging buffer.
    const std::vector<std::uint32_t> zeros(light_layout::kDiagnosticCounterWords, 0u);
    const std::uint64_t counterBytes = zeros.size() * sizeof(std::uint32_t);
    ResourceRef staging = uploadBuffer(zeros.data(), counterBytes);
    transitionBarrier(staging.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
    lights_.emitters.counters = createBuffer(counterBytes, sgpu::HeapType::Default, ResourceStates::CopyDest, true);
    core_.list->copyBufferRegion(lights_.emitters.counters.get(), 0, staging.get(), 0, counterBytes);
    transitionBarrier(lights_.emitters.counters.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    core_.uploadStaging.push_back(staging);
}

void Renderer::buildSceneLights(const Asset& scene) {
    lights_.lights.sceneLights = scene.lights;
    lights_.lights.sceneTable = scene.lightProfiles;
    lights_.lights.linkMasks = scene.lightLinks;
    lights_.lights.effectiveLights = lights_.lights.sceneLights;
    rebuildLightBuffer();
}

void Renderer::updateSceneFeatures() {
    const std::uint32_t mask = computeSceneFeatures(scene_.build.materialWords[1], scene_.build.layerHeaders[1]);
    if (mask != scene_.build.sceneFeatures) log_stream::writeLine("KERNEL scene features=" + sceneFeatureNames(mask));
    scene_.build.sceneFeatures = mask;
}

ResourceRef Renderer::readbackBuffer(std::uint64_t size) {
    return createBuffer(size, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);
}

namespace {

template <typename T>
std::vector<T> mapped(const ResourceRef& readback, std::size_t count) {
    std::vector<T> out(count);
    void* data = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &data), "Map readback");
    std::memcpy(out.data(), data, count * sizeof(T));
    readback->unmap(0, nullptr);
    return out;
}

}  // namespace

std::vector<frame_contract::LinearPixel> Renderer::readLinearImage() {
    const std::size_t count = static_cast<std::size_t>(frame_.quality.traceWidth) * frame_.quality.traceHeight;
    ResourceRef readback = readbackBuffer(count * 16);
    resetCommandList();
    transitionBarrier(frame_.linearImage.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, frame_.linearImage.get(), 0, count * 16);
    transitionBarrier(frame_.linearImage.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    submitAndWait();
    return mapped<frame_contract::LinearPixel>(readback, count);
}

std::vector<frame_contract::HitRecord> Renderer::readHitRecords() {
    const std::size_t count = static_cast<std::size_t>(frame_.quality.traceWidth) * frame_.quality.traceHeight;
    ResourceRef readback = readbackBuffer(count * 16);
    resetCommandList();
    transitionBarrier(frame_.auxiliaryBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, frame_.auxiliaryBuffer.get(), 0, count * 16);
    transitionBarrier(frame_.auxiliaryBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    submitAndWait();
    return mapped<frame_contract::HitRecord>(readback, count);
}


