// The streamer's set-up on real caches: each refusal, the packed tails and pinned slices it
// uploads (read back against the cache's own blocks), arrays past 2048 slices, and the
// statistics text it opens with.
#include <gtest/gtest.h>

#include <regex>

#include "streamer_fixture.h"
#include "support/log_capture.h"

namespace streamer_test {
namespace {

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(StreamerTest, OpenRefusesWithOneSentenceEach) {
    auto cache = writeCache(1024, {77, 77});
    const fs::path path = folder / "materials.k4bc";

    texture_streaming::StreamerOptions none = optionsFor(cache);
    none.cache.reset();
    EXPECT_EQ(refusal([&] { open(none); }), "texture streaming: no albedo array");

    sgpu::FactoryConfig config;
    config.adapters[0].tiledResourcesTier = sgpu::TiledResourcesTier::Tier1;
    sgpu::Ref<sgpu::Factory> tier1Factory;
    sgpu::Ref<sgpu::Adapter> tier1Adapter;
    sgpu::Ref<sgpu::Device> tier1;
    ASSERT_EQ(sgpu::createFactory(&config, tier1Factory.put()), sgpu::hr::Ok);
    ASSERT_EQ(tier1Factory->enumAdapters(0, tier1Adapter.put()), sgpu::hr::Ok);
    ASSERT_EQ(sgpu::createDevice(tier1Adapter.get(), sgpu::FeatureLevel::Level12_0, tier1.put()), sgpu::hr::Ok);
    EXPECT_EQ(refusal([&] { TiledStreamer(tier1.get(), queue.get(), optionsFor(cache), 0); }),
              "texture streaming: tiled resources tier 2 required");

    // Surface arrays of another size than the albedo array.
    bc_cache_writer::Array bc5, bc4;
    bc5.kind = texture_bc::kKindSurfaceBc5, bc4.kind = texture_bc::kKindRoughness;
    bc5.size = bc4.size = 512;
    bc5.format = 83, bc4.format = 80;
    bc5.layers = {{83, 0, {}}};
    bc4.layers = {{80, 0, {}}};
    auto surfaced = writeCache(1024, {77}, {bc5, bc4});
    texture_streaming::StreamerOptions surfaces = optionsFor(surfaced);
    surfaces.surfaceArray = 1, surfaces.roughnessArray = 2, surfaces.compactedLayers = {0};
    EXPECT_EQ(refusal([&] { open(surfaces); }), "texture streaming: surface arrays differ in size");

    // The file the loader read is gone, or another one was renamed over it.
    cache = writeCache(1024, {77, 77});
    fs::rename(path, folder / "moved.k4bc");
    EXPECT_EQ(refusal([&] { open(optionsFor(cache)); }), "texture streaming: cannot open " + path.string());
    fs::rename(folder / "moved.k4bc", path);
    const auto stale = std::make_shared<texture_bc::CacheFile>(*cache);
    writeCache(1024, {77, 71});
    EXPECT_EQ(refusal([&] { open(optionsFor(stale)); }), "texture streaming: cache changed");
    cache = writeCache(1024, {77, 77});
    {
        // Same size and tables, other layer data offsets: still another file.
        auto shifted = std::make_shared<texture_bc::CacheFile>(*cache);
        shifted->layers[0][1].dataOffset += 16;
        EXPECT_EQ(refusal([&] { open(optionsFor(shifted)); }), "texture streaming: cache changed");
    }

    // No tile heap for the packed tails: the streamer cannot stand behind its residency.
    device->faults().failPastBudget = true;
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, adapter->usage(sgpu::MemorySegmentGroup::Local) + (1u << 20));
    EXPECT_EQ(refusal([&] { open(optionsFor(cache)); }), "texture streaming: packed tail tiles");
}

TEST_F(StreamerTest, SetUpUploadsPackedTailsAndPinnedSlicesAsTheCacheHoldsThem) {
    // A BC1 layer in a BC3 array, pinned; two streamed BC3 layers.
    const auto cache = writeCache(1024, {77, 71, 77});
    texture_streaming::StreamerOptions o = optionsFor(cache);
    o.layerBytes = {0, 1, 0};
    test_support::LogCapture log;
    auto s = open(o);

    const texture_streaming::StreamArray& a = s->arrays()[0];
    ASSERT_EQ(a.standardMips, 3u);  // 1024, 512 and 256 fill whole tiles; 128 and below are packed
    ASSERT_EQ(a.mipCount, 11u);
    EXPECT_EQ(s->units()[0].residentMip, 3);
    EXPECT_EQ(s->units()[1].residentMip, 0);
    EXPECT_TRUE(s->units()[1].pinned);
    EXPECT_EQ(s->units()[2].residentMip, 3);
    EXPECT_EQ(s->residencyWord(0), 0u);
    EXPECT_EQ(s->residencyWord(1), 3u);
    EXPECT_EQ(s->residencyWord(2), 0u);
    EXPECT_EQ(s->residencyWord(3), 3u);
    for (std::uint32_t m = 0; m < a.mipCount; ++m) EXPECT_EQ(readMip(*s, 0, 1, m), cacheMip(*cache, a, 1, m)) << "pinned mip " << m;
    for (std::uint32_t m = a.standardMips; m < a.mipCount; ++m)
        for (std::uint32_t slice : {0u, 2u}) EXPECT_EQ(readMip(*s, 0, slice, m), cacheMip(*cache, a, slice, m)) << slice << " " << m;
    // The streamed mips are not mapped: they read zero.
    EXPECT_EQ(readMip(*s, 0, 0, 0), std::string(cacheMip(*cache, a, 0, 0).size(), '\0'));

    const std::string line = log.last("TEXTURE STREAMING on ");
    EXPECT_TRUE(std::regex_match(line, std::regex("TEXTURE STREAMING on size=1024 units=3 pinned=1 base_mb=0\\.[0-9] resident_mb=[0-9.]+ "
                                                  "requested_mb=0\\.0 full_mb=[0-9.]+ peak_mb=[0-9.]+ budget_mb=4096\\.0 bias=0 "
                                                  "loads=0 loaded_mb=0\\.0 evictions=0 pending=0 setup_ms=[0-9.]+ wait_ms=0\\.0 "
                                                  "load_ms=0\\.0 starved_ms=0\\.0")))
        << line;
    const texture_streaming::StreamingStats st = s->snapshotStats();
    EXPECT_EQ(st.baseBytes, 3 * a.packedTiles * texture_streaming::kTileBytes);
    EXPECT_EQ(st.residentBytes, st.baseBytes + 21 * texture_streaming::kTileBytes);  // the pinned 16 + 4 + 1 tiles
    EXPECT_EQ(s->fixedBytes(), st.residentBytes);
}

TEST_F(StreamerTest, WithoutPinnedSlicesOnlyTheBaseIsResident) {
    auto s = open(optionsFor(writeCache(1024, {77, 77})));
    const texture_streaming::StreamingStats st = s->snapshotStats();
    EXPECT_EQ(st.residentBytes, st.baseBytes);
    EXPECT_EQ(st.pinned, 0u);
    EXPECT_EQ(s->surfaceArrayViewA().layerCount, 0u);
    EXPECT_EQ(s->residencyWord(1) >> 4, 0u);  // no surface arrays: the surface nibble stays 0
}

TEST_F(StreamerTest, ArraysPast2048SlicesTakeAResourcePerChunk) {
    const auto cache = writeCache(4, std::vector<std::uint32_t>(2049, 77));
    auto s = open(optionsFor(cache));
    const texture_streaming::StreamArray& a = s->arrays()[0];
    ASSERT_EQ(a.resources.size(), 2u);
    EXPECT_EQ(s->albedoArrayView().arrays.size(), 2u);
    EXPECT_EQ(a.resourceOf(2048), a.resources[1].get());
    EXPECT_EQ(a.localSubresource(2048, 0), 0u);
    EXPECT_EQ(readMip(*s, 0, 2048, 0), cacheMip(*cache, a, 2048, 0));
    EXPECT_NE(readMip(*s, 0, 2048, 0), readMip(*s, 0, 2047, 0));
}

}  // namespace
}  // namespace streamer_test
