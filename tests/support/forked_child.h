#pragma once
// Runs a function in a forked child of the test process with its standard output and
// error on pipes, for behaviour that ends or kills a process (crashes, forced exits).

#include <functional>
#include <string>

namespace test_support {

struct ForkedResult {
    int exitCode = -1;  // the exit status, -1 when killed by a signal
    int signal = 0;     // the terminating signal, 0 when the child exited
    int pid = 0;
    std::string out;
    std::string err;
};

// The child runs `body` and exits with what it returns (through _exit, no teardown).
ForkedResult runForked(const std::function<int()>& body);

}  // namespace test_support
