#include "platform/os/child_process.h"

#include "platform/os/fd_write.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace os_process {
namespace {

constexpr std::size_t kReadLimit = 4096;
constexpr int kPipeBytes = 64 * 1024;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// In the forked child: only async-signal-safe calls until execve. Reports errno on
// `report` when the program cannot run.
[[noreturn]] void runChild(char* const* argv, int nullFd, int outputFd, int report, const char* folder, pid_t parent,
                           int priority, bool setPriority, bool endsWithStarter, const sigset_t& originalMask) {
    // Handlers of this process must never run in the child, and an ignored SIGPIPE would be
    // inherited by the program.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &standard, nullptr);
    ::setpgid(0, 0);
    if (endsWithStarter) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The starter may have ended before the line above: then nobody would end this child.
        if (::getppid() != parent) ::_exit(127);
    }
    int error = 0;
    if (::dup2(nullFd, 0) < 0 || ::dup2(outputFd, 1) < 0 || ::dup2(outputFd, 2) < 0) error = errno;
    if (!error && folder && ::chdir(folder) != 0) error = errno;
    if (!error && setPriority) ::setpriority(PRIO_PROCESS, 0, priority);
    if (!error) {
        ::pthread_sigmask(SIG_SETMASK, &originalMask, nullptr);
        ::execve(argv[0], argv, environ);
        error = errno;
    }
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

// The child is started with fork and execve rather than posix_spawn: it must ask for
// PR_SET_PDEATHSIG between the two, which posix_spawn has no attribute for. vfork would
// share our memory with the child until execve, so that anything it does before then
// could disturb this process; helpers start seldom and a plain fork's cost is small.
// PR_SET_PDEATHSIG fires when the thread that forked ends, so a child is started from a
// thread that lives as long as the child should (the UI thread), never a short-lived one.
ChildProcess spawnWithPipe(const std::vector<std::string>& argv, const SpawnOptions& options) {
    ChildProcess child;
    if (argv.empty()) {
        child.failure = SpawnFailure::start;
        child.error = "no program given";
        return child;
    }
    int output[2] = {-1, -1};
    if (!options.outputFile.empty()) {
        if (options.appendOutput) {
            output[1] = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        } else {
            // Made anew, so that a file already there (with its mode and readers) is never reused.
            ::unlink(options.outputFile.c_str());
            output[1] = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (output[1] < 0) {
            child.failure = SpawnFailure::pipe;
            child.error = std::strerror(errno);
            return child;
        }
    } else if (::pipe2(output, O_CLOEXEC) != 0) {
        child.failure = SpawnFailure::pipe;
        child.error = std::strerror(errno);
        return child;
    } else {
        ::fcntl(output[0], F_SETPIPE_SZ, kPipeBytes);
        ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    }
    int report[2];
    int input[2] = {-1, -1};
    int nullFd = -1;
    if (options.inputPipe) {
        if (::pipe2(input, O_CLOEXEC) == 0) {
            nullFd = input[0];
            ::fcntl(input[1], F_SETPIPE_SZ, kPipeBytes);
        }
    } else {
        nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        child.error = std::strerror(errno);
        closeFd(nullFd);
        closeFd(input[1]);
        closeFd(output[0]);
        closeFd(output[1]);
        child.failure = SpawnFailure::pipe;
        return child;
    }
    // Everything the child uses is made before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string folder = options.workingFolder.string();
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    const bool setPriority = options.niceIncrement > 0 && errno == 0;
    const int priority = std::min(19, current + options.niceIncrement);
    const pid_t parent = ::getpid();

    sigset_t all, original;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &original);
    const pid_t pid = ::fork();
    const int forkError = errno;
    if (pid == 0)
        runChild(args.data(), nullFd, output[1], report[1], folder.empty() ? nullptr : folder.c_str(), parent, priority,
                 setPriority, options.endsWithStarter, original);
    ::pthread_sigmask(SIG_SETMASK, &original, nullptr);
    closeFd(nullFd);
    closeFd(output[1]);
    closeFd(report[1]);
    if (pid < 0) {
        child.error = std::strerror(forkError);
        closeFd(report[0]);
        closeFd(output[0]);
        closeFd(input[1]);
        child.failure = SpawnFailure::start;
        return child;
    }
    // Also here, so that the group exists before anyone ends it.
    ::setpgid(pid, pid);
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    closeFd(report[0]);
    if (n > 0) {  // the program did not run
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        closeFd(output[0]);
        closeFd(input[1]);
        child.failure = SpawnFailure::start;
        child.error = std::strerror(error);
        return child;
    }
    child.pid = pid;
    child.outputFd = output[0];
    child.inputFd = input[1];
    return child;
}

bool readAvailable(int fd, std::string& into) {
    if (fd < 0) return false;
    char chunk[kReadLimit];
    for (;;) {
        int available = 0;
        if (::ioctl(fd, FIONREAD, &available) != 0) return false;
        // With nothing pending, one read tells an open pipe (EAGAIN) from its end (0).
        const std::size_t want = available > 0 ? std::min<std::size_t>(static_cast<std::size_t>(available), kReadLimit)
                                                : kReadLimit;
        const ssize_t n = ::read(fd, chunk, want);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

bool readWaiting(int fd, std::string& into) {
    if (fd < 0) return false;
    char chunk[kReadLimit];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return false;
    }
}

std::optional<int> pollExit(int pid, bool endGroup) {
    if (pid <= 0) return 1;
    siginfo_t info{};
    int rc;
    // Looked at without reaping, so that the group can still be ended safely.
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return 1;  // not our child any more: the code cannot be read
    if (info.si_pid == 0) return std::nullopt;
    if (endGroup) ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done == pid ? decodeStatus(status) : 1;
}

bool awaitEnd(int pid) {
    if (pid <= 0) return false;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0)
        if (errno != EINTR) return false;
    return true;
}

std::optional<int> waitExit(int pid, int timeoutMs, bool endGroup) {
    if (pid <= 0) return 1;
    if (timeoutMs < 0) return awaitEnd(pid) ? pollExit(pid, endGroup) : std::optional<int>(1);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> code = pollExit(pid, endGroup);
    int left = timeoutMs;
    while (!code && left > 0) {
        const int step = std::min(left, pidfd >= 0 ? 1000 : 5);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, step);
        } else {
            ::poll(nullptr, 0, step);
        }
        left -= step;
        code = pollExit(pid, endGroup);
    }
    if (pidfd >= 0) ::close(pidfd);
    return code;
}

void killGroup(int pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void signalGroup(int pid, int signal) {
    if (pid <= 0) return;
    ::kill(-pid, signal);
}

bool writeInput(int fd, std::string_view bytes) { return fd >= 0 && os_files::writeAllBytes(fd, bytes); }

void closeOutput(ChildProcess& child) {
    closeFd(child.outputFd);
    closeFd(child.inputFd);
    child.pid = -1;
}

}  // namespace os_process
