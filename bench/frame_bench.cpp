// Frame driver figures on the software GPU: what Renderer::draw costs beyond the trace
// dispatch it records, and what cutting a final frame into bands costs.
//
// Prints:
//   FRAME draw_ms=… dispatch_ms=… ratio=…     draw at 1920x1080 with post-processing off,
//                                             against a bare dispatch of the same kernel and bindings
//   BANDS banded_ms=… whole_ms=… ratio=…      a final frame with HALCYTE_HQ_BANDS=2 against "0"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "gpu/shader_warmup.h"
#include "renderer/frame/constants.h"
#include "renderer/frame/trace_bindings.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
std::string two(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// A ground square and a grid of spheres: edges, occlusion and a few hundred thousand triangles.
std::unique_ptr<Asset> benchScene() {
    tiny_scene::Builder s;
    const int rings = 48, segments = 96;
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double theta = 3.14159265358979 * i / rings, phi = 2 * 3.14159265358979 * j / segments;
            positions.insert(positions.end(), {static_cast<float>(std::sin(theta) * std::cos(phi)),
                                               static_cast<float>(std::sin(theta) * std::sin(phi)),
                                               static_cast<float>(std::cos(theta))});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = static_cast<std::uint32_t>(i * (segments + 1) + j), b = a + segments + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    const std::uint32_t sphere = s.mesh(positions, indices);
    const std::uint32_t ground = s.quad(100);
    for (int x = -5; x <= 5; ++x)
        for (int y = 0; y < 8; ++y)
            s.place(sphere, tiny_scene::translation(static_cast<float>(x) * 2.5f, static_cast<float>(y) * 2.5f + 4, 1));
    s.place(ground);
    return s.take();
}

CameraState benchCamera() {
    CameraState c;
    c.explicitView = true;
    c.eye = {0, -6, 4};
    c.forward = {0, 1, -0.35f};
    c.up = {0, 0, 1};
    return c;
}

std::unique_ptr<Renderer> makeRenderer(const Asset& scene, int width, int height) {
    return std::make_unique<Renderer>(0, scene, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", width, height);
}

}  // namespace

int main() {
    log_stream::useStandardError(true);  // the renderer's own lines stay out of the figures
    const std::unique_ptr<Asset> sceneOwner = benchScene();
    const Asset& scene = *sceneOwner;
    const LightingSettings settings;
    constexpr int kTrials = 8;

    // Trials alternate between the two sides and each side keeps its fastest, so load from
    // other processes weighs on neither.
    {
        auto r = makeRenderer(scene, 1920, 1080);
        r->setPostProcessing(false);
        // The kernels the frames queue in the background arrive first, so that every timed
        // frame traces the same kernel; the bare dispatch runs that kernel.
        r->draw(benchCamera(), Vec3f{0, 0, 0}, settings);
        gpu::ShaderWarmup::instance().waitAll();
        std::vector<std::string> commands;
        r->setCommandLog(&commands);
        r->draw(benchCamera(), Vec3f{0, 0, 0}, settings);
        r->setCommandLog(nullptr);
        std::string traced = "ray.dxil";
        for (const std::string& c : commands)
            if (c.rfind("dispatch ray", 0) == 0) {
                traced = c.substr(9, c.find(' ', 9) - 9);
                break;
            }
        const PipelineRef tracedKernel = r->loadKernel(std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / traced);

        // The same kernel and bindings, dispatched bare.
        FrameConstantsInputs in;
        in.camera = r->frameState().accumulation.previousCameraBlock;
        in.outputWidth = 1920;
        in.outputHeight = 1080;
        in.sampleCount = 2;
        in.frameIndex = 2;
        const frame_contract::FrameConstants constants = buildFrameConstants(in);
        const sgpu::GpuDescriptorHandle table = r->descriptorHeap()->getGPUDescriptorHandleForHeapStart();
        TraceBindings bindings;
        bindings.renderer = r.get();
        bindings.pipeline = tracedKernel.get();
        bindings.tableA = table;
        bindings.tableB = table;
        bindings.constants = &constants;
        bindings.settings = &settings;
        double drawMs = 1e30, dispatchMs = 1e30;
        for (int i = 0; i < kTrials; ++i) {
            auto t0 = Clock::now();
            r->draw(benchCamera(), Vec3f{0, 0, 0}, settings);
            drawMs = std::min(drawMs, ms(t0, Clock::now()));
            t0 = Clock::now();
            r->resetCommandList();
            bindings.apply(true);
            r->commandList()->dispatch(frame_contract::traceGroups(1920), frame_contract::traceGroups(1080), 1);
            r->submitAndWait();
            dispatchMs = std::min(dispatchMs, ms(t0, Clock::now()));
        }
        std::printf("FRAME draw_ms=%s dispatch_ms=%s ratio=%s\n", two(drawMs).c_str(), two(dispatchMs).c_str(),
                    two(drawMs / dispatchMs).c_str());
        std::fflush(stdout);
    }

    std::unique_ptr<Renderer> renderers[2];
    const char* modes[2] = {"2", "0"};
    for (int m = 0; m < 2; ++m) {
        ::setenv("HALCYTE_HQ_BANDS", modes[m], 1);
        renderers[m] = makeRenderer(scene, 1920, 1080);
        ::unsetenv("HALCYTE_HQ_BANDS");
        renderers[m]->setPostProcessing(false);
        renderers[m]->resetAccumulation(true);
        renderers[m]->draw(benchCamera(), Vec3f{0, 0, 0}, settings);  // the first sample: warm
    }
    double finalMs[2] = {1e30, 1e30};
    for (int i = 0; i < kTrials; ++i)
        for (int m = 0; m < 2; ++m) {
            const auto t0 = Clock::now();
            renderers[m]->draw(benchCamera(), Vec3f{0, 0, 0}, settings);
            finalMs[m] = std::min(finalMs[m], ms(t0, Clock::now()));
        }
    std::printf("BANDS banded_ms=%s whole_ms=%s ratio=%s\n", two(finalMs[0]).c_str(), two(finalMs[1]).c_str(),
                two(finalMs[0] / finalMs[1]).c_str());
    return 0;
}
