/*
 * Checks when the viewport may use DLSS-RR, what it logs and shows when it may not, and how the
 * background start-up hands its result over. Tests that need a device build a TestGpu with its own
 * LUID, then call ensure(), which returns whether DLSS-RR is usable and fills in the render size.
 * The probe result, the denoiser choice and the environment outlive a test, so they are reset
 * before the objects that depend on them are built. Log lines are compared as text, so a change of
 * wording in the program breaks these tests.
 */
#include "denoise/dlss_rr_viewport.h"
#include "denoise/denoiser_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "denoise/viewport_denoiser_choice.h"
#include "recording_ngx.h"
#include "sgpu_test_queue.h"
#include "support/process_driver.h"

using namespace denoise_test;

namespace {

// Collects log lines for as long as it lives. The tee's lambda holds this, so the object has to
// stay in place until its destructor clears the tee.
class Lines {
public:
    Lines() {
        log_stream::setTee([this](std::string_view l) {
            // Lines can arrive from the start-up's background thread while the test thread reads,
            // so both sides take the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(l);
        });
    }
    ~Lines() { log_stream::setTee({}); }
    std::vector<std::string> all() {
        // Returns a copy made under the lock, so callers can walk it while more lines arrive.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Returns the first line with the prefix, or an empty string if there is none. Tests therefore
    // check that a line is absent by comparing with "".
    std::string starting(const std::string& prefix) {
        for (const std::string& l : all())
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A kernel folder whose dlss-inputs.dxil names a kernel the test device can load.
std::filesystem::path kernelFolderWithInputsPass() {
    const std::filesystem::path folder = test_support::freshFolder("dlss_kernels");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the folder is returned.
    std::ofstream(folder / "dlss-inputs.dxil") << "sgpu-kernel 1\nmodule x86-64-v2 libsgpu_test_kernels.so\nmodule x86-64-v3 libsgpu_test_kernels.x86-64-v3.so\n"
                                                  "module x86-64-v4 libsgpu_test_kernels.x86-64-v4.so\nentry test_empty\n"
                                                  "group 8 8 1\n";
    return folder;
}

// The function from get() reads t through this, so moving t forward moves the viewport's time
// without sleeping. The clock must outlive the viewport that was given the function.
struct FakeClock {
    std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
    DlssRrViewport::Clock get() {
        return [this] { return t; };
    }
};

}  // namespace

// On the platform's adapter the probe says why DLSS-RR is off, once, and the viewport stays on NRD.
TEST(DlssRrViewport, ProbeOnTheSoftwareGpuFindsNoVendorAdapter) {
    // State -1 and the "not probed yet" text exist only before the first probe, so an earlier
    // test's result has to be dropped here.
    resetDlssProbeForTests();
    EXPECT_EQ(dlssRayReconstructionState(), -1);
    EXPECT_EQ(dlssRayReconstructionStatusText(), "DLSS Ray Reconstruction not probed yet");
    EXPECT_EQ(dlssRayReconstructionUnavailableText(), L"");
    // The number is the adapter's LUID; it returns in the probe line below as
    // luid:00000000-00004001.
    TestGpu gpu(0x4001);
    Lines lines;
    DlssRrViewport rr(gpu.device.get(), "/opt/halcyte/kernels", 640, 480);
    std::uint32_t w = 0, h = 0;
    // Two calls, so that the count of one probe line below proves the second call reuses the first
    // result.
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    const std::string probe = lines.starting("DLSS PROBE");
    // Only the start of the line is compared, up to "appdata=", so the value after that is left
    // unchecked.
    EXPECT_EQ(probe.rfind("DLSS PROBE rr=0 fg=0 ngx_init=0 reason=\"not an NVIDIA adapter\" fg_reason=\"\" "
                          "adapter=\"sgpu software GPU (CPU)\" luid:00000000-00004001 vendor=5347 device=0001 "
                          "indirect=0 umd=0.0.0.0 driver= nvngx_dlssd.dll=/opt/halcyte/kernels/nvngx_dlssd.dll "
                          "(missing) exe_dir (missing) nvngx_dlssg.dll=/opt/halcyte/kernels/nvngx_dlssg.dll (missing) "
                          "exe_dir (missing) appdata=",
                          0),
              0u)
        << probe;
    std::vector<std::string> all = lines.all();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("DLSS PROBE", 0) == 0; }), 1);
    EXPECT_NE(std::find(all.begin(), all.end(), "DLSS-RR unavailable: not an NVIDIA adapter"), all.end());
    EXPECT_EQ(dlssRayReconstructionState(), 0);
    EXPECT_EQ(dlssRayReconstructionStatusText(), "not an NVIDIA adapter");
    // The adapter is not an RTX one, so there is no notice for the user; the reason goes to the
    // status texts and the log.
    EXPECT_EQ(dlssNotice(), "");
    EXPECT_EQ(dlssRayReconstructionUnavailableText(), L"not an NVIDIA adapter");
}

// The vendor's RTX adapter (set up like HALCYTE_SGPU_ADAPTERS sets one): NGX cannot start here,
// the feature library is missing, and the user gets the notice.
TEST(DlssRrViewport, RtxAdapterWithoutTheRuntimeGetsTheNotice) {
    resetDlssProbeForTests();
    TestGpu gpu(0x4002, kNvidiaVendorId, "NVIDIA GeForce RTX 4070");
    Lines lines;
    // A fresh folder holds no feature library. The notice therefore speaks of a missing file,
    // although the probe's own reason is the failed NGX start.
    DlssRrViewport rr(gpu.device.get(), test_support::freshFolder("rtx_kernels"), 640, 480);
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_NE(lines.starting("DLSS PROBE rr=0 fg=0 ngx_init=0 reason=\"NGX init failed: "
                             "NVSDK_NGX_Result_FAIL_PlatformError (0xbad00002)\""),
              "");
    EXPECT_EQ(lines.starting("DLSS NOTICE "),
              "DLSS NOTICE NVIDIA DLSS is off on this RTX GPU (DLSS file missing, reinstall Halcyte). Halcyte uses its "
              "own denoiser; see the log.");
    EXPECT_EQ(dlssNotice(), "NVIDIA DLSS is off on this RTX GPU (DLSS file missing, reinstall Halcyte). Halcyte uses its own "
                            "denoiser; see the log.");
}

TEST(DlssRrViewport, NoticeTextsAndDriverNumbers) {
    EXPECT_EQ(dlssNoticeText(0, ""), "");
    // Code 2 is the driver case: with a version the text names the minimum, without one it only
    // asks for an update.
    EXPECT_EQ(dlssNoticeText(2, "551.23"),
              "NVIDIA DLSS is off on this RTX GPU (needs NVIDIA driver 551.23 or newer). Halcyte uses its own denoiser; "
              "see the log.");
    EXPECT_EQ(dlssNoticeText(2, ""), "NVIDIA DLSS is off on this RTX GPU (update the NVIDIA driver). Halcyte uses its "
                                     "own denoiser; see the log.");
    // Both conditions must hold: NVIDIA's vendor ID and "RTX" in the name, in upper or lower case.
    // The Quadro fails on the name, the Radeon on the vendor.
    EXPECT_TRUE(isNvidiaRtxAdapter(0x10DE, "NVIDIA GeForce rtx 3060"));
    EXPECT_FALSE(isNvidiaRtxAdapter(0x10DE, "NVIDIA Quadro P2000"));
    EXPECT_FALSE(isNvidiaRtxAdapter(0x1002, "Radeon RTX"));
    // Four 16-bit fields, here 32.0.15.6094. The driver number is the last digit of 15 followed by
    // 6094: 56094, written as 560.94.
    const std::uint64_t v = (32ull << 48) | (0ull << 32) | (15ull << 16) | 6094ull;
    EXPECT_EQ(nvidiaDriverText(v), "560.94");
    EXPECT_EQ(nvidiaDriverText(0), "");
    // The key is the number of fallbacks to NRD so far. Zero seconds for 0 means nothing is
    // waiting; for 4 it means there is no further retry.
    for (auto [count, seconds] : std::vector<std::pair<std::uint32_t, int>>{{0, 0}, {1, 30}, {2, 120}, {3, 600}, {4, 0}})
        EXPECT_EQ(dlssRrRetryDelaySeconds(count), seconds);
}

// A feature whose creation keeps failing: two immediate retries, then NRD for 30 s, a retry,
// NRD for 120 s, and so on; after the fourth fallback NRD for good.
TEST(DlssRrViewport, FailingFeatureFallsBackAndRetriesOnItsSchedule) {
    resetDlssProbeForTests();
    resetViewportDenoiserChoiceForTests();
    // The backend, device and clock are declared before the viewport, so they are destroyed after
    // it.
    RecordingNgxBackend ngx;
    TestGpu gpu(0x4003, kNvidiaVendorId, "NVIDIA GeForce RTX 4090");
    FakeClock clock;
    DlssRrViewport rr(gpu.device.get(), kernelFolderWithInputsPass(), 1280, 720, nullptr, clock.get());
    std::uint32_t w = 0, h = 0;
    testing::internal::CaptureStderr();
    // Far more than the six creations attempted below, so none of them succeeds.
    ngx.failCreates = 1000;
    // Failures 1 and 2 are retried at once on the next call; failure 3 starts the 30 s on NRD.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));  // not due yet
    // 29 s and then 1 s more test both sides of the limit: not yet due at 29, due at 30.
    clock.t += std::chrono::seconds(29);
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    clock.t += std::chrono::seconds(1);
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));  // the retry, failing: straight back to NRD
    // A scheduled retry gets a single attempt. The expected lines show failures=3 again straight
    // after it, without two more immediate retries.
    clock.t += std::chrono::seconds(120);
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    clock.t += std::chrono::seconds(600);
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_TRUE(rr.state().gaveUp);
    clock.t += std::chrono::hours(10);
    EXPECT_FALSE(rr.retryDue());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string cause = "DLSS: NGX_D3D12_CREATE_DLSSD_EXT failed: NVSDK_NGX_Result_FAIL_OutOfDate (0xbad0000c)";
    // The whole output is compared, so an extra line fails too. The calls made before a retry is
    // due must log nothing.
    const std::vector<std::string> expected = {
        "DLSS-RR retrying after: " + cause + " failures=1",
        "DLSS-RR retrying after: " + cause + " failures=2",
        "DLSS-RR failed, using NRD (retry in 30 s): " + cause + " failures=3",
        "DLSS-RR retrying after 30 s on NRD (give-up 1)",
        "DLSS-RR failed, using NRD (retry in 120 s): " + cause + " failures=3",
        "DLSS-RR retrying after 120 s on NRD (give-up 2)",
        "DLSS-RR failed, using NRD (retry in 600 s): " + cause + " failures=3",
        "DLSS-RR retrying after 600 s on NRD (give-up 3)",
        "DLSS-RR failed 4 times, using NRD for the rest of the session: " + cause + " failures=3",
    };
    std::vector<std::string> got;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) got.push_back(l);
    EXPECT_EQ(got, expected);
}

TEST(DlssRrViewport, ReadyFeatureIsKeptUntilQualityChanges) {
    resetDlssProbeForTests();
    resetViewportDenoiserChoiceForTests();
    RecordingNgxBackend ngx;
    TestGpu gpu(0x4004, kNvidiaVendorId, "NVIDIA GeForce RTX 4090");
    Lines lines;
    // Set before the viewport is built. The lower-case letter is accepted and reported as E.
    setenv("HALCYTE_RR_PRESET", "e", 1);
    DlssRrViewport rr(gpu.device.get(), kernelFolderWithInputsPass(), 1280, 720);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_EQ(w, 640u);  // the recording runtime halves for Performance
    // create_ms is a measured time, so the line is matched with a pattern instead of a fixed text.
    EXPECT_TRUE(std::regex_match(lines.starting("DLSS-RR ready"),
                                 std::regex(R"(DLSS-RR ready quality=Performance render=640x360 display=1280x720 )"
                                            R"(preset=E \(requested; NGX cannot report the preset in use\) create_ms=\d+)")));
    // The runtime receives the preset as a number, the letter's place in the alphabet: E is 5.
    EXPECT_EQ(valueOf<std::uint32_t>(ngx.created.back(), "RayReconstruction.Hint.Render.Preset.DLAA"), 5u);
    EXPECT_EQ(dlssRayReconstructionStatusText(), "DLSS Ray Reconstruction Performance 640x360");
    ASSERT_TRUE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_EQ(ngx.created.size(), 1u);  // same quality and size: no work
    // The second argument is the quality. A new one makes ensure() create a second feature: two
    // thirds of 1280 is 853.33, cut to 853.
    setViewportDenoiserChoice(1, 1);
    ASSERT_TRUE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_EQ(ngx.created.size(), 2u);
    EXPECT_EQ(w, 853u);
    setViewportDenoiserChoice(1, 0);
    ASSERT_TRUE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_EQ(w, 1280u);  // DLAA: the display size
    unsetenv("HALCYTE_RR_PRESET");
    resetViewportDenoiserChoiceForTests();
}

// The start-up builds NRD, tries FSR (which fails here with the kit's error) and, when asked,
// NGX; the probe then takes the start-up's status instead of initialising NGX again.
TEST(DenoiserStartup, BuildsInTheBackgroundAndHandsOver) {
    resetDlssProbeForTests();
    resetViewportDenoiserChoiceForTests();
    setenv("K4_VIEWPORT_DENOISER", "auto", 1);
    // Reset again now that the variable is set, so that the choice is made anew with it.
    resetViewportDenoiserChoiceForTests();
    TestGpu gpu(0x4005);
    Lines lines;
    auto startup = startDenoisersInBackground(gpu.device.get(), 320, 200, "/opt/halcyte/kernels", false);
    {
        // The condition is tested under the lock before sleeping, so a start-up that has already
        // finished does not leave the test waiting.
        std::unique_lock<std::mutex> lock(startup->mutex);
        startup->changed.wait(lock, [&] { return startup->allDone; });
    }
    // After the join the background thread can no longer write the fields, so they are read below
    // without the lock.
    joinDenoiserStartup(*startup);
    EXPECT_TRUE(startup->nrdDone);
    EXPECT_NE(startup->nrd, nullptr);
    // A done flag says that the step has ended, not that it worked: fsrDone is true while fsr
    // stays null.
    EXPECT_TRUE(startup->fsrDone);
    EXPECT_EQ(startup->fsr, nullptr);
    EXPECT_TRUE(startup->dlssDone);
    EXPECT_EQ(startup->ngx.rrStatusText, "not an NVIDIA adapter");
    // The measured seconds, such as 0.12, become S so that the lines can be compared exactly.
    std::vector<std::string> got;
    for (const std::string& l : lines.all())
        if (l.rfind("DENOISER STARTUP", 0) == 0) got.push_back(std::regex_replace(l, std::regex(R"(\d+\.\d\d)"), "S"));
    const std::vector<std::string> expected = {
        "DENOISER STARTUP background nrd=1 dlss=1", "DENOISER STARTUP nrd_s=S",
        "DENOISER STARTUP fsr failed: ffxGetInterfaceDX12 failed (FfxErrorCode 0x8000000d)",
        "DENOISER STARTUP fsr_s=S", "DENOISER STARTUP done s=S"};
    EXPECT_EQ(got, expected);
    DlssRrViewport rr(gpu.device.get(), "/opt/halcyte/kernels", 320, 200, startup);
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(rr.ensure(gpu.list.get(), w, h));
    EXPECT_TRUE(rr.state().probed);
    EXPECT_NE(lines.starting("DLSS-RR unavailable: not an NVIDIA adapter"), "");

    // The own denoiser chosen: no NGX step; a removed device skips FSR and NGX.
    unsetenv("K4_VIEWPORT_DENOISER");
    resetViewportDenoiserChoiceForTests();
    Lines second;
    TestGpu lost(0x4006);
    // The device is removed before the start-up begins, so its steps find it already lost.
    lost.device->removeDevice(sgpu::hr::DeviceRemoved, "test");
    setenv("K4_VIEWPORT_DENOISER", "dlss", 1);
    resetViewportDenoiserChoiceForTests();
    auto removed = startDenoisersInBackground(lost.device.get(), 64, 64, "", false);
    joinDenoiserStartup(*removed);
    // A skipped step leaves its own flag false, but allDone is still set, so code waiting for
    // allDone does not hang.
    EXPECT_FALSE(removed->dlssDone);
    EXPECT_TRUE(removed->allDone);
    // The NRD step still runs and logs its time on the removed device.
    EXPECT_NE(second.starting("DENOISER STARTUP nrd_s="), "");
    EXPECT_NE(second.starting("DENOISER STARTUP dlss skipped: GPU device removed"), "");
    EXPECT_EQ(second.starting("DENOISER STARTUP fsr failed"), "");
    unsetenv("K4_VIEWPORT_DENOISER");
    resetViewportDenoiserChoiceForTests();
    std::uint32_t rw = 0, rh = 0;
    // The result is close to the display's shape but not equal to it: 1360/768 is 1.771, 1920/1080
    // is 1.778. Both sides are therefore checked.
    startupFsrRenderSize(1920, 1080, rw, rh);
    EXPECT_EQ(rw, 1360u);
    EXPECT_EQ(rh, 768u);
}
