// The background kernel compiler serves the renderer that queued its work, even when that
// renderer was built before anything had started the compiler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/shader_warmup.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

TEST(BackgroundKernels, TheFirstRendererOfAProcessGetsTheKernelsItsFramesQueue) {
    const int savedSampler = samplerMode();
    setSamplerMode(1);
    gpu::ShaderWarmup& warmup = gpu::ShaderWarmup::instance();
    warmup.reset();  // as in a process that started no compiler yet
    tiny_scene::Builder s;
    addSquare(s, 1);
    place(s, 0, {0, 0, -3});
    Renderer r(0, *s.take(), kernelFolder() / "ray.dxil", 16, 16);
    EXPECT_TRUE(warmup.isShared(r.device(), r.rootSignature()));

    std::vector<std::string> commands;
    r.setCommandLog(&commands);
    auto tracedKernel = [&] {
        commands.clear();
        r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 16, 16));
        for (const std::string& c : commands)
            if (c.rfind("dispatch ray", 0) == 0) return c.substr(9, c.find(' ', 9) - 9);
        return std::string();
    };
    tracedKernel();  // an interactive frame: queues the Sobol kernels and goes on without them
    warmup.waitAll();
    const std::string kernel = tracedKernel();
    EXPECT_NE(kernel.find("-ld"), std::string::npos) << kernel;
    EXPECT_GT(warmup.finished(), 0u);
    setSamplerMode(savedSampler);
}

}  // namespace
