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
//   NEEVIS_INTERIOR time_ratio=… …         the same in a furnished room whose neighbouring
//                                          rooms' lamps lie behind solid walls
//   CAUSTICS pass_ms=… trace_ms=… ratio=…  the Medium caustic photon pass against one trace
//                                          (passes_bench_caustics.cpp)
//   FOG frame_ratio=…                      the window-lit room's final frames with a 20 m fog
//                                          against the same frames without it; cpu_ratio the
//                                          same of the processor time, mean_ratio of the image
//   FOG PASS ratio=…                       the same room and fog in viewport frames: what the fog
//                                          costs a frame with the fog in-scatter pass against
//                                          the full-resolution medium (frame_ratio: whole frames);
//                                          a second line at 256 pixels a side (size=256)
//
// Arguments: none runs every section; else the sections named ("lightcache", "neevis",
// "neevis-interior", "caustics", "fog"), in that order; "fog-pass" prints the FOG PASS lines
// alone. "lightcache-cached", "lightcache-plain", "neevis-cached", "neevis-plain",
// "neevis-interior-cached", "neevis-interior-plain", "fog-pass-pass", "fog-pass-full" and
// "fog-pass-plain" (128 pixels a side; "fog-pass-pass-256" and so on for another size)
// render one side of a section alone (for a profiler; nothing is printed but its time). Any
// other argument stops the bench before it renders.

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

// `frames` frames of an accumulation just started (red channel), their time and processor time.
std::vector<float> timedFrames(Renderer& r, const CameraState& c, const LightingSettings& s, int frames, double& timeMs,
                               double* processor) {
    const auto t0 = Clock::now();
    const double p0 = processorMs();
    for (int k = 0; k < frames; ++k) r.draw(c, Vec3f{0, 0, 0}, s);
    timeMs = ms(t0, Clock::now());
    if (processor) *processor = processorMs() - p0;
    std::vector<float> out;
    for (const auto& p : r.readLinearImage()) out.push_back(p.rgba[0]);
    return out;
}

// The final render of `frames` samples (red channel), its time and its processor time.
std::vector<float> finalRender(Renderer& r, const CameraState& c, const LightingSettings& s, int frames, double& timeMs,
                               double* processor = nullptr) {
    r.resetAccumulation(true);
    return timedFrames(r, c, s, frames, timeMs, processor);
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

// --- NEEVIS_INTERIOR -----------------------------------------------------------------------

Vec3f unit(Vec3f v) { return v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Triangles gathered into one mesh.
struct MeshParts {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;

    std::uint32_t vertex(float x, float y, float z) {
        positions.insert(positions.end(), {x, y, z});
        return static_cast<std::uint32_t>(positions.size() / 3 - 1);
    }
    // An axis-aligned box between two corners: twelve triangles.
    void box(Vec3f lo, Vec3f hi) {
        std::uint32_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = vertex(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
        const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& f : faces) indices.insert(indices.end(), {v[f[0]], v[f[1]], v[f[2]], v[f[0]], v[f[2]], v[f[3]]});
    }
    // A grid of rows x columns quads over (a, b) in [0, 1]^2, placed by `at`.
    template <typename At>
    void grid(int rows, int columns, At at) {
        const std::uint32_t first = static_cast<std::uint32_t>(positions.size() / 3);
        for (int i = 0; i <= rows; ++i)
            for (int j = 0; j <= columns; ++j) {
                const Vec3f p = at(static_cast<float>(i) / rows, static_cast<float>(j) / columns);
                vertex(p.x, p.y, p.z);
            }
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const std::uint32_t a = first + static_cast<std::uint32_t>(i * (columns + 1) + j), b = a + columns + 1;
                indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
            }
    }
    std::uint32_t triangles() const { return static_cast<std::uint32_t>(indices.size() / 3); }
};

// A flat of four rooms of 3 m height, drawn from a plan rather than shaped for a figure: the
// living room seen (x in [-4, 4], z in [-3, 3]) with three ceiling lamps, and three rooms
// next to it (west, east, north) with twelve ceiling lamps each, all lamps alike. The walls
// between rooms are solid. The living room holds a sofa and a curtain (dense meshes, about
// 125k triangles each) and box furniture: a dining table with four chairs, a coffee table,
// a bookcase full of books and a sideboard. Shadow rays from the room toward the lamps next
// door cross the furniture before they meet a wall. About 257k triangles in all.
std::unique_ptr<Asset> furnishedFlat() {
    const float kPi = 3.14159265f;
    tiny_scene::Builder s;
    MeshParts shell, furniture, sofa, curtain;
    // Floor and ceiling of the whole flat, the outer walls and the walls between rooms.
    shell.box({-10, -0.1f, -3.1f}, {10, 0, 9.1f});
    shell.box({-10, 3, -3.1f}, {10, 3.1f, 9.1f});
    shell.box({-10.1f, 0, -3.1f}, {-10, 3, 9.1f});
    shell.box({10, 0, -3.1f}, {10.1f, 3, 9.1f});
    shell.box({-10, 0, -3.1f}, {10, 3, -3});
    shell.box({-10, 0, 9}, {10, 3, 9.1f});
    shell.box({-4.05f, 0, -3}, {-3.95f, 3, 9});  // living | west, and west | north
    shell.box({3.95f, 0, -3}, {4.05f, 3, 9});    // living | east, and east | north
    shell.box({-3.95f, 0, 2.95f}, {3.95f, 3, 3.05f});  // living | north
    // Dining table and chairs.
    auto table = [&](Vec3f lo, Vec3f hi, float leg) {
        furniture.box({lo.x, hi.y - 0.04f, lo.z}, hi);
        for (int k = 0; k < 4; ++k) {
            const float x = k & 1 ? hi.x - leg : lo.x, z = k & 2 ? hi.z - leg : lo.z;
            furniture.box({x, lo.y, z}, {x + leg, hi.y - 0.04f, z + leg});
        }
    };
    table({-2.4f, 0, -1.4f}, {-0.6f, 0.76f, -0.4f}, 0.06f);
    const float chairs[4][2] = {{-2.0f, -1.9f}, {-1.2f, -1.9f}, {-2.0f, 0.1f}, {-1.2f, 0.1f}};
    for (int k = 0; k < 4; ++k) {
        const float x = chairs[k][0], z = chairs[k][1];
        table({x - 0.22f, 0, z - 0.22f}, {x + 0.22f, 0.46f, z + 0.22f}, 0.04f);
        const float back = k < 2 ? z - 0.22f : z + 0.18f;
        furniture.box({x - 0.22f, 0.46f, back}, {x + 0.22f, 0.95f, back + 0.04f});
    }
    // Coffee table in front of the sofa, a sideboard on the east wall.
    table({-0.1f, 0, 0.4f}, {1.3f, 0.42f, 1.1f}, 0.05f);
    furniture.box({3.45f, 0, -2.6f}, {3.95f, 0.85f, -1.0f});
    // A bookcase on the north wall: sides, shelves and rows of books.
    furniture.box({-3.6f, 0, 2.6f}, {-3.56f, 2.2f, 2.95f});
    furniture.box({-1.64f, 0, 2.6f}, {-1.6f, 2.2f, 2.95f});
    for (int shelf = 0; shelf < 6; ++shelf) {
        const float y = 0.05f + 0.42f * static_cast<float>(shelf);
        furniture.box({-3.56f, y, 2.6f}, {-1.64f, y + 0.03f, 2.95f});
        if (shelf == 5) break;
        for (int book = 0; book < 40; ++book) {
            const float x = -3.54f + 0.047f * static_cast<float>(book);
            const float h = 0.22f + 0.1f * static_cast<float>((book * 7 + shelf * 3) % 5) / 4;
            furniture.box({x, y + 0.03f, 2.65f}, {x + 0.04f, y + 0.03f + h, 2.93f});
        }
    }
    // The sofa: a stretched sphere of 200 x 320 quads against the north wall.
    sofa.grid(200, 320, [&](float a, float b) {
        const float theta = a * kPi, phi = b * 2 * kPi;
        return Vec3f{0.6f + 1.1f * std::sin(theta) * std::cos(phi), 0.45f + 0.45f * std::cos(theta),
                     2.3f + 0.45f * std::sin(theta) * std::sin(phi)};
    });
    // A curtain along the east wall, in folds: 150 x 420 quads.
    curtain.grid(150, 420, [&](float a, float b) {
        const float z = -2.8f + 3.6f * b;
        return Vec3f{3.85f - 0.06f * (1 + std::sin(b * 48 * kPi)), 0.05f + 2.85f * a, z};
    });
    for (MeshParts* m : {&shell, &furniture, &sofa, &curtain}) s.place(s.mesh(m->positions, m->indices));
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    const float lamp = 8.0f, height = 2.6f;
    for (const auto& at : {Vec3f{-2.0f, height, -1.0f}, Vec3f{0.5f, height, 1.0f}, Vec3f{2.5f, height, -1.5f}})
        cache_test::addPointLight(a, at, lamp);
    for (int k = 0; k < 12; ++k) {
        const float across = 4.75f + 1.5f * static_cast<float>(k % 4), along = -2.0f + 2.0f * static_cast<float>(k / 4);
        cache_test::addPointLight(a, {across, height, along}, lamp);    // east
        cache_test::addPointLight(a, {-across, height, along}, lamp);   // west
        cache_test::addPointLight(a, {-3.0f + 2.0f * static_cast<float>(k % 4), height,
                                      4.5f + 1.5f * static_cast<float>(k / 4)}, lamp);  // north
    }
    return s.take();
}

// The share of the visibility cache's tests that skipped their shadow ray.
std::string skippedShare(Renderer& r) {
    const auto head = gpu_buffer_io::read(r, r.neeVisibilityState().buffer.get(), sgpu::ResourceStates::UnorderedAccess);
    std::uint32_t words[64];
    std::memcpy(words, head.data(), sizeof words);
    return three(static_cast<double>(words[nee_visibility::head::kSkipped]) / std::max(1u, words[nee_visibility::head::kTests]));
}

// The NEE visibility pair on a scene: final frames of 1280 x 720 at 16 samples and depth 2,
// with the cache and without it. side: 0 both sides (the figures), 1 the cached render
// alone, 2 the plain one alone.
PairRuns neeVisibilityPair(const Asset& scene, const CameraState& view, const LightingSettings& s, int side,
                           std::string& skipped) {
    const int width = 1280, height = 720, samples = 16;
    PairRuns runs;
    Renderer withCache(0, scene, kernels(), width, height);
    ::setenv("HALCYTE_NEE_VISIBILITY", "0", 1);
    Renderer without(0, scene, kernels(), width, height);
    ::unsetenv("HALCYTE_NEE_VISIBILITY");
    withCache.setPostProcessing(false);
    without.setPostProcessing(false);
    // Alternating trials, each side keeping its fastest.
    runs.run(2, side, withCache, without, view, s, samples);
    if (side == 0) skipped = skippedShare(withCache);
    return runs;
}

void neeInteriorSection(int side = 0) {
    const std::unique_ptr<Asset> flat = furnishedFlat();
    // From the living room's south-west corner at eye height, towards its far corner.
    const Vec3f forward = unit(Vec3f{6.5f, -0.9f, 4.8f});
    const Vec3f up = unit(Vec3f{0, 1, 0} - forward * forward.y);
    LightingSettings s = settingsFor(2, 0);
    s[lighting::word::fieldOfView] = 75;
    std::string skipped;
    const PairRuns runs = neeVisibilityPair(*flat, camera({-3.5f, 1.6f, -2.6f}, forward, up), s, side, skipped);
    if (side != 0) return runs.printSide("NEEVIS_INTERIOR", side);
    std::printf("NEEVIS_INTERIOR time_ratio=%s mean_ratio=%s cached_ms=%.1f plain_ms=%.1f skipped=%s cpu_ratio=%s\n",
                three(runs.cachedMs / runs.plainMs).c_str(),
                three(cache_test::mean(runs.cached) / cache_test::mean(runs.plain)).c_str(), runs.cachedMs, runs.plainMs,
                skipped.c_str(), three(runs.cachedCpu / runs.plainCpu).c_str());
}

// side: 0 both sides (the figures), 1 the cached render alone, 2 the plain one alone.
void neeVisibilitySection(int side = 0) {
    const CameraState view = camera({-2.2f, 5, 0}, {0, -1, 0}, {0, 0, -1});
    std::string skipped;
    const PairRuns runs = neeVisibilityPair(*blockedLamps(), view, settingsFor(2, 0), side, skipped);
    if (side != 0) return runs.printSide("NEEVIS", side);
    std::printf("NEEVIS time_ratio=%s mean_ratio=%s cached_ms=%.1f plain_ms=%.1f skipped=%s cpu_ratio=%s\n",
                three(runs.cachedMs / runs.plainMs).c_str(),
                three(cache_test::mean(runs.cached) / cache_test::mean(runs.plain)).c_str(), runs.cachedMs, runs.plainMs,
                skipped.c_str(), three(runs.cachedCpu / runs.plainCpu).c_str());
}

// --- FOG -----------------------------------------------------------------------------------

// The window-lit room's final frames with a 20 m fog (multiple scattering) against the same
// frames without it, each side keeping its fastest of alternating trials (the first fog
// frames also compile the fog kernels).
void fogSection() {
    const int side = 128, samples = 16;
    const CameraState view = camera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    const LightingSettings plain = settingsFor(8, 0);
    LightingSettings fog = plain;
    fog[lighting::word::fogEnabled] = 1;
    fog[lighting::word::fogDistance] = 20;
    Renderer r(0, *cache_test::windowRoom(), kernels(), side, side);
    r.setPostProcessing(false);
    r.ensureAtmosphereKernels(true);
    double fogMs = 1e30, plainMs = 1e30, fogCpu = 1e30, plainCpu = 1e30;
    std::vector<float> withFog, without;
    for (int trial = 0; trial < 4; ++trial) {
        double t = 0, cpu = 0;
        withFog = finalRender(r, view, fog, samples, t, &cpu);
        fogMs = std::min(fogMs, t);
        fogCpu = std::min(fogCpu, cpu);
        without = finalRender(r, view, plain, samples, t, &cpu);
        plainMs = std::min(plainMs, t);
        plainCpu = std::min(plainCpu, cpu);
    }
    std::printf("FOG frame_ratio=%s fog_ms=%.1f plain_ms=%.1f cpu_ratio=%s mean_ratio=%s\n", three(fogMs / plainMs).c_str(),
                fogMs, plainMs, three(fogCpu / plainCpu).c_str(),
                three(cache_test::mean(withFog) / cache_test::mean(without)).c_str());
}

// The same room and fog in viewport frames, where the fog in-scatter pass runs (the view
// moves): a renderer made with HALCYTE_FOG_PASS=1 against one without it, which traces the
// full-resolution medium with the -fog kernels, and both against frames without fog. The
// ratio is what the fog costs a frame with the pass against what it costs without.
std::vector<float> viewportRender(Renderer& r, const CameraState& c, const LightingSettings& s, int frames, double& timeMs,
                                  double& processor) {
    r.restartAtReducedSize();
    return timedFrames(r, c, s, frames, timeMs, &processor);
}

// side: 0 all three renders (the figures), 1 the frames with the pass alone, 2 the
// full-resolution medium's alone, 3 the frames without fog alone (for a profiler).
void fogPassSection(int size, int side = 0) {
    const int frames = 16;
    const CameraState view = camera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    const LightingSettings plain = settingsFor(8, 0);
    LightingSettings fog = plain;
    fog[lighting::word::fogEnabled] = 1;
    fog[lighting::word::fogDistance] = 20;
    const std::unique_ptr<Asset> room = cache_test::windowRoom();
    ::setenv("HALCYTE_FOG_PASS", "1", 1);
    Renderer withPass(0, *room, kernels(), size, size);
    ::unsetenv("HALCYTE_FOG_PASS");
    Renderer full(0, *room, kernels(), size, size);
    for (Renderer* r : {&withPass, &full}) {
        r->setPostProcessing(false);
        r->ensureAtmosphereKernels(true);
    }
    withPass.ensureFogPassKernels(true);
    double passMs = 1e30, fullMs = 1e30, plainMs = 1e30, passCpu = 1e30, fullCpu = 1e30, plainCpu = 1e30;
    std::vector<float> passImage, fullImage;
    for (int trial = 0; trial < (side ? 12 : 4); ++trial) {
        double t = 0, cpu = 0;
        if (side == 0 || side == 1) {
            passImage = viewportRender(withPass, view, fog, frames, t, cpu);
            passMs = std::min(passMs, t);
            passCpu = std::min(passCpu, cpu);
        }
        if (side == 0 || side == 2) {
            fullImage = viewportRender(full, view, fog, frames, t, cpu);
            fullMs = std::min(fullMs, t);
            fullCpu = std::min(fullCpu, cpu);
        }
        if (side == 0 || side == 3) {
            viewportRender(full, view, plain, frames, t, cpu);
            plainMs = std::min(plainMs, t);
            plainCpu = std::min(plainCpu, cpu);
        }
    }
    if (side != 0) {
        const char* names[] = {"", "pass", "full", "plain"};
        const double sideMs[] = {0, passMs, fullMs, plainMs}, sideCpu[] = {0, passCpu, fullCpu, plainCpu};
        std::printf("FOG PASS side=%s size=%d ms=%.1f cpu_ms=%.1f\n", names[side], size, sideMs[side], sideCpu[side]);
        return;
    }
    auto medium = [&](double pass, double fullFrame, double plainFrame) {
        return three((pass - plainFrame) / std::max(fullFrame - plainFrame, 1e-3));
    };
    std::printf("FOG PASS ratio=%s pass_ms=%.1f full_ms=%.1f plain_ms=%.1f frame_ratio=%s cpu_ratio=%s mean_ratio=%s%s\n",
                medium(passMs, fullMs, plainMs).c_str(), passMs, fullMs, plainMs, three(passMs / fullMs).c_str(),
                medium(passCpu, fullCpu, plainCpu).c_str(),
                three(cache_test::mean(passImage) / cache_test::mean(fullImage)).c_str(),
                size == 128 ? "" : (" size=" + std::to_string(size)).c_str());
}

}  // namespace

void causticsSection();

int main(int argc, char** argv) {
    bool lightCache = argc < 2, neeVisibility = argc < 2, neeInterior = argc < 2, caustics = argc < 2, fog = argc < 2;
    bool fogPass = argc < 2;
    int lightCacheSide = 0, neeSide = 0, interiorSide = 0, fogPassSide = 0, fogPassSize = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "lightcache") lightCache = true;
        else if (a == "lightcache-cached" || a == "lightcache-plain") lightCache = true, lightCacheSide = a == "lightcache-cached" ? 1 : 2;
        else if (a == "neevis") neeVisibility = true;
        else if (a == "neevis-cached" || a == "neevis-plain") neeVisibility = true, neeSide = a == "neevis-cached" ? 1 : 2;
        else if (a == "neevis-interior") neeInterior = true;
        else if (a == "neevis-interior-cached" || a == "neevis-interior-plain")
            neeInterior = true, interiorSide = a == "neevis-interior-cached" ? 1 : 2;
        else if (a == "caustics") caustics = true;
        else if (a == "fog") fog = true, fogPass = true;
        else if (a == "fog-pass") fogPass = true;
        else if (a.rfind("fog-pass-", 0) == 0) {
            const std::string rest = a.substr(9);
            const std::size_t dash = rest.find('-');
            const std::string name = rest.substr(0, dash);
            fogPassSide = name == "pass" ? 1 : name == "full" ? 2 : name == "plain" ? 3 : 0;
            fogPassSize = dash == std::string::npos ? 128 : std::atoi(rest.c_str() + dash + 1);
            if (fogPassSide == 0 || fogPassSize < 16 || fogPassSize > 4096) {
                std::fprintf(stderr, "passes_bench: unknown section \"%s\"\n", a.c_str());
                return 2;
            }
            fogPass = true;
        }
        else {
            std::fprintf(stderr, "passes_bench: unknown section \"%s\" (lightcache, neevis, neevis-interior, caustics, fog)\n",
                         a.c_str());
            return 2;
        }
    }
    log_stream::useStandardError(true);  // the renderer's own lines stay out of the figures
    if (lightCache) lightCacheSection(lightCacheSide);
    if (neeVisibility) neeVisibilitySection(neeSide);
    if (neeInterior) neeInteriorSection(interiorSide);
    if (caustics) causticsSection();
    if (fog) fogSection();
    if (fogPass && fogPassSide != 0) {
        fogPassSection(fogPassSize, fogPassSide);
    } else if (fogPass) {
        fogPassSection(128);
        fogPassSection(256);
    }
    return 0;
}
