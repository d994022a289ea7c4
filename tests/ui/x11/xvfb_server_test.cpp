// The X server helper: a test that aborts while its server runs must not leave the server
// holding the test's output, or whoever reads that output (ctest) waits for ever; a server
// that does not end when asked does not keep its test from ending.

#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process_driver.h"

TEST(XvfbServer, AnAbortedTestLeavesNoServerOnItsOutput) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The child is a test that starts its server, says which, and aborts; its output is the pipe.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        XvfbServer x;
        const std::string line = "XVFB pid=" + std::to_string(x.pid()) + "\n";
        (void)!::write(1, line.data(), line.size());
        std::abort();
    }
    ::close(out[1]);

    // Everything the child wrote, until the end of its output or 20 s.
    std::string text;
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !ended && std::chrono::steady_clock::now() < until;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char piece[512];
        const ssize_t n = ::read(out[0], piece, sizeof piece);
        if (n <= 0) ended = true;
        else text.append(piece, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t at = text.find("XVFB pid=");
    const int server = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 9);
    if (server > 0) ::kill(server, SIGTERM);  // the aborted test could not stop it

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << text;
    EXPECT_GT(server, 0) << "the child started no server: " << text;
    EXPECT_TRUE(ended) << "the server still holds the aborted test's output";
}

TEST(XvfbServer, AServerThatSleepsOnAfterTheSignalIsEndedWhenItsTestEnds) {
    // A stand-in "Xvfb" first on PATH: it names a display nobody serves, then takes no notice
    // of SIGTERM.
    const std::filesystem::path bin = std::filesystem::path(test_support::freshFolder("deaf-xvfb")) / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "Xvfb") << "#!/bin/sh\ntrap '' TERM\necho 9917 >&3\nexec 3>&-\nwhile :; do sleep 1; done\n";
    std::filesystem::permissions(bin / "Xvfb", std::filesystem::perms::owner_all);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The child is a test that starts that server, says its pid, and ends.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        {
            XvfbServer x;
            const std::string line = std::to_string(x.pid()) + "\n";
            (void)!::write(out[1], line.data(), line.size());
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string pid;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') pid += c;
    ::close(out[0]);

    int status = 0;
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < until;)
        ::usleep(20000);
    if (!ended) {  // end the stand-in and its test here, so that this test still ends
        if (std::atoi(pid.c_str()) > 0) ::kill(std::atoi(pid.c_str()), SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_GT(std::atoi(pid.c_str()), 0) << "the stand-in did not start";
    EXPECT_TRUE(ended) << "the test waits for ever on a server that ignores SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(::kill(std::atoi(pid.c_str()), 0), 0) << "the stand-in server still runs";
}
