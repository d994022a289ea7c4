#pragma once
// SIGINT and SIGTERM during a batch render post a quit message to the batch thread's
// message queue, so the render loop ends with "Batch render interrupted" between two
// samples and nothing is left half-written.

namespace batch {

// While an object lives, the two signals are caught for the thread that made it.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};

}  // namespace batch
