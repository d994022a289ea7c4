// The texture steps of the scene build: the block-compressed cache or the RGBA8 texture
// sets with their view tables, the chunk word, the reflection maps and the texture service.

#include <cstring>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_features.h"

namespace {

using sgpu::Format;
using sgpu::ResourceStates;

// With red in the lowest byte this is 128, 128, 255, 255: a normal pointing straight out of the
// surface.
constexpr std::uint32_t kFlatNormal = 0xFFFF8080u;

sgpu::ShaderResourceViewDesc arrayView(Format format, std::uint32_t mips, std::uint32_t layers) {
    sgpu::ShaderResourceViewDesc d;
    d.format = format;
    d.viewDimension = sgpu::SrvDimension::Texture2DArray;
    d.mostDetailedMip = 0;
    d.mipLevels = mips;
    d.firstArraySlice = 0;
    d.arraySize = layers;
    return d;
}

}  // namespace

// Writes all 32 descriptors of the set however few arrays there are, so a slot used by an earlier,
// larger scene does not keep its old view. Sets lie 32 slots apart: set 1 starts at
// descriptorBase_ + 53 and set 2 at descriptorBase_ + 85.
void Renderer::bindTextureSet(int set, const std::vector<ResourceRef>& arrays) {
    const std::uint32_t first = static_cast<std::uint32_t>(descriptorBase_) + 21 + 32 * static_cast<std::uint32_t>(set);
    for (std::uint32_t i = 0; i < 32; ++i) {
        if (i < arrays.size() && arrays[i]) {
            const sgpu::ResourceDesc d = arrays[i]->getDesc();
            // A typeless resource needs a concrete format in its view; choosing the sRGB one makes
            // sampling return linear colour.
            const Format format = d.format == Format::R8G8B8A8_TYPELESS ? Format::R8G8B8A8_UNORM_SRGB : d.format;
            const auto view = arrayView(format, d.mipLevels, d.depthOrArraySize);
            device_->createShaderResourceView(arrays[i].get(), &view, uavDescriptor(first + i));
        } else {
            // With no resource to take a format or dimension from, the view has to be described in
            // full.
            const auto view = arrayView(Format::R8G8B8A8_UNORM, 1, 1);
            device_->createShaderResourceView(nullptr, &view, uavDescriptor(first + i));
        }
    }
}

// Tries the block-compressed cache first and uploads RGBA8 arrays when there is none or it does
// not load. Either way textureSets_ must be filled before the chunk word is computed from the
// array counts.
void Renderer::buildSceneTextures(const Asset& scene) {
    const std::uint32_t side = scene.surfaceTable.empty() ? 0 : scene.surfaceTable[0];
    // A reference into the build state: the chunk word written through it later changes this copy
    // and leaves the scene's own surfaceTable as it was.
    std::vector<std::uint32_t>& headers = build_.layerHeaders[0];
    headers = scene.surfaceTable;
    bool fromCache = scene.bcCache && loadBcTextureCache(scene, headers);
    if (!fromCache) {
        if (side > 1024)
            throw std::runtime_error(
                "2048 texture layers need the BC texture cache (materials.k4bc), which could not be uploaded");
        // Declared outside the branch that fills them because albedo and surface may point at them
        // until the uploads below are done.
        std::vector<std::uint32_t> reloadedAlbedo, reloadedSurface;
        const std::vector<std::uint32_t>* albedo = &scene.textureTexels;
        const std::vector<std::uint32_t>* surface = &scene.surfaceTexels;
        if (scene.bcCache) {
            scene.reloadRgbaTextures(reloadedAlbedo, reloadedSurface);
            albedo = &reloadedAlbedo;
            if (scene.surfaceMapsInBcCache) surface = &reloadedSurface;
        }
        const std::uint64_t layerTexels = std::uint64_t(side) * side;
        // A side of 0 gives 0 layers instead of a division by zero. With side 512 a layer is
        // 262,144 texels, so 2,621,440 texels make 10 layers.
        const std::uint32_t layers = layerTexels ? static_cast<std::uint32_t>(albedo->size() / layerTexels) : 0;
        textureSets_[0] = uploadTextureArraySet(albedo->data(), albedo->size(), side, layers, true, 1);
        fallbackTextureArray_ = textureSets_[0].front();
        build_.albedoLayerCount = layers;
        // Equal sizes mean one surface layer for each albedo layer. Otherwise each layer gets a
        // single flat texel, so a layer index stays valid in both sets.
        if (surface->size() == albedo->size()) {
            textureSets_[1] = uploadTextureArraySet(surface->data(), surface->size(), side, layers, false, 2);
        } else {
            const std::vector<std::uint32_t> flat(layers, kFlatNormal);
            textureSets_[1] = uploadTextureArraySet(flat.data(), flat.size(), 1, layers, false, 2);
        }
        firstSurfaceArray_ = textureSets_[1].front();
        // This path has no roughness arrays: what an earlier build left is dropped, and the single
        // view and the whole third set become null views.
        roughnessArray_.reset();
        textureSets_[2].clear();
        const auto none = arrayView(Format::BC3_UNORM_SRGB, 1, 1);
        device_->createShaderResourceView(nullptr, &none,
                                          uavDescriptor(static_cast<std::uint32_t>(descriptorBase_) + 10));
        for (int set = 0; set < 3; ++set) bindTextureSet(set, textureSets_[set]);
    }

    // The chunk word tells the kernels how many arrays each set spans.
    const std::uint32_t albedoArrays = static_cast<std::uint32_t>(textureSets_[0].size());
    const std::uint32_t surfaceArrays = static_cast<std::uint32_t>(textureSets_[1].size());
    if (headers.size() >= 4) headers[3] = textureChunkWord(albedoArrays, surfaceArrays);
    if (albedoArrays > 1 || surfaceArrays > 1)
        log_stream::writeLine("TEXTURE CHUNKS albedo_slices=" + std::to_string(build_.albedoLayerCount) +
                              " albedo_arrays=" + std::to_string(albedoArrays) + " surface_arrays=" +
                              std::to_string(surfaceArrays) + " roughness_arrays=" +
                              std::to_string(textureSets_[2].size()) + " (2048 slices per array)");

    reflectionArray_ = uploadFloatTextureArray(scene.reflectionMapTexels.data(), scene.reflectionMapTexels.size(),
                                               static_cast<std::uint32_t>(scene.reflectionMapSize),
                                               scene.reflectionMapCount, 14);
    // This has to run before the test below, since textureService_ decides whether the reflection
    // bitmaps are uploaded here.
    startTextureService(scene);
    if (textureService_) reflectionBitmapTextures_.clear();
    else uploadReflectionBitmaps(scene);
}
