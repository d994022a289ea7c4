// The scene's reflection bitmaps as one 2D texture each, viewed at fixed heap slots so that
// the kernels address bitmap n at base + 119 + n whoever serves it.

#include <algorithm>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "gpu/vram_accounting.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_copies.h"
#include "scene/asset.h"
#include "scene/reflection_bitmap_payloads.h"

namespace {

using sgpu::Format;

// Turns bitmap payloads into textures and keeps the descriptor slots in step with them.
// serveReflectionBitmaps picks the source: nothing when a texture service exists, the payloads
// already in the asset, or a fresh read from the asset's folder. uploadReflectionBitmaps then
// records one staging copy per usable bitmap on the open command list, so the pixels arrive only
// once that list is submitted. The textures and the slot count stay in scene_.textures between
// calls, which lets a smaller set clear the views a larger one left.
constexpr std::uint32_t kMaxBitmapTextures = 16383;

// Returns false for an unknown type and leaves both outputs unset, so the caller must not read
// them then.
bool bitmapFormat(std::uint32_t type, Format& format, std::uint32_t& texelBytes) {
    switch (type) {
    case 1: format = Format::R8_UNORM, texelBytes = 1; return true;
    case 2: format = Format::R16_UNORM, texelBytes = 2; return true;
    case 3: format = Format::R8G8B8A8_UNORM, texelBytes = 4; return true;
    case 4: format = Format::R8G8B8A8_UNORM_SRGB, texelBytes = 4; return true;
    default: return false;
    }
}

// Each side is clamped to one texel and the product is 64-bit: a 5x3 bitmap with 4-byte texels
// takes 2 * 1 * 4 = 8 bytes at level 1.
std::uint64_t levelBytes(const ReflectionBitmap& b, std::uint32_t level, std::uint32_t texelBytes) {
    return std::uint64_t(std::max(b.width >> level, 1u)) * std::max(b.height >> level, 1u) * texelBytes;
}

}  // namespace

void Renderer::uploadReflectionBitmaps(const std::vector<ReflectionBitmap>& bitmaps) {
    // Slots that held a bitmap of the previous call, counted by slot rather than by texture,
    // so that a previous bitmap after a skipped one is cleared as well.
    const std::uint32_t previousSlots = scene_.textures.reflectionBitmapSlots;
    releaseKeptResources(scene_.textures.reflectionBitmaps);
    const std::uint32_t base = descriptorBase() + kReflectionBitmapsFromBase;
    const std::uint32_t maxSize = currentMaxTextureSize();
    // Bitmaps past the limit are ignored without an error; the minimum is taken before narrowing
    // to 32 bits.
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(bitmaps.size(), kMaxBitmapTextures));
    // Sized to cover the old slots too: with 1 bitmap now and 3 slots before, slots 1 and 2 are
    // still visited at the end.
    std::vector<bool> viewed(std::max(count, previousSlots), false);
    std::uint64_t total = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        const ReflectionBitmap& b = bitmaps[n];
        Format format;
        std::uint32_t texelBytes;
        // A skipped bitmap keeps its index, so the ones after it do not move to other slots.
        if (b.payload.empty() || b.mipCount == 0 || !bitmapFormat(b.format, format, texelBytes)) continue;
        std::uint64_t needed = 0;
        // Counts all mips, including those dropped below, because the payload offset later steps
        // over them. Spare bytes at the end are accepted.
        for (std::uint32_t m = 0; m < b.mipCount; ++m) needed += levelBytes(b, m, texelBytes);
        if (b.payload.size() < needed) throw std::runtime_error("A reflection bitmap holds fewer bytes than its mips");

        // The maximum texture size drops top mips; the renderer's mip reduction stays.
        std::uint32_t d = 0;
        // A limit of 0 means no limit, and the last mip is kept even if it is still too large. For
        // 4096x1024 with 13 mips and a limit of 1024, d becomes 2: the texture is 1024x256 with 11
        // mips.
        if (maxSize != 0 && b.mipCount > 1)
            while (d < b.mipCount - 1 && (std::max(b.width, b.height) >> d) > maxSize) ++d;
        const std::uint32_t kept = b.mipCount - d;
        const sgpu::ResourceDesc desc = texture_copies::textureDesc(format, std::max(b.width >> d, 1u),
                                                                    std::max(b.height >> d, 1u), 1, kept);
        ResourceRef texture;
        {
            // The inner scope ends this pending entry once the texture exists, before track is
            // called for it.
            vram_accounting::PendingAllocation pending(core_.device->getResourceAllocationInfo(0, desc).sizeInBytes,
                                                       "reflection bitmap");
            sgpu::HeapProperties heap;
            gpu::throwIfFailed(core_.device->createCommittedResource(heap, sgpu::HeapFlags::None, desc,
                                                                sgpu::ResourceStates::CopyDest, nullptr, texture.put()),
                               "Reflection bitmap allocation");
        }
        vram_accounting::track(core_.device.get(), texture.get(), this);
        gpu::setDebugName(texture.get(), "reflection bitmap " + std::to_string(n));

        // Layout m belongs to texture mip m, which is payload level d + m.
        const texture_copies::Footprints prints = texture_copies::footprints(core_.device.get(), desc, 0, kept);
        ResourceRef staging = createBuffer(prints.totalBytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
        void* mapped = nullptr;
        gpu::throwIfFailed(staging->map(0, nullptr, &mapped), "Reflection bitmap upload map");
        std::uint64_t at = 0;
        // The payload is tightly packed from the largest mip down, so the dropped levels are
        // skipped by their byte sizes.
        for (std::uint32_t m = 0; m < d; ++m) at += levelBytes(b, m, texelBytes);
        for (std::uint32_t m = 0; m < kept; ++m) {
            const std::uint32_t level = d + m;
            const std::uint64_t row = std::uint64_t(std::max(b.width >> level, 1u)) * texelBytes;
            const std::uint32_t rows = std::max(b.height >> level, 1u);
            texture_copies::fillRows(static_cast<std::uint8_t*>(mapped), prints.layouts[m], b.payload.data() + at, rows, row);
            at += row * rows;
        }
        staging->unmap(0, nullptr);
        texture_copies::recordCopies(core_.list.get(), texture.get(), 0, staging.get(), prints, 0);
        // Must follow the recorded copies, which need the texture in the CopyDest state it was
        // created in.
        transitionBarrier(texture.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
        // The copy has only been recorded, so the staging buffer has to outlive this function.
        core_.keptAlive.push_back(staging);

        sgpu::ShaderResourceViewDesc view;
        view.format = format;
        view.viewDimension = sgpu::SrvDimension::Texture2D;
        view.mipLevels = kept;
        // The slot follows n and not the position in the texture list, which has no entries for
        // skipped bitmaps.
        core_.device->createShaderResourceView(texture.get(), &view, uavDescriptor(base + n));
        viewed[n] = true;
        total += texture->allocationSize();
        scene_.textures.reflectionBitmaps.push_back(texture);
    }
    // Null views for the skipped bitmaps and the slots of the previous scene.
    sgpu::ShaderResourceViewDesc none;
    // A null view has no resource to take a format from, so one is spelled out.
    none.format = Format::R8G8B8A8_UNORM;
    none.viewDimension = sgpu::SrvDimension::Texture2D;
    none.mipLevels = 1;
    std::uint32_t slots = 0;
    for (std::uint32_t k = 0; k < viewed.size(); ++k) {
        // Ends as the highest viewed slot plus one: with bitmaps 0 and 2 viewed and 1 skipped it
        // is 3, not 2.
        if (viewed[k]) slots = k + 1;
        else if (k < count || k < previousSlots) core_.device->createShaderResourceView(nullptr, &none, uavDescriptor(base + k));
    }
    scene_.textures.reflectionBitmapSlots = slots;
    if (!scene_.textures.reflectionBitmaps.empty())
        log_stream::Line("REFLECTION BITMAPS")
            .field("uploaded", scene_.textures.reflectionBitmaps.size())
            .field("vram_bytes", total)
            .write();
}

void Renderer::serveReflectionBitmaps(const Asset& asset) {
    if (scene_.textureService) {
        // The service owns the bitmaps and their views.
        releaseKeptResources(scene_.textures.reflectionBitmaps);
        scene_.textures.reflectionBitmapSlots = 0;
        return;
    }
    // A loader that expected the service left the payloads unread: read them now, fitted to
    // the bitmap budget, or the bitmaps would be lost.
    const bool unread = std::any_of(asset.reflectionBitmaps.begin(), asset.reflectionBitmaps.end(),
                                    [](const ReflectionBitmap& b) { return b.payload.empty(); });
    // One empty payload is enough to read the whole set again. An empty list counts as read, and
    // its upload still clears the previous scene's slots.
    if (!unread) {
        uploadReflectionBitmaps(asset.reflectionBitmaps);
        return;
    }
    std::vector<ReflectionBitmap> read;
    try {
        read = readReflectionBitmapPayloads(asset.folder, asset.reflectionBitmaps.size());
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("REFLECTION BITMAPS payloads unavailable (") + log_stream::escapeValue(e.what()) +
                              "), reflection-mapped materials show no bitmap");
        // Falls back to the asset's own list, where entries with an empty payload are skipped and
        // get null views. Only the read is guarded; an error from the upload below still reaches
        // the caller.
        read = asset.reflectionBitmaps;
    }
    uploadReflectionBitmaps(read);
}
