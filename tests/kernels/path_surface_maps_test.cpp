// Surface maps and reflection bitmaps on a lit plane: a constant normal map and a height
// ramp tilt the shading normal by the amount and towards the side the maps say, so a white
// Lambert plane under a slanted directional light shows E (n . l) / pi for the tilted
// normal n; a roughness map and a reflection bitmap render as the constants they hold.
#include <gtest/gtest.h>

#include <bit>

#include "kernels/path/surface_maps.h"
#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

constexpr std::uint32_t kSide = 16;
constexpr std::uint32_t kTexels = 51;  // a height ramp of 5 / 255 per texel rises by 1 per texture width

struct Case {
    const char* name;
    std::uint32_t flags;  // layer header word 0
    float bump;           // layer header word 2
    float strength;       // settings "Bump strength"
    bool mirrored;        // texture u runs against world x
    V3 normal;            // the expected shading normal (world)
};

// The decoded tangent-space normal of a texel (R, G, B) bytes.
V3 decoded(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return {2 * r / 255.0f - 1, 2 * g / 255.0f - 1, 2 * b / 255.0f - 1};
}

class SurfaceMapPlane : public PathRender {
protected:
    // A white plane z = 0 whose texture spans [-2.5, 2.5]^2 seen straight down, lit by a
    // directional light of irradiance E from 30 degrees off the zenith towards +x.
    static constexpr float kE = 2.0f;
    const V3 toLight{std::sin(0.5236f), 0, std::cos(0.5236f)};

    std::vector<float> renderCase(const Case& c, std::uint32_t normalTexel) {
        Scene s = plane(c.mirrored, 1);
        s.layerRoughness.assign(2, {std::bit_cast<float>(c.flags), 0, c.bump, 0.5f});
        for (std::uint32_t y = 0; y < kTexels; ++y)
            for (std::uint32_t x = 0; x < kTexels; ++x) s.surfaceTexels.push_back((normalTexel & 0xFFFFFFu) | (5 * x) << 24);
        s.settings[lighting::word::normalMapStrength] = c.strength;
        build(s);
        return render("ray-ld.dxil", 2);
    }

    Scene plane(bool mirrored, std::uint32_t layerWord) const {
        Scene s = litPlane(2.5f, layerWord, toLight, kE);
        if (mirrored)
            s.meshes[0].uvWords = {uvWord(1, 0), uvWord(0, 0), uvWord(0, 1), uvWord(1, 0), uvWord(0, 1), uvWord(1, 1)};
        s.textureSide = kTexels;
        s.textureTexels.assign(kTexels * kTexels, 0xFFFFFFFFu);
        return s;
    }
};

TEST_F(SurfaceMapPlane, NormalAndHeightMapsTiltTheShadingNormal) {
    // A normal map tilted 40 degrees towards +u (bytes 192, 128, 222) and a height ramp
    // rising along +u.
    const std::uint32_t r = 192, g = 128, b = 222;
    const std::uint32_t tilted = r | g << 8 | b << 16, flat = 128 | 128 << 8 | 255 << 16;
    const V3 t = decoded(r, g, b);
    auto scaled = [&](float k, float sx) { return shading::normalize(V3{sx * k * t.x, k * t.y, t.z}); };
    const Case cases[] = {
        {"normal map", 0x1, 1, 1, false, scaled(1, 1)},
        {"normal map at half strength", 0x1, 0.5f, 1, false, scaled(0.5f, 1)},
        {"the settings' strength scales it", 0x1, 0.5f, 2, false, scaled(1, 1)},
        {"no strength, no tilt", 0x1, 1, 0, false, {0, 0, 1}},
        {"mirrored texture", 0x1, 1, 1, true, scaled(1, -1)},
        {"roughness alpha is not a height", path::kSurfaceRoughnessMap, 50, 1, false, {0, 0, 1}},
        // The ramp is a relief of bump x strength / 100 texture widths: slope 0.5 here.
        {"height ramp", 0x2, 50, 1, false, shading::normalize(V3{-0.5f, 0, 1})},
        {"height ramp, settings strength", 0x2, 25, 2, false, shading::normalize(V3{-0.5f, 0, 1})},
        {"mirrored height ramp", 0x2, 50, 1, true, shading::normalize(V3{0.5f, 0, 1})},
    };
    for (const Case& c : cases) {
        const std::vector<float> image = renderCase(c, c.flags & 0x1 ? tilted : flat);
        const double expected = kE * std::max(0.0f, shading::dot(c.normal, toLight)) / M_PI;
        for (std::uint32_t p = 0; p < kSide * kSide; ++p)
            ASSERT_NEAR(image[4 * p + 1], expected, 2e-3 * expected) << c.name << " pixel " << p;
    }
}

TEST_F(SurfaceMapPlane, RoughnessMapMovesTheLayerRoughnessByTheSettingsWeight) {
    // A rough white conductor: its roughness map (alpha 179 = 0.702) over a layer roughness
    // of 0.3 renders as the layer roughness the weight gives, 0.3 + w (0.702 - 0.3).
    const float mapped = 179 / 255.0f, layer = 0.3f;
    auto rough = [&](float headerRoughness, std::uint32_t flags, float weight) {
        Scene s = plane(false, 1 | kFaceMetal);
        s.rows[1].reflection(kReflectionOn | kReflectionGlossy);
        s.layerRoughness.assign(2, {std::bit_cast<float>(flags), 0, 1, headerRoughness});
        s.surfaceTexels.assign(kTexels * kTexels, 0x00FF8080u | 179u << 24);
        s.settings[lighting::word::roughnessMapWeight] = weight;
        build(s);
        return render("ray-ld.dxil", 4);
    };
    for (float weight : {1.0f, 0.5f, 0.0f}) {
        const std::vector<float> withMap = rough(layer, path::kSurfaceRoughnessMap, weight);
        const std::vector<float> plain = rough(layer + weight * (mapped - layer), 0, 1);
        double sum = 0;
        for (std::size_t p = 0; p < plain.size(); p += 4) {
            ASSERT_NEAR(withMap[p + 1], plain[p + 1], 1e-3 * plain[p + 1] + 1e-6) << weight << " pixel " << p / 4;
            sum += plain[p + 1];
        }
        EXPECT_GT(sum, 0.0) << weight;
    }
    // The three weights give three different images (the map does something).
    EXPECT_NE(rough(layer, path::kSurfaceRoughnessMap, 1)[4 * 100 + 1], rough(layer, path::kSurfaceRoughnessMap, 0)[4 * 100 + 1]);
}

TEST_F(SurfaceMapPlane, ReflectionBitmapsTintTheReflectionColour) {
    // A rough white conductor whose reflection colour comes from a reflection bitmap (a
    // record behind the rows naming bitmap n) renders as the constant colour of the bitmap's
    // texels; a one-byte bitmap is grey.
    auto conductor = [&](V3 reflection, std::int32_t bitmap, Scene::Bitmap texels) {
        Scene s = plane(false, 1 | kFaceMetal);
        std::uint32_t flags = kReflectionOn | kReflectionGlossy;
        if (bitmap >= 0) {
            flags |= kReflectionMapped;
            const std::uint32_t position = 7 * static_cast<std::uint32_t>(s.rows.size());  // right behind the rows
            s.rows[1].w[25] = shading::floatOf(position | 0x80000000u);
            s.extension.assign(12, 0u);
            s.extension[0] = static_cast<std::uint32_t>(bitmap);
            s.bitmaps = {Scene::Bitmap{}, texels};  // bitmap 0 is white, 1 the one under test
            s.bitmaps[0].texels.assign(4, 255);
        }
        s.rows[1].reflection(flags, reflection);
        s.layerRoughness.assign(2, {0, 0, 0, 0.4f});
        build(s);
        return render("ray-ld.dxil", 4);
    };
    struct Case {
        const char* name;
        Scene::Bitmap texels;
        V3 colour;
    };
    const Case cases[] = {
        {"rgba", {2, 4, {128, 64, 255, 255, 128, 64, 255, 255, 128, 64, 255, 255, 128, 64, 255, 255}},
         {128 / 255.0f, 64 / 255.0f, 1}},
        {"grey", {2, 1, {100, 100, 100, 100}}, shading::splat(100 / 255.0f)},
    };
    for (const Case& c : cases) {
        const std::vector<float> mapped = conductor({1, 1, 1}, 1, c.texels);
        const std::vector<float> plain = conductor(c.colour, -1, {});
        double sum = 0;
        for (std::size_t p = 0; p < plain.size(); p += 4)
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(mapped[p + k], plain[p + k], 1e-4 * plain[p + k] + 1e-7) << c.name << " pixel " << p / 4;
                sum += plain[p + k];
            }
        EXPECT_GT(sum, 0.0) << c.name;
    }
}

}  // namespace
