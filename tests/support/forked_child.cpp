/*
 * Forks the test process, runs the given function in the child and collects its two output streams
 * and its end status. The parent reads both pipes until each reports end of file, and only then
 * reaps the child.
 */
#include "support/forked_child.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

ForkedResult runForked(const std::function<int()>& body) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered at the fork would be copied into the child and come out a second time,
    // in its pipe.
    std::cout.flush();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        int code = 0;
        try {
            code = body();
        } catch (...) {
            // An exception must not unwind into the test code the child inherited, so it becomes
            // exit code 99.
            code = 99;
        }
        // _exit flushes no buffers, so the body's last output has to be pushed out here.
        std::cout.flush();
        std::fflush(nullptr);
        _exit(code);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    ForkedResult result;
    result.pid = pid;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace test_support
