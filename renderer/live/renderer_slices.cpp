// Live texture slices: a layer's diffuse slice rewritten in place, and the colour of its
// last mip read back for the material panel.
#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "renderer/live/surface_info.h"
#include "renderer/live/texture_slice.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_copies.h"
#include "renderer/scene_build/texture_services.h"
#include "renderer/scene_build/uniform_layers.h"

using sgpu::ResourceStates;

// Moves texels between the CPU and one slice of a diffuse texture array, in both directions
// through a temporary buffer and a submit that is waited for. Layers count from 1: layer - 1 picks
// the array, and its low 11 bits pick the slice. Writing builds the whole mip chain in the array's
// own format, copies it over the slice and then updates the layer's uniform flag. Reading fetches
// only the smallest mip and decodes its first texel. Both expect the array in the
// NonPixelShaderResource state and return it to that state.
void Renderer::writeLiveSlice(std::uint32_t layer, const live_slice::SliceImage& image) {
    const ResourceRef array = layer == 0 ? ResourceRef() : textureArrayFor(layer - 1);
    if (!array) throw std::runtime_error("Material layer " + std::to_string(layer) + ": layer has no diffuse texture slice");
    const sgpu::ResourceDesc desc = array->getDesc();
    const std::uint32_t size = static_cast<std::uint32_t>(desc.width), mips = desc.mipLevels;
    // Layer 2050 has index 2049, which gives slice 1 of the array found for that index.
    const std::uint32_t slice = (layer - 1) & 0x7FF;
    if (slice >= desc.depthOrArraySize)
        throw std::runtime_error("Material layer " + std::to_string(layer) + ": layer has no diffuse texture slice");
    // A streamed slice holds only the mips in use: every one is mapped, for good, before the
    // edit writes them all.
    if (scene_.textureStreamer && !scene_.textureStreamer->pinTexture(layer - 1))
        throw std::runtime_error("Material layer " + std::to_string(layer) +
                                 ": no video memory to hold its streamed texture slice");
    const live_slice::SliceFormat format = live_slice::sliceFormatOf(static_cast<std::uint32_t>(desc.format));
    const std::uint32_t blockBytes = live_slice::blockBytesOf(format);
    const bool bc3 = format == live_slice::SliceFormat::Bc3;

    const std::vector<RgbaMipLevel> levels = live_slice::sliceLevels(image, size, mips);
    // Subresources are numbered mip by mip within each slice, so with 10 mips slice 3 covers 30 to
    // 39.
    const texture_copies::Footprints prints = texture_copies::footprints(device(), desc, mips * slice, mips);
    ResourceRef upload = createBuffer(prints.totalBytes, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "live texture upload");
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Live texture upload");
    auto* base = static_cast<std::uint8_t*>(mapped);
    for (std::uint32_t m = 0; m < mips; ++m) {
        const RgbaMipLevel& level = levels[m];
        const sgpu::PlacedSubresourceFootprint& layout = prints.layouts[m];
        std::uint8_t* dest = base + layout.offset;
        const std::size_t pitch = layout.footprint.rowPitch;
        if (format == live_slice::SliceFormat::Rgba8) {
            // Rows are copied one at a time because the buffer's row pitch can be larger than the
            // side * 4 bytes of texels in a row.
            for (std::uint32_t row = 0; row < level.side; ++row)
                std::memcpy(dest + row * pitch, level.texels.data() + std::size_t(row) * level.side, level.side * 4u);
        } else if (image.solid) {
            // Every texel of a solid image is the same, so the first one is enough to fill the
            // level's blocks.
            live_slice::fillSolidLevelBlocks(dest, level.side, level.texels.front(), pitch, blockBytes, bc3);
        } else {
            live_slice::encodeLevelBlocks(dest, level.side, level.texels.data(), pitch, blockBytes, bc3);
        }
    }
    const sgpu::Range written{0, static_cast<std::size_t>(prints.totalBytes)};
    upload->unmap(0, &written);

    resetCommandList();
    transitionBarrier(array.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    texture_copies::recordCopies(commandList(), array.get(), mips * slice, upload.get(), prints, 0);
    transitionBarrier(array.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    // The wait has to come before the method returns, since the upload buffer is held by a local
    // reference and the GPU must have finished reading it.
    submitAndWait();

    // A layer that held one colour, or comes to hold one, turns its header bit.
    std::vector<bool>& uniform = scene_.textures.uniformAlbedo;
    if (layer - 1 < uniform.size()) {
        // Only an Rgba8 slice can count as uniform; a block-compressed one clears the flag even
        // when the image is solid.
        const bool now = format == live_slice::SliceFormat::Rgba8 && uniformChain(levels, 0);
        // The headers are uploaded again only when the flag flips, so repeated edits of the same
        // kind skip that work.
        if (uniform[layer - 1] != now) {
            uniform[layer - 1] = now;
            uploadLayerHeaders();
        }
    }
}

std::array<float, 3> Renderer::diffuseAverage(std::uint32_t layer) {
    // This mid grey is the answer for layer 0, a missing fallback texture, an unsupported format,
    // a slice out of range or a texel that cannot be decoded. A failed map throws instead, and
    // materialSurfaceInfo catches that.
    std::array<float, 3> colour{0.5f, 0.5f, 0.5f};
    const ResourceRef primary = textures().fallback;
    if (!primary || layer == 0) return colour;
    const ResourceRef array = textureArrayFor(layer - 1);
    const sgpu::ResourceDesc desc = array->getDesc();
    const std::uint32_t format = static_cast<std::uint32_t>(desc.format);
    // The larger of the two counts is the upper limit for the layer index; the slice is checked
    // separately against the depth of its own array.
    const std::uint32_t slices = std::max(textures().albedoLayerCount, static_cast<std::uint32_t>(primary->getDesc().depthOrArraySize));
    const bool supported = (format >= 27 && format <= 29) || (format >= 70 && format <= 72) || (format >= 76 && format <= 78);
    const std::uint32_t slice = (layer - 1) & 0x7FF;
    if (layer - 1 >= slices || !supported || slice >= desc.depthOrArraySize) return colour;

    // The last mip of the slice: with 10 mips and slice 3 this is 9 + 30 = 39.
    const std::uint32_t subresource = desc.mipLevels - 1 + desc.mipLevels * slice;
    const texture_copies::Footprints prints = texture_copies::footprints(device(), desc, subresource, 1);
    // At least 16 bytes are reserved because 16 are always copied out below, even if the smallest
    // mip takes up less.
    ResourceRef readback = readbackBuffer(std::max<std::uint64_t>(prints.totalBytes, 16));
    resetCommandList();
    transitionBarrier(array.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
    sgpu::TextureCopyLocation dest;
    dest.resource = readback.get();
    dest.type = sgpu::TextureCopyType::PlacedFootprint;
    dest.placedFootprint = prints.layouts[0];
    sgpu::TextureCopyLocation source;
    source.resource = array.get();
    source.subresourceIndex = subresource;
    commandList()->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    transitionBarrier(array.get(), ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
    // The copy must have completed on the GPU before the buffer is mapped, or the bytes read would
    // not yet be the texture's.
    submitAndWait();
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "Diffuse readback");
    std::uint8_t first[16];
    std::memcpy(first, static_cast<const std::uint8_t*>(mapped), 16);
    // The empty range tells the driver that the CPU wrote nothing to the buffer.
    const sgpu::Range none{0, 0};
    readback->unmap(0, &none);
    if (const auto texel = firstTexelLinear(format, first)) colour = *texel;
    return colour;
}
