// Texture references, the mip limits of texture uploads, and the RGBA8 and half-float
// texture array uploads with their mip chains.

#include "renderer/scene_build/texture_arrays.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "gpu/vram_accounting.h"
#include "image/mip_chain.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/precomputed_mip_chains.h"
#include "renderer/scene_build/texture_copies.h"
#include "renderer/scene_build/uniform_layers.h"

namespace {

using sgpu::Format;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void invalidDimensions() { throw std::runtime_error("Invalid texture array dimensions"); }

// `dropped` is a number of mips, so the new side is a shift: 4096 with two dropped is logged as
// 1024.
void logLimit(std::uint32_t slot, std::uint32_t side, std::uint32_t dropped, std::uint32_t maxSize) {
    log_stream::writeLine("TEXTURE LIMIT array " + std::to_string(slot) + " capped " + std::to_string(side) + " -> " +
                          std::to_string(side >> dropped) + " (Max texture resolution " + std::to_string(maxSize) + ")");
}

// The view covers the whole array, from its top mip and first slice. Callers pass a typed format,
// since a typeless one cannot be read through a view.
sgpu::ShaderResourceViewDesc arrayView(Format format, std::uint32_t mips, std::uint32_t slices) {
    sgpu::ShaderResourceViewDesc d;
    d.format = format;
    d.viewDimension = sgpu::SrvDimension::Texture2DArray;
    d.mostDetailedMip = 0;
    d.mipLevels = mips;
    d.firstArraySlice = 0;
    d.arraySize = slices;
    return d;
}

// Without a resource the descriptor still needs a format and dimension. Shaders that read it get
// zeros instead of hitting an unwritten descriptor.
void writeNullArrayView(sgpu::Device* device, Format format, sgpu::CpuDescriptorHandle dest) {
    const sgpu::ShaderResourceViewDesc d = arrayView(format, 1, 1);
    device->createShaderResourceView(nullptr, &d, dest);
}

}  // namespace

// The low bits of a reference select the slice and the high bits the array, which textureArrayFor
// resolves. The mask requires kSlicesPerArray to be a power of two. With 2048 slices and 12 mips,
// reference 2053 is slice 5, so its mip 3 is subresource 3 + 12 * 5 = 63.
std::uint32_t textureSubresource(std::uint32_t reference, std::uint32_t mip, std::uint32_t mipCount) {
    return mip + mipCount * (reference & (kSlicesPerArray - 1));
}

// Halves with rounding down until 1 is reached: 1024 gives 11 levels, 1000 gives 10, and 1 gives
// 1.
std::uint32_t fullMipCount(std::uint32_t side) {
    std::uint32_t n = 1;
    while (side > 1) {
        side >>= 1;
        ++n;
    }
    return n;
}

// Counts the top mips to leave out until the side fits. For side 4096, 13 mips and a limit of 1024
// the result is 2. A limit of 0 means no cap, and at least one mip is always kept, even if it is
// still larger than the limit.
std::uint32_t maxSizeDrops(std::uint32_t side, std::uint32_t mips, std::uint32_t maxSize) {
    if (maxSize == 0 || mips <= 1) return 0;
    std::uint32_t n = 0;
    while (n < mips - 1 && (side >> n) > maxSize) ++n;
    return n;
}

// Finds the smallest drop at which the mip chains of the whole set fit into 18 percent of
// dedicated memory. With 8 GiB the budget is about 1546 million bytes. For 100 layers of side
// 4096, dropping one mip still needs over 2.2 billion, dropping two about 559 million, so the
// result is 2. Unknown memory (0) drops nothing.
std::uint32_t rgbaBudgetDrops(std::uint32_t side, std::uint32_t mips, std::uint64_t setLayers,
                              std::uint64_t dedicatedBytes) {
    if (dedicatedBytes == 0 || mips <= 1) return 0;
    const std::uint64_t budget = dedicatedBytes * 18 / 100;
    std::uint32_t k = 0;
    for (;;) {
        // A top side of 256 or less is accepted whatever it costs, so the budget alone does not
        // shrink textures that are already this small.
        if ((side >> k) <= 256) return k;
        std::uint64_t bytes = 0;
        for (std::uint32_t m = k; m < mips; ++m) {
            const std::uint64_t s = std::max(1u, side >> m);
            // Four bytes per texel, added up over the remaining levels. setLayers counts the
            // layers of every array in the set, not only those of the one being uploaded.
            bytes += s * s * 4 * setLayers;
        }
        if (bytes <= budget) return k;
        // At the last mip the search ends without another size test, so one level is left in any
        // case.
        if (++k >= mips - 1) return mips - 1;
    }
}

void writeTextureArrayView(sgpu::Device* device, const TextureArrayUpload& upload, sgpu::CpuDescriptorHandle dest,
                           std::uint32_t arrayIndex) {
    // The array list comes first. A record that filled only `texture` still works for index 0, and
    // any other index beyond the list ends in a null view.
    sgpu::Resource* resource = arrayIndex < upload.arrays.size() ? upload.arrays[arrayIndex].get()
                               : arrayIndex == 0                 ? upload.texture.get()
                                                                 : nullptr;
    if (!resource) {
        writeNullArrayView(device, Format::BC3_UNORM_SRGB, dest);
        return;
    }
    // The last array is usually only partly filled: with 3000 layers array 0 gets 2048 slices and
    // array 1 the other 952. The comparison with layerCount comes first because the unsigned
    // subtraction would wrap.
    const std::uint64_t first = std::uint64_t(arrayIndex) * kSlicesPerArray;
    const std::uint32_t slices =
        first >= upload.layerCount ? 0u : static_cast<std::uint32_t>(std::min<std::uint64_t>(kSlicesPerArray, upload.layerCount - first));
    const sgpu::ShaderResourceViewDesc d = arrayView(static_cast<Format>(upload.viewFormat), upload.mipCount, slices);
    device->createShaderResourceView(resource, &d, dest);
}

// The counterpart for arrays without an upload record: mips, slices and format are all read back
// from the resource itself.
void writeArrayView(sgpu::Device* device, sgpu::Resource* array, sgpu::CpuDescriptorHandle dest) {
    if (!array) {
        writeNullArrayView(device, Format::R8G8B8A8_UNORM, dest);
        return;
    }
    const sgpu::ResourceDesc& desc = array->getDesc();
    // uploadTextureArray creates sRGB arrays as typeless, so typeless RGBA8 is taken to mean sRGB
    // colour here. Other formats are already typed and pass unchanged.
    const Format format = desc.format == Format::R8G8B8A8_TYPELESS ? Format::R8G8B8A8_UNORM_SRGB : desc.format;
    const sgpu::ShaderResourceViewDesc d = arrayView(format, desc.mipLevels, desc.depthOrArraySize);
    device->createShaderResourceView(array, &d, dest);
}

ResourceRef Renderer::textureArrayFor(std::uint32_t reference) const {
    // The shift by 11 matches 2048 slices per array and must change together with kSlicesPerArray.
    // Reference 4100 lies in array 2, slice 4. References past the last array get the fallback
    // texture.
    const std::size_t index = reference >> 11;
    return index < scene_.textures.albedo.size() ? scene_.textures.albedo[index] : scene_.textures.fallback;
}

std::vector<ResourceRef> Renderer::uploadTextureArraySet(std::span<const std::uint32_t> texels, std::uint32_t size,
                                                         std::uint32_t layers, bool srgb, std::uint32_t firstSlot,
                                                         std::vector<bool>* uniform) {
    // The texel count must match exactly here, whereas uploadTextureArray accepts a longer span.
    // The set also has to stay one layer below its full capacity.
    if (size == 0 || layers == 0 || layers > kArraysPerSet * kSlicesPerArray - 1 ||
        texels.size() != std::uint64_t(size) * size * layers)
        invalidDimensions();
    std::vector<ResourceRef> arrays;
    const std::uint64_t perLayer = std::uint64_t(size) * size;
    // Cuts the set into arrays of at most kSlicesPerArray layers: 5000 layers become 2048, 2048
    // and 904.
    for (std::uint32_t first = 0, block = 0; first < layers; first += kSlicesPerArray, ++block) {
        const std::uint32_t count = std::min(kSlicesPerArray, layers - first);
        // The same layout as in bindTextureSet, with 32 descriptors between the tables of two
        // sets. The albedo set uses the first table, any other first slot the second.
        const std::uint32_t viewTable = descriptorBase() + kViewTablesFromBase + (firstSlot == kAlbedoSlot ? 0 : 32);
        // The first array goes to the set's own slot, later ones to their entry in the view table.
        // For example, block 2 of the albedo set lands at viewTable + 2.
        const std::uint32_t slot = block == 0 ? firstSlot : viewTable + block;
        // The full layer count is passed along as setLayers, so each array computes the same
        // budget drop and the set keeps one common top size.
        arrays.push_back(
            uploadTextureArray(texels.subspan(perLayer * first, perLayer * count), size, count, srgb, slot, layers, uniform));
    }
    return arrays;
}

// Builds the mips on the CPU, creates an array without the dropped top levels, and records the
// copies on the open command list. The texture holds its texels only once that list has run, so
// the caller has to submit it before anything reads the array.
ResourceRef Renderer::uploadTextureArray(std::span<const std::uint32_t> texels, std::uint32_t size,
                                         std::uint32_t layers, bool srgb, std::uint32_t slot, std::uint32_t setLayers,
                                         std::vector<bool>* uniform) {
    const auto start = std::chrono::steady_clock::now();
    if (size == 0 || layers < 1 || layers > kSlicesPerArray || setLayers < layers ||
        texels.size() < std::uint64_t(size) * size * layers)
        invalidDimensions();
    // The chains start at the full size, so a reduced texture's top level is a properly filtered
    // one. The dropped levels are simply not uploaded.
    const std::vector<std::vector<RgbaMipLevel>> chains = buildMipChains(texels, size, layers, srgb);
    const double cpuMs = millisecondsSince(start);

    // The dropped top mips: the larger of the size cap and the VRAM budget.
    const std::uint32_t mips = fullMipCount(size), maxSize = currentMaxTextureSize();
    const std::uint32_t cap = maxSizeDrops(size, mips, maxSize);
    const std::uint32_t budget = rgbaBudgetDrops(size, mips, setLayers, core_.dedicatedVideoMemory);
    // Both drops are counted from the original size, so the larger one satisfies both limits;
    // adding them would shrink the texture twice.
    const std::uint32_t dropped = std::max(cap, budget);
    if (cap > budget) logLimit(slot, size, cap, maxSize);
    scene_.textures.reduceMips(dropped);
    const std::uint32_t top = size >> dropped, kept = mips - dropped;
    std::uint32_t uniformLayers = 0;
    if (uniform)
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            // One flag per layer is appended, so over the arrays of a set the vector runs in the
            // set's layer order. Only levels from `dropped` on are examined, as these are the ones
            // that reach the GPU.
            uniform->push_back(uniformChain(chains[layer], dropped));
            uniformLayers += uniform->back() ? 1u : 0u;
        }

    // The typeless resource leaves the choice of sRGB decoding to the view, which is created
    // further down with a typed format.
    const sgpu::ResourceDesc desc = texture_copies::textureDesc(
        srgb ? Format::R8G8B8A8_TYPELESS : Format::R8G8B8A8_UNORM, top, top, layers, kept);
    ResourceRef array;
    {
        vram_accounting::PendingAllocation pending(core_.device->getResourceAllocationInfo(0, desc).sizeInBytes,
                                                   "texture array");
        sgpu::HeapProperties heap;
        gpu::throwIfFailed(core_.device->createCommittedResource(heap, sgpu::HeapFlags::None, desc,
                                                            sgpu::ResourceStates::CopyDest, nullptr, array.put()),
                           "Texture array allocation");
    }
    vram_accounting::track(core_.device.get(), array.get(), this);
    gpu::setDebugName(array.get(), "texture array descriptor " + std::to_string(slot));

    // One footprint per layer and kept mip, ordered mip first within each layer. This is why
    // layouts are indexed with layer * kept + m, the same order textureSubresource computes.
    const texture_copies::Footprints prints = texture_copies::footprints(core_.device.get(), desc, 0, layers * kept);
    ResourceRef staging = createBuffer(prints.totalBytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
    void* mapped = nullptr;
    gpu::throwIfFailed(staging->map(0, nullptr, &mapped), "Texture array upload map");
    for (std::uint32_t layer = 0; layer < layers; ++layer)
        for (std::uint32_t m = 0; m < kept; ++m) {
            // Mip 0 of the resource is level `dropped` of the chain. With two mips dropped from
            // 4096, m = 0 reads the level of side 1024.
            const RgbaMipLevel& level = chains[layer][dropped + m];
            texture_copies::fillRows(static_cast<std::uint8_t*>(mapped), prints.layouts[layer * kept + m],
                                     reinterpret_cast<const std::uint8_t*>(level.texels.data()), level.side,
                                     std::uint64_t(level.side) * 4);
        }
    staging->unmap(0, nullptr);
    texture_copies::recordCopies(core_.list.get(), array.get(), 0, staging.get(), prints, 0);
    // Must follow the recorded copies, which need the CopyDest state. Afterwards compute and ray
    // tracing shaders can read the array.
    transitionBarrier(array.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
    // The copies run only when the list is submitted, so the staging buffer must outlive this
    // function.
    core_.keptAlive.push_back(staging);

    const sgpu::ShaderResourceViewDesc view =
        arrayView(srgb ? Format::R8G8B8A8_UNORM_SRGB : Format::R8G8B8A8_UNORM, kept, layers);
    core_.device->createShaderResourceView(array.get(), &view, uavDescriptor(slot));

    if (dropped > 0)
        log_stream::writeLine("TEXTURE BUDGET array " + std::to_string(slot) + " reduced " + std::to_string(size) + " -> " +
                              std::to_string(top) + " to fit VRAM (dedicated " +
                              std::to_string(core_.dedicatedVideoMemory >> 20) + " MB, " + std::to_string(layers) + " layers)");
    log_stream::Line line("Texture array " + std::to_string(slot));
    line.field("size", top).field("layers", layers).field("mips", kept).field("upload_bytes", prints.totalBytes);
    line.field("cpu_mips_ms", cpuMs);
    if (uniform) line.field("uniform_layers", uniformLayers);
    line.write();
    return array;
}

// Takes four half floats per texel and tries three sources in order: a texture finished on the
// worker, mip chains prepared there, and chains built here. Only the maximum texture size reduces
// these arrays; the VRAM budget is not consulted.
ResourceRef Renderer::uploadFloatTextureArray(std::span<const std::uint16_t> halves, std::uint32_t size,
                                              std::uint32_t layers, std::uint32_t slot,
                                              const PrecomputedMipChains* chains) {
    const auto start = std::chrono::steady_clock::now();
    if (size == 0 || layers < 1 || layers > kSlicesPerArray || halves.size() != std::uint64_t(size) * size * layers * 4)
        invalidDimensions();
    const std::uint32_t mips = fullMipCount(size), maxSize = currentMaxTextureSize();
    const std::uint32_t cap = maxSizeDrops(size, mips, maxSize);
    // Prepared data for another size or layer count is ignored, and the chains are then built from
    // `halves`.
    const bool matching = chains && chains->size == size && chains->layerCount == layers;

    // Prepared on the worker: only a view to write, when its cap is ours.
    if (matching && chains->texture && chains->droppedMips == cap) {
        // The texture already lacks exactly the mips that this cap would drop, so nothing is
        // copied or recorded here. If the cap differs, the code continues below and makes a new
        // array.
        scene_.textures.reduceMips(cap);
        const sgpu::ShaderResourceViewDesc view = arrayView(Format::R16G16B16A16_FLOAT, chains->mipCount, layers);
        core_.device->createShaderResourceView(chains->texture.get(), &view, uavDescriptor(slot));
        log_stream::Line("Texture array " + std::to_string(slot))
            .field("size", chains->topSize)
            .field("layers", layers)
            .field("mips", chains->mipCount)
            .field("upload_bytes", chains->uploadBytes)
            .raw(" prepared on the worker")
            .write();
        return chains->texture;
    }

    // Requiring one chain per layer keeps the indexing in the copy loop within bounds.
    const bool precomputed = matching && chains->chains.size() == layers;
    std::vector<std::vector<float_texture_mips::Level>> built;
    if (!precomputed) built = buildFloatMipChains(halves, size, layers);
    // Binds to whichever set of chains applies, so prepared ones are used without copying them.
    const auto& levels = precomputed ? chains->chains : built;
    const double cpuMs = millisecondsSince(start);

    if (cap > 0) {
        logLimit(slot, size, cap, maxSize);
        scene_.textures.reduceMips(cap);
    }
    // maxSizeDrops returns at most mips - 1, so `kept` is never zero.
    const std::uint32_t top = size >> cap, kept = mips - cap;
    const sgpu::ResourceDesc desc = texture_copies::textureDesc(Format::R16G16B16A16_FLOAT, top, top, layers, kept);
    ResourceRef array;
    {
        vram_accounting::PendingAllocation pending(core_.device->getResourceAllocationInfo(0, desc).sizeInBytes,
                                                   "texture array");
        sgpu::HeapProperties heap;
        gpu::throwIfFailed(core_.device->createCommittedResource(heap, sgpu::HeapFlags::None, desc,
                                                            sgpu::ResourceStates::CopyDest, nullptr, array.put()),
                           "Texture array allocation");
    }
    vram_accounting::track(core_.device.get(), array.get(), this);
    gpu::setDebugName(array.get(), "texture array descriptor " + std::to_string(slot));

    const texture_copies::Footprints prints = texture_copies::footprints(core_.device.get(), desc, 0, layers * kept);
    ResourceRef staging = createBuffer(prints.totalBytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
    void* mapped = nullptr;
    gpu::throwIfFailed(staging->map(0, nullptr, &mapped), "Texture array upload map");
    for (std::uint32_t layer = 0; layer < layers; ++layer)
        for (std::uint32_t m = 0; m < kept; ++m) {
            // Offset by `cap` as in the RGBA8 upload. The row length of eight bytes per texel
            // comes from four 16-bit halves.
            const float_texture_mips::Level& level = levels[layer][cap + m];
            texture_copies::fillRows(static_cast<std::uint8_t*>(mapped), prints.layouts[layer * kept + m],
                                     reinterpret_cast<const std::uint8_t*>(level.halves.data()), level.side,
                                     std::uint64_t(level.side) * 8);
        }
    staging->unmap(0, nullptr);
    texture_copies::recordCopies(core_.list.get(), array.get(), 0, staging.get(), prints, 0);
    transitionBarrier(array.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
    // Holds the staging memory until the recorded copies have been executed.
    core_.keptAlive.push_back(staging);

    const sgpu::ShaderResourceViewDesc view = arrayView(Format::R16G16B16A16_FLOAT, kept, layers);
    core_.device->createShaderResourceView(array.get(), &view, uavDescriptor(slot));
    log_stream::Line line("Texture array " + std::to_string(slot));
    line.field("size", top).field("layers", layers).field("mips", kept).field("upload_bytes", prints.totalBytes);
    line.field("cpu_mips_ms", cpuMs);
    if (precomputed) line.raw(" precomputed");
    line.write();
    return array;
}

// Fills the view table of one set completely. Entries past the last array receive null views, so
// no entry keeps an earlier scene's descriptor. When an upload record is given, it takes
// precedence and `arrays` is ignored.
void Renderer::bindTextureSet(std::uint32_t set, const std::vector<ResourceRef>& arrays, const TextureArrayUpload* upload) {
    for (std::uint32_t i = 0; i < kArraysPerSet; ++i) {
        // Entry 3 of set 1 is 35 descriptors after the start of the tables. kArraysPerSet must not
        // exceed 32, or one set would overwrite the next.
        const sgpu::CpuDescriptorHandle dest = uavDescriptor(descriptorBase() + kViewTablesFromBase + 32 * set + i);
        if (upload) writeTextureArrayView(core_.device.get(), *upload, dest, i);
        else writeArrayView(core_.device.get(), i < arrays.size() ? arrays[i].get() : nullptr, dest);
    }
}
