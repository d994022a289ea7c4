// White furnace images of the trace kernels: uniform sky 1, no lights. Objects that
// conserve energy vanish into the sky; darker ones show their albedo.
#include <gtest/gtest.h>

#include <cmath>

#include "path_fixture.h"

namespace {

using namespace path_test;

class Furnace : public PathRender {
protected:
    // A sphere of radius 1 at the origin, filling most of a 24 x 24 view from 3 units away.
    Scene sphereScene(std::uint32_t layerWord, std::uint32_t colour = 0xFFFFFFFFu, int rings = 24) {
        Scene s;
        Mesh m;
        sphere(m, {0, 0, 0}, 1.0f, layerWord, rings, 2 * rings);
        for (auto& c : m.faceColours) c = colour;
        s.meshes.push_back(m);
        s.instances.push_back(Instance{});
        s.uniformEnvironment({1, 1, 1});
        s.width = s.height = 24;
        s.camera.eye = {0, -3, 0};
        return s;
    }
    // Pixels whose centre ray meets the sphere well inside its outline.
    static bool onSphere(std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / 24 * 2 - 1, py = (y + 0.5f) / 24 * 2 - 1;
        return px * px + py * py < 0.55f;
    }
    void expectAllNear(const std::vector<float>& image, double expected, double tolerance, const char* what) {
        for (int c = 0; c < 3; ++c) {
            const Stats s = pixelStats(image, 24, c, onSphere);
            ASSERT_GT(s.count, 100u);
            EXPECT_NEAR(s.mean, expected, tolerance) << what << " channel " << c << " sd " << s.sd;
            // Every pixel within 4 sigma of the pixel spread (and the spread small).
            for (std::size_t p = 0; p < image.size() / 4; ++p) {
                if (onSphere(p % 24, p / 24)) {
                    EXPECT_NEAR(image[4 * p + c], expected, std::max(4 * s.sd, tolerance)) << what << " pixel " << p;
                }
            }
        }
    }
};

TEST_F(Furnace, DiffuseSphereOfAlbedoOneVanishesAndHalfShowsItsAlbedo) {
    build(sphereScene(0));
    const std::vector<float> white = render("ray-ld.dxil", 32);
    expectAllNear(white, 1.0, 0.01, "albedo 1");
    EXPECT_EQ(diagnosticCounter(trace_layout::kNonFiniteSamples), 0u);

    const std::uint32_t grey = 0xFFBCBCBCu;  // sRGB 188 of 255
    build(sphereScene(0, grey));
    const double albedo = shading::srgbToLinear(188.0f / 255.0f);
    expectAllNear(render("ray-ld.dxil", 32), albedo, 0.01, "albedo 0.5");
}

TEST_F(Furnace, RoughWhiteConductorStaysWhiteOnlyWithEnergyCompensation) {
    using namespace trace_layout;
    for (bool compensated : {true, false}) {
        Scene s = sphereScene(1 | kFaceMetal);
        s.rows.push_back(Row{}.reflection(kReflectionOn | kReflectionGlossy | (compensated ? std::uint32_t(kReflectionCompensated) : 0u)));
        s.layerRoughness.assign(2, {0, 0, 0, 0.9f});
        s.ggxTable = true;
        s.settings[lighting::word::pathDepth] = 8;
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 32);
        const Stats st = pixelStats(image, 24, 1, onSphere);
        if (compensated) expectAllNear(image, 1.0, 0.02, "compensated");
        else EXPECT_LT(st.mean, 0.93) << "single scattering keeps less than the sky";
    }
}

TEST_F(Furnace, ClearGlassSphereStaysWhite) {
    // Finely cut, so that facets trap no light by total internal reflection inside the outline.
    Scene s = sphereScene(1 | trace_layout::kFaceGlass, 0xFFFFFFFFu, 64);
    s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
    s.settings[lighting::word::pathDepth] = 8;
    build(s);
    expectAllNear(render("ray-ld.dxil", 32), 1.0, 0.02, "glass");
}

TEST_F(Furnace, GlowingGreyRoomSumsItsBouncesUpToThePathDepth) {
    // Inside a closed room whose walls glow with 1 and reflect a, every vertex of a path
    // sees 1 and a path of depth D gathers 1 + a + ... + a^(D-1). Paths this dim are cut
    // short by roulette from the third vertex on, so the mean holds only if the survivors
    // carry the weight of the paths that ended.
    Scene s;
    Mesh walls;
    box(walls, {-2, -2, -1}, {2, 2, 2}, 1, true);
    for (auto& c : walls.faceColours) c = 0xFFBCBCBCu;
    s.meshes = {walls};
    s.instances = {Instance{}};
    s.rows = {Row{}, Row{}.emission({1, 1, 1})};
    s.emitterSampling = false;
    s.width = s.height = 24;
    s.camera.eye = {0, -1.8f, 0.5f};
    const double a = shading::srgbToLinear(188.0f / 255.0f);
    for (std::uint32_t depth : {3u, 8u}) {
        s.settings[lighting::word::pathDepth] = depth;
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 64);
        const double expected = (1 - std::pow(a, depth)) / (1 - a);
        for (int c = 0; c < 3; ++c) {
            const Stats st = pixelStats(image, 24, c, [](std::uint32_t, std::uint32_t) { return true; });
            EXPECT_NEAR(st.mean, expected, 0.005 * expected) << "depth " << depth << " channel " << c << " sd " << st.sd;
        }
    }
}

}  // namespace
