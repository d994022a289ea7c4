// Absorption inside glass (BSDF record flag 0x20): light crossing a slab keeps exp(-sigma d)
// of what the interfaces let through, per channel, and an absorbing sphere in a white
// furnace loses light only in the channels that absorb.
#include <gtest/gtest.h>

#include <cmath>

#include "bsdf_record_fixture.h"

namespace {

using namespace path_test;
namespace rb = path::bsdf_record;

class GlassAbsorption : public PathRender {};

Record absorbing(V3 sigma) {
    return {rb::kAbsorption,
            {{rb::word::kAbsorption, sigma.x}, {rb::word::kAbsorption + 1, sigma.y}, {rb::word::kAbsorption + 2, sigma.z}}};
}

// A glass slab z in [0, thickness] seen straight down by an orthographic camera, over an
// emitter of radiance 1 that reflects nothing, in a black world.
Scene slabOverEmitter(float thickness, V3 sigma) {
    Scene s;
    Mesh slab;
    box(slab, {-4, -4, 0}, {4, 4, thickness}, 1 | trace_layout::kFaceGlass, false);
    Mesh emitter;
    emitter.quad({-6, -6, -1}, {6, -6, -1}, {6, 6, -1}, {-6, 6, -1}, 2, 0xFF000000u);
    s.meshes = {slab, emitter};
    Instance a, b;
    b.mesh = 1;
    s.instances = {a, b};
    s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
    s.rows.push_back(Row{}.emission({1, 1, 1}));
    attach(s, 1, absorbing(sigma));  // behind every row
    s.lookDownOrthographic({0, 0, 5}, 2);
    s.settings[lighting::word::pathDepth] = 8;
    return s;
}

TEST_F(GlassAbsorption, SlabKeepsBeerLambertsShareOfTheLightBehindIt) {
    // Straight through at normal incidence: each interface reflects F = 0.04; with
    // tau = exp(-sigma d) the slab passes (1 - F)^2 tau / (1 - F^2 tau^2), internal
    // reflections included.
    const V3 sigma{0.5f, 1.0f, 2.5f};
    const float f = 0.04f;
    auto expected = [&](float sigmaC, float d) {
        const double tau = std::exp(-double(sigmaC) * d);
        return (1 - f) * (1 - f) * tau / (1 - f * f * tau * tau);
    };
    double thin[3] = {}, thick[3] = {};
    for (float d : {0.2f, 0.8f}) {
        build(slabOverEmitter(d, sigma));
        const std::vector<float> image = render("ray-ld.dxil", 16);
        for (int ch = 0; ch < 3; ++ch) {
            const Stats st = pixelStats(image, 16, ch, [](std::uint32_t, std::uint32_t) { return true; });
            const float sigmaC = ch == 0 ? sigma.x : ch == 1 ? sigma.y : sigma.z;
            EXPECT_NEAR(st.mean, expected(sigmaC, d), 0.01 * expected(sigmaC, d) + 3 * st.error)
                << "thickness " << d << " channel " << ch;
            (d < 0.5f ? thin : thick)[ch] = st.mean;
        }
    }
    // The thick slab is darker than the thin one by exp(-sigma (0.8 - 0.2)).
    for (int ch = 0; ch < 3; ++ch) {
        const float sigmaC = ch == 0 ? sigma.x : ch == 1 ? sigma.y : sigma.z;
        EXPECT_NEAR(thick[ch] / thin[ch], std::exp(-sigmaC * 0.6), 0.02 * std::exp(-sigmaC * 0.6)) << "channel " << ch;
    }
}

TEST_F(GlassAbsorption, WhiteFurnaceLosesLightOnlyWhereTheGlassAbsorbs) {
    // A glass sphere of radius 1 in a white environment: the channel without absorption
    // keeps all the light, the others lose more the more they absorb, and none gains.
    Scene s;
    Mesh m;
    sphere(m, {0, 0, 0}, 1.0f, 1 | trace_layout::kFaceGlass, 64, 128);
    s.meshes.push_back(m);
    s.instances.push_back(Instance{});
    s.uniformEnvironment({1, 1, 1});
    s.width = s.height = 24;
    s.camera.eye = {0, -3, 0};
    s.settings[lighting::word::pathDepth] = 8;
    s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
    attach(s, 1, absorbing({0, 0.3f, 3}));
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", 32);
    auto onSphere = [](std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / 24 * 2 - 1, py = (y + 0.5f) / 24 * 2 - 1;
        return px * px + py * py < 0.55f;
    };
    const Stats r = pixelStats(image, 24, 0, onSphere), g = pixelStats(image, 24, 1, onSphere),
                b = pixelStats(image, 24, 2, onSphere);
    ASSERT_GT(r.count, 100u);
    EXPECT_NEAR(r.mean, 1.0, 0.01);
    EXPECT_LT(g.mean, 0.9);
    EXPECT_LT(b.mean, g.mean - 0.2);
    // What the sphere reflects off its outside is never absorbed: at least the Fresnel share.
    EXPECT_GT(b.mean, 0.04);
}

}  // namespace
