// Filling the renderer's texture sets from the scene's block-compressed texture cache:
// the albedo format, the surface representation, the mips dropped for the budget and the
// maximum size, whole-array uploads or the tiled streamer, and the views of the sets.

#include <chrono>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/bc_upload.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Used only as the set's number in the log; the other two sets are logged as 1 and 2.
constexpr std::uint32_t kRoughnessArrayNumber = 26;

// `side` is the full texture size and `skip` the mips dropped from it, while set.size is the side
// that is left. `streamer` silences the reduction line for the whole load, `streamed` marks this
// one set, and the two differ when albedo streams but the surfaces are uploaded whole.
void logSet(std::uint32_t number, const std::string& label, const TextureArrayUpload& set, std::uint32_t skip,
            std::uint32_t side, std::uint64_t dedicated, bool streamer, bool streamed) {
    if (skip > 0 && !streamer)
        log_stream::writeLine("TEXTURE BUDGET array " + std::to_string(number) + " reduced " + std::to_string(side) +
                              " -> " + std::to_string(set.size) + " to fit VRAM (dedicated " +
                              std::to_string(dedicated >> 20) + " MB, " + std::to_string(set.layerCount) + " layers)");
    log_stream::Line line("Texture array " + std::to_string(number) + " " + label);
    line.field("size", set.size).field("layers", set.layerCount).field("mips", set.mipCount);
    line.field("vram_bytes", set.vramBytes).field("read_ms", set.readMs).field("gpu_ms", set.gpuMs);
    if (streamed) line.raw(" streamed");
    line.write();
}

}  // namespace

// Drops the scene's references to the three sets but leaves the streamer alone, so a caller
// abandoning a load has to reset that as well.
void Renderer::releaseTextureSets() {
    scene_.textures.fallback.reset();
    scene_.textures.firstSurface.reset();
    scene_.textures.roughnessArray.reset();
    scene_.textures.albedo.clear();
    scene_.textures.surface.clear();
    scene_.textures.roughness.clear();
    scene_.textures.albedoLayerCount = 0;
    scene_.textures.uniformAlbedo.clear();
}

// Set 0 is albedo, 1 is surface and any other number is roughness. An upload without arrays is
// accepted: roughness arrives empty unless the surfaces are compacted, and installing it then
// replaces the list of an earlier scene with an empty one.
void Renderer::installTextureSet(std::uint32_t set, const TextureArrayUpload& upload) {
    std::vector<ResourceRef>& arrays = set == 0 ? scene_.textures.albedo : set == 1 ? scene_.textures.surface : scene_.textures.roughness;
    arrays = upload.arrays;
    const std::uint32_t slot = set == 0 ? kAlbedoSlot : set == 1 ? kSurfaceSlot : descriptorBase() + kRoughnessSlotFromBase;
    writeTextureArrayView(core_.device.get(), upload, uavDescriptor(slot), 0);
    if (set == 0) {
        scene_.textures.uniformAlbedo.clear();  // block-compressed layers are sampled as they are
        scene_.textures.fallback = upload.texture;
        scene_.textures.albedoLayerCount = upload.layerCount;
    } else if (set == 1) {
        scene_.textures.firstSurface = upload.texture;
    } else {
        scene_.textures.roughnessArray = upload.texture;
    }
    // `arrays` refers to the scene's own vector, so the bind sees the list just stored.
    bindTextureSet(set, arrays, &upload);
}

// Returns true once all sets are installed, and false when there is no cache or a step threw.
// `layerHeaders` changes only when the surfaces are compacted, and on false it holds what it held
// on entry.
bool Renderer::loadBcTextureCache(const Asset& asset, std::vector<std::uint32_t>& layerHeaders) {
    const auto start = SteadyClock::now();
    const std::uint32_t S = asset.textureSize, L = asset.textureLayerCount;
    const std::shared_ptr<const texture_bc::CacheFile> cache = asset.bcCache;
    const std::uint64_t V = core_.dedicatedVideoMemory;
    // 18 percent of dedicated memory: 8 GiB gives about 1474 MiB. Zero reported memory means no
    // limit rather than no room. Albedo and surfaces are each measured against the whole figure,
    // not against a shared remainder.
    const std::uint64_t budget = V ? V * 18 / 100 : ~0ull;
    const std::vector<std::uint32_t> onEntry = layerHeaders;
    // The outgoing renderer's streamer, handed over through this thread's build context.
    std::shared_ptr<texture_streaming::Streamer> donor = takeBuildContextSlot();
    // Until a streamer binds its own, the kernels find null residency and feedback views and
    // sample as they are asked.
    sgpu::ShaderResourceViewDesc nullResidency;
    nullResidency.viewDimension = sgpu::SrvDimension::Buffer;
    nullResidency.structureByteStride = 4;
    core_.device->createShaderResourceView(nullptr, &nullResidency, uavDescriptor(descriptorBase() + 14));
    // This slot and the residency slot before it are written again at the end of a load that
    // streams; on every other path the null views stay.
    writeNullBufferUav(15, 4);
    if (!cache) {
        scene_.textureStreamer.reset();
        return false;
    }
    try {
        // Albedo mode: BC1 only when some layer is punch-through and every layer is BC1.
        const int albedoIndex = cache->findArray(texture_bc::kKindAlbedo);
        bool punchThrough = false;
        if (albedoIndex >= 0)
            for (const texture_bc::LayerEntry& l : cache->layers[static_cast<std::size_t>(albedoIndex)])
                punchThrough = punchThrough || (l.flags & texture_bc::kLayerPunchThrough);
        // With no albedo array punchThrough is still false, so the count is not evaluated for a
        // negative index. One BC3 layer among punch-through ones selects ForceBC3, and if the
        // array is mixed, uploadArrays then refuses the punch-through layers and the load ends in
        // the catch below.
        const bool singleBc1 = punchThrough && cache->countLayersOfFormat(albedoIndex, texture_bc::kFormatBc1) == L;
        const texture_bc::AlbedoMode mode = singleBc1 ? texture_bc::AlbedoMode::SingleBC1 : texture_bc::AlbedoMode::ForceBC3;
        const std::uint32_t budgetFormat = singleBc1 ? 70 : 76;
        const std::string albedoLabel = singleBc1 ? "BC1_SRGB" : "BC3_SRGB";

        // The maximum texture size.
        const std::uint32_t M = currentMaxTextureSize();
        // A count of dropped mips, each halving the side: 4096 with a cap of 2 becomes 1024. It is
        // a lower bound for every block-compressed upload below.
        const std::uint32_t cap = maxSizeDrops(S, fullMipCount(S), M);
        if (cap > 0)
            log_stream::writeLine("TEXTURE LIMIT materials.k4bc capped " + std::to_string(S) + " -> " +
                                  std::to_string(S >> cap) + " (Max texture resolution " + std::to_string(M) + ")");

        // Compacted surfaces (BC5 + BC4) take the layers with surface maps, in order: a
        // normal or height map (bits 0-1), or a roughness map (bit 2, which lives in the BC4
        // alpha as a height would); each such layer's header word 0 learns its compacted
        // slice in bits 16-31.
        const int bc5 = cache->findArray(texture_bc::kKindSurfaceBc5), bc4 = cache->findArray(texture_bc::kKindRoughness);
        const int bc3Surface = cache->findArray(texture_bc::kKindSurfaceBc3);
        const bool surfaceMaps = asset.surfaceMapsInBcCache;
        // Both arrays are needed, since a compacted layer is split over them; with only one
        // present the BC3 surface array is tried instead.
        const bool compacted = surfaceMaps && bc5 >= 0 && bc4 >= 0;
        // Edited as a copy and written back to layerHeaders only after the compacted surfaces are
        // ready.
        std::vector<std::uint32_t> table = layerHeaders;
        std::vector<std::uint32_t> compactedLayers;
        // Record j, four words long, describes layer j - 1, and record 0 belongs to the table as a
        // whole. If only layers 0 and 2 have maps, words 4 and 12 get slices 0 and 1 and
        // compactedLayers is {0, 2}. The slice is OR-ed in, so bits 16-31 must be clear on entry.
        for (std::uint32_t j = 1; j <= L && 4 * std::size_t(j) < table.size(); ++j)
            if (table[4 * std::size_t(j)] & 7u) {
                table[4 * std::size_t(j)] |= static_cast<std::uint32_t>(compactedLayers.size()) << 16;
                compactedLayers.push_back(j - 1);
            }

        // The streamer, unless streaming is off.
        scene_.textureStreamer.reset();
        const auto streamingSwitch = switches::text("K4_TEXTURE_STREAMING");
        // Mode 1 skips the streamer without a log line. For the switch only a leading '0' counts;
        // unset or empty leaves streaming on.
        if (textureStreamingMode() != 1) {
            if (streamingSwitch && !streamingSwitch->empty() && (*streamingSwitch)[0] == '0') {
                log_stream::writeLine("TEXTURE STREAMING disabled by K4_TEXTURE_STREAMING=0");
            } else {
                texture_streaming::StreamerOptions options;
                options.cache = cache;
                // Counts record 0 too, so it is normally one more than the layer count.
                options.headerRecords = static_cast<std::uint32_t>(layerHeaders.size() / 4);
                options.albedoArray = albedoIndex;
                options.albedoFormat = singleBc1 ? texture_bc::kFormatBc1 : texture_bc::kFormatBc3;
                // The same condition decides `streamed` below; if the two drift apart, the surface
                // views would be asked of a streamer that was never given the arrays.
                if (compacted && !compactedLayers.empty()) {
                    options.surfaceArray = bc5;
                    options.roughnessArray = bc4;
                }
                options.compactedLayers = compactedLayers;
                options.donor = donor;
                options.layerBytes.assign(L, 0);
                for (std::uint32_t l = 0; l < L; ++l) {
                    // Material rows are shifted by one like the header records, so layer 0 reads
                    // word 7 of row 1. A row or cache entry outside its table counts as not set,
                    // and the layer's byte stays 0 unless the other test sets it.
                    const std::size_t word7 = (std::size_t(l) + 1) * kMaterialRowWords + 7;
                    const bool ggx = word7 < asset.materialRows.size() && (asset.materialRows[word7] & 0x20u);
                    const bool flagClear = albedoIndex >= 0 && l < cache->layers[static_cast<std::size_t>(albedoIndex)].size() &&
                                           !(cache->layers[static_cast<std::size_t>(albedoIndex)][l].flags & texture_bc::kLayerStreamerBit);
                    options.layerBytes[l] = ggx || flagClear ? 1 : 0;
                }
                // The streamer gets only the size cap; the memory budget affects whole-array
                // uploads alone.
                options.albedoMipSkip = cap;
                // Caught here and not by the outer handler, so a streamer that cannot open costs
                // only streaming and the cache is still uploaded.
                try {
                    scene_.textureStreamer = texture_streaming::open(core_.device.get(), core_.renderQueue.get(), options, V);
                } catch (const std::exception& e) {
                    scene_.textureStreamer.reset();
                    log_stream::writeLine(std::string("TEXTURE STREAMING unavailable (") + log_stream::escapeValue(e.what()) +
                                          "), uploading whole arrays");
                }
            }
        }
        const bool streaming = static_cast<bool>(scene_.textureStreamer);
        const texture_bc::UploadTarget target{core_.device.get(), core_.renderQueue.get(), texture_bc::kStagingBudget};

        // Albedo.
        TextureArrayUpload albedo;
        std::uint32_t albedoSkip = cap;
        if (streaming) {
            albedo = scene_.textureStreamer->albedoArrayView();
        } else {
            // Both values count from the full size S, so the larger wins and they are not added:
            // cap 1 with a budget skip of 2 drops 2 mips. The budget stops dropping once the side
            // is 256 or less, even if the total is still too big.
            albedoSkip = std::max(cap, texture_bc::chooseMipSkip(core_.device.get(), {{budgetFormat, L}}, S, budget, 256));
            albedo = texture_bc::uploadAlbedo(target, *cache, mode, albedoSkip).primary;
        }
        logSet(1, albedoLabel, albedo, albedoSkip, S, V, streaming, streaming);

        // Surfaces.
        TextureArrayUpload surface, roughness;
        std::uint32_t surfaceSkip = 0;
        std::string surfaceWord = surfaceMaps ? "BC3" : "RGBA8";
        if (compacted) {
            // An empty compacted list goes the other way, where uploadArrays returns an empty
            // upload without touching the device.
            const bool streamed = streaming && !compactedLayers.empty();
            if (streamed) {
                surface = scene_.textureStreamer->surfaceArrayViewA();
                roughness = scene_.textureStreamer->surfaceArrayViewB();
                surfaceSkip = cap;
            } else {
                const std::uint32_t n = static_cast<std::uint32_t>(compactedLayers.size());
                // The two formats are priced together and share one skip, so a layer's BC5 and BC4
                // slices keep the same size and mip count.
                surfaceSkip = std::max(cap, texture_bc::chooseMipSkip(core_.device.get(), {{83, n}, {80, n}}, S, budget, 256));
                // Both uploads take the same list in the same order, which is what lets the single
                // slice number in a header word address either array.
                surface = texture_bc::uploadArrays(target, *cache, bc5, surfaceSkip, false, &compactedLayers);
                roughness = texture_bc::uploadArrays(target, *cache, bc4, surfaceSkip, false, &compactedLayers);
            }
            table[2] |= 1u;
            layerHeaders = table;
            surfaceWord = "BC5+BC4";
            logSet(2, "BC5", surface, surfaceSkip, S, V, streaming, streamed);
            logSet(kRoughnessArrayNumber, "BC4", roughness, surfaceSkip, S, V, streaming, streamed);
        } else if (surfaceMaps && bc3Surface >= 0) {
            // This array is never streamed, even when albedo is, so it is priced and uploaded
            // whole with all L layers in their own order.
            surfaceSkip = std::max(cap, texture_bc::chooseMipSkip(core_.device.get(), {{77, L}}, S, budget, 256));
            surface = texture_bc::uploadArrays(target, *cache, bc3Surface, surfaceSkip, false, nullptr);
            logSet(2, "BC3", surface, surfaceSkip, S, V, streaming, false);
        }

        // Install the sets and their views.
        installTextureSet(0, albedo);
        if (surfaceMaps) {
            installTextureSet(1, surface);
        } else {
            // Without surface maps in the cache: the scene's RGBA8 surface layers, or a flat
            // tangent-space normal per layer.
            std::vector<ResourceRef> arrays;
            // The product is taken in 64 bits: 4096 x 4096 x 256 is 2^32 and would wrap to 0 in
            // 32.
            if (asset.surfaceTexels.size() == std::uint64_t(S) * S * L) {
                arrays = uploadTextureArraySet(asset.surfaceTexels, S, L, false, kSurfaceSlot);
            } else {
                // One texel per layer is enough for a constant. Red and green of 0x80 are close to
                // zero after unpacking and blue of 0xFF is one, so the normal points straight out
                // of the surface.
                const std::vector<std::uint32_t> flat(L, 0xFFFF8080u);
                arrays = uploadTextureArraySet(flat, 1, L, false, kSurfaceSlot);
            }
            // Stored by hand because these arrays come without a TextureArrayUpload, which
            // installTextureSet needs; hence also the null passed to the bind.
            scene_.textures.surface = arrays;
            scene_.textures.firstSurface = arrays.empty() ? ResourceRef() : arrays[0];
            bindTextureSet(1, arrays, nullptr);
        }
        installTextureSet(2, roughness);

        if (streaming) {
            sgpu::ShaderResourceViewDesc residency;
            residency.viewDimension = sgpu::SrvDimension::Buffer;
            residency.structureByteStride = 4;
            residency.numElements = scene_.textureStreamer->feedbackEntryCount();
            core_.device->createShaderResourceView(scene_.textureStreamer->residencyBuffer(), &residency,
                                              uavDescriptor(descriptorBase() + 14));
            sgpu::UnorderedAccessViewDesc feedback;
            feedback.viewDimension = sgpu::UavDimension::Buffer;
            // Feedback has two 4-byte elements for each residency entry: 1000 entries make 2000
            // elements.
            feedback.numElements = 2 * scene_.textureStreamer->feedbackEntryCount();
            feedback.structureByteStride = 4;
            core_.device->createUnorderedAccessView(scene_.textureStreamer->feedbackBuffer(), nullptr, &feedback,
                                               uavDescriptor(descriptorBase() + 15));
        }
        scene_.textures.reduceMips(albedoSkip);
        scene_.textures.reduceMips(surfaceSkip);

        log_stream::Line("TEXTURE CACHE materials.k4bc")
            .field("albedo", singleBc1 ? "BC1" : "BC3")
            .field("surface", surfaceWord)
            .field("compacted_surface_layers", compacted ? surface.layerCount : 0u)
            .field("vram_bytes", albedo.vramBytes + surface.vramBytes + roughness.vramBytes)
            .field("file_bytes", albedo.fileBytes + surface.fileBytes + roughness.fileBytes)
            .field("read_ms", albedo.readMs + surface.readMs + roughness.readMs)
            .field("gpu_ms", albedo.gpuMs + surface.gpuMs + roughness.gpuMs)
            .field("streaming", streaming ? 1 : 0)
            .field("total_ms", std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count())
            .write();
        return true;
    } catch (const std::exception& e) {
        // The throw may come after some sets were installed or the headers rewritten, so all of it
        // is undone before the RGBA8 path runs. Headers left compacted would name slices that no
        // longer exist.
        releaseTextureSets();
        scene_.textureStreamer.reset();
        layerHeaders = onEntry;
        log_stream::writeLine(std::string("TEXTURE CACHE upload failed (") + log_stream::escapeValue(e.what()) +
                              "), loading RGBA8 arrays");
        return false;
    }
}

// Freezes the streamer before handing it out. The scene keeps its own reference, so both sides
// share one object until each lets go; null when nothing was streaming.
std::shared_ptr<texture_streaming::Streamer> Renderer::takeTextureStreamer() {
    if (scene_.textureStreamer) scene_.textureStreamer->freeze();
    return scene_.textureStreamer;
}
