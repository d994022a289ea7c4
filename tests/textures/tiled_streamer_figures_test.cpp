// The streamer's byte figures for the renderer's video-memory policy: tiles by kind, its own
// buffers by heap, the resident bytes of unused textures, the idle work so far, the widths of
// the textures in use, and the adapter's local usage.
#include <gtest/gtest.h>

#include "gpu/adapter_selection.h"
#include "streamer_fixture.h"

namespace streamer_test {
namespace {

constexpr std::uint64_t kTile = texture_streaming::kTileBytes;

TEST_F(StreamerTest, TileTotalsAndBuffersCountWhatTheStreamerHolds) {
    bc_cache_writer::Array bc5, bc4;
    bc5.kind = texture_bc::kKindSurfaceBc5;
    bc4.kind = texture_bc::kKindRoughness;
    bc5.size = bc4.size = 1024;
    bc5.format = 83, bc4.format = 80;
    bc5.layers.push_back({83, 0, layerData(1024, 83, 7)});
    bc4.layers.push_back({80, 0, layerData(1024, 80, 8)});
    const auto cache = writeCache(1024, {77, 77}, {bc5, bc4});
    texture_streaming::StreamerOptions o = optionsFor(cache);
    o.surfaceArray = 1;
    o.roughnessArray = 2;
    o.compactedLayers = {0};
    auto s = open(o);
    std::uint64_t albedoTiles = 0, surfaceTiles = 0;
    auto count = [&] {
        albedoTiles = surfaceTiles = 0;
        for (const auto& u : s->units()) {
            std::uint64_t tiles = u.packedTileList.size();
            for (const auto& list : u.mipTiles) tiles += list.size();
            (u.kind == 0 ? albedoTiles : surfaceTiles) += tiles;
        }
    };
    count();
    texture_streaming::TileTotals totals = s->tileTotals();
    EXPECT_EQ(totals.albedoUnits, 2u);
    EXPECT_EQ(totals.albedoBytes, albedoTiles * kTile);
    EXPECT_GT(totals.surfaceBytes, 0u);
    EXPECT_EQ(totals.surfaceBytes, surfaceTiles * kTile);
    EXPECT_EQ(totals.albedoBytes + totals.surfaceBytes, s->residentBytes());

    // A loaded mip counts with its unit's kind.
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u});
    install(*s);
    totals = s->tileTotals();
    count();
    EXPECT_EQ(totals.albedoBytes, albedoTiles * kTile);
    EXPECT_EQ(s->residentBytes(), s->usedTiles() * kTile);

    // The kernels' two buffers live in a default heap; the ring and the three staging
    // buffers do not.
    auto allocated = [&](std::uint64_t bytes) {
        return device->getResourceAllocationInfo(0, sgpu::ResourceDesc::buffer(std::max<std::uint64_t>(bytes, 256))).sizeInBytes;
    };
    const std::uint64_t slots = s->feedbackEntryCount();
    EXPECT_EQ(s->bufferBytes(true), allocated(slots * 4) + allocated(slots * 8));
    EXPECT_EQ(s->bufferBytes(false), allocated(256ull << 20) + allocated(slots * 4) + 2 * allocated(slots * 8));
}

TEST_F(StreamerTest, UnusedResidentAndIdleFiguresFollowTheRelease) {
    auto s = open(optionsFor(writeCache(1024, {77, 77})));
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u, 1, ~0u});
    install(*s);
    EXPECT_EQ(s->unusedResidentBytes(), 0u);
    std::vector<std::uint8_t> unused(3, 0);
    unused[1] = 1;
    s->setUnusedTextures(unused);
    // Slot 1 holds mips 0 to 2 (16 + 4 + 1 tiles); its packed tail does not count.
    EXPECT_EQ(s->unusedResidentBytes(), 21 * kTile);
    EXPECT_EQ(s->idleFigures().releasedBytes, 0u);

    for (int f = 0; f < 61; ++f) feedbackFrame(*s, {});
    clockMs += 10000;
    EXPECT_EQ(s->evictStaleMips(), 21 * kTile);
    EXPECT_EQ(s->unusedResidentBytes(), 0u);
    const texture_streaming::IdleFigures idle = s->idleFigures();
    EXPECT_EQ(idle.releasedBytes, 21 * kTile);
    EXPECT_EQ(idle.compactedHeaps, 0u);
    EXPECT_GE(idle.releaseMaxMs, 0.0);
    s->setUnusedTextures({});
    EXPECT_EQ(s->unusedResidentBytes(), 0u);
}

TEST_F(StreamerTest, ResolutionStatsTakeTheTexturesUsedInTheLastSixtyFrames) {
    struct Case {
        std::uint32_t side;
        std::uint32_t largest;
    };
    // Only packed tails resident: 128 for a wide texture, its own width for a small one.
    for (const Case& c : {Case{4096, 128}, Case{64, 64}}) {
        auto s = open(optionsFor(writeCache(c.side, {77}, {}, "side" + std::to_string(c.side))));
        const texture_streaming::ResidentSizes sizes = s->resolutionStats();
        EXPECT_EQ(sizes.largest, c.largest) << c.side;
        EXPECT_EQ(sizes.average, c.largest) << c.side;
    }

    auto s = open(optionsFor(writeCache(1024, {77, 77, 77}, {}, "three")));
    EXPECT_TRUE(s->pinTexture(2));  // pinned textures are not counted
    feedbackFrame(*s, {~0u, ~0u, 1, ~0u});
    install(*s);
    texture_streaming::ResidentSizes sizes = s->resolutionStats();
    EXPECT_EQ(sizes.largest, 512u);
    EXPECT_EQ(sizes.average, (512u + 128u) / 2);
    for (int f = 0; f < 61; ++f) feedbackFrame(*s, {});
    sizes = s->resolutionStats();
    EXPECT_EQ(sizes.largest, 0u);
    EXPECT_EQ(sizes.average, 0u);
}

TEST_F(StreamerTest, LocalVideoMemoryUsageIsTheSelectedAdaptersUsage) {
    const sgpu::Ref<sgpu::Adapter> selected = gpu::selectedAdapter3();
    ASSERT_TRUE(selected);
    sgpu::QueryVideoMemoryInfo info;
    ASSERT_GE(selected->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info), 0);
    EXPECT_EQ(texture_streaming::localVideoMemoryUsage(), info.currentUsage);
}

}  // namespace
}  // namespace streamer_test
