// Water records (BSDF flag 0x200000 with the water block of words 176-191, as material
// overrides write it): a smooth dielectric whose waves tilt its normal where the block's
// wave words say, and which absorbs inside by the block's absorption.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bsdf_record_fixture.h"
#include "kernels/path/water.h"
#include "renderer/scene_build/material_override_tables.h"

namespace {

using namespace path_test;
namespace rb = path::bsdf_record;

constexpr std::uint32_t kKey = 0x00812345u;  // bit 23 set, bit 31 clear, as the overrides write it

// The words of a water record: the flag and its block (strength, sizes, wind, key, absorption).
std::vector<std::pair<std::uint32_t, std::uint32_t>> waterBlock(float strength, float large, float small, float wind,
                                                                V3 sigma) {
    namespace w = path::water;
    auto f = [](float v) { return shading::bitsOf(v); };
    return {{w::kStrength, f(strength)},    {w::kSizes, f(large)},           {w::kSizes + 1, f(small)},
            {w::kWind, f(wind)},            {w::kKey, kKey},                 {w::kAbsorption, f(sigma.x)},
            {w::kAbsorption + 1, f(sigma.y)}, {w::kAbsorption + 2, f(sigma.z)}, {w::kRecordWords - 1, 0u}};
}

class WaterRecords : public PathRender {};

TEST_F(WaterRecords, WavesTiltTheReflectionWhereTheirWordsSay) {
    // A water plane seen straight down reflects a small bright cap of sky around the zenith
    // (below the water the world is black). Flat water shows the cap in every pixel; with
    // waves, each pixel shows it exactly where the waves' normal there reflects the view
    // into the cap, as waveNormal gives it.
    constexpr std::uint32_t side = 32;
    constexpr float width = 4, capRows = 16;  // the cap: the first 16 of 512 rows
    auto scene = [&](float strength) {
        Scene s;
        Mesh m;
        m.quad({-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}, 1 | trace_layout::kFaceGlass);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{}.optics(1.333f, {1, 1, 1}));
        attach(s, 1, {path::water::kFlag, {}}, waterBlock(strength, 1.3f, 0.45f, 0.6f, {0, 0, 0}));
        s.uniformEnvironment({0, 0, 0});
        for (std::size_t t = 0; t < std::size_t(1024) * std::size_t(capRows); ++t)
            s.environment[4 * t] = s.environment[4 * t + 1] = s.environment[4 * t + 2] = 50.0f;
        s.width = s.height = side;
        s.lookDownOrthographic({0, 0, 5}, width);
        s.settings[lighting::word::pathDepth] = 3;
        return s;
    };
    // The glass reflects with the probability of its Fresnel factor, 2 % straight on: enough
    // samples for every pixel to take its share.
    build(scene(0));
    const std::vector<float> flat = render("ray-ld.dxil", 1024);
    const float f0 = std::pow((1.333f - 1) / (1.333f + 1), 2.0f);
    for (std::uint32_t p = 0; p < side * side; ++p) ASSERT_NEAR(flat[4 * p + 1], 50 * f0, 0.08f * 50 * f0) << p;

    const float strength = 0.25f;
    build(scene(strength));
    const std::vector<float> waves = render("ray-ld.dxil", 1024);
    path::WaterWaves w;
    w.strength = strength;
    w.size[0] = 1.3f, w.size[1] = 0.45f;
    w.wind = 0.6f;
    w.key = kKey;
    // A pixel shows the cap where every point of it reflects into the cap, and none where
    // every point reflects beyond it (nine points across each pixel; the pixel filter
    // reaches a little past the pixel, so a few of its samples may still find the cap).
    const float capCos = std::cos(capRows / 512.0f * shading::kPi);
    std::size_t inside = 0, outside = 0;
    for (std::uint32_t p = 0; p < side * side; ++p) {
        int in = 0, out = 0;
        for (int k = 0; k < 9; ++k) {
            // Row 0 of the image is the top, +y.
            const float px = (p % side) + 0.5f + 0.4f * (k % 3 - 1), py = (p / side) + 0.5f + 0.4f * (k / 3 - 1);
            const float x = px / side * width - width / 2, y = width / 2 - py / side * width;
            const V3 n = path::waveNormal(w, V3{x, y, 0}, V3{0, 0, 1});
            const float z = 2 * n.z * n.z - 1;  // straight down reflects to 2 n.z n - (0, 0, -1)
            in += z > capCos;
            out += z < capCos;
        }
        const float v = waves[4 * p + 1];
        if (in == 9) {
            ++inside;
            EXPECT_GT(v, 0.7f * 50 * f0) << "pixel " << p;
        } else if (out == 9) {
            ++outside;
            EXPECT_LT(v, 0.15f * 50 * f0) << "pixel " << p;
        }
    }
    // The waves leave some pixels in the cap and turn many out of it.
    EXPECT_GT(inside, 10u);
    EXPECT_GT(outside, side * side / 4);
}

TEST_F(WaterRecords, WaterAbsorbsByItsBlocksAbsorption) {
    // A glass slab over an emitter: a water record of flat water and absorption sigma (words
    // 188-190) renders the image of an absorbing glass record of the same sigma (words
    // 16-18), darker than clear glass.
    const V3 sigma{0.5f, 1.0f, 2.5f};
    auto slab = [&](int kind /* 0 clear, 1 water, 2 absorbing glass */) {
        Scene s;
        Mesh m;
        box(m, {-4, -4, 0}, {4, 4, 0.5f}, 1 | trace_layout::kFaceGlass, false);
        Mesh emitter;
        emitter.quad({-6, -6, -1}, {6, -6, -1}, {6, 6, -1}, {-6, 6, -1}, 2, 0xFF000000u);
        s.meshes = {m, emitter};
        Instance a, b;
        b.mesh = 1;
        s.instances = {a, b};
        s.rows.push_back(Row{}.optics(1.333f, {1, 1, 1}));
        s.rows.push_back(Row{}.emission({1, 1, 1}));
        if (kind == 1) attach(s, 1, {path::water::kFlag, {}}, waterBlock(0, 1, 0.1f, 0, sigma));
        if (kind == 2)
            attach(s, 1, {rb::kAbsorption, {{rb::word::kAbsorption, sigma.x}, {rb::word::kAbsorption + 1, sigma.y},
                                            {rb::word::kAbsorption + 2, sigma.z}}},
                   {{path::water::kRecordWords - 1, 0u}});
        s.lookDownOrthographic({0, 0, 5}, 2);
        s.settings[lighting::word::pathDepth] = 8;
        return s;
    };
    std::vector<float> images[3];
    for (int kind = 0; kind < 3; ++kind) {
        build(slab(kind));
        images[kind] = render("ray-ld.dxil", 16);
    }
    EXPECT_EQ(images[1], images[2]);
    for (int ch = 0; ch < 3; ++ch) EXPECT_LT(images[1][ch], 0.9f * images[0][ch]) << "channel " << ch;
}

TEST_F(WaterRecords, TheOverridesSeaShowsItsRipples) {
    // A glass layer made sea water by the material overrides' own record writer (type 4:
    // strength 0.22, waves of 30 and 0.15 m), seen straight down a metre across under the
    // zenith cap: its ripples turn much of the view out of the cap, and some of it in.
    Scene s;
    Mesh m;
    m.quad({-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}, 1 | trace_layout::kFaceGlass);
    s.meshes = {m};
    s.instances = {Instance{}};
    s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
    std::vector<std::uint32_t> words;
    for (const Row& r : s.rows)
        for (float w : r.w) words.push_back(shading::bitsOf(w));
    const std::size_t rowWords = words.size();
    ASSERT_EQ(buildWaterRecord(words, 1, static_cast<std::uint32_t>(s.rows.size()), 4, waterNameKey("Sea", 1), 52, false,
                               nullptr) & 1u,
              1u);
    for (std::size_t r = 0; r < s.rows.size(); ++r)
        for (std::size_t k = 0; k < 28; ++k) s.rows[r].w[k] = shading::floatOf(words[28 * r + k]);
    s.extension.assign(words.begin() + static_cast<std::ptrdiff_t>(rowWords), words.end());
    ASSERT_FLOAT_EQ(s.rows[1].w[0], 1.333f);
    constexpr std::uint32_t side = 32;
    s.uniformEnvironment({0, 0, 0});
    for (std::size_t t = 0; t < std::size_t(1024) * 16; ++t)
        s.environment[4 * t] = s.environment[4 * t + 1] = s.environment[4 * t + 2] = 50.0f;
    s.width = s.height = side;
    s.lookDownOrthographic({0, 0, 5}, 1);
    s.settings[lighting::word::pathDepth] = 3;
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", 1024);
    const float flat = 50 * std::pow((1.333f - 1) / (1.333f + 1), 2.0f);
    std::size_t dark = 0, bright = 0;
    for (std::uint32_t p = 0; p < side * side; ++p) {
        dark += image[4 * p + 1] < 0.15f * flat;
        bright += image[4 * p + 1] > 0.7f * flat;
    }
    EXPECT_GT(dark, side * side / 4);
    EXPECT_GT(bright, side * side / 50);
}

}  // namespace
