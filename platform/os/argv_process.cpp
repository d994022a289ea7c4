#include "platform/os/argv_process.h"

#include "platform/os/child_process.h"

#include <stdexcept>

namespace os_process {

int runWithOutput(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onOutput) {
    if (argv.empty()) return -1;
    // The same start as every helper: its own group, and it dies with this process.
    ChildProcess child = spawnWithPipe(argv);
    if (child.failure == SpawnFailure::pipe) throw std::runtime_error("Cannot create the output pipe");
    if (child.pid < 0) return -1;
    std::string chunk;
    while (readWaiting(child.outputFd, chunk)) {
        if (onOutput) onOutput(chunk);
        chunk.clear();
    }
    const int pid = child.pid;
    closeOutput(child);
    return waitExit(pid, -1).value_or(1);
}

}  // namespace os_process
