/*
 * Checks that a lock on a file lasts as long as its holder and is seen by others, using a forked
 * child as the holder. The child creates the file and reports over a pipe, the test probes it as
 * busy, then kills and reaps the child and takes the lock itself. The file stays on disk
 * throughout, so only the lock decides the outcome.
 */
#include "platform/os/file_lock.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A forked child that creates the locked file and holds it until it is killed.
pid_t holdInChild(const fs::path& path) {
    // The pipe tells the parent when the lock is in place; probing straight after fork would race
    // with the child.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        int error = 0;
        os_lock::HeldFile held = os_lock::createLockedFile(path, "4711", error);
        char c = held.valid() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its own write end, so a child that dies before writing gives end of
    // file: c stays 0 and the result is -1.
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    return c == 'y' ? pid : -1;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FileLock, AHolderThatEndsReleasesItsFileToTheNextProbe) {
    const fs::path folder = test_support::freshFolder("lock-holder");
    const fs::path owner = folder / ".owner";
    const pid_t holder = holdInChild(owner);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(readAll(owner), "4711");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary sibling

    EXPECT_EQ(os_lock::tryLockExisting(owner).probe, os_lock::Probe::Busy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The holder was reaped first, so its descriptors are closed by now. After the kill alone, the
    // probe could still find the file busy.
    os_lock::ProbeResult after = os_lock::tryLockExisting(owner);
    EXPECT_EQ(after.probe, os_lock::Probe::Acquired);
    EXPECT_TRUE(after.file.valid());
    // While we hold it, another open file (even in this process) finds it busy.
    EXPECT_EQ(os_lock::tryLockExisting(owner).probe, os_lock::Probe::Busy);
    after.file.release();
    EXPECT_EQ(os_lock::tryLockExisting(owner).probe, os_lock::Probe::Acquired);

    EXPECT_EQ(os_lock::tryLockExisting(folder / "missing").probe, os_lock::Probe::Missing);
    int error = 0;
    EXPECT_FALSE(os_lock::createLockedFile(folder / "no-folder" / ".owner", "1", error).valid());
    EXPECT_EQ(error, ENOENT);
}
