// Interactive frame quality as a table of frames: reduced and scaled trace sizes, the
// restarts they cause, the final-depth modes and the depth cap while moving.
#include "renderer/frame/quality.h"

#include <gtest/gtest.h>

namespace {

struct Viewport {
    FrameQualityState q;
    FrameGovernor governor;
    ViewportPerformance perf;
    FrameQualityOptions options;
    AccumulationState acc;
    Viewport() {
        q.previousTraceWidth = q.traceWidth = 1920;
        q.previousTraceHeight = q.traceHeight = 1080;
        governor.configure(perf);
        acc.sampleCount = 10;
    }
    // One frame at `nowMs`; `moving` makes the camera block differ from the last frame's.
    FrameQuality frame(double nowMs, bool moving, std::string* reason = nullptr, FrameQualityInputs in = {}) {
        AccumulationFrame f;
        f.cameraDiffers = f.cameraChanged = moving;
        in.outputWidth = 1920;
        in.outputHeight = 1080;
        in.nowMs = nowMs;
        in.viewportSession = true;
        acc.sampleCount = 10;
        const FrameQuality r = decideFrameQuality(q, governor, perf, options, in, acc, f, false);
        if (reason) *reason = acc.sampleCount == 1 ? f.reason : "";
        q.lastFrameMoving = r.moving;
        q.lastDepthCap = r.depthCap;
        return r;
    }
};

TEST(FrameQuality, ReducedSizesWhileMovingAndOneRestartWhenTheViewRests) {
    struct Case {
        std::uint32_t mode;
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{1, 1360, 768}, Case{2, 960, 540}, Case{7, 960, 540}}) {
        Viewport v;
        v.q.reducedSizeMode = c.mode;
        std::string reason;
        FrameQuality r = v.frame(0, true, &reason);
        EXPECT_EQ(r.traceWidth, c.width) << c.mode;
        EXPECT_EQ(r.traceHeight, c.height) << c.mode;
        EXPECT_EQ(reason, "reduced-size");
        r = v.frame(16, false, &reason);  // still: the output size, and one more restart
        EXPECT_EQ(r.traceWidth, 1920u);
        EXPECT_EQ(reason, "reduced-size");
        v.frame(32, false, &reason);
        EXPECT_EQ(reason, "");
    }
    // A final frame or a pick is never reduced.
    for (int k = 0; k < 2; ++k) {
        Viewport v;
        v.q.reducedSizeMode = 2;
        FrameQualityInputs in;
        in.hq = k == 0;
        in.cursorSet = k == 1;
        EXPECT_EQ(v.frame(0, true, nullptr, in).traceWidth, 1920u) << k;
    }
}

TEST(FrameQuality, TheGovernorScalesAndCapsMovingFramesOnly) {
    Viewport v;
    v.governor.level = 6;  // scale 0.42, depth cap 2
    FrameQuality r = v.frame(0, true);
    EXPECT_TRUE(r.moving);
    EXPECT_EQ(r.traceWidth, scaledTraceExtent(1920, 0.42f, 64));
    EXPECT_EQ(r.depthCap, 2u);
    EXPECT_EQ(r.cappedDepth, 2u);
    // 200 ms later without motion the frame still counts as moving (live history keeps 300 ms).
    r = v.frame(200, false);
    EXPECT_TRUE(r.moving);
    std::string reason;
    r = v.frame(400, false, &reason);
    EXPECT_FALSE(r.moving);
    EXPECT_EQ(r.traceWidth, 1920u);
    EXPECT_EQ(r.depthCap, 0u);
    EXPECT_EQ(reason, "reduced-size");  // the first full-size frame, before depth-cap-off

    // Without live history every moving frame takes the cap and no final-depth mode holds.
    Viewport plain;
    plain.options.liveHistory = false;
    plain.governor.level = 5;
    r = plain.frame(0, true);
    EXPECT_EQ(r.depthCap, 2u);
    r = plain.frame(5000, false);
    EXPECT_FALSE(r.finalDepth);
    EXPECT_FALSE(r.moving);
}

TEST(FrameQuality, RestingForASecondAndAHalfSwitchesToTheFinalDepthOnce) {
    Viewport v;
    std::string reason;
    v.frame(0, true, &reason);
    FrameQuality r = v.frame(1499, false, &reason);
    EXPECT_FALSE(r.restFinalDepth);
    EXPECT_EQ(reason, "");
    r = v.frame(1500, false, &reason);
    EXPECT_TRUE(r.restFinalDepth);
    EXPECT_TRUE(r.finalDepth);
    EXPECT_EQ(reason, "host-edit-depth");
    EXPECT_TRUE(v.q.rrHistoryResetRequest);  // no DLSS: its history is reset
    v.frame(1600, false, &reason);
    EXPECT_EQ(reason, "");
    // Moving again leaves the final depth: one more restart.
    v.frame(1700, true, &reason);
    EXPECT_EQ(reason, "host-edit-depth");

    // With DLSS and the keep-still-history switch the DLSS history survives the restart.
    Viewport dlss;
    FrameQualityInputs in;
    in.dlss = true;
    in.dlssWidth = 1280;
    in.dlssHeight = 720;
    dlss.frame(0, true, nullptr, in);
    r = dlss.frame(1500, false, &reason, in);
    EXPECT_EQ(reason, "host-edit-depth");
    EXPECT_TRUE(r.dlssHistoryKept);
    EXPECT_FALSE(dlss.q.rrHistoryResetRequest);
    EXPECT_EQ(r.traceWidth, 1280u);

    // After a host edit ends (and the camera has not moved since) the host-edit mode holds.
    Viewport host;
    host.frame(0, true);
    host.q.hostEditEnded = true;
    host.q.hostEditEndMs = 500;
    r = host.frame(600, false, &reason);
    EXPECT_TRUE(r.hostEditDepth);
    EXPECT_EQ(reason, "host-edit-depth");
}

TEST(FrameQuality, AFixedTraceSizeRestartsOnlyWhenItChanges) {
    Viewport v;
    v.q.fixedTraceWidth = 960;
    v.q.fixedTraceHeight = 540;
    FrameQualityInputs in;
    in.hq = true;
    std::string reason;
    FrameQuality r = v.frame(0, false, &reason, in);
    EXPECT_EQ(r.traceWidth, 960u);
    EXPECT_EQ(reason, "trace-size");
    EXPECT_TRUE(r.traceSizeChanged);
    r = v.frame(16, false, &reason, in);
    EXPECT_EQ(reason, "");
    EXPECT_FALSE(r.traceSizeChanged);
    v.q.fixedTraceWidth = 640;
    v.frame(32, false, &reason, in);
    EXPECT_EQ(reason, "trace-size");
}

}  // namespace
