#pragma once
// The background start-up of a studio renderer's viewport denoisers: one worker builds the
// real-time denoiser, then the FSR3 upscaler, then initialises NGX and probes DLSS, so that
// the UI thread never waits for these slow steps. The renderer adopts the results piece by
// piece under the state's mutex.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "denoise/fsr_upscaler.h"
#include "denoise/ngx_runtime.h"
#include "denoise/nrd_denoiser.h"
#include "platform/sgpu/sgpu.h"

// Shared by the renderer and the start-up thread; freed when both have let go.
struct DenoiserStartup {
    std::mutex mutex;
    std::condition_variable changed;  // after the NRD step and at the end
    bool nrdDone = false, allDone = false;
    std::unique_ptr<NrdDenoiser> nrd;
    std::unique_ptr<FsrUpscaler> fsr;
    bool fsrDone = false;
    NgxStatus ngx;
    bool dlssDone = false;
    std::uint32_t width = 0, height = 0;
    bool deviceRemoved = false;  // the thread found the device removed
    std::thread thread;
};

// What the thread is handed; freed by the thread when it ends.
struct DenoiserStartupJob {
    std::shared_ptr<DenoiserStartup> startup;
    sgpu::Ref<sgpu::Device> device;
    bool dlss = false;
    std::filesystem::path ngxDataFolder, kernelFolder;
};

// Starts the thread for a renderer of width × height: dlss when the viewport denoiser choice
// is not the own denoiser and this renderer's DLSS probe has not run yet. Logs
// "DENOISER STARTUP background nrd=1 dlss=…". Raises the thread-creation error.
std::shared_ptr<DenoiserStartup> startDenoisersInBackground(sgpu::Device* device, std::uint32_t width,
                                                            std::uint32_t height, const std::filesystem::path& kernelFolder,
                                                            bool dlssProbeRan);
// The thread's body.
void runDenoiserStartup(DenoiserStartupJob job);
// The renderer's teardown: joins the thread when it is still joinable.
void joinDenoiserStartup(DenoiserStartup& startup);
// The FSR maximum render size the start-up builds for a display size.
void startupFsrRenderSize(std::uint32_t width, std::uint32_t height, std::uint32_t& renderWidth,
                          std::uint32_t& renderHeight);
