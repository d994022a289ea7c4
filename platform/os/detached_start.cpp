/*
 * Builds the argument array, the child's descriptor actions and its signal attributes, then hands
 * them to posix_spawn in one call. A failed start returns its error code; a successful one returns
 * the pid and leaves a detached thread waiting for the child.
 */
#include "platform/os/detached_start.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace os_process {

DetachedStart startDetached(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder) {
    DetachedStart result;
    if (argv.empty()) {
        result.error = ENOENT;
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // These pointers borrow from the strings in `argv`, which stay alive until the spawn has
    // returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child performs the actions in the order they are added: descriptor 1 must be open before
    // it is duplicated onto 2.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The folder change happens in the child before the program is executed, so a relative argv[0]
    // is looked up from the new folder.
    const std::string folder = workingFolder.string();
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    // Handlers and blocked signals of this process must not reach the program.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number directly instead of setting errno.
    const int failure = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        result.error = failure;
        return result;
    }
    result.pid = pid;
    // The pid is captured by value because the thread outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return result;
}

}  // namespace os_process
