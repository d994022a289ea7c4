/*
 * Tests how the cache folder is found and guarded: clean-up of the configured text, resolution
 * from storage.ini and the environment, the marker file, the write probe and the search for
 * another running instance. Several tests are tables of cases run in a loop, with the case's name
 * or input attached to a failure. The resolving and marker tests get folders from UserFolders and
 * put its variables in force through ScopedEnvironment before they call the code. The instance
 * search is tested with a real process first and then with hand-made process lists.
 */
#include "platform/os/ini_file.h"
#include "storage/cache_root.h"
#include "storage_test_support.h"
#include "support/live_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>

using namespace storage_test;

TEST(CacheRoot, NormalizeKeepsWindowsAndPosixFormsAndAppendsTheCacheName) {
    struct Case {
        std::string text;
        bool marked;
        std::string folder;
        bool corrected;
    };
    const Case cases[] = {
        {"D:", false, "D:\\HalcyteCache", true},
        {"D:\\", false, "D:\\HalcyteCache", true},
        {"  E:\\Work\\halcytecache\\\\ \t", false, "E:\\Work\\halcytecache", false},
        {"E:\\Renders", false, "E:\\Renders\\HalcyteCache", true},
        {"E:\\Renders", true, "E:\\Renders", false},
        {"/srv/cache/", false, "/srv/cache/HalcyteCache", true},
        {"/srv/HALCYTECACHE///", false, "/srv/HALCYTECACHE", false},
        {"/", false, "/HalcyteCache", true},
        {" \t\r\n", false, "", false},
    };
    for (const Case& c : cases) {
        storage::NormalizedCacheFolder n = storage::normalizeCacheFolder(c.text, c.marked);
        EXPECT_EQ(n.folder, c.folder) << c.text;
        EXPECT_EQ(n.corrected, c.corrected) << c.text;
    }
}

TEST(CacheRoot, ResolveReadsStorageIniTheEnvironmentAndFallsBackFromMissingDrives) {
    UserFolders user("cache-resolve");
    const fs::path base = user.base;
    // Two cases below rely on this folder not existing on the machine that runs the test; nothing
    // here creates it.
    const fs::path absent = "/mnt/halcyte-test-absent-drive";
    fs::create_directories(base / "Marked");
    // The content is deliberately not the real marker text: the "marked" case passes on the
    // presence of the file alone.
    std::ofstream(base / "Marked" / ".halcyte-cache") << "x";
    struct Case {
        const char* name;
        std::optional<std::string> cacheFolder;  // none: no storage.ini
        std::string cap;
        std::map<std::string, std::string> env;
        fs::path folder;
        std::uint64_t capGB;
        bool chosen, corrected;
        std::string configuredText;
        fs::path abandoned;
    };
    const fs::path defaultRoot = user.cacheRoot();
    // An empty cap and a cap of 0 both give the default of 50. A folder from storage.ini on a
    // missing drive is dropped for the default root, with chosen false and the dropped path kept
    // in abandonedFolder, unless HALCYTE_CACHE_MISSING_DRIVE is "0". HALCYTE_CACHE_DIR beats
    // storage.ini and is taken as it stands, missing drive or not. With HOME empty and a relative
    // XDG_CACHE_HOME, which does not count, the cache goes beneath the temp folder.
    const Case cases[] = {
        {"defaults", std::nullopt, "", {}, defaultRoot, 50, false, false, "", ""},
        {"named, trimmed", "  " + (base / "E" / "halcytecache").string() + "//  ", "", {}, base / "E" / "halcytecache", 50, true, false, "", ""},
        {"corrected", (base / "Renders").string(), "0", {}, base / "Renders" / "HalcyteCache", 50, true, true, (base / "Renders").string(), ""},
        {"marked", (base / "Marked").string(), "7", {}, base / "Marked", 7, true, false, "", ""},
        {"override verbatim", (base / "Marked").string(), "", {{"HALCYTE_CACHE_DIR", (absent / "x").string()}}, absent / "x", 50, true, false, "", ""},
        {"drive missing", (absent / "HalcyteCache").string(), "", {}, defaultRoot, 50, false, false, "", absent / "HalcyteCache"},
        {"drive test off", (absent / "HalcyteCache").string(), "", {{"HALCYTE_CACHE_MISSING_DRIVE", "0"}}, absent / "HalcyteCache", 50, true, false, "", ""},
        {"no home", std::nullopt, "", {{"HOME", ""}, {"XDG_CACHE_HOME", "relative/ignored"}}, base / "tmp" / "HalcyteCache", 50, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so settings written for the case before cannot leak
        // in; removing a file that is not there is no error.
        fs::remove(user.storageIni());
        fs::create_directories(user.storageIni().parent_path());
        if (c.cacheFolder) {
            ASSERT_TRUE(ini_file::writeString(user.storageIni(), "storage", "cacheFolder", *c.cacheFolder));
            ASSERT_TRUE(ini_file::writeString(user.storageIni(), "storage", "cacheCapGB", c.cap));
        }
        // A fresh copy per case keeps one case's variables out of the next, while the case's own
        // values replace those of the user.
        auto env = user.env;
        for (const auto& [k, v] : c.env) env[k] = v;
        ScopedEnvironment scoped(env);
        const std::string before = readText(user.storageIni());
        storage::CacheLocation loc = storage::resolveCacheRoot();
        EXPECT_EQ(loc.folder, c.folder);
        // Shifting by 30 turns GB into bytes: a cap of 7 must come back as 7,516,192,768.
        EXPECT_EQ(loc.capBytes, c.capGB << 30);
        EXPECT_EQ(loc.chosen, c.chosen);
        EXPECT_EQ(loc.corrected, c.corrected);
        EXPECT_FALSE(loc.adopted);
        EXPECT_EQ(loc.configuredText, c.configuredText);
        EXPECT_EQ(loc.abandonedFolder, c.abandoned);
        EXPECT_EQ(loc.onSystemDrive, storage::isOnSystemDrive(c.folder));
        // Resolving never rewrites the settings, not even for a missing drive.
        EXPECT_EQ(readText(user.storageIni()), before);
    }
}

TEST(CacheRoot, MarkerGoesOnlyIntoNewNamedOrDefaultFolders) {
    UserFolders user("cache-marker");
    ScopedEnvironment scoped(user.env);
    const fs::path base = user.base;
    struct Case {
        const char* name;
        fs::path folder;
        bool hasOtherFiles;
        bool newOrEmpty;
        bool result;
        bool marked;
    };
    // A folder that already holds files is marked only if it bears the cache name, in any case, or
    // is the default root. "Projects" is neither, so the call returns false and leaves it
    // unmarked, and a folder of the user's own work does not come to pass for a cache.
    const Case cases[] = {
        {"new folder", base / "fresh", false, true, true, true},
        {"unrelated files", base / "Projects", true, false, false, false},
        {"named with files", base / "x" / "halcytecache", true, false, true, true},
        {"default with files", user.cacheRoot(), true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        if (c.hasOtherFiles) std::ofstream(c.folder / "notes.txt") << "mine";
        EXPECT_EQ(storage::writeCacheMarker(c.folder, c.newOrEmpty), c.result);
        EXPECT_EQ(fs::exists(c.folder / ".halcyte-cache"), c.marked);
        if (c.marked) {
            EXPECT_EQ(readText(c.folder / ".halcyte-cache"), std::string(storage::kCacheMarkerText));
        }
        // A second call keeps the marker; no temporary files stay.
        EXPECT_EQ(storage::writeCacheMarker(c.folder, c.newOrEmpty), c.result);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(c.folder)) ++entries;
        // For "named with files" this is notes.txt plus the marker, 2 entries; a leftover
        // temporary would make it 3.
        EXPECT_EQ(entries, (c.hasOtherFiles ? 1u : 0u) + (c.marked ? 1u : 0u));
        storage::CacheLocation loc;
        // Only the folder is filled in, so the answer has to come from the disk and not from the
        // way the location was resolved.
        loc.folder = c.folder;
        EXPECT_EQ(loc.isMarkedCacheFolder(), c.marked);
    }
}

TEST(CacheRoot, RewriteProbeTellsWritableFoldersAndLeavesNothingBehind) {
    const fs::path folder = test_support::freshFolder("cache-probe");
    EXPECT_TRUE(storage::canRewriteFilesIn(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    // A folder that does not exist yet must pass too, since a cache root may be probed before it
    // is first made.
    EXPECT_TRUE(storage::canRewriteFilesIn(folder / "not-yet"));
    // Not even root may create files in /proc.
    EXPECT_FALSE(storage::canRewriteFilesIn("/proc"));
}

TEST(CacheRoot, AnotherInstanceIsSeenByItsProgramName) {
    const fs::path folder = test_support::freshFolder("cache-instance");
    // Linux names a process after the path it was started by, not after the target of a link, so
    // sleep run through this link shows up as HALCYTE-other. The capitals also check that the
    // search ignores case.
    fs::create_symlink("/bin/sleep", folder / "HALCYTE-other");
    // Started through a shell that leaves at once, so it runs outside this process's tree as a
    // second studio would.
    test_support::LiveProcess starter("/bin/sh", {"-c", "\"$0\" 30 >/dev/null 2>&1 & echo $!", (folder / "HALCYTE-other").string()});
    // An empty text accepts the first line that comes, which is the process id the shell echoes
    // for its background job.
    const std::optional<std::string> pidLine = starter.waitForLine("", std::chrono::seconds(10));
    ASSERT_TRUE(pidLine.has_value());
    const pid_t other = static_cast<pid_t>(std::stol(*pidLine));
    // The child carries its program name only once its exec has happened.
    bool seen = false;
    // Polls for at most 10 seconds and stops at the first sighting; the sleep lasts 30 seconds, so
    // it cannot end by itself during the search.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !seen && std::chrono::steady_clock::now() < until;)
        seen = storage::isAnotherInstanceRunning();
    ::kill(other, SIGKILL);
    EXPECT_TRUE(seen);
}

TEST(CacheRoot, OnlyThisUsersInstancesOutsideThisProcessTreeCount) {
    using os_process::ProcessEntry;
    constexpr std::uint32_t self = 500, me = 1000, other = 1001;
    // pid, name, parent, user
    const ProcessEntry init{1, "systemd", 0, 0}, studio{self, "halcyte", 1, me};
    // A process counts if its name is known, its user is ours and its chain of parents does not
    // lead to self. Process 702 goes 702, 701, 500 and so belongs to this studio, while 611 goes
    // 611, 610, 1 and counts as a second one.
    const struct {
        const char* what;
        ProcessEntry process;
        std::vector<ProcessEntry> more;
        bool counts;
    } cases[] = {
        {"a second studio of this user", {600, "halcyte", 1, me}, {}, true},
        {"an old product name", {601, "K4-Pentrax", 1, me}, {}, true},
        {"this studio's render child", {700, "halcyte", self, me}, {}, false},
        {"a grandchild through a shell", {702, "halcyte", 701, me}, {{701, "sh", self, me}}, false},
        {"another user's studio", {800, "halcyte", 1, other}, {}, false},
        {"another program of this user", {900, "bash", 1, me}, {}, false},
        {"a child of a second studio", {611, "halcyte", 610, me}, {{610, "sh", 1, me}}, true},
    };
    for (const auto& c : cases) {
        std::vector<ProcessEntry> list = {init, studio, c.process};
        // The parents are added behind the process that names them, so the walk must not depend on
        // the order of the list.
        list.insert(list.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(storage::anotherInstanceAmong(list, self, me), c.counts) << c.what;
    }
    // A parent loop in a list read while processes come and go ends the walk.
    EXPECT_TRUE(storage::anotherInstanceAmong({{5, "halcyte", 6, me}, {6, "sh", 5, me}}, self, me));
}
