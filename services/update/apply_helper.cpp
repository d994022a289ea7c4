#include "services/update/apply_helper.h"

#include "app/process/log_stream.h"
#include "platform/os/crypto.h"
#include "platform/os/detached_start.h"
#include "platform/os/fd_write.h"
#include "platform/os/file_replace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace halcyte_update {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kStudioExitTimeoutMs = 600000;
constexpr std::uint64_t kStudioExitLookMs = 100;
constexpr std::uint64_t kInstallWatchMs = 120000;
constexpr std::uint64_t kInstallWatchStepMs = 500;

std::string sortableTime(const std::tm& t) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// One line of the request's log file; a failure to write is ignored.
void appendLogLine(const std::string& path, std::time_t when, const std::string& message) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = sortableLocalTime(when) + " " + log_stream::escapeValue(message) + "\n";
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

void waitForInstallFolder(const ApplyRequest& request, const HelperClock& clock,
                          const std::function<void(const std::string&)>& log) {
    std::string root = request.installRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    root += '/';
    const std::uint64_t deadline = clock.steadyMs() + kInstallWatchMs;
    std::vector<std::string> running = processesRunningFrom(root);
    while (!running.empty() && clock.steadyMs() < deadline) {
        clock.sleepMs(kInstallWatchStepMs);
        running = processesRunningFrom(root);
    }
    if (!running.empty()) log("still running from the install: " + running.front());
}

}  // namespace

HelperClock systemHelperClock() {
    HelperClock clock;
    clock.steadyMs = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    clock.sleepMs = [](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    clock.wallNow = [] { return std::time(nullptr); };
    return clock;
}

bool waitForProcessEnd(std::uint32_t pid, int timeoutMs) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready > 0) {
            ended = true;
            break;
        }
        if (ready == 0 || errno != EINTR) break;
    }
    ::close(fd);
    return ended;
}

bool waitForProcessEnd(std::uint32_t pid, std::uint64_t timeoutMs, const HelperClock& clock) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return errno == ESRCH;
    const std::uint64_t deadline = clock.steadyMs() + timeoutMs;
    bool ended = false;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0) {
            ended = true;
            break;
        }
        const std::uint64_t now = clock.steadyMs();
        if (now >= deadline) break;
        clock.sleepMs(std::min<std::uint64_t>(kStudioExitLookMs, deadline - now));
    }
    ::close(fd);
    return ended;
}

std::vector<std::string> processesRunningFrom(const std::string& root) {
    std::vector<std::pair<long, std::string>> found;
    const long self = static_cast<long>(::getpid());
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const long pid = std::strtol(name.c_str(), nullptr, 10);
        if (pid == self) continue;
        std::error_code unreadable;
        const std::string exe = fs::read_symlink(it->path() / "exe", unreadable).string();
        if (unreadable || exe.compare(0, root.size(), root) != 0) continue;
        found.emplace_back(pid, exe);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

namespace {

// Drops the copy and its folder (the descriptor keeps a running installer's file alive).
void removeCopy(int& fd, fs::path& folder) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        folder.clear();
    }
}

std::runtime_error installerFailure(const char* what, int error) {
    return std::runtime_error(std::string("cannot ") + what + " the downloaded installer (error " + std::to_string(error) + ")");
}

}  // namespace

OpenedInstaller::OpenedInstaller(OpenedInstaller&& other) noexcept
    : fd(other.fd), sha256(std::move(other.sha256)), folder(std::move(other.folder)) {
    other.fd = -1;
    other.folder.clear();
}

OpenedInstaller& OpenedInstaller::operator=(OpenedInstaller&& other) noexcept {
    if (this != &other) {
        removeCopy(fd, folder);
        fd = other.fd;
        sha256 = std::move(other.sha256);
        folder = std::move(other.folder);
        other.fd = -1;
        other.folder.clear();
    }
    return *this;
}

OpenedInstaller::~OpenedInstaller() { removeCopy(fd, folder); }

OpenedInstaller openInstaller(const std::string& path) {
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw installerFailure("open", errno);
    OpenedInstaller installer;
    try {
        // A folder of the helper's own, beside the download (the same file system, where
        // programs may run), with a name nobody can know before.
        std::string pattern = (fs::path(path).parent_path() / ".install-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw installerFailure("copy", errno);
        installer.folder = pattern;
        const fs::path copy = installer.folder / fs::path(path).filename();
        const int writer = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (writer < 0) throw installerFailure("copy", errno);
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(source, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                const int error = errno;
                ::close(writer);
                throw installerFailure("read", error);
            }
            if (got == 0) break;
            if (!os_files::writeAllBytes(writer, std::string_view(buffer, static_cast<std::size_t>(got)))) {
                const int error = errno;
                ::close(writer);
                throw installerFailure("copy", error);
            }
        }
        // The copy is read back through a descriptor of the very file written (never its
        // name), and nothing holds it open for writing once that is closed. Without
        // close-on-exec: a script installer is read by its interpreter through this descriptor
        // after fexecve.
        installer.fd = ::open(("/proc/self/fd/" + std::to_string(writer)).c_str(), O_RDONLY);
        const int reopenError = errno;
        const int syncError = ::fsync(writer) == 0 ? 0 : errno;
        ::close(writer);
        if (installer.fd < 0) throw installerFailure("copy", reopenError);
        if (syncError) throw installerFailure("copy", syncError);
        os_crypto::Sha256 hash;
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(installer.fd, buffer, sizeof buffer, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw installerFailure("read", errno);
            if (got == 0) break;
            hash.update(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        installer.sha256 = hash.finishHex();
    } catch (...) {
        ::close(source);
        throw;
    }
    ::close(source);
    return installer;
}

int runOpenedInstaller(const OpenedInstaller& installer, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child reports a failed start through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("cannot start the installer (error " + std::to_string(errno) + ")");
    const pid_t child = ::fork();
    if (child < 0) {
        const int failure = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("cannot start the installer (error " + std::to_string(failure) + ")");
    }
    if (child == 0) {
        ::close(report[0]);
        ::fexecve(installer.fd, args.data(), environ);
        const int failure = errno;
        const ssize_t written = ::write(report[1], &failure, sizeof failure);
        (void)written;
        ::_exit(127);
    }
    ::close(report[1]);
    int failure = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        throw std::runtime_error("cannot start the installer (error " + std::to_string(failure) + ")");
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::string sortableLocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return sortableTime(local);
}

std::string sortableUtcTime(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return sortableTime(utc) + "Z";
}

std::string formatLastApply(const LastApplyResult& result) {
    std::string text = "{\n";
    appendJsonMember(text, "version", jsonQuote(result.version), false);
    appendJsonMember(text, "from", jsonQuote(result.from), false);
    appendJsonMember(text, "ok", result.ok ? "true" : "false", false);
    appendJsonMember(text, "exitCode", std::to_string(result.exitCode), false);
    appendJsonMember(text, "message", jsonQuote(result.message), false);
    appendJsonMember(text, "time", jsonQuote(result.time), true);
    return text + "}\n";
}

LastApplyResult runApplyHelper(const ApplyRequest& request, const HelperClock& clock) {
    const auto log = [&](const std::string& message) { appendLogLine(request.log, clock.wallNow(), message); };
    LastApplyResult result;
    result.present = true;
    result.version = request.version;
    result.from = request.from;
    try {
        log("apply " + request.product + " " + request.from + " -> " + request.version + ", waiting for process " +
            std::to_string(request.pid));
        if (request.pid != 0 && !waitForProcessEnd(request.pid, kStudioExitTimeoutMs, clock)) {
            throw std::runtime_error("the app did not exit within 10 minutes");
        }
        if (!request.installRoot.empty()) waitForInstallFolder(request, clock, log);
        const OpenedInstaller installer = openInstaller(request.setup);
        if (installer.sha256 != request.sha256) {
            throw std::runtime_error("the downloaded installer changed on disk (SHA-256 " + installer.sha256 + ")");
        }
        log("running " + request.setup + " " + request.arguments);
        std::vector<std::string> argv{request.setup};
        argv.insert(argv.end(), request.argv.begin(), request.argv.end());
        result.exitCode = runOpenedInstaller(installer, argv);
        result.ok = result.exitCode == 0;
        if (!result.ok) {
            result.message = "installer exit code " + std::to_string(result.exitCode) + " (log: " + request.setupLog + ")";
        }
    } catch (const std::exception& error) {
        result.message = error.what();
        log("error: " + result.message);
    }
    result.time = sortableUtcTime(clock.wallNow());
    try {
        os_files::replaceFileContents(request.result, formatLastApply(result), 0600);
    } catch (const std::exception& error) {
        log(std::string("error: ") + error.what());
    }
    log(std::string("result ok=") + (result.ok ? "True" : "False") + " exit=" + std::to_string(result.exitCode));
    if (result.ok) {
        std::error_code ignored;
        fs::remove(request.setup, ignored);
    }
    std::error_code missing;
    if (request.relaunch && fs::is_regular_file(request.exe, missing)) {
        std::vector<std::string> argv{request.exe};
        argv.insert(argv.end(), request.exeArgv.begin(), request.exeArgv.end());
        const os_process::DetachedStart started = os_process::startDetached(argv, fs::path(request.exe).parent_path());
        if (started.pid < 0) {
            log("error: cannot relaunch " + request.exe + " (error " + std::to_string(started.error) + ")");
        } else {
            log("relaunched " + request.exe + " " + request.exeArguments);
        }
    }
    return result;
}

}  // namespace halcyte_update
