// The live baseline's face scan over 20,000,000 face records beside a multi-threaded copy
// of the same records (the memory bound of one pass), and a host deformation of a mesh of
// 1,000,000 vertices (a refit) beside a refit of the same mesh with Embree directly; best
// of five rounds each.
// Prints: BASELINE faces=… gbps=… memcpy_gbps=… ratio=…
//         DEFORM vertices=1000000 ms=… embree_refit_ms=… ratio=…

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <embree3/rtcore.h>

#include <cmath>
#include <filesystem>

#include "renderer/renderer.h"
#include "scene/live_layer_faces.h"
#include "support/tiny_scene.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A wavy grid of side x side vertices, moved by `phase`.
void wave(std::vector<float>& p, std::uint32_t side, float phase) {
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            // p must already hold 3 * side * side floats; they are overwritten in place.
            float* v = &p[3 * (std::size_t(y) * side + x)];
            v[0] = float(x) / side;
            v[1] = float(y) / side;
            // Only the height depends on the phase and it stays within 0.05 of zero. The triangles
            // keep their vertices from round to round, which is what lets a tree be refitted
            // instead of rebuilt.
            v[2] = 0.05f * std::sin(12.0f * v[0] + phase) * std::cos(9.0f * v[1] - phase);
        }
}

void deformBench() {
    constexpr std::uint32_t kSide = 1000;
    std::vector<float> positions(3ull * kSide * kSide);
    wave(positions, kSide, 0);
    std::vector<std::uint32_t> indices;
    indices.reserve(6ull * (kSide - 1) * (kSide - 1));
    // Stopping one short of the side leaves 999 x 999 quads, or 1,996,002 triangles. The first
    // quad gives 0, 1, 1001 and 0, 1001, 1000.
    for (std::uint32_t y = 0; y + 1 < kSide; ++y)
        for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
            const std::uint32_t a = y * kSide + x;
            indices.insert(indices.end(), {a, a + 1, a + kSide + 1, a, a + kSide + 1, a + kSide});
        }
    tiny_scene::Builder builder;
    const std::uint32_t mesh = builder.mesh(positions, indices);
    builder.place(mesh, tiny_scene::translation(0, 0, -3));
    builder.asset().shadingNormals.assign(indices.size(), 0);
    Renderer r(0, builder.asset(), std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 64, 64);
    HostMeshDeform d;
    d.vertexCount = kSide * kSide;
    // One run covers the whole mesh, so every vertex counts as moved.
    d.runs = {{0, d.vertexCount}};
    d.positions = positions;
    double ours = 1e30;
    for (int round = 0; round < 7; ++round) {
        // The new positions are computed before the clock starts; only applying them is measured.
        wave(d.positions, kSide, 0.1f * round);
        const auto a = std::chrono::steady_clock::now();
        r.applyHostDeformation({d}, false);
        // Two rounds of warm-up leave five that count, as many as the Embree loop has.
        if (round >= 2) ours = std::min(ours, seconds(a, std::chrono::steady_clock::now()));
    }

    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_DYNAMIC);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // The refit quality must be set before the first commit. Later commits of this geometry then
    // update the bounds of its existing tree instead of building a new one.
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_REFIT);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, kSide * kSide));
    auto* t = static_cast<std::uint32_t*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, indices.size() / 3));
    std::memcpy(v, positions.data(), positions.size() * 4);
    std::memcpy(t, indices.data(), indices.size() * 4);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    // The first commit builds the tree and isn't timed; the rounds below measure updates alone.
    rtcCommitScene(scene);
    double embree = 1e30;
    for (int round = 0; round < 5; ++round) {
        wave(positions, kSide, 0.1f * round);
        const auto a = std::chrono::steady_clock::now();
        std::memcpy(v, positions.data(), positions.size() * 4);
        // Embree isn't told of writes through v, so the buffer must be marked as changed before
        // the commit. The geometry is committed before the scene, which takes up its new state.
        rtcUpdateGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0);
        rtcCommitGeometry(g);
        rtcCommitScene(scene);
        embree = std::min(embree, seconds(a, std::chrono::steady_clock::now()));
    }
    // Released only now, because the loop above still uses g and writes through v into the buffer
    // it owns.
    rtcReleaseGeometry(g);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    // The normals and GPU times come from the last deformation, not from the round that gave the
    // best ms.
    std::printf("DEFORM vertices=%u ms=%.1f embree_refit_ms=%.1f ratio=%.2f normals_ms=%.1f gpu_ms=%.1f\n",
                kSide * kSide, ours * 1e3, embree * 1e3, ours / embree, r.deformStats().lastNormalsMs,
                r.deformStats().lastGpuMs);
}

}  // namespace

int main() {
    constexpr std::uint64_t kFaces = 20000000;
    constexpr std::uint32_t kLayers = 2000;
    // Four words for each face make 80,000,000 words, or 320 MB, and copy below takes as much
    // again.
    std::vector<std::uint32_t> words(4 * kFaces);
    // The fixed seed gives the same records in every run.
    std::mt19937 rng(1);
    // Meshes of a few hundred faces, each of one or two layers.
    for (std::uint64_t f = 0; f < kFaces;) {
        // Lengths run from 50 to 649, cut to the faces that are left so that the last mesh ends
        // exactly at kFaces. The inner loop advances f, which is why the outer one has no step.
        const std::uint64_t length = std::min<std::uint64_t>(kFaces - f, 50 + rng() % 600);
        // Layers run from 1 to 1999; 0 isn't used.
        const std::uint32_t layer = 1 + rng() % (kLayers - 1);
        for (std::uint64_t k = 0; k < length; ++k, ++f) {
            words[4 * f] = static_cast<std::uint32_t>(f);
            // Faces 0, 97, 194 and so on of a mesh also carry the high bit. Layer numbers stay
            // below 2000, so they never overlap it.
            words[4 * f + 3] = layer | (k % 97 == 0 ? 0x40000000u : 0u);
        }
    }
    std::vector<std::uint32_t> copy(words.size());
    const std::uint64_t bytes = words.size() * 4;
    constexpr std::size_t kPieces = 64;
    double scanBest = 1e30, copyBest = 1e30;
    std::uint64_t runs = 0;
    for (int round = 0; round < 5; ++round) {
        auto a = std::chrono::steady_clock::now();
        tbb::parallel_for(std::size_t(0), kPieces, [&](std::size_t p) {
            // Offsets are in words: each of the 64 pieces has 1,250,000. Multiplying before
            // dividing makes one piece end where the next begins, so nothing is skipped or copied
            // twice even for a count that 64 doesn't divide.
            const std::uint64_t begin = bytes / 4 * p / kPieces, end = bytes / 4 * (p + 1) / kPieces;
            std::memcpy(copy.data() + begin, words.data() + begin, (end - begin) * 4);
        });
        auto b = std::chrono::steady_clock::now();
        copyBest = std::min(copyBest, seconds(a, b));
        a = std::chrono::steady_clock::now();
        const auto faces = scanLayerFaces(words, kLayers);
        b = std::chrono::steady_clock::now();
        scanBest = std::min(scanBest, seconds(a, b));
        // Reset each round, so the printed count belongs to one scan and isn't the sum of five.
        // Counting happens after the clock has stopped.
        runs = 0;
        for (const auto& r : faces->layerFaceRuns) runs += r.size();
    }
    // Both rates use the same byte count, with copied bytes counted once, so the ratio equals the
    // best copy time over the best scan time.
    const double gbps = bytes / scanBest / 1e9, copyGbps = bytes / copyBest / 1e9;
    std::printf("BASELINE faces=%llu gbps=%.2f memcpy_gbps=%.2f ratio=%.2f runs=%llu\n",
                static_cast<unsigned long long>(kFaces), gbps, copyGbps, gbps / copyGbps,
                static_cast<unsigned long long>(runs));
    // Pushes this result out before the long second benchmark, even when the output goes to a pipe
    // or a file.
    std::fflush(stdout);
    deformBench();
    return copy[5] == words[5] ? 0 : 1;
}
