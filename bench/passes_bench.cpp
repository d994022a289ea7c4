// Figures of the renderer's auxiliary passes on the software GPU, one independent section
// per pass; each compares the pass against the same render without it, in the same run.
//
// Prints:
//   LIGHTCACHE time_ratio=… rmse_ratio=…   a window-lit room, final frames: the light cache with a
//                                          depth cap of 2 against depth 8 without it, equal
//                                          samples, RMSE against a long depth-8 reference;
//                                          cpu_ratio the same of the processor time
//   NEEVIS time_ratio=… mean_ratio=…       a floor whose lamps a wall hides: final frames with the
//                                          NEE visibility cache against without it; cpu_ratio
//                                          the same of the processor time
//   CAUSTICS pass_ms=… trace_ms=… ratio=…  the Medium caustic photon pass against one trace
//                                          (passes_bench_caustics.cpp)
//
// Arguments: none runs every section; else the sections named ("lightcache", "neevis",
// "caustics"), in that order. "lightcache-cached", "lightcache-plain", "neevis-cached" and
// "neevis-plain" render one side of a section alone (for a profiler; nothing is printed but
// its time). Any other argument stops the bench before it renders.

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "kernels/frame/nee_visibility_contract.h"
#include "kernels/lights/light_layout.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/cache_test_support.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
std::string three(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

std::filesystem::path kernels() { return std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil"; }

CameraState camera(Vec3f eye, Vec3f forward, Vec3f up) {
    CameraState c;
    c.explicitView = true;
    c.eye = eye;
    c.forward = forward;
    c.up = up;
    return c;
}

LightingSettings settingsFor(float depth, float sky) {
    LightingSettings s;
    s[lighting::word::environmentIntensity] = sky;
    s[lighting::word::sunIntensity] = 0;
    s[lighting::word::pathDepth] = depth;
    return s;
}

// The processor time of all the process's threads so far: on a loaded machine it follows
// the work done more closely than the clock on the wall.
double processorMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The final render of `frames` samples (red channel), its time and its processor time.
std::vector<float> finalRender(Renderer& r, const CameraState& c, const LightingSettings& s, int frames, double& timeMs,
                               double* processor = nullptr) {
    r.resetAccumulation(true);
    const auto t0 = Clock::now();
    const double p0 = processorMs();
    for (int k = 0; k < frames; ++k) r.draw(c, Vec3f{0, 0, 0}, s);
    timeMs = ms(t0, Clock::now());
    if (processor) *processor = processorMs() - p0;
    std::vector<float> out;
    for (const auto& p : r.readLinearImage()) out.push_back(p.rgba[0]);
    return out;
}

// The two sides of a pair, each keeping its fastest time and processor time over alternating
// trials. side: 0 both, 1 the cached render alone, 2 the plain one alone (for a profiler).
struct PairRuns {
    std::vector<float> cached, plain;
    double cachedMs = 1e30, plainMs = 1e30, cachedCpu = 1e30, plainCpu = 1e30;

    void run(int trials, int side, Renderer& withCache, Renderer& without, const CameraState& c, const LightingSettings& s,
             int frames) {
        for (int trial = 0; trial < trials; ++trial) {
            double t = 0, cpu = 0;
            if (side != 2) {
                cached = finalRender(withCache, c, s, frames, t, &cpu);
                cachedMs = std::min(cachedMs, t);
                cachedCpu = std::min(cachedCpu, cpu);
            }
            if (side != 1) {
                plain = finalRender(without, c, s, frames, t, &cpu);
                plainMs = std::min(plainMs, t);
                plainCpu = std::min(plainCpu, cpu);
            }
        }
    }
    // The line of a side run alone.
    void printSide(const char* tag, int side) const {
        std::printf("%s side=%s ms=%.1f cpu_ms=%.1f\n", tag, side == 1 ? "cached" : "plain", side == 1 ? cachedMs : plainMs,
                    side == 1 ? cachedCpu : plainCpu);
    }
};

double rmse(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// --- LIGHTCACHE ----------------------------------------------------------------------------

// only: 0 both sides (the figures), 1 the cached render alone, 2 the plain one alone.
void lightCacheSection(int only = 0) {
    const int side = 128, samples = 16, referenceSamples = 512;
    const CameraState view = camera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    const LightingSettings deep = settingsFor(8, 0);
    double referenceMs = 0;
    std::vector<float> reference;
    PairRuns runs;
    Renderer without(0, *cache_test::windowRoom(), kernels(), side, side);
    ::setenv("HALCYTE_FINAL_LIGHT_CACHE", "1", 1);
    ::setenv("HALCYTE_LIGHT_CACHE_HARD_CAP", "2", 1);
    ::setenv("HALCYTE_LIGHT_CACHE_CELL", "8", 1);
    Renderer withCache(0, *cache_test::windowRoom(), kernels(), side, side);
    ::unsetenv("HALCYTE_FINAL_LIGHT_CACHE");
    ::unsetenv("HALCYTE_LIGHT_CACHE_HARD_CAP");
    ::unsetenv("HALCYTE_LIGHT_CACHE_CELL");
    without.setPostProcessing(false);
    withCache.setPostProcessing(false);
    if (only == 0) reference = finalRender(without, view, deep, referenceSamples, referenceMs);
    // Alternating trials, each side keeping its fastest (the first also allocates the cache).
    runs.run(only ? 12 : 3, only, withCache, without, view, deep, samples);
    if (only != 0) return runs.printSide("LIGHTCACHE", only);
    std::printf("LIGHTCACHE time_ratio=%s rmse_ratio=%s cached_ms=%.1f plain_ms=%.1f mean_ratio=%s cpu_ratio=%s\n",
                three(runs.cachedMs / runs.plainMs).c_str(),
                three(rmse(runs.cached, reference) / rmse(runs.plain, reference)).c_str(), runs.cachedMs, runs.plainMs,
                three(cache_test::mean(runs.cached) / cache_test::mean(reference)).c_str(),
                three(runs.cachedCpu / runs.plainCpu).c_str());
}

// --- NEEVIS --------------------------------------------------------------------------------

// A floor seen from above; a tall wall of many small triangles hides sixteen lamps close
// behind it from everything left of it, and one bright lamp high up lights the floor in view.
std::unique_ptr<Asset> blockedLamps() {
    tiny_scene::Builder s;
    s.place(s.rectangle(1, 0, -6, 6, -6, 6));
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    const int rows = 120, columns = 480;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= columns; ++j)
            positions.insert(positions.end(), {0.5f, 3.0f * static_cast<float>(i) / rows, -6.0f + 12.0f * static_cast<float>(j) / columns});
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const std::uint32_t a = static_cast<std::uint32_t>(i * (columns + 1) + j), b = a + columns + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    s.place(s.mesh(positions, indices));
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    for (int i = 0; i < 16; ++i)
        cache_test::addPointLight(a, {0.7f + 0.1f * static_cast<float>(i % 4), 0.3f + 0.2f * static_cast<float>(i / 4),
                       -3.0f + 0.4f * static_cast<float>(i)}, 4.0f);
    cache_test::addPointLight(a, {-2.0f, 6.0f, 0.0f}, 60.0f);
    return s.take();
}

// side: 0 both sides (the figures), 1 the cached render alone, 2 the plain one alone.
void neeVisibilitySection(int side = 0) {
    const int width = 1280, height = 720, samples = 16;
    const CameraState view = camera({-2.2f, 5, 0}, {0, -1, 0}, {0, 0, -1});
    const LightingSettings s = settingsFor(2, 0);
    PairRuns runs;
    Renderer withCache(0, *blockedLamps(), kernels(), width, height);
    ::setenv("HALCYTE_NEE_VISIBILITY", "0", 1);
    Renderer without(0, *blockedLamps(), kernels(), width, height);
    ::unsetenv("HALCYTE_NEE_VISIBILITY");
    withCache.setPostProcessing(false);
    without.setPostProcessing(false);
    // Alternating trials, each side keeping its fastest.
    runs.run(2, side, withCache, without, view, s, samples);
    if (side != 0) return runs.printSide("NEEVIS", side);
    const auto head = gpu_buffer_io::read(withCache, withCache.neeVisibilityState().buffer.get(),
                                          sgpu::ResourceStates::UnorderedAccess);
    std::uint32_t words[64];
    std::memcpy(words, head.data(), sizeof words);
    std::printf("NEEVIS time_ratio=%s mean_ratio=%s cached_ms=%.1f plain_ms=%.1f skipped=%s cpu_ratio=%s\n",
                three(runs.cachedMs / runs.plainMs).c_str(),
                three(cache_test::mean(runs.cached) / cache_test::mean(runs.plain)).c_str(), runs.cachedMs, runs.plainMs,
                three(static_cast<double>(words[nee_visibility::head::kSkipped]) /
                      std::max(1u, words[nee_visibility::head::kTests])).c_str(),
                three(runs.cachedCpu / runs.plainCpu).c_str());
}

}  // namespace

void causticsSection();

int main(int argc, char** argv) {
    bool lightCache = argc < 2, neeVisibility = argc < 2, caustics = argc < 2;
    int lightCacheSide = 0, neeSide = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "lightcache") lightCache = true;
        else if (a == "lightcache-cached" || a == "lightcache-plain") lightCache = true, lightCacheSide = a == "lightcache-cached" ? 1 : 2;
        else if (a == "neevis") neeVisibility = true;
        else if (a == "neevis-cached" || a == "neevis-plain") neeVisibility = true, neeSide = a == "neevis-cached" ? 1 : 2;
        else if (a == "caustics") caustics = true;
        else {
            std::fprintf(stderr, "passes_bench: unknown section \"%s\" (lightcache, neevis, caustics)\n", a.c_str());
            return 2;
        }
    }
    log_stream::useStandardError(true);  // the renderer's own lines stay out of the figures
    if (lightCache) lightCacheSection(lightCacheSide);
    if (neeVisibility) neeVisibilitySection(neeSide);
    if (caustics) causticsSection();
    return 0;
}
