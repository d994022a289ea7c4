#pragma once
// Waiting for the GPU: short slices that notice a removed device, progress lines for long
// waits, and a watchdog that gives up on a submission no real frame could take.

#include <cstdint>
#include <functional>

#include "platform/sgpu/sgpu.h"

namespace gpu {

// The fence was already signalled with `target` on its queue and the event armed for it.
// Returns the milliseconds waited. Throws DeviceLost on a lost device and runtime_error
// when the watchdog (HALCYTE_GPU_WATCHDOG_S, default 600 s, plus 60 s per GiB submitted) fires.
double waitForFence(sgpu::Device* device, sgpu::Fence* fence, std::uint64_t target, sgpu::Event* event,
                    const char* label, std::uint64_t submittedBytes);

// Seconds since a wait began; tests hand in their own clock (empty: the steady clock).
void setFenceWaitClock(std::function<double(double realSeconds)> clock);

// The watchdog limit in seconds for one wait; 0 means none.
double watchdogLimitSeconds(std::uint64_t submittedBytes);

// A thread that owns windows keeps showing what arrives for them while it waits on the GPU.
// While one of these lives on a thread, wakeFenceWait() from any thread wakes that thread's
// fence wait (or its next one, when it waits on none) to run `serve` there, and the wait goes
// on. Fence waits on other threads are never woken. One thread holds one at a time.
class FenceWaitService {
public:
    explicit FenceWaitService(std::function<void()> serve);
    ~FenceWaitService();
    FenceWaitService(const FenceWaitService&) = delete;
    FenceWaitService& operator=(const FenceWaitService&) = delete;
};

// Something arrived for the serving thread: callable from any thread, never blocks on a wait.
void wakeFenceWait();

}  // namespace gpu
