// In-place refine: a preview scene (or a streamed one) is completed by the final scene of
// the same geometry without replacing the renderer: the scene build runs again in refine
// mode, keeping the geometry buffers and the bottom levels whose opacity is unchanged.

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/device_lost.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build/texture_services.h"

namespace {

[[noreturn]] void refuseGeometry(const std::string& detail) {
    throw std::runtime_error("in-place refine refused: the geometry differs (" + detail + ")");
}

}  // namespace

void Renderer::refineInPlace(const Asset& scene, bool handOverTextureStreamer, bool keepAttributes) {
    // 1. Clock.
    const auto start = std::chrono::steady_clock::now();

    // 2. Mode and totals.
    const bool streamMode = scene_.build.streamedScene && scene.meshes.empty();
    if (!streamMode) {
        const std::uint64_t vertices = scene.positions.size() / 3, faces = scene.faceColours.size();
        const bool buffers = scene_.vertexBuffer && scene_.indexBuffer;
        if (scene.meshes.size() != scene_.build.meshRecords.size() || scene.instances.size() != scene_.staticInstances.size() ||
            vertices != scene_.build.vertexCount || faces != scene_.build.faceCount ||
            scene_.blasBook.opaque.size() != scene_.build.meshRecords.size() || scene.movingInstance != scene_.top.movingInstance ||
            !buffers)
            refuseGeometry("totals: meshes " + std::to_string(scene.meshes.size()) + "/" +
                           std::to_string(scene_.build.meshRecords.size()) + " instances " +
                           std::to_string(scene.instances.size()) + "/" + std::to_string(scene_.staticInstances.size()) +
                           " vertices " + std::to_string(vertices) + "/" + std::to_string(scene_.build.vertexCount) +
                           " faces " + std::to_string(faces) + "/" + std::to_string(scene_.build.faceCount) + " opaque " +
                           std::to_string(scene_.blasBook.opaque.size()) + " tree " + std::to_string(scene.movingInstance) +
                           "/" + std::to_string(scene_.top.movingInstance) + (buffers ? "" : " geometry buffers missing"));

        // 3. Every mesh record, every instance's mesh and transform as it is now.
        for (std::size_t m = 0; m < scene.meshes.size(); ++m)
            if (std::memcmp(&scene.meshes[m], &scene_.build.meshRecords[m], sizeof(AssetMesh)) != 0)
                refuseGeometry("mesh " + std::to_string(m));
        for (std::size_t i = 0; i < scene.instances.size(); ++i)
            if (i >= scene_.instanceMesh.size() || scene_.instanceMesh[i] != scene.instances[i].instanceId() ||
                std::memcmp(scene.instances[i].transform, instanceDescFor(static_cast<std::uint32_t>(i)).transform,
                            48) != 0)
                refuseGeometry("instance " + std::to_string(i));
    }
    // 4. Bottom levels for every mesh.
    if (scene_.blas.size() != scene_.build.meshRecords.size()) throw std::runtime_error("in-place refine refused: meshes were added");

    // 5. Kernel generation.
    const bool oct = scene.materialVersion > 4, diffuse = scene.materialVersion > 7;
    const bool newKernels = oct != frame_.oct || diffuse != frame_.diffuse;
    if (newKernels && frame_.wavefront)
        throw std::runtime_error("in-place refine refused: wavefront kernels of another generation");

    // 6. The device is there and idle. Resources are replaced below on the strength of
    // this wait, so a wait that gave up refuses the refine before anything changes.
    gpu::checkDeviceRemoved(core_.device.get(), "In-place refine");
    waitIdle();
    if (core_.fence->getCompletedValue() < core_.fenceValue)
        throw std::runtime_error("in-place refine refused: the GPU did not finish the renderer's earlier work");

    // 7. Residency and hand-off state of the old scene.
    std::vector<sgpu::Object*> resident;
    for (std::size_t b = 0; b < scene_.blas.size() && b < core_.evicted.size(); ++b)
        if (core_.evicted[b] && scene_.blas[b]) resident.push_back(scene_.blas[b].get());
    if (!resident.empty())
        gpu::throwIfFailed(core_.device->makeResident(static_cast<std::uint32_t>(resident.size()), resident.data()),
                           "BLAS make resident (refine)");
    core_.evicted.assign(scene_.blas.size(), 0);
    core_.evictedCount = core_.evictedBytes = 0;
    scene_.top.hiddenForEviction.clear();
    scene_.top.hiddenSetChanged = false;
    scene_.top.residencyRefresh = false;
    scene_.blasBook.donorToken.reset();
    scene_.blasBook.shared.clear();

    // 8. The texture streamer goes to the rebuild through this thread's build context.
    if (handOverTextureStreamer && scene_.textureStreamer) {
        scene_.textureStreamer->freeze();
        setBuildContextSlot(scene_.textureStreamer);
    }

    // 9-10. Kernel variants of the final scene.
    frame_.oct = oct;
    frame_.diffuse = diffuse;
    if (newKernels) {
        core_.mainKernel = loadKernel(core_.kernelFolder / (frame_.shadow ? "ray-shadow.dxil" : "ray.dxil"));
        if (passes_.nrdSecondary) passes_.nrdSecondary = loadKernel(core_.kernelFolder / (frame_.shadow ? "ray-delta-shadow.dxil" : "ray-delta.dxil"));
        for (FamilySlot& slot : core_.variants) slot = FamilySlot{};
        log_stream::writeLine(std::string("REFINE KERNELS oct=") + (oct ? "1" : "0") +
                              " source_diffuse=" + (diffuse ? "1" : "0"));
    }

    // 11. The second material flag of the final rows.
    scene_.build.materialFlag = 0;
    for (std::size_t w = 24; w < scene.materialRows.size(); w += kMaterialRowWords)
        scene_.build.materialFlag |= (scene.materialRows[w] >> 6) & 1u;

    // 12. The old list becomes the one the bottom-level stage keeps from.
    if (!streamMode) {
        scene_.blasBook.previous = std::move(scene_.blas);
        scene_.blas.clear();
    }

    // 13-14. The rebuild, cleaned up after a failure.
    scene_.build.refineMode = true;
    scene_.build.keepAttributes = keepAttributes;
    try {
        resetCommandList();
        buildScene(scene);
    } catch (...) {
        scene_.build.refineMode = scene_.build.keepAttributes = false;
        releaseKeptResources(scene_.blasBook.previous);
        setBuildContextSlot(nullptr);
        throw;
    }
    scene_.build.refineMode = scene_.build.keepAttributes = false;

    // 15. Frame state of the old scene.
    scene_.motion.accumulatedFrames = 0;
    scene_.motion.accumulated = false;
    scene_.motion.dlssHistoryReset = true;
    scene_.top.hiddenDynamicHash = 0;
    passes_.lightCache.initialised = false;  // the cells hold the old scene's light: the next begin clears them

    // 16.
    log_stream::writeLine("REFINE IN PLACE ms=" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()) +
                          " meshes=" + std::to_string(scene.meshes.size()) +
                          " faces=" + std::to_string(scene.faceColours.size()) +
                          (keepAttributes ? " attributes=kept" : ""));
}
