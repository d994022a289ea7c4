// The caustics section of passes_bench: the photon pass against one trace of the same frame.
//
// Prints:
//   CAUSTICS pass_ms=… trace_ms=… ratio=…    the Medium caustic photon pass (grid clear and
//                                            262,144 photons) at 1280x720 against one trace
//                                            dispatch, a glass ball over a plane in the sun

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "kernels/path/trace_layout.h"
#include "renderer/frame/constants.h"
#include "renderer/frame/trace_bindings.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
// Formats with two decimals into a 32-byte buffer, so snprintf cuts the text at 31 characters
// instead of overrunning.
std::string two(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// A glass ball of radius 1 (IOR 1.5) 1.5 above a white square.
std::unique_ptr<Asset> causticScene() {
    tiny_scene::Builder s;
    const int rings = 64, segments = 128;
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    // Both loops include their end value, giving 65 x 129 = 8,385 vertices. The last column
    // repeats the first one's positions at phi = 2 pi, so no quad has to wrap its indices around
    // the seam.
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double theta = 3.14159265358979 * i / rings, phi = 2 * 3.14159265358979 * j / segments;
            positions.insert(positions.end(), {float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                                               float(std::cos(theta))});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // A row holds segments + 1 = 129 vertices, so b is the vertex one ring below a. For i
            // = 1, j = 2, a is 131 and b is 260, and the quad becomes (131, 260, 132) and (132,
            // 260, 261). At the poles one of the two triangles has practically no area.
            const std::uint32_t a = std::uint32_t(i * (segments + 1) + j), b = a + segments + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    const std::uint32_t ball = s.mesh(positions, indices, trace_layout::kFaceGlass | 2u);
    const std::uint32_t ground = s.quad(8);
    Asset& a = s.asset();
    a.materialRows.insert(a.materialRows.end(), a.materialRows.begin() + 28, a.materialRows.begin() + 56);
    const float ior = 1.5f;
    // Copies the float's bit pattern, not a converted number. Word 56 is 2 x 28, the start of the
    // third 28-word row.
    std::memcpy(&a.materialRows[56], &ior, 4);
    a.textureTexels = {0xFFFFFFFFu};
    s.place(ground);
    s.place(ball, tiny_scene::translation(0, 0, 1.5f));
    return s.take();
}

// The forward vector is not unit length. From this eye it meets z = 0 near y = 0.67, after passing
// about 0.94 from the ball's centre, just inside its radius.
CameraState benchCamera() {
    CameraState c;
    c.explicitView = true;
    c.eye = {0, -6, 4};
    c.forward = {0, 1, -0.6f};
    c.up = {0, 0, 1};
    return c;
}

}  // namespace

void causticsSection() {
    const std::unique_ptr<Asset> scene = causticScene();
    const int width = 1280, height = 720;
    constexpr int kTrials = 6;
    LightingSettings settings;
    settings[lighting::word::skyMode] = 1;
    settings[lighting::word::sunElevation] = 60;

    Renderer r(0, *scene, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", width, height);
    r.setPostProcessing(false);
    // This setting is not held by the renderer, so it is put back at the end of the section.
    setCausticsSettings({true, 1});
    r.ensureCausticKernels(true);
    // These two draws come before the camera block is read from the frame state, and the sample
    // count and frame index of 2 below follow on from them.
    for (int i = 0; i < 2; ++i) r.draw(benchCamera(), Vec3f{0, 0, 0}, settings);
    const LightingSettings effective = r.effectiveLighting(settings);

    FrameConstantsInputs in;
    in.camera = r.frameState().accumulation.previousCameraBlock;
    in.outputWidth = width;
    in.outputHeight = height;
    in.sampleCount = 2;
    in.frameIndex = 2;
    const frame_contract::FrameConstants constants = buildFrameConstants(in);
    const sgpu::GpuDescriptorHandle table = r.descriptorHeap()->getGPUDescriptorHandleForHeapStart();
    // The bindings keep plain pointers to the renderer, the constants and the effective settings,
    // so all three must outlive the trial loop.
    TraceBindings bindings;
    bindings.renderer = &r;
    bindings.pipeline = r.mainKernel();
    bindings.tableA = table;
    bindings.tableB = table;
    bindings.constants = &constants;
    bindings.settings = &effective;
    // Trials alternate between the two sides and each keeps its fastest.
    double passMs = 1e30, traceMs = 1e30;
    for (int i = 0; i < kTrials; ++i) {
        auto t0 = Clock::now();
        r.resetCommandList();
        // Applied again after every reset, on both sides, so its cost is in both times.
        bindings.apply(true);
        r.recordCausticPhotons(effective, 2, 2 + i);
        r.submitAndWait();
        // The time spans recording, submission and the wait, not the GPU work alone.
        passMs = std::min(passMs, ms(t0, Clock::now()));
        t0 = Clock::now();
        r.resetCommandList();
        bindings.apply(true);
        r.commandList()->dispatch(frame_contract::traceGroups(width), frame_contract::traceGroups(height), 1);
        r.submitAndWait();
        traceMs = std::min(traceMs, ms(t0, Clock::now()));
    }
    setCausticsSettings({false, 0});
    std::printf("CAUSTICS pass_ms=%s trace_ms=%s ratio=%s\n", two(passMs).c_str(), two(traceMs).c_str(),
                two(passMs / traceMs).c_str());
}
