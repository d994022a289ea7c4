/*
 * Copies chosen layers of a block-compressed cache file into GPU texture arrays, dropping top mips
 * and turning BC1 into BC3 where one format must serve all layers. A caller prices the arrays with
 * chooseMipSkip, then hands the skip to uploadArrays, directly or through uploadAlbedo, which
 * picks formats and layer lists. The upload fills one mapped staging buffer from worker threads
 * while the queue copies an earlier part out of it, with two command lists taking turns on one
 * fence. It returns only when the device has finished copying. Errors leave as exceptions.
 */
#include "renderer/scene_build/bc_upload.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gpu/fence_wait.h"
#include "gpu/gpu_result.h"
#include "image/bc_codec.h"
#include "image/bc_decode.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_copies.h"

namespace texture_bc {
namespace {

using sgpu::Format;
using Clock = std::chrono::steady_clock;

// Being noreturn, it also lets formatsFor end in its default case without a value.
[[noreturn]] void fail(const std::string& step) { throw std::runtime_error("texture_bc: " + step); }
void check(sgpu::HRESULT hr, const char* step) {
    if (sgpu::failed(hr)) fail(step);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The two differ only for albedo, whose storage is typeless so that an sRGB view can be laid over
// it.
struct Formats {
    Format resource, view;
};

// `albedo` decides whether sampling decodes sRGB to linear. BC4 and BC5 hold plain data and ignore
// it.
Formats formatsFor(std::uint32_t target, bool albedo) {
    switch (target) {
    case kFormatBc1: return albedo ? Formats{Format::BC1_TYPELESS, Format::BC1_UNORM_SRGB} : Formats{Format::BC1_UNORM, Format::BC1_UNORM};
    case kFormatBc3: return albedo ? Formats{Format::BC3_TYPELESS, Format::BC3_UNORM_SRGB} : Formats{Format::BC3_UNORM, Format::BC3_UNORM};
    case kFormatBc4: return {Format::BC4_UNORM, Format::BC4_UNORM};
    case kFormatBc5: return {Format::BC5_UNORM, Format::BC5_UNORM};
    default: fail("unsupported format");
    }
}

// Where one kept mip of a layer lies in the file data (relative to the layer's offset) and
// how it is laid out in blocks.
struct MipSpan {
    // Counted from the layer's full-size mip, so the bytes of dropped mips are included.
    std::uint64_t fileOffset = 0;  // in the source format
    std::uint32_t blocks = 0;      // per row and per column
};

// One batch worth of layers read and copied into the mapped staging buffer.
struct LayerFill {
    // The pointers borrow locals of uploadArrays, and one const object serves all workers at once.
    // Workers stay apart because each writes only the stride of its own position.
    const FileHandle* file = nullptr;
    const ArrayEntry* array = nullptr;
    std::uint32_t target = 0;
    std::uint32_t dropped = 0;
    std::uint32_t kept = 0;
    const texture_copies::Footprints* prints = nullptr;
    std::uint64_t stride = 0;
    std::uint8_t* staging = nullptr;

    // Returns the bytes read from the file.
    std::uint64_t fill(const LayerEntry& layer, std::uint64_t position, std::vector<std::uint8_t>& buffer,
                       std::vector<std::uint8_t>& converted) const {
        // The two differ only for a BC1 layer going into a BC3 array, the one conversion done
        // here.
        const std::uint32_t sourceBlock = blockBytes(layer.format), targetBlock = blockBytes(target);
        const bool transcode = layer.format != target;
        std::vector<MipSpan> mips(kept);
        std::uint64_t at = 0;
        // Walks the dropped mips as well, since the file stores them first. For 16 texels and
        // 8-byte blocks, mip 0 has 4 x 4 blocks or 128 bytes and mip 1 has 32, so with one mip
        // dropped the kept ones start at 128 and 160.
        for (std::uint32_t m = 0; m < dropped + kept; ++m) {
            const std::uint32_t blocks = blocksPerRow(array->size, m);
            if (m >= dropped) mips[m - dropped] = {at, blocks};
            at += std::uint64_t(blocks) * blocks * sourceBlock;
        }
        // `position` is the layer's place in the current batch, neither its index in the file nor
        // its slice.
        std::uint8_t* base = staging + position * stride;
        // Mips whose rows fill their footprint pitch exactly are read straight into staging;
        // the small tail mips (and every mip of a layer to transcode) go through a buffer.
        std::uint32_t direct = 0;
        // Staging rows are padded to the footprint pitch while file rows are packed, so one plain
        // read works only where they agree. With a pitch of 256, a BC3 mip of 64 texels has 16
        // blocks of 16 bytes and matches; at 32 texels a row has 128 bytes and does not. The run
        // stops at the first mismatch.
        if (!transcode)
            while (direct < kept && std::uint64_t(mips[direct].blocks) * targetBlock == prints->layouts[direct].footprint.rowPitch)
                ++direct;
        for (std::uint32_t m = 0; m < direct; ++m) {
            const std::uint64_t bytes = std::uint64_t(mips[m].blocks) * mips[m].blocks * sourceBlock;
            readExact(*file, layer.dataOffset + mips[m].fileOffset, base + prints->layouts[m].offset, bytes);
        }
        std::uint64_t read = 0;
        if (direct < kept) {
            // One read covers everything from the first buffered mip to the end of the layer,
            // which works because the kept mips are the last ones in the file. When transcoding,
            // `direct` is 0 and the read starts at the first kept mip.
            const std::uint64_t from = mips[direct].fileOffset, bytes = layer.dataSize - from;
            buffer.resize(bytes);
            readExact(*file, layer.dataOffset + from, buffer.data(), bytes);
            read = bytes;
            const std::uint8_t* source = buffer.data();
            if (transcode) {
                // Blocks keep their number and order and only grow: 4096 bytes of BC1 are 512
                // blocks and become 8192 bytes of BC3.
                converted.resize(bytes / sourceBlock * targetBlock);
                transcodeBc1ToBc3(buffer.data(), bytes / sourceBlock, converted.data());
                source = converted.data();
            }
            for (std::uint32_t m = direct; m < kept; ++m) {
                const std::uint64_t rowBytes = std::uint64_t(mips[m].blocks) * targetBlock;
                // The mip's offset is turned from source bytes into blocks and then into target
                // bytes. A BC1 mip 32 bytes past `from` is 4 blocks in, so it lies at byte 64 of
                // the converted data.
                texture_copies::fillRows(base, prints->layouts[m],
                                         source + (mips[m].fileOffset - from) / sourceBlock * targetBlock, mips[m].blocks,
                                         rowBytes);
            }
        }
        // Direct reads are added here so that the result covers both routes.
        for (std::uint32_t m = 0; m < direct; ++m) read += std::uint64_t(mips[m].blocks) * mips[m].blocks * sourceBlock;
        return read;
    }
};

}  // namespace

// Returns the smallest number of dropped mips whose arrays fit the budget together, or the first
// that brings the side to `minimum`, fitting or not. From 4096 with a minimum of 256 the answer is
// at most 4.
std::uint32_t chooseMipSkip(sgpu::Device* device, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& arrays,
                            std::uint32_t size, std::uint64_t budget, std::uint32_t minimum) {
    const std::uint32_t mips = fullMipCount(size);
    if (mips == 1) return 0;
    for (std::uint32_t k = 0;; ++k) {
        if ((size >> k) <= minimum) return k;
        std::uint64_t sum = 0;
        for (const auto& [format, layers] : arrays)
            for (std::uint32_t first = 0; first < layers; first += kSlicesPerArray) {
                // Priced in the same chunks uploadArrays creates, because each is its own
                // allocation with its own rounding: 3000 layers count as 2048 plus 952.
                const std::uint32_t slices = std::min(kSlicesPerArray, layers - first);
                const sgpu::ResourceDesc desc = texture_copies::textureDesc(static_cast<Format>(format), size >> k,
                                                                            size >> k, slices, mips - k);
                sum += device->getResourceAllocationInfo(0, desc).sizeInBytes;
            }
        if (sum <= budget) return k;
        // Stops where one more drop leaves a single mip, so mips - k never reaches zero. That last
        // step is returned without being priced.
        if (k + 2 >= mips) return k + 1;
    }
}

// Slices follow the order of `layerList`, or the file's order when it is null; an empty list gives
// an empty upload. The finished arrays are left in the NonPixelShaderResource state.
TextureArrayUpload uploadArrays(const UploadTarget& target, const CacheFile& cache, int arrayIndex,
                                std::uint32_t mipSkip, bool forceBC3, const std::vector<std::uint32_t>* layerList) {
    if (arrayIndex < 0 || static_cast<std::size_t>(arrayIndex) >= cache.arrays.size()) fail("no such array");
    const ArrayEntry& array = cache.arrays[static_cast<std::size_t>(arrayIndex)];
    const std::vector<LayerEntry>& entries = cache.layers[static_cast<std::size_t>(arrayIndex)];
    std::vector<std::uint32_t> list;
    if (layerList) list = *layerList;
    else
        for (std::uint32_t i = 0; i < entries.size(); ++i) list.push_back(i);
    TextureArrayUpload upload;
    if (list.empty()) return upload;
    // All indices are checked before the first device call, since they are used unchecked from
    // here on.
    for (std::uint32_t l : list)
        if (l >= entries.size()) fail("no such layer");

    // The target format.
    std::uint32_t format = array.format;
    if (array.format == kFormatMixed) {
        // A mixed array still needs one format for the texture, so a single BC3 layer in the list
        // turns every listed BC1 layer into BC3.
        const bool bc3 = forceBC3 || std::any_of(list.begin(), list.end(), [&](std::uint32_t l) { return entries[l].format == kFormatBc3; });
        // Punch-through uses BC1's three-colour mode with a transparent index; BC3 colour blocks
        // have no such mode, so those texels would lose their transparency.
        if (bc3)
            for (std::uint32_t l : list)
                if (entries[l].flags & kLayerPunchThrough) fail("punch-through BC1 cannot be transcoded to BC3");
        format = bc3 ? kFormatBc3 : kFormatBc1;
    } else if (forceBC3 && array.format != kFormatBc3) {
        fail("forceBC3 on non-colour array");
    }

    // Dropped mips, never leaving a top under 4 texels.
    std::uint32_t dropped = std::min(array.mipCount - 1, mipSkip);
    while (dropped > 0 && (array.size >> dropped) < 4) --dropped;
    // For example, 16 texels with 5 mips and a skip of 4 would leave a top of 1, so `dropped`
    // falls back to 2, giving a top of 4 and 3 kept mips. Block-compressed textures need a top
    // level that is a multiple of 4.
    const std::uint32_t top = array.size >> dropped, kept = array.mipCount - dropped;
    const Formats formats = formatsFor(format, array.kind == kKindAlbedo);
    const std::uint32_t count = static_cast<std::uint32_t>(list.size());
    upload.viewFormat = static_cast<std::uint32_t>(formats.view);
    upload.size = top;
    upload.layerCount = count;
    upload.mipCount = kept;

    // The arrays, one per 2048 listed layers.
    sgpu::Device* device = target.device;
    for (std::uint32_t first = 0; first < count; first += kSlicesPerArray) {
        const std::uint32_t slices = std::min(kSlicesPerArray, count - first);
        const sgpu::ResourceDesc desc = texture_copies::textureDesc(formats.resource, top, top, slices, kept);
        sgpu::Ref<sgpu::Resource> resource;
        sgpu::HeapProperties heap;
        // Created ready to be copied into, so no barrier is needed before the first copy.
        check(device->createCommittedResource(heap, sgpu::HeapFlags::None, desc, sgpu::ResourceStates::CopyDest, nullptr,
                                              resource.put()),
              "texture allocation");
        gpu::setDebugName(resource.get(), first == 0 ? "BC texture array" : "BC texture array chunk");
        upload.vramBytes += device->getResourceAllocationInfo(0, desc).sizeInBytes;
        upload.arrays.push_back(resource);
    }
    // The list is not empty here, so there is at least one array.
    upload.texture = upload.arrays[0];

    // Staging: one stride per layer, as many layers per batch as the budget holds (at least one).
    const sgpu::ResourceDesc sliceDesc = texture_copies::textureDesc(formats.resource, top, top, 1, kept);
    // Laid out for a single slice; every layer reuses it, shifted by its position times the
    // stride.
    const texture_copies::Footprints prints = texture_copies::footprints(device, sliceDesc, 0, kept);
    // Rounded up to 512, the alignment that copies from a buffer need for their offsets: 1000
    // bytes become 1024.
    const std::uint64_t stride = (prints.totalBytes + 511) / 512 * 512;
    const std::uint64_t fit = target.stagingBudget / stride;
    // With a 100 MiB budget and a 30 MiB stride three layers fit. A layer larger than the whole
    // budget gives 0, which is raised to 1, so the buffer may exceed the budget.
    const std::uint32_t batch = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, count < fit ? count : fit));

    // Two command lists take turns: while the device copies one part of a batch out of
    // staging, the next part's layers are read in beside it.
    struct Recorder {
        sgpu::Ref<sgpu::CommandAllocator> allocator;
        sgpu::Ref<sgpu::CommandList> list;
        std::uint64_t fenceValue = 0;  // of its last submission; 0 while it is still open
        std::uint64_t bytes = 0;       // staged bytes of that submission
    };
    // An allocator must not be reset while the device still runs its commands, so a single one
    // would force a wait after every part. Both lists are created open, which is why a fence value
    // of 0 means no reset.
    Recorder recorders[2];
    for (Recorder& r : recorders) {
        check(device->createCommandAllocator(sgpu::CommandListType::Direct, r.allocator.put()), "allocator");
        check(device->createCommandList(0, sgpu::CommandListType::Direct, r.allocator.get(), nullptr, r.list.put()),
              "command list");
    }
    sgpu::Ref<sgpu::Fence> fence;
    check(device->createFence(0, sgpu::FenceFlags::None, fence.put()), "fence");
    sgpu::Ref<sgpu::Event> event = sgpu::Event::create();
    sgpu::Ref<sgpu::Resource> staging;
    sgpu::HeapProperties uploadHeap;
    uploadHeap.type = sgpu::HeapType::Upload;
    check(device->createCommittedResource(uploadHeap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(batch * stride),
                                          sgpu::ResourceStates::GenericRead, nullptr, staging.put()),
          "upload buffer");
    gpu::setDebugName(staging.get(), "BC texture upload staging");
    void* mapped = nullptr;
    check(staging->map(0, nullptr, &mapped), "map");
    // Unmaps on every way out, exceptions included. It is declared after `staging` and so runs
    // before that reference is released.
    struct Unmap {
        sgpu::Resource* r;
        ~Unmap() { r->unmap(0, nullptr); }
    } unmap{staging.get()};
    const FileHandle file = openForRead(cache.path);

    const LayerFill filler{&file, &array, format, dropped, kept, &prints, stride, static_cast<std::uint8_t*>(mapped)};
    std::uint64_t fence64 = 0;
    // Waits until the device has passed `value`.
    auto waitFor = [&](std::uint64_t value, std::uint64_t bytes) {
        // A value already passed returns at once and adds nothing to the measured time.
        if (fence->getCompletedValue() >= value) return;
        const auto gpuStart = Clock::now();
        check(fence->setEventOnCompletion(value, event.get()), "fence event");
        gpu::waitForFence(device, fence.get(), value, event.get(), "BC texture upload", bytes);
        upload.gpuMs += msSince(gpuStart);
    };
    // Parts of about 32 MiB of staging (at least one layer).
    const std::uint32_t partLayers = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (32ull << 20) / stride));
    // Carries on across batches, so the lists keep alternating whatever the number of parts.
    std::uint32_t turn = 0;
    for (std::uint32_t first = 0; first < count; first += batch) {
        const std::uint32_t inBatch = std::min(batch, count - first);
        // With parts of 3 layers, a batch of 8 is sent as 3, 3 and 2.
        for (std::uint32_t from = 0; from < inBatch; from += partLayers, turn ^= 1u) {
            const std::uint32_t inPart = std::min(partLayers, inBatch - from);
            const auto readStart = Clock::now();
            std::vector<std::uint64_t> read(inPart, 0);
            // Runs before the wait on this turn's recorder, so reading overlaps the copy of the
            // previous part. That part lies at other positions of the same batch, so no bytes
            // being copied are overwritten.
            tbb::parallel_for(std::uint32_t(0), inPart, [&](std::uint32_t i) {
                // Kept per thread so that their capacity is reused from layer to layer.
                thread_local std::vector<std::uint8_t> buffer, converted;
                const std::uint32_t p = from + i;
                // Three numberings meet here: with first 8, from 3 and i 1, the layer is list[12]
                // and goes to staging position 4. Each worker writes its own element of `read`, so
                // the sum needs no lock.
                read[i] = filler.fill(entries[list[first + p]], p, buffer, converted);
            });
            for (std::uint64_t r : read) upload.fileBytes += r;
            upload.readMs += msSince(readStart);

            Recorder& rec = recorders[turn];
            // The list was submitted two parts ago and may still be running; it must be done
            // before its allocator is reset.
            if (rec.fenceValue) {
                waitFor(rec.fenceValue, rec.bytes);
                check(rec.allocator->reset(), "allocator reset");
                check(rec.list->reset(rec.allocator.get(), nullptr), "list reset");
            }
            const auto gpuStart = Clock::now();
            // One copy per layer and kept mip, into the slice the layer's list position names.
            for (std::uint32_t p = from; p < from + inPart; ++p) {
                // Subresources are numbered mip by mip within a slice. With 10 kept mips, slice
                // 2050 goes to the second array, slice 2, starting at subresource 20.
                const std::uint32_t slice = first + p;
                texture_copies::recordCopies(rec.list.get(), upload.arrays[slice / kSlicesPerArray].get(),
                                             kept * (slice % kSlicesPerArray), staging.get(), prints, p * stride);
            }
            // Only in the very last part: the queue runs lists in order, so all earlier copies are
            // done when the arrays leave the CopyDest state.
            if (first + from + inPart >= count)
                for (const auto& a : upload.arrays) {
                    const auto barrier = sgpu::ResourceBarrier::transition(a.get(), sgpu::ResourceStates::CopyDest,
                                                                           sgpu::ResourceStates::NonPixelShaderResource);
                    rec.list->resourceBarrier(1, &barrier);
                }
            check(rec.list->close(), "close");
            sgpu::CommandList* lists[] = {rec.list.get()};
            target.queue->executeCommandLists(1, lists);
            check(target.queue->signal(fence.get(), ++fence64), "signal");
            rec.fenceValue = fence64;
            rec.bytes = std::uint64_t(inPart) * stride;
            // Recording and submitting are counted along with the waits, so this is time spent on
            // this thread, not the device's own copy time.
            upload.gpuMs += msSince(gpuStart);
        }
        // The next batch reuses the staging buffer: every copy out of it must be done.
        waitFor(fence64, std::uint64_t(inBatch) * stride);
    }
    // The wait at the end of the last batch has covered every submission, so the staging buffer,
    // lists and allocators can be released here.
    return upload;
}

// Only the split mode fills `secondary` and `remap`; the others put every layer into `primary` in
// file order.
AlbedoUpload uploadAlbedo(const UploadTarget& target, const CacheFile& cache, AlbedoMode mode, std::uint32_t mipSkip) {
    const int index = cache.findArray(kKindAlbedo);
    if (index < 0) fail("cache has no albedo array");
    AlbedoUpload result;
    switch (mode) {
    case AlbedoMode::ForceBC3: result.primary = uploadArrays(target, cache, index, mipSkip, true, nullptr); break;
    case AlbedoMode::SingleBC1:
        // Without this check one BC3 layer in a mixed array would quietly turn the whole upload
        // into BC3.
        if (cache.countLayersOfFormat(index, kFormatBc1) != cache.layers[static_cast<std::size_t>(index)].size())
            fail("SingleBC1 needs an all-BC1 cache (--albedo bc1a)");
        result.primary = uploadArrays(target, cache, index, mipSkip, false, nullptr);
        break;
    case AlbedoMode::SplitBC1BC3: {
        std::vector<std::uint32_t> bc1, bc3;
        const auto& layers = cache.layers[static_cast<std::size_t>(index)];
        for (std::uint32_t l = 0; l < layers.size(); ++l) {
            if (layers[l].format == kFormatBc1) {
                // An entry holds the layer's slice within its own array, with the top bit set for
                // BC3. Layers BC1, BC3, BC1 give 0, 0x80000000 and 1.
                result.remap.push_back(static_cast<std::uint32_t>(bc1.size()));
                bc1.push_back(l);
            } else {
                result.remap.push_back(static_cast<std::uint32_t>(bc3.size()) | 0x80000000u);
                bc3.push_back(l);
            }
        }
        // Each list holds a single format, so a mixed array is uploaded without transcoding.
        // Either list may be empty and then yields an empty upload.
        result.primary = uploadArrays(target, cache, index, mipSkip, false, &bc1);
        result.secondary = uploadArrays(target, cache, index, mipSkip, false, &bc3);
        break;
    }
    }
    return result;
}

}  // namespace texture_bc
