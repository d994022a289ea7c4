// `studio launch`: starts the program as a studio in a session of its own, so that it
// outlives the command line, and waits until its control channel answers a ping.
#include "app/process/executable_path.h"
#include "cli/cli_main.h"  // circle: cli_main runs this command, which answers through cli_main's helpers

#include "storage/control_folder.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the studio
// inherits the command's whole environment.
extern char** environ;

namespace cli_main {

namespace {

// Handed to each ping separately. The overall deadline is checked only between rounds, so a ping
// already under way can carry the wait past it.
constexpr std::chrono::milliseconds kPingTimeout{5000};

// Relative paths count from the command's own working directory. The folding is done on the text
// alone, without looking at symbolic links: in /work, "scenes/../a" becomes "/work/a".
std::filesystem::path absolutePath(const std::string& text) {
    return std::filesystem::absolute(std::filesystem::path(text)).lexically_normal();
}

// posix_spawn's file actions and attributes, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // True only while both objects are initialised; the destructor relies on it.
    bool ready = false;
    SpawnSetup() {
        ready = posix_spawn_file_actions_init(&actions) == 0;
        // If the second initialisation fails, the first is undone here, because the destructor
        // skips everything when ready is false.
        if (ready && posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            ready = false;
        }
    }
    ~SpawnSetup() {
        if (!ready) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

// Failures up to and including the spawn are raised as Failure; from then on they are reported
// through output and the exit code is returned.
int launchStudio(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output) {
    const double timeoutSeconds = parsed.timeoutSeconds(180.0);
    // These strings own the text that argv points into later, so nothing may be added or changed
    // once argv is built.
    std::vector<std::string> words = {executableFile().string()};
    if (const auto project = parsed.positionals.find("project"); project != parsed.positionals.end()) {
        const std::filesystem::path path = absolutePath(project->second);
        // Checked before the spawn, so that a mistyped path fails at once. stat follows symbolic
        // links: a link to a regular file passes, a folder does not.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            throw Failure(kExitFailed, "not_found", "no such file: " + path.string());
        }
        words.push_back(path.string());
    }
    if (parsed.hasOption("live-port")) words.push_back("--live-port=" + parsed.options.at("live-port"));

    // -1 means that no log was asked for; the later branches and closes test for it.
    int log = -1;
    if (parsed.hasOption("log")) {
        const std::filesystem::path path = absolutePath(parsed.options.at("log"));
        // An existing log is emptied. Close-on-exec keeps this descriptor itself out of the
        // studio; the duplicates made on its standard streams do not carry the flag.
        log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) throw Failure(kExitFailed, "failed", "the log file could not be created");
    }
    SpawnSetup setup;
    // The studio reads nothing from us; its output goes to the log, else nowhere, so that a
    // caller reading our standard output to its end is not held open by the studio.
    bool handedOver = setup.ready &&
                      posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
    // Both streams are duplicates of one descriptor and share one file offset, so errors and
    // normal output follow each other instead of overwriting.
    if (log >= 0) {
        handedOver = handedOver && posix_spawn_file_actions_adddup2(&setup.actions, log, STDOUT_FILENO) == 0 &&
                     posix_spawn_file_actions_adddup2(&setup.actions, log, STDERR_FILENO) == 0;
    } else {
        // File actions run in the order they were added, so standard output must be opened before
        // it is duplicated onto standard error.
        handedOver = handedOver &&
                     posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
                     posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO) == 0;
    }
    // A session of its own: no terminal's hang-up or interrupt reaches the studio.
    sigset_t none;
    sigset_t defaults;
    // Blocked and ignored signals survive an exec. The empty mask unblocks everything for the
    // studio, and SIGPIPE returns to its default even if this process ignores it.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The mask and the default set take effect only because their flags are set here too.
    handedOver = handedOver &&
                 posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                 POSIX_SPAWN_SETSIGDEF) == 0 &&
                 posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&setup.attributes, &defaults) == 0;
    if (!handedOver) {
        if (log >= 0) ::close(log);
        throw Failure(kExitFailed, "failed", "the log file could not be handed to the studio");
    }

    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] is used as a path, with no search through PATH. The error number is the return
    // value, not errno.
    const int spawned = posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    // The child holds its own duplicates by now, so this copy is closed whether or not the spawn
    // succeeded.
    if (log >= 0) ::close(log);
    if (spawned != 0) throw Failure(kExitFailed, "failed", "the studio could not be started");

    const WaitClock& clock = waitClock();
    const auto deadline =
        clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    const auto studioPid = static_cast<std::uint32_t>(pid);
    cli_protocol::Parsed ping;
    for (const cli_protocol::CommandSpec& row : cli_protocol::commandTable) {
        if (std::string_view(row.name) == "studio.ping") ping.command = &row;
    }
    // Each round looks for an exit, then pings, then checks the deadline. A studio that died is
    // therefore reported as such, and even a zero timeout gets one full round.
    for (;;) {
        int status = 0;
        pid_t ended = 0;
        do {
            ended = ::waitpid(pid, &status, WNOHANG);
        } while (ended < 0 && errno == EINTR);
        if (ended == pid) {
            // Follows the shell convention: a normal exit with 3 gives 3, while death by signal 9
            // gives 128 + 9 = 137.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return reportFailure(output, kExitFailed, "failed",
                                 "the studio exited with code " + std::to_string(code) +
                                     " before its control channel answered");
        }
        const std::filesystem::path file = control_server::discoveryFilePath(studioPid);
        // An empty path or an unreadable entry is not an error here; the round just goes on to the
        // deadline check.
        if (std::optional<StudioEntry> entry = file.empty() ? std::nullopt : readStudioEntry(file)) {
            try {
                callStudio(*entry, ping, kPingTimeout);
                return printResult(output, "{\"pid\":" + std::to_string(entry->pid) + ",\"port\":" +
                                               std::to_string(entry->port) + "}");
            } catch (const Failure&) {
                // Not answering yet: the studio may still be starting.
            }
        }
        // The studio is not stopped on a timeout; the message gives its pid so that the user can
        // find it.
        if (clock.now() >= deadline) {
            return reportFailure(output, kExitBusy, "timeout",
                                 "the studio (pid " + std::to_string(pid) +
                                     ") started but its control channel did not answer in time");
        }
        pollPause();
    }
}

}  // namespace cli_main
