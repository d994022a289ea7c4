#pragma once
// SIGINT and SIGTERM during a batch render post a quit message to the batch thread's
// message queue, so the render loop ends with "Batch render interrupted" between two
// samples and nothing is left half-written; a loop that waits on its input (the serve loop)
// watches the watch's descriptor instead.

namespace batch {

// While an object lives, the two signals are caught for the thread that made it.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // A descriptor that turns readable once a signal arrived (for loops that wait on input
    // instead of pumping messages); -1 when the watch could not be set up.
    int descriptor() const;
};

// Whether the descriptor of an InterruptWatch is readable now (false for -1).
bool interruptArrived(int descriptor);

}  // namespace batch
