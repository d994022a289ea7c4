#include "denoise/idle_denoise.h"
#include "denoise/release_steps.h"
#include "gpu/device_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "app/process/log_stream.h"
#include "oidn_test_support.h"

using namespace denoise_test;
using namespace std::chrono_literals;

namespace {

// The renderer's idle side as the controller sees it: still frames, captures from planes held
// here, and the results the controller applies and fades.
class FakeRenderer final : public idle_denoise::RendererPort {
public:
    int w = 16, h = 12;
    std::uint32_t samples = 0;
    bool active = false;
    std::uint64_t epoch = 0;
    std::string restartReason = "camera";
    bool armed = false, captureRequested = false;
    std::vector<float> colour, albedo, normal;
    bool applyAnswer = true;
    idle_denoise::ApplyMetrics metrics;
    std::vector<std::uint64_t> applied;
    std::vector<float> appliedPixels;
    std::vector<float> blends;

    FakeRenderer() {
        colour = noisyImage(w, h, 3);
        std::vector<float> a, n;
        guideImages(w, h, a, n);
        albedo = a;
        normal = n;
    }
    // A frame drawn while armed: a requested capture is made after it.
    void drawFrame() {
        if (armed && captureRequested && active) {
            pending = capture();
            captureRequested = false;
        }
    }
    idle_denoise::Capture capture() {
        return {colour.data(), albedo.data(), normal.data(), w, h, samples, epoch};
    }

    std::int32_t width() const override { return w; }
    std::int32_t height() const override { return h; }
    std::uint32_t sampleCount() const override { return samples; }
    bool idleActive() const override { return active; }
    std::uint64_t idleEpoch() const override { return epoch; }
    std::string idleRestartReason() const override { return restartReason; }
    bool textureRestart() const override { return false; }
    void setIdleArmed(bool a) override { armed = a; }
    void setIdleCaptureRequested(bool r) override { captureRequested = r; }
    idle_denoise::Capture takePendingCapture() override { return std::exchange(pending, {}); }
    idle_denoise::Capture captureIdleImages() override { return capture(); }
    bool applyIdleDenoised(const std::vector<float>& pixels, std::uint64_t e, const LightingSettings&, float, float,
                           bool) override {
        applied.push_back(e);
        appliedPixels = pixels;
        return applyAnswer;
    }
    bool presentIdleBlend(float t) override {
        blends.push_back(t);
        return true;
    }
    idle_denoise::ApplyMetrics applyMetrics() const override { return metrics; }

private:
    idle_denoise::Capture pending;
};

class IdleLog {
public:
    IdleLog() {
        log_stream::setTee([this](std::string_view l) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (l.rfind("IDLE DENOISE", 0) == 0) lines_.emplace_back(l);
        });
    }
    ~IdleLog() { log_stream::setTee({}); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }
    bool has(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct ClockRig {
    std::chrono::steady_clock::time_point t{std::chrono::hours(2)};
    idle_denoise::Clock clock() {
        return [this] { return t; };
    }
};

LightingSettings stillLighting() { return LightingSettings{}; }

}  // namespace

TEST(IdleDenoise, MilestonesFadesAndSettings) {
    using idle_denoise::nextSampleMilestone;
    EXPECT_EQ(nextSampleMilestone(0), 4u);
    EXPECT_EQ(nextSampleMilestone(4), 8u);
    EXPECT_EQ(nextSampleMilestone(40), 48u);
    EXPECT_EQ(nextSampleMilestone(2048), 3072u);
    EXPECT_EQ(nextSampleMilestone(3072), 4608u);
    EXPECT_EQ(nextSampleMilestone(4608), 6912u);
    EXPECT_EQ(nextSampleMilestone(715827882u), 0u);
    EXPECT_EQ(idle_denoise::fadeDurationMs(250, 0.5f, false), 250);
    EXPECT_EQ(idle_denoise::fadeDurationMs(250, 0.01f, true), 250);
    EXPECT_NEAR(idle_denoise::fadeDurationMs(250, -0.03f, true), 1500, 1e-3);
    EXPECT_EQ(idle_denoise::fadeDurationMs(250, 0.2f, true), 3000);

    struct Case { const char* samples; const char* quality; int firstSamples, firstQuality; };
    const Case cases[] = {{"9", "fast", 4, 2}, {nullptr, "Fast", 0, 1}, {"2", nullptr, 2, 1}, {"-1", "high", 0, 0}};
    for (const Case& c : cases) {
        if (c.samples) setenv("HALCYTE_IDLE_FIRST_SAMPLES", c.samples, 1);
        else unsetenv("HALCYTE_IDLE_FIRST_SAMPLES");
        if (c.quality) setenv("HALCYTE_IDLE_FIRST_QUALITY", c.quality, 1);
        else unsetenv("HALCYTE_IDLE_FIRST_QUALITY");
        const idle_denoise::Settings s = idle_denoise::settingsFromEnvironment();
        EXPECT_EQ(s.firstSamples, c.firstSamples);
        EXPECT_EQ(s.firstQuality, c.firstQuality);
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.delayMs, 250);
    }
    unsetenv("HALCYTE_IDLE_FIRST_SAMPLES");
    unsetenv("HALCYTE_IDLE_FIRST_QUALITY");
}

// A still view on real OpenImageDenoise: due after the delay, the device made, a capture at the
// first milestone denoised on the worker, shown and faded in; a later change cancels the epoch.
TEST(IdleDenoise, StillViewIsDenoisedAndFadedIn) {
    if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
    idle_denoise::useIdleOidnForTests(realOidn());
    ClockRig clock;
    FakeRenderer r;
    IdleLog log;
    idle_denoise::Controller c = idle_denoise::Controller::create(clock.clock());
    EXPECT_EQ(c.statusText(), "waiting");
    c.update(r, stillLighting(), false);  // the view is still from now
    EXPECT_FALSE(c.arm(r, true));
    clock.t += 250ms;
    ASSERT_TRUE(c.arm(r, true));
    EXPECT_TRUE(r.armed);
    EXPECT_EQ(c.memoryState(), 2);
    ASSERT_TRUE(c.waitForWorker(30s));  // the warm-up (nothing to do on a CPU device)
    // The renderer enters the idle state; at 4 samples the controller asks for a capture.
    r.active = true;
    r.epoch = 1;
    r.samples = 4;
    c.update(r, stillLighting(), false);
    ASSERT_TRUE(c.arm(r, true));
    EXPECT_TRUE(r.captureRequested);
    r.drawFrame();
    c.update(r, stillLighting(), false);  // takes the capture and submits it
    ASSERT_TRUE(c.waitForWorker(30s));
    clock.t += 10ms;
    c.update(r, stillLighting(), false);  // shows the result
    EXPECT_EQ(r.applied, std::vector<std::uint64_t>{1});
    EXPECT_EQ(r.appliedPixels.size(), 16u * 12 * 3);
    EXPECT_EQ(c.statusText(), "idle:4");
    clock.t += 3000ms;
    c.update(r, stillLighting(), false);  // the fade completes
    std::vector<std::string> lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE memory create from=0 to=2 reason=idle-due"));
    EXPECT_FALSE(log.has(lines, "IDLE DENOISE warm-up setup_ms="));  // a CPU device skips the warm-up
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE enter epoch=1 still_ms=250"));
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE device=CPU (OIDN 2.5.1) "));
    const std::regex shown(R"(IDLE DENOISE shown samples=4 oidn_ms=\d+ job_ms=\d+ capture_to_show_ms=10 since_still_ms=\d+ )"
                           R"(since_enter_ms=10 device=CPU \(OIDN 2\.5\.1\) quality=high ui_show_ms=0 capture_ms=0 step=0 )"
                           R"(detail=1 detail_shown=0 change=0 fade_ms=1000 energy=[0-9.e+-]+)");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, shown); }))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE clean samples=4 since_still_ms="));
    EXPECT_GE(r.blends.back(), 1.0f);

    // A camera change ends the epoch.
    r.active = false;
    r.samples = 1;
    c.update(r, stillLighting(), false);
    lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE cancel epoch=1 shown_samples=4 reason=camera"));
    EXPECT_EQ(c.statusText(), "waiting");
    c.shutdown();
    // The device outlives the controller and goes with the process-wide GPU state.
    EXPECT_TRUE(idle_denoise::sharedDeviceHasDevice());
    installDenoiserReleaseSteps();
    gpu::releaseSharedState();
    EXPECT_FALSE(idle_denoise::sharedDeviceHasDevice());
}

// A view that reaches its sample limit before the delay: the frame after which it rests is
// armed (no later frame could enter the idle state), and the first capture of the resting
// view waits until the view has been still for the delay.
TEST(IdleDenoise, TheFrameBeforeARestIsArmedAndItsCaptureWaitsForTheDelay) {
    FakeOidn& fake = FakeOidn::get();
    idle_denoise::useIdleOidnForTests(fake.api);
    ClockRig clock;
    FakeRenderer r;
    IdleLog log;
    idle_denoise::Controller c = idle_denoise::Controller::create(clock.clock());
    c.update(r, stillLighting(), false);  // the view is still from now
    clock.t += 40ms;
    r.samples = 3;
    c.update(r, stillLighting(), false);
    EXPECT_FALSE(c.arm(r, true));       // a frame the view traces on from
    EXPECT_TRUE(c.arm(r, true, true));  // the frame after which it rests
    EXPECT_TRUE(r.armed);
    ASSERT_TRUE(c.waitForWorker(10s));
    // The frame enters the idle state and brings the view to its limit.
    r.active = true;
    r.epoch = 1;
    r.samples = 4;
    c.update(r, stillLighting(), false);
    c.arm(r, true);
    EXPECT_FALSE(r.captureRequested) << "captured before the delay";
    for (const auto step : {100ms, 100ms}) {
        clock.t += step;
        c.update(r, stillLighting(), true);  // resting
        EXPECT_FALSE(c.isBusy()) << "captured before the delay";
    }
    clock.t += 10ms;
    c.update(r, stillLighting(), true);  // 250 ms still: the capture
    ASSERT_TRUE(c.waitForWorker(10s));
    c.update(r, stillLighting(), true);
    EXPECT_EQ(r.applied, std::vector<std::uint64_t>{1});
    const std::vector<std::string> lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE enter epoch=1 still_ms=40"));
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE shown samples=4 ")) << ::testing::PrintToString(lines);
    c.shutdown();
}

// Results of an epoch that ended while they were computed are dropped.
TEST(IdleDenoise, StaleResultsAreDroppedAndFailuresLogged) {
    FakeOidn& fake = FakeOidn::get();
    idle_denoise::useIdleOidnForTests(fake.api);
    ClockRig clock;
    FakeRenderer r;
    IdleLog log;
    idle_denoise::Controller c = idle_denoise::Controller::create(clock.clock());
    r.active = true;
    r.epoch = 7;
    r.samples = 5;
    c.update(r, stillLighting(), true);  // enters the epoch and, idle, captures directly
    ASSERT_TRUE(c.waitForWorker(10s));
    r.epoch = 8;  // the view restarted while the job ran
    c.update(r, stillLighting(), false);
    std::vector<std::string> lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE cancel epoch=7 shown_samples=0 reason=camera"));
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE stale result dropped epoch=7 current=8"));
    EXPECT_TRUE(r.applied.empty());
    fake.inject(FakeOidn::kExecuteError);
    c.update(r, stillLighting(), true);  // captures again; the job fails
    ASSERT_TRUE(c.waitForWorker(10s));
    c.update(r, stillLighting(), true);
    lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE job failed: OIDN execute: out of memory"));
    c.shutdown();
}

TEST(IdleDenoise, MemoryFollowsInteractionMinimiseAndKeep) {
    FakeOidn& fake = FakeOidn::get();
    idle_denoise::useIdleOidnForTests(fake.api);
    ClockRig clock;
    FakeRenderer r;
    IdleLog log;
    idle_denoise::Controller c = idle_denoise::Controller::create(clock.clock());
    c.update(r, stillLighting(), false);
    clock.t += 300ms;
    ASSERT_TRUE(c.arm(r, true));
    EXPECT_EQ(c.memoryState(), 2);
    // Interaction: the view keeps restarting; after 3 s the filters go.
    r.samples = 1;
    c.update(r, stillLighting(), false);
    EXPECT_FALSE(c.arm(r, true));
    clock.t += 3000ms;
    r.samples = 1;
    c.update(r, stillLighting(), false);
    EXPECT_FALSE(c.arm(r, true));
    EXPECT_EQ(c.memoryState(), 1);
    ASSERT_TRUE(c.waitForWorker(10s));
    c.setSessionFlags(true, false, true);
    c.arm(r, true);
    EXPECT_EQ(c.memoryState(), 0);
    ASSERT_TRUE(c.waitForWorker(10s));
    const std::vector<std::string> lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE memory release from=2 to=1 reason=interaction"));
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE memory released=filters ms="));
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE memory release from=1 to=0 reason=minimised"));
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE memory released=device ms="));
    c.shutdown();

    setenv("HALCYTE_OIDN_KEEP", "1", 1);
    idle_denoise::Controller kept = idle_denoise::Controller::create(clock.clock());
    unsetenv("HALCYTE_OIDN_KEEP");
    kept.setSessionFlags(true, true, false);
    kept.arm(r, true);
    EXPECT_EQ(kept.memoryState(), 2);  // created at start and kept whatever happens
    kept.shutdown();
}

// The result keeps the input's brightness: an output three times darker is lifted by the
// clamp's 1.3; and the shared device is not released while a worker is inside OIDN.
TEST(IdleDenoise, EnergyMatchAndTheBusyHolder) {
    FakeOidn& fake = FakeOidn::get();
    idle_denoise::useIdleOidnForTests(fake.api);
    ClockRig clock;
    FakeRenderer r;
    IdleLog log;
    idle_denoise::Controller c = idle_denoise::Controller::create(clock.clock());
    r.active = true;
    r.epoch = 3;
    r.samples = 6;
    fake.inject(FakeOidn::kDarken);
    c.update(r, stillLighting(), true);
    ASSERT_TRUE(c.waitForWorker(10s));
    c.update(r, stillLighting(), true);
    ASSERT_EQ(r.applied, std::vector<std::uint64_t>{3});
    EXPECT_FLOAT_EQ(r.appliedPixels[0], r.colour[0] / 3.0f * 1.3f);
    std::vector<std::string> lines = log.take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" energy=1.3") != std::string::npos; }));

    fake.reset();
    fake.inject(FakeOidn::kHang);
    r.samples = 20;
    clock.t += 5000ms;
    c.update(r, stillLighting(), true);  // a new capture; its job hangs inside OIDN
    // Wait until the worker is inside OIDN (a busy machine may take a while to get it there).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fake.count(FakeOidn::kExecutes) < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GE(fake.count(FakeOidn::kExecutes), 2);
    EXPECT_TRUE(c.isBusy());
    EXPECT_FALSE(idle_denoise::releaseSharedDevice(0));
    lines = log.take();
    EXPECT_TRUE(log.has(lines, "IDLE DENOISE shared device busy (a worker is still in OIDN): not released"));
    fake.releaseHang();
    ASSERT_TRUE(c.waitForWorker(10s));
    EXPECT_TRUE(idle_denoise::releaseSharedDevice(2000));
    EXPECT_FALSE(idle_denoise::sharedDeviceHasDevice());
    c.shutdown();
}

TEST(IdleDenoise, DisabledAndUnavailable) {
    idle_denoise::useIdleOidnForTests(nullptr);
    FakeRenderer r;
    idle_denoise::Controller c = idle_denoise::Controller::create();
    EXPECT_EQ(c.statusText(), "unavailable");
    EXPECT_FALSE(c.arm(r, true));
    EXPECT_EQ(c.memoryState(), 0);
    idle_denoise::Settings off;
    off.enabled = false;
    c.configure(off);
    EXPECT_EQ(c.statusText(), "off");
    c.shutdown();
}
