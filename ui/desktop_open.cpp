#include "ui/desktop_open.h"

#include "app/process/log_stream.h"
#include "platform/os/helper_script.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace desktop_open {
namespace {

// How long the studio waits for the opener's answer before it counts it as started.
constexpr auto kOpenerWait = std::chrono::seconds(3);

}  // namespace

std::filesystem::path desktopOpenerPath() { return os_process::searchAbsolutePath("xdg-open"); }

std::vector<std::string> childEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("HALCYTE_LIVE_PENDING=")) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

bool openWithDesktop(const std::string& target) {
    std::filesystem::path opener = desktopOpenerPath();
    if (opener.empty()) {
        log_stream::writeLine("DESKTOP OPEN failed reason=no-opener");
        return false;
    }
    std::string program = opener.string();
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return false;

    auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running: it started; the child is reaped when it ends.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace desktop_open
