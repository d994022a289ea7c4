#include "xvfb_server.h"

#include "support/process_driver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

XvfbServer::XvfbServer(const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // The server holds none of the test's own streams: a test that aborts leaves it running,
    // and a server holding ctest's output pipe would keep ctest waiting for the end.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv = test_support::nullTerminated(args);
    pid_t pid;
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) {
        display_ = ":" + number;
        connection_ = XOpenDisplay(display_.c_str());
        // No key repeats: a test's key press is one press however long the server takes to
        // see its release. A server starved on a busy machine would otherwise repeat a key
        // whose release it had not read yet, and the repeat would reach whatever window
        // opened next.
        if (connection_) {
            XAutoRepeatOff(static_cast<Display*>(connection_));
            XSync(static_cast<Display*>(connection_), False);
        }
    }
}

XvfbServer::~XvfbServer() {
    if (connection_) XCloseDisplay(static_cast<Display*>(connection_));
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // A server the signal finds between two waits for its clients may sleep on in the next
        // wait without ending (seen on a crowded machine): after two seconds it is killed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
}

std::uint32_t XvfbServer::rootPixel(int x, int y) {
    if (!connection_) return 0;
    Display* d = static_cast<Display*>(connection_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::uint32_t p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

std::vector<std::uint32_t> XvfbServer::rootPixels(int left, int top, int width, int height) {
    std::vector<std::uint32_t> out;
    if (!connection_ || width <= 0 || height <= 0) return out;
    Display* d = static_cast<Display*>(connection_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

namespace {
std::string onPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return name;
}
}  // namespace

int XvfbServer::run(const std::string& name, const std::vector<std::string>& args, std::string* out) {
    std::string program = onPath(name);
    test_support::ProcessOptions options;
    options.setEnv["DISPLAY"] = display_;
    // A root screenshot (`import`) takes many seconds on a crowded machine; the limit only
    // stops a tool that hangs, and one stopped part way leaves a half-written picture.
    options.timeout = std::chrono::seconds(60);
    test_support::ProcessResult r = test_support::runProcess(program, args, options);
    if (out) *out = r.out;
    return r.exitCode;
}
