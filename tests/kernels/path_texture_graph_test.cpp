// Texture-graph records in the material rows: triplanar mapping projects the albedo along
// the world axes.
#include <gtest/gtest.h>

#include <cmath>

#include "path_fixture.h"

namespace {

using namespace path_test;

class TextureGraph : public PathRender {};

TEST_F(TextureGraph, TriplanarPlaneMatchesThePlaneMappedByItsCoordinates) {
    // A lit floor from (0, 0) to (2, 2) seen from above, one texel per pixel: once with
    // texture coordinates (x / 2, y / 2), once without any and a triplanar record of scale
    // 0.5 (and a blend that changes nothing on a plane facing an axis).
    auto floor = [](bool triplanar) {
        Scene s;
        Mesh m;
        m.quad({0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, 1);
        if (triplanar) m.uvWords.assign(m.uvWords.size(), 0u);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{});
        if (triplanar) {
            s.rows[1].w[8] = 0.5f;                    // scale
            s.rows[1].w[9] = 0.7f;                    // blend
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
    EXPECT_LT(worst, 0.02);
    EXPECT_GT(contrast, 0.3);  // the checker shows
}

}  // namespace
