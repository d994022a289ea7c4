#pragma once
// A queue, list and fence on a private software-GPU adapter, with texture upload and readback
// of float RGBA images in any uncompressed format, for the denoiser tests.

#include <cstring>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "platform/sgpu/texel.h"
#include "recording_ngx.h"

namespace denoise_test {

struct TestGpu {
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    std::uint64_t value = 0;
    std::vector<sgpu::Ref<sgpu::Resource>> staging;

    explicit TestGpu(std::uint32_t luid, std::uint32_t vendor = 0x5347, const std::string& name = "sgpu software GPU (CPU)") {
        device = deviceOn(name, vendor, luid);
        device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put());
        device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put());
        device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put());
        device->createFence(0, sgpu::FenceFlags::None, fence.put());
    }

    // Closes, runs and waits for the list, then reopens it.
    void submit() {
        if (sgpu::failed(list->close())) throw std::runtime_error("the test list did not close");
        sgpu::CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        queue->signal(fence.get(), ++value);
        sgpu::Ref<sgpu::Event> event = sgpu::Event::create();
        fence->setEventOnCompletion(value, event.get());
        event->wait(60000);
        staging.clear();
        allocator->reset();
        list->reset(allocator.get(), nullptr);
    }

    // Records a copy of width × height RGBA floats (encoded in the texture's format) into it.
    void upload(sgpu::Resource* texture, sgpu::ResourceStates state, const std::vector<float>& rgba) {
        const sgpu::ResourceDesc desc = texture->getDesc();
        sgpu::PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t rowBytes = 0, total = 0;
        device->getCopyableFootprints(desc, 0, 1, 0, &f, &rows, &rowBytes, &total);
        sgpu::HeapProperties heap;
        heap.type = sgpu::HeapType::Upload;
        sgpu::Ref<sgpu::Resource> buffer;
        device->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(total),
                                        sgpu::ResourceStates::GenericRead, nullptr, buffer.put());
        void* mapped = nullptr;
        buffer->map(0, nullptr, &mapped);
        const std::uint32_t bytesPerTexel = static_cast<std::uint32_t>(rowBytes / desc.width);
        for (std::uint32_t y = 0; y < desc.height; ++y)
            for (std::uint64_t x = 0; x < desc.width; ++x)
                sgpu::texel::encode(desc.format, &rgba[(y * desc.width + x) * 4],
                                    static_cast<std::uint8_t*>(mapped) + f.offset + y * f.footprint.rowPitch +
                                        x * bytesPerTexel);
        buffer->unmap(0, nullptr);
        barrier(texture, state, sgpu::ResourceStates::CopyDest);
        sgpu::TextureCopyLocation dest, source;
        dest.resource = texture;
        source.resource = buffer.get();
        source.type = sgpu::TextureCopyType::PlacedFootprint;
        source.placedFootprint = f;
        list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
        barrier(texture, sgpu::ResourceStates::CopyDest, state);
        staging.push_back(buffer);
    }

    // Reads a texture back as RGBA floats (runs the list).
    std::vector<float> readback(sgpu::Resource* texture, sgpu::ResourceStates state) {
        const sgpu::ResourceDesc desc = texture->getDesc();
        sgpu::PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t rowBytes = 0, total = 0;
        device->getCopyableFootprints(desc, 0, 1, 0, &f, &rows, &rowBytes, &total);
        sgpu::HeapProperties heap;
        heap.type = sgpu::HeapType::Readback;
        sgpu::Ref<sgpu::Resource> buffer;
        device->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(total),
                                        sgpu::ResourceStates::CopyDest, nullptr, buffer.put());
        barrier(texture, state, sgpu::ResourceStates::CopySource);
        sgpu::TextureCopyLocation dest, source;
        dest.resource = buffer.get();
        dest.type = sgpu::TextureCopyType::PlacedFootprint;
        dest.placedFootprint = f;
        source.resource = texture;
        list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
        barrier(texture, sgpu::ResourceStates::CopySource, state);
        submit();
        void* mapped = nullptr;
        buffer->map(0, nullptr, &mapped);
        const std::uint32_t bytesPerTexel = static_cast<std::uint32_t>(rowBytes / desc.width);
        std::vector<float> out(desc.width * desc.height * 4);
        for (std::uint32_t y = 0; y < desc.height; ++y)
            for (std::uint64_t x = 0; x < desc.width; ++x)
                sgpu::texel::decode(desc.format,
                                    static_cast<const std::uint8_t*>(mapped) + f.offset + y * f.footprint.rowPitch +
                                        x * bytesPerTexel,
                                    &out[(y * desc.width + x) * 4]);
        buffer->unmap(0, nullptr);
        return out;
    }

    void barrier(sgpu::Resource* r, sgpu::ResourceStates before, sgpu::ResourceStates after) {
        if (before == after) return;
        const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(r, before, after);
        list->resourceBarrier(1, &b);
    }
};

}  // namespace denoise_test
