// Stopping a child through its cancel file: one that honours the file ends by itself with
// its own code; one that ignores it is ended with its whole group after the grace time,
// so no dialog or failed save waits on it for ever.

#include "platform/os/child_process.h"
#include "ui/documents/child_stop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("child-stop-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(ChildStop, AChildThatHonoursTheCancelFileEndsByItself) {
    const fs::path cancel = freshFolder("honours") / "cancel.request";
    const os_process::ChildProcess child = os_process::spawnWithPipe(
        {"/bin/sh", "-c", "while [ ! -e '" + cancel.string() + "' ]; do sleep 0.05; done; exit 3"});
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(documents::stopChildThroughCancelFile(child.pid, cancel, 60000), 3);
    EXPECT_TRUE(fs::exists(cancel));
}

TEST(ChildStop, AChildThatIgnoresItIsEndedWithItsGroupAfterTheGraceTime) {
    const fs::path cancel = freshFolder("ignores") / "cancel.request";
    // The shell and the sleep it starts form the group; neither looks at the file.
    const os_process::ChildProcess child = os_process::spawnWithPipe({"/bin/sh", "-c", "sleep 600; sleep 600"});
    ASSERT_GT(child.pid, 0);
    const auto start = std::chrono::steady_clock::now();
    const int code = documents::stopChildThroughCancelFile(child.pid, cancel, 300);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(30));
    // The killed sleep is reaped by whoever adopted it; until then it lingers as a zombie.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i, usleep(50000)) gone = ::kill(-child.pid, 0) == -1 && errno == ESRCH;
    EXPECT_TRUE(gone) << "nothing of the group runs";
}

}  // namespace
