/*
 * Starts a program with its standard input and output on pipes and lets a test talk to it while it
 * runs. Output is read only inside the two wait functions: readMore cuts it into lines_, which
 * keeps every line, and the waits search that list before reading further. finish reaps the child
 * and clears pid_, which is how the destructor knows whether there is still a process to kill.
 */
#include "support/live_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
    std::vector<std::string> envStrings = childEnvironment(options);
    std::vector<char*> envp = nullTerminated(envStrings);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv = nullTerminated(argStrings);

    int inPipe[2], outPipe[2];
    // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 stay
    // open as 0 and 1. Without it the child would hold a write end of its own input and never see
    // that input end.
    if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // posix_spawn returns its error number instead of setting errno, so rc is what strerror needs.
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    // The parent must give up this write end, or reading out_ would not reach end of file when the
    // child ends.
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    std::signal(SIGPIPE, SIG_IGN);
}

LiveProcess::~LiveProcess() {
    if (pid_ > 0) finish(SIGKILL);
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

std::optional<std::string> LiveProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Lines already held are checked before the deadline matters, so a zero timeout can still find
    // one.
    do {
        // Lines from different threads of the child arrive in any order: a line skipped
        // while waiting for another prefix stays available to a later wait.
        taken_.resize(lines_.size(), false);
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (taken_[i] || lines_[i].compare(0, prefix.size(), prefix) != 0) continue;
            taken_[i] = true;
            return lines_[i];
        }
    } while (readMore(deadline));
    return std::nullopt;
}

// Returns an index and leaves taken_ alone, so the same line can be found again; passing the index
// plus one continues after it.
std::optional<std::size_t> LiveProcess::waitForLineFrom(std::size_t from, const std::string& prefix,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].compare(0, prefix.size(), prefix) == 0) return i;
        // Skips what was just searched, but keeps a start that lies beyond the lines read so far.
        from = std::max(from, lines_.size());
    } while (readMore(deadline));
    return std::nullopt;
}

bool LiveProcess::readMore(std::chrono::steady_clock::time_point deadline) {
    const std::size_t before = lines_.size();
    // A read may bring only part of a line, so this goes on until a line is complete, time runs
    // out or the stream ends.
    while (out_ >= 0 && lines_.size() == before) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{out_, POLLIN, 0};
        int pr = poll(&fd, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(out_);
            out_ = -1;
            // A last line without a newline still counts as a line once the output has ended.
            if (!pending_.empty()) lines_.push_back(std::move(pending_));
            pending_.clear();
            break;
        }
        pending_.append(buf, static_cast<size_t>(n));
        // One read can hold several lines: "ab\ncd" adds "ab" and keeps "cd" for the next read.
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
    }
    return lines_.size() > before;
}

bool LiveProcess::writeInput(const std::string& text) {
    // A child that already ended must fail the write, not end the test with SIGPIPE.
    static const bool pipeSignalIgnored = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)pipeSignalIgnored;
    std::size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        // A pipe may accept only part of the text, so writing resumes at done.
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return in_ >= 0;
}

void LiveProcess::closeInput() {
    if (in_ >= 0) close(in_);
    // Marks the input as closed, so later writes return false and the destructor does not close it
    // again.
    in_ = -1;
}

// Signal 0 just waits for the child to end. An exit status of 3 returns 3, death by SIGKILL
// returns 128 + 9 = 137, and a second call returns -1 because the child is already reaped.
int LiveProcess::finish(int signal) {
    if (pid_ <= 0) return -1;
    if (signal != 0) kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// On Linux this link leads to the running executable, whatever the working directory or argv[0].
std::string selfBinary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace test_support
