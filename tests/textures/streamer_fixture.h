#pragma once
// A software device, a real cache file and a streamer over it, for the streamer's tests:
// the frame's side is played by hand (a fake feedback writer copies chosen words into the
// feedback buffer), and texture contents are read back through the queue.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "scene/texture_bc_cache.h"
#include "scene/texture_bc_transcode.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"
#include "textures/tiled_streamer.h"

namespace streamer_test {

namespace fs = std::filesystem;
using texture_streaming::TiledStreamer;

// Deterministic bytes that differ per layer and position.
inline std::string layerData(std::uint32_t size, std::uint32_t format, std::uint32_t seed) {
    std::string data(bc_cache_writer::layerBytes(size, format), '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

class StreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sgpu::setDefaultFactoryConfig(sgpu::FactoryConfig{});
        ASSERT_EQ(sgpu::createFactory(nullptr, factory.put()), sgpu::hr::Ok);
        ASSERT_EQ(factory->enumAdapters(0, adapter.put()), sgpu::hr::Ok);
        ASSERT_EQ(sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put()), sgpu::hr::Ok);
        ASSERT_EQ(device->createFence(0, sgpu::FenceFlags::None, fence.put()), sgpu::hr::Ok);
        folder = test_support::freshFolder("tiled-streamer");
        TiledStreamer::setClock([this] { return clockMs; });
    }
    void TearDown() override {
        TiledStreamer::setClock(nullptr);
        setTextureBudgetBytes(0);
    }

    // An albedo array of `layers` (format, pinned byte) of one side, written and read back.
    // Each name is its own folder: a streamer keeps its cache mapped, so a test never
    // rewrites a file a live streamer reads.
    std::shared_ptr<texture_bc::CacheFile> writeCache(std::uint32_t size, const std::vector<std::uint32_t>& formats,
                                                      std::vector<bc_cache_writer::Array> more = {},
                                                      const std::string& name = "") {
        bc_cache_writer::Array albedo;
        albedo.kind = texture_bc::kKindAlbedo;
        albedo.size = size;
        for (std::uint32_t i = 0; i < formats.size(); ++i)
            albedo.layers.push_back({formats[i], 0, layerData(size, formats[i], i + 1)});
        more.insert(more.begin(), albedo);
        const fs::path at = name.empty() ? folder : folder / name;
        fs::create_directories(at);
        bc_cache_writer::writeCache(at / "materials.k4bc", more);
        return std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(at / "materials.k4bc"));
    }
    texture_streaming::StreamerOptions optionsFor(const std::shared_ptr<texture_bc::CacheFile>& cache,
                                                  std::uint32_t albedoFormat = 77) {
        texture_streaming::StreamerOptions o;
        o.cache = cache;
        o.albedoArray = 0;
        o.albedoFormat = albedoFormat;
        o.headerRecords = cache->arrays[0].layerCount + 1;
        return o;
    }
    std::unique_ptr<TiledStreamer> open(const texture_streaming::StreamerOptions& o, std::uint64_t vram = 8ull << 30) {
        return std::make_unique<TiledStreamer>(device.get(), queue.get(), o, vram);
    }

    void submit() {
        ASSERT_EQ(list->close(), sgpu::hr::Ok) << sgpu::lastFailure();
        sgpu::CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        ASSERT_EQ(queue->signal(fence.get(), ++fenceValue), sgpu::hr::Ok);
        ASSERT_EQ(fence->setEventOnCompletion(fenceValue, nullptr), sgpu::hr::Ok);
        ASSERT_EQ(allocator->reset(), sgpu::hr::Ok);
        ASSERT_EQ(list->reset(allocator.get(), nullptr), sgpu::hr::Ok);
    }

    sgpu::Ref<sgpu::Resource> buffer(std::uint64_t size, sgpu::HeapType heap) {
        sgpu::HeapProperties p;
        p.type = heap;
        sgpu::Ref<sgpu::Resource> r;
        const auto state = heap == sgpu::HeapType::Upload ? sgpu::ResourceStates::GenericRead : sgpu::ResourceStates::CopyDest;
        EXPECT_EQ(device->createCommittedResource(p, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(size), state, nullptr, r.put()),
                  sgpu::hr::Ok);
        return r;
    }

    // The frame's side: the kernels' words land in the feedback buffer, the frame copies them
    // out and the streamer reads them.
    void feedbackFrame(TiledStreamer& s, const std::vector<std::uint32_t>& words) {
        std::vector<std::uint32_t> all(std::size_t(s.feedbackEntryCount()) * 2, ~0u);
        std::copy(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), all.size())), all.begin());
        sgpu::Ref<sgpu::Resource> up = buffer(all.size() * 4, sgpu::HeapType::Upload);
        void* p = nullptr;
        ASSERT_EQ(up->map(0, nullptr, &p), sgpu::hr::Ok);
        std::memcpy(p, all.data(), all.size() * 4);
        up->unmap(0, nullptr);
        s.uploadResidency(list.get(), ~0ull);
        auto b = sgpu::ResourceBarrier::transition(s.feedbackBuffer(), sgpu::ResourceStates::UnorderedAccess,
                                                   sgpu::ResourceStates::CopyDest);
        list->resourceBarrier(1, &b);
        list->copyBufferRegion(s.feedbackBuffer(), 0, up.get(), 0, all.size() * 4);
        std::swap(b.stateBefore, b.stateAfter);
        list->resourceBarrier(1, &b);
        s.recordFeedbackCopy(list.get());
        submit();
        s.processFeedback(true);
    }
    // Waits for the worker and installs what it finished.
    void install(TiledStreamer& s) {
        s.finishFrame();
        s.uploadResidency(list.get(), ~0ull);
        submit();
    }

    // One subresource's rows of blocks as the GPU holds them.
    std::string readMip(TiledStreamer& s, int array, std::uint32_t slice, std::uint32_t mip) {
        const texture_streaming::StreamArray& a = s.arrays()[static_cast<std::size_t>(array)];
        sgpu::PlacedSubresourceFootprint f = a.footprints[mip];
        const std::uint32_t rows = a.rowsOfMip[mip];
        sgpu::Ref<sgpu::Resource> rb = buffer(std::uint64_t(rows) * f.footprint.rowPitch, sgpu::HeapType::Readback);
        f.offset = 0;
        sgpu::Resource* r = a.resourceOf(slice);
        const std::uint32_t sub = a.localSubresource(slice, mip);
        auto b = sgpu::ResourceBarrier::transition(r, sgpu::ResourceStates::NonPixelShaderResource, sgpu::ResourceStates::CopySource, sub);
        list->resourceBarrier(1, &b);
        sgpu::TextureCopyLocation dst{rb.get(), sgpu::TextureCopyType::PlacedFootprint, 0, f}, src{r, sgpu::TextureCopyType::SubresourceIndex, sub, {}};
        list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        std::swap(b.stateBefore, b.stateAfter);
        list->resourceBarrier(1, &b);
        submit();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), sgpu::hr::Ok);
        std::string out;
        for (std::uint32_t row = 0; row < rows; ++row)
            out.append(static_cast<const char*>(p) + std::uint64_t(row) * f.footprint.rowPitch, a.rowBytesOfMip[mip]);
        rb->unmap(0, nullptr);
        return out;
    }
    // The same mip as the cache holds it, in the array's format.
    static std::string cacheMip(const texture_bc::CacheFile& cache, const texture_streaming::StreamArray& a, std::uint32_t slice,
                                std::uint32_t mip) {
        const texture_bc::LayerEntry& layer = cache.layers[static_cast<std::size_t>(a.cacheArray)][a.layers[slice]];
        const std::uint32_t block = texture_bc::blockBytes(layer.format);
        std::uint64_t offset = layer.dataOffset;
        for (std::uint32_t j = 0; j < mip; ++j) offset += std::uint64_t(texture_bc::blocksPerRow(a.width, j)) * texture_bc::blocksPerRow(a.width, j) * block;
        const std::uint32_t blocks = texture_bc::blocksPerRow(a.width, mip);
        std::string bytes(std::uint64_t(blocks) * blocks * block, '\0');
        texture_bc::FileHandle file = texture_bc::openForRead(cache.path);
        texture_bc::readExact(file, offset, bytes.data(), bytes.size());
        if (layer.format == a.format) return bytes;
        std::string wide(std::uint64_t(blocks) * blocks * 16, '\0');
        texture_bc::transcodeBc1ToBc3(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(blocks) * blocks,
                                      reinterpret_cast<std::uint8_t*>(wide.data()));
        return wide;
    }

    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    std::uint64_t fenceValue = 0;
    fs::path folder;
    double clockMs = 1000;
};

}  // namespace streamer_test
