// The renderer's part of the scene statistics: counts of the scene, sizes of its GPU
// resources, texture streaming figures, light counts, render size and scene bounds. It only
// reads: no GPU work, no state change.

#include "renderer/renderer.h"
#include "renderer/texture_services.h"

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
    out.meshes = sceneFigures_.meshes;
    out.trianglesUnique = sceneFigures_.trianglesUnique;
    out.trianglesInstanced = sceneFigures_.trianglesInstanced;
    out.vertices = sceneFigures_.vertices;
    out.materialLayers = sceneFigures_.materialLayers;
    out.reducedTextures = sceneFigures_.reducedTextures;
    out.instances = staticInstances_.size();

    // 2. Texture memory: the arrays of the three sets (the first array of each is the
    // fallback the set starts from and is not counted), the reflection pieces and bitmaps.
    const sgpu::Device* device = device_.get();
    for (const auto* list : {&textures_.albedo, &textures_.surface, &textures_.roughness})
        for (std::size_t i = 1; i < list->size(); ++i) out.textureBytes += resourceBytes(device, (*list)[i].get());
    out.textureBytes += resourceBytes(device, textures_.reflectionMaps.get());
    out.textureBytes += resourceBytes(device, textures_.ggxTable.get());
    for (const auto& bitmap : textures_.reflectionBitmaps) out.textureBytes += resourceBytes(device, bitmap.get());

    // 3. Texture streaming: the streamer reports its heaps and its cap.
    if (textureStreamer_) {
        out.streaming = true;
        out.streamResident = textureStreamer_->heapBytes();
        out.textureBytes += out.streamResident;
        const std::uint64_t cap = textureStreamer_->byteCap();
        out.streamBudget = cap == ~0ull ? 0 : cap;
    }

    // 4. The scene's texture array.
    if (textures_.fallback && textures_.fallback->getDesc().dimension == sgpu::ResourceDimension::Texture2D) {
        const sgpu::ResourceDesc desc = textures_.fallback->getDesc();
        out.textureLayers = std::max<std::uint64_t>(desc.depthOrArraySize, sceneFigures_.textureCount);
        out.textureSize = desc.width;
        out.texturesCompressed = blockCompressed(desc.format);
    }

    // 5. Lights.
    out.sceneLights = lights_.sceneLights.size();
    out.viewerLights = lights_.viewerRecords.size();
    out.activeLights = lights_.bufferLightCount;

    // 6. Acceleration data.
    out.blasCount = blas_.size();
    for (const ResourceRef& blas : blas_) out.blasBytes += resourceBytes(device, blas.get());
    out.tlasBytes = resourceBytes(device, tlas_.get()) + resourceBytes(device, tlasScratch_.get());

    // 7. Scene buffers and frame buffers.
    for (const sgpu::Resource* r : {vertexBuffer_.get(), indexBuffer_.get(), instanceBuffer_.get(), lights_.buffer.get()})
        out.geometryBufferBytes += resourceBytes(device, r);
    for (const sgpu::Resource* r : {linearImage_.get(), auxiliaryBuffer_.get(), rayOutput_.get(), beautyElementBuffer_.get()})
        out.frameBufferBytes += resourceBytes(device, r);

    // 8. Adapter, render size and bounds.
    out.dedicatedVideoMemory = dedicatedVideoMemory_;
    out.renderWidth = frame_.quality.traceWidth ? frame_.quality.traceWidth : static_cast<std::uint32_t>(width_);
    out.renderHeight = frame_.quality.traceHeight ? frame_.quality.traceHeight : static_cast<std::uint32_t>(height_);
    out.sceneSize = zDepthDefaultRange_;
    for (int k = 0; k < 3; ++k) {
        out.boundsMin[k] = sceneFigures_.boundsMin[k];
        out.boundsMax[k] = sceneFigures_.boundsMax[k];
    }
    return out;
}
