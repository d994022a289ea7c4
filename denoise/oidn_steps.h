#pragma once
// The OpenImageDenoise work of a batch render that runs beside the trace: the prestart
// thread's body (create the process's device, then run one filter on a zero image of the
// frame's size so the first real denoise finds a warm device), the guarded step worker that
// runs one OIDN call on a thread of its own, and the caller's wait for it with a deadline.
// The OIDN context itself is reached through `OidnDevice`, so these run without it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the prestart and the steps ask of the process's OIDN context.
struct OidnDevice {
    // True when the context already holds a device.
    std::function<bool()> hasDevice;
    // Creates it (the CPU when OIDN_DEFAULT_DEVICE is "cpu", else automatic); false with the error.
    std::function<bool(bool preferCpu, std::string& error)> createDevice;
    std::function<std::string()> description;
    // One "RT" filter run: 4-float colour, optional albedo and normal guides (4 floats each),
    // HDR on, automatic input scale, clean guides; false with the error. Reports the setup time.
    std::function<bool(const std::vector<float>& colour, const float* albedo, const float* normal, int width,
                       int height, std::vector<float>& output, double& setupMs, std::string& error)>
        runFilter;
};

// The process-wide prestart state: every field under the mutex, the condition notified on change.
struct OidnPrestart {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool cancelled = false;  // a denoise began before any size was given
    bool requested = false;  // a frame size has been given
    int width = 0, height = 0;
    bool guides = false;
};

// The body of the prestart thread; sets `done` and notifies however it ends. The wait for a
// size lasts at most `waitLimit` (1,800 s in a render).
void oidnPrestartThread(OidnPrestart& state, const OidnDevice& device, bool preferCpu,
                        std::chrono::milliseconds waitLimit = std::chrono::seconds(1800));

// OIDN_DEFAULT_DEVICE is "cpu" in any letter case.
bool oidnPreferCpu();

// The state one guarded step shares with the thread that waits for it.
struct OidnStepState {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool ok = false;
    std::string message;
};

// Runs the step on the calling thread (the worker's body): an exception becomes the message
// with a false result; the result is stored once, under the mutex, and waiters are woken.
void guardedStepWorker(const std::shared_ptr<OidnStepState>& state, const std::function<bool(std::string&)>& step);

// Called with the state's lock held: true when the step finished before `seconds` passed
// (0, a negative value or NaN: the current done flag at once). Never extends the deadline.
bool waitForOidnStep(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, double seconds,
                     const OidnStepState& state);
