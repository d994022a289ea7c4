// The viewport backends on a real renderer: the DLSS Ray Reconstruction probe of this
// adapter, the FSR3 failure that leaves the renderer on the bilinear stretch (said once),
// the renderer's own denoiser dispatched each frame with its pools released in standby and
// restored on the next use, and the release after a lost device.
#include "denoise/viewport_backends.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/process/log_stream.h"
#include "denoise/nrd_hooks.h"
#include "denoise/viewport_denoiser_choice.h"
#include "renderer/renderer.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

namespace {

std::unique_ptr<Renderer> smallRenderer() {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    const std::filesystem::path kernels = std::filesystem::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    return std::make_unique<Renderer>(0, *s.take(), kernels, 32, 16);
}

}  // namespace

TEST(ViewportBackends, ProbeFsrFailureAndRelease) {
    auto renderer = smallRenderer();
    std::vector<std::string> lines;
    std::mutex mutex;
    log_stream::setTee([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    });
    resetDlssProbeForTests();
    {
        ViewportBackends backends(*renderer);
        // The own denoiser chosen: DLSS-RR is not asked for.
        setViewportDenoiserChoice(2, 3);
        EXPECT_FALSE(backends.dlssAvailable());
        setViewportDenoiserChoice(1, 3);
        ASSERT_TRUE(backends.dlssAvailable());
        DlssRenderSize size;
        EXPECT_FALSE(backends.ensureDlss(32, 16, size));
        EXPECT_FALSE(backends.ensureDlss(32, 16, size));  // probed once
        EXPECT_EQ(dlssRayReconstructionStatusText(), "not an NVIDIA adapter");
        EXPECT_EQ(dlssRayReconstructionState(), 0);

        std::ostringstream err;
        std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
        const bool first = backends.ensureFsr(), second = backends.ensureFsr();
        std::cerr.rdbuf(old);
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        EXPECT_TRUE(backends.fsrFailed());
        EXPECT_EQ(err.str(), "FSR3 unavailable, using the bilinear upscale: ffxGetInterfaceDX12 failed (FfxErrorCode "
                             "0x8000000d)\n");
        backends.releaseAfterDeviceLoss();
        EXPECT_EQ(backends.dlss().state().feature, nullptr);
    }
    log_stream::setTee({});
    int probes = 0;
    for (const std::string& line : lines) probes += line.rfind("DLSS PROBE rr=0 fg=0 ngx_init=0 reason=\"not an NVIDIA adapter\"", 0) == 0;
    EXPECT_EQ(probes, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DLSS-RR unavailable: not an NVIDIA adapter"), lines.end());
    resetViewportDenoiserChoiceForTests();
    resetDlssProbeForTests();
}

// The studio's hand-over: nothing while the background start-up has not built the own
// denoiser; then the own denoiser is switched on with an instance; with DLSS-RR found
// unavailable by the probe nothing more is set up and no timing line is written.
TEST(ViewportBackends, ViewportFeaturesSwitchTheOwnDenoiserOn) {
    auto renderer = smallRenderer();
    installNrdDenoiser();
    resetDlssProbeForTests();
    setViewportDenoiserChoice(1, 3);
    auto startup = std::make_shared<DenoiserStartup>();  // its step not done yet
    renderer->setDenoiserStartup(startupPort(startup));
    {
        test_support::LogCapture log;
        ViewportBackends backends(*renderer);
        backends.prepareViewportFeatures({});
        EXPECT_FALSE(renderer->isNrdActive());
        EXPECT_EQ(log.count("HW2 VIEWPORT FEATURES"), 0u);
        {
            std::lock_guard<std::mutex> lock(startup->mutex);
            startup->nrdDone = true;  // it could not build one: the denoiser is built here
        }
        // Not probed yet: the set-up probes, finds no DLSS-RR and says so in its line.
        backends.prepareViewportFeatures({});
        EXPECT_TRUE(renderer->isNrdActive());
        EXPECT_NE(renderer->nrdInstance(), nullptr) << "switched on with a denoiser to run";
        const std::vector<std::string> lines = log.all("HW2 VIEWPORT FEATURES");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("HW2 VIEWPORT FEATURES dlss_rr=0 frame_generation=0 ms=", 0), 0u) << lines[0];
        // Probed unavailable: nothing more is set up.
        backends.prepareViewportFeatures({});
        EXPECT_EQ(log.count("HW2 VIEWPORT FEATURES"), 1u);
    }
    setNrdFactory(nullptr);
    resetViewportDenoiserChoiceForTests();
    resetDlssProbeForTests();
}

// Frame generation's per-frame decision: off unless asked for, and unsupported on this
// platform's runtime; the frame is then presented directly.
TEST(ViewportBackends, FrameGenerationIsDecidedPerFrame) {
    auto renderer = smallRenderer();
    renderer->setViewportSession(true);
    ViewportBackends backends(*renderer);
    FrameGenerationRequest request;
    request.dlss = true;
    request.moving = true;
    EXPECT_FALSE(backends.runFrameGeneration(request));
    EXPECT_EQ(backends.frameGenerationState(), "off");
    backends.setFrameGenerationMode({2, 0});
    EXPECT_FALSE(backends.runFrameGeneration(request));
    EXPECT_EQ(backends.frameGenerationState(), "unsupported");
}

namespace {

// The program's kernels with a compose kernel for the own denoiser that does nothing.
std::filesystem::path kernelsWithCompose() {
    namespace fs = std::filesystem;
    static const fs::path folder = [] {
        const fs::path real = fs::path(HALCYTE_BIN).parent_path() / "kernels";
        const fs::path kernels = test_support::freshFolder("nrd_backend_kernels");
        for (const auto& e : fs::directory_iterator(real))
            if (e.path().filename().string().rfind("ray-nrd-compose", 0) != 0)
                fs::create_symlink(e.path(), kernels / e.path().filename());
        fs::copy_file(real / "test-empty.dxil", kernels / "ray-nrd-compose.dxil");
        return kernels;
    }();
    return folder;
}

// The frame index and accumulation mode of the last dispatch, from a capture's manifest.
std::pair<int, int> lastDispatch(Renderer& renderer, const std::string& name) {
    const std::filesystem::path folder = test_support::freshFolder(name);
    std::filesystem::remove(folder);
    renderer.saveNrdCapture(folder);
    std::ifstream in(folder / "capture.json");
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch frame, mode;
    if (!std::regex_search(json, frame, std::regex("\"frame\":(\\d+)")) ||
        !std::regex_search(json, mode, std::regex("\"accumulationMode\":(\\d+)")))
        return {-1, -1};
    return {std::stoi(frame[1]), std::stoi(mode[1])};
}

}  // namespace

// The own denoiser through the backends: every denoised frame dispatches it over the trace;
// standby, once DLSS-RR frames went without it for the delay, releases its pools (once), and
// the next dispatch restores them and starts the denoiser's history over.
TEST(ViewportBackends, TheOwnDenoiserIsDispatchedAndStandbyReleasesItsPools) {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    Renderer renderer(0, *s.take(), kernelsWithCompose() / "ray.dxil", 32, 16);
    std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
    renderer.setClock([&t] { return t; });
    installNrdDenoiser();
    renderer.enableNrd(false, 0.0f, true);
    std::vector<std::string> lines;
    std::mutex mutex;
    log_stream::setTee([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        if (line.rfind("STANDBY", 0) == 0) lines.emplace_back(line);
    });
    {
        ViewportBackends backends(renderer);
        CameraState camera;
        camera.distance = 3;
        const LightingSettings lighting;
        for (int i = 0; i < 3; ++i) renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        EXPECT_EQ(lastDispatch(renderer, "nrd_capture_1"), std::make_pair(2, 0));  // frame 2, continuing
        NrdInstance* nrd = renderer.nrdInstance();
        ASSERT_NE(nrd, nullptr);
        const std::uint64_t bytes = nrd->gpuMemoryBytes();
        backends.enterStandby(true);  // not yet: the delay has not passed
        EXPECT_FALSE(nrd->poolsReleased());
        t += std::chrono::seconds(11);
        backends.enterStandby(false);  // the own denoiser runs these frames: kept
        EXPECT_FALSE(nrd->poolsReleased());
        backends.enterStandby(true);
        backends.enterStandby(true);
        EXPECT_TRUE(nrd->poolsReleased());
        EXPECT_LT(nrd->gpuMemoryBytes(), bytes);
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        EXPECT_FALSE(nrd->poolsReleased());
        EXPECT_EQ(nrd->gpuMemoryBytes(), bytes);
        EXPECT_EQ(lastDispatch(renderer, "nrd_capture_2"), std::make_pair(0, 2));  // history cleared
    }
    log_stream::setTee({});
    setNrdFactory(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "STANDBY NRD pools released mb=0");
    EXPECT_EQ(lines[1].rfind("STANDBY NRD pools restored ms=", 0), 0u) << lines[1];
}

// A reduced frame of the own denoiser that FSR cannot upscale is stretched bilinearly to the
// output by the post stage; without the denoiser a half-size frame shows each trace pixel as
// a 2 x 2 block.
TEST(ViewportBackends, ReducedDenoisedFramesAreStretchedBilinearly) {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0.3f, 0.1f, -3));
    Renderer renderer(0, *s.take(), kernelsWithCompose() / "ray.dxil", 32, 16);
    renderer.setReducedSizeMode(2);
    renderer.setFsrUpscaler(true);
    ViewportBackends backends(renderer);
    CameraState camera;
    camera.distance = 4;
    camera.focus = {0.3f, 0.1f, -3};  // the unlit quad's edges against a grey background
    LightingSettings lighting;
    lighting[lighting::word::backgroundOverride] = 1;
    lighting[lighting::word::backgroundIntensity] = 1;
    for (int w : {lighting::word::backgroundRed, lighting::word::backgroundGreen, lighting::word::backgroundBlue})
        lighting[w] = 0.25f;
    // Display pixels that differ from their left neighbour within a 2-pixel column pair.
    auto splitPairs = [&] {
        const std::vector<std::uint8_t> bgra = renderer.readImagePixels();
        int split = 0;
        for (std::size_t p = 0; p + 1 < bgra.size() / 4; p += 2)
            split += std::memcmp(&bgra[p * 4], &bgra[(p + 1) * 4], 3) != 0;
        return split;
    };
    auto movingFrame = [&] {
        camera.azimuth += 0.01f;
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        return renderer.frameState().quality.traceWidth;
    };
    renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
    ASSERT_EQ(movingFrame(), 16u);
    EXPECT_EQ(splitPairs(), 0);
    installNrdDenoiser();
    renderer.enableNrd(false, 0.0f, true);
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    const std::uint32_t traced = movingFrame();
    movingFrame();
    std::cerr.rdbuf(old);
    setNrdFactory(nullptr);
    EXPECT_EQ(traced, 16u);
    EXPECT_GT(splitPairs(), 0);
    EXPECT_TRUE(backends.fsrFailed());
    EXPECT_EQ(err.str().rfind("FSR3 unavailable, using the bilinear upscale: ", 0), 0u) << err.str();
}
