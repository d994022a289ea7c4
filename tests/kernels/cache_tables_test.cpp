// The trace kernels' cache tables: the light cache's cell level read off the float exponent
// agrees with ceil(log2) everywhere, its keys tell neighbouring cells, sides and levels
// apart, and the visibility cache keeps every light of a screen cell findable when they
// share probe blocks, also through the memo of a group's screen cell, and lays a frame's
// keys out by where their screen cells lie.
#include "kernels/path/cache_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <set>
#include <vector>

namespace {

using namespace path;

TEST(CacheTables, CellLevelMatchesCeilLog2NearEveryPowerOfTwo) {
    // Powers of two, a few ulps either side and the last ulps the shortcut leaves to log2.
    const std::int32_t offsets[] = {-3, -1, 0, 1, 2, 126, 127, 128, 129, 4096, 0x7FFFFF};
    for (int e = 0; e <= 42; ++e) {
        const std::uint32_t base = static_cast<std::uint32_t>(127 + e) << 23;
        for (std::int32_t d : offsets) {
            const float r = std::bit_cast<float>(base + static_cast<std::uint32_t>(d));
            if (!(r >= 1.0f)) continue;
            EXPECT_EQ(LightCacheTable::ceilLog2(r), static_cast<int>(std::ceil(std::log2(r)))) << e << " " << d;
        }
    }
    EXPECT_EQ(LightCacheTable::ceilLog2(1.0f), 0);
    EXPECT_EQ(LightCacheTable::ceilLog2(1.5f), 1);
    EXPECT_EQ(LightCacheTable::ceilLog2(1e30f), static_cast<int>(std::ceil(std::log2(1e30f))));
}

std::uint32_t compareExchange(std::uint32_t* p, std::uint32_t expected, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*p).compare_exchange_strong(expected, value);
    return expected;
}

std::uint32_t atomicAdd(std::uint32_t* p, std::uint32_t value) { return std::atomic_ref<std::uint32_t>(*p).fetch_add(value); }

// A visibility cache of 4,096 cells in host memory, opened with the given constants.
struct SmallVisibilityCache {
    static constexpr std::uint32_t kLog2Cells = 12;
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(nee_visibility::bufferBytes(kLog2Cells) / 4, 0);
    SgpuView view{};
    SgpuHost host{};
    NeeVisibilityTable table;
    explicit SmallVisibilityCache(nee_visibility::Constants c) {
        c.flags = 3;
        c.cellMask = (1u << kLog2Cells) - 1;
        c.cellPixels = 16;
        std::memcpy(words.data() + nee_visibility::head::kConstants, &c, sizeof c);
        view.data = reinterpret_cast<std::uint8_t*>(words.data());
        view.size = words.size() * 4;
        host.atomicCompareExchangeU32 = compareExchange;
        host.atomicAddU32 = atomicAdd;
        table.open(&view, &host);
    }
};

TEST(CacheTables, VisibilityKeysOfManyLightsInOneScreenCellAllFindTheirOwnCells) {
    nee_visibility::Constants c{};
    c.minTries = 64;
    c.pmin = 0.25f;
    SmallVisibilityCache cache(c);
    NeeVisibilityTable& table = cache.table;
    ASSERT_TRUE(table.on);

    // Neighbouring screen cells, 80 lights (more than a probe block holds), two vertices and
    // the light classes' own ids in a small table where blocks meet: every key claims a cell
    // of its own and finds it again, also through a dispatch's memo.
    std::set<std::uint32_t> cells;
    NeeVisibilityTable::Memo memo;
    std::uint32_t keys = 0;
    for (std::uint32_t x : {0u, 16u, 40u})
        for (std::uint32_t bounce : {0u, 1u})
            for (std::uint32_t light = 0; light < 84; ++light) {
                const std::uint32_t id = light < 80 ? light : 0xFFFFFF00u | (light - 80);
                const NeeVisibilityTable::Key k = table.key(x, 5, id, bounce);
                const std::uint32_t cell = table.find(k, true);
                ASSERT_NE(cell, ~0u) << x << " " << bounce << " " << id;
                EXPECT_EQ(table.find(k, false), cell);
                EXPECT_EQ(table.ask(memo, x, 5, id, bounce).cell, cell);
                EXPECT_EQ(table.ask(memo, x + 1, 6, id, bounce).cell, cell);  // same screen cell
                cells.insert(cell);
                ++keys;
            }
    EXPECT_EQ(cells.size(), keys);
}

TEST(CacheTables, VisibilityKeysFollowTheScreenSoASmallFrameTouchesASmallSpan) {
    // In the default table (2^20 cells, blocks of 32), a frame of 16-pixel screen cells keeps
    // every vertex's first 32 lights in blocks of its own within the span its screen cells
    // need (a 1920 x 1080 frame: 16,320 blocks, half the table; 512 x 512: 2,048), the next
    // 32 lights in another span; a 3840 x 2160 frame wraps around the table evenly, no block
    // the start of more than two screen cells' keys at one vertex.
    const std::uint32_t mask = (1u << 20) - 1, blockCells = nee_visibility::kBlockCells;
    struct Frame {
        std::uint32_t rowCells, rows;
    };
    for (const Frame f : {Frame{32, 32}, Frame{120, 68}}) {
        NeeVisibilityTable table;
        table.rowCells = f.rowCells;
        const std::uint32_t span = f.rowCells * f.rows * 2;
        std::set<std::uint32_t> firstLights, nextLights;
        for (std::uint32_t cy = 0; cy < f.rows; ++cy)
            for (std::uint32_t cx = 0; cx < f.rowCells; ++cx)
                for (std::uint32_t bounce : {0u, 1u}) {
                    const std::uint32_t start = table.keyAt(cx, cy, 5, bounce).start & mask;
                    EXPECT_LT(start / blockCells, span) << cx << " " << cy;
                    EXPECT_EQ(start % blockCells, 5u);
                    firstLights.insert(start / blockCells);
                    nextLights.insert((table.keyAt(cx, cy, 37, bounce).start & mask) / blockCells);
                }
        EXPECT_EQ(firstLights.size(), span);
        EXPECT_EQ(nextLights.size(), span);
        EXPECT_GE(*nextLights.begin(), span);
    }
    NeeVisibilityTable table;
    table.rowCells = 240;
    std::vector<std::uint32_t> starts((mask + 1) / blockCells, 0);
    for (std::uint32_t cy = 0; cy < 135; ++cy)
        for (std::uint32_t cx = 0; cx < 240; ++cx)
            for (std::uint32_t bounce : {0u, 1u}) ++starts[(table.keyAt(cx, cy, 0, bounce).start & mask) / blockCells];
    EXPECT_LE(*std::max_element(starts.begin(), starts.end()), 2u);
}

TEST(CacheTables, AGroupsScreenCellMemoAnswersAndCountsAsTheTableItself) {
    using namespace nee_visibility;
    Constants c{};
    c.mask = 3;
    SmallVisibilityCache cache(c);
    NeeVisibilityTable& table = cache.table;
    std::vector<std::uint32_t>& words = cache.words;
    c = table.c;
    ASSERT_TRUE(table.on);

    // Groups of 8 by 8 pixels: two in one screen cell, one in the next, one across both, and
    // the first cell again after leaving it. Each asks about lights inside and past the
    // memo's table at three vertices; a ray is clear when light + x is odd.
    const std::uint32_t groups[][2] = {{0, 0}, {8, 0}, {16, 0}, {12, 4}, {0, 8}};
    const std::uint32_t ids[] = {0, 5, 63, 64, 70, 0xFFFFFF03u};
    std::vector<std::uint32_t> tries(c.cellMask + 1, 0), clear(c.cellMask + 1, 0);
    NeeVisibilityTable::Memo memo;
    for (const auto& g : groups) {
        table.enterGroup(memo, g[0], g[1], g[0] + 7, g[1] + 7, 80);
        EXPECT_EQ(memo.shared, g[0] % 16 <= 8 && g[1] % 16 <= 8) << g[0] << " " << g[1];
        for (std::uint32_t lane = 0; lane < 64; lane += 7)
            for (std::uint32_t bounce = 0; bounce < 3; ++bounce)
                for (std::uint32_t id : ids) {
                    const std::uint32_t x = g[0] + lane % 8, y = g[1] + lane / 8;
                    const std::uint32_t cell = table.find(table.key(x, y, id, bounce), true);
                    if (lane == 0 && bounce == 1) {  // a published probability comes back through the memo
                        const float q = 0.5f;
                        std::memcpy(words.data() + blockWord(cell) + cell::probability(cell % kBlockCells), &q, 4);
                    }
                    const NeeVisibilityTable::Answer a = table.ask(memo, x, y, id, bounce);
                    ASSERT_EQ(a.cell, cell) << x << " " << y << " " << id << " " << bounce;
                    EXPECT_EQ(a.probability, table.traceProbability(cell));
                    const bool through = (id + x) % 2 == 1;
                    ++tries[cell];
                    clear[cell] += through ? 1 : 0;
                    if (a.slot != ~0u) NeeVisibilityTable::tally(memo, a.slot, through);
                    else table.count(a.cell, 1, through ? 1 : 0);
                }
    }
    table.flush(memo);
    for (std::uint32_t cell = 0; cell <= c.cellMask; ++cell) {
        const std::uint32_t* b = words.data() + blockWord(cell);
        EXPECT_EQ(b[cell::frameTries(cell % kBlockCells)], tries[cell]) << cell;
        EXPECT_EQ(b[cell::frameClear(cell % kBlockCells)], clear[cell]) << cell;
    }
}

TEST(CacheTables, LightCacheKeysAreOneForAGridCellAndDistinctAcrossCellsSidesAndLevels) {
    using namespace light_cache;
    std::vector<std::uint32_t> words(bufferBytes(8) / 4, 0);
    Constants c{};
    c.flags = kFlagOn;
    c.cellMask = 255;
    c.scale = 512;
    c.cellSize = 1;
    c.minSize = 0.25f;
    c.footprint = 1;
    std::memcpy(words.data() + header::kConstants, &c, sizeof c);
    SgpuView view{};
    view.data = reinterpret_cast<std::uint8_t*>(words.data());
    view.size = words.size() * 4;
    SgpuHost host{};
    LightCacheTable table;
    table.open(&view, &host);
    ASSERT_TRUE(table.on);
    const shading::V3 normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::set<std::uint64_t> keys;
    std::uint32_t formed = 0;
    // Footprints that give levels 0, 1 and 5 (cell edges 0.25, 0.5 and 8); cells around the
    // origin (negative steps included) and far out, where the steps pass 16 bits.
    for (float footprint : {0.1f, 0.4f, 7.0f})
        for (const shading::V3& n : normals)
            for (float far : {0.0f, 8192.0f})
                for (int i = -1; i <= 1; ++i)
                    for (int j = -1; j <= 1; ++j)
                        for (int k = -1; k <= 1; ++k) {
                            const float edge = footprint < 0.25f ? 0.25f : footprint < 0.5f ? 0.5f : 8.0f;
                            const shading::V3 centre{(static_cast<float>(i) + 0.5f) * edge + far,
                                                     (static_cast<float>(j) + 0.5f) * edge,
                                                     (static_cast<float>(k) + 0.5f) * edge - far};
                            const std::uint64_t key = table.key(centre, n, footprint);
                            // Another point of the same cell, and the same side of a bent normal.
                            const shading::V3 nearby{centre.x + 0.2f * edge, centre.y - 0.3f * edge, centre.z + 0.1f * edge};
                            EXPECT_EQ(table.key(nearby, n * 0.9f + shading::V3{0.05f, 0.05f, 0.05f}, footprint), key);
                            keys.insert(key);
                            ++formed;
                        }
    EXPECT_EQ(keys.size(), formed);
}

}  // namespace
