// Hand-off of resident albedo textures to the next scene's streamer and each refusal,
// pinning for a live edit (also when no tiles can be had), and heap compaction that moves
// textures without changing a texel.
#include <gtest/gtest.h>

#include "streamer_fixture.h"
#include "support/log_capture.h"

namespace streamer_test {
namespace {

// The donor first gets a loaded mip, is refused while still live, and is adopted after freezing.
// The same donor serves both attempts, so the freeze is what changes the outcome.
TEST_F(StreamerTest, AFrozenDonorHandsItsAlbedoArrayToACompatibleScene) {
    const auto first = writeCache(1024, {77, 77}, {}, "first");
    auto donor = std::shared_ptr<TiledStreamer>(open(optionsFor(first)));
    // The values come in pairs, one pair per slot, and ~0u asks for nothing. The third value
    // belongs to slot 1, which is units()[0], and asks for mip 0.
    feedbackFrame(*donor, {~0u, ~0u, 0, ~0u});
    install(*donor);
    ASSERT_EQ(donor->units()[0].residentMip, 0);

    test_support::LogCapture log;
    texture_streaming::StreamerOptions o = optionsFor(first);
    o.donor = donor;
    // The returned streamer is dropped at once; only the line it logs matters.
    open(o);
    EXPECT_EQ(log.last("TEXTURE HANDOFF"), "TEXTURE HANDOFF refused (not frozen)");

    // Freezing cancels loads still queued, so mip 0 had to be installed before this point to be
    // there for the hand-off.
    donor->freeze();
    // The next scene has surface arrays of its own: they are built fresh.
    bc_cache_writer::Array bc5, bc4;
    bc5.kind = texture_bc::kKindSurfaceBc5, bc4.kind = texture_bc::kKindRoughness;
    bc5.size = bc4.size = 1024;
    bc5.format = 83, bc4.format = 80;
    bc5.layers = {{83, 0, layerData(1024, 83, 7)}, {83, 0, layerData(1024, 83, 9)}};
    bc4.layers = {{80, 0, layerData(1024, 80, 8)}, {80, 0, layerData(1024, 80, 10)}};
    const auto second = writeCache(1024, {77, 77}, {bc5, bc4}, "second");
    o = optionsFor(second);
    // The albedo array is number 0 in the cache, so the two extra arrays are 1 and 2. The single
    // compacted layer gives one surface unit, for layer 1.
    o.surfaceArray = 1, o.roughnessArray = 2, o.compactedLayers = {1};
    o.donor = donor;
    auto s = open(o);
    // Sixteen tiles of 64 KiB make one MiB, and the division rounds down: the 21 tiles of the
    // loaded mips alone would give 21 / 16 = 1.
    EXPECT_EQ(log.last("TEXTURE HANDOFF"), "TEXTURE HANDOFF albedo adopted resident_mb=" +
                                               std::to_string(donor->usedTiles() / 16) + " heaps=1");
    EXPECT_TRUE(s->adopted());
    // Adoption shares the texture itself instead of copying it, so mip 0 is resident in the new
    // streamer without a load.
    EXPECT_EQ(s->albedoArrayView().texture.get(), donor->albedoArrayView().texture.get());
    EXPECT_EQ(s->units()[0].residentMip, 0);
    // The low four bits of a residency word hold the albedo mip and the bits above them the
    // surface mip. A word of 0x30 would mean albedo mip 0 and surface mip 3.
    EXPECT_EQ(s->residencyWord(1) & 0xF, 0u);
    const texture_streaming::StreamArray& a = s->arrays()[0];
    EXPECT_EQ(readMip(*s, 0, 0, 0), cacheMip(*first, a, 0, 0));
    // The surface unit serves slot 2 (layer 1), its packed tails uploaded.
    ASSERT_EQ(s->arrays().size(), 3u);
    // Surface units follow the albedo units, so with two albedo layers the first one is at index
    // 2. Slots are one above the layer number.
    EXPECT_EQ(s->units()[2].slot, 2u);
    const texture_streaming::StreamArray& bc5Array = s->arrays()[1];
    // Mips below standardMips have tiles of their own and are loaded on request; the mip numbered
    // standardMips is the first of the packed tail, which is there from the start.
    EXPECT_EQ(readMip(*s, 1, 0, bc5Array.standardMips), cacheMip(*second, bc5Array, 0, bc5Array.standardMips));
    EXPECT_EQ(s->residencyWord(2) >> 4, bc5Array.standardMips);
}

// Each case changes one property against the donor's options, so the logged reason shows which
// check stopped the hand-off. A refusal is not an error: the streamer still opens, with textures
// of its own.
TEST_F(StreamerTest, HandOffRefusalsNameTheirReason) {
    const auto base = writeCache(1024, {77, 77}, {}, "base");
    auto donor = std::shared_ptr<TiledStreamer>(open(optionsFor(base)));
    donor->freeze();
    struct Case {
        const char* reason;
        std::function<texture_streaming::StreamerOptions()> options;
    } cases[] = {
        {"array dimensions", [&] { return optionsFor(writeCache(512, {77, 77}, {}, "small")); }},
        {"albedo format", [&] { return optionsFor(writeCache(1024, {71, 71}, {}, "bc1"), 71); }},
        {"finest mip or material layers", [&] {
             auto o = optionsFor(base);
             o.albedoMipSkip = 1;
             return o;
         }},
        {"layer blocks", [&] { return optionsFor(writeCache(1024, {77, 71}, {}, "mixed")); }},
        {"pinned slices", [&] {
             auto o = optionsFor(base);
             o.layerBytes = {0, 1};
             return o;
         }},
    };
    test_support::LogCapture log;
    for (const Case& c : cases) {
        texture_streaming::StreamerOptions o = c.options();
        o.donor = donor;
        auto s = open(o);
        EXPECT_EQ(log.last("TEXTURE HANDOFF"), std::string("TEXTURE HANDOFF refused (") + c.reason + ")");
        EXPECT_FALSE(s->adopted());
    }

    // A donor of another device is refused even when everything else matches.
    sgpu::FactoryConfig config;
    config.adapters[0].luid = sgpu::Luid{77, 1};
    sgpu::Ref<sgpu::Factory> otherFactory;
    sgpu::Ref<sgpu::Adapter> otherAdapter;
    sgpu::Ref<sgpu::Device> other;
    ASSERT_EQ(sgpu::createFactory(&config, otherFactory.put()), sgpu::hr::Ok);
    ASSERT_EQ(otherFactory->enumAdapters(0, otherAdapter.put()), sgpu::hr::Ok);
    ASSERT_EQ(sgpu::createDevice(otherAdapter.get(), sgpu::FeatureLevel::Level12_0, other.put()), sgpu::hr::Ok);
    sgpu::Ref<sgpu::CommandQueue> otherQueue;
    ASSERT_EQ(other->createCommandQueue(sgpu::CommandQueueDesc{}, otherQueue.put()), sgpu::hr::Ok);
    texture_streaming::StreamerOptions o = optionsFor(base);
    o.donor = donor;
    // Built directly because it needs the other device and queue. It is declared after them and is
    // therefore destroyed before them.
    TiledStreamer elsewhere(other.get(), otherQueue.get(), o, 8ull << 30);
    EXPECT_EQ(log.last("TEXTURE HANDOFF"), "TEXTURE HANDOFF refused (another device)");
}

// pinTexture takes a unit index while residencyWord takes a slot, so pinning 0 shows up in word 1.
TEST_F(StreamerTest, PinningMapsEveryMipCancelsTheLoadAndHoldsWhatTheEditWrites) {
    const auto cache = writeCache(1024, {77, 77});
    auto s = open(optionsFor(cache));
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u});
    ASSERT_EQ(s->units()[0].pendingMip, 0);
    EXPECT_TRUE(s->pinTexture(0));
    EXPECT_TRUE(s->units()[0].pinned);
    EXPECT_EQ(s->units()[0].pendingMip, texture_streaming::kNoMip);
    install(*s);  // the cancelled load finishes and is discarded
    EXPECT_EQ(s->snapshotStats().loads, 0u);
    EXPECT_EQ(s->snapshotStats().pinned, 1u);
    // Every mip is mapped although no load has completed: the texels are now the edit's to write.
    EXPECT_EQ(s->residencyWord(1), 0u);

    // The edit writes mip 0; it reads back, and stays through frames that would evict.
    const texture_streaming::StreamArray& a = s->arrays()[0];
    const std::string written = layerData(1024, 77, 99).substr(0, cacheMip(*cache, a, 0, 0).size());
    sgpu::PlacedSubresourceFootprint f = a.footprints[0];
    // Rows are rowPitch apart in the upload buffer but tightly packed in the string, so the copy
    // goes row by row. Here mip 0 is 16 tiles, or 1 MiB.
    sgpu::Ref<sgpu::Resource> up = buffer(std::uint64_t(a.rowsOfMip[0]) * f.footprint.rowPitch, sgpu::HeapType::Upload);
    void* p = nullptr;
    ASSERT_EQ(up->map(0, nullptr, &p), sgpu::hr::Ok);
    for (std::uint32_t r = 0; r < a.rowsOfMip[0]; ++r)
        std::memcpy(static_cast<char*>(p) + std::uint64_t(r) * f.footprint.rowPitch, written.data() + r * a.rowBytesOfMip[0],
                    a.rowBytesOfMip[0]);
    up->unmap(0, nullptr);
    // Only subresource 0 changes state. The swapped barrier after the copy puts it back to the
    // shader state in which the frames and readMip use it.
    auto b = sgpu::ResourceBarrier::transition(a.resources[0].get(), sgpu::ResourceStates::NonPixelShaderResource,
                                               sgpu::ResourceStates::CopyDest, 0);
    list->resourceBarrier(1, &b);
    sgpu::TextureCopyLocation dst{a.resources[0].get(), sgpu::TextureCopyType::SubresourceIndex, 0, {}},
        src{up.get(), sgpu::TextureCopyType::PlacedFootprint, 0, f};
    list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    std::swap(b.stateBefore, b.stateAfter);
    list->resourceBarrier(1, &b);
    submit();
    // Two pressures at once: a cap of 0 shrinks the budget to packed tails and pinned tiles, and
    // 70 frames without a request outlast the request windows, which are over after at most 61.
    setTextureBudgetBytes(64ull << 20);
    s->setExternalCap(0);
    for (int frame = 0; frame < 70; ++frame) feedbackFrame(*s, {});
    EXPECT_EQ(readMip(*s, 0, 0, 0), written);
}

TEST_F(StreamerTest, APinWithoutTilesLeavesTheNibbleAtWhatIsMapped) {
    auto s = open(optionsFor(writeCache(1024, {77, 77})));
    texture_streaming::TileList filler;
    ASSERT_TRUE(s->mapTiles(s->freeTilesOf(0), true, filler));  // heap 0 is full
    device->faults().failPastBudget = true;
    // With the budget set to the present usage, creating another heap fails. Heap 0 is full, so
    // the pin has nowhere to get its 21 tiles.
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, adapter->usage(sgpu::MemorySegmentGroup::Local));
    EXPECT_FALSE(s->pinTexture(1));
    EXPECT_FALSE(s->units()[1].pinned);
    EXPECT_EQ(s->units()[1].residentMip, 3);
    // Mip 3 is the start of the packed tail, the only part mapped. A word of 0 here would send the
    // kernels to mips without tiles.
    EXPECT_EQ(s->residencyWord(2), 3u);
    device->faults().failPastBudget = false;
    s->freeTiles(filler);
    // The freed filler leaves room in heap 0, so the same pin now succeeds without a new heap.
    EXPECT_TRUE(s->pinTexture(1));
    EXPECT_EQ(s->residencyWord(2), 0u);
}

TEST_F(StreamerTest, CompactionEmptiesASparseHeapWithoutChangingATexel) {
    const auto cache = writeCache(1024, {77, 77});
    auto s = open(optionsFor(cache));
    texture_streaming::TileList filler;
    // Filling heap 0 forces the load into a second heap; freeing the filler later leaves both
    // heaps sparse, with room in heap 0 for everything in heap 1.
    ASSERT_TRUE(s->mapTiles(s->freeTilesOf(0), false, filler));
    feedbackFrame(*s, {~0u, ~0u, 0, ~0u});  // its 21 tiles land in heap 1
    install(*s);
    s->freeTiles(filler);
    ASSERT_EQ(s->heapCount(), 2u);
    ASSERT_EQ(s->units()[0].mipTiles[0][0].heap, 1u);
    const texture_streaming::StreamArray& a = s->arrays()[0];
    std::vector<std::string> before;
    for (std::uint32_t m = 0; m < a.mipCount; ++m) before.push_back(readMip(*s, 0, 0, m));

    EXPECT_EQ(s->compactHeaps(), 0u);  // idle tracking off
    // One entry per slot, all zero: this turns idle tracking on without marking a texture as
    // unused.
    s->setUnusedTextures(std::vector<std::uint8_t>(3, 0));
    EXPECT_EQ(s->compactHeaps(), 21 * texture_streaming::kTileBytes);
    for (const auto& list : s->units()[0].mipTiles)
        for (const auto& t : list) EXPECT_EQ(t.heap, 0u);
    for (std::uint32_t m = 0; m < a.mipCount; ++m) EXPECT_EQ(readMip(*s, 0, 0, m), before[m]) << m;
    EXPECT_EQ(s->compactHeaps(), 0u);  // an empty heap exists: releasing it is enough
    // An empty heap survives the first call and goes at the second, so one call alone doesn't
    // shrink the pool.
    s->releaseEmptyHeaps();
    EXPECT_EQ(s->heapCount(), 2u);
    s->releaseEmptyHeaps();
    EXPECT_EQ(s->heapCount(), 1u);
    EXPECT_EQ(s->heapsReleased(), 1u);
    // Of the three calls only the one that moved tiles is counted.
    EXPECT_EQ(s->compactions(), 1u);
}

}  // namespace
}  // namespace streamer_test
