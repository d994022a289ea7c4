// Host deformation: both normal packings against numpy on a table of vectors (ties to even),
// the normals of a deformed sphere against the analytic ones, refits and rebuilds, the
// validation refusals, and rays that hit the deformed surface.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "renderer/live/normal_packing.h"
#include "renderer/scene_build_test_support.h"
#include "support/peer_tools.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

constexpr const char* kNumpyPacking = R"(
import sys, numpy as np
v = np.array([float(x) for x in sys.argv[1:]], dtype=np.float32).reshape(-1, 3)
f = np.float32
for x, y, z in v:
    c = np.clip((np.array([x, y, z], dtype=f) + f(1)) * f(1023) * f(0.5), f(0), f(1023))
    w = np.rint(c).astype(np.uint32)
    a = int(w[0]) | int(w[1]) << 10 | int(w[2]) << 20
    l1 = f(abs(x) + abs(y) + abs(z))
    if l1 > 0:
        x, y, z = f(x / l1), f(y / l1), f(z / l1)
    if z < 0:
        sx = f(1) if x >= 0 else f(-1)
        sy = f(1) if y >= 0 else f(-1)
        x, y = f((f(1) - abs(y)) * sx), f((f(1) - abs(x)) * sy)
    x, y = np.clip(x, f(-1), f(1)), np.clip(y, f(-1), f(1))
    hx = int(np.rint(f(x * f(32767)))) & 0xFFFF
    hy = int(np.rint(f(y * f(32767)))) & 0xFFFF
    print(a, hx | hy << 16)
)";

// A UV sphere of radius 1 with shared vertices (single poles), every corner with the same
// normal word, so corners group by position alone.
std::unique_ptr<Asset> sphereScene(std::uint32_t stacks, std::uint32_t slices, std::uint32_t copies = 1,
                                   bool shadingNormals = true) {
    tiny_scene::Builder s;
    std::vector<float> p{0, 0, 1};
    for (std::uint32_t i = 1; i < stacks; ++i)
        for (std::uint32_t j = 0; j < slices; ++j) {
            const double t = M_PI * i / stacks, f = 2 * M_PI * j / slices;
            p.insert(p.end(), {float(std::sin(t) * std::cos(f)), float(std::sin(t) * std::sin(f)), float(std::cos(t))});
        }
    p.insert(p.end(), {0, 0, -1});
    const std::uint32_t south = static_cast<std::uint32_t>(p.size() / 3 - 1);
    auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * slices + j % slices; };
    std::vector<std::uint32_t> idx;
    for (std::uint32_t j = 0; j < slices; ++j) {
        idx.insert(idx.end(), {0, ring(1, j), ring(1, j + 1)});
        for (std::uint32_t i = 1; i + 1 < stacks; ++i)
            idx.insert(idx.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        idx.insert(idx.end(), {ring(stacks - 1, j), south, ring(stacks - 1, j + 1)});
    }
    const std::uint32_t mesh = s.mesh(p, idx);
    s.mesh({0, 0, 0}, {});  // a mesh without faces
    for (std::uint32_t c = 0; c < copies; ++c) s.place(mesh, translation(3.0f * c, 0, -6));
    s.place(1, translation(0, 0, 0));
    Asset& a = s.asset();
    if (shadingNormals) a.shadingNormals.assign(a.indices.size(), 0);
    return s.take();
}

HostMeshDeform scaled(const Asset& a, std::uint32_t instance, float scale) {
    HostMeshDeform d;
    d.instance = instance;
    d.vertexCount = a.meshes[0].vertexCount;
    d.runs = {{0, d.vertexCount}};
    d.positions.assign(a.positions.begin(), a.positions.begin() + 3 * d.vertexCount);
    for (float& v : d.positions) v *= scale;
    return d;
}

std::array<float, 3> unpack101010(std::uint32_t w) {
    return {(w & 1023) / 511.5f - 1, ((w >> 10) & 1023) / 511.5f - 1, ((w >> 20) & 1023) / 511.5f - 1};
}

}  // namespace

TEST(HostDeform, PackingsMatchNumpy) {
    // Ties: (c + 1) * 511.5 lands on .5 for c = k / 1023 with odd k around; octahedral ties at x * 32767 = n + 0.5.
    const float tie = 0.5f / 32767.0f;
    const std::vector<std::array<float, 3>> vectors{
        {0, 0, 1},          {0, 0, -1},         {1, 0, 0},       {-1, 0, 0},        {0.6f, 0.8f, 0},
        {0.48f, -0.6f, -0.64f}, {-0.267f, 0.534f, 0.802f}, {0, -1, 0},  {1.0f / 1023, 0, 0}, {3.0f / 1023, -3.0f / 1023, 1},
        {tie, 1 - tie, 0},  {-tie * 3, 0, -(1 - tie * 3)},   {0.577f, 0.577f, -0.578f}, {-0.0f, 0.0f, -1.0f}};
    std::vector<std::string> args;
    for (const auto& v : vectors)
        for (float c : v) {
            std::ostringstream s;
            s.precision(9);
            s << c;
            args.push_back(s.str());
        }
    std::istringstream out(peers::python(kNumpyPacking, args));
    for (const auto& v : vectors) {
        std::uint32_t a = 0, o = 0;
        out >> a >> o;
        EXPECT_EQ(packNormal101010(v[0], v[1], v[2]), a) << v[0] << ' ' << v[1] << ' ' << v[2];
        EXPECT_EQ(packNormalOctahedral(v[0], v[1], v[2]), o) << v[0] << ' ' << v[1] << ' ' << v[2];
    }
}

TEST(HostDeform, SphereNormalsRefitsAndRebuilds) {
    auto asset = sphereScene(64, 128, 2);
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    ASSERT_FALSE(r.oct());
    // Two records of one mesh: the first one's positions, both instances re-pointed.
    r.applyHostDeformation({scaled(*asset, 0, 1.5f), scaled(*asset, 1, 0.5f)}, false);
    frame(r);
    const DeformState& state = *r.deformState();
    ASSERT_EQ(state.entries.size(), 1u);
    const DeformEntry& e = state.entries.at(0);
    EXPECT_EQ(e.instances, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(state.stats.rebuilds, 1u);
    for (std::uint32_t i : {0u, 1u}) EXPECT_EQ(r.instanceDescFor(i).accelerationStructure, e.blas->getGPUVirtualAddress());
    // Each corner's normal within one packing step of the sphere's own normal at its vertex.
    double worst = 0;
    for (std::size_t c = 0; c < e.indices.size(); ++c) {
        const float* p = &e.currentPositions[3 * std::size_t(e.indices[c])];
        const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const auto n = unpack101010(e.cornerNormals[c]);
        const auto exact = unpack101010(packNormal101010(p[0] / l, p[1] / l, p[2] / l));
        for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::fabs(n[k] - exact[k])));
    }
    EXPECT_LE(worst, 1.0 / 511.5 + 1e-6);
    // The GPU holds the new positions and normals; a ray meets the grown sphere at distance 4.5.
    const auto normals = r.readBufferRange(r.shadingNormals(), 0, 12 * e.faceCount, "x");
    EXPECT_EQ(normals, e.cornerNormals);
    const float o[3] = {0, 0, 0}, d[3] = {0, 0, -1};
    EXPECT_NEAR(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d).t, 4.5f, 1e-3f);

    // Same extent: 30 refits, then a rebuild.
    for (int k = 0; k < 30; ++k) r.applyHostDeformation({scaled(*asset, 0, 1.5f)}, false);
    EXPECT_EQ(state.stats.refits, 30u);
    EXPECT_EQ(state.stats.rebuilds, 1u);
    r.applyHostDeformation({scaled(*asset, 0, 1.5f)}, false);
    EXPECT_EQ(state.stats.rebuilds, 2u);
    // Growing by 24 % refits, by 26 % rebuilds.
    r.applyHostDeformation({scaled(*asset, 0, 1.5f * 1.24f)}, false);
    EXPECT_EQ(state.stats.rebuilds, 2u);
    r.applyHostDeformation({scaled(*asset, 0, 1.5f * 1.26f)}, false);
    EXPECT_EQ(state.stats.rebuilds, 3u);
    EXPECT_EQ(state.stats.applications, 34u);
    frame(r);
    EXPECT_NEAR(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d).t, 6 - 1.5f * 1.26f, 1e-3f);
}

// A scene without shading normals keeps its placeholder normals buffer: only positions move,
// and nothing is read or written past the placeholder.
TEST(HostDeform, AMeshWithoutShadingNormalsMovesItsPositionsOnly) {
    auto asset = sphereScene(16, 32, 1, false);
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    const std::uint64_t placeholder = r.shadingNormals()->getDesc().width;
    ASSERT_LT(placeholder, 12ull * asset->meshes[0].triangleCount);
    r.applyHostDeformation({scaled(*asset, 0, 1.5f)}, false);
    frame(r);
    EXPECT_FALSE(r.deformState()->entries.at(0).normals);
    EXPECT_EQ(r.shadingNormals()->getDesc().width, placeholder);
    const float o[3] = {0, 0, 0}, d[3] = {0, 0, -1};
    EXPECT_NEAR(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d).t, 4.5f, 2e-2f);
}

TEST(HostDeform, RefusalsAndValidateOnly) {
    auto asset = sphereScene(4, 6);
    Renderer r(0, *asset, kRay, 16, 16);
    const std::uint32_t n = asset->meshes[0].vertexCount;
    HostMeshDeform wrongCount = scaled(*asset, 0, 2);
    wrongCount.vertexCount = n + 1;
    HostMeshDeform unknown = scaled(*asset, 0, 2);
    unknown.instance = 7;
    EXPECT_EQ(failure([&] { r.applyHostDeformation({scaled(*asset, 0, 2), unknown}, false); }),
              "Deform instance 7 is not in the scene");
    EXPECT_EQ(failure([&] { r.applyHostDeformation({wrongCount}, true); }),
              "Deform instance 0 vertex count differs from its mesh");
    EXPECT_EQ(failure([&] { r.deformVertexCount(9); }), "Deform instance 9 is not in the scene");
    EXPECT_EQ(r.deformVertexCount(0), n);
    EXPECT_EQ(r.deformState(), nullptr);
    r.applyHostDeformation({scaled(*asset, 0, 2)}, true);  // validate only: nothing is created
    HostMeshDeform empty;
    empty.instance = 1;
    empty.vertexCount = 1;
    empty.runs = {{0, 1}};
    empty.positions = {1, 2, 3};
    r.applyHostDeformation({empty}, false);  // a mesh without faces changes nothing
    EXPECT_EQ(r.deformState(), nullptr);
    EXPECT_EQ(r.deformStats().applications, 0u);
    // A partial record moves only its runs.
    HostMeshDeform partial;
    partial.instance = 0;
    partial.vertexCount = n;
    partial.partial = true;
    partial.runs = {{0, 1}};
    partial.positions = {0, 0, 2};
    r.applyHostDeformation({partial}, false);
    const DeformEntry& e = r.deformState()->entries.at(0);
    EXPECT_EQ(e.currentPositions[2], 2.0f);
    EXPECT_EQ(e.previousPositions[2], 1.0f);
    EXPECT_EQ(e.currentPositions[5], asset->positions[5]);
}
