// Texture-graph records in the material rows: triplanar mapping projects every map along
// the world axes, instance tint and layer groups vary instances, the UVW randomiser moves
// their coordinates, and vertex colour replaces the layer's textures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "kernels/path/surface_maps.h"
#include "path_fixture.h"

namespace {

using namespace path_test;

class TextureGraph : public PathRender {};

TEST_F(TextureGraph, TriplanarPlaneMatchesThePlaneMappedByItsCoordinates) {
    // A lit floor from (0, 0) to (2, 2) seen from above, one texel per pixel: once with
    // texture coordinates (x / 2, y / 2), once without any and a triplanar record of scale
    // 0.5 (and a blend that changes nothing on a plane facing an axis, the hardest edge of 0
    // among them: the dominant axis alone).
    for (const float blend : {0.7f, 0.0f}) {
        auto floor = [blend](bool triplanar) {
            Scene s;
            Mesh m;
            m.quad({0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, 1);
            if (triplanar) m.uvWords.assign(m.uvWords.size(), 0u);
            s.meshes = {m};
            s.instances = {Instance{}};
            s.rows.push_back(Row{});
            if (triplanar) {
                s.rows[1].w[8] = 0.5f;                    // scale
                s.rows[1].w[9] = blend;                   // blend
                s.rows[1].w[11] = shading::floatOf(0x2u);  // triplanar
            }
            s.textureSide = 32;
            for (std::uint32_t y = 0; y < 32; ++y)
                for (std::uint32_t x = 0; x < 32; ++x)
                    s.textureTexels.push_back(((x / 4 + y / 8) % 2) ? 0xFFFFFFFFu : 0xFF204080u);
            s.uniformEnvironment({1, 1, 1});
            s.width = s.height = 32;
            s.lookDownOrthographic({1, 1, 3}, 2);
            s.settings[lighting::word::pathDepth] = 2;
            return s;
        };
        build(floor(false));
        const std::vector<float> mapped = render("ray-ld.dxil", 16);
        build(floor(true));
        const std::vector<float> projected = render("ray-ld.dxil", 16);
        ASSERT_EQ(mapped.size(), projected.size());
        double worst = 0, contrast = 0;
        for (std::size_t k = 0; k < mapped.size(); ++k) {
            worst = std::fmax(worst, std::fabs(mapped[k] - projected[k]));
            contrast = std::fmax(contrast, std::fabs(mapped[k] - mapped[0]));
        }
        EXPECT_LT(worst, 0.02) << "blend " << blend;
        EXPECT_GT(contrast, 0.3);  // the checker shows
    }
}

// Four instances of one quad side by side (instance k over x in [2k, 2k + 2]), seen from
// above under a white sky, row 1 with the record `graph` (row words 8-15).
Scene fourInstances(const std::array<float, 8>& graph) {
    Scene s;
    Mesh m;
    m.quad({0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, 1);
    s.meshes = {m};
    for (int k = 0; k < 4; ++k) {
        Instance in;
        in.transform[3] = 2.0f * k;
        s.instances.push_back(in);
    }
    s.rows.push_back(Row{});
    for (int k = 0; k < 8; ++k) s.rows[1].w[8 + k] = graph[k];
    s.uniformEnvironment({1, 1, 1});
    s.width = 32, s.height = 8;
    s.lookDownOrthographic({4, 1, 3}, 8);
    s.settings[lighting::word::pathDepth] = 2;
    return s;
}
// The mean colour of instance k's pixels (columns 8k..8k+7).
V3 instanceColour(const std::vector<float>& image, int k) {
    double c[3] = {0, 0, 0};
    for (int y = 0; y < 8; ++y)
        for (int x = 8 * k; x < 8 * k + 8; ++x)
            for (int ch = 0; ch < 3; ++ch) c[ch] += image[4 * (y * 32 + x) + ch] / 64.0;
    return V3{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

TEST_F(TextureGraph, InstanceTintGivesEachInstanceItsOwnShadeOfTheBaseColour) {
    // Tint red, strength drawn from 0..1: red stays 1, green and blue fall by the strength.
    build(fourInstances({1, 0, 0, shading::floatOf(0x40u), 0, 1, 0, 0}));
    const std::vector<float> image = render("ray-ld.dxil", 8);
    float lo = 1, hi = 0;
    for (int k = 0; k < 4; ++k) {
        const V3 c = instanceColour(image, k);
        EXPECT_NEAR(c.x, 1.0f, 0.01f) << k;
        EXPECT_NEAR(c.y, c.z, 0.01f) << k;
        lo = std::fmin(lo, c.y), hi = std::fmax(hi, c.y);
    }
    EXPECT_GT(hi - lo, 0.2f);  // the instances differ
    // A strength range of one value tints every instance alike.
    build(fourInstances({1, 0, 0, shading::floatOf(0x40u), 0.5f, 0.5f, 0, 0}));
    const std::vector<float> even = render("ray-ld.dxil", 8);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(instanceColour(even, k).y, 0.5f, 0.01f) << k;
}

TEST_F(TextureGraph, LayerGroupShowsOneOfItsRowsPerInstance) {
    // Rows 1-3 a group, each with an albedo texture of its own colour: every instance shows
    // one of the three colours, and not all the same one.
    Scene s = fourInstances({0, 0, 0, shading::floatOf(0x80u), 3, 0, 0, 0});
    s.rows.push_back(Row{});
    s.rows.push_back(Row{});
    s.textureSide = 1;
    const std::uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};  // red, green, blue
    s.textureTexels.assign(colours, colours + 3);
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", 8);
    std::set<int> shown;
    for (int k = 0; k < 4; ++k) {
        const V3 c = instanceColour(image, k);
        const float ch[3] = {c.x, c.y, c.z};
        int which = -1;
        for (int j = 0; j < 3; ++j)
            if (ch[j] > 0.95f && ch[(j + 1) % 3] < 0.05f && ch[(j + 2) % 3] < 0.05f) which = j;
        EXPECT_GE(which, 0) << "instance " << k << " shows one row's colour";
        shown.insert(which);
    }
    EXPECT_GT(shown.size(), 1u);
}

TEST_F(TextureGraph, UvwRandomiserMovesEachInstancesCoordinates) {
    // A texture of eight stripes across u: an offset per instance (up to half a tile) moves
    // the stripes of each instance; a variation amount of 0 leaves all instances alike.
    auto stripes = [](float amount) {
        Scene s = fourInstances({0.5f, 0, 1, shading::floatOf(0x800u | 1u << 16), 1, 0, 0, amount});
        s.textureSide = 16;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) s.textureTexels.push_back((x / 2) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
        return s;
    };
    // Instance k's stripes: its columns, each the mean of its pixels.
    auto pattern = [](const std::vector<float>& image, int k) {
        std::vector<float> columns;
        for (int x = 8 * k; x < 8 * k + 8; ++x) {
            float sum = 0;
            for (int y = 0; y < 8; ++y) sum += image[4 * (y * 32 + x) + 1] / 8;
            columns.push_back(sum);
        }
        return columns;
    };
    build(stripes(1));
    const std::vector<float> moved = render("ray-ld.dxil", 32);
    build(stripes(0));
    const std::vector<float> still = render("ray-ld.dxil", 32);
    // The largest difference between instance k's stripes and instance 0's.
    auto apart = [&](const std::vector<float>& image, int k) {
        const std::vector<float> a = pattern(image, k), b = pattern(image, 0);
        float d = 0;
        for (std::size_t x = 0; x < a.size(); ++x) d = std::fmax(d, std::fabs(a[x] - b[x]));
        return d;
    };
    float most = 0;
    for (int k = 1; k < 4; ++k) {
        EXPECT_LT(apart(still, k), 0.05f) << k;
        most = std::fmax(most, apart(moved, k));
    }
    EXPECT_GT(most, 0.3f);
}

TEST_F(TextureGraph, VertexColourReplacesTheLayersTexture) {
    // A white albedo texture and faces coloured (0x20, 0x80, 0xC0): the vertex-colour layer
    // shows the faces' colour.
    Scene s = fourInstances({0, 0, 0, shading::floatOf(0x1u), 0, 0, 0, 0});
    s.meshes[0].faceColours.assign(s.meshes[0].indices.size() / 3, 0xFFC08020u);
    s.textureSide = 1;
    s.textureTexels = {0xFFFFFFFFu};
    build(s);
    const V3 c = instanceColour(render("ray-ld.dxil", 8), 0);
    EXPECT_NEAR(c.x, shading::srgbToLinear(0x20 / 255.0f), 0.01f);
    EXPECT_NEAR(c.y, shading::srgbToLinear(0x80 / 255.0f), 0.01f);
    EXPECT_NEAR(c.z, shading::srgbToLinear(0xC0 / 255.0f), 0.01f);
}

TEST_F(TextureGraph, TriplanarProjectsNormalAndRoughnessMaps) {
    // A plane x, y in [-2.5, 2.5] lit from 30 degrees off the zenith, its texture across it
    // (u = x / 5 + 1/2), against the same plane without texture coordinates and a triplanar
    // record of scale 1/5 (u = x / 5): maps whose period is half a tile read the same. Without
    // the record the plane without coordinates shows neither map.
    constexpr std::uint32_t kSide = 16;
    const V3 toLight{std::sin(0.5236f), 0, std::cos(0.5236f)};
    struct Case {
        const char* name;
        std::uint32_t flags;     // layer header word 0
        bool conductor;          // a glossy conductor (the roughness map shows in its highlight)
        std::uint32_t texel[2];  // the surface texels of even and odd quarter-tiles across u
    };
    const Case cases[] = {
        {"normal map", 0x1, false, {192u | 128u << 8 | 222u << 16, 192u | 128u << 8 | 222u << 16}},
        {"roughness map", path::kSurfaceRoughnessMap, true, {0x00FF8080u | 230u << 24, 0x00FF8080u | 40u << 24}},
    };
    for (const Case& c : cases) {
        auto plane = [&](bool uvs, bool triplanar) {
            const std::uint32_t word = c.conductor ? (1 | trace_layout::kFaceMetal) : 1;
            Scene s = litPlane(2.5f, word, toLight, 2.0f);
            if (c.conductor) s.rows[1].reflection(trace_layout::kReflectionOn | trace_layout::kReflectionGlossy);
            if (!uvs) s.meshes[0].uvWords.assign(s.meshes[0].uvWords.size(), 0u);
            if (triplanar) {
                s.rows[1].w[8] = 0.2f;
                s.rows[1].w[9] = 0.5f;
                s.rows[1].w[11] = shading::floatOf(0x2u);
            }
            s.textureSide = kSide;
            s.textureTexels.assign(kSide * kSide, 0xFFFFFFFFu);
            s.layerRoughness.assign(2, {std::bit_cast<float>(c.flags), 0, 1, 0.3f});
            for (std::uint32_t y = 0; y < kSide; ++y)
                for (std::uint32_t x = 0; x < kSide; ++x) s.surfaceTexels.push_back(c.texel[(x / (kSide / 4)) % 2]);
            s.settings[lighting::word::normalMapStrength] = 1;
            s.settings[lighting::word::roughnessMapWeight] = 1;
            s.width = s.height = 32;
            s.lookDownOrthographic({0, 0, 10}, 4);
            return s;
        };
        build(plane(true, false));
        const std::vector<float> mapped = render("ray-ld.dxil", 4);
        build(plane(false, true));
        const std::vector<float> projected = render("ray-ld.dxil", 4);
        build(plane(false, false));
        const std::vector<float> unmapped = render("ray-ld.dxil", 4);
        double worst = 0, shown = 0;
        for (std::size_t p = 1; p < mapped.size(); p += 4) {
            worst = std::fmax(worst, std::fabs(mapped[p] - projected[p]) / (mapped[p] + 1e-3));
            shown = std::fmax(shown, std::fabs(mapped[p] - unmapped[p]) / (mapped[p] + 1e-3));
        }
        EXPECT_LT(worst, 0.02) << c.name;
        EXPECT_GT(shown, 0.1) << c.name << ": the map shows";
    }
}

}  // namespace
