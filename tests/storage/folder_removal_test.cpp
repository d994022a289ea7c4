/*
 * Checks which folders may be deleted: a session folder is spared while a marker in it names a
 * process that is still running, and everything else goes. Real child processes stand behind the
 * markers, so killing one in the middle of a test turns a protected folder into a removable one.
 * Sizes are made with sparse files and compared to the byte, which shows exactly what was measured
 * or removed. The last test covers pruning logs by age and total size instead.
 */
#include "platform/os/process_identity.h"
#include "storage/data_sweep.h"
#include "storage/folder_removal.h"
#include "storage/process_temp_folder.h"
#include "storage/session_marker.h"
#include "storage_test_support.h"
#include "support/live_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace storage_test;
using test_support::LiveProcess;

namespace {

// The child must outlive the assertions that treat it as running. Tests that need it dead end it
// themselves instead of waiting out the 60 seconds.
std::unique_ptr<LiveProcess> startSleeper() {
    return std::make_unique<LiveProcess>("/bin/sleep", std::vector<std::string>{"60"});
}

// A pid that named a process which has ended and been reaped.
std::uint32_t endedPid() {
    auto p = startSleeper();
    std::uint32_t pid = static_cast<std::uint32_t>(p->pid());
    p->finish(SIGKILL);
    return pid;
}

// The k4-session.json file is what makes a folder count as a session. Its 2 bytes enter the totals
// in the removal test, and data.bin exists only when a size is given.
fs::path sessionFolder(const fs::path& folder, std::uint64_t bytes = 0) {
    fs::create_directories(folder);
    std::ofstream(folder / "k4-session.json") << "{}";
    if (bytes) sparseFile(folder / "data.bin", bytes);
    return folder;
}

}  // namespace

TEST(SessionMarker, WritesTheProcessIdentityOnlyIntoSessionFolders) {
    const fs::path base = test_support::freshFolder("marker-write");
    auto live = startSleeper();
    const auto pid = static_cast<std::uint32_t>(live->pid());
    const fs::path session = sessionFolder(base / "session");
    fs::create_directories(base / "plain");
    struct Case {
        const char* name;
        fs::path folder;
        std::uint32_t pid;
        std::optional<std::string_view> role;
        bool written;
        std::string role_line;
    };
    const Case cases[] = {
        {"live, no role", session, pid, std::nullopt, true, "role=child"},
        {"live, role", session, pid, std::string_view("render"), true, "role=render"},
        {"no session file", base / "plain", pid, std::nullopt, false, ""},
        {"pid 0", session, 0, std::nullopt, false, ""},
        {"ended process", session, endedPid(), std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path marker = c.folder / (".halcyte-in-use-" + std::to_string(c.pid) + ".txt");
        // Several rows share one session folder and pid, so a marker from an earlier row would
        // make the existence check below meaningless.
        fs::remove(marker);
        EXPECT_EQ(storage::writeSessionMarker(c.folder, c.pid, c.role), c.written);
        // The return value and the disk must agree: a refused write leaves no marker behind.
        EXPECT_EQ(fs::exists(marker), c.written);
        if (!c.written) continue;
        const auto started = os_process::processStartFileTime(c.pid);
        ASSERT_TRUE(started);
        // The text is compared whole, so line order and the final newline count. Without a role
        // the line reads role=child, and writer is this test's own pid, not that of the process
        // being marked.
        EXPECT_EQ(readText(marker), "pid=" + std::to_string(c.pid) + "\nstarted=" + std::to_string(*started) + "\n" +
                                        c.role_line + "\nhost=studio\nwriter=" + std::to_string(::getpid()) + "\n");
    }
}

TEST(SessionMarker, InUseOnlyWhileTheNamedProcessWithThatStartTimeLives) {
    const fs::path base = test_support::freshFolder("marker-in-use");
    auto live = startSleeper();
    const auto pid = static_cast<std::uint32_t>(live->pid());
    // The start time tells this process apart from a later one that gets the same pid. The "reused
    // id" row shifts it by 10000000, and the folder then counts as unused although the pid is
    // alive.
    const std::uint64_t started = *os_process::processStartFileTime(pid);
    const std::string p = "pid=" + std::to_string(pid) + "\n";
    struct Case {
        const char* name;
        // The number in the name plays no part: the markers are called 1 while the pid inside is
        // the child's. The name only has to fit the marker pattern, and the text decides.
        std::string markerName;
        std::string text;  // {none}: no marker
        bool sessionFile;
        bool inUse;
    };
    const Case cases[] = {
        {"same start time", ".halcyte-in-use-1.txt", p + "started=" + std::to_string(started) + "\n", true, true},
        {"reused id", ".halcyte-in-use-1.txt", p + "started=" + std::to_string(started + 10000000) + "\n", true, false},
        {"no start time", ".halcyte-in-use-1.txt", "role=child\n" + p, true, true},
        {"last line wins", ".halcyte-in-use-1.txt", p + "pid=0\n", true, false},
        {"ended process", ".halcyte-in-use-1.txt", "pid=" + std::to_string(endedPid()) + "\nstarted=1\n", true, false},
        {"name too short for a marker", ".halcyte-in-use", p, true, false},
        {"other name", "in-use.txt", p, true, false},
        {"no session file", ".halcyte-in-use-1.txt", p, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own numbered folder, because the removal below deletes the unused ones
        // and a marker left by another row would change the answer.
        const fs::path folder = base / std::to_string(n++);
        fs::create_directories(folder);
        if (c.sessionFile) std::ofstream(folder / "k4-session.json") << "{}";
        std::ofstream(folder / c.markerName) << c.text;
        EXPECT_EQ(storage::isSessionInUse(folder), c.inUse);
        // Removal follows the same verdict as isSessionInUse: it returns true exactly for the rows
        // where the folder isn't in use.
        EXPECT_EQ(storage::removeFolderIfUnused(folder), !c.inUse);
    }
    // The marker writer's own output protects the folder until the process ends.
    const fs::path written = sessionFolder(base / "written");
    ASSERT_TRUE(storage::writeSessionMarker(written, pid, std::nullopt));
    EXPECT_TRUE(storage::isSessionInUse(written));
    live->finish(SIGKILL);
    // The marker file is still there. Protection ends with the process, so a crashed program needs
    // no cleanup of its own.
    EXPECT_FALSE(storage::isSessionInUse(written));
}

// The sizes 1, 2, 4, 8 and 16 MiB are distinct powers of two, so a wrong total shows which files
// were counted by mistake.
TEST(FolderRemoval, SparesSessionsInUseRemovesLinksNotTargetsAndCountsOnlyWhatWent) {
    const fs::path base = test_support::freshFolder("removal-tree");
    auto live = startSleeper();
    const fs::path root = base / "root";
    sparseFile(root / "a.bin", 1 * kMiB);
    sparseFile(root / "sub" / "b.bin", 2 * kMiB);
    sessionFolder(root / "sub" / "dead-session", 4 * kMiB);
    std::ofstream(root / "sub" / "dead-session" / ".halcyte-in-use-x.txt") << "pid=" << endedPid() << "\n";
    const fs::path liveSession = sessionFolder(root / "sub" / "live-session", 8 * kMiB);
    // Without this marker the live session would be removed like the dead one, so the test stops
    // here if it can't be written.
    ASSERT_TRUE(storage::writeSessionMarker(liveSession, static_cast<std::uint32_t>(live->pid()), std::nullopt));
    sparseFile(base / "target" / "big.bin", 16 * kMiB);
    fs::create_directory_symlink(base / "target", root / "link");

    // Session files and markers count too; the link's target does not.
    const std::uint64_t deadSmall = 2 + fs::file_size(root / "sub" / "dead-session" / ".halcyte-in-use-x.txt");
    // The live marker holds pids and a start time of varying length, so its small files are
    // measured rather than given as a constant.
    const std::uint64_t liveSmall = storage::measureFolderBytes(liveSession) - 8 * kMiB;
    EXPECT_EQ(storage::measureFolderBytes(root), 15 * kMiB + deadSmall + liveSmall);
    // The second argument leaves out a subtree: without sub only a.bin remains, since the link
    // adds nothing.
    EXPECT_EQ(storage::measureFolderBytes(root, root / "sub"), 1 * kMiB);
    // 1 + 2 + 4 MiB went, plus the dead session's small files. The live session's 8 MiB stay, and
    // with them the folders leading to it.
    EXPECT_EQ(storage::removeCounting(root), 7 * kMiB + deadSmall);
    EXPECT_TRUE(fs::exists(liveSession / "data.bin"));
    EXPECT_FALSE(fs::exists(root / "a.bin"));
    EXPECT_FALSE(fs::exists(root / "sub" / "b.bin"));
    EXPECT_FALSE(fs::exists(root / "sub" / "dead-session"));
    // symlink_status looks at the link itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_TRUE(fs::exists(base / "target" / "big.bin"));

    live->finish(SIGKILL);
    // With its process ended, the last protected session no longer holds back the tree, so the
    // root goes in one call.
    EXPECT_TRUE(storage::removeFolderIfUnused(root));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(storage::removeFolderIfUnused(root));  // already gone
}

TEST(DataSweep, PruneKeepsTheNewestLogsWithinTheBudgetAndDropsOldOnes) {
    const fs::path logs = test_support::freshFolder("prune-logs");
    for (int i = 0; i < 60; ++i) {
        const fs::path f = logs / ("session-" + std::to_string(i) + ".log");
        sparseFile(f, 1 * kMiB);
        // Ages run from 60 minutes for session-0 down to 1 minute for session-59, so the order is
        // fixed by the set times and not by when the files were created.
        setAge(f, std::chrono::minutes(60 - i));  // session-59 is the newest
    }
    sparseFile(logs / "ancient.log", 10);
    setAge(logs / "ancient.log", std::chrono::hours(24 * 8));
    fs::create_directories(logs / "folder-stays");
    storage::pruneFolder(logs, storage::kLogKeepDays, storage::kLogKeepBytes);
    // The 50 newest logs of 1 MiB each fit the budget, so numbers 10 to 59 stay and 0 to 9 go.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(fs::exists(logs / ("session-" + std::to_string(i) + ".log")), i >= 10) << i;
    EXPECT_FALSE(fs::exists(logs / "ancient.log"));
    EXPECT_TRUE(fs::exists(logs / "folder-stays"));
    storage::pruneFolder(logs / "missing", 7, 0);  // nothing to do
}
