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
// delivered; none at the end of the input or on a read error, nor once the interrupt
// descriptor (an InterruptWatch's, -1 none) turns readable, also while a read waits.
class LineReader {
public:
    explicit LineReader(int fd, int interruptFd = -1) : fd_(fd), interruptFd_(interruptFd) {}
    std::optional<std::string> next();
    bool interrupted() const { return interrupted_; }

private:
    int fd_;
    int interruptFd_;
    std::string buffer_;
    bool ended_ = false;
    bool interrupted_ = false;
};

// Answers 0 when the input ends or "quit" arrives. A lost GPU device answers its request
// with "FRAME FAILED" and then throws, so the parent starts a fresh child. SIGINT or SIGTERM
// (the interrupt descriptor) ends the loop at once, while it waits or after the request in
// hand, with "Batch render interrupted".
int serveFrameRequests(BatchRun& run, int inputFd = 0, int interruptFd = -1);

}  // namespace batch
