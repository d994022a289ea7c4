/*
 * Runs the set-up of the data locations in child copies of this test binary, because it changes
 * environment variables and holds a temp folder for as long as the process lives. startChild gives
 * the child its role and a controlled environment, and the child reports through lines beginning
 * with DATA or CHILD. The tests wait for those lines before they look at the disk, since the sweep
 * works in the background. Closing a child's input lets it end normally, while SIGKILL leaves its
 * files behind for the next child's sweep.
 */
#include "platform/os/ini_file.h"
#include "storage/cache_root.h"
#include "storage_test_support.h"
#include "support/live_process.h"

#include <gtest/gtest.h>

#include <regex>

using namespace storage_test;
using test_support::LiveProcess;

namespace {

// A second copy of this binary that sets up its data locations and lives until its
// input is closed.
std::unique_ptr<LiveProcess> startChild(const UserFolders& user, std::map<std::string, std::string> extra,
                                        const char* role) {
    test_support::ProcessOptions options;
    options.setEnv = user.env;
    // Applied after the user's variables, so a test can override them; the role is set last and
    // cannot be replaced by accident.
    for (const auto& [k, v] : extra) options.setEnv[k] = v;
    options.setEnv["STORAGE_TEST_CHILD_ROLE"] = role;
    // Variables the test did not set are removed, or a value from the shell that runs the tests
    // would reach the child and change its folders.
    for (const auto& name : kStorageVariables)
        if (!options.setEnv.count(name)) options.unsetEnv.push_back(name);
    return std::make_unique<LiveProcess>(test_support::selfBinary(), std::vector<std::string>{}, options);
}

std::unique_ptr<LiveProcess> startSetupChild(const UserFolders& user, std::map<std::string, std::string> extra = {}) {
    return startChild(user, std::move(extra), "setup");
}

// The temp folder named in a "DATA LOCATIONS who=" line.
fs::path tempFolderOf(const std::string& line) {
    // If nothing matches, the failure is recorded and an empty path returned, so the caller goes
    // on to its own checks.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex(" temp=\"([^\"]*)\"")));
    return m.size() > 1 ? fs::path(m[1].str()) : fs::path();
}

// The expected flag is computed, not fixed, because it depends on the drive layout of the machine
// that runs the test.
std::string systemDriveFlag(const fs::path& p) { return storage::isOnSystemDrive(p) ? "1" : "0"; }

}  // namespace

TEST(DataLocations, SetUpUsesXdgFoldersMarksTheCacheAndHoldsItsTempFolderUntilExit) {
    UserFolders user("locations-setup");
    const fs::path logs = user.base / "state" / "halcyte" / "logs";
    sparseFile(logs / "old.log", 1024);
    // Eight days is old enough for a log to be swept; the one beside it keeps its fresh time and
    // must stay.
    setAge(logs / "old.log", std::chrono::hours(24 * 8));
    sparseFile(logs / "recent.log", 1024);

    auto child = startSetupChild(user);
    auto line = child->waitForLine("DATA LOCATIONS who=");
    ASSERT_TRUE(line);
    const fs::path temp = tempFolderOf(*line);
    const std::string pid = std::to_string(child->pid());
    const fs::path root = user.cacheRoot();
    // The folder's name is the process id, a hyphen and hex digits, such as 4242-1a. Dots in the
    // root are escaped, so that they match only dots.
    EXPECT_TRUE(std::regex_match(temp.string(), std::regex(std::regex_replace((root / "temp").string(), std::regex("[.]"), "\\.") + "/" + pid + "-[0-9a-f]+")))
        << temp;
    EXPECT_EQ(*line, "DATA LOCATIONS who=probe cache=\"" + root.string() + "\" temp=\"" + temp.string() +
                         "\" cap_gb=50 system_drive=" + systemDriveFlag(root) + " chosen=0 adopted=0");

    auto report = child->waitForLine("CHILD ");
    ASSERT_TRUE(report);
    // TMPDIR now names the child's own temp folder, and HALCYTE_USER_TEMP keeps the place TMPDIR
    // named before, so the user's real temp folder can still be found.
    EXPECT_EQ(*report, "CHILD tmpdir=" + temp.string() + " user_temp=" + (user.base / "tmp").string());
    EXPECT_EQ(readText(temp / ".owner"), pid);
    EXPECT_EQ(readText(root / ".halcyte-cache"), std::string(storage::kCacheMarkerText));
    // The comparison above would still hold if the constant itself were changed; the fixed size
    // notices a change of its length.
    EXPECT_EQ(fs::file_size(root / ".halcyte-cache"), 106u);

    // The logs may be checked only after this line, since the sweep that deletes them runs beside
    // the main thread.
    auto sweep = child->waitForLine("DATA SWEEP ");
    ASSERT_TRUE(sweep);
    EXPECT_EQ(*sweep, "DATA SWEEP temp_mb=0 legacy_mb=0 cap_mb=0");
    EXPECT_FALSE(fs::exists(logs / "old.log"));
    EXPECT_TRUE(fs::exists(logs / "recent.log"));
    // The child calls the set-up a second time under the name "again"; a line with that name would
    // mean the second call did the work over.
    for (const auto& l : child->lines()) EXPECT_EQ(l.find("who=again"), std::string::npos) << l;

    child->closeInput();
    EXPECT_EQ(child->finish(), 0);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(root / ".halcyte-cache"));
}

TEST(DataLocations, SweepRemovesOnlyTempFoldersWhoseOwnersAreGone) {
    UserFolders user("locations-sweep");
    auto first = startSetupChild(user);
    auto firstLine = first->waitForLine("DATA LOCATIONS who=");
    ASSERT_TRUE(firstLine);
    const fs::path firstTemp = tempFolderOf(*firstLine);
    // The first child's own sweep must be over before the stale folders below are made, or it
    // could take them and leave the second child less to count.
    ASSERT_TRUE(first->waitForLine("DATA SWEEP "));
    sparseFile(firstTemp / "work.bin", 3 * kMiB);

    // Left behind by processes that are gone: an owner file no one holds, even though
    // its folder and content name a process id that now belongs to a live process.
    const fs::path temps = user.cacheRoot() / "temp";
    const fs::path reused = temps / (std::to_string(first->pid()) + "-1");
    sparseFile(reused / "left.bin", 2 * kMiB);
    std::ofstream(reused / ".owner") << first->pid();
    const fs::path oldOwnerless = temps / "4242-abc";
    sparseFile(oldOwnerless / "left.bin", 1 * kMiB);
    // Without an owner file the age decides, and the limit lies between the two values used here:
    // 601 seconds is old enough, 590 is not. The younger folder must not reach the limit before
    // the sweeps of this test have run.
    setAge(oldOwnerless, std::chrono::seconds(601));
    const fs::path youngOwnerless = temps / "4243-abc";
    sparseFile(youngOwnerless / "left.bin", 1 * kMiB);
    setAge(youngOwnerless, std::chrono::seconds(590));
    // The sweep also covers Halcyte-temp beneath the user's temp folder, where no cache root is
    // involved.
    const fs::path userTempDead = user.base / "tmp" / "Halcyte-temp" / "777-1";
    sparseFile(userTempDead / "left.bin", 1 * kMiB);
    std::ofstream(userTempDead / ".owner") << 777;

    auto second = startSetupChild(user);
    auto secondLine = second->waitForLine("DATA LOCATIONS who=");
    ASSERT_TRUE(secondLine);
    const fs::path secondTemp = tempFolderOf(*secondLine);
    auto sweep = second->waitForLine("DATA SWEEP ");
    ASSERT_TRUE(sweep);
    // 2 MiB from the reused id, 1 from the old ownerless folder and 1 from the user temp make 4;
    // the 3 MiB of the living first child are not among them. "DATA SWEEP " is 11 characters long,
    // so the search for a blank starts at temp_mb and cuts off the figures behind it.
    EXPECT_EQ(sweep->substr(0, sweep->find(' ', 11)), "DATA SWEEP temp_mb=4");
    EXPECT_TRUE(fs::exists(firstTemp / "work.bin"));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_FALSE(fs::exists(oldOwnerless));
    EXPECT_TRUE(fs::exists(youngOwnerless));
    EXPECT_FALSE(fs::exists(userTempDead));

    // Killed, the first process leaves its folder behind; the next sweep takes it.
    EXPECT_EQ(first->finish(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(firstTemp / "work.bin"));
    auto third = startSetupChild(user);
    auto thirdSweep = third->waitForLine("DATA SWEEP ");
    ASSERT_TRUE(thirdSweep);
    // These 3 MiB are work.bin alone: the second child still holds its folder, and the younger
    // ownerless one is not yet old enough.
    EXPECT_EQ(thirdSweep->substr(0, thirdSweep->find(' ', 11)), "DATA SWEEP temp_mb=3");
    EXPECT_FALSE(fs::exists(firstTemp));
    EXPECT_TRUE(fs::exists(secondTemp / ".owner"));

    second->closeInput();
    EXPECT_EQ(second->finish(), 0);
    EXPECT_FALSE(fs::exists(secondTemp));
}

// A killed process leaves the temporary of an output it was writing; the next start's sweep
// removes it with the dead process's temp folder, and nothing that process did not reserve.
TEST(DataLocations, SweepRemovesTheTemporariesADeadProcessLeftBesideItsOutputs) {
    UserFolders user("locations-pending");
    const fs::path outputs = user.base / "renders";
    fs::create_directories(outputs);
    auto writer = startChild(user, {{"STORAGE_TEST_TARGET", (outputs / "out.png").string()}}, "pending-output");
    // A missing line turns into empty text, which tempFolderOf reports as a failure, instead of
    // reading an empty optional.
    const auto temp = tempFolderOf(writer->waitForLine("DATA LOCATIONS who=").value_or(""));
    const auto pending = writer->waitForLine("CHILD pending=");
    ASSERT_TRUE(pending);
    const fs::path left = pending->substr(std::string("CHILD pending=").size());
    EXPECT_EQ(left.parent_path(), outputs);
    // The child only reserves the path and never writes the output, so the content of a
    // half-written file is supplied from here.
    sparseFile(left, kMiB);
    // Another program's file of the same form, and one named like ours that we never reserved.
    const fs::path foreign = outputs / "out.png.999999-1-0.tmp";
    // Carries the writer's own process id, so a sweep that went by the id in the name, and not by
    // what was reserved, would delete it.
    const fs::path unlisted = outputs / ("out.png." + std::to_string(writer->pid()) + "-1-999.tmp");
    sparseFile(foreign, 1);
    sparseFile(unlisted, 1);
    EXPECT_EQ(writer->finish(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(left));

    auto next = startSetupChild(user);
    // The line marks the end of the sweep; before it, the files checked below might still be
    // there.
    ASSERT_TRUE(next->waitForLine("DATA SWEEP "));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(unlisted));
    next->closeInput();
    EXPECT_EQ(next->finish(), 0);
}

TEST(DataLocations, SwitchedOffSetsOnlyTheUserTempRoot) {
    UserFolders user("locations-off");
    const fs::path userTemp = user.base / "usertemp";
    // With the switch at "0" TMPDIR must stay as it was and only HALCYTE_USER_TEMP is passed on;
    // no cache root may appear.
    auto child = startSetupChild(user, {{"HALCYTE_DATA_LOCATIONS", "0"}, {"HALCYTE_USER_TEMP", userTemp.string()}});
    auto report = child->waitForLine("CHILD ");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "CHILD tmpdir=" + (user.base / "tmp").string() + " user_temp=" + userTemp.string());
    child->closeInput();
    EXPECT_EQ(child->finish(), 0);
    // No such line is expected: the wait lets the rest of the ended child's output come in before
    // the lines are searched for DATA.
    child->waitForLine("never");
    for (const auto& l : child->lines()) EXPECT_EQ(l.rfind("DATA ", 0), std::string::npos) << l;
    EXPECT_FALSE(fs::exists(user.cacheRoot()));
}

TEST(DataLocations, AdoptedAndCorrectedFoldersAreWrittenBackToStorageIni) {
    struct Case {
        const char* name;
        std::string iniText;                // written before the start, UTF-8 without a mark
        std::vector<std::string> oldRoots;  // subfolders of the case folder with cache content, oldest first
        std::string expectedFolder;         // relative to the case folder
        std::string correctionLine;         // expected correction line ("" for none), {base} = case folder
        std::string expectedCap;            // cacheCapGB afterwards
        const char* flags;
    };
    const Case cases[] = {
        {"adopt", "", {"d1/HalcyteCache", "d2/HalcyteCache"}, "d2/HalcyteCache", "", "", "cap_gb=50"},
        {"correct", "[storage]\ncacheFolder=  {base}/Renders//  \ncacheCapGB=7\n", {}, "Renders/HalcyteCache",
         "DATA LOCATIONS cache folder \"{base}/Renders//\" is not a Halcyte cache folder: using "
         "\"{base}/Renders/HalcyteCache\" (storage.ini updated)",
         "7", "cap_gb=7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders user(std::string("locations-") + c.name);
        // The table is filled before a case has its folder, so {base} can be replaced only here,
        // in the ini text as well as in the expected line.
        auto expand = [&](std::string s) { return std::regex_replace(s, std::regex("\\{base\\}"), user.base.string()); };
        std::string oldRoots;
        // The first root is made 1000 seconds old and the second 900, so d2 is the more recent and
        // the one to be adopted.
        int age = 1000;
        for (const auto& r : c.oldRoots) {
            sparseFile(user.base / r / "sessions" / "s" / "k4-session.json", 10);
            // Ages are set after the file is written, because creating an entry renews the time of
            // the folder that holds it.
            setAge(user.base / r / "sessions", std::chrono::seconds(age));
            setAge(user.base / r, std::chrono::seconds(age));
            age -= 100;
            oldRoots += (user.base / r).string() + ";";
        }
        if (!oldRoots.empty()) user.env["HALCYTE_OLD_CACHE_ROOTS"] = oldRoots;
        if (!c.iniText.empty()) {
            fs::create_directories(user.storageIni().parent_path());
            std::ofstream(user.storageIni(), std::ios::binary) << expand(c.iniText);
        }
        auto child = startSetupChild(user);
        auto line = child->waitForLine("DATA LOCATIONS who=");
        ASSERT_TRUE(line);
        const fs::path folder = user.base / c.expectedFolder;
        EXPECT_NE(line->find(" cache=\"" + folder.string() + "\" "), std::string::npos) << *line;
        EXPECT_NE(line->find(std::string(" ") + c.flags + " "), std::string::npos) << *line;
        // Both cases end with a chosen folder, but only the one with old roots may report it as
        // adopted.
        EXPECT_NE(line->find(" chosen=1 adopted=" + std::string(c.oldRoots.empty() ? "0" : "1")), std::string::npos) << *line;
        bool sawCorrection = false;
        // The search covers the lines collected up to the who= line, so a correction has to be
        // reported before it.
        for (const auto& l : child->lines())
            if (l.find("is not a Halcyte cache folder") != std::string::npos) {
                sawCorrection = true;
                EXPECT_EQ(l, expand(c.correctionLine));
            }
        EXPECT_EQ(sawCorrection, !c.correctionLine.empty());

        const std::string bytes = readText(user.storageIni());
        ASSERT_GE(bytes.size(), 2u);
        // FF FE is the byte order mark of little-endian UTF-16. The "correct" case began as UTF-8
        // without a mark, so this shows that the file was written anew and not just left alone.
        EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
        // The default "?" tells a missing key from an empty value: after "adopt" the cap is
        // expected to read as empty, not as "?".
        EXPECT_EQ(ini_file::readString(user.storageIni(), "storage", "cacheFolder", "?"), folder.string());
        EXPECT_EQ(ini_file::readString(user.storageIni(), "storage", "cacheCapGB", "?"), c.expectedCap);
        EXPECT_TRUE(fs::exists(folder / "temp"));
    }
}

TEST(DataLocations, WithoutAUsableRootTheUserTempIsUsedUnownedAndTempVariablesStay) {
    UserFolders user("locations-no-root");
    // Regular files where the cache root's and the user temp root's parents should be.
    std::ofstream(user.base / "blocked-cache") << "file";
    // Nothing can be created beneath a regular file, not even by root, so this blocks the folders
    // where permission bits might not.
    std::ofstream(user.base / "blocked-temp") << "file";
    const fs::path userTemp = user.base / "blocked-temp" / "t";
    auto child = startSetupChild(user, {{"HALCYTE_CACHE_DIR", (user.base / "blocked-cache" / "HalcyteCache").string()},
                                        {"HALCYTE_USER_TEMP", userTemp.string()}});
    auto line = child->waitForLine("DATA LOCATIONS who=");
    ASSERT_TRUE(line);
    // The user temp folder itself is returned, without a subfolder named after the process, and
    // the report below shows TMPDIR unchanged.
    EXPECT_EQ(tempFolderOf(*line), userTemp);
    EXPECT_NE(line->find(" chosen=1 adopted=0"), std::string::npos) << *line;
    auto report = child->waitForLine("CHILD ");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "CHILD tmpdir=" + (user.base / "tmp").string() + " user_temp=" + userTemp.string());
    child->closeInput();
    EXPECT_EQ(child->finish(), 0);
    EXPECT_TRUE(fs::is_regular_file(user.base / "blocked-temp"));
}

TEST(DataLocations, SweepNeverTouchesTheSweepingProcessesOwnFolder) {
    UserFolders user("locations-own-sweep");
    auto child = startChild(user, {}, "own-sweep");
    auto report = child->waitForLine("CHILD ");
    ASSERT_TRUE(report);
    const fs::path own = user.cacheRoot() / "temp";
    // The child has made its folder an hour old, well past the age at which an ownerless one is
    // swept. That it still reports swept=0 and owner=kept shows that ownership outweighs age, and
    // same=1 that asking again yields the same folder.
    EXPECT_TRUE(std::regex_match(*report, std::regex("CHILD own=" + std::regex_replace(own.string(), std::regex("[.]"), "\\.") +
                                                     "/[0-9]+-[0-9a-f]+ same=1 swept=0 owner=kept")))
        << *report;
    EXPECT_EQ(child->finish(), 0);
}

TEST(DataLocations, AProcessEndingWhileItsSweepRunsExitsCleanly) {
    UserFolders user("locations-brief");
    // Enough stale content that the sweep is still at work when the process ends.
    for (int i = 0; i < 200; ++i) sparseFile(user.base / "data" / "halcyte" / "files" / std::to_string(i), kMiB);
    test_support::ProcessOptions options;
    options.setEnv = user.env;
    options.setEnv["STORAGE_TEST_CHILD_ROLE"] = "setup-exit";
    for (const auto& name : kStorageVariables)
        if (!options.setEnv.count(name)) options.unsetEnv.push_back(name);
    // The overlap of exit and sweep is a matter of timing, so one run proves little; twenty give a
    // crash or a hang-up more chances to show.
    for (int run = 0; run < 20; ++run) {
        auto result = test_support::runProcess(test_support::selfBinary(), {}, options);
        ASSERT_EQ(result.signal, 0) << "run " << run << "\n" << result.out << result.err;
        ASSERT_EQ(result.exitCode, 0) << "run " << run;
    }
    // Every run ended normally and must have removed its own temp folder, even with its sweep
    // unfinished.
    EXPECT_TRUE(fs::is_empty(user.cacheRoot() / "temp"));
}
