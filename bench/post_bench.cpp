// Post stage figures on the software GPU at 1920 x 1080 with the final glare quality: the
// time of each stage from the device's dispatch log, its bytes against a plain memcpy of
// as many bytes measured in the same run, and the whole chain against the numpy oracle of
// the same colour pipeline and glare convolution on the same input.
//
// Prints:
//   POST stage=tonemap|bloom|glare_fft|composite|chain ms=… bytes=… memcpy_gbps=… bw_ratio=…
//   POST stage=filter ms=… bytes=… memcpy_gbps=… bw_ratio=…   the spatial filter of early frames
//   POST numpy_ms=… ratio=…          numpy's time over the chain's

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gpu/gpu_result.h"
#include "renderer/post/glare_psf.h"
#include "renderer/renderer.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

namespace {

namespace lw = lighting::word;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRuns = 7;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Single-threaded memcpy bandwidth (bytes read plus bytes written, per second) over a
// buffer of the given size.
double memcpyGbps(std::size_t bytes) {
    std::vector<std::uint8_t> a(bytes / 2, 1), b(bytes / 2, 0);
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), a.size());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        a[i] = b[i + 1];
    }
    return static_cast<double>(bytes) / best / 1e9;
}

// Writes the linear image into the renderer through its own command list.
void writeLinear(Renderer& r, const std::vector<float>& pixels) {
    sgpu::Ref<sgpu::Resource> upload;
    sgpu::HeapProperties heap;
    heap.type = sgpu::HeapType::Upload;
    gpu::throwIfFailed(r.device()->createCommittedResource(heap, sgpu::HeapFlags::None,
                                                           sgpu::ResourceDesc::buffer(pixels.size() * 4),
                                                           sgpu::ResourceStates::GenericRead, nullptr, upload.put()),
                       "upload");
    void* mapped = nullptr;
    upload->map(0, nullptr, &mapped);
    std::memcpy(mapped, pixels.data(), pixels.size() * 4);
    upload->unmap(0, nullptr);
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    r.device()->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put());
    r.device()->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put());
    r.device()->createFence(0, sgpu::FenceFlags::None, fence.put());
    const auto in = sgpu::ResourceBarrier::transition(r.linearImage(), sgpu::ResourceStates::UnorderedAccess,
                                                      sgpu::ResourceStates::CopyDest);
    const auto out = sgpu::ResourceBarrier::transition(r.linearImage(), sgpu::ResourceStates::CopyDest,
                                                       sgpu::ResourceStates::UnorderedAccess);
    list->resourceBarrier(1, &in);
    list->copyBufferRegion(r.linearImage(), 0, upload.get(), 0, pixels.size() * 4);
    list->resourceBarrier(1, &out);
    list->close();
    sgpu::CommandList* lists[] = {list.get()};
    r.renderQueue()->executeCommandLists(1, lists);
    r.renderQueue()->signal(fence.get(), 1);
    fence->setEventOnCompletion(1, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    tiny_scene::Builder scene;
    scene.place(scene.quad(1), tiny_scene::translation(0, 0, -3));
    Renderer r(0, scene.asset(), std::filesystem::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil", kWidth, kHeight);
    r.setGlareQualityOverride(1);
    LightingSettings s;
    s[lw::spatialFilter] = 0;
    CameraState camera;
    camera.explicitView = true;
    camera.eye = {0, 0, 0};
    camera.forward = {0, 0, -1};
    camera.up = {0, 1, 0};
    r.draw(camera, Vec3f{0, 0, 0}, s);
    // Linear radiance over many stops, with bright sources for the glare.
    std::vector<float> linear(static_cast<std::size_t>(kWidth) * kHeight * 4, 1.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> stops(-6.0f, 4.0f);
    for (std::size_t i = 0; i < linear.size(); i += 4)
        for (int c = 0; c < 3; ++c) linear[i + c] = std::exp2(stops(rng));
    writeLinear(r, linear);
    s[lw::filmicEnabled] = 1;
    s[lw::bloomEnabled] = 1;
    s[lw::glareEnabled] = 1;
    s[lw::glareMode] = 2;
    s[lw::saturation] = 1.1f;
    s[lw::contrast] = 0.2f;
    r.postProcessAndPresent(s);  // builds the resources, the PSF and the glare kernel
    std::map<std::string, double> best;
    double chain = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        r.device()->setDispatchLogging(true);
        const auto t0 = Clock::now();
        r.postProcessAndPresent(s);
        chain = std::min(chain, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::map<std::string, double> stage;
        for (const auto& e : r.device()->takeDispatchLog()) {
            const std::string& k = e.kernel;
            const char* name = k == "post_tonemap" ? "tonemap"
                               : k.rfind("post_bloom", 0) == 0 ? "bloom"
                               : k.rfind("post_glare_", 0) == 0 ? "glare_fft"
                               : k == "post_composite" ? "composite"
                                                         : nullptr;
            if (name) stage[name] += e.milliseconds;
        }
        for (const auto& [name, ms] : stage) best[name] = best.count(name) ? std::min(best[name], ms) : ms;
        r.device()->setDispatchLogging(false);
    }
    const double px = static_cast<double>(kWidth) * kHeight;
    // Bytes each stage moves: the tone map reads the linear image and writes the display and
    // the HDR input; the composite reads the linear image and writes the display (its bloom
    // and glare taps are a quarter-size image each).
    const GlareFftPlan plan = computeGlareFftPlan(kWidth, kHeight, true);
    const std::map<std::string, double> bytes = {
        {"tonemap", px * (16 + 4 + 8)},
        {"bloom", px * (8 + 16 * 0.5)},
        {"glare_fft", static_cast<double>(plan.transformWidth) * plan.transformHeight * 16 * 2 * 8},
        {"composite", px * (16 + 4 + 16 * 0.5)},
        {"chain", px * (16 + 4 + 8 + 16 + 4 + 16)}};
    const double gbps = memcpyGbps(static_cast<std::size_t>(bytes.at("tonemap")));
    best["chain"] = chain;
    for (const char* name : {"tonemap", "bloom", "glare_fft", "composite", "chain"}) {
        const double ms = best[name];
        const double stageGbps = bytes.at(name) / (ms / 1000) / 1e9;
        std::printf("POST stage=%s ms=%s bytes=%.0f memcpy_gbps=%s bw_ratio=%s\n", name, number(ms).c_str(), bytes.at(name),
                    number(gbps).c_str(), number(stageGbps / gbps).c_str());
    }
    // The spatial filter of early frames (the first 32 samples) after the same tone map: its
    // 3 x 3 taps read the linear image once more and it writes the display and the HDR input.
    s[lw::spatialFilter] = 1;
    double filterMs = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        r.device()->setDispatchLogging(true);
        r.postProcessAndPresent(s);
        double ms = 0;
        for (const auto& e : r.device()->takeDispatchLog())
            if (e.kernel == "post_filter") ms += e.milliseconds;
        if (ms > 0) filterMs = std::min(filterMs, ms);
        r.device()->setDispatchLogging(false);
    }
    s[lw::spatialFilter] = 0;
    const double filterBytes = px * (16 + 4 + 8);
    std::printf("POST stage=filter ms=%s bytes=%.0f memcpy_gbps=%s bw_ratio=%s\n", number(filterMs).c_str(), filterBytes,
                number(gbps).c_str(), number(filterBytes / (filterMs / 1000) / 1e9 / gbps).c_str());
    // The numpy oracle on the same input and settings.
    const std::string folder = test_support::freshFolder("post-bench");
    std::ofstream(folder + "/linear.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(linear.data()), static_cast<std::streamsize>(linear.size() * 4));
    nlohmann::json j;
    j["width"] = kWidth;
    j["height"] = kHeight;
    j["settings"] = std::vector<double>(s.words.begin(), s.words.end());
    j["whiteBalance"] = std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1};
    j["linear"] = folder + "/linear.f32";
    j["composite"] = false;
    j["transformWidth"] = plan.transformWidth;
    j["transformHeight"] = plan.transformHeight;
    j["gridWidth"] = plan.gridWidth;
    j["gridHeight"] = plan.gridHeight;
    std::ofstream(folder + "/case.json") << j.dump();
    const std::string script = std::string(HALCYTE_SOURCE_DIR) + "/bench/post_bench.py";
    const test_support::ProcessResult py = test_support::runProcess("/usr/bin/env", {"python3", script, folder + "/case.json"});
    double numpyMs = 0;
    if (py.exitCode != 0 || std::sscanf(py.out.c_str(), "NUMPY ms=%lf", &numpyMs) != 1) {
        std::fprintf(stderr, "numpy oracle failed: %s\n", py.err.c_str());
        return 1;
    }
    std::printf("POST numpy_ms=%s ratio=%s\n", number(numpyMs).c_str(), number(numpyMs / chain).c_str());
    (void)argc;
    (void)argv;
    return 0;
}
