#pragma once
// Idle denoising of the studio viewport: when the view stops changing, a copy of the still
// frame (colour, albedo and normal) is denoised with OpenImageDenoise on a worker thread and
// faded in over the noisy image, again at rising sample counts while the view accumulates.
// Any change ends the still period (the epoch) and cancels the work in flight. The controller
// also manages the OIDN memory: created when idle denoising becomes due, filters released after
// a while of interaction, the device released on minimise or memory pressure.
//
// The controller runs on the UI thread and reaches the renderer through RendererPort.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "denoise/oidn_api.h"
#include "denoise/oidn_context.h"

namespace idle_denoise {

struct Settings {
    bool enabled = true;
    std::int32_t delayMs = 250;
    std::int32_t quality = 0;  // 0 high, 1 balanced, 2 fast
    std::int32_t fadeMs = 250;
    std::int32_t firstSamples = 0;  // 0..4; 0: the first milestone
    std::int32_t firstQuality = 0;
};

// The process-wide settings, built on first use (HALCYTE_IDLE_FIRST_SAMPLES, HALCYTE_IDLE_FIRST_QUALITY).
Settings& idleDenoiseSettings();
Settings settingsFromEnvironment();

// A still frame's planes as the renderer captured them (four floats per pixel each).
struct Capture {
    const float* colour = nullptr;
    const float* albedo = nullptr;
    const float* normal = nullptr;
    std::int32_t width = 0, height = 0;
    std::uint32_t samples = 0;
    std::uint64_t epoch = 0;
    bool hasImages() const { return colour && albedo && normal && width > 0 && height > 0; }
};

// The renderer's measures of the last applied result.
struct ApplyMetrics {
    float energy = 0, detailRatio = 1, change = 0;
    double detailShown = 0;
};

// What the controller reads from and asks of the renderer (the idle members and operations).
class RendererPort {
public:
    virtual ~RendererPort() = default;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual std::uint32_t sampleCount() const = 0;
    virtual bool idleActive() const = 0;
    virtual std::uint64_t idleEpoch() const = 0;
    virtual std::string idleRestartReason() const = 0;
    virtual bool textureRestart() const = 0;
    virtual void setIdleArmed(bool armed) = 0;
    virtual void setIdleCaptureRequested(bool requested) = 0;
    // The capture the last frame made on request (cleared by taking it).
    virtual Capture takePendingCapture() = 0;
    virtual Capture captureIdleImages() = 0;
    virtual bool applyIdleDenoised(const std::vector<float>& pixels, std::uint64_t epoch, const LightingSettings& lighting,
                                   float energyFloor, float detailFloor, bool continueFade) = 0;
    virtual bool presentIdleBlend(float t) = 0;
    virtual ApplyMetrics applyMetrics() const = 0;
};

struct Job {
    const float* colour = nullptr;
    const float* albedo = nullptr;
    const float* normal = nullptr;
    std::int32_t width = 0, height = 0;
    std::uint32_t samples = 0;
    std::uint64_t epoch = 0;
    std::int32_t quality = 0;
    std::shared_ptr<std::atomic<unsigned char>> cancel;
    bool warmup = false;
};

struct Result {
    std::vector<float> pixels;  // RGB
    std::uint64_t epoch = 0;
    std::uint32_t samples = 0;
    bool ok = false;
    std::string error;
    float energyGain = 1;
    double oidnMs = 0, jobMs = 0, setupMs = 0;
};

// The denoise a job asks of OpenImageDenoise (the worker's request; benchmarks time the same).
OidnFilterRequest filterRequest(const Job& job, std::int32_t maxMemoryMB);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Controller {
public:
    struct Impl;
    // Reads HALCYTE_OIDN_KEEP, HALCYTE_OIDN_RELEASE_MS and HALCYTE_IDLE_OIDN_MAX_MB; no thread yet.
    static Controller create(Clock clock = {});
    Controller();
    Controller(Controller&&) noexcept;
    Controller& operator=(Controller&&) noexcept;
    ~Controller();

    void configure(const Settings& settings);
    void setSessionFlags(bool minimised, bool vramPressure, bool vramHeadroom);
    void setAllowed(bool allowed);
    // Arms or disarms the renderer for the coming frame; true when idle denoising is due. The
    // frame that would bring the view to its sample limit is armed before the delay has passed:
    // resting, the view traces no later frame that could enter the idle state. The epoch's first
    // capture still waits for the delay.
    bool arm(RendererPort& renderer, bool wanted, bool restsAfterFrame = false);
    void update(RendererPort& renderer, const LightingSettings& lighting, bool idle);
    bool isBusy();
    void suspend(bool releaseMemory);
    void waitUntilInputCopied();
    std::string statusText();
    void shutdown();

    // Tests: the memory state (0 released, 1 device kept, 2 created) and a wait until the worker
    // has nothing running or pending (false on time-out).
    int memoryState() const;
    bool waitForWorker(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<Impl> impl_;
};

void setSlowFadeAllowed(bool allowed);
bool slowFadeEnabled();
bool detailHoldEnabled();
bool progressiveEnabled();
// The first entry of 4, 8, 16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048,
// then ×1.5, above n; 0 when there is none below 715827882.
std::uint32_t nextSampleMilestone(std::uint32_t n);
double fadeDurationMs(double base, float energy, bool slow);
// libOpenImageDenoise.so.2 next to the executable, loaded on the first call; kept for the process.
bool ensureOidnLoaded();

// The process-wide holder of the idle OIDN device; its device outlives controllers.
// Frees the device when the holder becomes free within waitMs.
bool releaseSharedDevice(std::int64_t waitMs);
// Tests: whether the holder has a device; the library the idle side uses (null: none), with the
// holder's context rebuilt over it.
bool sharedDeviceHasDevice();
void useIdleOidnForTests(const OidnApi* api);

}  // namespace idle_denoise
