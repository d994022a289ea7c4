// The tiled texture streamer's load path.
//   texture_stream_bench [folder for the generated cache, default $TMPDIR/halcyte-bench-stream]
// Prints:
//   STREAM load_gbps=<the worker copying every streamed mip row from the mapped cache into the
//          upload ring> memcpy_gbps=<memcpy of the same bytes from the same mapping into memory
//          of the ring's size> ratio=<load / memcpy>
// Each figure is the best of three runs; the page cache holds the file in all of them.

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "textures/tiled_streamer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kSide = 2048, kLayers = 24;

std::string layerBytes(std::uint32_t seed) {
    std::string data(bc_cache_writer::layerBytes(kSide, 77), '\0');
    std::uint32_t x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        std::memcpy(&data[i], &x, 4);
    }
    return data;
}

struct Device {
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    std::uint64_t value = 0;

    Device() {
        sgpu::createFactory(nullptr, factory.put());
        factory->enumAdapters(0, adapter.put());
        sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put());
        device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put());
        device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put());
        device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put());
        device->createFence(0, sgpu::FenceFlags::None, fence.put());
    }
    void submit() {
        list->close();
        sgpu::CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        queue->signal(fence.get(), ++value);
        fence->setEventOnCompletion(value, nullptr);
        allocator->reset();
        list->reset(allocator.get(), nullptr);
    }
};

// One frame of the frame's side: the given feedback words, the copy out, the read.
void feedbackFrame(Device& d, texture_streaming::TiledStreamer& s, const std::vector<std::uint32_t>& words) {
    sgpu::HeapProperties up;
    up.type = sgpu::HeapType::Upload;
    sgpu::Ref<sgpu::Resource> staging;
    d.device->createCommittedResource(up, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(words.size() * 4),
                                      sgpu::ResourceStates::GenericRead, nullptr, staging.put());
    void* p = nullptr;
    staging->map(0, nullptr, &p);
    std::memcpy(p, words.data(), words.size() * 4);
    staging->unmap(0, nullptr);
    s.uploadResidency(d.list.get(), ~0ull);
    auto b = sgpu::ResourceBarrier::transition(s.feedbackBuffer(), sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopyDest);
    d.list->resourceBarrier(1, &b);
    d.list->copyBufferRegion(s.feedbackBuffer(), 0, staging.get(), 0, words.size() * 4);
    std::swap(b.stateBefore, b.stateAfter);
    d.list->resourceBarrier(1, &b);
    s.recordFeedbackCopy(d.list.get());
    d.submit();
    s.processFeedback(true);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "halcyte-bench-stream";
    fs::create_directories(folder);
    const fs::path path = folder / "materials.k4bc";
    std::vector<bc_cache_writer::Array> arrays(1);
    arrays[0].kind = 1;
    arrays[0].size = kSide;
    for (std::uint32_t i = 0; i < kLayers; ++i) arrays[0].layers.push_back({77, 0, layerBytes(i + 1)});
    if (!fs::exists(path)) bc_cache_writer::writeCache(path, arrays);
    const auto cache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(path));

    // One streamer, as in a session: every texture is loaded at mip 0, then released as
    // idle, again and again; the first lap only warms the ring and the mapping.
    Device d;
    double clockMs = 0;
    texture_streaming::TiledStreamer::setClock([&] { return clockMs; });
    texture_streaming::StreamerOptions o;
    o.cache = cache;
    o.albedoArray = 0;
    o.albedoFormat = 77;
    o.headerRecords = kLayers + 1;
    texture_streaming::TiledStreamer s(d.device.get(), d.queue.get(), o, 64ull << 30);
    texture_streaming::FrameControls controls;
    controls.unlimited = true;
    s.setFrameControls(controls);
    s.setIdleRelease(1, ~0ull);
    std::vector<std::uint32_t> all(std::size_t(kLayers + 1) * 2, ~0u), none = all;
    for (std::uint32_t slot = 1; slot <= kLayers; ++slot) all[2 * slot] = 0;
    std::uint64_t bytes = 0;
    for (const auto& a : s.arrays())
        for (std::uint32_t m = 0; m < a.standardMips; ++m) bytes += std::uint64_t(a.rowsOfMip[m]) * a.rowBytesOfMip[m] * a.sliceCount;
    double loadBest = 1e30;
    for (int run = 0; run < 4; ++run) {
        const double before = s.snapshotStats().loadMs;
        feedbackFrame(d, s, all);
        s.finishFrame();
        const double ms = s.snapshotStats().loadMs - before;
        if (run > 0 && ms > 0) loadBest = std::min(loadBest, ms / 1000.0);
        s.setUnusedTextures(std::vector<std::uint8_t>(kLayers + 1, 1));
        clockMs += 1000;
        for (int frame = 0; frame < 62; ++frame) feedbackFrame(d, s, none);
        s.setUnusedTextures({});
    }
    texture_streaming::TiledStreamer::setClock(nullptr);

    // memcpy of the same standard-mip bytes from a mapping of the same file.
    const std::uint64_t fileBytes = fs::file_size(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    void* map = ::mmap(nullptr, fileBytes, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    std::vector<std::uint8_t> target(std::max<std::uint64_t>(bytes, 256ull << 20));
    const auto* source = static_cast<const std::uint8_t*>(map);
    double copyBest = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto t = Clock::now();
        std::uint64_t at = 0;
        for (const auto& layer : cache->layers[0]) {
            // The layer's standard mips: the first bytes of its data, mip 0 on.
            const std::uint64_t n = bytes / kLayers;
            std::memcpy(target.data() + (at % (target.size() - n)), source + layer.dataOffset, n);
            at += n;
        }
        copyBest = std::min(copyBest, std::chrono::duration<double>(Clock::now() - t).count());
    }
    ::munmap(map, fileBytes);
    std::fclose(f);
    const double load = static_cast<double>(bytes) / loadBest / 1e9;
    const double copy = static_cast<double>(bytes) / copyBest / 1e9;
    std::printf("STREAM load_gbps=%.2f memcpy_gbps=%.2f ratio=%.2f\n", load, copy, load / copy);
    return 0;
}
