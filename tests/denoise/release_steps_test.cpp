// The denoisers' release steps in the GPU core's releases: the upscaler runtime goes with the
// process-wide GPU state when no feature uses it, and with a lost device only when it is that
// device's.
#include "denoise/release_steps.h"

#include <gtest/gtest.h>

#include "gpu/device_recovery.h"
#include "gpu/release_steps.h"
#include "recording_ngx.h"

using namespace denoise_test;

TEST(DenoiserReleaseSteps, TheRuntimeGoesWithTheSharedStateAndWithItsLostDevice) {
    installDenoiserReleaseSteps();
    installDenoiserReleaseSteps();  // once per process, however often asked
    RecordingNgxBackend ngx;
    sgpu::Ref<sgpu::Device> rtx = deviceOn("NVIDIA GeForce RTX 4070", kNvidiaVendorId, 0x3001);
    sgpu::Ref<sgpu::Device> other = deviceOn("NVIDIA GeForce RTX 4080", kNvidiaVendorId, 0x3002);
    ASSERT_TRUE(initNgx(rtx.get(), {}, {}, false).ngxInitialised);
    // A feature in use keeps the runtime through the shared release.
    acquireNgx();
    gpu::releaseSharedState();
    EXPECT_TRUE(ngxReady());
    releaseNgx();
    gpu::releaseSharedState();
    EXPECT_FALSE(ngxReady());
    EXPECT_EQ(ngx.shutdowns, 1);
    // Another renderer's lost device leaves the runtime alone; its own device takes it.
    ASSERT_TRUE(initNgx(rtx.get(), {}, {}, false).ngxInitialised);
    gpu::runDeviceLossReleaseSteps(other.get());
    EXPECT_TRUE(ngxReady());
    gpu::runDeviceLossReleaseSteps(rtx.get());
    EXPECT_FALSE(ngxReady());
    EXPECT_EQ(ngx.shutdowns, 2);
}
