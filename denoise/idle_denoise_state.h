#pragma once
// The state an idle-denoise controller shares with its worker thread (idle_denoise.cpp and
// idle_denoise_worker.cpp only).

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "denoise/idle_denoise.h"  // circle: Controller::Impl is nested in the controller it holds the state of
#include "denoise/oidn_context.h"

namespace idle_denoise {

using TimePoint = std::chrono::steady_clock::time_point;

struct Controller::Impl {
    std::weak_ptr<Controller::Impl> self;
    Clock clock;
    Settings settings{true, 250, 0, 250, 0, 0};

    // Epoch tracking.
    TimePoint stillSince{}, enteredAt{};
    bool stillValid = false;
    std::uint64_t currentEpoch = 0;
    std::uint32_t lastCaptureSamples = 0, lastSamples = 0;

    // Worker handshake, under mutex.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Job> pendingJob;
    std::optional<Result> result;
    bool running = false, stop = false, releaseDeviceRequested = false, releaseFiltersRequested = false;
    bool copyingInput = false;
    bool releasing = false;  // the worker is releasing memory
    std::shared_ptr<std::atomic<unsigned char>> cancel;
    std::thread worker;
    std::string deviceText = "not started";

    // Memory.
    int memoryState = 0;
    bool memoryCreated = false;
    double releaseMs = 3000, notIdleSinceMs = -1;
    bool keep = false, minimised = false, vramPressure = false, vramHeadroom = true, idleDue = false, allowed = true;
    std::int32_t maxMemoryMB = 0;

    // Device.
    std::atomic<bool> deviceUnavailable{false};
    bool deviceLogged = false;

    // Showing and fade.
    bool showing = false;
    TimePoint fadeStart{}, fadeEnd{}, captureAt{}, captureRequestedAt{};
    std::uint32_t fadeSamples = 0, blendSteps = 0;
    double fadeDurationMs = 0, uiBlendMs = 0, captureMs = 0;
    bool captureRequested = false;
    std::uint64_t shownEpoch = 0;
    std::uint32_t shownSamples = 0;

    TimePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
    double nowMs() const { return std::chrono::duration<double, std::milli>(now().time_since_epoch()).count(); }
    void setMemoryState(int target, const char* reason, std::int32_t width, std::int32_t height);
    void cancelCurrent();
    void ensureWorker();
    void submitJob(Job job);
};

// The worker thread's body and one job on the holder's context.
void workerMain(std::shared_ptr<Controller::Impl> state);
void runJob(Job& job, OidnContext& oidn, std::uint64_t& warmupKey, Result& result, Controller::Impl& state);
std::uint64_t warmupKeyOf(std::int32_t width, std::int32_t height, std::int32_t quality);

}  // namespace idle_denoise
