// Compacted surface sets: two-channel normal maps (x and y) beside one-channel heights or
// roughness, block compressed, holding only the layers with surface maps, each layer at the
// slice its header names. A plane of two layers renders them as it renders the four-channel
// surface layers they were made from, within the blocks' error, and not as the plane
// without its maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "image/bc_codec.h"
#include "kernels/path/surface_maps.h"
#include "path_fixture.h"

namespace compacted_surfaces_test {

using namespace path_test;
using namespace trace_layout;

constexpr std::uint32_t kSide = 32;  // texels across a surface layer

std::uint32_t byteOf(float unit) { return static_cast<std::uint32_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255)); }

// A four-channel surface layer: unit normals waving across u and v (`phase` turns the
// waves) in RGB, and `alpha(x, y)` in A.
using Alpha = std::function<std::uint32_t(std::uint32_t, std::uint32_t)>;
std::vector<std::uint32_t> surfaceLayer(float phase, const Alpha& alpha) {
    std::vector<std::uint32_t> texels;
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const float nx = 0.45f * std::sin(shading::kTwoPi * x / kSide + phase);
            const float ny = 0.3f * std::cos(shading::kTwoPi * y / kSide + 2 * phase);
            const float nz = std::sqrt(1 - nx * nx - ny * ny);
            texels.push_back(byteOf(0.5f * nx + 0.5f) | byteOf(0.5f * ny + 0.5f) << 8 | byteOf(0.5f * nz + 0.5f) << 16 |
                             alpha(x, y) << 24);
        }
    return texels;
}

// The blocks of one compacted slice: BC5 of red and green, or BC4 of the alpha.
std::vector<std::uint8_t> twoChannel(const std::vector<std::uint32_t>& layer) {
    std::vector<std::uint8_t> blocks(kSide * kSide);
    bc_codec::encodeBlocks(3, layer.data(), kSide, kSide, blocks.data());
    return blocks;
}
std::vector<std::uint8_t> oneChannel(const std::vector<std::uint32_t>& layer) {
    std::vector<std::uint32_t> alpha;
    for (std::uint32_t t : layer) alpha.push_back(t >> 24);
    std::vector<std::uint8_t> blocks(kSide * kSide / 2);
    bc_codec::encodeBlocks(4, alpha.data(), kSide, kSide, blocks.data());
    return blocks;
}

class CompactedSurfaces : public PathRender {
protected:
    const V3 toLight{std::sin(0.5236f), 0, std::cos(0.5236f)};

    struct Case {
        const char* name;
        std::uint32_t flags;  // layer header word 0 of both rows
        bool conductor;       // a rough white conductor, else a white Lambert plane
        Alpha alpha[2];       // the two layers' alpha
    };

    // Rows 1 and 2 side by side (x < 0 and x > 0), each with its own texture square; the
    // compacted slices in the other order than the rows, so that a row's slice comes from
    // its header alone.
    Scene scene(const Case& c, bool compacted, bool maps) const {
        Scene s = litPlane(2.5f, 1, toLight, 2.0f);
        Mesh m;
        const std::uint32_t face = c.conductor ? kFaceMetal : 0u;
        m.quad({-2.5f, -2.5f, 0}, {0, -2.5f, 0}, {0, 2.5f, 0}, {-2.5f, 2.5f, 0}, 1 | face);
        m.quad({0, -2.5f, 0}, {2.5f, -2.5f, 0}, {2.5f, 2.5f, 0}, {0, 2.5f, 0}, 2 | face);
        s.meshes = {m};
        s.rows = {Row{}, Row{}, Row{}};
        if (c.conductor)
            for (int r = 1; r <= 2; ++r) s.rows[r].reflection(kReflectionOn | kReflectionGlossy);
        s.textureSide = kSide;
        s.textureTexels.assign(2 * kSide * kSide, 0xFFFFFFFFu);
        const std::vector<std::uint32_t> layers[2] = {surfaceLayer(0, c.alpha[0]), surfaceLayer(1.3f, c.alpha[1])};
        const std::uint32_t flags = maps ? c.flags : 0u;
        s.layerRoughness.assign(3, {0, 0, 20, 0.5f});
        for (std::uint32_t r = 1; r <= 2; ++r) {
            const std::uint32_t slice = compacted ? 2 - r : 0;  // row 1 at slice 1, row 2 at slice 0
            s.layerRoughness[r][0] = std::bit_cast<float>(flags | slice << 16);
        }
        if (compacted) {
            s.compactedSurfaces = true;
            for (int slice = 0; slice < 2; ++slice) {
                const std::vector<std::uint32_t>& layer = layers[1 - slice];
                const std::vector<std::uint8_t> xy = twoChannel(layer), a = oneChannel(layer);
                s.surfaceBc5.insert(s.surfaceBc5.end(), xy.begin(), xy.end());
                s.roughnessBc4.insert(s.roughnessBc4.end(), a.begin(), a.end());
            }
        } else {
            s.surfaceTexels = layers[0];
            s.surfaceTexels.insert(s.surfaceTexels.end(), layers[1].begin(), layers[1].end());
        }
        s.settings[lighting::word::normalMapStrength] = 1;
        s.settings[lighting::word::roughnessMapWeight] = 1;
        return s;
    }
    std::vector<float> renderScene(const Scene& s) {
        build(s);
        return render("ray-ld.dxil", 4);
    }
};

TEST_F(CompactedSurfaces, RenderAsTheFourChannelLayersTheyWereMadeFrom) {
    const Alpha opaque = [](std::uint32_t, std::uint32_t) { return 255u; };
    const Alpha wave = [](std::uint32_t x, std::uint32_t) {
        return byteOf(0.5f + 0.35f * std::sin(shading::kTwoPi * x / kSide));
    };
    const Alpha slope = [](std::uint32_t, std::uint32_t y) { return byteOf(0.5f + 0.35f * std::cos(shading::kTwoPi * y / kSide)); };
    const Alpha smooth = [](std::uint32_t, std::uint32_t) { return 60u; };
    const Alpha rough = [](std::uint32_t, std::uint32_t) { return 179u; };
    const Case cases[] = {
        {"normal maps", path::kSurfaceNormalMap, false, {opaque, opaque}},
        {"height maps", path::kSurfaceHeightMap, false, {wave, slope}},
        {"normal and height maps", path::kSurfaceNormalMap | path::kSurfaceHeightMap, false, {slope, wave}},
        {"roughness maps", path::kSurfaceRoughnessMap, true, {rough, smooth}},
        {"normal and roughness maps", path::kSurfaceNormalMap | path::kSurfaceRoughnessMap, true, {smooth, rough}},
    };
    for (const Case& c : cases) {
        const std::vector<float> full = renderScene(scene(c, false, true));
        const std::vector<float> compacted = renderScene(scene(c, true, true));
        const std::vector<float> without = renderScene(scene(c, false, false));
        double off = 0, mapped = 0;
        std::size_t apart = 0;
        for (std::size_t p = 0; p < full.size(); p += 4) {
            const double d = std::fabs(double(compacted[p + 1]) - full[p + 1]);
            // A block's error moves a height's slope most: a few pixels stray further.
            ASSERT_LT(d, 0.2) << c.name << " pixel " << p / 4;
            apart += d > 0.02;
            off += d;
            mapped += std::fabs(double(without[p + 1]) - full[p + 1]);
        }
        EXPECT_LE(apart, full.size() / 4 / 16) << c.name;
        // The maps show, and the compacted sets show them as the four-channel layers do.
        EXPECT_GT(mapped, 0.02 * full.size() / 4) << c.name;
        EXPECT_LT(off, 0.1 * mapped) << c.name;
    }
}

}  // namespace compacted_surfaces_test
