/*
 * Builds the reflection mip chains of a scene on the CPU and, given a device, also puts them into
 * a texture array before the scene build needs them. prepareRefineTextures checks the input and
 * makes the chains, then uploadPrepared copies the kept levels through an upload buffer on a queue
 * of its own and waits for the GPU. The upload is optional: if it throws a standard exception, the
 * chains are still returned, without a texture. The renderer's own queue and command list are not
 * touched.
 */
#include "renderer/scene_build/refine_textures.h"

#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/fence_wait.h"
#include "gpu/gpu_result.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_copies.h"
#include "scene/asset.h"

namespace {

// Steps 4 to 9: the array on the device, filled and waited for on a queue of its own.
void uploadPrepared(PrecomputedMipChains& result, sgpu::Device* device) {
    const std::uint32_t S = result.size, L = result.layerCount;
    const std::uint32_t mips = fullMipCount(S);
    const std::uint32_t dropped = maxSizeDrops(S, mips, currentMaxTextureSize());
    // Dropped levels come off the large end. With S = 4096, 13 levels and 1 dropped, the array
    // starts at 2048 and keeps 12.
    const std::uint32_t top = S >> dropped, kept = mips - dropped;

    const sgpu::ResourceDesc desc = texture_copies::textureDesc(sgpu::Format::R16G16B16A16_FLOAT, top, top, L, kept);
    sgpu::Ref<sgpu::Resource> array;
    sgpu::HeapProperties heap;
    gpu::throwIfFailed(device->createCommittedResource(heap, sgpu::HeapFlags::None, desc, sgpu::ResourceStates::CopyDest,
                                                       nullptr, array.put()),
                       "Refine texture array");

    const texture_copies::Footprints prints = texture_copies::footprints(device, desc, 0, L * kept);
    sgpu::Ref<sgpu::Resource> upload;
    heap.type = sgpu::HeapType::Upload;
    gpu::throwIfFailed(device->createCommittedResource(heap, sgpu::HeapFlags::None,
                                                       sgpu::ResourceDesc::buffer(prints.totalBytes),
                                                       sgpu::ResourceStates::GenericRead, nullptr, upload.put()),
                       "Refine texture upload");
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Refine texture map");
    for (std::uint32_t layer = 0; layer < L; ++layer)
        for (std::uint32_t m = 0; m < kept; ++m) {
            // The chains still hold every level while the array starts at the first kept one,
            // hence the two indices. With 12 kept and 1 dropped, mip 3 of layer 2 reads chain
            // level 4 and goes to layout 2 * 12 + 3 = 27.
            const float_texture_mips::Level& level = result.chains[layer][dropped + m];
            // A texel is four 16-bit halves, so a tightly packed source row is side * 8 bytes.
            texture_copies::fillRows(static_cast<std::uint8_t*>(mapped), prints.layouts[layer * kept + m],
                                     reinterpret_cast<const std::uint8_t*>(level.halves.data()), level.side,
                                     std::uint64_t(level.side) * 8);
        }
    upload->unmap(0, nullptr);

    sgpu::CommandQueueDesc queueDesc;
    sgpu::Ref<sgpu::CommandQueue> queue;
    gpu::throwIfFailed(device->createCommandQueue(queueDesc, queue.put()), "Refine queue");
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    gpu::throwIfFailed(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()), "Refine allocator");
    sgpu::Ref<sgpu::CommandList> list;
    gpu::throwIfFailed(device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put()),
                       "Refine list");
    texture_copies::recordCopies(list.get(), array.get(), 0, upload.get(), prints, 0);
    const sgpu::ResourceBarrier barrier = sgpu::ResourceBarrier::transition(
        array.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
    list->resourceBarrier(1, &barrier);
    gpu::throwIfFailed(list->close(), "Refine list close");
    sgpu::CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);

    sgpu::Ref<sgpu::Fence> fence;
    gpu::throwIfFailed(device->createFence(0, sgpu::FenceFlags::None, fence.put()), "Refine fence");
    gpu::throwIfFailed(queue->signal(fence.get(), 1), "Refine signal");
    sgpu::Ref<sgpu::Event> event = sgpu::Event::create();
    if (!event) throw std::runtime_error("Refine event");
    gpu::throwIfFailed(fence->setEventOnCompletion(1, event.get()), "Refine fence event");
    // The upload buffer, allocator, list and queue are locals that are released on return, so the
    // copy must have finished by then.
    gpu::waitForFence(device, fence.get(), 1, event.get(), "refine texture upload", prints.totalBytes);

    gpu::setDebugName(array.get(), "texture array descriptor reflection (refine)");
    // Filled in only after the wait, so a failure in any earlier step leaves the texture and its
    // figures at their defaults.
    result.texture = array;
    result.mipCount = kept;
    result.droppedMips = dropped;
    result.topSize = top;
    result.uploadBytes = prints.totalBytes;
}

}  // namespace

std::shared_ptr<PrecomputedMipChains> prepareRefineTextures(const Asset& scene, sgpu::Device* device) {
    const std::int64_t side = scene.reflectionMapSize;
    const std::uint32_t layers = scene.reflectionMapCount;
    // The sign is tested before the casts to unsigned. The texel count must match exactly at four
    // values per texel: side 512 with 6 layers needs 6291456. A null result means there is nothing
    // usable to prepare.
    if (side <= 0 || layers < 1 || layers > kSlicesPerArray ||
        scene.reflectionMapTexels.size() != std::uint64_t(side) * std::uint64_t(side) * layers * 4)
        return nullptr;
    auto result = std::make_shared<PrecomputedMipChains>();
    result->size = static_cast<std::uint32_t>(side);
    result->layerCount = layers;
    result->chains = buildFloatMipChains(scene.reflectionMapTexels, result->size, layers);
    // Without a device the chains alone are a complete result, with texture left empty.
    if (!device) return result;
    // Only the upload is guarded; an exception while building the chains reaches the caller.
    try {
        uploadPrepared(*result, device);
    } catch (const std::exception& e) {
        result->texture.reset();
        log_stream::writeLine("REFINE PREPARE texture upload skipped: " + log_stream::escapeValue(e.what()));
    }
    return result;
}
