#pragma once
// The serve loop of `--render … --serve`: after the command-line render the process keeps
// its scene and renderer and renders one final frame per JSON request line read from
// standard input, answering each non-empty line with "FRAME SAVED …" or "FRAME FAILED …".

#include <functional>
#include <optional>
#include <string>

#include "batch/batch_run.h"

namespace batch {

// Reads one line from a descriptor without the line feed; a last line without one is still
// delivered; none at the end of the input or on a read error.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> next();

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

// Answers 0 when the input ends or "quit" arrives. A lost GPU device answers its request
// with "FRAME FAILED" and then throws, so the parent starts a fresh child.
int serveFrameRequests(BatchRun& run, int inputFd = 0);

}  // namespace batch
