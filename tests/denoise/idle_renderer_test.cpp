// The idle denoise on a real renderer with real OpenImageDenoise: a still view enters the
// idle state, its capture is denoised on the worker and shown through the post stage, and
// the accumulation underneath goes on from the image it had; the display measures follow
// their definitions.
#include "denoise/idle_renderer_port.h"

#include <gtest/gtest.h>

#include <chrono>

#include "oidn_test_support.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

using namespace std::chrono_literals;
using namespace denoise_test;

TEST(IdleRendererPort, AStillViewIsDenoisedAndTheAccumulationGoesOn) {
    if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
    idle_denoise::useIdleOidnForTests(realOidn());
    // The sample room, lit through its window: noisy at a few samples.
    const Asset room(programFolder().parent_path() / "samples" / "interior" / "scene.pgr");
    Renderer renderer(0, room, programFolder() / "kernels" / "ray.dxil", 48, 32);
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
    frame();
    t += 300ms;  // the view has been still for the delay
    for (int i = 0; i < 3 && !port.idleActive(); ++i) frame();
    ASSERT_TRUE(port.idleActive());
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
    const std::vector<std::uint8_t> shown = renderer.readImagePixels();
    const std::uint32_t samples = port.sampleCount();
    // One more sample (traced in bands on a busy machine, so over a few frames).
    for (int i = 0; i < 16 && port.sampleCount() == samples; ++i) renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
    EXPECT_EQ(port.sampleCount(), samples + 1);
    EXPECT_EQ(renderer.readImagePixels(), shown);  // idle frames leave the display alone
    renderer.postProcessAndPresent(lighting);
    EXPECT_NE(renderer.readImagePixels(), shown);  // the accumulated picture is another one
    c.shutdown();
    idle_denoise::useIdleOidnForTests(nullptr);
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
