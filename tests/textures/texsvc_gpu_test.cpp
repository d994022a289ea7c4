// The service's GPU side: creation refusals, the tile pool, residency words, the tail that
// finds no video memory, the upload ring's laps and the pages it touches, the pump on
// a removed device, scheduling rules, scene changes and the statistics text.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gpu/device_lost.h"
#include "support/resident_bytes.h"
#include "texsvc_fixture.h"

namespace texsvc_test {
namespace {

// Searches for the key with a space before it and "=" after it, so "hits" cannot match inside
// "cache_hits"; the 2 skips those two characters. For the last field the inner find gives npos,
// and substr then cuts at the end of the text. A missing key gives "?", which no expected number
// equals.
std::string statField(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(" " + key + "=");
    if (at == std::string::npos) return "?";
    const std::size_t from = at + key.size() + 2;
    return text.substr(from, text.find(' ', from) - from);
}

TEST_F(ServiceTest, CreationRefusesADeviceWithoutTiledResourcesAndSizesTheRing) {
    openDevice(sgpu::TiledResourcesTier::NotSupported);
    try {
        open();
        ADD_FAILURE() << "created";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "texture service: no tiled resources on this device");
    }
    openDevice(sgpu::TiledResourcesTier::Tier2);
    texsvc::ServiceOptions o = defaults();
    // Two roundings are covered: a request of 1 MiB is raised to a 16 MiB ring, and 16 MiB plus
    // one byte grows to 16 MiB + 512.
    for (const auto& [asked, made] : {std::pair{1ull << 20, 16ull << 20}, std::pair{(16ull << 20) + 1, (16ull << 20) + 512}}) {
        o.uploadRingBytes = asked;
        open(o);
        EXPECT_EQ(impl().ringSize, made);
        EXPECT_EQ(impl().residencyTable[0], 0x80000000u);
        EXPECT_EQ(service->residencyOf(0).finestMip, 15u);
        // Handle 16384 is the first past the 16384 words (65536 bytes) of feedback, and asking for
        // it must give an empty answer.
        EXPECT_EQ(service->residencyOf(16384).mipCount, 0u);
    }
}

TEST_F(ServiceTest, TheTilePoolFillsHeapsInOrderAndReleasesOnesLeftEmptyForAFrame) {
    open();
    service->setUnlimited(true);
    texsvc::TileList tiles;
    // A heap holds 1024 tiles, so 1500 tiles take all of heap 0 and 476 of heap 1, whose last
    // index is 475.
    ASSERT_TRUE(impl().allocateTiles(1500, true, tiles));
    EXPECT_EQ(impl().pool.heaps.size(), 2u);
    EXPECT_EQ(tiles.front(), (texsvc::TileRef{0, 0}));
    EXPECT_EQ(tiles[1023], (texsvc::TileRef{0, 1023}));
    EXPECT_EQ(tiles.back(), (texsvc::TileRef{1, 475}));
    impl().freeTiles(tiles);
    EXPECT_EQ(impl().tilesInUse, 0u);
    frame({});  // both found empty
    ASSERT_TRUE(impl().allocateTiles(1, true, tiles));  // heap 0 is used again in between
    // Heap 1 is now empty for the second frame running and goes, while heap 0 stays for its one
    // tile. The released heap leaves a null entry in the list, so the indices in TileRef keep
    // their meaning.
    frame({});
    EXPECT_TRUE(impl().pool.heaps[0]);
    EXPECT_FALSE(impl().pool.heaps[1]);
}

TEST_F(ServiceTest, ATailWithoutVideoMemoryLeavesTheMeanColourAlone) {
    // Room for the service's buffers, none for a 64 MiB tile heap.
    openDevice(sgpu::TiledResourcesTier::Tier2, 48ull << 20);
    pillowImages(folder / "src", {"a.png 8 8 255 0 0 255"});
    texsvc::BitmapService& s = open();
    // Set only after the service exists, so its own buffers are created before the fault applies
    // and the tile heap is the allocation that fails.
    device->faults().failPastBudget = true;
    ASSERT_EQ(s.registerBitmap(request(folder / "src/a.png")), 1u);
    ASSERT_TRUE(s.pump(600000));
    EXPECT_EQ(impl().residencyTable[1], 271u);
    const texsvc::Residency r = s.residencyOf(1);
    EXPECT_EQ(r.finestMip, 15u);
    EXPECT_TRUE(r.meanValid);
    const auto issues = s.takeIssues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].reason, "no video memory for the texture tail");
    // A tail that finds no memory is reported as an issue, but the bitmap still counts as loaded
    // and its mean colour remains usable.
    EXPECT_EQ(impl().slots[1].state, texsvc::kLoaded);
}

TEST_F(ServiceTest, TheUploadRingLapsAndEveryTexelArrives) {
    std::vector<std::string> specs;
    for (int i = 0; i < 6; ++i) specs.push_back("n" + std::to_string(i) + ".png 1024 1024 noise " + std::to_string(i));
    pillowImages(folder / "src", specs);
    texsvc::ServiceOptions o = defaults();
    o.frameUploadBytes = 1;  // one job a frame
    texsvc::BitmapService& s = open(o);
    s.setUnlimited(true);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    for (int i = 0; i < 6; ++i) {
        const auto r = request(folder / ("src/n" + std::to_string(i) + ".png"), texsvc::kUseAlbedo, texsvc::kFormatRgba8Srgb);
        wanted.emplace_back(s.registerBitmap(r), 0);
    }
    // The upload limit lets one job through a frame, so settle gets 20 frames instead of its
    // default 12.
    settle(wanted, 20);
    // ringHead counts on across laps instead of wrapping. A 1024 x 1024 RGBA8 chain is about 5.33
    // MiB, so six of them come to about 32 MiB, two laps of the 16 MiB ring, and alignment takes
    // the head past that.
    EXPECT_GT(impl().ringHead, 2 * impl().ringSize);
    for (auto [h, level] : wanted) {
        ASSERT_EQ(s.residencyOf(h).finestMip, 0u) << h;
        // The decoded source is the reference. readMip strips the row padding, so one memcmp
        // covers the whole level.
        const texsvc::MipSet& src = *impl().slots[h].texture->source;
        const std::vector<std::uint8_t> texels = readMip(h, 0);
        EXPECT_EQ(std::memcmp(texels.data(), src.base + src.levelOffsets[0], texels.size()), 0) << h;
    }
}

// A fresh ring has pages only where the staging thread wrote: a loaded bitmap whose standard
// mips nobody asked for stages its tail alone, however large its whole chain.
TEST_F(ServiceTest, AFreshRingHasPagesOnlyWhereCopiesWereStaged) {
    pillowImages(folder / "src", {"n.png 1024 1024 noise 1"});
    texsvc::ServiceOptions o = defaults();
    o.uploadRingBytes = 64ull << 20;
    texsvc::BitmapService& s = open(o);
    const std::uint8_t* ring = impl().ringAddress;
    EXPECT_EQ(residentBytes(ring, impl().ringSize), 0u);  // nothing staged, nothing touched
    const std::uint32_t h = s.registerBitmap(request(folder / "src/n.png", texsvc::kUseAlbedo, texsvc::kFormatRgba8Srgb));
    ASSERT_TRUE(s.pump(600000));
    std::uint64_t loaded = 0;
    for (std::uint64_t size : impl().slots[h].texture->source->levelSizes) loaded += size;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The head is rounded up to whole pages because residency is counted in pages: with 4096-byte
    // pages, a head of 5000 gives 8192. The head has not lapped here, so it is also the length of
    // the used part at the start of the ring.
    const std::uint64_t staged = (impl().ringHead + page - 1) / page * page;
    ASSERT_GT(staged, 0u);
    // Level 0 alone is 4 MiB of a chain of about 5.33 MiB, so staging it by mistake would break
    // this bound.
    EXPECT_LT(staged, loaded / 4);
    EXPECT_EQ(residentBytes(ring, staged), staged);
    EXPECT_EQ(residentBytes(ring + staged, impl().ringSize - staged), 0u);
}

TEST_F(ServiceTest, PumpEndsWithTheDeviceLostErrorWhenTheDeviceIsRemoved) {
    pillowImages(folder / "src", {"a.png 8 8 5 5 5 255"});
    texsvc::BitmapService& s = open();
    s.registerBitmap(request(folder / "src/a.png"));
    // The first list that pump submits hangs. The 100 ms timeout ends long before pump's own
    // limit, so the loss has to come out as an exception and not as a timed-out wait.
    device->faults().hangNextList = true;
    device->faults().hangTimeoutMs = 100;
    EXPECT_THROW(s.pump(600000), gpu::DeviceLost);
}

TEST(ServiceSchedule, TargetLevels) {
    texsvc::SlotResidency r;
    r.live = true;
    r.maxDim = 4096;
    r.standardMips = 8;
    struct Case {
        std::uint8_t now, prev;
        texsvc::ScheduleParams params;
        std::uint32_t bias;
        std::uint8_t target;
    };
    // Level n of this bitmap is 4096 >> n texels wide, so a cap of 512 means level 3. 255 stands
    // for no request, and the finer of the two requests counts: 6 and 4 with bias 3 give 4 + 3 =
    // 7. With bias 9 the sum of 13 is held at 8, the number of standard mips, where the tail
    // begins.
    const Case cases[] = {
        {255, 255, {}, 0, 255},
        {3, 255, {}, 0, 3},
        {0, 255, {1, 0, 0, false, 0}, 0, 0},    // sharpened request for 0 stays 0
        {2, 255, {1, 0, 0, false, 0}, 0, 1},    // for 2 becomes 1
        {0, 255, {0, 1024, 0, false, 0}, 0, 2},  // maxDimension 1024 of 4096: level 2
        {0, 255, {0, 0, 512, false, 0}, 0, 3},
        {0, 255, {0, 0, 512, true, 0}, 0, 0},    // unlimited ignores the resolution cap
        {6, 4, {}, 3, 7},
        {6, 4, {}, 9, 8},                        // never past the tail
    };
    for (const Case& c : cases) {
        r.requestNow = c.now;
        r.requestPrev = c.prev;
        EXPECT_EQ(texsvc::targetMip(r, c.params, c.bias), c.target) << int(c.now) << " " << c.bias;
    }
}

TEST_F(ServiceTest, BudgetBiasAndStaleness) {
    open();
    texsvc::Impl& s = impl();
    // The default budget is half the video memory in 64 KiB tiles: 4 GiB of the fixture's 8 GiB
    // here, and 512 MiB or 8192 tiles once the option says 1 GiB.
    EXPECT_EQ(s.budgetTiles(s.currentParams()), (4ull << 30) / 65536);
    s.options.videoMemoryBytes = 1ull << 30;
    EXPECT_EQ(s.budgetTiles(s.currentParams()), 8192u);
    s.budgetCap = 1;  // below the tails: raised to them
    s.tailTiles = 10;
    EXPECT_EQ(s.budgetTiles(s.currentParams()), 10u);
    s.budgetCap = ~0ull;
    s.tailTiles = 0;
    service->setUnlimited(true);
    // Unlimited is the largest 64-bit byte count, which divided by 2^20 and rounded down gives
    // this figure.
    EXPECT_EQ(statField(service->statsText(), "budget_mb"), "17592186044415");
    service->setUnlimited(false);

    // Two bitmaps over budget: the one wanted at 256 texels loses levels first.
    s.nextHandle = 3;
    for (std::uint32_t h : {1u, 2u}) {
        texsvc::SlotResidency& r = s.residency[h];
        r.live = true;
        r.maxDim = 4096;
        r.standardMips = 6;
        r.tilesPerMip = {256, 64, 16, 4, 1, 1};
        r.requestNow = h == 1 ? 4 : 1;  // 256 and 2048 texels
    }
    texsvc::ScheduleParams p = s.currentParams();
    // Bitmap 1 needs 1 + 1 = 2 tiles from level 4 down, and bitmap 2 needs 64 + 16 + 4 + 1 + 1 =
    // 86 from level 1, together 88. Dropping a level of bitmap 1 saves only one tile, so bitmap 2
    // must lose one as well; that leaves it 22 and ends the search.
    p.budgetTiles = 80;
    s.computeBias(p);
    EXPECT_GE(s.residency[1].bias, 1u);
    EXPECT_EQ(s.residency[2].bias, 1u);
    EXPECT_EQ(s.maxBias, std::max<std::uint32_t>(s.residency[1].bias, 1));

    // Windows from frames 1, 31 and 61: a request in frame 10 holds until 61, stale from 71.
    s.residency[1] = {};
    s.residency[1].live = true;
    s.residency[1].standardMips = 6;
    s.residency[2] = {};
    for (int f = 1; f <= 71; ++f) frame(f == 10 ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 3}}
                                                : std::vector<std::pair<std::uint32_t, std::uint32_t>>{});
    // Frames without wanted levels write nothing into the feedback buffer, so a frame number still
    // at 10 also shows that the old word was not taken for a new request.
    EXPECT_EQ(s.residency[1].lastRequestFrame, 10u);
    EXPECT_EQ(texsvc::targetMip(s.residency[1], s.currentParams(), 0), 255u);
}

TEST_F(ServiceTest, ASceneChangeToTheSameSceneTakesEveryBitmapOverAndReadsNoFile) {
    pillowImages(folder / "src", {"a.png 256 256 noise 4", "b.png 64 64 noise 5"});
    std::vector<texsvc::BitmapRequest> scene{request(folder / "src/a.png"), request(folder / "src/b.png")};
    texsvc::BitmapService& s = open();
    s.setUnlimited(true);
    for (const auto& r : scene) s.registerBitmap(r);
    settle({{1, 0}, {2, 0}});
    const texsvc::ServiceStats before = s.stats();
    // With the cache and the sources gone, a bitmap that was not taken over could not load and
    // would leave an issue. The requests were built earlier because request() hashes the source
    // file.
    fs::remove_all(folder / "cache");
    fs::remove_all(folder / "src");
    s.beginSceneChange();
    for (std::uint32_t i = 0; i < scene.size(); ++i) EXPECT_EQ(s.registerBitmap(scene[i]), i + 1);
    s.endSceneChange();
    settle({{1, 0}, {2, 0}}, 2);
    const texsvc::ServiceStats after = s.stats();
    EXPECT_EQ(after.takeovers, 2u);
    // Hits plus misses counts cache lookups, so an equal sum means that none was made during the
    // change.
    EXPECT_EQ(after.cacheHits + after.misses, before.cacheHits + before.misses);
    EXPECT_EQ(after.live, 2u);
    EXPECT_EQ(s.residencyOf(1).finestMip, 0u);
    EXPECT_TRUE(s.takeIssues().empty());

    // Begun twice: the second call ends the first change, whose stash is let go.
    s.beginSceneChange();
    s.beginSceneChange();
    EXPECT_EQ(s.registerBitmap(scene[0]), 1u);
    s.endSceneChange();
    EXPECT_TRUE(s.pump(600000));
    // Nothing was registered between the two calls, so the second change had no bitmap to hand
    // over and the count stays at 2.
    EXPECT_EQ(s.stats().takeovers, 2u);
    EXPECT_EQ(s.takeIssues().size(), 1u);  // loaded again, from files that are gone
}

TEST_F(ServiceTest, StatisticsText) {
    texsvc::BitmapService& s = open();
    EXPECT_EQ(s.statsText(),
              "TEXSVC bitmaps=0 live=0 failed=0 pending=0 resident_mb=0 heaps_mb=0 requested_mb=0 budget_mb=4096 bias=0 "
              "loads=0 evictions=0 cache_hits=0 misses=0 decodes=0 encodes=0 writes=0 decode_ms=0 encode_ms=0 "
              "tail_loads=0 takeovers=0");
    // 1.9 ms prints as 1, since the text drops the fraction instead of rounding.
    impl().counters.decodeNs = 1900000;
    EXPECT_EQ(statField(s.statsText(), "decode_ms"), "1");
}

}  // namespace
}  // namespace texsvc_test
