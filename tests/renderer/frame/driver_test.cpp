// Renderer::draw frame by frame on the software GPU: the commands each kind of frame
// records, in order, with its restart and the lines it logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

// A renderer with a clock the test moves, timestamps on and its commands logged.
struct Harness {
    std::shared_ptr<std::chrono::steady_clock::time_point> clock =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    std::unique_ptr<Renderer> renderer;
    std::vector<std::string> commands;
    CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    LightingSettings settings;

    Harness(const Asset& scene, int width, int height) {
        // The regular kernels alone: the Sobol, reduced and clip families would take over
        // frames once warm, and the recorded commands are about the frame's steps.
        static const std::filesystem::path folder = kernelFolderWithout("frame-driver", {"-ld", "-core", "-lean"});
        // Nor the NEE visibility cache: its passes would join idle and final frames, and its
        // first clear would weigh on the idle band timing (tests/renderer/passes/nee_visibility_test.cpp).
        ::setenv("HALCYTE_NEE_VISIBILITY", "0", 1);
        renderer = std::make_unique<Renderer>(0, scene, folder / "ray.dxil", width, height);
        ::unsetenv("HALCYTE_NEE_VISIBILITY");
        renderer->setClock([c = clock] { return *c; });
        renderer->enableProfiling();
        renderer->setCommandLog(&commands);
        settings = verticalFov(60, width, height);
    }
    void draw() {
        *clock += std::chrono::milliseconds(50);
        commands.clear();
        renderer->draw(camera, Vec3f{0, 0, 0}, settings);
    }
};

// The tone map and the spatial filter of early frames (on by default) follow the trace.
const std::vector<std::string> kPlain = {"reset",       "timestamp 0",
                                         "timestamp 1", "dispatch ray.dxil 4x3x1",
                                         "barrier accumulation", "timestamp 2",
                                         "timestamp 3", "dispatch ray-tonemap.dxil 4x3x1",
                                         "dispatch ray-filter.dxil 4x3x1", "timestamp 4",
                                         "present copy", "timestamp 5", "submit"};

TEST(FrameDriver, EachKindOfFrameRecordsItsStepsInOrder) {
    Harness h(*quadAhead(), 32, 24);
    Renderer& r = *h.renderer;
    // A region traces only the groups of its pixels; the pick frame keeps the region.
    std::vector<std::string> regionCommands = kPlain;
    regionCommands[3] = "dispatch ray.dxil 4x3x1 range 8,4-24,20";
    std::vector<std::string> pickCommands = regionCommands;
    pickCommands.insert(pickCommands.begin() + 10, "copy cursor record");
    const std::vector<std::string> idleCommands = {"reset", "timestamp 0", "copy idle display reset", "timestamp 1",
                                                   "dispatch ray.dxil 4x3x1", "barrier accumulation", "timestamp 2",
                                                   "timestamp 3", "copy idle display", "timestamp 4", "timestamp 5", "submit"};
    const std::vector<std::string> idleCommandsLater = {"reset", "timestamp 0", "timestamp 1", "dispatch ray.dxil 4x3x1",
                                                        "barrier accumulation", "timestamp 2", "timestamp 3",
                                                        "copy idle display", "timestamp 4", "timestamp 5", "submit"};
    const std::vector<std::string> finalCommands = {
        "reset", "timestamp 0", "timestamp 1", "submit", "dispatch ray.dxil 4x3x1 range 0,0-32,8", "submit band 0-8",
        "dispatch ray.dxil 4x3x1 range 0,8-32,16", "submit band 8-16", "dispatch ray.dxil 4x3x1 range 0,16-32,24",
        "submit band 16-24",
        "barrier accumulation", "timestamp 2", "timestamp 3", "dispatch ray-tonemap.dxil 4x3x1",
        "dispatch ray-filter.dxil 4x3x1", "timestamp 4", "present copy", "timestamp 5", "submit"};

    struct Step {
        const char* name;
        std::function<void()> before;
        int frames;                        // the expectations hold for the last of them
        const std::vector<std::string>* commands;
        bool restarted;
        const char* reason;                // the last recorded restart reason after the frames
        std::uint32_t samples;
        std::vector<std::string> lines;    // lines this step logs (prefixes)
        std::vector<std::string> absent;   // prefixes it must not log
    };
    const Step steps[] = {
        {"first frame", [] {}, 1, &kPlain, true, "unknown", 1, {"KERNEL regular blockers=none"}, {"ACCUM RESTART"}},
        {"still frames accumulate", [] {}, 9, &kPlain, false, "unknown", 10, {}, {"KERNEL", "ACCUM"}},
        {"camera move", [&] { h.camera.eye = {0.1f, 0, 0}; }, 1, &kPlain, true, "camera", 1, {}, {"ACCUM RESTART"}},
        {"accumulate again", [] {}, 9, &kPlain, false, "camera", 10, {}, {}},
        {"post-only change", [&] { h.settings[lw::exposure] = 1.5f; }, 1, &kPlain, false, "camera", 11, {}, {"ACCUM"}},
        {"light gain", [&] { h.settings[lw::localLightGain] = 3; }, 1, &kPlain, false, "camera", 12, {}, {"ACCUM"}},
        {"lighting change", [&] { h.settings[lw::sunIntensity] = 2; }, 1, &kPlain, true, "lighting", 1,
         {"ACCUM RESTART reason=lighting samples_before=12 idle=0 epoch=0"}, {}},
        // Idle frames take over from the real-time denoiser's (on here, without an instance).
        {"idle enter", [&] { r.enableNrd(true); r.setIdleDue(true); }, 1, &idleCommands, true, "idle-enter", 1, {}, {"ACCUM RESTART"}},
        {"idle frames", [] {}, 9, &idleCommandsLater, false, "idle-enter", 10, {}, {"ACCUM"}},
        {"idle leave", [&] { r.setIdleDue(false, "camera"); r.enableNrd(false); }, 1, &kPlain, true, "idle-leave:viewer", 1,
         {"ACCUM RESTART reason=idle-leave:viewer samples_before=10 idle=0 epoch=1"}, {}},
        {"final frame", [&] { r.resetAccumulation(true); }, 1, &finalCommands, true, "idle-leave:viewer", 1,
         {"FRAME GUARD hq bands=3 sample_ms="}, {"FRAME LONG", "KERNEL"}},
        {"region", [&] { r.restartAtReducedSize(); r.setRenderRegion(PixelRegion{8, 4, 24, 20, true}, false); }, 1, &regionCommands,
         true, "idle-leave:viewer", 1, {}, {}},
        {"pick", [&] {
             SurfacePickSlot& slot = surfacePickSlot();
             slot = SurfacePickSlot{};
             slot.requested = true;
             slot.x = 16;
             slot.y = 12;
             slot.viewWidth = 32;
             slot.viewHeight = 24;
             slot.requestSerial = 7;
         },
         1, &pickCommands, false, "idle-leave:viewer", 2, {}, {}},
    };
    for (const Step& step : steps) {
        LogCapture log;
        step.before();
        for (int i = 0; i < step.frames; ++i) h.draw();
        EXPECT_EQ(h.commands, *step.commands) << step.name;
        EXPECT_EQ(r.frameState().results.accumulationRestarted, step.restarted) << step.name;
        EXPECT_EQ(r.frameState().accumulation.lastRestartReason, step.reason) << step.name;
        EXPECT_EQ(r.frameState().accumulation.sampleCount, step.samples) << step.name;
        for (const std::string& line : step.lines) EXPECT_EQ(log.count(line), 1u) << step.name << ": " << line;
        for (const std::string& line : step.absent) EXPECT_EQ(log.count(line), 0u) << step.name << ": " << line;
    }
    // The pick was answered with the quad's point under the centre pixel.
    const SurfacePickSlot& slot = surfacePickSlot();
    EXPECT_EQ(slot.answerSerial, 7u);
    EXPECT_TRUE(slot.hit);
    // The pixel centre (16.5, 12.5) of 32 x 24, three units ahead of the eye at (0.1, 0, 0).
    const PickCamera& camera = r.frameState().pickCamera;
    EXPECT_NEAR(slot.position[0], 0.1f + 3 * (16.5f / 16 - 1) * camera.lensScale, 1e-5f);
    EXPECT_NEAR(slot.position[1], -3 * (12.5f / 12 - 1) * camera.lensScale / camera.aspect, 1e-5f);
    EXPECT_NEAR(slot.position[2], -3.0f, 1e-5f);
    EXPECT_EQ(r.cursorPixel(), frame_contract::kNoCursorPixel);
    EXPECT_TRUE(r.frameState().gpuTimings.valid);
}

}  // namespace

namespace {

// Final frames of a renderer built with HALCYTE_HQ_BANDS set to `bands`.
std::vector<frame_contract::LinearPixel> finalFrames(const char* bands, int frames, std::vector<std::string>* lines) {
    ::setenv("HALCYTE_HQ_BANDS", bands, 1);
    LogCapture log;
    Harness h(*quadAhead(), 64, 1080);
    ::unsetenv("HALCYTE_HQ_BANDS");
    h.renderer->resetAccumulation(true);
    for (int i = 0; i < frames; ++i) h.draw();
    if (lines) *lines = log.lines();
    return h.renderer->readLinearImage();
}

TEST(FrameDriver, FixedBandsCutAFinalFrameWithoutChangingIt) {
    std::vector<std::string> lines;
    const auto banded = finalFrames("2", 3, &lines);
    std::vector<std::string> guard;
    for (const auto& l : lines)
        if (l.rfind("FRAME GUARD hq", 0) == 0) guard.push_back(l);
    ASSERT_EQ(guard.size(), 3u);
    EXPECT_EQ(guard[0].rfind("FRAME GUARD hq bands=15 sample_ms=", 0), 0u) << guard[0];
    EXPECT_NE(guard[0].find(" rows=1080"), std::string::npos) << guard[0];
    const auto whole = finalFrames("0", 3, &lines);
    for (const auto& l : lines) EXPECT_NE(l.rfind("FRAME GUARD hq", 0), 0u) << l;
    ASSERT_EQ(banded.size(), whole.size());
    EXPECT_EQ(std::memcmp(banded.data(), whole.data(), banded.size() * sizeof banded[0]), 0);
}

// Each band but the last of a banded final frame reports the share of the sample's rows
// traced so far; frames traced in one piece report nothing.
TEST(FrameDriver, TheBandsOfAFinalFrameReportTheirShareOfTheSample) {
    for (const char* bands : {"2", "0"}) {
        ::setenv("HALCYTE_HQ_BANDS", bands, 1);
        Harness h(*quadAhead(), 64, 1080);
        ::unsetenv("HALCYTE_HQ_BANDS");
        std::vector<double> shares;
        h.renderer->setBandProgress([&](double share) { shares.push_back(share); });
        h.renderer->resetAccumulation(true);
        h.draw();
        if (bands[0] == '0') {
            EXPECT_TRUE(shares.empty());
            continue;
        }
        ASSERT_EQ(shares.size(), 14u);  // 15 bands of 72 rows
        for (std::size_t i = 0; i < shares.size(); ++i) EXPECT_DOUBLE_EQ(shares[i], (i + 1) * 72 / 1080.0) << i;
        h.renderer->setBandProgress({});
        h.draw();
        EXPECT_EQ(shares.size(), 14u);
    }
}

TEST(FrameDriver, TimestampsOutOfOrderDropTheFrameTimingsAndAreReportedOnce) {
    Harness h(*quadAhead(), 32, 24);
    LogCapture log;
    h.renderer->setTimestampCheck([](std::uint64_t* t) { std::swap(t[1], t[3]); });
    h.draw();
    h.draw();
    EXPECT_FALSE(h.renderer->frameState().gpuTimings.valid);
    EXPECT_EQ(log.count("GPU TIMESTAMPS order=invalid frame=0 timings=dropped"), 1u);
    EXPECT_EQ(log.count("GPU TIMESTAMPS"), 1u);
    // The frames themselves are complete: the image accumulated two samples.
    EXPECT_EQ(h.renderer->frameState().accumulation.sampleCount, 2u);
    h.renderer->setTimestampCheck(nullptr);
    h.draw();
    EXPECT_TRUE(h.renderer->frameState().gpuTimings.valid);
}

// DLSS Ray Reconstruction and frame generation as recording backends.
struct RecordingBackends : FrameBackends {
    std::vector<bool> failures;  // per evaluation: throw
    std::size_t evaluations = 0, nrdDispatches = 0;
    std::vector<bool> resets;
    bool generate = false;
    std::size_t generated = 0;
    bool dlssAvailable() override { return true; }
    bool ensureDlss(std::uint32_t, std::uint32_t, DlssRenderSize& size) override {
        size = {24, 16, 16, 8};
        return true;
    }
    void evaluateDlss(const DlssEvaluation& e) override {
        resets.push_back(e.reset);
        const bool fail = evaluations < failures.size() && failures[evaluations];
        ++evaluations;
        if (fail) throw std::runtime_error("NGX evaluation failed");
    }
    void dispatchNrd(const NrdDispatch&) override { ++nrdDispatches; }
    bool runFrameGeneration(const FrameGenerationRequest&) override {
        generated += generate ? 1 : 0;
        return generate;
    }
};

TEST(FrameDriver, ThreeDlssFailuresInARowFallBackToNrd) {
    Harness h(*quadAhead(), 32, 24);
    RecordingBackends backends;
    backends.failures = {true, true, false, true, true, true};
    h.renderer->setFrameBackends(&backends);
    h.renderer->enableNrd(true);
    for (int i = 0; i < 6; ++i) {
        h.draw();
        EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "dlss evaluate"), h.commands.end()) << i;
        EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "dispatch ray.dxil 3x2x1"), h.commands.end()) << i;
    }
    EXPECT_EQ(backends.evaluations, 6u);
    EXPECT_EQ(h.renderer->frameState().dlssFailures, 3u);  // the success in between started the count again
    EXPECT_TRUE(h.renderer->frameState().dlssFallenBack);
    EXPECT_EQ(dlssRrStatusText(), "DLSS-RR failed, NRD for this session: NGX evaluation failed");
    // A failed evaluation asks the next one for a reset.
    EXPECT_TRUE(backends.resets[1]);
    EXPECT_TRUE(backends.resets[2]);
    h.draw();
    EXPECT_EQ(backends.evaluations, 6u);
    EXPECT_EQ(backends.nrdDispatches, 1u);
    EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "nrd dispatch"), h.commands.end());
    EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "dispatch ray.dxil 4x3x1"), h.commands.end());

    // Frame generation presents the frame itself: no present copy.
    backends.generate = true;
    h.draw();
    EXPECT_EQ(backends.generated, 1u);
    EXPECT_NE(std::find(h.commands.begin(), h.commands.end(), "frame generation"), h.commands.end());
    EXPECT_EQ(std::find(h.commands.begin(), h.commands.end(), "present copy"), h.commands.end());
}

}  // namespace

namespace {

TEST(FrameDriver, IdleFramesTraceBandsAndCountOneSamplePerPass) {
    Harness h(*quadAhead(), 32, 24);
    Renderer& r = *h.renderer;
    r.enableNrd(true);  // the idle state takes over from the real-time denoiser
    h.draw();
    h.draw();
    r.setIdleDue(true);
    r.setInputPending([] { return true; });  // input waiting: one band per frame
    h.draw();                                // idle enter: the cost is not known yet, the whole image
    BandState& bands = r.frameState().bands;
    bands.idleCostMs = 100;                  // as if measured: 100 ms against the 24 ms budget
    h.draw();                                // the pass of the entry frame ended; a new one starts
    ASSERT_EQ(bands.bandCount, 3u);          // 5 asked, 24 rows in bands of 8
    const std::uint32_t samples = r.frameState().accumulation.sampleCount;
    auto words = [&] {
        const auto& env = r.frameState().lastEnvironment;
        std::uint32_t w[3];
        std::memcpy(w, env.data() + frame_contract::environment_offset::kKernelWord1, 12);
        return std::vector<std::uint32_t>(w, w + 3);
    };
    EXPECT_EQ(words(), (std::vector<std::uint32_t>{1, 0, (8u << 16) | 32u}));
    h.draw();
    EXPECT_EQ(words(), (std::vector<std::uint32_t>{1, 8u << 16, (16u << 16) | 32u}));
    EXPECT_EQ(r.frameState().accumulation.sampleCount, samples);  // mid-pass: the same sample
    h.draw();
    EXPECT_EQ(words(), (std::vector<std::uint32_t>{1, 16u << 16, (24u << 16) | 32u}));
    h.draw();                                // the next pass adds the next sample
    EXPECT_EQ(r.frameState().accumulation.sampleCount, samples + 1);
    // With no input waiting the rest of a pass merges into one frame.
    r.setInputPending([] { return false; });
    bands.bandCount = 3;  // mid-pass of three bands of 8 rows, 4 ms a band against 24 ms: the rest merges
    bands.rowsPerBand = 8;
    bands.bandIndex = 1;
    bands.idleCostMs = 12;
    h.draw();
    EXPECT_EQ(words(), (std::vector<std::uint32_t>{1, 8u << 16, (24u << 16) | 32u}));
    EXPECT_EQ(bands.bandIndex, 0u);
}

TEST(FrameDriver, TheMovingInstanceFollowsItsOffsetAndRestartsTheImage) {
    Harness h(*quadAhead(), 32, 24);
    Renderer& r = *h.renderer;
    for (int i = 0; i < 3; ++i) h.draw();
    EXPECT_EQ(r.readHitRecords()[12 * 32 + 4].instance, 0xFFFFFFFFu);  // left of the quad
    *h.clock += std::chrono::milliseconds(50);
    r.draw(h.camera, Vec3f{-1.5f, 0, 0}, h.settings);
    EXPECT_TRUE(r.frameState().results.accumulationRestarted);
    EXPECT_EQ(r.frameState().accumulation.lastRestartReason, "object");
    EXPECT_EQ(r.readHitRecords()[12 * 32 + 4].instance, 0u);  // the quad moved under it
    // The same offset again changes nothing.
    *h.clock += std::chrono::milliseconds(50);
    r.draw(h.camera, Vec3f{-1.5f, 0, 0}, h.settings);
    EXPECT_FALSE(r.frameState().results.accumulationRestarted);
}

}  // namespace
