// The scene statistics rows and their formatters.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "gpu/vram_accounting.h"
#include "objects_fixture.h"
#include "ui/objects/scene_statistics_dialog.h"
#include "ui/objects/scene_statistics_rows.h"

namespace {

// Lets a test look rows up by label. Reading an unknown label with [] inserts an empty value, so
// absence has to be tested with count; with equal labels the last row wins.
std::map<std::string, std::string> byLabel(const std::vector<StatisticsRow>& rows) {
    std::map<std::string, std::string> out;
    for (const StatisticsRow& row : rows) out[row.label] = row.value;
    return out;
}

TEST(SceneStatisticsRows, Formatters) {
    const struct {
        std::uint64_t bytes;
        // One byte below 1 GiB is still shown in MB and rounds up to 1024.0, so the unit is chosen
        // from the exact byte count and not from the rounded figure.
        const char* text;
    } sizes[] = {{1073741824ull, "1.00 GB"}, {1073741823ull, "1024.0 MB"}, {16ull << 20, "16.0 MB"}, {0, "0.0 MB"}};
    for (const auto& s : sizes) EXPECT_EQ(formatStatisticsSize(s.bytes), s.text) << s.bytes;
    EXPECT_EQ(formatGroupedCount(0), "0");
    EXPECT_EQ(formatGroupedCount(1000), "1,000");
    EXPECT_EQ(formatGroupedCount(1234567), "1,234,567");
}

// Goes through three stages on one object: uncompressed textures, compressed ones, and streaming.
// Each stage changes fields and builds the rows again, so fields set earlier stay in force.
TEST(SceneStatisticsRows, OptionalPartsAndStreamingTexts) {
    SceneStatistics s;
    s.instances = 1000;
    s.textureLayers = 3;
    s.renderWidth = 1920;
    s.renderHeight = 1080;
    // A half is rounded up: 12.5 gives 13, where printf-style rounding to even would give 12.
    s.sceneSize = 12.5f;
    auto rows = byLabel(buildStatisticsRows(s));
    EXPECT_EQ(rows["Instances"], "1,000");
    EXPECT_EQ(rows["Textures"], "3 layers, uncompressed");
    EXPECT_EQ(rows["Texture memory"], "0.0 MB");
    EXPECT_EQ(rows["Texture streaming"], "Off: this scene's textures are not compressed (all loaded in full)");
    EXPECT_EQ(rows["Frame buffers"], "0.0 MB  (1920 \u00d7 1080)");
    EXPECT_EQ(rows["Scene size (bounds diagonal)"], "13 m");
    // The sum is 0 only if none of these optional rows exists. They appear once their data is
    // known, so an empty GPU name gives no empty row.
    EXPECT_EQ(rows.count("GPU") + rows.count("GPU memory (dedicated)") + rows.count("VRAM used by Halcyte / budget") +
                  rows.count("GPU memory: used / allowed / free"),
              0u);

    s.texturesCompressed = true;
    s.textureSize = 4096;
    s.reducedTextures = 2;
    s.gpuName = "Card";
    // These two are in MB already, unlike the byte counts behind the other sizes.
    s.vramUsed = 300;
    s.vramBudget = 8000;
    // Bounds that are not a number must still give readable text, here "0 m".
    s.sceneSize = NAN;
    rows = byLabel(buildStatisticsRows(s));
    EXPECT_EQ(rows["Textures"], "3 layers, 4096 px, compressed");
    EXPECT_EQ(rows["Texture memory"], "0.0 MB (reduced: 2 texture detail reduced)");
    EXPECT_EQ(rows["Texture streaming"], "Off: every texture is loaded in full");
    EXPECT_EQ(rows["GPU"], "Card");
    EXPECT_EQ(rows["VRAM used by Halcyte / budget"], "300 MB / 8000 MB");
    EXPECT_EQ(rows["Scene size (bounds diagonal)"], "0 m");

    // With streaming on, the single "Texture streaming" row gives way to two rows with the
    // amounts, so the old label must be gone.
    s.streaming = true;
    s.streamLoading = 1200;
    s.streamCoarserMips = 2;
    rows = byLabel(buildStatisticsRows(s));
    EXPECT_EQ(rows.count("Texture streaming"), 0u);
    EXPECT_EQ(rows["Texture streaming: resident / requested"], "0.0 MB / 0.0 MB  (1,200 loading)");
    EXPECT_EQ(rows["Texture streaming: budget / all mips"],
              "0.0 MB / 0.0 MB  (peak 0.0 MB), over budget: textures 2 mip(s) coarser");
}

// The numbers sit on the edge of the 16 MiB limit. Render targets reach it exactly and get a row.
// The tables are one byte short and join the single staging byte, so the smaller buffers add up to
// exactly 16 MiB.
TEST(SceneStatisticsRows, VramBreakdownItemisesFrom16MiBAndShowsANegativeDriverRow) {
    SceneStatistics s;
    s.hasVramSnapshot = true;
    vram_accounting::Snapshot& v = s.vramSnapshot;
    v.bytes[vram_accounting::kTargets] = 16ull << 20;             // its own row
    v.bytes[vram_accounting::kLuts] = (16ull << 20) - 1;          // smaller
    v.bytes[vram_accounting::kStaging] = 1;                       // smaller
    // The categories total 32 MiB against a usage of 20, so the rest is 20 - 32 = -12 MB. It is
    // shown as negative instead of being cut to 0. Free memory is 1024 - 20 = 1004 MB.
    v.usage = 20ull << 20;                                        // less than the categories
    v.budget = 1ull << 30;
    const std::vector<StatisticsRow> rows = buildStatisticsRows(s);
    auto map = byLabel(rows);
    EXPECT_EQ(map["  " + std::string(vram_accounting::categoryLabel(vram_accounting::kTargets))], "16 MB");
    EXPECT_EQ(map["  Smaller buffers"], "16 MB");
    EXPECT_EQ(map["  Driver, SDKs, swap chain (not itemised)"], "-12 MB");
    EXPECT_EQ(map["GPU memory: used / allowed / free"], "20 MB / 1.00 GB / 1004 MB");
    EXPECT_EQ(rows.back().label, "  Driver, SDKs, swap chain (not itemised)");

    // A tab separates label and value, and each row ends with CR LF, the last one included.
    const std::string clip = statisticsClipboardText({{"A", "1"}, {"B", "2"}});
    EXPECT_EQ(clip, "A\t1\r\nB\t2\r\n");
}

// Without a provider, or when it throws, a status message and no dialog; the rows of the last
// opening stay.
TEST(SceneStatisticsDialog, TellsWhyThereIsNoDialog) {
    objects_fixture::Studio studio;
    // An empty provider stands for a scene that has not been loaded.
    setSceneStatisticsProvider({});
    showSceneStatistics(0);
    EXPECT_EQ(studio.lastStatus(), "Scene statistics are available once the scene is loaded.");
    bool openDuringCall = false;
    setSceneStatisticsProvider([&]() -> SceneStatistics {
        // The dialog already counts as open while its figures are gathered. The flag must
        // therefore be cleared again on the throwing path, or the dialog would seem open for good.
        openDuringCall = isSceneStatisticsOpen();
        throw std::runtime_error("the renderer is gone");
    });
    showSceneStatistics(0);
    // The provider captures a local variable by reference, so it is removed before the test
    // returns.
    setSceneStatisticsProvider({});
    EXPECT_EQ(studio.lastStatus(), "Scene statistics unavailable: the renderer is gone");
    EXPECT_TRUE(openDuringCall);
    EXPECT_FALSE(isSceneStatisticsOpen());
    EXPECT_TRUE(statisticsRows().empty());
    EXPECT_FALSE(studio.logged("SCENE STATS"));
}

}  // namespace
