// The texture steps of the scene build: the block-compressed cache or the RGBA8 texture
// sets with their view tables, the chunk word, the reflection maps, the texture service or
// the reflection bitmaps, and the GGX energy table.

#include <stdexcept>

#include "app/process/log_stream.h"
#include "renderer/core/scene_features.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/ggx.h"
#include "renderer/scene_build/texture_arrays.h"

namespace {

using sgpu::Format;

constexpr std::uint32_t kFlatNormal = 0xFFFF8080u;

}  // namespace

void Renderer::buildSceneTextures(const Asset& scene) {
    // 3. The texture sets, from the cache when it can be used.
    const std::uint32_t side = scene.surfaceTable.empty() ? 0 : scene.surfaceTable[0];
    std::vector<std::uint32_t>& headers = scene_.build.layerHeaders[0];
    headers = scene.surfaceTable;
    const bool fromCache = scene.bcCache && loadBcTextureCache(scene, headers);
    bool surfaceMaps = fromCache && scene.surfaceMapsInBcCache;
    if (!fromCache) {
        if (side > 1024)
            throw std::runtime_error(
                "2048 texture layers need the BC texture cache (materials.k4bc), which could not be uploaded");
        std::vector<std::uint32_t> reloadedAlbedo, reloadedSurface;
        const std::vector<std::uint32_t>* albedo = &scene.textureTexels;
        const std::vector<std::uint32_t>* surface = &scene.surfaceTexels;
        if (scene.bcCache) {
            scene.reloadRgbaTextures(reloadedAlbedo, reloadedSurface);
            albedo = &reloadedAlbedo;
            if (scene.surfaceMapsInBcCache) surface = &reloadedSurface;
        }
        const std::uint64_t layerTexels = std::uint64_t(side) * side;
        const std::uint32_t layers = layerTexels ? static_cast<std::uint32_t>(albedo->size() / layerTexels) : 0;
        scene_.textures.uniformAlbedo.clear();
        scene_.textures.albedo = uploadTextureArraySet(*albedo, side, layers, true, kAlbedoSlot, &scene_.textures.uniformAlbedo);
        scene_.textures.fallback = scene_.textures.albedo.front();
        scene_.textures.albedoLayerCount = layers;
        if (surface->size() == albedo->size()) {
            surfaceMaps = true;
            scene_.textures.surface = uploadTextureArraySet(*surface, side, layers, false, kSurfaceSlot);
        } else {
            const std::vector<std::uint32_t> flat(layers, kFlatNormal);
            scene_.textures.surface = uploadTextureArraySet(flat, 1, layers, false, kSurfaceSlot);
        }
        scene_.textures.firstSurface = scene_.textures.surface.front();
        scene_.textures.roughnessArray.reset();
        scene_.textures.roughness.clear();
        sgpu::ShaderResourceViewDesc none;
        none.format = Format::BC3_UNORM_SRGB;
        none.viewDimension = sgpu::SrvDimension::Texture2DArray;
        none.mipLevels = 1;
        none.arraySize = 1;
        core_.device->createShaderResourceView(nullptr, &none, uavDescriptor(descriptorBase() + kRoughnessSlotFromBase));
        bindTextureSet(0, scene_.textures.albedo, nullptr);
        bindTextureSet(1, scene_.textures.surface, nullptr);
        bindTextureSet(2, scene_.textures.roughness, nullptr);
    }

    // 4. The chunk word tells the kernels how many arrays each set spans.
    const std::uint32_t albedoArrays = static_cast<std::uint32_t>(scene_.textures.albedo.size());
    const std::uint32_t surfaceArrays = static_cast<std::uint32_t>(scene_.textures.surface.size());
    if (headers.size() >= 4) headers[3] = textureChunkWord(albedoArrays, surfaceArrays);
    // A scene record's bit 2 without a height map names a roughness map in the surface
    // alpha; the kernels read that from bit 14, leaving bit 2 to mean "roughness given".
    if (surfaceMaps)
        for (std::size_t j = 4; j + 3 < headers.size(); j += 4)
            if ((headers[j] & 0x6u) == 0x4u) headers[j] |= 0x4000u;
    if (albedoArrays > 1 || surfaceArrays > 1)
        log_stream::writeLine("TEXTURE CHUNKS albedo_slices=" + std::to_string(scene_.textures.albedoLayerCount) +
                              " albedo_arrays=" + std::to_string(albedoArrays) + " surface_arrays=" +
                              std::to_string(surfaceArrays) + " roughness_arrays=" +
                              std::to_string(scene_.textures.roughness.size()) + " (2048 slices per array)");
    scene_.build.albedoLayerCount = scene_.textures.albedoLayerCount;
    scene_.textures.layerHeaders = headers;

    // 5. Reflection maps.
    scene_.textures.reflectionMaps =
        uploadFloatTextureArray(scene.reflectionMapTexels, static_cast<std::uint32_t>(scene.reflectionMapSize),
                                scene.reflectionMapCount, kReflectionMapSlot, scene.mipChains.get());
    // 6. The texture service, or the reflection bitmaps uploaded here.
    startTextureService(scene);
    serveReflectionBitmaps(scene);
}

void Renderer::buildGgxEnergyTable(const Asset& scene) {
    const GgxEnergyTable table = materialsNeedGgxEnergy(scene.materialRows)
                                     ? readGgxEnergyTable(core_.kernelFolder / "ggx-energy.bin")
                                     : builtInGgxEnergyTable();
    scene_.textures.ggxTable = uploadFloatTextureArray(table.texels, table.side, 1, kGgxTableSlot, nullptr);
}
