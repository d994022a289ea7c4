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
    auxiliaryBuffer_.reset();
    auxiliaryBuffer_ = createBuffer(pixels * 16 + 32, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
    linearImage_.reset();
    linearImage_ = createBuffer(pixels * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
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
    if (hasMeshes && (tlas_ || !blas_.empty())) {
        if (core_.fence->getCompletedValue() < core_.fenceValue) waitForRenderQueue();
        releasePreviousStructures(std::exchange(tlas_, {}), std::exchange(blas_, {}));
    }

    // 2. Constant buffers: the frame's (with the frame environment and the image kernels'
    // constants beside them) and the post-processing constants.
    frameConstantsBuffer_ = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    environmentBuffer_ = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "frame environment");
    postConstants_ = createBuffer(768, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);

    // 3-6. Texture sets, chunk word, reflection maps, texture service or reflection bitmaps.
    buildSceneTextures(scene);
    // 7. GGX energy table.
    buildGgxEnergyTable(scene);
    step("textures");

    // 9. Material rows, then the extension words.
    std::vector<std::uint32_t> words = scene.materialRows;
    words.insert(words.end(), scene.materialExtension.begin(), scene.materialExtension.end());
    materialRowsBuffer_ = uploadScenePiece(words.data(), words.size() * 4, nullptr);
    build_.materialWords[0] = words;
    build_.materialWords[1] = std::move(words);
    build_.materialWordsChanged = false;

    // 10-11. Emitter placeholders and zeroed diagnostics counters.
    buildEmitterPlaceholders(scene);

    // 12. The environment's sampling flag and importance table: with the map in step 21.

    // 13. Lights.
    buildSceneLights(scene);

    // 14. Layer headers with the chunk word.
    build_.layerHeaders[1] = build_.layerHeaders[0];
    layerHeadersBuffer_ =
        uploadScenePiece(build_.layerHeaders[0].data(), build_.layerHeaders[0].size() * 4, nullptr);

    // 15. Scene kernel features.
    updateSceneFeatures();

    // 16. Read once per process.
    (void)uploadReuseEnabled();

    // 17. Material face records.
    if (hasMeshes)
        refreshScenePiece(materialFaces_, scene.faceRecords.data(), scene.faceRecords.size() * 4,
                          "material face records");

    // 18. Output accumulation, second image and the cursor readback.
    createFrameBuffers();
    outputReadback_ = createBuffer(32, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);

    // 19. Instance to mesh (the mesh index the scene file put into the instance id).
    instanceMesh_.resize(scene.instances.size());
    for (std::size_t i = 0; i < scene.instances.size(); ++i) instanceMesh_[i] = scene.instances[i].instanceId();
    if (hasMeshes)
        instanceToMeshBuffer_ = uploadScenePiece(instanceMesh_.data(), instanceMesh_.size() * 4, nullptr);

    // 20. Shading normals.
    if (hasMeshes)
        refreshScenePiece(shadingNormals_, scene.shadingNormals.data(), scene.shadingNormals.size() * 4,
                          "shading normals");

    // 21. Environment map; the CPU copies of the map and its importance table.
    installSceneEnvironment(scene);

    // 22. Geometry: kept as they are in refine mode (the geometry is the same).
    if (hasMeshes) {
        if (!build_.refineMode) {
            vertexBuffer_ = uploadScenePiece(scene.positions.data(), scene.positions.size() / 3 * 12, "vertex positions");
            indexBuffer_ = uploadScenePiece(scene.indices.data(), scene.indices.size() / 3 * 12, "triangle indices");
        }
        refreshScenePiece(faceColours_, scene.faceColours.data(), scene.faceColours.size() * 4, "face colours");
        std::vector<std::uint32_t> firsts(2 * scene.meshes.size());
        for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
            firsts[2 * m] = scene.meshes[m].firstVertex;
            firsts[2 * m + 1] = scene.meshes[m].firstTriangle;
        }
        meshFirstEntries_ = uploadScenePiece(firsts.data(), firsts.size() * 4, nullptr);
    }

    // 23. UV2 tables, or the two one-word placeholders.
    {
        const bool uv2 = !scene.uv2MeshStart.empty();
        const std::uint32_t noStarts = 0xFFFFFFFFu, noData = 0;
        const std::uint32_t* starts = uv2 ? scene.uv2MeshStart.data() : &noStarts;
        const std::size_t startWords = uv2 ? scene.uv2MeshStart.size() : 1;
        const std::uint32_t* data = uv2 && !scene.uv2Words.empty() ? scene.uv2Words.data() : &noData;
        const std::size_t dataWords = uv2 && !scene.uv2Words.empty() ? scene.uv2Words.size() : 1;
        uv2Starts_ = uploadScenePiece(starts, startWords * 4, nullptr);
        uv2Data_ = uploadScenePiece(data, dataWords * 4, nullptr);
        const std::uint32_t base = static_cast<std::uint32_t>(core_.descriptorBase);
        const auto startsView = wordBufferView(static_cast<std::uint32_t>(startWords));
        const auto dataView = wordBufferView(static_cast<std::uint32_t>(dataWords));
        core_.device->createShaderResourceView(uv2Starts_.get(), &startsView, uavDescriptor(base + 16510));
        core_.device->createShaderResourceView(uv2Data_.get(), &dataView, uavDescriptor(base + 16511));
    }

    // 24. One submission for everything staged so far.
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    if (build_.uploadPiece && build_.uploadPieceMapping) build_.uploadPiece->unmap(0, nullptr);
    build_.uploadPieceMapping = nullptr;
    build_.uploadPiece.reset();
    build_.zeroPiece.reset();
    step("uploads");

    // 25. A scene without meshes waits for streamed geometry.
    if (!hasMeshes) {
        if (!build_.streamedScene) buildStreamStart(scene);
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
    emitters_ = RendererEmitters{};
    releaseKeptResources(shadowScenes_.cullBlas);
    releaseKeptResources(shadowScenes_.restBlas);
    shadowScenes_ = ShadowScenes{};
    emitters_.counterEnd =
        light_layout::kBlockedByLayerStart + static_cast<std::uint32_t>(scene.materialRows.size() / kMaterialRowWords);
    const light_layout::EmitterHeaderRecord header{};
    emitters_.table = uploadBuffer(&header, sizeof header);

    // Zeroed diagnostics counters, copied in through a staging buffer.
    const std::vector<std::uint32_t> zeros(light_layout::kDiagnosticCounterWords, 0u);
    const std::uint64_t counterBytes = zeros.size() * sizeof(std::uint32_t);
    ResourceRef staging = uploadBuffer(zeros.data(), counterBytes);
    transitionBarrier(staging.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
    emitters_.counters = createBuffer(counterBytes, sgpu::HeapType::Default, ResourceStates::CopyDest, true);
    core_.list->copyBufferRegion(emitters_.counters.get(), 0, staging.get(), 0, counterBytes);
    transitionBarrier(emitters_.counters.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    core_.uploadStaging.push_back(staging);
}

void Renderer::buildSceneLights(const Asset& scene) {
    lights_.sceneLights = scene.lights;
    lights_.sceneTable = scene.lightProfiles;
    lights_.linkMasks = scene.lightLinks;
    lights_.effectiveLights = lights_.sceneLights;
    rebuildLightBuffer();
}

void Renderer::updateSceneFeatures() {
    const std::uint32_t mask = computeSceneFeatures(build_.materialWords[1], build_.layerHeaders[1]);
    if (mask != build_.sceneFeatures) log_stream::writeLine("KERNEL scene features=" + sceneFeatureNames(mask));
    build_.sceneFeatures = mask;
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
    transitionBarrier(linearImage_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, linearImage_.get(), 0, count * 16);
    transitionBarrier(linearImage_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    submitAndWait();
    return mapped<frame_contract::LinearPixel>(readback, count);
}

std::vector<frame_contract::HitRecord> Renderer::readHitRecords() {
    const std::size_t count = static_cast<std::size_t>(frame_.quality.traceWidth) * frame_.quality.traceHeight;
    ResourceRef readback = readbackBuffer(count * 16);
    resetCommandList();
    transitionBarrier(auxiliaryBuffer_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, auxiliaryBuffer_.get(), 0, count * 16);
    transitionBarrier(auxiliaryBuffer_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    submitAndWait();
    return mapped<frame_contract::HitRecord>(readback, count);
}


