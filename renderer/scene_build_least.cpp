// Least forms of what other subsystems provide to the scene build, until they do: the
// texture uploads (one top mip per array, no block-compressed cache, reflection bitmaps
// left to the bitmap service), the texture service start (a service set on the renderer
// is used; none is created), the caustic generators and the streamed-scene start.

#include <cstring>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "scene/feature_switches.h"

namespace {

using sgpu::Format;
using sgpu::ResourceStates;

constexpr std::uint32_t kSlicesPerArray = 2048;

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

// One texture array per 2048 layers, top mip only; block i >= 1 takes its slot in the set's
// view table.
std::vector<ResourceRef> Renderer::uploadTextureArraySet(const std::uint32_t* texels, std::uint64_t texelCount,
                                                         std::uint32_t size, std::uint32_t layers, bool srgb,
                                                         std::uint32_t firstSlot) {
    if (size == 0 || layers == 0 || layers > 65535 || texelCount != std::uint64_t(size) * size * layers)
        throw std::runtime_error("Invalid texture array dimensions");
    const std::uint32_t base = static_cast<std::uint32_t>(descriptorBase_);
    const std::uint64_t layerTexels = std::uint64_t(size) * size;
    std::vector<ResourceRef> arrays;
    for (std::uint32_t first = 0, block = 0; first < layers; first += kSlicesPerArray, ++block) {
        const std::uint32_t count = std::min(kSlicesPerArray, layers - first);
        const std::uint32_t slot = block == 0 ? firstSlot : (firstSlot == 1 ? base + 21 : base + 53) + block;
        const sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(
            srgb ? Format::R8G8B8A8_TYPELESS : Format::R8G8B8A8_UNORM, size, size, static_cast<std::uint16_t>(count), 1);
        ResourceRef array;
        sgpu::HeapProperties heap;
        gpu::throwIfFailed(device_->createCommittedResource(heap, sgpu::HeapFlags::None, desc, ResourceStates::CopyDest,
                                                            nullptr, array.put()),
                           "Texture array allocation");
        gpu::setDebugName(array.get(), "texture array descriptor " + std::to_string(slot));
        std::vector<sgpu::PlacedSubresourceFootprint> footprints(count);
        std::vector<std::uint32_t> rows(count);
        std::vector<std::uint64_t> rowBytes(count);
        std::uint64_t total = 0;
        device_->getCopyableFootprints(desc, 0, count, 0, footprints.data(), rows.data(), rowBytes.data(), &total);
        ResourceRef staging = createBuffer(total, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
        void* mapped = nullptr;
        gpu::throwIfFailed(staging->map(0, nullptr, &mapped), "Texture array upload map");
        for (std::uint32_t l = 0; l < count; ++l) {
            const std::uint32_t* layer = texels + (first + l) * layerTexels;
            for (std::uint32_t r = 0; r < size; ++r)
                std::memcpy(static_cast<std::uint8_t*>(mapped) + footprints[l].offset +
                                std::uint64_t(r) * footprints[l].footprint.rowPitch,
                            layer + std::uint64_t(r) * size, std::uint64_t(size) * 4);
        }
        staging->unmap(0, nullptr);
        for (std::uint32_t l = 0; l < count; ++l) {
            sgpu::TextureCopyLocation to;
            to.resource = array.get();
            to.subresourceIndex = l;
            sgpu::TextureCopyLocation from;
            from.resource = staging.get();
            from.type = sgpu::TextureCopyType::PlacedFootprint;
            from.placedFootprint = footprints[l];
            list_->copyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        }
        transitionBarrier(array.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        keptAlive_.push_back(staging);
        const auto view = arrayView(srgb ? Format::R8G8B8A8_UNORM_SRGB : Format::R8G8B8A8_UNORM, 1, count);
        device_->createShaderResourceView(array.get(), &view, uavDescriptor(slot));
        arrays.push_back(std::move(array));
    }
    return arrays;
}

ResourceRef Renderer::uploadFloatTextureArray(const std::uint16_t* texels, std::uint64_t texelCount,
                                              std::uint32_t size, std::uint32_t layers, std::uint32_t slot) {
    if (size == 0 || layers == 0 || layers > kSlicesPerArray || texelCount != std::uint64_t(size) * size * layers * 4)
        throw std::runtime_error("Invalid texture array dimensions");
    const sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(Format::R16G16B16A16_FLOAT, size, size,
                                                                  static_cast<std::uint16_t>(layers), 1);
    ResourceRef array;
    sgpu::HeapProperties heap;
    gpu::throwIfFailed(device_->createCommittedResource(heap, sgpu::HeapFlags::None, desc, ResourceStates::CopyDest,
                                                        nullptr, array.put()),
                       "Texture array allocation");
    gpu::setDebugName(array.get(), "texture array descriptor " + std::to_string(slot));
    std::vector<sgpu::PlacedSubresourceFootprint> footprints(layers);
    std::uint64_t total = 0;
    device_->getCopyableFootprints(desc, 0, layers, 0, footprints.data(), nullptr, nullptr, &total);
    ResourceRef staging = createBuffer(total, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    void* mapped = nullptr;
    gpu::throwIfFailed(staging->map(0, nullptr, &mapped), "Texture array upload map");
    const std::uint64_t rowBytes = std::uint64_t(size) * 8;
    for (std::uint32_t l = 0; l < layers; ++l)
        for (std::uint32_t r = 0; r < size; ++r)
            std::memcpy(static_cast<std::uint8_t*>(mapped) + footprints[l].offset +
                            std::uint64_t(r) * footprints[l].footprint.rowPitch,
                        texels + (std::uint64_t(l) * size + r) * size * 4, rowBytes);
    staging->unmap(0, nullptr);
    for (std::uint32_t l = 0; l < layers; ++l) {
        sgpu::TextureCopyLocation to;
        to.resource = array.get();
        to.subresourceIndex = l;
        sgpu::TextureCopyLocation from;
        from.resource = staging.get();
        from.type = sgpu::TextureCopyType::PlacedFootprint;
        from.placedFootprint = footprints[l];
        list_->copyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    }
    transitionBarrier(array.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    keptAlive_.push_back(staging);
    const auto view = arrayView(Format::R16G16B16A16_FLOAT, 1, layers);
    device_->createShaderResourceView(array.get(), &view, uavDescriptor(slot));
    return array;
}

// The block-compressed cache upload belongs to the texture subsystem; until it exists the
// cache is never used and the build takes the RGBA8 layers.
bool Renderer::loadBcTextureCache(const Asset&, std::vector<std::uint32_t>&) { return false; }

// Without the bitmap service's upload the reflection bitmaps are not uploaded; their slots
// keep the null views written at construction.
void Renderer::uploadReflectionBitmaps(const Asset&) { reflectionBitmapTextures_.clear(); }


void Renderer::startTextureService(const Asset& scene) {
    bindRecordTables(false);
    records_.boundContainer.reset();
    if (!readFeatureSwitches().textureService) {
        textureService_.reset();
        return;
    }
    // The service itself comes with the texture subsystem; a renderer given one binds the
    // scene's material records through it.
    bindMaterialRecords(scene);
}

void buildCausticGenerators(Renderer&, const Asset&) {}

void Renderer::buildStreamStart(const Asset& scene) {
    build_.streamedScene = true;
    log_stream::writeLine("STREAM START layers=" + std::to_string(scene.materialRows.size() / kMaterialRowWords));
}
