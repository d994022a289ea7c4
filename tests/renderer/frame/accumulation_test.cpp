// Accumulation and restart as tables of frames: what survives a frame, what restarts it
// and with which reason, the sample count's cap, the idle blends and the texture back-off.
#include "renderer/frame/accumulation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/process/log_stream.h"
#include "renderer/frame/bands.h"
#include "renderer/frame/camera_matrices.h"
#include "support/log_capture.h"

namespace {

namespace lw = lighting::word;
using frame_contract::CameraBlock;

using LogCapture = test_support::LogCapture;

CameraBlock block(float eyeX, float forwardX = 0) {
    CameraBlock b{};
    b.eye[0] = eyeX;
    b.forward[0] = forwardX;
    b.forward[1] = std::sqrt(1 - forwardX * forwardX);
    b.width = 64;
    b.height = 32;
    return b;
}

// One frame through the decisions in the frame driver's order.
struct Frame {
    LightingSettings settings;
    CameraBlock camera = block(0);
    float orbitDistance = 10;
    bool objectMoved = false;
    bool materialEdit = false;  // a texture-header table re-uploaded (a hard edit)
    accumulation::IdleInputs idle;
    accumulation::TextureArrival textures;
};

AccumulationFrame run(AccumulationState& s, BandState& bands, Frame& in) {
    AccumulationFrame f;
    accumulation::beginFrame(s, f, false, in.materialEdit);
    if (in.materialEdit) accumulation::afterTextureHeaderUpload(s, f, false);
    accumulation::decideIdle(s, f, in.idle, in.settings);
    accumulation::compareSettings(s, f, in.settings);
    accumulation::CameraInputs camera;
    camera.block = &in.camera;
    camera.orbitDistance = in.orbitDistance;
    camera.lensEffects = cameraHasLensEffects(in.settings);
    accumulation::compareCamera(s, f, camera);
    accumulation::decideRestart(s, f, false, in.objectMoved);
    accumulation::finalTextures(s, f);
    accumulation::blendAndCount(s, f, bands);
    accumulation::textureArrival(s, f, in.textures);
    accumulation::recordRestart(s, f, bands);
    s.previousCameraBlock = in.camera;
    s.historyValid = true;
    accumulation::advanceFrameIndex(s, bands);
    return f;
}

// A viewport renderer that has accumulated `samples` samples of a still view.
AccumulationState converged(std::uint32_t samples) {
    AccumulationState s;
    s.historyValid = true;
    s.sampleCount = samples;
    s.previousCameraBlock = block(0);
    return s;
}

TEST(Accumulation, EachChangeRestartsWithItsReasonOrKeepsTheImage) {
    struct Case {
        const char* name;
        std::function<void(AccumulationState&, Frame&)> change;
        std::uint32_t samplesAfter;
        const char* reason;
        bool historyReset;
        bool logged;
    };
    const Case cases[] = {
        {"nothing", [](AccumulationState&, Frame&) {}, 21, "", false, false},
        {"post words only", [](AccumulationState&, Frame& f) { f.settings[lw::exposure] = 2; f.settings[lw::bloomEnabled] = 1; f.settings[200] = 3; },
         21, "", false, false},
        {"light gain only", [](AccumulationState&, Frame& f) { f.settings[lw::localLightGain] = 4; }, 21, "", false, false},
        {"light gain with a material change",
         [](AccumulationState&, Frame& f) { f.settings[lw::localLightGain] = 4; f.materialEdit = true; }, 1, "materials", true, true},
        {"light gain on a final frame", [](AccumulationState& s, Frame& f) { s.highQuality = true; f.settings[lw::localLightGain] = 4; },
         1, "lighting", false, true},
        {"sun intensity", [](AccumulationState&, Frame& f) { f.settings[lw::sunIntensity] = 2; }, 1, "lighting", false, true},
        // Within 60 degrees and half the orbit distance: a restart, no history reset, no log line.
        {"small camera move", [](AccumulationState&, Frame& f) { f.camera = block(4.9f, 0.8f); }, 1, "camera", false, false},
        {"camera move beyond half the distance", [](AccumulationState&, Frame& f) { f.camera = block(5.1f); }, 1, "camera", true, false},
        {"camera turn beyond 60 degrees", [](AccumulationState&, Frame& f) { f.camera = block(0, 0.9f); }, 1, "camera", true, false},
        {"a lens effect turns any camera change into a reset",
         [](AccumulationState& s, Frame& f) { s.previousSettings[lw::lensShiftX] = f.settings[lw::lensShiftX] = 0.1f; f.camera = block(0.1f); },
         1, "camera", true, false},
        {"object moved", [](AccumulationState&, Frame& f) { f.objectMoved = true; }, 1, "object", false, true},
        {"history lost", [](AccumulationState& s, Frame&) { s.historyValid = false; }, 1, "history", true, true},
        {"final mode", [](AccumulationState& s, Frame&) { accumulation::resetAccumulation(s, true, false, false); }, 1, "high-quality", true, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        AccumulationState s = converged(20);
        BandState bands;
        Frame frame;
        c.change(s, frame);
        const AccumulationFrame f = run(s, bands, frame);
        EXPECT_EQ(s.sampleCount, c.samplesAfter) << c.name;
        EXPECT_EQ(f.reason, c.reason) << c.name;
        EXPECT_EQ(f.historyReset, c.historyReset) << c.name;
        EXPECT_EQ(log.count("ACCUM RESTART reason=" + std::string(c.reason) + " samples_before=20 idle=0 epoch=0"), c.logged ? 1u : 0u)
            << c.name;
    }
}

TEST(Accumulation, TheSampleCountStopsAtOneMillionAndFewLostSamplesAreNotLogged) {
    AccumulationState s = converged(999999);
    BandState bands;
    Frame frame;
    run(s, bands, frame);
    EXPECT_EQ(s.sampleCount, 1000000u);
    run(s, bands, frame);
    EXPECT_EQ(s.sampleCount, 1000000u);

    LogCapture log;
    AccumulationState few = converged(7);
    frame.settings[lw::sunIntensity] = 3;
    run(few, bands, frame);
    EXPECT_EQ(few.sampleCount, 1u);
    EXPECT_EQ(few.lastRestartReason, "lighting");
    EXPECT_EQ(log.count("ACCUM RESTART"), 0u);
}

TEST(Accumulation, IdleEntersBlendsTexturesAndRestartsItsBandPass) {
    LogCapture log;
    AccumulationState s = converged(200);
    BandState bands;
    bands.bandCount = 4;
    Frame frame;
    frame.idle.idleDue = frame.idle.eligible = true;
    AccumulationFrame f = run(s, bands, frame);
    EXPECT_EQ(f.reason, "idle-enter");
    EXPECT_TRUE(f.entering);
    EXPECT_EQ(s.sampleCount, 1u);
    EXPECT_EQ(s.idleEpoch, 1u);
    EXPECT_EQ(log.count("ACCUM RESTART"), 0u);  // idle-enter is never logged

    struct Blend {
        std::uint32_t refinement, serviceRefinement, streamerStep, samples, after;
    };
    // Fewer than 3 pending: down to max(32, samples / 4); more, no large refinement: max(8, samples / 4).
    for (const Blend& b : {Blend{2, 0, 0, 400, 100}, Blend{2, 0, 0, 60, 32}, Blend{5, 0, 0, 60, 15}, Blend{5, 0, 0, 20, 8},
                           Blend{5, 3, 0, 60, 32}, Blend{5, 3, 3, 60, 15}}) {
        s.sampleCount = b.samples;
        frame.idle.texturesImproved = true;
        frame.idle.refinementStep = b.refinement;
        frame.idle.serviceRefinement = b.serviceRefinement;
        frame.idle.streamerStep = b.streamerStep;
        run(s, bands, frame);  // at the start of a band pass: blends, then adds this frame's sample
        EXPECT_EQ(s.sampleCount, b.after + 1) << b.refinement << " " << b.samples;
    }
    EXPECT_EQ(log.count("ACCUM BLEND reason=textures step=2 samples=400->100 idle=1 epoch=1"), 1u);

    // A restart while idle without an idle change: a new epoch and a new band pass.
    bands.bandIndex = 2;
    s.sampleCount = 50;
    frame.settings[lw::sunIntensity] = 5;
    f = run(s, bands, frame);
    EXPECT_EQ(f.reason, "lighting");
    EXPECT_EQ(s.idleEpoch, 2u);
    EXPECT_EQ(bands.bandIndex, bands.bandCount - 1);
    EXPECT_EQ(log.count("ACCUM RESTART reason=lighting samples_before=50 idle=1 epoch=2"), 1u);

    // Leaving: the controller's reason, or the viewer's.
    frame.idle.idleDue = false;
    frame.idle.texturesImproved = false;
    f = run(s, bands, frame);
    EXPECT_EQ(f.reason, "idle-leave:viewer");
    EXPECT_TRUE(f.leaving);
}

TEST(Accumulation, TextureRestartsBackOffUntilTheViewChanges) {
    AccumulationState s = converged(2);
    BandState bands;
    Frame frame;
    frame.textures.hasStreamer = true;
    frame.textures.improved = true;
    frame.textures.refinementStep = 3;  // pending work: wait for a restart
    std::vector<double> restarts;
    for (double now = 0; now <= 100000; now += 100) {
        frame.textures.nowMs = now;
        if (now == 93000) frame.camera = block(0.5f);  // a camera move resets the back-off
        const AccumulationFrame f = run(s, bands, frame);
        if (f.reason == "textures") restarts.push_back(now);
    }
    ASSERT_GE(restarts.size(), 7u);
    const std::vector<double> gaps = {restarts[1] - restarts[0], restarts[2] - restarts[1], restarts[3] - restarts[2],
                                      restarts[4] - restarts[3], restarts[5] - restarts[4]};
    EXPECT_EQ(gaps, (std::vector<double>{4000, 8000, 16000, 32000, 32000}));
    EXPECT_EQ(restarts[0], 0);
    // After the camera move at 93 s the next restart waits only 2 s from the last one (92 s).
    EXPECT_EQ(restarts[5], 92000);
    EXPECT_EQ(restarts[6], 94000);

    // Without pending work an arrival blends down to 32 samples; a soft arrival of the streamer to 4.
    AccumulationState blend = converged(100);
    frame.textures.refinementStep = 1;
    frame.camera = blend.previousCameraBlock;
    run(blend, bands, frame);
    EXPECT_EQ(blend.sampleCount, 32u);
    frame.textures.streamerStep = 3;
    blend.sampleCount = 100;
    run(blend, bands, frame);
    EXPECT_EQ(blend.sampleCount, 4u);
    EXPECT_EQ(blend.textureBlends, 2u);
}

}  // namespace
