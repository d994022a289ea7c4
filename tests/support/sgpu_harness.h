#pragma once
// A software device with one queue, command list and fence, as the texture, sky, renderer and
// denoiser tests drive it: the test records on `list`, submit() runs the list, waits for it and
// reopens it; buffers are made and filled, and subresources read back, through the same list.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "platform/sgpu/texel.h"

namespace test_support {

struct SgpuHarness {
    // The first adapter of `config` (the process default when null), its device, a direct
    // queue, allocator, list and fence.
    void openDevice(const sgpu::FactoryConfig* config) {
        ASSERT_EQ(sgpu::createFactory(config, factory.put()), sgpu::hr::Ok);
        ASSERT_EQ(factory->enumAdapters(0, adapter.put()), sgpu::hr::Ok);
        ASSERT_EQ(sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), sgpu::hr::Ok);
        openQueue();
    }

    // A direct queue, allocator, list and fence on `device`, made elsewhere.
    void openQueue() {
        ASSERT_TRUE(device);
        ASSERT_EQ(device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createFence(0, sgpu::FenceFlags::None, fence.put()), sgpu::hr::Ok);
    }

    // Runs what the list holds and waits for it; the list is open again afterwards.
    void submit() {
        ASSERT_EQ(list->close(), sgpu::hr::Ok) << sgpu::lastFailure();
        sgpu::CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        ASSERT_EQ(queue->signal(fence.get(), ++fenceValue), sgpu::hr::Ok);
        ASSERT_EQ(fence->setEventOnCompletion(fenceValue, nullptr), sgpu::hr::Ok);
        staging.clear();
        ASSERT_EQ(allocator->reset(), sgpu::hr::Ok);
        ASSERT_EQ(list->reset(allocator.get(), nullptr), sgpu::hr::Ok);
    }

    // A committed buffer: an upload buffer starts readable, the others as copy targets.
    sgpu::Ref<sgpu::Resource> buffer(std::uint64_t size, sgpu::HeapType heap) {
        sgpu::HeapProperties p;
        p.type = heap;
        sgpu::Ref<sgpu::Resource> r;
        const auto state = heap == sgpu::HeapType::Upload ? sgpu::ResourceStates::GenericRead : sgpu::ResourceStates::CopyDest;
        EXPECT_EQ(device->createCommittedResource(p, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(size), state, nullptr, r.put()),
                  sgpu::hr::Ok);
        return r;
    }

    // Records a copy of `bytes` into the start of `target`, which is kept in `kept`. The
    // returned upload buffer must live until the list has run.
    sgpu::Ref<sgpu::Resource> recordUpload(sgpu::Resource* target, sgpu::ResourceStates kept, const void* bytes,
                                           std::uint64_t size) {
        sgpu::Ref<sgpu::Resource> up = buffer(size, sgpu::HeapType::Upload);
        void* p = nullptr;
        EXPECT_EQ(up->map(0, nullptr, &p), sgpu::hr::Ok);
        std::memcpy(p, bytes, size);
        up->unmap(0, nullptr);
        auto b = sgpu::ResourceBarrier::transition(target, kept, sgpu::ResourceStates::CopyDest);
        list->resourceBarrier(1, &b);
        list->copyBufferRegion(target, 0, up.get(), 0, size);
        std::swap(b.stateBefore, b.stateAfter);
        list->resourceBarrier(1, &b);
        return up;
    }

    // One subresource of a texture kept as a shader resource, read back through `footprint`
    // (its offset is ignored): `rows` rows of `rowBytes` each, without the pitch's padding.
    std::string readSubresource(sgpu::Resource* texture, std::uint32_t subresource, sgpu::PlacedSubresourceFootprint footprint,
                                std::uint32_t rows, std::uint64_t rowBytes) {
        footprint.offset = 0;
        sgpu::Ref<sgpu::Resource> back = buffer(std::uint64_t(rows) * footprint.footprint.rowPitch, sgpu::HeapType::Readback);
        auto b = sgpu::ResourceBarrier::transition(texture, sgpu::ResourceStates::NonPixelShaderResource,
                                                   sgpu::ResourceStates::CopySource, subresource);
        list->resourceBarrier(1, &b);
        sgpu::TextureCopyLocation to{back.get(), sgpu::TextureCopyType::PlacedFootprint, 0, footprint};
        sgpu::TextureCopyLocation from{texture, sgpu::TextureCopyType::SubresourceIndex, subresource, {}};
        list->copyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        std::swap(b.stateBefore, b.stateAfter);
        list->resourceBarrier(1, &b);
        submit();
        void* p = nullptr;
        EXPECT_EQ(back->map(0, nullptr, &p), sgpu::hr::Ok);
        std::string out;
        for (std::uint32_t row = 0; row < rows; ++row)
            out.append(static_cast<const char*>(p) + std::uint64_t(row) * footprint.footprint.rowPitch, rowBytes);
        back->unmap(0, nullptr);
        return out;
    }

    // Records a copy of width x height RGBA floats, encoded in the texture's format (any
    // uncompressed one), into its first subresource, which is kept in `kept`.
    void uploadRgba(sgpu::Resource* texture, sgpu::ResourceStates kept, const std::vector<float>& rgba) {
        const sgpu::ResourceDesc desc = texture->getDesc();
        sgpu::PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t rowBytes = 0, total = 0;
        device->getCopyableFootprints(desc, 0, 1, 0, &f, &rows, &rowBytes, &total);
        sgpu::Ref<sgpu::Resource> up = buffer(total, sgpu::HeapType::Upload);
        void* mapped = nullptr;
        EXPECT_EQ(up->map(0, nullptr, &mapped), sgpu::hr::Ok);
        const std::uint32_t bytesPerTexel = static_cast<std::uint32_t>(rowBytes / desc.width);
        for (std::uint32_t y = 0; y < desc.height; ++y)
            for (std::uint64_t x = 0; x < desc.width; ++x)
                sgpu::texel::encode(desc.format, &rgba[(y * desc.width + x) * 4],
                                    static_cast<std::uint8_t*>(mapped) + f.offset + y * f.footprint.rowPitch +
                                        x * bytesPerTexel);
        up->unmap(0, nullptr);
        barrier(texture, kept, sgpu::ResourceStates::CopyDest);
        sgpu::TextureCopyLocation to{texture, sgpu::TextureCopyType::SubresourceIndex, 0, {}};
        sgpu::TextureCopyLocation from{up.get(), sgpu::TextureCopyType::PlacedFootprint, 0, f};
        list->copyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        barrier(texture, sgpu::ResourceStates::CopyDest, kept);
        staging.push_back(up);
    }

    // The texture's first subresource, kept in `kept`, read back as RGBA floats (runs the list).
    std::vector<float> readRgba(sgpu::Resource* texture, sgpu::ResourceStates kept) {
        const sgpu::ResourceDesc desc = texture->getDesc();
        sgpu::PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t rowBytes = 0, total = 0;
        device->getCopyableFootprints(desc, 0, 1, 0, &f, &rows, &rowBytes, &total);
        sgpu::Ref<sgpu::Resource> back = buffer(total, sgpu::HeapType::Readback);
        barrier(texture, kept, sgpu::ResourceStates::CopySource);
        sgpu::TextureCopyLocation to{back.get(), sgpu::TextureCopyType::PlacedFootprint, 0, f};
        sgpu::TextureCopyLocation from{texture, sgpu::TextureCopyType::SubresourceIndex, 0, {}};
        list->copyTextureRegion(&to, 0, 0, 0, &from, nullptr);
        barrier(texture, sgpu::ResourceStates::CopySource, kept);
        submit();
        void* mapped = nullptr;
        EXPECT_EQ(back->map(0, nullptr, &mapped), sgpu::hr::Ok);
        const std::uint32_t bytesPerTexel = static_cast<std::uint32_t>(rowBytes / desc.width);
        std::vector<float> out(desc.width * desc.height * 4);
        for (std::uint32_t y = 0; y < desc.height; ++y)
            for (std::uint64_t x = 0; x < desc.width; ++x)
                sgpu::texel::decode(desc.format,
                                    static_cast<const std::uint8_t*>(mapped) + f.offset + y * f.footprint.rowPitch +
                                        x * bytesPerTexel,
                                    &out[(y * desc.width + x) * 4]);
        back->unmap(0, nullptr);
        return out;
    }

    // Records a transition of the whole resource (nothing when the states are the same).
    void barrier(sgpu::Resource* r, sgpu::ResourceStates before, sgpu::ResourceStates after) {
        if (before == after) return;
        const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(r, before, after);
        list->resourceBarrier(1, &b);
    }

    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    std::uint64_t fenceValue = 0;
    // Upload buffers that must live until the list has run: submit() lets them go.
    std::vector<sgpu::Ref<sgpu::Resource>> staging;
};

}  // namespace test_support
