#pragma once
// A child process started from an argument array (never through a shell): standard input
// on /dev/null, standard output and error on one close-on-exec, non-blocking pipe that the
// caller reads without waiting (or a file). The child leads a process group of its own, so ending the
// group ends whatever it started, and it dies with the thread that started it unless asked otherwise.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os_process {

enum class SpawnFailure { none, pipe, start };

struct ChildProcess {
    int pid = -1;       // also the process group; -1 when nothing runs
    int outputFd = -1;  // read end of standard output and error; -1 when none
    SpawnFailure failure = SpawnFailure::none;  // why pid is -1 after spawnWithPipe
    int inputFd = -1;   // write end of standard input when asked for (close-on-exec); -1 when none
    std::string error;  // when pid is -1: the system's words for why ("No such file or directory")
};

struct SpawnOptions {
    std::filesystem::path workingFolder;  // empty: the caller's
    int niceIncrement = 0;                // > 0 lowers the child's priority
    bool inputPipe = false;               // standard input from a pipe the caller writes
    // Non-empty: standard output and error go to this file (made anew, owner-only) instead of
    // a pipe, and the record's outputFd stays -1.
    std::filesystem::path outputFile;
    // With outputFile: append to it (created owner-only when missing) instead of making it anew.
    bool appendOutput = false;
    // False: the child goes on after the thread that started it has ended (a publish whose
    // package should still appear after the studio closed).
    bool endsWithStarter = true;
};

// argv[0] is the program's path. Answers a child with pid -1 when the pipe or the process
// cannot be made (nothing is left open then).
ChildProcess spawnWithPipe(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Appends what the pipe holds now (FIONREAD, at most 4096 bytes a read) without blocking.
// Answers false once the pipe reports its end or an error.
bool readAvailable(int fd, std::string& into);
// Waits until the pipe holds something, then appends at most 4096 bytes. Answers false at
// the pipe's end or on an error.
bool readWaiting(int fd, std::string& into);

// The exit code when the child has ended (128 + signal for a signal), nothing while it runs.
// Reaps the child; call it until it answers. With `endGroup`, whatever the child left
// running in its group is ended before the child is reaped (while its id cannot be reused).
std::optional<int> pollExit(int pid, bool endGroup = false);
// Waits up to `timeoutMs` (< 0: without limit) for the child; nothing when it still runs.
std::optional<int> waitExit(int pid, int timeoutMs, bool endGroup = false);
// Waits without limit until the child has ended, leaving it unreaped (its id stays taken);
// false when it is not a child of this process.
bool awaitEnd(int pid);
// Ends the child's whole process group at once (SIGKILL).
void killGroup(int pid);
// Sends `signal` to the child's whole process group (SIGTERM asks it to end cleanly).
void signalGroup(int pid, int signal);
// Writes all of `bytes` to a child's input pipe; false when not everything could be written.
bool writeInput(int fd, std::string_view bytes);
// Closes the pipes (when open) and marks the record empty; does not touch the process.
void closeOutput(ChildProcess& child);

}  // namespace os_process
