#include "platform/os/detached_start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Waits until the file holds a whole last line.
std::string readWhenWritten(const fs::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

// The program leads a session of its own, runs in the folder asked for, gets its arguments
// whole and writes nothing to our streams.
TEST(DetachedStart, RunsInItsOwnSessionAndFolder) {
    const fs::path folder = fs::temp_directory_path() / ("detached-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "a \"b\"");
    const fs::path record = folder / "record.txt";
    const std::string script = "echo \"$1|$(cut -d' ' -f6 /proc/$$/stat)|$$|$(pwd)\" > '" + record.string() +
                               "'; echo noise; echo noise >&2";
    const os_process::DetachedStart started =
        os_process::startDetached({"/bin/sh", "-c", script, "sh", "one \"arg\""}, folder / "a \"b\"");
    ASSERT_GT(started.pid, 0);
    const std::string line = readWhenWritten(record);
    const std::string pid = std::to_string(started.pid);
    EXPECT_EQ(line, "one \"arg\"|" + pid + "|" + pid + "|" + (folder / "a \"b\"").string() + "\n");
    fs::remove_all(folder);
}

TEST(DetachedStart, AMissingProgramGivesItsError) {
    const os_process::DetachedStart started = os_process::startDetached({"/nonexistent/program"});
    EXPECT_EQ(started.pid, -1);
    EXPECT_EQ(started.error, ENOENT);
}
