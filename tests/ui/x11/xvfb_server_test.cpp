// The X server helper: a test that aborts while its server runs must not leave the server
// holding the test's output, or whoever reads that output (ctest) waits for ever.

#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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
