// The renderer's part of the scene statistics: counts of the scene, sizes of its GPU
// resources, texture streaming figures, light counts, render size and scene bounds. It only
// reads: no GPU work, no state change.

#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"

namespace {

// A buffer counts its width; a texture the allocation the device reports for its
// description, except a reserved (streamed) texture, which counts nothing.
std::uint64_t resourceBytes(const sgpu::Device* device, const sgpu::Resource* resource) {
    if (!resource) return 0;
    const sgpu::ResourceDesc desc = resource->getDesc();
    if (desc.dimension == sgpu::ResourceDimension::Buffer) return desc.width;
    if (desc.layout == sgpu::TextureLayout::UndefinedSwizzle64KB) return 0;
    return device->getResourceAllocationInfo(0, desc).sizeInBytes;
}

bool blockCompressed(sgpu::Format format) {
    const auto code = static_cast<std::uint32_t>(format);
    return code >= 70 && code <= 99;
}

}  // namespace

SceneStatistics& Renderer::sceneStatistics(SceneStatistics& out) const {
    // 1. Scene counts.
    out = SceneStatistics{};
    out.meshes = scene_.build.meshRecords.size();
    out.trianglesUnique = scene_.build.faceCount;
    out.trianglesInstanced = scene_.build.instancedTriangles;
    out.vertices = scene_.build.vertexCount;
    // Row 0 of the material table is the default material, not a layer of the scene.
    out.materialLayers = scene_.build.materialRowCount > 0 ? scene_.build.materialRowCount - 1 : 0;
    out.instances = scene_.staticInstances.size();

    // 2. Texture memory: the arrays of the three sets (the first array of each is the
    // fallback the set starts from and is not counted), the reflection pieces and bitmaps.
    const sgpu::Device* device = core_.device.get();
    for (const auto* list : {&scene_.textures.albedo, &scene_.textures.surface, &scene_.textures.roughness})
        for (std::size_t i = 1; i < list->size(); ++i) out.textureBytes += resourceBytes(device, (*list)[i].get());
    out.textureBytes += resourceBytes(device, scene_.textures.reflectionMaps.get());
    out.textureBytes += resourceBytes(device, scene_.textures.ggxTable.get());
    for (const auto& bitmap : scene_.textures.reflectionBitmaps) out.textureBytes += resourceBytes(device, bitmap.get());

    // 3. Texture streaming: the streamer reports its heaps and its cap.
    if (scene_.textureStreamer) {
        out.streaming = true;
        out.streamResident = scene_.textureStreamer->heapBytes();
        out.textureBytes += out.streamResident;
        const std::uint64_t cap = scene_.textureStreamer->byteCap();
        out.streamBudget = cap == ~0ull ? 0 : cap;
    }

    // 4. The scene's texture array.
    if (scene_.textures.fallback && scene_.textures.fallback->getDesc().dimension == sgpu::ResourceDimension::Texture2D) {
        const sgpu::ResourceDesc desc = scene_.textures.fallback->getDesc();
        out.textureLayers = std::max<std::uint64_t>(desc.depthOrArraySize, scene_.textures.albedoLayerCount);
        out.textureSize = desc.width;
        out.texturesCompressed = blockCompressed(desc.format);
    }

    // 5. Lights.
    out.sceneLights = lights_.lights.sceneLights.size();
    out.viewerLights = lights_.lights.viewerRecords.size();
    out.activeLights = lights_.lights.bufferLightCount;

    // 6. Acceleration data: the scene's bottom levels and the shadow scenes' two lists; the
    // static and dynamic top levels, the shadow-glass level and the dynamic one's scratch.
    for (const auto* list : {&scene_.blas, &scene_.shadowScenes.cullBlas, &scene_.shadowScenes.restBlas})
        for (const ResourceRef& blas : *list) {
            if (list != &scene_.shadowScenes.restBlas) ++out.blasCount;
            out.blasBytes += resourceBytes(device, blas.get());
        }
    for (const sgpu::Resource* r : {scene_.tlas.get(), scene_.top.dynamicTlas.get(), lights_.emitters.glassTlas.get(), scene_.top.dynamicScratch.get(),
                                    scene_.top.pairStatic.get()})
        out.tlasBytes += resourceBytes(device, r);

    // 7. The scene's geometry, material and light tables, and the frame-sized buffers.
    for (const sgpu::Resource* r :
         {scene_.vertexBuffer.get(), scene_.indexBuffer.get(), scene_.faceColours.get(), scene_.materialFaces.get(), scene_.shadingNormals.get(),
          scene_.materialRowsBuffer.get(), scene_.layerHeadersBuffer.get(), scene_.instanceToMeshBuffer.get(), scene_.meshFirstEntries.get(),
          scene_.uv2Starts.get(), scene_.uv2Data.get(), lights_.lights.buffer.get(), lights_.emitters.table.get()})
        out.geometryBufferBytes += resourceBytes(device, r);
    for (const sgpu::Resource* r : {frame_.linearImage.get(), frame_.auxiliaryBuffer.get(), core_.rayOutput.get(), post_.beautyElementBuffer.get()})
        out.frameBufferBytes += resourceBytes(device, r);

    // 8. Adapter, render size and bounds.
    out.dedicatedVideoMemory = core_.dedicatedVideoMemory;
    out.renderWidth = frame_.quality.traceWidth ? frame_.quality.traceWidth : static_cast<std::uint32_t>(core_.width);
    out.renderHeight = frame_.quality.traceHeight ? frame_.quality.traceHeight : static_cast<std::uint32_t>(core_.height);
    out.sceneSize = zDepthDefaultRange();
    for (int k = 0; k < 3; ++k) {
        out.boundsMin[k] = scene_.build.sceneBounds[k];
        out.boundsMax[k] = scene_.build.sceneBounds[3 + k];
    }
    return out;
}
