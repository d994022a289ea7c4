// Two real `halcyte --render` runs of a scene whose material records name a Pillow-made
// bitmap, sharing one per-user texture cache: the first decodes, encodes and writes the
// bitmap, the second reads the cache file only and gives the same picture bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "texsvc_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sw = scene_writer;

// The counters of the "TEXSVC SETTLED" line as "key=value" pairs in the order given.
std::string counters(const std::string& log, const std::vector<std::string>& keys) {
    const std::size_t at = log.find("TEXSVC SETTLED ms=");
    if (at == std::string::npos) return "no TEXSVC SETTLED line";
    const std::string line = log.substr(at, log.find('\n', at) - at);
    std::string out;
    for (const std::string& key : keys) {
        std::smatch m;
        const bool found = std::regex_search(line, m, std::regex(" " + key + "=([0-9]+)"));
        out += (out.empty() ? "" : " ") + key + "=" + (found ? m[1].str() : "?");
    }
    return out;
}

}  // namespace

TEST(TextureServiceWarmCache, ASecondRenderReadsOnlyTheCacheAndGivesTheSamePicture) {
    const fs::path folder = test_support::freshFolder("texsvc-warm-cache");
    sw::Scene s = sw::makeCubeScene();
    sw::writeScene(folder, s);
    fs::create_directories(folder / "maps");
    texsvc_test::pillowImages(folder / "maps", {"wood.png 256 256 noise 5"});

    // material-records.bin: the cube's two layers and one albedo bitmap, maps/wood.png.
    sw::RecordsFile records;
    records.faceChecksum = sw::faceChecksum(s);
    records.layers.assign(3, sw::emptyRecordLayer());
    records.strings = std::string("\0maps/wood.png\0", 15);
    records.bitmaps = {texsvc_test::albedoBitmapRecord(folder / "maps" / "wood.png", 1)};
    sw::writeFile(folder / "material-records.bin", sw::recordsBytes(records));

    test_support::ProcessOptions options;
    options.unsetEnv = {"HALCYTE_SGPU_TILED_TIER", "HALCYTE_SGPU_FAULTS", "HALCYTE_SGPU_ADAPTERS", "HALCYTE_LOAD_MODEL",
                        "HALCYTE_TEXTURE_SERVICE"};
    options.setEnv = {{"XDG_CACHE_HOME", (folder / "cache").string()}, {"HALCYTE_CONTENT_STORE", (folder / "store").string()}};
    auto render = [&](const std::string& picture) {
        const test_support::ProcessResult r = test_support::runProcess(
            test_support::halcyteBinary(),
            {"--render", (folder / "scene.pgr").string(), (folder / picture).string(), "2", "--resolution", "160x120"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("MATERIAL RECORDS bound layers=3 bitmaps=1 registered=1"), std::string::npos) << r.out;
        return r.out;
    };
    const std::vector<std::string> keys{"failed", "cache_hits", "misses", "decodes", "encodes", "writes"};
    const std::string cold = render("cold.png");
    EXPECT_EQ(counters(cold, keys), "failed=0 cache_hits=0 misses=1 decodes=1 encodes=1 writes=1") << cold;
    const std::string warm = render("warm.png");
    EXPECT_EQ(counters(warm, keys), "failed=0 cache_hits=1 misses=0 decodes=0 encodes=0 writes=0") << warm;
    EXPECT_EQ(warm.find("TEXSVC cache damaged"), std::string::npos) << warm;

    const std::vector<std::uint8_t> a = texsvc_test::bytesOf(folder / "cold.png"), b = texsvc_test::bytesOf(folder / "warm.png");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the render from the warm cache differs from the first";
}
