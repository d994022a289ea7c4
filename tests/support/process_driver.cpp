/*
 * Starts a child with a chosen environment and working directory, feeds its input and drains both
 * outputs in one poll loop, then reaps it. The environment and argument helpers build string
 * vectors that runProcess keeps alive across the spawn, since the pointer arrays refer into them.
 * The remaining helpers prepare what a child sees or pick lines out of what it wrote. Scratch
 * folders hang off one static object, so they last until the process exits.
 */
#include "support/process_driver.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        // Split at the first '=', so "A=b=c" becomes name "A" with value "b=c". An entry without
        // '=' is dropped.
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Removal comes before setting, so a name listed in both ends up set.
    for (const auto& name : options.unsetEnv) env.erase(name);
    for (const auto& [k, v] : options.setEnv) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    return envStrings;
}

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // Each pointer aims into the string's own buffer, so neither the vector nor its strings may
    // change while the result is in use.
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
    std::vector<std::string> envStrings = childEnvironment(options);
    std::vector<char*> envp = nullTerminated(envStrings);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Taken only once argStrings is complete, because a later insert could move the strings. The
    // program itself is argv[0].
    std::vector<char*> argv = nullTerminated(argStrings);

    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the raw pipe ends out of the child. The copies dup2 makes on 0, 1 and 2
    // lack the flag and survive, so the child holds no write end of its own input that would hide
    // end of file.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The folder change happens before the program is executed, so a relative program path is
    // resolved from the new folder.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends. While it held a write end of an output
    // pipe, read would never report end of file and the loop below would run until the timeout.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }

    ProcessResult result;
    // With SIGPIPE ignored, writing to a child that has closed its input fails with EPIPE instead
    // of ending this process. The setting is process-wide and stays after the return.
    std::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int inFd = inPipe[1];
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could stall while the child itself waits for its
        // output to be read. Non-blocking, it takes what fits and the loop goes back to reading.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so under 1 ms left counts as expired. The
        // output read so far is kept, and the wait below then normally reports signal 9 and exit
        // code 137.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // Waits at most a second per round: with 120000 ms left it polls for 1000, with 250 left
        // for 250.
        int pr = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (pr < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Any error but a full pipe, such as EPIPE, gives up on the rest of the input by
                // marking it written, so the descriptor is closed just below.
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written >= options.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            bool isOut = fds[i].fd == outPipe[0];
            if (r > 0) {
                (isOut ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }
    // Still open when the child ended or timed out before taking all its input.
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // Reaps the child so that no zombie stays, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exitCode = 128 + result.signal;
    }
    return result;
}

std::string halcyteBinary() {
#ifdef HALCYTE_BIN
    return HALCYTE_BIN;
#else
    return "halcyte";
#endif
}

void isolateUserFolders(ProcessOptions& options, const std::string& home) {
    std::filesystem::create_directories(home + "/tmp");
    // Only the tmp folder is created; the others are just named. Entries of the same name already
    // in setEnv are replaced.
    for (const auto& [name, value] : std::map<std::string, std::string>{{"HOME", home},
                                                                        {"XDG_CONFIG_HOME", home + "/config"},
                                                                        {"XDG_DATA_HOME", home + "/data"},
                                                                        {"XDG_CACHE_HOME", home + "/cache"},
                                                                        {"XDG_STATE_HOME", home + "/state"},
                                                                        {"TMPDIR", home + "/tmp"}})
        options.setEnv[name] = value;
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // The length test rejects a prefix that matches only by running past the line's end:
        // "ab\n" does not match the line "ab".
        if (text.compare(at, prefix.size(), prefix) == 0 && end - at >= prefix.size())
            out.push_back(text.substr(at, end - at));
        // Steps over the newline, so a final "\n" adds no empty last line.
        at = end + 1;
    }
    return out;
}

std::string firstLineStarting(const std::string& text, const std::string& prefix) {
    const std::vector<std::string> lines = linesStarting(text, prefix);
    return lines.empty() ? std::string() : lines.front();
}

namespace {

// The test process's own scratch folder, removed when that process exits so that runs do not
// pile up in the temporary folder. A forked child that exits through `exit` leaves it alone.
struct ScratchFolder {
    // Must stay above path, whose initializer uses it.
    pid_t owner = getpid();
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("halcyte-tests-" + std::to_string(owner));
    ~ScratchFolder() {
        if (getpid() != owner) return;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string freshFolder(const std::string& name) {
    // Built on the first call and shared by later ones; its destructor runs at normal process
    // exit.
    static const ScratchFolder scratch;
    const std::filesystem::path& base = scratch.path;
    std::filesystem::path p = base / name;
    // Asking for the same name again wipes what the earlier call's folder held.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

}  // namespace test_support
