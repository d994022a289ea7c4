// The kernel choice picks one sample stream for a whole accumulation: the Sobol kernels trace
// it from its first sample or not at all, and a change of stream restarts the image.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "renderer/core/render_switches.h"
#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

// The sampler mode is shared by the whole process. The guard saves it on construction and puts it
// back on every exit from the test, including the early return of a failed ASSERT.
struct SamplerModeGuard {
    int saved = samplerMode();
    ~SamplerModeGuard() { setSamplerMode(saved); }
};

// The renderer writes into this object's command list through a pointer, so a harness must stay
// where it was built.
struct StreamHarness {
    std::unique_ptr<Renderer> renderer;
    std::vector<std::string> commands;
    LightingSettings settings = verticalFov(60, 16, 16);

    StreamHarness() {
        tiny_scene::Builder s;
        addSquare(s, 1);
        place(s, 0, {0, 0, -3});
        renderer = std::make_unique<Renderer>(0, *s.take(), kernelFolder() / "ray.dxil", 16, 16);
        renderer->setClock([t = std::chrono::steady_clock::now()] { return t; });  // a resting view never reaches its final depth
        renderer->setCommandLog(&commands);
    }
    // The trace kernels the frame dispatched (the cache passes beside them and the post
    // kernels after the accumulation barrier are left out).
    std::vector<std::string> draw() {
        // Without this the list would still hold the previous frame's dispatches, and its barrier
        // would end the loop early.
        commands.clear();
        renderer->draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, settings);
        std::vector<std::string> traced;
        for (const std::string& c : commands) {
            if (c == "barrier accumulation") break;
            if (c.rfind("dispatch ", 0) != 0) continue;
            // The prefix "dispatch " is 9 characters long, so the name runs from index 9 to the
            // next space, or to the end of the line if there is none.
            const std::string kernel = c.substr(9, c.find(' ', 9) - 9);
            if (kernel.rfind("ray", 0) == 0) traced.push_back(kernel);
        }
        return traced;
    }
    std::uint32_t samples() const { return renderer->frameState().accumulation.sampleCount; }
    std::string reason() const { return renderer->frameState().accumulation.lastRestartReason; }
};

bool sobolKernel(const std::string& name) { return name.find("-ld") != std::string::npos; }

TEST(SampleStreamChoice, EveryFrameOfAnAccumulationUsesTheSameStream) {
    SamplerModeGuard guard;
    for (int mode : {1, 0}) {
        setSamplerMode(mode);
        // Each mode gets a new renderer, built after the mode is set, so neither run inherits
        // samples or a kernel choice from the other.
        StreamHarness h;
        h.renderer->resetAccumulation(true);
        LogCapture log;
        for (std::uint32_t frame = 1; frame <= 5; ++frame) {
            const std::vector<std::string> traced = h.draw();
            // An empty list would pass the loop below without checking a single kernel.
            ASSERT_FALSE(traced.empty()) << mode;
            for (const std::string& k : traced) EXPECT_EQ(sobolKernel(k), mode == 1) << "mode " << mode << " frame " << frame << " " << k;
            // The count equals the frame number only if no frame restarted the image on the way.
            EXPECT_EQ(h.samples(), frame) << mode;
        }
        // Five frames log one kernel line: the choice is reported once, not per frame.
        EXPECT_EQ(log.count("KERNEL "), 1u) << mode;
        EXPECT_EQ(log.last("KERNEL ").find("sampler=sobol") != std::string::npos, mode == 1) << log.last("KERNEL ");
    }
}

TEST(SampleStreamChoice, ChangingTheStreamRestartsTheAccumulation) {
    SamplerModeGuard guard;
    setSamplerMode(0);
    StreamHarness h;
    h.renderer->resetAccumulation(true);
    for (int i = 0; i < 3; ++i) h.draw();
    ASSERT_EQ(h.samples(), 3u);

    setSamplerMode(1);
    // The frame that sees the new mode already traces with the Sobol kernels and drops the three
    // old samples, so its own sample is the only one: the count goes from 3 to 1.
    std::vector<std::string> traced = h.draw();
    EXPECT_TRUE(sobolKernel(traced.front())) << traced.front();
    EXPECT_EQ(h.samples(), 1u);
    EXPECT_EQ(h.reason(), "sampler-kernels-ready");
    // A second frame in the same mode adds to the image, which shows that the change restarts it
    // once.
    h.draw();
    EXPECT_EQ(h.samples(), 2u);

    setSamplerMode(0);
    // The way back restarts as well, under a reason of its own.
    traced = h.draw();
    EXPECT_FALSE(sobolKernel(traced.front())) << traced.front();
    EXPECT_EQ(h.samples(), 1u);
    EXPECT_EQ(h.reason(), "sampler-off");
}

TEST(SampleStreamChoice, WithoutSobolKernelsTheAccumulationKeepsTheXorshiftStream) {
    SamplerModeGuard guard;
    setSamplerMode(1);
    // Static, so the reduced kernel folder is set up once per process, and its path outlives the
    // renderer.
    static const std::filesystem::path folder = kernelFolderWithout("no-sobol", {"-ld"});
    tiny_scene::Builder s;
    addSquare(s, 1);
    place(s, 0, {0, 0, -3});
    Renderer r(0, *s.take(), folder / "ray.dxil", 16, 16);
    r.resetAccumulation(true);
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 16, 16));
        // Mode 1 is still requested in each frame; a count that climbs 1, 2, 3 shows that the
        // unmet request doesn't restart the image again and again.
        EXPECT_EQ(r.frameState().accumulation.sampleCount, frame);
    }
}

}  // namespace
