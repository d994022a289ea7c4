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

#include "support/sgpu_harness.h"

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

class StreamerTest : public ::testing::Test, protected test_support::SgpuHarness {
protected:
    void SetUp() override {
        sgpu::setDefaultFactoryConfig(sgpu::FactoryConfig{});
        openDevice(nullptr);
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

    // The frame's side: the kernels' words land in the feedback buffer, the frame copies them
    // out and the streamer reads them.
    void feedbackFrame(TiledStreamer& s, const std::vector<std::uint32_t>& words) {
        std::vector<std::uint32_t> all(std::size_t(s.feedbackEntryCount()) * 2, ~0u);
        std::copy(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), all.size())), all.begin());
        s.uploadResidency(list.get(), ~0ull);
        const sgpu::Ref<sgpu::Resource> up =
            recordUpload(s.feedbackBuffer(), sgpu::ResourceStates::UnorderedAccess, all.data(), all.size() * 4);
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
        return readSubresource(a.resourceOf(slice), a.localSubresource(slice, mip), a.footprints[mip], a.rowsOfMip[mip],
                               a.rowBytesOfMip[mip]);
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

    fs::path folder;
    double clockMs = 1000;
};

}  // namespace streamer_test
