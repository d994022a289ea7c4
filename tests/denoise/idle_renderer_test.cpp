// The idle denoise on a real renderer with real OpenImageDenoise, the viewport's real-time
// denoiser on (its built-in passes and the compose kernel show the frames until the view
// rests): a still view enters the idle state, its capture is denoised on the worker and
// shown through the display passes, fades in over the noisy picture, is shown again when
// only post words change, and the accumulation underneath goes on from the image it had;
// the eligibility rule names why a frame left the idle state (a view without the real-time
// denoiser never enters it); the display measures follow their definitions.
#include "denoise/idle_renderer_port.h"

#include <gtest/gtest.h>

#include <chrono>

#include "denoise/nrd_hooks.h"
#include "gpu/shader_warmup.h"
#include "oidn_test_support.h"
#include "platform/sgpu/device.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/tiny_scene.h"

using namespace std::chrono_literals;
using namespace denoise_test;

namespace {

// What the swap chain showed last, as blue-green-red-alpha bytes.
std::vector<std::uint8_t> presented(Renderer& r) {
    r.waitIdle();
    std::vector<std::uint8_t> bytes = r.swapChain()->lastPresented().pixels;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
    return bytes;
}

// The built-in real-time denoiser for the renderers of one test.
struct InstalledDenoiser {
    InstalledDenoiser() { installNrdDenoiser(); }
    ~InstalledDenoiser() { setNrdFactory(nullptr); }
};

// How many dispatches of the real-time denoiser's passes and of its compose kernel ran since
// the last call.
int denoiserDispatches(Renderer& r) {
    r.waitIdle();
    int n = 0;
    for (const sgpu::DispatchLogEntry& e : r.device()->takeDispatchLog())
        n += e.kernel.rfind("nrd_", 0) == 0;
    return n;
}

double lumSum(const std::vector<std::uint8_t>& bgra) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) sum += 0.2126 * bgra[i + 2] + 0.7152 * bgra[i + 1] + 0.0722 * bgra[i];
    return sum;
}

}  // namespace

TEST(IdleRendererPort, AStillViewIsDenoisedFadesInAndTheAccumulationGoesOn) {
    if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
    idle_denoise::useIdleOidnForTests(realOidn());
    // The sample room, lit through its window: noisy at a few samples. A window of its own, so
    // the fade's presents can be seen.
    const Asset room(programFolder().parent_path() / "fixtures" / "interior" / "scene.pgr");
    Renderer renderer(9101, room, programFolder() / "kernels" / "ray.dxil", 48, 32);
    InstalledDenoiser installed;
    renderer.enableNrd(false, 0.0f, true);
    renderer.device()->setDispatchLogging(true);
    IdleRendererPort port(renderer);
    std::chrono::steady_clock::time_point t{std::chrono::hours(2)};
    idle_denoise::Controller c = idle_denoise::Controller::create([&t] { return t; });
    CameraState camera;
    camera.azimuth = 0.35f;
    camera.elevation = 0.12f;
    camera.distance = 3.0f;
    camera.focus = {3.0f, -1.8f, 1.1f};
    LightingSettings lighting;
    lighting[lighting::word::fieldOfView] = 65;
    auto frame = [&] {
        c.arm(port, true);
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        c.update(port, lighting, false);
    };
    // The Sobol kernels load in the background; on a busy machine they would become ready part
    // way through the idle accumulation and restart it under a new epoch.
    renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
    gpu::ShaderWarmup::instance().waitAll();
    renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
    denoiserDispatches(renderer);
    frame();
    // A frame before the view rests is the denoiser's: its three passes and the compose kernel.
    EXPECT_EQ(denoiserDispatches(renderer), 4);
    t += 300ms;  // the view has been still for the delay
    for (int i = 0; i < 3 && !port.idleActive(); ++i) frame();
    ASSERT_TRUE(port.idleActive());
    denoiserDispatches(renderer);
    const std::uint64_t epoch = port.idleEpoch();
    EXPECT_EQ(port.idleRestartReason(), "idle-enter");
    // Up to the first milestone; the capture is taken and denoised on the worker. On a busy
    // machine idle frames trace in bands, so a sample can take several frames.
    std::vector<float> accumulated;
    for (int i = 0; i < 64 && !port.idleImageShown(); ++i) {
        frame();
        ASSERT_TRUE(c.waitForWorker(30s));
        t += 10ms;
        accumulated = renderer.readLinearPixels();
        c.update(port, lighting, false);
    }
    ASSERT_TRUE(port.idleImageShown()) << c.statusText();
    EXPECT_EQ(port.idleEpoch(), epoch);
    EXPECT_EQ(c.statusText().rfind("idle:", 0), 0u) << c.statusText();
    // The denoised picture is on the display; the accumulation underneath is as it was.
    EXPECT_EQ(renderer.readLinearPixels(), accumulated);
    const std::vector<std::uint8_t> noisy = port.noisyDisplay(), denoised = port.denoisedDisplay();
    EXPECT_EQ(renderer.readImagePixels(), denoised);
    ASSERT_NE(noisy, denoised);

    // The fade: a step part way presents the two display images mixed at its weight, and a
    // step past the end presents the denoised picture and ends the fade.
    t += 200ms;
    c.update(port, lighting, true);
    ASSERT_TRUE(renderer.idleBlendActive());
    EXPECT_GT(port.blendWeight(), 0.0f);
    EXPECT_LT(port.blendWeight(), 1.0f);
    EXPECT_EQ(presented(renderer), idleBlendBytes(noisy, denoised, port.blendWeight()));
    t += 3s;
    c.update(port, lighting, true);
    EXPECT_FALSE(renderer.idleBlendActive());
    EXPECT_EQ(presented(renderer), denoised);

    // Idle frames trace on underneath and leave the display alone.
    const std::uint32_t samples = port.sampleCount();
    for (int i = 0; i < 16 && port.sampleCount() == samples; ++i) renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
    EXPECT_EQ(port.sampleCount(), samples + 1);
    EXPECT_EQ(renderer.readImagePixels(), denoised);
    EXPECT_EQ(denoiserDispatches(renderer), 0) << "idle frames trace without the real-time denoiser";

    // A post word changed: the same epoch shows the denoised picture again, brighter, without
    // a new denoise; the accumulation is not touched by it.
    LightingSettings brighter = lighting;
    brighter[lighting::word::exposure] = 1;
    const std::uint64_t presents = renderer.presentCount();
    renderer.draw(camera, Vec3f{0, 0, 0}, brighter);
    EXPECT_TRUE(port.idleActive());
    EXPECT_EQ(port.idleEpoch(), epoch);
    EXPECT_EQ(renderer.presentCount(), presents + 1);
    const std::vector<std::uint8_t> shownBrighter = renderer.readImagePixels();
    EXPECT_GT(lumSum(shownBrighter), lumSum(denoised) * 1.05);
    EXPECT_EQ(presented(renderer), shownBrighter);
    renderer.draw(camera, Vec3f{0, 0, 0}, brighter);
    EXPECT_EQ(renderer.presentCount(), presents + 1);  // unchanged words: nothing re-presented

    // Any other change ends the idle state and shows the noisy frames again.
    LightingSettings deeper = brighter;
    deeper[lighting::word::pathDepth] = 5;
    renderer.draw(camera, Vec3f{0, 0, 0}, deeper);
    EXPECT_FALSE(port.idleActive());
    EXPECT_FALSE(renderer.idleImageShown());
    EXPECT_EQ(port.idleRestartReason(), "idle-leave:lighting");
    EXPECT_EQ(denoiserDispatches(renderer), 4);
    c.shutdown();
    idle_denoise::useIdleOidnForTests(nullptr);
}

TEST(IdleRendererPort, TheEligibilityRuleNamesWhyAFrameLeftTheIdleState) {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    const std::unique_ptr<Asset> quad = s.take();
    Renderer r(0, *quad, programFolder() / "kernels" / "ray.dxil", 16, 16);
    CameraState camera;
    camera.distance = 3.0f;
    LightingSettings lighting;
    // Without the real-time denoiser a still view is never eligible.
    r.setIdleDue(true);
    for (int i = 0; i < 3; ++i) r.draw(camera, Vec3f{0, 0, 0}, lighting);
    EXPECT_FALSE(r.frameState().accumulation.idle);
    EXPECT_EQ(r.idleReason(), "not-eligible");
    InstalledDenoiser installed;
    r.enableNrd(false, 0.0f, true);
    auto idle = [&] { return r.frameState().accumulation.idle; };
    auto settle = [&] {
        for (int i = 0; i < 4 && !idle(); ++i) r.draw(camera, Vec3f{0, 0, 0}, lighting);
        return idle();
    };
    ASSERT_TRUE(settle());
    EXPECT_EQ(r.idleReason(), "");
    EXPECT_EQ(r.frameState().accumulation.lastRestartReason, "idle-enter");
    // Not armed: the controller took the view back.
    r.setIdleDue(false);
    r.draw(camera, Vec3f{0, 0, 0}, lighting);
    EXPECT_FALSE(idle());
    EXPECT_EQ(r.frameState().accumulation.lastRestartReason, "idle-leave:viewer");
    r.setIdleDue(true);
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* reason;  // empty: the frame stays idle
    };
    const Case cases[] = {
        {"camera", [&] { camera.azimuth += 0.1f; }, "camera"},
        {"lighting", [&] { lighting[lighting::word::pathDepth] = 4; }, "lighting"},
        {"post word", [&] { lighting[lighting::word::exposure] = 2; }, ""},
        {"denoiser off", [&] { r.setNrdActive(false); }, "not-eligible"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(settle()) << c.name;
        const std::uint64_t epoch = r.frameState().accumulation.idleEpoch;
        c.change();
        r.draw(camera, Vec3f{0, 0, 0}, lighting);
        EXPECT_EQ(r.idleReason(), c.reason) << c.name;
        if (*c.reason) {
            EXPECT_FALSE(idle()) << c.name;
            EXPECT_EQ(r.frameState().accumulation.lastRestartReason, std::string("idle-leave:") + c.reason) << c.name;
        } else {
            EXPECT_TRUE(idle()) << c.name;
            EXPECT_EQ(r.frameState().accumulation.idleEpoch, epoch) << c.name;
        }
    }
}

TEST(IdleRendererPort, DisplayMeasures) {
    const int w = 32, h = 32;
    std::vector<std::uint8_t> flat(w * h * 4, 100), brighter(w * h * 4, 100), noisy(w * h * 4, 100);
    for (std::size_t i = 0; i < brighter.size(); ++i) {
        if (i % 4 != 3 && i < brighter.size() / 2) brighter[i] = 110;  // the top half 10 levels up
        if (i % 4 != 3) noisy[i] = static_cast<std::uint8_t>((i / 4) % 2 ? 110 : 90);  // zero-mean noise
    }
    EXPECT_EQ(idleChangeMetric(flat, flat, w, h), 0);
    EXPECT_NEAR(idleChangeMetric(flat, brighter, w, h), 10, 1e-9);  // the 99th percentile of 4 tiles
    EXPECT_NEAR(idleChangeMetric(flat, noisy, w, h), 0, 1e-9);      // blind to zero-mean noise
    EXPECT_EQ(idleChangeMetric(flat, flat, 8, 8), 0);                // below one tile
    EXPECT_EQ(idleDetailMetric(flat, w, h), 0);
    EXPECT_GT(idleDetailMetric(brighter, w, h), 0);                  // the step between the halves
    EXPECT_EQ(idleDetailMetric(flat, 4, 4), 0);
}
