#include "ui/queue/render_job_child.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "platform/os/utf8_text.h"
#include "platform/wl/message_queue.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "ui/queue/render_workspace.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace render_queue {
namespace {

namespace fs = std::filesystem;

constexpr std::uintptr_t kPollTimer = 0x52C1;
constexpr std::uint32_t kPollMs = 100;

struct RenderJobChild {
    int pid = 0;
    int outputFd = -1;
    std::string lineBuffer, lastLine;
    fs::path folder, stopFile, output;
    bool stopRequested = false;
};
RenderJobChild g_child;
fs::path g_program;

void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
}

void takeLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    if (line.rfind("PROGRESS ", 0) == 0) {
        double value = 0;
        const char* first = line.c_str() + 9;
        if (std::from_chars(first, line.c_str() + line.size(), value).ec == std::errc()) {
            renderRunState().childProgress = std::clamp(value, 0.0, 1.0);
        }
        return;
    }
    g_child.lastLine = line;
    log_stream::writeLine("RENDER JOB " + line);
}

void readOutput() {
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(g_child.outputFd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        g_child.lineBuffer.append(piece, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = g_child.lineBuffer.find('\n')) != std::string::npos;) {
        std::string line = g_child.lineBuffer.substr(0, end);
        g_child.lineBuffer.erase(0, end + 1);
        takeLine(std::move(line));
    }
}

void finishChild(int exitCode) {
    RenderJobChild ended = std::move(g_child);
    g_child = RenderJobChild{};
    wl::killTimer(0, kPollTimer);
    ::close(ended.outputFd);
    removeFolder(ended.folder);
    RenderRunState& run = renderRunState();
    run.backgroundChild = false;
    run.childProgress = 0;
    setBackgroundRenderStop(nullptr);
    std::error_code error;
    const bool saved = exitCode == 0 && fs::is_regular_file(ended.output, error);
    ControlRenderStatus& status = controlRenderStatus();
    if (saved && status.controlRenderActive) status.file = ended.output.u16string();
    const std::string message =
        ended.lastLine.empty() ? "the render ended with exit code " + std::to_string(exitCode) : ended.lastLine;
    log_stream::writeLine(std::string("RENDER JOB ") + (ended.stopRequested ? "CANCELED " : saved ? "SAVED " : "FAILED ") +
                          ended.output.string() + " exit=" + std::to_string(exitCode));
    finishControlRender(saved, ended.stopRequested, utf8_text::toUtf16(message, utf8_text::Repair::eachSequence));
}

void pollChild(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) {
    if (g_child.pid <= 0) return;
    readOutput();
    int status = 0;
    const pid_t done = ::waitpid(g_child.pid, &status, WNOHANG);
    if (done != g_child.pid) return;
    readOutput();
    if (!g_child.lineBuffer.empty()) takeLine(std::exchange(g_child.lineBuffer, {}));
    finishChild(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The child reads the stop file and ends its render with what it has traced.
void stopChild() {
    if (g_child.pid <= 0 || g_child.stopRequested) return;
    g_child.stopRequested = true;
    std::ofstream(g_child.stopFile, std::ios::binary) << "stop\n";
    log_stream::writeLine("RENDER JOB STOP requested pid=" + std::to_string(g_child.pid));
}

// Forks and executes `argv`; the child's output lands on the returned pipe. An exec
// failure reaches the parent through a close-on-exec status pipe, so a child that never
// ran is told apart from one that ran and failed.
int spawn(const std::vector<std::string>& argv, int& outputFd) {
    int out[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("Cannot create the output pipe");
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("Cannot create the output pipe");
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execve(args[0], args.data(), environ);
        const int code = errno;
        (void)!::write(status[1], &code, sizeof code);
        ::_exit(127);
    }
    if (devnull >= 0) ::close(devnull);
    ::close(out[1]);
    ::close(status[1]);
    if (pid < 0) {
        const int code = errno;
        ::close(out[0]);
        ::close(status[0]);
        throw std::runtime_error(std::string("Cannot start the batch renderer: ") + std::strerror(code));
    }
    int code = 0;
    ssize_t n;
    do n = ::read(status[0], &code, sizeof code);
    while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        throw std::runtime_error("Cannot start the batch renderer " + argv[0] + ": " + std::strerror(code));
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    outputFd = out[0];
    return pid;
}

}  // namespace

std::vector<std::string> renderChildArguments(const fs::path& project, const RenderJobSpec& job, const fs::path& stopFile) {
    std::vector<std::string> args = {"--render", project.string(), job.output.string(), std::to_string(job.samples)};
    if (job.width > 0 && job.height > 0) {
        args.insert(args.end(), {"--resolution", std::to_string(job.width) + "x" + std::to_string(job.height)});
    }
    if (job.timeLimit > 0) {
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text, job.timeLimit);
        args.insert(args.end(), {"--time-limit", std::string(text, written.ptr)});
    }
    args.insert(args.end(), {"--progress", "--stop-file", stopFile.string()});
    return args;
}

void startRenderJobChild(const StudioProject& project, const RenderJobSpec& job) {
    if (g_child.pid > 0) throw std::runtime_error("A render child is already running");
    static unsigned serial = 0;
    const fs::path folder = storage::createProcessTempFolder() / ("control-render-" + std::to_string(++serial));
    try {
        std::error_code error;
        fs::remove_all(folder, error);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, error);
        const fs::path copy = folder / "render.pstudio";
        storage::writeStudioProjectFile(copy, project);
        if (::chmod(copy.c_str(), 0600) != 0) throw std::runtime_error("Cannot protect the render's project copy");
        std::vector<std::string> argv = renderChildArguments(copy, job, folder / "stop");
        const fs::path program = g_program.empty() ? executableFile() : g_program;
        argv.insert(argv.begin(), program.string());
        int outputFd = -1;
        const int pid = spawn(argv, outputFd);
        g_child = RenderJobChild{};
        g_child.pid = pid;
        g_child.outputFd = outputFd;
        g_child.folder = folder;
        g_child.stopFile = folder / "stop";
        g_child.output = job.output;
    } catch (...) {
        removeFolder(folder);
        throw;
    }
    RenderRunState& run = renderRunState();
    run.backgroundChild = true;
    run.childProgress = 0;
    setBackgroundRenderStop(stopChild);
    wl::setTimer(0, kPollTimer, kPollMs, pollChild);
    log_stream::writeLine("RENDER JOB START pid=" + std::to_string(g_child.pid) + " output=" + job.output.string());
}

void setRenderChildProgram(const fs::path& program) { g_program = program; }

bool resumeRenderJobChildPolling() {
    if (g_child.pid <= 0) return false;
    wl::setTimer(0, kPollTimer, kPollMs, pollChild);
    return true;
}

StopAndSaveAnswer requestRenderJobStopAndSave() {
    if (g_child.pid <= 0 || g_child.stopRequested || g_child.stopFile.empty()) return StopAndSaveAnswer::Nothing;
    std::ofstream file(g_child.stopFile, std::ios::binary | std::ios::trunc);
    file << "stop";
    file.close();
    if (!file) return StopAndSaveAnswer::Unreachable;
    g_child.stopRequested = true;
    log_stream::writeLine("RENDER STOP AND SAVE child");
    return StopAndSaveAnswer::Asked;
}

int renderJobChildPid() { return g_child.pid; }

}  // namespace render_queue
