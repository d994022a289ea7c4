// renderFinalFrame on a real renderer of a small scene: the progress callback's calls, the
// time limit on an injected clock, cancellation, the frame's checks, the crop framing applied
// exactly once, and a run forgetting the previous view of another job.
#include "batch/batch_render.h"
#include "batch/batch_state.h"
#include "batch/final_frame.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/records/sample_parity.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

namespace fs = std::filesystem;
namespace lw = lighting::word;
using namespace std::chrono_literals;

namespace {

struct FrameFixture {
    fs::path folder = test_support::freshFolder("final-frame");
    std::unique_ptr<Renderer> renderer;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(50)};
    batch::FinalFrameServices services;

    // bands: every sample's trace is cut into three bands of 8 rows, the first two reporting
    // progress within the sample; without, every sample is traced whole, and the clock is read
    // once a sample.
    explicit FrameFixture(bool bands = false) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        const Asset asset(folder / "scene.pgr");
        renderer = std::make_unique<Renderer>(0, asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 40, 24);
        renderer->frameState().bands.hqBandsEnabled = bands;
        renderer->frameState().bands.hqFixedBands = bands;
        // Every reading of the fixture's clock is 100 ms later (a draw without bands reads it once).
        services.clock = [this] {
            now += 100ms;
            return now;
        };
        batch::resetBatchState(false);
    }

    batch::FinalFrame frame(std::uint32_t samples, const std::string& name = "f.png") {
        batch::FinalFrame f;
        f.camera.focus = {0, 0, 0};
        f.camera.distance = 5;
        f.samples = samples;
        f.output = folder / name;
        return f;
    }
};

struct Call {
    double progress;
    std::uint32_t samples;
    double seconds;
};

}  // namespace

TEST(FinalFrame, OneSampleGivesOneCallAndTheFrameIsSaved) {
    FrameFixture f;
    std::vector<Call> calls;
    const std::uint32_t n = batch::renderFinalFrame(
        *f.renderer, f.frame(1), false,
        [&](double p, std::uint32_t s, double t) {
            calls.push_back({p, s, t});
            return true;
        },
        f.services);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].progress, 1.0);
    EXPECT_EQ(calls[0].samples, 1u);
    EXPECT_TRUE(fs::exists(f.folder / "f.png"));
}

TEST(FinalFrame, TheTimeLimitEndsAtTheFirstSampleThatReachesIt) {
    FrameFixture f;
    batch::FinalFrame frame = f.frame(10000);
    frame.timeLimit = 0.5;
    std::vector<Call> calls;
    const std::uint32_t n = batch::renderFinalFrame(
        *f.renderer, frame, false,
        [&](double p, std::uint32_t s, double t) {
            calls.push_back({p, s, t});
            return true;
        },
        f.services);
    // The clock moves 100 ms per reading: the start, then one reading per sample.
    EXPECT_EQ(n, 5u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().progress, 1.0);
    EXPECT_EQ(calls.back().samples, 5u);
    EXPECT_DOUBLE_EQ(calls.back().seconds, 0.5);
    for (std::size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_GE(calls[i].seconds - calls[i - 1].seconds, 0.2 - 1e-9);
}

// A sample traced in bands reports its progress part way through, at most every 200 ms; its
// end is the sample's own call.
TEST(FinalFrame, ASampleTracedInBandsReportsWithinItself) {
    FrameFixture f(true);
    std::vector<Call> calls;
    const std::uint32_t n = batch::renderFinalFrame(
        *f.renderer, f.frame(1), false,
        [&](double p, std::uint32_t s, double t) {
            calls.push_back({p, s, t});
            return true;
        },
        f.services);
    EXPECT_EQ(n, 1u);
    // The clock: the start, the two bands that end before the last (100 ms each, the second
    // 200 ms after the start), the sample's end.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[0].progress, 16.0 / 24);
    EXPECT_EQ(calls[0].samples, 0u);
    EXPECT_DOUBLE_EQ(calls[0].seconds, 0.2);
    EXPECT_EQ(calls[1].progress, 1.0);
    EXPECT_EQ(calls[1].samples, 1u);
}

TEST(FinalFrame, ACancellingCallbackAndInvalidLimitsLeaveNoFile) {
    FrameFixture f;
    const auto cancel = [](double, std::uint32_t, double) { return false; };
    try {
        batch::renderFinalFrame(*f.renderer, f.frame(4, "cancel.png"), false, cancel, f.services);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Frame cancelled");
    }
    EXPECT_FALSE(fs::exists(f.folder / "cancel.png"));
    for (double limit : {-1.0, 86400.5, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        batch::FinalFrame frame = f.frame(4, "limit.png");
        frame.timeLimit = limit;
        try {
            batch::renderFinalFrame(*f.renderer, frame, false, {}, f.services);
            FAIL() << limit;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid frame samples or time limit");
        }
    }
    EXPECT_FALSE(fs::exists(f.folder / "limit.png"));
}

// A crop in force re-frames each final frame's lighting once, whether sample parity made a
// copy of the frame or not.
TEST(FinalFrame, TheCropFramesTheLightingExactlyOnce) {
    FrameFixture f;
    batch::cropRegion() = batch::CropRegion{true, 0, 0, 500, 500, 1000, 500};
    batch::FinalFrame frame = f.frame(4);
    frame.lighting[lw::fieldOfView] = 90;
    const float once = batch::cropFramedSettings(frame.lighting)[lw::fieldOfView];
    ASSERT_NEAR(once, 2 * std::atan(0.5) * 180 / M_PI, 1e-3);
    ASSERT_TRUE(sampleParitySettings().enabled);
    batch::renderFinalFrame(*f.renderer, frame, false, {}, f.services);  // parity copies the frame (4 > 1)
    EXPECT_FLOAT_EQ(f.renderer->frameState().accumulation.previousSettings[lw::fieldOfView], once);
    batch::renderFinalFrame(*f.renderer, f.frame(1), false, {}, f.services);  // no parity copy
    batch::FinalFrame single = f.frame(1);
    single.lighting[lw::fieldOfView] = 90;
    batch::renderFinalFrame(*f.renderer, single, false, {}, f.services);
    EXPECT_FLOAT_EQ(f.renderer->frameState().accumulation.previousSettings[lw::fieldOfView], once);
    batch::resetBatchState(false);
}

// A queue job must not measure motion against the camera of the job before it.
TEST(FinalFrame, ARunForgetsThePreviousViewOfTheRunBefore) {
    FrameFixture f;
    batch::previousFrameView() = batch::PreviousFrameView{true, CameraState{}, {}};
    BatchOptions options;
    options.outputWidth = 32;
    options.outputHeight = 16;
    EXPECT_EQ(renderBatch(test_support::halcyteBinary(), (f.folder / "scene.pgr").string(),
                          (f.folder / "job.png").string(), "1", options),
              0);
    EXPECT_FALSE(batch::previousFrameView().valid);
    EXPECT_TRUE(fs::exists(f.folder / "job.png"));
}
