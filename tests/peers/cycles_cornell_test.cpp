// A Cornell box rendered by our trace kernels and by Cycles (Blender in background mode):
// diffuse walls, a short and a tall block, an emitting panel under the ceiling, the same
// depth; the mean of each wall agrees within 2 %.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "kernels/path_fixture.h"
#include "support/peer_tools.h"

namespace {

using namespace path_test;

// 128 samples in both renderers: every surface's mean lies as far from Cycles' as at 256 (the
// short block's +2 %, half the tolerance, is the same bias at both; the noise moves the others
// by under a fifth of it), and a red wall of 3 % less albedo fails as it does at 256.
constexpr std::uint32_t kSide = 96, kSamples = 128, kDepth = 6;

struct Quad {
    V3 c[4];
    V3 albedo, emission;
    std::uint32_t id;
};

// Walls facing into the unit box, the panel facing down, the blocks facing out.
std::vector<Quad> cornell() {
    const V3 white{0.75f, 0.75f, 0.75f}, red{0.75f, 0.25f, 0.25f}, green{0.25f, 0.75f, 0.25f}, none{};
    std::vector<Quad> q = {
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, white, none, 0},  // floor
        {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}, white, none, 1},  // ceiling
        {{{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, white, none, 2},  // back
        {{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, red, none, 3},    // left
        {{{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}}, green, none, 4},  // right
        {{{0.35f, 0.35f, 0.999f}, {0.35f, 0.65f, 0.999f}, {0.65f, 0.65f, 0.999f}, {0.65f, 0.35f, 0.999f}}, none,
         {15, 15, 15}, 5},  // the panel
    };
    // Blocks: outward faces (no bottoms).
    auto block = [&](V3 lo, V3 hi, std::uint32_t id) {
        const V3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                         {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        const int f[5][4] = {{4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
        for (const auto& k : f) q.push_back({{c[k[0]], c[k[1]], c[k[2]], c[k[3]]}, white, none, id});
    };
    block({0.55f, 0.15f, 0}, {0.85f, 0.45f, 0.3f}, 6);
    block({0.15f, 0.5f, 0}, {0.45f, 0.8f, 0.6f}, 7);
    return q;
}

class CyclesCornell : public PathRender {};

TEST_F(CyclesCornell, WallMeansAgreeWithCycles) {
    const std::string blender = peers::resolve("blender");
    if (blender == "blender") GTEST_SKIP() << "blender is not installed";
    const std::vector<Quad> quads = cornell();

    // Ours: one mesh and instance per surface id, one material row per quad colour.
    Scene s;
    std::map<std::uint32_t, std::uint32_t> meshOf;
    for (const Quad& q : quads) {
        if (!meshOf.count(q.id)) {
            meshOf[q.id] = static_cast<std::uint32_t>(s.meshes.size());
            s.meshes.emplace_back();
            s.instances.push_back(Instance{meshOf[q.id]});
        }
        const std::uint32_t row = static_cast<std::uint32_t>(s.rows.size());
        // A float-diffuse row: exactly the albedo (a black delta layer over it reflects nothing).
        Row r = Row{}
                    .reflection(trace_layout::kReflectionOn | trace_layout::kReflectionDeltaMirror |
                                    trace_layout::kReflectionFloatDiffuse,
                                {0, 0, 0})
                    .floatDiffuse(q.albedo);
        if (q.emission.x > 0) r = Row{}.emission(q.emission);  // with a black face colour: it only glows
        s.rows.push_back(r);
        s.meshes[meshOf[q.id]].quad(q.c[0], q.c[1], q.c[2], q.c[3], row, q.emission.x > 0 ? 0xFF000000u : 0xFFFFFFFFu);
    }
    s.width = s.height = kSide;
    s.camera.eye = {0.5f, -1.1f, 0.5f};
    s.camera.forward = {0, 1, 0};
    s.camera.right = {1, 0, 0};
    s.camera.up = {0, 0, 1};
    const float fov = 48;
    s.camera.lensScale = std::tan(fov * 3.14159265f / 360);
    s.settings[lighting::word::pathDepth] = kDepth;
    build(s);
    const std::vector<float> image = render("ray-ld-oct-diffuse.dxil", kSamples);
    const std::vector<frame_contract::HitRecord> records = hitRecords();

    // Cycles: the same quads; its bounces count the scatterings after the first.
    std::ostringstream json;
    json << "{\"width\":" << kSide << ",\"height\":" << kSide << ",\"samples\":" << kSamples
         << ",\"max_bounces\":" << kDepth - 2 << ",\"eye\":[0.5,-1.1,0.5],\"forward\":[0,1,0],\"up\":[0,0,1],\"fov\":" << fov
         << ",\"quads\":[";
    for (std::size_t k = 0; k < quads.size(); ++k) {
        const Quad& q = quads[k];
        json << (k ? "," : "") << "{\"corners\":[";
        for (int c = 0; c < 4; ++c) json << (c ? "," : "") << "[" << q.c[c].x << "," << q.c[c].y << "," << q.c[c].z << "]";
        json << "],\"albedo\":[" << q.albedo.x << "," << q.albedo.y << "," << q.albedo.z << "],\"emission\":["
             << q.emission.x << "," << q.emission.y << "," << q.emission.z << "]}";
    }
    json << "]}";
    const std::string folder = test_support::freshFolder("cycles-cornell");
    std::ofstream(folder + "/scene.json") << json.str();
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(550000);
    const test_support::ProcessResult run = test_support::runProcess(
        blender, {"-b", "--factory-startup", "--python", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/cycles_cornell.py",
                  "--", folder + "/scene.json", folder + "/cycles.raw"},
        options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream in(folder + "/cycles.raw", std::ios::binary);
    std::vector<float> cycles(std::size_t(kSide) * kSide * 3);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(cycles.data()), cycles.size() * 4));

    // Means over the pixels inside each surface (all four neighbours on the same surface).
    std::map<std::uint32_t, std::array<double, 7>> sums;  // ours rgb, cycles rgb, count
    for (std::uint32_t y = 1; y + 1 < kSide; ++y)
        for (std::uint32_t x = 1; x + 1 < kSide; ++x) {
            const std::uint32_t p = y * kSide + x, id = records[p].instance;
            if (id == 0xFFFFFFFFu || records[p - 1].instance != id || records[p + 1].instance != id ||
                records[p - kSide].instance != id || records[p + kSide].instance != id)
                continue;
            auto& a = sums[id];
            for (int c = 0; c < 3; ++c) {
                a[c] += image[4 * p + c];
                a[3 + c] += cycles[3 * p + c];
            }
            a[6] += 1;
        }
    ASSERT_GE(sums.size(), 7u);
    for (const auto& [id, a] : sums) {
        ASSERT_GT(a[6], 20) << id;
        for (int c = 0; c < 3; ++c) {
            const double ours = a[c] / a[6], theirs = a[3 + c] / a[6];
            EXPECT_NEAR(ours, theirs, 0.02 * theirs + 1e-3) << "surface " << id << " channel " << c;
        }
    }
}

}  // namespace
