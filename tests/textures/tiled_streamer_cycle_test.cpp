// The streamer's pool and frame cycle on a real cache, driven by a fake feedback writer:
// tiles handed out first-fit, requests turned into loads that read back as the cache holds
// them, the request window, byte limits, a frozen streamer, and the budget's targets, bias
// and evictions.
#include <gtest/gtest.h>

#include "streamer_fixture.h"

namespace streamer_test {
namespace {

using texture_streaming::TileList;
using texture_streaming::TileRef;

TEST_F(StreamerTest, ThePoolHandsOutTilesFirstFitByHeap) {
    auto s = open(optionsFor(writeCache(4, {77})));  // one packed tile: heap 0, tile 0
    ASSERT_EQ(s->usedTiles(), 1u);
    TileList a, b, c;
    ASSERT_TRUE(s->mapTiles(2, false, a));
    EXPECT_EQ(a, (TileList{{0, 1}, {0, 2}}));
    ASSERT_TRUE(s->mapTiles(1022, false, b));  // the rest of heap 0, then heap 1
    EXPECT_EQ(b[1020], (TileRef{0, 1023}));
    EXPECT_EQ(b[1021], (TileRef{1, 0}));
    EXPECT_EQ(s->heapCount(), 2u);
    // Freed tiles of heap 0 go out again before heap 1's.
    TileList two(a);
    s->freeTiles(a);
    EXPECT_TRUE(a.empty());
    ASSERT_TRUE(s->mapTiles(3, false, c));
    EXPECT_EQ(c, (TileList{{0, 2}, {0, 1}, {1, 1}}));
    // 1500 tiles beyond what is free: two new heaps at once.
    TileList big;
    ASSERT_TRUE(s->mapTiles(1500 + s->freeTilesOf(1), false, big));
    EXPECT_EQ(s->heapCount(), 4u);
    EXPECT_EQ(s->peakTiles(), s->usedTiles());

    // A budget one tile short refuses without creating anything.
    setTextureBudgetBytes(s->usedTiles() * texture_streaming::kTileBytes + 9 * texture_streaming::kTileBytes);
    TileList refused;
    EXPECT_FALSE(s->mapTiles(10, false, refused));
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(s->heapCount(), 4u);
    EXPECT_TRUE(s->mapTiles(9, false, refused));
}

TEST_F(StreamerTest, FeedbackLoadsTheMipsAskedForAndTheKernelsSeeThem) {
    const auto cache = writeCache(1024, {77, 71, 77});
    auto s = open(optionsFor(cache));
    const texture_streaming::StreamArray& a = s->arrays()[0];
    // Slot 1 wants mip 0; slot 2 mip 1; slot 3 asks past every mip (kept at 254).
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u, 1, ~0u, 300, ~0u});
    EXPECT_EQ(s->units()[0].requestedMip, 0);
    EXPECT_EQ(s->units()[1].requestedMip, 1);
    EXPECT_EQ(s->units()[2].requestedMip, 254);
    EXPECT_EQ(s->units()[0].pendingMip, 0);
    EXPECT_EQ(s->units()[2].pendingMip, texture_streaming::kNoMip);
    EXPECT_EQ(s->jobsQueued(), 2u);
    install(*s);
    EXPECT_EQ(s->units()[0].residentMip, 0);
    EXPECT_EQ(s->units()[1].residentMip, 1);
    EXPECT_EQ(s->residencyWord(1), 0u);
    EXPECT_EQ(s->residencyWord(2), 1u);
    EXPECT_EQ(s->residencyWord(3), 3u);
    EXPECT_EQ(s->largestMipRefinement(), 3u);
    for (std::uint32_t m = 0; m < a.standardMips; ++m) EXPECT_EQ(readMip(*s, 0, 0, m), cacheMip(*cache, a, 0, m)) << m;
    for (std::uint32_t m = 1; m < a.standardMips; ++m) EXPECT_EQ(readMip(*s, 0, 1, m), cacheMip(*cache, a, 1, m)) << m;
    const texture_streaming::StreamingStats st = s->snapshotStats();
    EXPECT_EQ(st.loads, 2u);
    EXPECT_EQ(st.pending, 0u);
    double ms = 0;
    EXPECT_TRUE(s->takeSettled(ms));
    EXPECT_FALSE(s->takeSettled(ms));

    // The residency table the kernels read is the one the streamer keeps.
    feedbackFrame(*s, {});
    sgpu::Ref<sgpu::Resource> rb = buffer(16, sgpu::HeapType::Readback);
    auto b = sgpu::ResourceBarrier::transition(s->residencyBuffer(), sgpu::ResourceStates::NonPixelShaderResource,
                                               sgpu::ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    list->copyBufferRegion(rb.get(), 0, s->residencyBuffer(), 0, 16);
    std::swap(b.stateBefore, b.stateAfter);
    list->resourceBarrier(1, &b);
    submit();
    void* p = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, &p), sgpu::hr::Ok);
    const auto* words = static_cast<const std::uint32_t*>(p);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 3u);
}

TEST_F(StreamerTest, ARequestHoldsForTwoWindowsAndAByteLimitTakesOneJobAtLeast) {
    auto s = open(optionsFor(writeCache(1024, {77, 77})));
    feedbackFrame(*s, {~0u, ~0u, 1, ~0u, 1, ~0u});
    s->finishFrame();
    s->uploadResidency(list.get(), 1);  // smaller than any job: exactly one goes in
    submit();
    EXPECT_EQ(s->snapshotStats().loads, 1u);
    s->uploadResidency(list.get(), 1);
    submit();
    EXPECT_EQ(s->snapshotStats().loads, 2u);

    // Frame 1 asked; the request survives until the window after next rolls over.
    int frames = 1;
    while (s->units()[0].previousRequest != texture_streaming::kNoMip || s->units()[0].requestedMip != texture_streaming::kNoMip) {
        feedbackFrame(*s, {});
        ++frames;
        ASSERT_LT(frames, 100);
    }
    EXPECT_GE(frames, 31);
    EXPECT_LE(frames, 61);
}

TEST_F(StreamerTest, AFrozenStreamerQueuesNothingButCountsFrames) {
    auto s = open(optionsFor(writeCache(1024, {77})));
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u});
    EXPECT_EQ(s->units()[0].pendingMip, 0);
    s->freeze();
    s->freeze();
    EXPECT_EQ(s->units()[0].pendingMip, texture_streaming::kNoMip);  // the queued load is cancelled
    const std::uint64_t frame = s->frameNumber();
    install(*s);
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u});
    EXPECT_EQ(s->frameNumber(), frame + 1);
    EXPECT_EQ(s->units()[0].residentMip, 3);
    EXPECT_EQ(s->jobsQueued(), 0u);
    EXPECT_EQ(s->snapshotStats().loads, 0u);
    EXPECT_EQ(s->usedTiles(), s->snapshotStats().baseBytes / texture_streaming::kTileBytes);
}

TEST_F(StreamerTest, TargetsFollowSharpenFinestMipAndResolutionCap) {
    EXPECT_EQ(texture_streaming::defaultBudget(0), 512ull << 20);
    EXPECT_EQ(texture_streaming::defaultBudget(1ull << 30), 512ull << 20);
    EXPECT_EQ(texture_streaming::defaultBudget(8ull << 30), 4ull << 30);

    const auto cache = writeCache(4096, {71});  // BC1 4096: mips 0 to 3 fill tiles
    struct Case {
        std::uint32_t requested, sharpen, finest, cap;
        bool unlimited;
        std::uint8_t target;
    } cases[] = {
        {3, 1, 0, 0, false, 2}, {3, 5, 0, 0, false, 0}, {0, 0, 2, 0, false, 2},
        {0, 0, 0, 512, false, 3}, {0, 0, 0, 512, true, 0}, {254, 0, 0, 0, false, 4},
    };
    for (const Case& c : cases) {
        texture_streaming::StreamerOptions o = optionsFor(cache, 71);
        o.albedoMipSkip = c.finest;
        auto s = open(o);
        ASSERT_EQ(s->units()[0].standardMipCount(), 4u);
        texture_streaming::FrameControls controls;
        controls.sharpen = c.sharpen;
        controls.resolutionCap = c.cap;
        controls.unlimited = c.unlimited;
        s->setFrameControls(controls);
        feedbackFrame(*s, {~0u, ~0u, c.requested, ~0u});
        EXPECT_EQ(s->targetMip(s->units()[0], 0), c.target) << c.requested << " " << c.sharpen << " " << c.finest << " " << c.cap;
    }
}

TEST_F(StreamerTest, ABudgetTooSmallBiasesTheLeastVisibleAndEvictsTheStale) {
    const auto cache = writeCache(1024, {77, 77, 77});
    auto s = open(optionsFor(cache));
    const std::uint64_t base = s->usedTiles();
    // Room for one full texture (21 tiles) beside the base: the rest is biased.
    setTextureBudgetBytes((base + 21) * texture_streaming::kTileBytes);
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u, 0, ~0u, 0, ~0u});
    const texture_streaming::StreamingStats st = s->snapshotStats();
    EXPECT_GT(st.maxBias, 0u);
    std::uint64_t biased = 0;
    for (const auto& u : s->units()) biased += u.bias;
    EXPECT_GT(biased, 0u);
    install(*s);
    EXPECT_LE(s->usedTiles(), base + 21);

    // The external cap is never below the packed tails and pinned tiles.
    s->setExternalCap(0);
    EXPECT_EQ(s->budgetTiles(), s->fixedBytes() / texture_streaming::kTileBytes);
    s->setExternalCap(-1);

    // Idle release: a texture unused for 9 s stays, one unused for 10 s and not asked for in
    // 61 frames loses its standard mips.
    setTextureBudgetBytes(0);
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u});
    install(*s);
    ASSERT_EQ(s->units()[0].residentMip, 0);
    for (int f = 0; f < 61; ++f) feedbackFrame(*s, {});
    std::vector<std::uint8_t> unused(4, 0);
    unused[1] = 1;
    s->setUnusedTextures(unused);
    clockMs += 9000;
    EXPECT_EQ(s->evictStaleMips(), 0u);
    clockMs += 1000;
    EXPECT_EQ(s->evictStaleMips(), 21 * texture_streaming::kTileBytes);
    EXPECT_EQ(s->units()[0].residentMip, 3);
    EXPECT_EQ(s->residencyWord(1), 3u);
    EXPECT_EQ(readMip(*s, 0, 0, 0), std::string(cacheMip(*cache, s->arrays()[0], 0, 0).size(), '\0'));
}

}  // namespace
}  // namespace streamer_test
