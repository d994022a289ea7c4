// Emission patterns of the material rows, seen by the camera at depth 1: gradients along
// v and interior maps (a grid of lit and dark rooms, each showing a picture of its room
// atlas).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "path_fixture.h"

namespace {

using namespace path_test;

class Emission : public PathRender {
protected:
    // A quad with texture coordinates 0..1 filling a 64 x 64 orthographic view.
    Scene facade(const Row& row) {
        Scene s;
        Mesh m;
        m.quad({-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, 1);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(row);
        s.emitterSampling = false;
        s.width = s.height = 64;
        s.camera.eye = {0, -2, 0};
        s.settings[lighting::word::cameraProjection] = 1;
        s.settings[lighting::word::orthoWidth] = 2;
        s.settings[lighting::word::pathDepth] = 1;
        return s;
    }
    static Row emissive(std::uint32_t flags, V3 radiance) {
        Row r = Row{}.emission(radiance);
        r.w[7] = shading::floatOf(flags);
        return r;
    }
};

TEST_F(Emission, GradientRunsAlongVThroughItsMiddle) {
    Row r = emissive(0x11, {1, 2, 3});
    r.w[8] = 3, r.w[9] = 2, r.w[10] = 1;  // the radiance at v = 1
    r.w[15] = 0.25f;                      // half way at v = 0.25
    build(facade(r));
    const std::vector<float> image = render("ray-ld.dxil", 16);
    auto expected = [](float v, int c) {
        const float g = v < 0.25f ? 0.5f * v / 0.25f : 0.5f + 0.5f * (v - 0.25f) / 0.75f;
        const float from[3] = {1, 2, 3}, to[3] = {3, 2, 1};
        return from[c] + (to[c] - from[c]) * g;
    };
    // Image rows run down the view; v runs up or down it, whichever row 0 shows.
    const bool down = std::fabs(image[0] - expected(0.5f / 64, 0)) < std::fabs(image[0] - expected(1 - 0.5f / 64, 0));
    for (std::uint32_t y = 0; y < 64; ++y) {
        const float v = down ? (y + 0.5f) / 64 : 1 - (y + 0.5f) / 64;
        if (std::fabs(v - 0.25f) < 1.0f / 64) continue;  // the pixel that spans the bend
        for (std::uint32_t x : {5u, 40u})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(image[4 * (y * 64 + x) + c], expected(v, c), 0.02f) << "row " << y << " channel " << c;
    }
}

TEST_F(Emission, InteriorMapShowsLitAndDarkRoomsSeenStraightOn) {
    // 16 x 16 rooms of depth 1 (the back wall is the middle half of each window), half of
    // them lit by radiance 2: every room spans 4 x 4 pixels.
    Row r = emissive(0x61, {2, 2, 2});
    r.w[8] = 16, r.w[9] = 16, r.w[10] = 1, r.w[11] = 0.5f, r.w[12] = 1, r.w[13] = 1, r.w[14] = 7;
    build(facade(r));
    const std::vector<float> image = render("ray-ld.dxil", 4);
    auto at = [&](std::uint32_t x, std::uint32_t y) { return image[4 * (y * 64 + x) + 1]; };
    int lit = 0;
    for (std::uint32_t ry = 0; ry < 16; ++ry)
        for (std::uint32_t rx = 0; rx < 16; ++rx) {
            const std::uint32_t x0 = 4 * rx, y0 = 4 * ry;
            SCOPED_TRACE("room " + std::to_string(rx) + " " + std::to_string(ry));
            if (at(x0 + 1, y0 + 1) == 0.0f) {
                for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(at(x0 + k % 4, y0 + k / 4), 0.0f);
                continue;
            }
            ++lit;
            for (std::uint32_t k : {0u, 1u}) {
                EXPECT_NEAR(at(x0 + 1 + k, y0 + 1), 2.0f, 1e-5f);  // back wall
                EXPECT_NEAR(at(x0 + 1 + k, y0 + 2), 2.0f, 1e-5f);
                EXPECT_NEAR(at(x0, y0 + 1 + k), 1.2f, 1e-5f);  // side walls
                EXPECT_NEAR(at(x0 + 3, y0 + 1 + k), 1.2f, 1e-5f);
                // Floor and ceiling, on either side as v runs down or up the view.
                const float top = at(x0 + 1 + k, y0), bottom = at(x0 + 1 + k, y0 + 3);
                EXPECT_NEAR(std::fmin(top, bottom), 0.7f, 1e-5f);
                EXPECT_NEAR(std::fmax(top, bottom), 1.6f, 1e-5f);
            }
        }
    EXPECT_NEAR(lit, 128, 40);  // a binomial share of 256 rooms, about 5 sigma either way
    EXPECT_GT(lit, 0);
}

TEST_F(Emission, InteriorMapRoomsShowThePicturesOfTheirAtlas) {
    // Every one of 16 x 16 rooms lit by radiance 2; word 12 names slice 1 of the reflection
    // maps, an 8 x 8 atlas of 2 x 2 pictures (each 4 x 4 texels of one colour), word 13 the
    // pictures across it. A room's back wall shows 2 x its picture's colour.
    Row r = emissive(0x61, {2, 2, 2});
    r.w[8] = 16, r.w[9] = 16, r.w[10] = 1, r.w[11] = 1, r.w[12] = 1, r.w[13] = 2, r.w[14] = 7;
    Scene s = facade(r);
    const std::array<std::array<std::uint16_t, 4>, 4> halves = {{{0x3C00, 0x3800, 0x3400, 0x3C00},
                                                                 {0x3400, 0x3C00, 0x3800, 0x3C00},
                                                                 {0x3800, 0x3400, 0x3C00, 0x3C00},
                                                                 {0x3C00, 0x3C00, 0, 0x3C00}}};
    const float colours[4][3] = {{1, 0.5f, 0.25f}, {0.25f, 1, 0.5f}, {0.5f, 0.25f, 1}, {1, 1, 0}};
    s.reflectionMapSide = 8;
    s.reflectionMapCount = 1;
    for (std::uint32_t k = 0; k < 64; ++k) {
        const auto& t = halves[(k % 8) / 4 + 2 * ((k / 8) / 4)];
        s.reflectionMapHalves.insert(s.reflectionMapHalves.end(), t.begin(), t.end());
    }
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", 4);
    auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return image[4 * (y * 64 + x) + c]; };
    int shown[4] = {0, 0, 0, 0};
    for (std::uint32_t ry = 0; ry < 16; ++ry)
        for (std::uint32_t rx = 0; rx < 16; ++rx) {
            SCOPED_TRACE("room " + std::to_string(rx) + " " + std::to_string(ry));
            const std::uint32_t x0 = 4 * rx + 1, y0 = 4 * ry + 1;  // the back wall's pixels
            int picture = -1;
            for (int k = 0; k < 4; ++k)
                if (std::fabs(at(x0, y0, 0) - 2 * colours[k][0]) < 1e-4f && std::fabs(at(x0, y0, 1) - 2 * colours[k][1]) < 1e-4f)
                    picture = k;
            ASSERT_GE(picture, 0) << at(x0, y0, 0) << " " << at(x0, y0, 1) << " " << at(x0, y0, 2);
            ++shown[picture];
            for (std::uint32_t k = 0; k < 4; ++k)
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(x0 + k % 2, y0 + k / 2, c), 2 * colours[picture][c], 1e-4f);
        }
    // Each picture is a quarter's pick of 256 rooms (64, about 7 either way).
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(shown[k], 64, 30) << "picture " << k;
}

}  // namespace
