#pragma once
// A child process that keeps running while a test talks to it: its standard input
// and output are pipes, its lines are read as they come, and the test decides when
// it ends (closing its input, or killing it).

#include "support/process_driver.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class LiveProcess {
public:
    // Starts `program` with `args`; the environment is changed as ProcessOptions says
    // (its input and timeout are not used). Standard error is shared with the test.
    LiveProcess(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options = {});
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    ~LiveProcess();  // kills and reaps the process if it still runs

    pid_t pid() const { return pid_; }

    // The first output line not returned before that starts with `prefix` (all lines are kept in
    // lines()); none when the output ends or the time runs out first.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    const std::vector<std::string>& lines() const { return lines_; }
    // The place in lines() of the first line at or after `from` that starts with `prefix`,
    // taken or not (and not taken by this); none when the output ends or the time runs out
    // first. A test that acted on the process waits here for lines written after the answer
    // to its action, never for lines the process wrote before it.
    std::optional<std::size_t> waitForLineFrom(std::size_t from, const std::string& prefix,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Writes to the process's standard input (false when it is closed or the write fails).
    bool writeInput(const std::string& text);
    void closeInput();
    // Sends the signal and waits; or, for signal 0, just waits. Answers the exit code
    // (128 + signal when killed).
    int finish(int signal = 0);

private:
    // Reads what the process wrote until the deadline: false when nothing more came.
    bool readMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;  // lines already returned by waitForLine
};

// The path of the running test binary, for tests that start a second copy of it.
std::string selfBinary();

}  // namespace test_support
