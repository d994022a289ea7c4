// The maps a material record names beyond the base colour, rendered by the "-hmr" kernels on
// a lit plane: a normal map tilts the shading normal (a white Lambert plane under a slanted
// directional light shows E (n . l) / pi for the tilted normal), a grey roughness map renders
// as the layer roughness it gives (pixel for pixel against the plain kernel with that
// roughness, so the lobe is sampled and weighed alike), and the alpha of the base colour cuts
// holes that camera and shadow rays pass. Slot references 3 to 7 render as the values they
// stand for, a self-illumination map shows its pattern, and every kernel family's "-hmr"
// twin reads the records. The plain kernels bind no records and show none of it.
// A BSDF record's detail maps, tiled over the same plane, multiply its base colour and tilt
// its normal as that map would as a record normal map of the tiled picture.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>

#include "bsdf_record_fixture.h"
#include "kernels/path/detail_maps.h"
#include "kernels/path/surface_maps.h"
#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

constexpr std::uint32_t kSide = 16;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

class RecordMapPlane : public PathRender {
protected:
    static constexpr float kE = 2.0f;
    const V3 toLight{std::sin(0.5236f), 0, std::cos(0.5236f)};  // 30 degrees off the zenith towards +x

    // A white plane z = 0 spanning the frame ([-2, 2]^2, texture 0..1 across), seen straight
    // down and lit by a directional light of irradiance kE from `toLight`.
    Scene plane(std::uint32_t layerWord) const {
        Scene s = litPlane(2, layerWord, toLight, kE);
        s.textureSide = 4;
        s.textureTexels.assign(16, 0xFFFFFFFFu);
        s.surfaceTexels.assign(16, 0xFF8080FFu);  // a flat normal map (used where a header asks)
        return s;
    }

    // Records for every row: row `row` names bitmap `bitmap` under slot reference `reference`
    // (0 base colour, 1 normal, 2 roughness); every other reference names none.
    static void nameMap(Scene& s, std::uint32_t row, std::uint32_t reference, std::uint32_t bitmap) {
        if (s.recordLayers.empty()) s.recordLayers.assign(32 * s.rows.size(), kNone);
        const std::uint32_t slot = static_cast<std::uint32_t>(s.recordSlots.size() / 16);
        s.recordSlots.resize(s.recordSlots.size() + 16, 0);
        s.recordSlots[16 * slot] = bitmap;
        s.recordLayers[32 * row + (reference < 2 ? reference + 1 : reference + 2)] = slot;
    }

    // An 8 x 8 reflection map (slice 1) whose texel columns 2-5 hold `inner` and the rest
    // `outer` (RGBA halves): the same under a mirror of u, so that a column's class does not
    // depend on which way u runs across the view.
    static void detailMap(Scene& s, std::array<std::uint16_t, 4> inner, std::array<std::uint16_t, 4> outer) {
        s.reflectionMapSide = 8;
        s.reflectionMapCount = 1;
        s.reflectionMapHalves.clear();
        for (std::uint32_t k = 0; k < 64; ++k) {
            const std::uint32_t column = k % 8;
            const auto& t = column >= 2 && column <= 5 ? inner : outer;
            s.reflectionMapHalves.insert(s.reflectionMapHalves.end(), t.begin(), t.end());
        }
    }
    // Tiled twice across the 16-pixel view, each map texel spans one pixel; these columns of
    // a tile see one texel and its like neighbours alone, whatever the pixel's jitter.
    static bool innerColumn(std::uint32_t p) { return p % 8 == 3 || p % 8 == 4; }
    static bool outerColumn(std::uint32_t p) { return p % 8 == 7 || p % 8 == 0; }

    // A 2 x 2 RGBA8 bitmap of one texel value.
    static Scene::Bitmap flat(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        Scene::Bitmap m{2, 4, {}};
        for (int i = 0; i < 4; ++i) m.texels.insert(m.texels.end(), {r, g, b, a});
        return m;
    }
};

TEST_F(RecordMapPlane, ANormalMapTiltsTheShadingNormalByTheBumpStrength) {
    // Red 192 and green 128 tilt the normal towards +u; blue is not read (z follows from x, y).
    const float x = 2 * 192 / 255.0f - 1, y = 2 * 128 / 255.0f - 1;
    const float z = std::sqrt(1 - x * x - y * y);
    struct Case {
        const char* name;
        float strength;           // settings "Bump strength"
        std::uint32_t header;     // layer header flags: the layer's own surface maps
        const char* kernel;
        V3 normal;                // expected
    };
    const Case cases[] = {
        {"record normal map", 1, 0, "ray-ld-hmr.dxil", shading::normalize(V3{x, y, z})},
        {"at half strength", 0.5f, 0, "ray-ld-hmr.dxil", shading::normalize(V3{0.5f * x, 0.5f * y, z})},
        {"no strength, no tilt", 0, 0, "ray-ld-hmr.dxil", {0, 0, 1}},
        {"in place of the layer's flat normal map", 1, path::kSurfaceNormalMap, "ray-ld-hmr.dxil",
         shading::normalize(V3{x, y, z})},
        {"the plain kernel reads no records", 1, 0, "ray-ld.dxil", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Scene s = plane(1);
        s.layerRoughness.assign(2, {std::bit_cast<float>(c.header), 0, 1, 0.5f});
        s.bitmaps = {flat(192, 128, 0, 255)};
        nameMap(s, 1, 1, 0);
        s.settings[lighting::word::normalMapStrength] = c.strength;
        build(s);
        const std::vector<float> image = render(c.kernel, 2);
        const double expected = kE * std::max(0.0f, shading::dot(c.normal, toLight)) / M_PI;
        for (std::uint32_t p = 0; p < kSide * kSide; ++p)
            ASSERT_NEAR(image[4 * p + 1], expected, 2e-3 * expected) << c.name << " pixel " << p;
    }
}

TEST_F(RecordMapPlane, EveryKernelFamilyHasATwinThatReadsTheRecords) {
    // The record's base colour (255, 128, 64: linear, the bitmap is not sRGB) and its normal
    // map (red 192 tilts towards +u) on the lit plane: each channel shows
    // c E (n . l) / pi for the tilted normal, whichever kernel family traces it.
    const float x = 2 * 192 / 255.0f - 1, y = 2 * 128 / 255.0f - 1;
    const V3 normal = shading::normalize(V3{x, y, std::sqrt(1 - x * x - y * y)});
    const double lit = kE * std::max(0.0f, shading::dot(normal, toLight)) / M_PI;
    const double colour[3] = {1.0, 128 / 255.0, 64 / 255.0};
    const char* kernels[] = {
        "ray-hmr.dxil", "ray-oct-hmr.dxil", "ray-oct-diffuse-hmr.dxil", "ray-shadow-ld-oct-hmr.dxil",
        "ray-shadow-ld-oct-diffuse-hmr.dxil", "ray-core-hmr.dxil", "ray-ld-core-oct-diffuse-hmr.dxil",
        "ray-shadow-lean-hmr.dxil", "ray-ld-lean-oct-diffuse-hmr.dxil", "ray-ld-clip-oct-hmr.dxil",
        "ray-shadow-ld-clip-oct-diffuse-hmr.dxil", "ray-lc-oct-hmr.dxil", "ray-shadow-lc-ld-oct-diffuse-hmr.dxil",
        "ray-ld-caus-oct-hmr.dxil", "ray-shadow-ld-caus-oct-diffuse-hmr.dxil",
    };
    Scene s = plane(1);
    s.bitmaps = {flat(255, 128, 64, 255), flat(192, 128, 0, 255)};
    nameMap(s, 1, 0, 0);
    nameMap(s, 1, 1, 1);
    s.settings[lighting::word::normalMapStrength] = 1;
    build(s);
    for (const char* kernel : kernels) {
        const std::vector<float> image = render(kernel, 2);
        for (std::uint32_t p = 0; p < kSide * kSide; ++p)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(image[4 * p + c], colour[c] * lit, 2e-3 * lit) << kernel << " pixel " << p << " channel " << c;
    }
    // Their kernels without the suffix read no records: the white plane, flat.
    const double flatLit = kE * toLight.z / M_PI;
    for (const char* kernel : {"ray-oct-diffuse.dxil", "ray-ld-caus-oct.dxil"}) {
        const std::vector<float> image = render(kernel, 2);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(image[c], flatLit, 2e-3 * flatLit) << kernel << " channel " << c;
    }
}

TEST_F(RecordMapPlane, TheRecordsNormalStrengthScalesItsNormalMap) {
    // Layer word 11 multiplies the bump strength for the record's normal map; a strength
    // that is not positive reads as 1.
    const float x = 2 * 192 / 255.0f - 1, y = 2 * 128 / 255.0f - 1;
    const float z = std::sqrt(1 - x * x - y * y);
    struct Case {
        float recordStrength, bumpStrength, tilt;  // the tilt expected: their product, or the bump's
    };
    const Case cases[] = {{0.5f, 1, 0.5f}, {2, 0.25f, 0.5f}, {0, 0.5f, 0.5f}, {-1, 1, 1}};
    for (const Case& c : cases) {
        Scene s = plane(1);
        s.bitmaps = {flat(192, 128, 0, 255)};
        nameMap(s, 1, 1, 0);
        s.recordLayers[32 + 11] = std::bit_cast<std::uint32_t>(c.recordStrength);
        s.settings[lighting::word::normalMapStrength] = c.bumpStrength;
        build(s);
        const V3 normal = shading::normalize(V3{c.tilt * x, c.tilt * y, z});
        const double expected = kE * std::max(0.0f, shading::dot(normal, toLight)) / M_PI;
        const std::vector<float> image = render("ray-ld-hmr.dxil", 2);
        for (std::uint32_t p = 0; p < kSide * kSide; ++p)
            ASSERT_NEAR(image[4 * p + 1], expected, 2e-3 * expected) << c.recordStrength << " pixel " << p;
    }
}

TEST_F(RecordMapPlane, SlotReferencesThreeToSevenRenderAsTheValuesTheyStandFor) {
    // Each map renders pixel for pixel as the scene that has its value without the map:
    // a reflection colour map as the row's reflection colour, a refraction colour map as
    // glass's transmission colour, a metalness map of 1 as the metal face bit, an opacity map
    // as the base colour's alpha; a self-illumination map as the emission it scales.
    const std::uint8_t r8 = 128, g8 = 64, b8 = 255;
    const V3 colour{r8 / 255.0f, g8 / 255.0f, b8 / 255.0f};
    Scene::Bitmap checker{4, 4, {}};  // alpha and grey: 0 and 255 per texel
    for (std::uint32_t t = 0; t < 16; ++t) {
        const std::uint8_t v = ((t % 4) + (t / 4)) % 2 ? 255 : 0;
        checker.texels.insert(checker.texels.end(), {v, v, v, v});
    }
    // A glass or cut-out sheet at z = 1 (on `row`) over the plane.
    auto withSheet = [](Scene& s, std::uint32_t row, std::uint32_t faceBits) {
        Mesh sheet;
        sheet.quad({-2, -2, 1}, {2, -2, 1}, {2, 2, 1}, {-2, 2, 1}, row | faceBits);
        s.meshes.push_back(sheet);
        s.instances.push_back(Instance{1});
        s.rows.push_back(Row{});
        s.textureTexels.assign(32, 0xFFFFFFFFu);
        s.surfaceTexels.assign(32, 0xFF8080FFu);
    };
    struct Case {
        const char* name;
        std::uint32_t samples;
        std::function<Scene(bool)> scene;  // with the map, or with the value it stands for
    };
    const Case cases[] = {
        {"reflection colour", 4,
         [&](bool map) {
             Scene s = plane(1 | kFaceMetal);
             s.rows[1].reflection(kReflectionOn | kReflectionGlossy, map ? V3{1, 1, 1} : colour);
             s.layerRoughness.assign(2, {0, 0, 1, 0.4f});
             if (map) {
                 s.bitmaps = {flat(r8, g8, b8, 255)};
                 nameMap(s, 1, 3, 0);
             }
             return s;
         }},
        {"refraction colour", 2,
         [&](bool map) {
             Scene s = plane(1);
             s.rows[1].emission({1, 2, 3});
             withSheet(s, 2, kFaceGlass);
             s.rows[2].optics(1.5f, map ? V3{1, 1, 1} : colour);
             if (map) {
                 s.bitmaps = {flat(r8, g8, b8, 255)};
                 nameMap(s, 2, 4, 0);
             }
             return s;
         }},
        {"self-illumination", 2,
         [&](bool map) {
             Scene s = plane(1);
             s.rows[1].emission(map ? V3{1, 2, 3} : V3{colour.x, 2 * colour.y, 3 * colour.z});
             if (map) {
                 s.bitmaps = {flat(r8, g8, b8, 255)};
                 nameMap(s, 1, 5, 0);
             }
             return s;
         }},
        {"opacity", 64,
         [&](bool map) {
             Scene s = plane(2);
             s.lights[0].normal = {0, 0, -1};
             withSheet(s, 1, kFaceCutout);
             if (map) {
                 s.bitmaps = {flat(0, 0, 0, 255), checker};  // an opaque black base colour
                 nameMap(s, 1, 0, 0);
                 nameMap(s, 1, 6, 1);
             } else {
                 Scene::Bitmap alpha = checker;  // black, the checker in alpha alone
                 for (std::size_t t = 0; t < 16; ++t) alpha.texels[4 * t] = alpha.texels[4 * t + 1] = alpha.texels[4 * t + 2] = 0;
                 s.bitmaps = {alpha};
                 nameMap(s, 1, 0, 0);
             }
             return s;
         }},
        {"metalness", 4,
         [&](bool map) {
             Scene s = plane(map ? 1 : 1 | kFaceMetal);  // without the map a glossy dielectric layer
             s.rows[1].reflection(kReflectionOn | kReflectionFresnel | kReflectionGlossy);
             s.layerRoughness.assign(2, {0, 0, 1, 0.4f});
             if (map) {
                 s.bitmaps = {flat(255, 255, 255, 255)};
                 nameMap(s, 1, 7, 0);
             }
             return s;
         }},
    };
    for (const Case& c : cases) {
        build(c.scene(false));
        const std::vector<float> want = render("ray-ld-hmr.dxil", c.samples);
        build(c.scene(true));
        const std::vector<float> got = render("ray-ld-hmr.dxil", c.samples);
        double sum = 0;
        for (std::size_t p = 0; p < want.size(); p += 4)
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(got[p + k], want[p + k], 1e-3 * want[p + k] + 1e-6) << c.name << " pixel " << p / 4 << " channel " << k;
                sum += want[p + k];
            }
        EXPECT_GT(sum, 0.0) << c.name;
        // The plain kernel reads no records: its picture differs.
        const std::vector<float> plain = render("ray-ld.dxil", c.samples);
        double off = 0;
        for (std::size_t p = 0; p < want.size(); ++p) off += std::fabs(plain[p] - want[p]);
        EXPECT_GT(off, 0.05 * sum) << c.name;
    }
}

// A self-illumination map shows its pattern: an emissive plane under a checker map of 4 x 4
// texel squares (16 texels across, one a pixel) emits its radiance on the white squares and
// nothing on the black ones (seen in the middle of each square, where the filter reads one
// colour).
TEST_F(RecordMapPlane, ASelfIlluminationMapShowsItsPattern) {
    Scene s = plane(1);
    s.lights.clear();
    s.rows[1].emission({2, 2, 2});
    Scene::Bitmap checker{kSide, 4, {}};
    for (std::uint32_t t = 0; t < kSide * kSide; ++t) {
        const std::uint8_t v = ((t % kSide) / 4 + (t / kSide) / 4) % 2 ? 255 : 0;
        checker.texels.insert(checker.texels.end(), {v, v, v, 255});
    }
    s.bitmaps = {checker};
    nameMap(s, 1, 5, 0);
    build(s);
    const std::vector<float> image = render("ray-ld-hmr.dxil", 1);
    auto at = [&](std::uint32_t x, std::uint32_t y) { return image[4 * (y * kSide + x) + 1]; };
    std::uint32_t lit = 0, seen = 0;
    for (std::uint32_t y = 1; y < kSide; y += (y % 4 == 1 ? 1 : 3))
        for (std::uint32_t x = 1; x < kSide; x += (x % 4 == 1 ? 1 : 3)) {
            const float v = at(x, y);
            ASSERT_TRUE(std::fabs(v - 2) < 1e-3f || std::fabs(v) < 1e-3f) << x << " " << y << ": " << v;
            ++seen;
            lit += v > 1;
            ASSERT_EQ(v > 1, at(1 + x - x % 4, 1 + y - y % 4) > 1) << x << " " << y;  // one value a square
            if (x >= 4) {
                ASSERT_NE(v > 1, at(x - 4, y) > 1) << x << " " << y;  // alternating
            }
            if (y >= 4) {
                ASSERT_NE(v > 1, at(x, y - 4) > 1) << x << " " << y;
            }
        }
    EXPECT_EQ(seen, 64u);
    EXPECT_EQ(lit, 32u);
}

TEST_F(RecordMapPlane, ARoughnessMapRendersAsTheLayerRoughnessItGives) {
    // A rough white conductor: the record's grey map (179 = 0.702) over a layer roughness of
    // 0.3 traces, pixel for pixel, as the plain kernel with roughness 0.3 + w (0.702 - 0.3);
    // the layer's own roughness map (alpha 26) gives way to it.
    const float mapped = 179 / 255.0f, layer = 0.3f;
    auto rough = [&](const char* kernel, float headerRoughness, float weight, bool withMap) {
        Scene s = plane(1 | kFaceMetal);
        s.rows[1].reflection(kReflectionOn | kReflectionGlossy);
        s.layerRoughness.assign(2, {std::bit_cast<float>(std::uint32_t(path::kSurfaceRoughnessMap)), 0, 1, headerRoughness});
        s.surfaceTexels.assign(16, 0x00FF8080u | 26u << 24);
        s.settings[lighting::word::roughnessMapWeight] = weight;
        if (withMap) {
            s.bitmaps = {Scene::Bitmap{2, 1, {179, 179, 179, 179}}};
            nameMap(s, 1, 2, 0);
        }
        build(s);
        return render(kernel, 4);
    };
    for (float weight : {1.0f, 0.5f}) {
        const std::vector<float> withMap = rough("ray-ld-hmr.dxil", layer, weight, true);
        // The plain kernel's own roughness map is switched off by a header roughness it moves nowhere.
        const std::vector<float> plain = rough("ray-ld.dxil", layer + weight * (mapped - layer), 0, false);
        double sum = 0;
        for (std::size_t p = 0; p < plain.size(); p += 4) {
            ASSERT_NEAR(withMap[p + 1], plain[p + 1], 1e-3 * plain[p + 1] + 1e-6) << weight << " pixel " << p / 4;
            sum += plain[p + 1];
        }
        EXPECT_GT(sum, 0.0) << weight;
    }
    // Without the record map the layer's own map (0.1) rules, and the picture differs.
    const std::vector<float> own = rough("ray-ld-hmr.dxil", layer, 1, false);
    const std::vector<float> withMap = rough("ray-ld-hmr.dxil", layer, 1, true);
    EXPECT_GT(std::fabs(own[4 * 100 + 1] - withMap[4 * 100 + 1]), 0.05 * withMap[4 * 100 + 1]);
}

TEST_F(RecordMapPlane, TheBaseColourAlphaCutsHolesThatCameraAndShadowRaysPass) {
    // A black cut-out sheet at z = 1 over the white plane, the light straight above: where
    // the record's base colour (black, alpha a checker of 0 and 255 per texel) is below one
    // half, the camera sees the plane through the hole, lit through the same hole (E / pi);
    // elsewhere the black sheet. Half of the frame's area passes.
    Scene s = plane(2);
    s.lights[0].normal = {0, 0, -1};
    Mesh sheet;
    sheet.quad({-2, -2, 1}, {2, -2, 1}, {2, 2, 1}, {-2, 2, 1}, 1 | kFaceCutout);
    s.meshes.push_back(sheet);
    s.instances.push_back(Instance{1});
    s.rows.push_back(Row{});
    s.textureTexels.assign(32, 0xFFFFFFFFu);  // both layers white and opaque
    s.surfaceTexels.assign(32, 0xFF8080FFu);
    Scene::Bitmap checker{4, 4, {}};
    for (std::uint32_t t = 0; t < 16; ++t)
        checker.texels.insert(checker.texels.end(), {0, 0, 0, std::uint8_t(((t % 4) + (t / 4)) % 2 ? 255 : 0)});
    s.bitmaps = {checker};
    nameMap(s, 1, 0, 0);
    build(s);
    auto mean = [&](const std::vector<float>& image) {
        double sum = 0;
        for (std::uint32_t p = 0; p < kSide * kSide; ++p) sum += image[4 * p + 1];
        return sum / (kSide * kSide);
    };
    const double lit = kE / M_PI;
    EXPECT_NEAR(mean(render("ray-ld-hmr.dxil", 64)), 0.5 * lit, 0.02 * lit);
    // The plain kernel cuts by the layer's opaque white texture: the sheet is whole and lit.
    EXPECT_NEAR(mean(render("ray-ld.dxil", 4)), lit, 2e-3 * lit);
}

}  // namespace

namespace {

namespace rb = path::bsdf_record;
namespace dm = path::detail_map;

TEST_F(RecordMapPlane, ADetailColourMapMultipliesTheBaseColourAtItsTiling) {
    // A record base colour of 0.8 under a detail map tiled twice: inner columns hold
    // (0.25, 0.5, 0.75), outer ones (1, 0.5, 0). Each channel is multiplied by 1 + s (2c - 1)
    // and kept within 1: mid-grey leaves it, full strength doubles or removes it.
    const double flatLit = kE * toLight.z / M_PI;
    struct Case {
        const char* name;
        std::uint32_t flags;
        float strength;
        V3 inner, outer;  // the albedo expected
    };
    const Case cases[] = {
        {"full strength", rb::kBase | dm::kFlag, 1, {0.4f, 0.8f, 1.0f}, {1.0f, 0.8f, 0.0f}},
        {"half strength", rb::kBase | dm::kFlag, 0.5f, {0.6f, 0.8f, 1.0f}, {1.0f, 0.8f, 0.4f}},
        {"without the flag", rb::kBase, 1, {0.8f, 0.8f, 0.8f}, {0.8f, 0.8f, 0.8f}},
    };
    for (const Case& c : cases) {
        Scene s = plane(1);
        detailMap(s, {0x3400, 0x3800, 0x3A00, 0x3C00}, {0x3C00, 0x3800, 0, 0x3C00});
        attach(s, 1,
               {c.flags,
                {{rb::word::kBaseColour, 0.8f}, {rb::word::kBaseColour + 1, 0.8f}, {rb::word::kBaseColour + 2, 0.8f},
                 {dm::kColourSlice, 1}, {dm::kTiling, 2}, {dm::kColourStrength, c.strength}}});
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 4);
        double mean = 0, expectedMean = 0;
        for (std::uint32_t p = 0; p < kSide * kSide; ++p) {
            const std::uint32_t x = p % kSide;
            for (int k = 0; k < 3; ++k) mean += image[4 * p + k] / (3.0 * kSide * kSide);
            if (!innerColumn(x) && !outerColumn(x)) continue;
            const V3 a = innerColumn(x) ? c.inner : c.outer;
            const float albedo[3] = {a.x, a.y, a.z};
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(image[4 * p + k], albedo[k] * flatLit, 2e-3 * flatLit) << c.name << " pixel " << p << " channel " << k;
        }
        // Over the image half the columns are inner, half outer (the blends between are linear
        // but for the clamp, which only the full-strength blue of the inner columns meets).
        for (const V3& a : {c.inner, c.outer}) expectedMean += 0.5 * (a.x + a.y + a.z) / 3 * flatLit;
        EXPECT_NEAR(mean, expectedMean, 0.03 * expectedMean) << c.name;
    }
}

TEST_F(RecordMapPlane, ADetailNormalMapTiltsTheNormalAsTheSameTiledMapDoesAsARecordNormalMap) {
    // Inner columns tilt towards +u (red 192), outer ones towards -u (red 64); green 128.
    // The detail map, tiled twice, against a record normal map that holds the tiled picture.
    Scene detail = plane(1);
    detailMap(detail, {0x3A06, 0x3804, 0, 0x3C00}, {0x3404, 0x3804, 0, 0x3C00});  // the halves nearest 192, 128, 64 / 255
    attach(detail, 1, {dm::kFlag, {{dm::kNormalSlice, 1}, {dm::kTiling, 2}, {dm::kNormalStrength, 1}}});
    detail.settings[lighting::word::normalMapStrength] = 1;

    Scene record = plane(1);
    Scene::Bitmap tiled{16, 4, {}};
    for (std::uint32_t k = 0; k < 16 * 16; ++k) {
        const std::uint32_t column = k % 8;
        const std::uint8_t red = column >= 2 && column <= 5 ? 192 : 64;
        tiled.texels.insert(tiled.texels.end(), {red, 128, 0, 255});
    }
    record.bitmaps = {tiled};
    nameMap(record, 1, 1, 0);
    record.settings[lighting::word::normalMapStrength] = 1;

    build(record);
    const std::vector<float> expected = render("ray-ld-hmr.dxil", 4);
    build(detail);
    const std::vector<float> image = render("ray-ld-hmr.dxil", 4);
    const float y = 2 * 128 / 255.0f - 1;
    for (std::uint32_t p = 0; p < kSide * kSide; ++p) {
        ASSERT_NEAR(image[4 * p + 1], expected[4 * p + 1], 2e-3 * expected[4 * p + 1] + 1e-5) << "pixel " << p;
        const std::uint32_t column = p % kSide;
        if (!innerColumn(column) && !outerColumn(column)) continue;
        const float x = innerColumn(column) ? 2 * 192 / 255.0f - 1 : 2 * 64 / 255.0f - 1;
        const V3 normal = shading::normalize(V3{x, y, std::sqrt(1 - x * x - y * y)});
        const double lit = kE * std::max(0.0f, shading::dot(normal, toLight)) / M_PI;
        ASSERT_NEAR(image[4 * p + 1], lit, 2e-3 * lit) << "pixel " << p;
    }
}

}  // namespace
