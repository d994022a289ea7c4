/*
 * Checks what carries a session across a relaunch after a lost device: the history of restart
 * times, the snapshot record one process writes and the next takes, the rule on which files may be
 * deleted, and the environment given to children. SetUp redirects the cache root, and this must
 * happen before a test asks for the recovery folder, or it would work on the user's real one.
 * Tests that write records there create the folder first.
 */
#include "gpu/device_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/process/switches.h"
#include "gpu/child_environment.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;

// Points the cache root (and with it the recovery folder) into the test tree.
class DeviceRecovery : public testing::Test {
protected:
    void SetUp() override {
        // One folder per test: ctest runs the tests of this fixture side by side.
        home_ = test_support::freshFolder(std::string("device-recovery-") +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
        switches::resetForTests();  // the process reads each variable once: read this one anew
    }
    // Root of this test's tree. It also supplies places outside the recovery folder for the
    // deletion checks.
    std::string home_;
};

}  // namespace

TEST_F(DeviceRecovery, TheHistoryKeepsTheNewestTwentyAndCountsRecentRestarts) {
    ASSERT_FALSE(gpu::recoveryFolder().empty());
    ASSERT_EQ(gpu::relaunchHistoryPath().filename(), "gpu-relaunch-history.txt");
    // Times 1001 to 1020 fill the history. Adding 2000 makes 21 entries and pushes out 1001, so
    // the front becomes 1002.
    for (int i = 1; i <= 20; ++i) gpu::appendRelaunchHistory(1000 + i);
    gpu::appendRelaunchHistory(2000);
    const auto history = gpu::readRelaunchHistory();
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history.front(), 1002);
    EXPECT_EQ(history.back(), 2000);
    // The window is in minutes and the times are in seconds: 2600 - 2000 = 600 = 10 * 60, with the
    // limit included. The other entries are far older and do not count.
    EXPECT_EQ(gpu::recentRelaunchCount(10, 2600), 1u);  // exactly 600 s old counts
    EXPECT_EQ(gpu::recentRelaunchCount(10, 2601), 0u);
    // Reading stops at the first line that is no number, so the 56 after x is dropped. Carriage
    // returns at line ends are accepted.
    std::ofstream(gpu::relaunchHistoryPath(), std::ios::trunc) << "12\r\n34\r\nx\r\n56\r\n";
    EXPECT_EQ(gpu::readRelaunchHistory(), (std::vector<std::int64_t>{12, 34}));
}

TEST_F(DeviceRecovery, SnapshotsRoundTripAndOnlyOursAreDeleted) {
    gpu::RecoverySnapshot r;
    r.snapshot = "/tmp/s.pstudio";
    r.journal = "/tmp/j.txt";
    r.parent = 4242;
    r.reason = "device removed";
    r.safe = true;
    r.attempt = 2;
    fs::create_directories(gpu::recoveryFolder());
    const fs::path inside = gpu::recoveryFolder() / "relaunch.txt";
    ASSERT_TRUE(gpu::writeRecoverySnapshot(inside, r));
    // Opened as binary so that the line ends are compared exactly as written.
    std::ifstream in(inside, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The project was never set, yet its key is written with an empty value. The key order is part
    // of the expected text too.
    EXPECT_EQ(text, "snapshot=/tmp/s.pstudio\njournal=/tmp/j.txt\nproject=\nparent=4242\nreason=device removed\n"
                    "safe=1\nattempt=2\n");
    // Taking a record reads it and removes the file, so a later start does not find the same
    // relaunch again.
    const auto taken = gpu::takeRelaunchRecordFrom(inside);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->parent, 4242u);
    EXPECT_TRUE(taken->safe);
    EXPECT_FALSE(fs::exists(inside));

    // A file elsewhere is read but never deleted, nor is one that is no snapshot.
    const fs::path outside = fs::path(home_) / "elsewhere.txt";
    ASSERT_TRUE(gpu::writeRecoverySnapshot(outside, r));
    EXPECT_TRUE(gpu::takeRelaunchRecordFrom(outside));
    EXPECT_TRUE(fs::exists(outside));
    const fs::path notOne = gpu::recoveryFolder() / "notes.txt";
    // The folder alone is not enough: without a snapshot key the file is not taken as a record and
    // stays in place.
    std::ofstream(notOne) << "journal=x\r\nsafe=true\r\n";
    EXPECT_FALSE(gpu::takeRelaunchRecordFrom(notOne));
    EXPECT_TRUE(fs::exists(notOne));
    // Only the written form counts for safe: the writer produces 1, and the word true reads as
    // false. A missing attempt becomes 1.
    std::ofstream(outside, std::ios::trunc) << "snapshot=a\r\nsafe=true\r\n";
    const auto defaults = gpu::readRecoverySnapshot(outside);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->safe);
    EXPECT_EQ(defaults->attempt, 1);
}

// A value with a line break would add a key of its own: nothing is written. The child
// deletes only the snapshot a relaunch wrote for it, directly in the recovery folder.
TEST_F(DeviceRecovery, HandoffValuesStayOnTheirLineAndOnlyHandoffFilesAreDeleted) {
    fs::create_directories(gpu::recoveryFolder());
    const fs::path marker = gpu::recoveryFolder() / "gpu-relaunch-77.txt";
    gpu::RecoverySnapshot r;
    r.snapshot = gpu::recoveryFolder() / "gpu-relaunch-77.pstudio";
    // The first value would read back as a second snapshot key naming another file. The second
    // shows that a lone carriage return is refused as well.
    for (const std::string bad : {"\nsnapshot=/home/user/thesis.pstudio", "x\ry"}) {
        gpu::RecoverySnapshot forged = r;
        forged.project = "/p/a" + bad;
        EXPECT_FALSE(gpu::writeRecoverySnapshot(marker, forged));
        // Starts again from the valid record, so that only the reason is bad in this attempt.
        forged = r;
        forged.reason = bad;
        EXPECT_FALSE(gpu::writeRecoverySnapshot(marker, forged));
        EXPECT_FALSE(fs::exists(marker));
    }
    // The same record without the bad values is accepted, which shows that they caused the
    // refusals.
    ASSERT_TRUE(gpu::writeRecoverySnapshot(marker, r));
    struct Case {
        fs::path file;
        bool ours;
    };
    // Both the name and the direct parent must match. The history file shares the prefix but is
    // refused, as is a name with nothing between the prefix and the extension. The path through
    // ".." has a matching name but leaves the folder.
    const std::vector<Case> cases = {
        {gpu::recoveryFolder() / "gpu-relaunch-77.pstudio", true},
        {gpu::recoveryFolder() / "gpu-relaunch-77.journal.json", true},
        {gpu::recoveryFolder() / "gpu-relaunch-history.txt", false},
        {gpu::recoveryFolder() / "gpu-relaunch-.pstudio", false},
        {gpu::recoveryFolder() / "snapshot.pstudio", false},
        {gpu::recoveryFolder() / "sub" / "gpu-relaunch-77.pstudio", false},
        {gpu::recoveryFolder() / ".." / "gpu-relaunch-77.pstudio", false},
        {fs::path(home_) / "gpu-relaunch-77.pstudio", false},
    };
    for (const Case& c : cases) EXPECT_EQ(gpu::isRelaunchHandoffFile(c.file), c.ours) << c.file;
}

TEST_F(DeviceRecovery, ChildrenGetThePinAndNoInheritedRelaunchMarker) {
    ::setenv("HALCYTE_GPU_RELAUNCH", "/somewhere/relaunch.txt", 1);
    // Recorded for children only; the getenv check below still finds the variable unset in this
    // process.
    gpu::setChildEnvironmentVariable("HALCYTE_GPU", "luid:00000000-00005347");
    auto has = [](const std::vector<std::string>& block, const std::string& entry) {
        return std::find(block.begin(), block.end(), entry) != block.end();
    };
    const auto plain = gpu::childEnvironmentBlock();
    EXPECT_TRUE(has(plain, "HALCYTE_GPU=luid:00000000-00005347"));
    // The marker this process inherited is filtered out, since a child carrying it would take
    // itself for the relaunched one. A marker passed explicitly is kept, as the next check shows.
    for (const auto& e : plain) EXPECT_NE(e.rfind("HALCYTE_GPU_RELAUNCH=", 0), 0u) << e;
    EXPECT_TRUE(has(gpu::childEnvironmentBlock({{"HALCYTE_GPU_RELAUNCH", "/r.txt"}}), "HALCYTE_GPU_RELAUNCH=/r.txt"));
    // The running process's own environment is left as it was.
    EXPECT_STREQ(std::getenv("HALCYTE_GPU_RELAUNCH"), "/somewhere/relaunch.txt");
    EXPECT_EQ(std::getenv("HALCYTE_GPU"), nullptr);
    ::unsetenv("HALCYTE_GPU_RELAUNCH");
    EXPECT_TRUE(gpu::waitForProcessExit(0, 0));
}
