#pragma once
// Runs a program as a child process with pipes on all three standard streams and
// collects what it wrote. For tests that drive the real `halcyte` binary.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    int exitCode = -1;     // exit status, or 128 + signal number when killed by a signal
    int signal = 0;        // the terminating signal, 0 when the process exited
    std::string out;       // standard output
    std::string err;       // standard error
    bool timedOut = false;
};

struct ProcessOptions {
    std::string input;                                // written to standard input, then closed
    std::map<std::string, std::string> setEnv;        // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;                // removed from the environment
    std::string workingDirectory;                     // empty: the current one
    std::chrono::milliseconds timeout{120000};        // killed (SIGKILL) after this long
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The environment a child is started with: this process's own, changed as `options`
// says, as sorted "NAME=value" strings.
std::vector<std::string> childEnvironment(const ProcessOptions& options);

// Pointers into `strings` followed by a null, for argv and envp (`strings` must outlive them).
std::vector<char*> nullTerminated(std::vector<std::string>& strings);

// The halcyte binary this test tree was built with.
std::string halcyteBinary();

// Points HOME, the XDG folders and TMPDIR of a child into `home` (made if missing), so that it
// reads and writes no real user folder.
void isolateUserFolders(ProcessOptions& options, const std::string& home);

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix);
// The first such line, or "" when there is none.
std::string firstLineStarting(const std::string& text, const std::string& prefix);

// A fresh empty folder in this test process's scratch folder (removed first if it exists);
// the scratch folder goes when the process exits.
std::string freshFolder(const std::string& name);

}  // namespace test_support
