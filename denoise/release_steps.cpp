/*
 * Registers release callbacks with the GPU core, at most once per process however often it is
 * called.
 */
#include "denoise/release_steps.h"

#include <mutex>

#include "denoise/idle_denoise.h"
#include "denoise/ngx_runtime.h"
#include "gpu/release_steps.h"

void installDenoiserReleaseSteps() {
    static std::once_flag once;
    std::call_once(once, [] {
        gpu::addSharedStateReleaseStep([] {
            shutdownNgxIfUnused();
            idle_denoise::releaseSharedDevice(2000);
        });
        gpu::addDeviceLossReleaseStep([](sgpu::Device* device) {
            // Losing another device leaves the runtime running.
            if (isNgxDevice(device)) shutdownNgx();
        });
    });
}
