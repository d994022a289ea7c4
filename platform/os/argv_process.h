#pragma once
// Runs a program from an argument array (never through a shell), with standard input on
// the null device and standard output and error on one pipe that the caller reads. The
// child leads its own process group and dies with the thread that started it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os_process {

// argv[0] is the program's path. Every chunk the child writes goes to `onOutput`. Answers the
// exit code (128 + the signal number when a signal ended it), or -1 when it cannot start.
// Throws std::runtime_error "Cannot create the output pipe" when the pipe cannot be made.
int runWithOutput(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onOutput);

}  // namespace os_process
