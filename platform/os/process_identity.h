#pragma once
// Process identity from /proc: whether a process id names a running process, when
// that process started (so a reused id can be told apart), the processes running
// now, and the milliseconds since system start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os_process {

enum class ProcessState {
    Running,  // the process exists and has not exited
    Gone,     // no such process, or it has exited and waits to be reaped
    NoAccess  // it exists, but may not be inspected
};

ProcessState processState(std::uint32_t pid);

// The process's start time as a FILETIME count (boot time plus the start tick of
// /proc/<pid>/stat); none when it cannot be read. Two reads for the same process
// give the same value.
std::optional<std::uint64_t> processStartFileTime(std::uint32_t pid);

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;  // the command name (/proc/<pid>/comm), at most 15 bytes
    std::uint32_t parentPid = 0;
    std::uint32_t uid = 0;  // the owner of /proc/<pid>: the process's effective user
};

// Every process visible in /proc; none when /proc cannot be listed.
std::optional<std::vector<ProcessEntry>> listProcesses();

// Milliseconds since system start, suspended time included.
std::uint64_t millisecondsSinceBoot();

}  // namespace os_process
