// The studio's viewport denoiser on the sample room: in a real session a view at rest is
// denoised with OpenImageDenoise and shown nearer the converged picture (the batch render at
// 1024 samples) than its noisy accumulation; the real-time denoiser follows what the view
// asks for; each failing step reports itself its own way and the session goes on without it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "denoise/oidn_api.h"
#include "denoise/viewport_backends.h"
#include "gpu/shader_warmup.h"
#include "studio/session/headless_session.h"
#include "studio/session/recording_shell.h"
#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "renderer/passes/nrd_hooks.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "storage/project_file.h"
#include "studio/session/background_release.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/viewport_frame.h"
#include "studio/tools/view_modes.h"
#include "studio/viewport/denoiser.h"
#include "support/log_capture.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoom = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior";
constexpr int kViewW = 48, kViewH = 27;

const OidnApi* realOidn() { return oidn_library::loadFromFolder(fs::path(HALCYTE_BIN).parent_path()); }

// The recording shell with the project's denoiser switch.
class DenoiserShell final : public RecordingShell {
public:
    DenoiserShell() : RecordingShell(kViewW, kViewH) {}
    wl::WindowHandle build(const StudioProject& p, unsigned m, wl::WndProc proc) override {
        denoiser = p.viewportDenoiser;
        return RecordingShell::build(p, m, proc);
    }
    bool viewportDenoiserOn() const override { return denoiser; }
    void turnViewportDenoiserOff() override { denoiser = false; }

    bool denoiser = true;
};

// Mean absolute difference per channel, 0..255, of display bytes (blue, green, red, alpha)
// from a picture of the same size.
double meanError(const std::vector<std::uint8_t>& bgra, wl::Bitmap& reference) {
    double sum = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const std::uint32_t p = reference.pixel(x, y);
            const std::uint8_t* d = bgra.data() + (static_cast<std::size_t>(y) * reference.width + x) * 4;
            sum += std::abs(int(d[0]) - int(p & 0xFF)) + std::abs(int(d[1]) - int((p >> 8) & 0xFF)) +
                   std::abs(int(d[2]) - int((p >> 16) & 0xFF));
        }
    return sum / (3.0 * reference.width * reference.height);
}

std::unique_ptr<Renderer> roomRenderer() {
    const Asset room(fs::canonical(kRoom / "scene.pgr"));
    return std::make_unique<Renderer>(0, room, fs::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil", kViewW, kViewH);
}

CameraState roomCamera() {
    CameraState camera;
    camera.azimuth = 0.35f;
    camera.elevation = 0.12f;
    camera.distance = 3.0f;
    camera.focus = {3.0f, -1.8f, 1.1f};
    return camera;
}

}  // namespace

// A session whose project has the viewport denoiser on: the start-up runs beside the first
// frames, the real-time denoiser shows the frames, and once the view rests the idle denoise
// shows OpenImageDenoise's picture, which is nearer the converged render than the noisy
// accumulation it was made from.
TEST(ViewportDenoiserSession, AViewAtRestShowsTheDenoisedPictureNearerTheConvergedOne) {
    const OidnApi* oidn = realOidn();
    if (!oidn) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
    idle_denoise::useIdleOidnForTests(oidn);
    wl::useHeadlessBackend();
    installStudioShell(std::make_unique<DenoiserShell>());
    SessionInputs inputs;
    HeadlessSessionArgs args;
    prepareHeadlessSession(inputs, args);
    const fs::path projectFile = fs::canonical(kRoom / "interior.pstudio");
    StudioProject project = storage::loadStudioProject(projectFile);
    project.viewportDenoiser = true;

    std::vector<std::uint8_t> noisy, denoised;
    std::uint32_t noisySamples = 0;
    bool denoiserRan = false;
    sessionHooks().stopAfterFrames = 4000;
    sessionHooks().afterFrame = [&](Renderer& r) {
        denoiserRan = denoiserRan || r.isNrdActive();
        // The idle accumulation is shown as it is until the denoised picture replaces it.
        if (r.frameState().accumulation.idle && !r.idleImageShown()) {
            noisy = r.readImagePixels();
            noisySamples = r.accumulatedSamples();
        }
        // The first denoised picture, made from no more samples than the noisy one had.
        if (r.idleImageShown() && denoised.empty()) {
            denoised = r.readImagePixels();
            wl::postQuitMessage(0);
        }
    };
    test_support::LogCapture log;
    studioSession(inputs, project);
    finishHeadlessSession();
    idle_denoise::useIdleOidnForTests(nullptr);

    EXPECT_EQ(log.count("DENOISER STARTUP background nrd=1 dlss=0"), 1u);
    EXPECT_EQ(log.count("DENOISER STARTUP done s="), 1u);
    EXPECT_TRUE(denoiserRan) << "the real-time denoiser showed the frames before the view rested";
    EXPECT_GE(log.count("IDLE DENOISE shown samples="), 1u);
    ASSERT_FALSE(denoised.empty()) << log.last("IDLE DENOISE");
    ASSERT_EQ(noisy.size(), denoised.size());
    EXPECT_NE(noisy, denoised);

    // The converged picture: the batch render of the same project at 1024 samples.
    const fs::path folder = test_support::freshFolder("viewport-denoiser");
    const fs::path reference = folder / "reference.png";
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, (folder / "home").string());
    options.setEnv["HALCYTE_SAMPLE_PARITY"] = "0";
    const auto batch = test_support::runProcess(
        test_support::halcyteBinary(),
        {"--render", projectFile.string(), reference.string(), "1024", "--resolution",
         std::to_string(kViewW) + "x" + std::to_string(kViewH)},
        options);
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    const auto converged = wl::Bitmap::loadPng(reference.string());
    ASSERT_TRUE(converged);
    ASSERT_EQ(converged->width * converged->height * 4, static_cast<int>(denoised.size()));
    const double noisyError = meanError(noisy, *converged), denoisedError = meanError(denoised, *converged);
    EXPECT_LT(denoisedError, noisyError * 0.8) << "noisy at " << noisySamples << " samples: " << noisyError
                                               << ", denoised: " << denoisedError;
}

// What the view asks of the real-time denoiser, one loop iteration each: on when the setting
// is on, the view shows Beauty and no high-quality render runs; a change marks the iteration
// (the loop draws it); the end of the warm-up is said once.
TEST(ViewportDenoiserSession, TheDenoiserFollowsTheView) {
    wl::useHeadlessBackend();
    gpu::ShaderWarmup::instance().waitAll();
    std::unique_ptr<Renderer> renderer = roomRenderer();
    DenoiserShell shell;
    ViewportDenoiser d;
    openViewportDenoiser(d, *renderer, true, nullptr);
    d.warmupPending = true;  // as if pipelines were compiling at opening
    struct Row {
        const char* name;
        bool setting;
        int viewMode;
        bool highQuality;
        bool active;
    };
    const Row rows[] = {
        {"on", true, 0, false, true},
        {"a high-quality render", true, 0, true, false},
        {"on again", true, 0, false, true},
        {"a data element shown", true, 2, false, false},
        {"Beauty again", true, 0, false, true},
        {"switched off", false, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shell.denoiser = row.setting;
        studio::setViewMode(row.viewMode);
        const bool before = renderer->isNrdActive();
        switchViewportDenoiser(d, *renderer, shell, row.highQuality);
        EXPECT_EQ(renderer->isNrdActive(), row.active);
        EXPECT_EQ(d.toggled, before != row.active);
        renderer->draw(roomCamera(), Vec3f{0, 0, 0}, LightingSettings{});
    }
    studio::setViewMode(0);
    EXPECT_EQ(shell.statuses, std::vector<std::string>{"Shader optimization finished: viewport denoiser on."});
    EXPECT_EQ(shell.errors, std::vector<std::string>{});
    closeViewportDenoiser(d);
}

// Idle frames trace a sample in bands over several frames, its count rising with the first
// band: a view whose last sample before its limit is traced so rests once the last band is
// traced (the idle denoise then reads a whole sample and its guides), not after the first.
TEST(ViewportDenoiserSession, AViewRestsOnceTheBandsOfItsLastSampleAreTraced) {
    wl::useHeadlessBackend();
    std::unique_ptr<Renderer> renderer = roomRenderer();
    CameraState camera = roomCamera();
    studio::StudioShellState& state = studio::shellState();
    CameraState* const shellCamera = std::exchange(state.camera, &camera);
    studio::resetSampleLimitIdle();
    studio::refreshRenderStateText();  // the limit in force is the one written
    renderer->enableNrd(true);  // the idle state takes over from the real-time denoiser
    const auto draw = [&] {
        renderer->draw(camera, Vec3f{0, 0, 0}, LightingSettings{});
        studio::finishViewportFrame(*renderer, LightingSettings{});
    };
    draw();
    draw();
    // The kernels the first frames asked for are compiled and taken up before the idle state
    // (taking them up later restarts the view's accumulation).
    gpu::ShaderWarmup::instance().waitAll();
    draw();
    renderer->setIdleDue(true);
    draw();  // the idle state is entered with a whole sample (its cost not known yet)
    renderer->setInputPending([] { return true; });  // input waiting: one band a frame
    BandState& bands = renderer->frameState().bands;
    bands.idleCostMs = 100;  // as if measured: against the 24 ms budget, the sample in bands
    const std::uint32_t limit = renderer->accumulatedSamples() + 1;
    studio::setSampleCap(limit);
    draw();
    ASSERT_GT(bands.bandCount, 1u);
    EXPECT_EQ(renderer->accumulatedSamples(), limit);
    EXPECT_FALSE(studio::idleAtSampleLimit()) << "resting after the first of " << bands.bandCount << " bands";
    std::uint32_t frames = 1;
    while (!studio::idleAtSampleLimit() && frames < 64) {
        draw();
        ++frames;
    }
    EXPECT_TRUE(studio::idleAtSampleLimit());
    EXPECT_EQ(frames, bands.bandCount);
    EXPECT_EQ(bands.bandIndex, 0u);
    EXPECT_EQ(renderer->accumulatedSamples(), limit);
    studio::setSampleCap(0);
    studio::resetSampleLimitIdle();
    state.camera = shellCamera;
}

namespace {

// An idle port whose renderer went away under it.
class LostPort final : public idle_denoise::RendererPort {
public:
    std::int32_t width() const override { return kViewW; }
    std::int32_t height() const override { return kViewH; }
    std::uint32_t sampleCount() const override { return 0; }
    bool idleActive() const override {
        if (lost) throw std::runtime_error("the viewport's renderer is gone");
        return false;
    }
    std::uint64_t idleEpoch() const override { return 0; }
    std::string idleRestartReason() const override { return ""; }
    bool textureRestart() const override { return false; }
    void setIdleArmed(bool) override {}
    void setIdleCaptureRequested(bool) override {}
    idle_denoise::Capture takePendingCapture() override { return {}; }
    idle_denoise::Capture captureIdleImages() override { return {}; }
    bool applyIdleDenoised(const std::vector<float>&, std::uint64_t, const LightingSettings&, float, float, bool) override {
        return false;
    }
    bool presentIdleBlend(float) override { return false; }
    idle_denoise::ApplyMetrics applyMetrics() const override { return {}; }
    bool lost = true;
};

}  // namespace

// The session's denoiser steps failing: switching the denoiser (the renderer runs the
// experimental wavefront kernels, which exclude it), preparing a built renderer's viewport
// features (the same refusal) and the idle denoise's tick while the view rests (its
// renderer is gone). Each says so its own way, and the renderer draws on without it.
TEST(ViewportDenoiserSession, EachFailingStepIsReportedAndTheViewGoesOn) {
    wl::useHeadlessBackend();
    gpu::ShaderWarmup::instance().waitAll();
    const std::string refusal = "NRD and experimental wavefront cannot be combined";
    struct Row {
        const char* name;
        std::function<void(Renderer&, DenoiserShell&)> step;
        std::string log, status;
        bool settingAfter;
    };
    const Row rows[] = {
        {"the denoiser switch",
         [](Renderer& r, DenoiserShell& shell) {
             ViewportDenoiser d;
             openViewportDenoiser(d, r, true, nullptr);
             switchViewportDenoiser(d, r, shell, false);
             EXPECT_TRUE(d.toggled);
             switchViewportDenoiser(d, r, shell, false);  // the setting is off now: not tried again
             EXPECT_FALSE(d.toggled);
         },
         "", "Viewport denoiser unavailable: " + refusal, false},
        {"the built renderer's viewport features",
         [](Renderer& r, DenoiserShell& shell) {
             prepareBuiltViewportFeatures(r, shell);
             EXPECT_EQ(r.frameState().backends, nullptr) << "the features' backends left the renderer";
         },
         "HW2 VIEWPORT FEATURES failed: " + refusal, "", true},
        {"the idle denoise while the view rests",
         [](Renderer&, DenoiserShell& shell) {
             idle_denoise::Controller idle = idle_denoise::Controller::create();
             LostPort port;
             EXPECT_FALSE(restIdleDenoise(idle, port, LightingSettings{}, shell));
             port.lost = false;
             test_support::LogCapture after;
             EXPECT_FALSE(restIdleDenoise(idle, port, LightingSettings{}, shell));
             EXPECT_EQ(after.count("IDLE DENOISE paused tick failed"), 0u);
             idle.shutdown();
         },
         "IDLE DENOISE paused tick failed: the viewport's renderer is gone", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Renderer> renderer = roomRenderer();
        renderer->enableWavefront();
        DenoiserShell shell;
        test_support::LogCapture log;
        row.step(*renderer, shell);
        if (!row.log.empty()) {
            EXPECT_EQ(log.count(row.log), 1u) << log.last("");
        }
        EXPECT_EQ(shell.statuses, row.status.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.status});
        EXPECT_EQ(shell.errors, std::vector<std::string>{});
        EXPECT_EQ(shell.denoiser, row.settingAfter);
        EXPECT_FALSE(renderer->isNrdActive());
        renderer->draw(roomCamera(), Vec3f{0, 0, 0}, LightingSettings{});
        EXPECT_EQ(renderer->accumulatedSamples(), 1u) << "the view is traced without it";
    }
}

namespace {

// A denoiser start-up that runs until the test lets it end; its renderer's teardown joins it.
class HeldStartup final : public NrdStartupPort {
public:
    std::unique_ptr<NrdInstance> takeNrd() override { return nullptr; }
    bool nrdPending() override { return !done.load(); }
    bool allPending() override { return !done.load(); }
    void memoryBytes(std::uint64_t& nrd, std::uint64_t& fsr) override { nrd = fsr = 0; }
    bool join() override {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    }
    std::atomic<bool> done{false};
};

}  // namespace

// A renderer released while its denoiser start-up still runs is waited for by the next
// opening with the denoiser on, before that opening starts its own start-up; one whose
// start-up was done, or an opening with the denoiser off, does not wait.
TEST(ViewportDenoiserSession, AnOpeningWaitsForTheReleasedRenderersDenoiserStartUp) {
    wl::useHeadlessBackend();
    struct Row {
        const char* name;
        bool running, enabled, waits;
    };
    const Row rows[] = {
        {"start-up running", true, true, true},
        {"start-up done", false, true, false},
        {"denoiser off", true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Renderer> previous = roomRenderer();
        auto startup = std::make_shared<HeldStartup>();
        startup->done = !row.running;
        previous->setDenoiserStartup(startup);
        test_support::LogCapture log;
        releaseRendererInBackground("previous renderer", previous);
        std::thread ends([startup] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            startup->done = true;
        });
        waitForReleasedDenoiserStartup(0, row.enabled);
        EXPECT_EQ(log.count("FL2 WAITED for background release (denoiser start-up of the previous renderer) ms="),
                  row.waits ? 1u : 0u);
        if (row.waits) {
            EXPECT_FALSE(backgroundReleasePending());
        }
        ends.join();
        waitForBackgroundReleases(0, "test");
    }
}
