/*
 * Holds two process-wide lists of callbacks that other layers register, and runs each list in
 * registration order.
 */
#include "gpu/release_steps.h"

#include <mutex>
#include <vector>

namespace gpu {

namespace {

struct Steps {
    std::mutex mutex;
    std::vector<std::function<void()>> shared;
    std::vector<std::function<void(sgpu::Device*)>> deviceLoss;
};

Steps& steps() {
    static Steps s;
    return s;
}

}  // namespace

void addSharedStateReleaseStep(std::function<void()> step) {
    std::lock_guard<std::mutex> lock(steps().mutex);
    steps().shared.push_back(std::move(step));
}

void addDeviceLossReleaseStep(std::function<void(sgpu::Device*)> step) {
    std::lock_guard<std::mutex> lock(steps().mutex);
    steps().deviceLoss.push_back(std::move(step));
}

void runSharedStateReleaseSteps() {
    std::vector<std::function<void()>> list;
    {
        std::lock_guard<std::mutex> lock(steps().mutex);
        // Copied so the steps run without the mutex: a step may add another without deadlock, and
        // the addition takes effect on the next run.
        list = steps().shared;
    }
    for (const auto& step : list) step();
}

void runDeviceLossReleaseSteps(sgpu::Device* device) {
    std::vector<std::function<void(sgpu::Device*)>> list;
    {
        std::lock_guard<std::mutex> lock(steps().mutex);
        // Copied for the same reason as in runSharedStateReleaseSteps.
        list = steps().deviceLoss;
    }
    for (const auto& step : list) step(device);
}

}  // namespace gpu
