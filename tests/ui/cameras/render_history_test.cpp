/*
 * Checks the render history on real files: reading and writing its list, trimming it, making
 * thumbnails and deleting images. Each test works in its own temporary folder, named after the
 * test and emptied before it starts. Adding an entry stores the image and a thumbnail in the
 * folder, puts the entry first in the list and trims the list to a limit. The files of trimmed
 * entries may go only once the new list is written, since the old list still names them until
 * then.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "ui/cameras/render_history.h"

namespace {

namespace fs = std::filesystem;
using namespace cameras;

struct RenderHistory : ::testing::Test {
    fs::path folder;
    void SetUp() override {
        folder = fs::path(testing::TempDir()) /
                 ("history-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Nothing is removed after a test, so files left by an earlier run have to go first.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    fs::path grey(const char* name, std::uint32_t w, std::uint32_t h, float value) {
        // The cast makes the product a size_t before it can overflow 32 bits.
        FloatImage image{w, h, 3, std::vector<float>(std::size_t(w) * h * 3, value)};
        const fs::path path = folder / name;
        writePng(path, image, 8);
        return path;
    }
    fs::path exr(const char* name, std::vector<std::string> channels, float value) {
        std::vector<float> data(16, value);
        std::vector<ExrChannel> list;
        // Every channel points at the same 16 values, enough for 4 x 4 pixels, so the buffer must
        // live until writeExr returns.
        for (auto& c : channels) list.push_back({c, data.data(), 1, false});
        const fs::path path = folder / name;
        writeExr(path, 4, 4, list, true, kExrCompressionNone, {});
        return path;
    }
    static RenderHistoryEntry entry(const std::string& id, bool kept = false) {
        RenderHistoryEntry e;
        e.id = id;
        e.image = id + ".png";
        e.thumbnail = id + ".thumb.png";
        e.kept = kept;
        return e;
    }
};

// The list runs from newest to oldest, so trimming starts at the end and passes over kept entries.
// Kept ones still count towards the limit: of 22 entries with 20 and 21 kept, 19 and then 18 are
// removed to leave 20.
TEST_F(RenderHistory, TrimsTheOldestEntriesThatAreNotKept) {
    struct Case {
        int count;
        std::vector<int> kept;
        std::size_t left;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {21, {}, 20, {"20"}},
        {21, {20}, 20, {"19"}},
        {22, {20, 21}, 20, {"19", "18"}},
        {21, {}, 20, {"20"}},
    };
    for (const Case& c : cases) {
        std::vector<RenderHistoryEntry> list;
        for (int i = 0; i < c.count; ++i)
            list.push_back(entry(std::to_string(i), std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end()));
        const auto removed = trimRenderHistory(list, 20);
        EXPECT_EQ(list.size(), c.left);
        ASSERT_EQ(removed.size(), c.removed.size());
        for (std::size_t i = 0; i < removed.size(); ++i) EXPECT_EQ(removed[i].id, c.removed[i]);
    }
    // When every entry is kept nothing can be removed, and the list stays above its limit.
    std::vector<RenderHistoryEntry> allKept;
    for (int i = 0; i < 21; ++i) allKept.push_back(entry(std::to_string(i), true));
    EXPECT_TRUE(trimRenderHistory(allKept, 20).empty());
    EXPECT_EQ(allKept.size(), 21u);
}

TEST_F(RenderHistory, IdsAndEntriesThatLeadOutsideTheFolder) {
    // A free id is used as it is. A taken one gets the first free number, so with "b" and "b-1" in
    // use the result is "b-2", whatever their order in the list.
    EXPECT_EQ(renderHistoryIdFrom("b", {entry("a")}), "b");
    EXPECT_EQ(renderHistoryIdFrom("b", {entry("b")}), "b-1");
    EXPECT_EQ(renderHistoryIdFrom("b", {entry("b-1"), entry("b")}), "b-2");

    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(folder / "history.json") << R"({"entries":[
        {"id":"a","image":"a.png","thumbnail":"a.thumb.png","samples":7.9,"kept":true},
        {"id":"b","image":"../b.png","thumbnail":"b.thumb.png"},
        {"id":"c","image":"c.png","thumbnail":""},
        {"id":"","image":"d.png","thumbnail":"d.thumb.png"},
        {"id":"e","image":"sub/e.png","thumbnail":"e.thumb.png"},
        5]})";
    // Only entries with an id whose image and thumbnail are plain names inside the folder are
    // taken; the others are skipped on reading, so the next write drops them too.
    const auto list = readRenderHistory(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "a");
    // A fractional sample count is cut, not rounded: 7.9 becomes 7.
    EXPECT_EQ(list[0].samples, 7u);
    EXPECT_TRUE(list[0].kept);
    writeRenderHistory(folder, list);
    // The raw text is searched because readRenderHistory would skip the bad entries and hide them
    // if they had been written.
    std::ifstream written(folder / "history.json");
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("../b.png"), std::string::npos) << text;
    EXPECT_EQ(text.find("sub/e.png"), std::string::npos) << text;
    // Deleting never reaches files outside the folder, whatever an entry names.
    RenderHistoryEntry up = entry("b");
    up.image = "../b.png";
    RenderHistoryEntry down = entry("e");
    down.image = "sub/e.png";
    // This is the file that "../b.png" leads to from the history folder.
    const fs::path outside = folder.parent_path() / "b.png";
    std::ofstream(outside) << "not the history's";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "e.png") << "not the history's";
    deleteRenderHistoryFiles(folder, up);
    deleteRenderHistoryFiles(folder, down);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(folder / "sub" / "e.png"));
    // SetUp empties only the test's own folder, so this file has to be removed here.
    fs::remove(outside);
    // An id of the wrong type makes the whole read throw, unlike the bare 5 above, which was
    // skipped. A list file whose top level is an array just reads as empty.
    std::ofstream(folder / "history.json") << R"({"entries":[{"id":5}]})";
    EXPECT_THROW(readRenderHistory(folder), std::runtime_error);
    std::ofstream(folder / "history.json") << "[]";
    EXPECT_TRUE(readRenderHistory(folder).empty());
}

TEST_F(RenderHistory, ImagesBecomeDisplayValuesAndThumbnailsAreBoxAverages) {
    // A lone Y channel is copied to all three colours and goes through the sRGB curve, which takes
    // a linear 0.5 to about 0.7354.
    const FloatImage y = loadHistoryImage(exr("y.exr", {"Y"}, 0.5f));
    ASSERT_EQ(y.channels, 3u);
    EXPECT_NEAR(y.pixels[0], 0.7354f, 1e-3f);
    EXPECT_EQ(y.pixels[0], y.pixels[1]);
    EXPECT_EQ(y.pixels[0], y.pixels[2]);
    // Values above 1 are clipped after loading, and the upper-case extension is still recognised
    // as EXR.
    EXPECT_EQ(loadHistoryImage(exr("hot.EXR", {"R", "G", "B"}, 2.0f)).pixels[0], 1.0f);
    try {
        loadHistoryImage(exr("rg.exr", {"R", "G"}, 0.5f));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "EXR without R, G, B or Y");
    }
    // A PNG already holds display values, so no curve is applied: 0.5 is stored as 128 of 255 and
    // comes back as that.
    EXPECT_NEAR(loadHistoryImage(grey("g.png", 2, 2, 0.5f)).pixels[0], 128 / 255.0f, 1e-6f);

    // Thumbnails are at most 192 wide and keep the aspect: 2250 * 192 / 4000 = 108. A smaller
    // image is not enlarged, and 1000 x 1 keeps a height of one pixel although 0.192 would round
    // to none. The even 0.25 must survive averaging unchanged.
    for (auto [W, H, w, h] : {std::array<std::uint32_t, 4>{4000, 2250, 192, 108}, {100, 50, 100, 50}, {1000, 1, 192, 1}}) {
        FloatImage source{W, H, 3, std::vector<float>(std::size_t(W) * H * 3, 0.25f)};
        const FloatImage thumb = makeHistoryThumbnail(source);
        EXPECT_EQ(thumb.width, w);
        EXPECT_EQ(thumb.height, h);
        EXPECT_FLOAT_EQ(thumb.pixels[0], 0.25f);
    }
    // Alternating values would show any blending, so equal pixels prove that a small image passes
    // through untouched.
    FloatImage stripes{4, 1, 1, {0, 1, 0, 1}};
    stripes.width = 4;
    const FloatImage same = makeHistoryThumbnail(stripes);
    EXPECT_EQ(same.pixels, stripes.pixels);
    EXPECT_EQ(lowerCaseExtension("a/b.Tar.EXR"), ".exr");
}

TEST_F(RenderHistory, AddingKeepsTheNewestFirstAndDeletesTrimmedFiles) {
    const fs::path image = grey("render.png", 400, 200, 0.5f);
    RenderHistoryEntry first;
    first.camera = "Current view";
    first.samples = 64;
    // The folder "h" does not exist yet, so adding has to create it. The last argument is the
    // limit, and with 1 the second add pushes out the first entry.
    const RenderHistoryEntry a = addRenderHistoryEntry(folder / "h", image, first, 1);
    // No mean was given, so it is taken from the 64 samples. The width comes from the image
    // itself.
    EXPECT_EQ(a.samplesMean, 64.0);
    EXPECT_EQ(a.width, 400u);
    EXPECT_TRUE(fs::exists(folder / "h" / a.image));
    const RenderHistoryEntry b = addRenderHistoryEntry(folder / "h", image, first, 1);
    const auto list = readRenderHistory(folder / "h");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, b.id);
    // Both files of the trimmed entry go, while the newer entry made from the same image keeps its
    // own.
    EXPECT_FALSE(fs::exists(folder / "h" / a.image));
    EXPECT_FALSE(fs::exists(folder / "h" / a.thumbnail));
    std::uint32_t bits = 0;
    EXPECT_EQ(readImageWic(folder / "h" / b.thumbnail, &bits).width, 192u);
    EXPECT_EQ(bits, 8u);
}

// A list that cannot be written (the disk or the quota is full) must leave the old list
// naming files that are still there.
TEST_F(RenderHistory, AFailedListWriteLeavesTheTrimmedFilesInPlace) {
    const fs::path image = grey("tiny.png", 1, 1, 0.5f);
    RenderHistoryEntry e;
    e.camera = std::string(400, 'c');  // the list outgrows the limit below, the tiny images do not
    // This first add runs before the limit is lowered, so a complete list exists for the failed
    // write to leave behind.
    const RenderHistoryEntry old = addRenderHistoryEntry(folder, image, e, 1);
    ASSERT_TRUE(fs::exists(folder / old.image));

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again without extra rights.
    small.rlim_cur = 600;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead and can surface as an exception.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(addRenderHistoryEntry(folder, image, e, 1), std::exception);
    // The limit holds for the whole process and would break later tests. The check above is an
    // EXPECT, not an ASSERT, so these two lines run even when it fails.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // The old list must still be readable and name the first entry, with its image and thumbnail
    // in place, although that entry was due to be trimmed.
    const auto list = readRenderHistory(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, old.id);
    EXPECT_TRUE(fs::exists(folder / old.image));
    EXPECT_TRUE(fs::exists(folder / old.thumbnail));
}

}  // namespace
