// The render history dialog's rows, note and slots, the compare view's fitted rectangle and
// divider, and the dialog's reach into the history folder (plain names only, Save as whole).

#include "ui/render/history_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
namespace rh = render_history;

// Checks the texts, slot numbers and geometry behind the history dialog as plain functions, then
// its file access on real files in a temporary folder. The entries built here feed both halves:
// the row and note tests read their texts and sample counts, the file tests their image name.
// Slots A and B hold a list index, -1 for nothing or -2 for the current viewport, and that meaning
// is shared by the rows, the note and the shift after a deletion.
rh::RenderHistoryEntry entry(std::string created, std::uint32_t samples, double mean, bool kept) {
    rh::RenderHistoryEntry e;
    e.id = "r";
    e.created = std::move(created);
    e.image = "r.png";
    e.thumbnail = "r.thumb.png";
    e.camera = "Current view";
    e.settings = "max 512 samples \xC2\xB7 out.png";
    e.seconds = 12.34;
    e.samples = samples;
    e.samplesMean = mean;
    e.width = 640, e.height = 360;
    e.kept = kept;
    return e;
}

TEST(RenderHistoryRows, RowsMarkTheSlotsTheMeanAndSavedRenders) {
    // The mean is shown only if it is above zero and, once rounded, differs from the sample count:
    // 311.6 gives "mean 312", while 512.4 rounds to 512 and is left out. The literals are split
    // after \x97 because a hex escape would otherwise take in the digits of 360.
    struct Case {
        rh::RenderHistoryEntry e;
        int index, a, b;
        std::string row;
    } cases[] = {
        {entry("2026-12-16 14:03:59", 512, 512, false), 0, 0, 1,
         "A      14:03:59  640\xC3\x97" "360  512 samples  12.3 s  Current view"},
        {entry("2026-12-16 14:03:59", 512, 311.6, true), 1, 0, 1,
         "   B   14:03:59  640\xC3\x97" "360  512 samples (mean 312)  12.3 s  Current view  [saved]"},
        {entry("2026-12-16 14:03:59", 512, 512.4, false), 2, 2, 2,
         "A B   14:03:59  640\xC3\x97" "360  512 samples  12.3 s  Current view"},
        {entry("yesterday", 64, 0, false), 3, -1, -2, "        yesterday  640\xC3\x97" "360  64 samples  12.3 s  Current view"},
    };
    for (const Case& c : cases) EXPECT_EQ(rh::formatHistoryRow(c.e, c.index, c.a, c.b), c.row);
}

TEST(RenderHistoryRows, NoteAndSlotsFollowDeletions) {
    const std::vector<rh::RenderHistoryEntry> list{entry("2026-12-16 14:03:59", 512, 512, false)};
    EXPECT_EQ(rh::historyNote(list, 0, -2), "A: 2026-12-16 14:03:59 \xC2\xB7 max 512 samples \xC2\xB7 out.png\r\nB: current viewport");
    // An index past the end of the list reads as an empty slot, the same as -1.
    EXPECT_EQ(rh::historyNote({}, -1, 3), "A: -\r\nB: -");
    struct Case {
        int slot, deleted, after;
    } cases[] = {{2, 2, -1}, {3, 1, 2}, {0, 1, 0}, {-2, 0, -2}, {-1, 0, -1}};
    // A slot on the deleted row becomes empty, one after it moves down by one, and one before it
    // stays. The negative values are not indexes and must not shift, even when row 0 goes.
    for (const Case& c : cases) EXPECT_EQ(rh::slotAfterDelete(c.slot, c.deleted), c.after) << c.slot << " " << c.deleted;
}

TEST(RenderHistoryRows, CompareViewFitsTheImageAndPlacesTheDivider) {
    struct Case {
        int cw, ch, iw, ih;
        wl::Rect fitted;
    } cases[] = {
        {800, 420, 1920, 1080, {27, 0, 773, 420}},   // pillarboxed: 746.66 wide
        {800, 420, 1000, 200, {0, 130, 800, 290}},   // letterboxed
        {800, 420, 0, 0, {0, 0, 800, 420}},          // no image: the client area
    };
    // In the first case (800 - 746.67) / 2 is 26.67, so the edges round to 27 and 773. In the
    // second the image is 800 * 200 / 1000 = 160 high, which leaves 130 above and below.
    for (const Case& c : cases) EXPECT_EQ(rh::compareImageRect(c.cw, c.ch, c.iw, c.ih), c.fitted) << c.iw << "x" << c.ih;
    const wl::Rect r{100, 0, 500, 300};
    // (200 - 100) / 400 is 0.25; pointers outside the rectangle are held at its edges.
    EXPECT_EQ(rh::splitFromPointer(200, r), 0.25f);
    EXPECT_EQ(rh::splitFromPointer(50, r), 0.0f);
    EXPECT_EQ(rh::splitFromPointer(900, r), 1.0f);
    EXPECT_EQ(rh::splitFromPointer(101, {100, 0, 101, 300}), 1.0f) << "a width below 2 counts as 1";
    EXPECT_EQ(rh::splitPixel(r, 0.5f), 300);
    EXPECT_EQ(rh::splitPixel(r, 0.0f), 100);
    EXPECT_EQ(rh::splitPixel(r, 1.0f), 500);
}

struct RenderHistoryFiles : ::testing::Test {
    fs::path root, folder;
    void SetUp() override {
        // The test's name in the path gives each test its own folder, and clearing it first
        // removes what an aborted run left behind.
        root = fs::path(testing::TempDir()) / ("history-rows-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        folder = root / "halcyte-history";
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(root); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(RenderHistoryFiles, OnlyPlainNamesInsideTheFolderAreReached) {
    EXPECT_EQ(rh::historyFile(folder, "a.png"), folder / "a.png");
    // A drive prefix and backslashes are refused too, although a POSIX file system would accept
    // them as ordinary characters in a name.
    for (const char* name : {"../a.png", "/etc/passwd", "sub/a.png", "..", "", "C:a.png", "..\\a.png"})
        EXPECT_FALSE(rh::historyFile(folder, name)) << name;

    rh::RenderHistoryEntry e = entry("2026-12-16 14:03:59", 1, 1, false);
    e.image = "../secret.png";
    // The file really exists, so the throw below comes from the entry's image name and not from a
    // missing source.
    std::ofstream(root / "secret.png") << "outside";
    EXPECT_THROW(rh::saveHistoryImageAs(folder, e, root / "copy.png"), std::runtime_error);
    EXPECT_FALSE(fs::exists(root / "copy.png"));
}

TEST_F(RenderHistoryFiles, SaveAsReplacesTheTargetWhole) {
    rh::RenderHistoryEntry e = entry("2026-12-16 14:03:59", 1, 1, false);
    std::ofstream(folder / "r.png", std::ios::binary) << "new picture bytes";
    const fs::path target = root / "out.png";
    std::ofstream(target, std::ios::binary) << "an older, longer picture that is replaced";
    // A second name of the old target: copying over the target in place would change it too.
    fs::create_hard_link(target, root / "other-name.png");
    rh::saveHistoryImageAs(folder, e, target);
    EXPECT_EQ(read(target), "new picture bytes");
    // The hard link still shows the old bytes, so the target's name was given a new file and the
    // old one was not written to.
    EXPECT_EQ(read(root / "other-name.png"), "an older, longer picture that is replaced");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(root)) ++files;
    // The three are the history folder, out.png and other-name.png.
    EXPECT_EQ(files, 3u) << "no temporary file left beside the target";
    fs::remove(folder / "r.png");
    // A missing source must fail before the target is touched.
    EXPECT_THROW(rh::saveHistoryImageAs(folder, e, target), std::runtime_error);
    EXPECT_EQ(read(target), "new picture bytes");
}

}  // namespace
