// The service's loaders on Pillow-made sources: misses that decode, encode and write the
// cache, hits from a warm cache, damaged cache files, refusals, changed sources and the
// priority order; the texels that reach the GPU are the cache file's.
#include <thread>

#include "texsvc_fixture.h"

namespace texsvc_test {
namespace {

// Two services run in turn over the same folders: the first fills the cache from the sources, the
// second may only read it back.
TEST_F(ServiceTest, AColdLoadWritesTheCacheAndAWarmOneOnlyHitsItWithTheSameTexels) {
    pillowImages(folder / "src", {"a.png 512 256 noise 1", "b.tga 16 16 noise 2"});
    const auto a = request(folder / "src/a.png");
    const auto b = request(folder / "src/b.tga", texsvc::kUseAlbedo, texsvc::kFormatRgba8Srgb);
    {
        // This reference stays inside the block because open() is called again below. The second
        // service starts with fresh counters and hands out handles from 1 again.
        texsvc::BitmapService& s = open();
        EXPECT_EQ(s.registerBitmap(a), 1u);
        EXPECT_EQ(s.registerBitmap(b), 2u);
        ASSERT_TRUE(s.pump(600000));
        const texsvc::ServiceStats st = s.stats();
        EXPECT_EQ(st.misses, 2u);
        EXPECT_EQ(st.decodes, 2u);
        EXPECT_EQ(st.encodes, 2u);
        EXPECT_EQ(st.writes, 2u);
        EXPECT_EQ(st.cacheHits, 0u);
    }
    EXPECT_TRUE(fs::is_regular_file(cacheFileOf(folder / "cache", a.key)));
    texsvc::BitmapService& s = open();
    s.setUnlimited(true);
    ASSERT_EQ(s.registerBitmap(a), 1u);
    ASSERT_EQ(s.registerBitmap(b), 2u);
    // Each pair is a handle and the mip wanted for it, so both bitmaps are brought to mip 0 before
    // residency and texels are checked.
    settle({{1, 0}, {2, 0}});
    const texsvc::ServiceStats st = s.stats();
    EXPECT_EQ(st.cacheHits, 2u);
    // Counts cannot go below zero, so a zero sum means that each of the four is zero.
    EXPECT_EQ(st.misses + st.decodes + st.encodes + st.writes, 0u);
    EXPECT_EQ(st.live, 2u);
    EXPECT_GT(st.loads, 0u);
    // The cache file is the reference rather than the PNG or TGA, so the comparison can be byte
    // for byte even where the encoding loses detail.
    for (const auto& [h, key] : {std::pair{1u, a.key}, std::pair{2u, b.key}}) {
        texsvc::MipSet file;
        std::string error;
        ASSERT_TRUE(texsvc::mapCacheFile(cacheFileOf(folder / "cache", key), key, file, error, false)) << error;
        EXPECT_EQ(s.residencyOf(h).finestMip, 0u);
        EXPECT_EQ(s.residencyOf(h).mipCount, file.mipCount);
        for (std::uint32_t m = 0; m < file.mipCount; ++m) {
            const std::vector<std::uint8_t> texels = readMip(h, m);
            // The size is asserted before memcmp, which takes its length from the texels read back
            // and could otherwise run past this level in the file.
            ASSERT_EQ(texels.size(), file.levelSizes[m]) << h << " mip " << m;
            EXPECT_EQ(std::memcmp(texels.data(), file.base + file.levelOffsets[m], texels.size()), 0) << h << " mip " << m;
        }
    }
}

// One bad file lies under a's key in the search folder, the other under b's key in the cache
// folder. Both loads must fall back to the source, but only the second file may be removed.
TEST_F(ServiceTest, DamagedCacheFilesAreDeletedOnlyInTheCacheFolder) {
    pillowImages(folder / "src", {"a.png 8 8 10 20 30 255", "b.png 8 8 40 50 60 255"});
    const auto a = request(folder / "src/a.png"), b = request(folder / "src/b.png");
    const fs::path inSearch = cacheFileOf(folder / "search", a.key), inCache = cacheFileOf(folder / "cache", b.key);
    for (const fs::path& p : {inSearch, inCache}) {
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the 16 bytes are written
        // before the service opens.
        std::ofstream(p) << "not a cache file";
    }
    texsvc::BitmapService& s = open();
    s.registerBitmap(a);
    s.registerBitmap(b);
    ASSERT_TRUE(s.pump(600000));
    const auto damaged = log.all("TEXSVC cache damaged file=");
    ASSERT_EQ(damaged.size(), 2u) << log.joined();
    for (const std::string& line : damaged) {
        const bool cacheFolder = line.find(inCache.string()) != std::string::npos;
        // Comparing the two booleans checks both directions: the cache folder's line must have the
        // suffix and the search folder's line must not.
        EXPECT_EQ(line.ends_with(" (deleted)"), cacheFolder) << line;
    }
    EXPECT_EQ(bytesOf(inSearch).size(), 16u);  // left as it was
    texsvc::MipSet rewritten;
    std::string error;
    EXPECT_TRUE(texsvc::mapCacheFile(inCache, b.key, rewritten, error, false)) << error;
    // Both bitmaps are written: a's only copy was unusable too, and its new file does not replace
    // the one in the search folder, which still has 16 bytes.
    EXPECT_EQ(s.stats().writes, 2u);
}

TEST_F(ServiceTest, LoadFailuresAndChangedSourcesEndAsTheyShould) {
    pillowImages(folder / "src", {"a.png 8 8 1 1 1 255", "c.png 8 8 3 3 3 255"});
    // The request must be made before the file is rewritten, so that its key belongs to the old
    // pixels (3 3 3).
    auto changed = request(folder / "src/c.png");
    pillowImages(folder / "src", {"c.png 8 8 200 3 3 255"});  // edited after registration
    // This request and the pathless one share a.png but differ in format, so they get handles of
    // their own instead of being merged as duplicates.
    auto missing = request(folder / "src/a.png", texsvc::kUseGrey, texsvc::kFormatR8);
    missing.sourcePath = folder / "src/gone.png";
    auto pathless = request(folder / "src/a.png", texsvc::kUseGrey, texsvc::kFormatBc4);
    pathless.sourcePath.clear();
    texsvc::BitmapService& s = open();
    EXPECT_EQ(s.registerBitmap(changed), 1u);
    EXPECT_EQ(s.registerBitmap(missing), 2u);
    EXPECT_EQ(s.registerBitmap(pathless), 3u);
    ASSERT_TRUE(s.pump(600000));
    EXPECT_EQ(impl().slots[1].state, texsvc::kLoaded);
    EXPECT_EQ(log.count("TEXSVC source changed since registration path="), 1u);
    // The key describes the old pixels; a file with the new ones under it would later be served as
    // a hit for the wrong content.
    EXPECT_FALSE(fs::exists(cacheFileOf(folder / "cache", changed.key)));
    // A red of 200 is about 0.58 in linear light and the old 3 about 0.001, so 0.5 separates them
    // clearly.
    EXPECT_GT(impl().meanTable[1][0], 0.5f);  // the edited pixels are shown
    std::vector<std::string> reasons;
    for (const auto& i : s.takeIssues()) reasons.push_back(std::to_string(i.handle) + " " + i.reason);
    // Loads may finish in any order, so the reasons are sorted before they are compared.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"2 source missing or unreadable", "3 no source path"}));
    const texsvc::ServiceStats st = s.stats();
    EXPECT_EQ(st.failed, 2u);
    EXPECT_EQ(st.writes, 0u);
    EXPECT_EQ(st.misses, 3u);
}

TEST_F(ServiceTest, TheHighestPriorityLoadsFirst) {
    pillowImages(folder / "src", {"a.png 4 4 1 0 0 255", "b.png 4 4 2 0 0 255", "c.png 4 4 3 0 0 255"});
    std::mutex gate;
    std::vector<std::string> order;
    // The gate is locked before anything is registered, so the first decode stops inside the hook
    // until the test lets go.
    std::unique_lock<std::mutex> hold(gate);
    texsvc::ServiceOptions o = defaults();
    // With a single loader the decodes run one after another, and the recorded order is the order
    // in which loads were picked.
    o.loaderThreads = 1;
    o.decoder = [&](const fs::path& p, const std::vector<std::uint8_t>& bytes, texsvc::SourceImage& image, std::string& e) {
        std::lock_guard<std::mutex> wait(gate);
        order.push_back(p.filename().string());
        return texsvc::decodeImageFile(p, bytes, image, e, false);
    };
    texsvc::BitmapService& s = open(o);
    s.registerBitmap(request(folder / "src/a.png"));
    for (bool taken = false; !taken; std::this_thread::yield()) {  // until the loader holds a.png
        std::lock_guard<std::mutex> lock(impl().mutex);
        // Without this wait a.png could still be queued when the others arrive, and c.png might be
        // picked ahead of it.
        taken = impl().activeLoads == 1;
    }
    s.registerBitmap(request(folder / "src/b.png", texsvc::kUseAlbedo, texsvc::kFormatBc1Srgb, 0));
    // c.png is registered last but with priority 5 against 0, so plain registration order would
    // give a, b, c and fail the check.
    s.registerBitmap(request(folder / "src/c.png", texsvc::kUseAlbedo, texsvc::kFormatBc1Srgb, 5));
    // The gate must open before pump, since the only loader is blocked on it.
    hold.unlock();
    ASSERT_TRUE(s.pump(600000));
    EXPECT_EQ(order, (std::vector<std::string>{"a.png", "c.png", "b.png"}));
}

}  // namespace
}  // namespace texsvc_test
