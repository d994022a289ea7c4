/*
 * Creates the shared state on first use, never frees it, and advances the processed-task counter
 * once the task has left the set of open ones.
 */
#include "cli/http_api_state.h"

namespace http_api {

HttpApiState& httpApiState() {
    static HttpApiState* state = new HttpApiState;  // the server thread outlives static teardown
    return *state;
}

void raiseTaskCounter(std::uint64_t taskId) {
    HttpApiState& state = httpApiState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.outstandingOpens.erase(taskId);
    }
    std::uint64_t seen = state.lastProcessedTaskId.load();
    // A failed exchange reloads seen, so a higher stored id ends the loop.
    while (taskId > seen && !state.lastProcessedTaskId.compare_exchange_weak(seen, taskId)) {
    }
}

}  // namespace http_api
