// What a reflection-bitmap record says beyond its bitmap: its map channel (the mesh's second
// UV set), its placement (an affine transform of the coordinates) and tiling off. A rough
// white conductor whose reflection colour comes from a bitmap of distinct texels renders as
// the same record without those words on a plane whose first UV set already holds the
// coordinates they give, and unlike the plane read at its own coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "path_fixture.h"

namespace bitmap_records_test {

using namespace path_test;
using namespace trace_layout;

using Uv = std::array<float, 2>;
using Mapping = std::function<Uv(Uv)>;

constexpr std::uint32_t kBitmapSide = 8;

// Texture coordinates of the plane's four corners, in Mesh::quad's order.
constexpr Uv kCorners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

class BitmapRecords : public PathRender {
protected:
    const V3 toLight{std::sin(0.5236f), 0, std::cos(0.5236f)};

    // The plane's first UV set through `first`, its second through `second` (none when not
    // given), and a reflection-bitmap record of `mapping` with placement words `placement`.
    Scene conductor(const Mapping& first, const Mapping* second, std::uint32_t mapping,
                    const std::array<float, 6>& placement) const {
        Scene s = litPlane(2.5f, 1 | kFaceMetal, toLight, 2.0f);
        Mesh& m = s.meshes[0];
        auto words = [&](const Mapping& map) {
            std::vector<std::uint32_t> w;
            for (int corner : {0, 1, 2, 0, 2, 3}) {
                const Uv uv = map(kCorners[corner]);
                w.push_back(uvWord(uv[0], uv[1]));
            }
            return w;
        };
        m.uvWords = words(first);
        if (second) m.uv2Words = words(*second);
        const std::uint32_t position = 7 * static_cast<std::uint32_t>(s.rows.size());  // right behind the rows
        s.rows[1].reflection(kReflectionOn | kReflectionGlossy | kReflectionMapped);
        s.rows[1].w[25] = shading::floatOf(position | 0x80000000u);
        s.extension.assign(12, 0u);
        s.extension[0] = 1;
        s.extension[1] = mapping;
        for (int k = 0; k < 3; ++k) {
            s.extension[4 + k] = bitsOf(placement[k]);
            s.extension[8 + k] = bitsOf(placement[3 + k]);
        }
        // Bitmap 1: every texel its own colour.
        Scene::Bitmap b{kBitmapSide, 4, {}};
        for (std::uint32_t y = 0; y < kBitmapSide; ++y)
            for (std::uint32_t x = 0; x < kBitmapSide; ++x)
                b.texels.insert(b.texels.end(), {static_cast<std::uint8_t>(24 + 29 * x), static_cast<std::uint8_t>(24 + 29 * y),
                                                 static_cast<std::uint8_t>(255 - 20 * x), 255});
        s.bitmaps = {Scene::Bitmap{}, b};
        s.bitmaps[0].texels.assign(4, 255);
        s.layerRoughness.assign(2, {0, 0, 0, 0.4f});
        return s;
    }
    std::vector<float> renderScene(const Scene& s) {
        build(s);
        return render("ray-ld.dxil", 4);
    }
    static void expectSame(const std::vector<float>& a, const std::vector<float>& b, const std::string& what,
                           const std::function<bool(std::uint32_t)>& pixel = [](std::uint32_t) { return true; }) {
        for (std::size_t p = 0; p < a.size(); p += 4) {
            if (!pixel(static_cast<std::uint32_t>(p / 4))) continue;
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(a[p + k], b[p + k], 1e-5 * b[p + k] + 1e-7) << what << " pixel " << p / 4;
        }
    }
    static double difference(const std::vector<float>& a, const std::vector<float>& b) {
        double d = 0;
        for (std::size_t p = 0; p < a.size(); ++p) d += std::fabs(a[p] - b[p]);
        return d;
    }
};

TEST_F(BitmapRecords, MapChannelAndPlacementReadTheCoordinatesTheySay) {
    const Mapping own = [](Uv uv) { return uv; };
    const Mapping turned = [](Uv uv) { return Uv{0.75f - 0.5f * uv[1], 0.125f + 0.75f * uv[0]}; };
    const std::array<float, 6> none{0, 0, 0, 0, 0, 0};
    // u' = 2v + 0.25, v' = -1.5u + 1.25: turned a quarter, tiled and moved (every number
    // exact in the face records' half floats).
    const std::array<float, 6> placement{0, 2, 0.25f, -1.5f, 0, 1.25f};
    const Mapping placed = [](Uv uv) { return Uv{2 * uv[1] + 0.25f, -1.5f * uv[0] + 1.25f}; };
    const Mapping turnedAndPlaced = [&](Uv uv) { return placed(turned(uv)); };

    struct Case {
        const char* name;
        const Mapping* second;
        std::uint32_t mapping;
        std::array<float, 6> placement;
        const Mapping* expected;  // the first UV set that shows the same without the words
    };
    const Case cases[] = {
        {"second UV set", &turned, 1, none, &turned},
        {"placement", nullptr, 0, placement, &placed},
        {"second UV set, placed", &turned, 1, placement, &turnedAndPlaced},
        {"the first set while the record names the first", &turned, 0, none, &own},
    };
    const std::vector<float> plain = renderScene(conductor(own, nullptr, 0, none));
    for (const Case& c : cases) {
        const std::vector<float> image = renderScene(conductor(own, c.second, c.mapping, c.placement));
        expectSame(image, renderScene(conductor(*c.expected, nullptr, 0, none)), c.name);
        if (c.expected != &own) {
            EXPECT_GT(difference(image, plain), 0.05 * difference(plain, std::vector<float>(plain.size(), 0)))
                << c.name << " reads the plane's own coordinates";
        }
    }
    // A mesh without a second set reads its first, whatever the record names.
    expectSame(renderScene(conductor(own, nullptr, 1, none)), plain, "no second set");
}

TEST_F(BitmapRecords, WithTilingOffTheBitmapIsOnlyOverItsSquare) {
    // u' = 2u - 0.5 leaves the unit square where u < 0.25 or u > 0.75: the plane's texture
    // runs over x from -2.5 to 2.5, so outside |x| < 1.25, pixel columns 0-2 and 13-15 of the
    // 4-unit view, the reflection colour is the record's own (white).
    const Mapping own = [](Uv uv) { return uv; };
    const std::array<float, 6> placement{2, 0, -0.5f, 0, 1, 0};
    const Mapping placed = [](Uv uv) { return Uv{2 * uv[0] - 0.5f, uv[1]}; };
    const std::array<float, 6> none{0, 0, 0, 0, 0, 0};
    const std::vector<float> clipped = renderScene(conductor(own, nullptr, 2, placement));
    Scene white = conductor(own, nullptr, 0, none);
    white.bitmaps[1].texels.assign(white.bitmaps[1].texels.size(), 255);
    const auto inside = [](std::uint32_t p) { return p % 16 >= 3 && p % 16 <= 12; };
    expectSame(clipped, renderScene(conductor(placed, nullptr, 0, none)), "inside the square", inside);
    expectSame(clipped, renderScene(white), "outside the square", [&](std::uint32_t p) { return !inside(p); });
    // Tiled, the same placement repeats the bitmap there.
    const std::vector<float> tiled = renderScene(conductor(own, nullptr, 0, placement));
    EXPECT_GT(difference(tiled, clipped), 0.0);
}

}  // namespace bitmap_records_test
