/*
 * Builds a viewport's denoisers on a worker thread and hands each one over through a shared state.
 * The starter fills in a job and launches the worker, which builds NRD, then FSR, then optionally
 * probes NGX, doing the slow work unlocked and taking the mutex only to publish. A step's done
 * flag means that it is over, not that it succeeded: a failed build leaves a null pointer. The
 * state's owner must join the worker before letting go of the state.
 */
#include "denoise/denoiser_startup.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/process/log_stream.h"
#include "denoise/viewport_denoiser_choice.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string seconds(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool removed(sgpu::Device* device) { return device->getDeviceRemovedReason() != sgpu::hr::Ok; }

}  // namespace

void startupFsrRenderSize(std::uint32_t width, std::uint32_t height, std::uint32_t& renderWidth,
                          std::uint32_t& renderHeight) {
    renderWidth = fsrMaxRenderExtent(width);
    renderHeight = fsrMaxRenderExtent(height);
}

std::shared_ptr<DenoiserStartup> startDenoisersInBackground(sgpu::Device* device, std::uint32_t width,
                                                            std::uint32_t height, const std::filesystem::path& kernelFolder,
                                                            bool dlssProbeRan) {
    auto startup = std::make_shared<DenoiserStartup>();
    startup->width = width;
    startup->height = height;
    DenoiserStartupJob job;
    job.startup = startup;
    // The job holds its own reference, which keeps the device alive for as long as the worker uses
    // it.
    job.device = sgpu::Ref<sgpu::Device>::share(device);
    job.dlss = viewportDenoiserMode() != 2 && !dlssProbeRan;
    // The folders are read only by the NGX step, so they stay empty when it is not going to run.
    if (job.dlss) {
        job.ngxDataFolder = ngxDataFolder();
        job.kernelFolder = kernelFolder;
    }
    log_stream::writeLine(std::string("DENOISER STARTUP background nrd=1 dlss=") + (job.dlss ? "1" : "0"));
    // Held while the thread member is assigned: the worker may start at once, but it cannot
    // publish anything until the assignment is complete.
    std::lock_guard<std::mutex> lock(startup->mutex);
    startup->thread = std::thread(runDenoiserStartup, std::move(job));  // raises std::system_error
    return startup;
}

// Exceptions from the three build steps are caught here, because one that escaped a thread's body
// would end the whole process.
void runDenoiserStartup(DenoiserStartupJob job) {
    const Clock::time_point t0 = Clock::now();
    DenoiserStartup& s = *job.startup;
    std::string errorText;
    std::unique_ptr<NrdDenoiser> nrd;
    try {
        nrd = NrdDenoiser::create(job.device.get(), s.width, s.height, 0);
    } catch (const std::exception& e) {
        errorText = e.what();
    } catch (...) {
        errorText = "unknown error";
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.nrd = std::move(nrd);
        // Set after a failure too, with nrd null, so that a waiter is released and can tell the
        // two cases apart by the pointer.
        s.nrdDone = true;
    }
    s.changed.notify_all();
    const double nrdSeconds = secondsSince(t0);
    log_stream::writeLine(seconds("DENOISER STARTUP nrd_s=%.2f", nrdSeconds) +
                          (errorText.empty() ? "" : " failed (built on the UI thread later)"));

    std::unique_ptr<FsrUpscaler> fsr;
    // On a removed device the build is skipped, yet fsrDone is still set below with a null
    // upscaler.
    if (!removed(job.device.get())) {
        fsr = std::make_unique<FsrUpscaler>();
        FsrCreateParams p;
        startupFsrRenderSize(s.width, s.height, p.maxRenderWidth, p.maxRenderHeight);
        p.displayWidth = s.width;
        p.displayHeight = s.height;
        p.hdr = p.depthInverted = p.depthInfinite = p.autoExposure = p.dynamicResolution = true;
        p.debugChecking = false;
        try {
            fsr->create(job.device.get(), p);
            if (!fsr->isCreated()) fsr.reset();
        } catch (const std::exception& e) {
            fsr.reset();
            log_stream::writeLine(std::string("DENOISER STARTUP fsr failed: ") + e.what());
        } catch (...) {
            fsr.reset();
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fsr = std::move(fsr);
        // No notification follows this step; a sleeping waiter learns of it from the one at the
        // end.
        s.fsrDone = true;
    }
    // Subtracts the NRD time to get this step alone: 3.5 s since the start with 2.0 s for NRD logs
    // 1.50.
    log_stream::writeLine(seconds("DENOISER STARTUP fsr_s=%.2f", secondsSince(t0) - nrdSeconds));

    if (job.dlss) {
        if (removed(job.device.get())) {
            {
                // dlssDone stays false on this path, which tells the reader that ngx holds no
                // probe result.
                std::lock_guard<std::mutex> lock(s.mutex);
                s.deviceRemoved = true;
            }
            log_stream::writeLine("DENOISER STARTUP dlss skipped: GPU device removed");
        } else {
            NgxStatus status;
            try {
                status = initNgx(job.device.get(), job.ngxDataFolder, job.kernelFolder, ngxLogRequested());
            } catch (const std::exception& e) {
                // A default status reports nothing as available; the exception's text becomes the
                // reason shown for it.
                status = NgxStatus{};
                status.rrStatusText = e.what();
            } catch (...) {
                status = NgxStatus{};
                status.rrStatusText = "unknown error";
            }
            std::lock_guard<std::mutex> lock(s.mutex);
            s.ngx = status;
            s.dlssDone = true;
        }
    }
    {
        // Reached on every path, whatever failed before. After this the worker writes nothing more
        // to the shared state.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.allDone = true;
    }
    s.changed.notify_all();
    log_stream::writeLine(seconds("DENOISER STARTUP done s=%.2f", secondsSince(t0)));
}

// The thread is moved out under the lock but joined without it: the worker needs the same mutex to
// publish, so joining while holding it would deadlock. A second call finds an empty thread and
// returns.
void joinDenoiserStartup(DenoiserStartup& startup) {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(startup.mutex);
        thread = std::move(startup.thread);
    }
    if (thread.joinable()) thread.join();
}
