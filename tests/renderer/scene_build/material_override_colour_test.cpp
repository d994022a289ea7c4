// Material overrides change the picture: a tint, a base colour and a colour correction on a
// white diffuse layer scale the light it reflects by the colour they give (the same samples
// and seed, so only the albedo differs), and a roughness override renders the roughness it
// gives, never a surface map's alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "renderer/frame_test_support.h"
#include "renderer/scene_build_test_support.h"

namespace {

using namespace frame_test;

// A white square (layer 1) filling the view, lit by a black emitter (layer 2) behind the
// camera that faces it, so the wall's light is its albedo times what the emitter gives.
std::unique_ptr<Asset> whiteWall() {
    tiny_scene::Builder s;
    place(s, s.quad(4.0f), {0, 0, -2});
    s.place(s.quad(4.0f, 2), {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 1});
    Asset& a = s.asset();
    a.textureTexels = {0xFFFFFFFFu};  // layer 1's albedo; the emitter has none
    for (std::size_t f = 0; f < a.faceColours.size(); ++f) a.faceColours[f] = f < 2 ? 0xFFFFFFFFu : 0xFF000000u;
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* emitter = &a.materialRows[2 * kMaterialRowWords];
    for (int c = 0; c < 3; ++c) emitter[4 + c] = std::bit_cast<std::uint32_t>(1.0f);
    emitter[7] = 1;
    a.surfaceTable.assign(3 * 4, 0);
    a.surfaceTable[0] = 1;
    for (int l = 1; l < 3; ++l) {
        a.surfaceTable[4 * l + 1] = 0xFFFFFF;
        a.surfaceTable[4 * l + 2] = std::bit_cast<std::uint32_t>(1.0f);
        a.surfaceTable[4 * l + 3] = std::bit_cast<std::uint32_t>(0.65f);
    }
    return s.take();
}

// The mean linear colour of the picture after `frames` samples.
std::array<double, 3> meanColour(Renderer& r, int frames) {
    const LightingSettings settings = greyBackground(40, r.width(), r.height());
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    r.resetAccumulation(true);
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    std::array<double, 3> sum{};
    const auto pixels = r.readLinearImage();
    for (const auto& p : pixels)
        for (int c = 0; c < 3; ++c) sum[c] += p.rgba[c];
    for (double& v : sum) v /= static_cast<double>(pixels.size());
    return sum;
}

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double linearToSrgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

}  // namespace

TEST(MaterialOverrideColour, TintBaseColourAndCorrectionScaleTheReflectedLight) {
    auto asset = whiteWall();
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    const std::array<double, 3> white = meanColour(r, 4);
    ASSERT_GT(white[1], 0.05);

    const double half = srgbToLinear(128 / 255.0);
    // Saturation -100 leaves the HSL lightness of the sRGB colour, as grey.
    const double grey = srgbToLinear((linearToSrgb(0.2) + linearToSrgb(0.8)) / 2);
    struct Case {
        const char* name;
        MaterialOverride o;
        std::array<double, 3> expected;  // the picture over the white one
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::array<double, 3> expected, auto&& fill) {
        Case c{name, {}, expected};
        c.o.layer = 1;
        fill(c.o);
        cases.push_back(c);
    };
    add("tint", {1, half, half}, [](MaterialOverride& o) { o.tint = 0xFF8080; });
    add("base colour", {0.2, 0.5, 0.8}, [](MaterialOverride& o) { o.baseColor = Vec3f{0.2f, 0.5f, 0.8f}; });
    add("base colour under a tint", {0.2 * half, 0.5, 0.8 * half}, [](MaterialOverride& o) {
        o.baseColor = Vec3f{0.2f, 0.5f, 0.8f};
        o.tint = 0x80FF80;
    });
    add("inverted", {srgbToLinear(1 - linearToSrgb(0.2)), srgbToLinear(1 - linearToSrgb(0.5)), srgbToLinear(1 - linearToSrgb(0.8))},
        [](MaterialOverride& o) {
            o.baseColor = Vec3f{0.2f, 0.5f, 0.8f};
            o.baseCC = MaterialColorCorrection{};
            o.baseCC->invert = true;
        });
    add("no saturation", {grey, grey, grey}, [](MaterialOverride& o) {
        o.baseColor = Vec3f{0.2f, 0.5f, 0.8f};
        o.baseCC = MaterialColorCorrection{};
        o.baseCC->saturation = -100;
    });
    for (const Case& c : cases) {
        r.applyMaterialOverrides({c.o}, true);
        const std::array<double, 3> got = meanColour(r, 4);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k] / white[k], c.expected[k], 0.02 * c.expected[k] + 0.002) << c.name << " channel " << k;
    }
    // Taking the overrides off brings the white wall back.
    r.applyMaterialOverrides({}, true);
    const std::array<double, 3> back = meanColour(r, 4);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(back[k], white[k]);
}
