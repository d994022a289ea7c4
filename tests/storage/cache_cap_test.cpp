/*
 * Builds cache folders of known size and age on disk, applies a byte cap to them and checks what
 * was deleted, what stayed and what was logged. Sparse files supply the sizes, so a test must set
 * ages last, after its files are written. A further test switches environment variables and checks
 * which folders the clearing list then names, and in which order.
 */
#include "app/process/log_stream.h"
#include "storage/cache_cap.h"
#include "storage/data_locations.h"
#include "storage/folder_removal.h"
#include "storage/session_marker.h"
#include "storage_test_support.h"
#include "support/live_process.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// The data file comes first because it also creates the folder, which an ofstream would not. The
// two bytes of JSON make the folder count as a session and add to its size.
fs::path session(const fs::path& folder, std::uint64_t bytes) {
    sparseFile(folder / "data.bin", bytes);
    std::ofstream(folder / "k4-session.json") << "{}";
    return folder;
}

// Collects the log lines written while it lives.
using LogCapture = test_support::LogCapture;

}  // namespace

TEST(CacheCap, RemovesTheOldestCandidatesUntilTheRootFitsAndKeepsWhatItMustNot) {
    const fs::path root = fs::path(test_support::freshFolder("cap-evict")) / "HalcyteCache";
    // A real process has to be alive under the pid written in the session marker, or the folder
    // would not count as in use.
    test_support::LiveProcess user("/bin/sleep", {"60"});
    using std::chrono::minutes;
    struct Entry {
        fs::path path;
        std::uint64_t mib;
        int ageMinutes;
        bool isSession;
        bool stays;
    };
    // The sizes add up to 26 MiB against a cap of 20. Removing "old" (4) and "g1" (2) leaves 20
    // MiB plus the small session files, still just over the cap, so "a.bin" (3) goes too. Then the
    // total is near 17 MiB and the newer g2 and g3 stay.
    const Entry entries[] = {
        {root / "sessions" / "in-use", 3, 200, true, true},  // oldest, but a live process uses it
        {root / "sessions" / "old", 4, 100, true, false},
        {root / "sessions" / "group" / "g1", 2, 90, true, false},  // "group" has no session file: a container
        {root / "scenes" / "a.bin", 3, 80, false, false},
        {root / "sessions" / "group" / "g2", 2, 50, true, true},
        {root / "sessions" / "group" / "g3", 2, 10, true, true},
        {root / "ShaderCache" / "cache.bin", 1, 5, false, true},
        {root / "content" / "big.bin", 5, 300, false, true},  // counted, never capped
        {root / "unsaved-renders" / "r.bin", 1, 300, false, true},
        {root / "temp" / "123-ab" / "x.bin", 2, 300, false, true},
        {root / "notes.bin", 1, 300, false, true},
    };
    for (const Entry& e : entries) {
        if (e.isSession) session(e.path, e.mib * kMiB);
        else sparseFile(e.path, e.mib * kMiB);
    }
    ASSERT_TRUE(storage::writeSessionMarker(root / "sessions" / "in-use", static_cast<std::uint32_t>(user.pid()), "render"));
    // Ages are set after the marker is written, since creating a file would renew the folder's
    // time.
    for (const Entry& e : entries) setAge(e.path, minutes(e.ageMinutes));

    storage::CacheLocation location;
    location.folder = root;
    location.capBytes = 20 * kMiB;
    const std::uint64_t before = storage::measureFolderBytes(root);
    const std::uint64_t freed = storage::enforceCacheCap(location);
    // 4 + 2 + 3 MiB, plus two session files of two bytes each.
    EXPECT_EQ(freed, 9 * kMiB + 4);  // old, g1 (each with its session file) and a.bin
    EXPECT_EQ(storage::measureFolderBytes(root), before - freed);
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(e.path), e.stays) << e.path;
    EXPECT_TRUE(fs::exists(root / "sessions" / "group"));

    // Already within the cap: nothing more goes.
    location.capBytes = storage::measureFolderBytes(root);
    // A total equal to the cap counts as fitting.
    EXPECT_EQ(storage::enforceCacheCap(location), 0u);
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(e.path), e.stays) << e.path;
}

TEST(CacheCap, OnlyRecognisedCacheFoldersArePruned) {
    const fs::path base = test_support::freshFolder("cap-recognise");
    struct Case {
        fs::path folder;
        bool marker;
        bool pruned;
    };
    // A folder qualifies by its name, in upper or lower case, or by the marker file inside it.
    const Case cases[] = {
        {base / "Renders", false, false},
        {base / "Marked", true, true},
        {base / "x" / "halcytecache", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        sparseFile(c.folder / "scenes" / "s.bin", kMiB);
        if (c.marker) std::ofstream(c.folder / ".halcyte-cache") << "x";
        storage::CacheLocation location;
        location.folder = c.folder;
        // With a cap of zero the scene file would have to go, so its survival in "Renders" is due
        // to the recognition check alone.
        location.capBytes = 0;
        // Created anew for each case, so the comparison below sees the lines of this call and none
        // from earlier ones.
        LogCapture log;
        EXPECT_EQ(storage::enforceCacheCap(location), c.pruned ? kMiB : 0u);
        EXPECT_EQ(fs::exists(c.folder / "scenes" / "s.bin"), !c.pruned);
        std::vector<std::string> expected;
        if (!c.pruned)
            expected.push_back("DATA CAP skipped: not a Halcyte cache folder (no HalcyteCache name, no .halcyte-cache) \"" +
                               c.folder.string() + "\"");
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(CacheCap, FoldersToClearFollowTheUserFolders) {
    UserFolders user("cap-clear-list");
    auto withoutHome = user.env;
    withoutHome.erase("HOME");
    // Both must go, because the data folder falls back to a path under HOME when XDG_DATA_HOME is
    // unset.
    withoutHome.erase("XDG_DATA_HOME");
    // A temp root inside a process temp folder (a child's) leaves the temp rows out.
    auto childTemp = user.env;
    childTemp["TMPDIR"] = (user.base / "x" / "Halcyte-temp" / "12-ab").string();
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        size_t rows;
        bool localRows;
        bool tempRows;
    };
    // The full list is 14 local rows followed by 6 temp rows; each of the other cases loses one of
    // the two groups.
    const Case cases[] = {
        {"all", user.env, 20, true, true},
        {"no local data", withoutHome, 6, false, true},
        {"inside a process temp folder", childTemp, 14, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment scoped(c.env);
        const fs::path tempRoot = c.env.at("TMPDIR");
        ASSERT_EQ(storage::processTempRoot(), tempRoot);
        auto list = storage::cacheFoldersToClear();
        // Stops here on a wrong count, because the fixed indexes below would otherwise read past
        // the end.
        ASSERT_EQ(list.size(), c.rows);
        if (c.localRows) {
            const fs::path local = user.base / "data" / "halcyte";
            EXPECT_EQ(list[0].folder, local / "files");
            EXPECT_TRUE(list[0].sweepAlso);
            EXPECT_EQ(list[4].folder, local / "sessions");
            EXPECT_FALSE(list[4].sweepAlso);
            EXPECT_EQ(list[9].folder, user.base / "data" / "Halcyte Player" / "cache");
            EXPECT_TRUE(list[9].sweepAlso);
            EXPECT_EQ(list[13].folder, user.base / "data" / "K4 Pentrax" / "scenes");
            EXPECT_FALSE(list[13].sweepAlso);
        }
        if (c.tempRows) {
            // Temp rows are counted from the end, since they start at index 14 after the local
            // rows but at 0 without them.
            EXPECT_EQ(list[list.size() - 6].folder, tempRoot / "Halcyte" / "card-thumbnails");
            EXPECT_EQ(list.back().folder, tempRoot / "Halcyte" / "scenes");
            EXPECT_TRUE(list.back().sweepAlso);
        }
    }
}
