// The renderer's own chain, from an Asset through the scene build, the sky install, the
// light buffer and the frame driver, into the trace kernels: a grey sphere in a uniform sky
// (with the sky's alias table sampled) reflects albedo times the sky, and a point light
// over a grey plane gives rho I h / (pi (h^2 + r^2)^(3/2)), and a layer's normal map reaches
// the kernels through the surface texture arrays.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "frame_test_support.h"
#include "kernels/lights/light_layout.h"
#include "renderer/sky/alias.h"

namespace {
using namespace frame_test;

// 0xBC through the sRGB curve, the albedo of a texel 0xFFBCBCBC.
double greyAlbedo() { return std::pow((188.0 / 255 + 0.055) / 1.055, 2.4); }

struct Frames {
    std::unique_ptr<Renderer> renderer;
    LightingSettings settings;
    CameraState camera;
    Frames(const Asset& a, int side, Vec3f eye, Vec3f forward, Vec3f up, float fov) {
        renderer = std::make_unique<Renderer>(0, a, kernelFolder() / "ray.dxil", side, side);
        settings = verticalFov(fov, side, side);
        settings[lighting::word::sunIntensity] = 0;
        camera = explicitCamera(eye, forward, up);
    }
    std::vector<frame_contract::LinearPixel> render(int frames) {
        for (int k = 0; k < frames; ++k) renderer->draw(camera, Vec3f{0, 0, 0}, settings);
        return renderer->readLinearImage();
    }
};

TEST(RendererChain, AGreySphereInAUniformSkyReflectsAlbedoTimesTheSky) {
    // Two skies of 0.8: one colour, which the frame leaves to the scattered rays, and one
    // whose first texel (at the zenith, a speck of its solid angle) is a little brighter,
    // which the kernels sample by its alias table.
    for (const bool oneColour : {true, false}) {
        SCOPED_TRACE(oneColour ? "one colour" : "one texel apart");
        tiny_scene::Builder s;
        place(s, addSphere(s, 1.0f, 48, 96), {0, 0, -4});
        Asset& a = s.asset();
        a.textureTexels = {0xFFBCBCBCu};
        a.environmentTexels.assign(2097152, 0.8f);
        if (!oneColour) a.environmentTexels[1] = 0.9f;
        const sky::AliasWords alias = sky::buildEnvironmentAliasTable(a.environmentTexels);
        a.environmentAlias.assign(alias.begin(), alias.end());
        a.hasEnvironmentAlias = 1;
        const int side = 32;
        Frames f(a, side, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 40);
        f.settings[lighting::word::pathDepth] = 8;
        const auto image = f.render(64);
        const auto records = f.renderer->readHitRecords();
        const double expected = 0.8 * greyAlbedo();
        double sum = 0, sum2 = 0;
        int n = 0;
        // Pixels well inside the sphere's outline (the last sample's records agree around them).
        for (int y = 1; y + 1 < side; ++y)
            for (int x = 1; x + 1 < side; ++x) {
                const int p = y * side + x;
                if (records[p].instance != 0 || records[p - 1].instance != 0 || records[p + 1].instance != 0 ||
                    records[p - side].instance != 0 || records[p + side].instance != 0)
                    continue;
                const double v = image[p].rgba[1];
                sum += v, sum2 += v * v, ++n;
            }
        ASSERT_GT(n, 80);
        const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
        if (oneColour) {
            // Left to the scattered rays, the sky is met by the cosine lobe's own directions,
            // none of which meets the ball again: every sample is the albedo times the sky.
            EXPECT_LT(sd, 1e-5);
        } else {
            // The sky's alias table is in use: the pixels vary (with BSDF sampling alone each
            // sample would be exact), and their mean is the albedo times the sky.
            EXPECT_GT(sd, 1e-4);
        }
        EXPECT_NEAR(mean, expected, 4 * sd / std::sqrt(double(n)) + 2e-3);
        // The sky seen directly, in the corners far from the sphere, is 0.8.
        for (int p : {0, side - 1, side * (side - 1), side * side - 1}) EXPECT_FLOAT_EQ(image[p].rgba[1], 0.8f);
    }
}

TEST(RendererChain, AChangeOfEnvironmentModeReachesTheNextFrameAndComesBackFromTheCache) {
    tiny_scene::Builder s;
    place(s, addSphere(s, 1.0f, 24, 48), {0, 0, -4});
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    a.environmentTexels.assign(2097152, 0.8f);
    const sky::AliasWords alias = sky::buildEnvironmentAliasTable(a.environmentTexels);
    a.environmentAlias.assign(alias.begin(), alias.end());
    a.hasEnvironmentAlias = 1;
    const int side = 16;
    Frames f(a, side, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 40);
    const int corner = side * side - 1;
    EXPECT_FLOAT_EQ(f.render(1)[corner].rgba[1], 0.8f);
    EXPECT_FALSE(f.renderer->skyState().skyChanged);

    // A uniform sky colour: the very next frame sees it, and its history starts over.
    f.settings[lighting::word::skyMode] = 2;
    f.settings[lighting::word::skyColorRed] = 0.25f;
    f.settings[lighting::word::skyColorGreen] = 0.5f;
    f.settings[lighting::word::skyColorBlue] = 1.5f;
    auto image = f.render(1);
    EXPECT_TRUE(f.renderer->skyState().skyChanged);
    EXPECT_FALSE(f.renderer->skyState().skyFromCache);
    EXPECT_EQ(f.renderer->frameState().accumulation.sampleCount, 1u);
    EXPECT_FLOAT_EQ(image[corner].rgba[0], 0.25f);
    EXPECT_FLOAT_EQ(image[corner].rgba[1], 0.5f);
    EXPECT_FLOAT_EQ(image[corner].rgba[2], 1.5f);
    f.render(1);
    EXPECT_FALSE(f.renderer->skyState().skyChanged);

    // Back to the loaded map: it comes from the cache, not from a bake.
    f.settings[lighting::word::skyMode] = 0;
    image = f.render(1);
    EXPECT_TRUE(f.renderer->skyState().skyChanged);
    EXPECT_TRUE(f.renderer->skyState().skyFromCache);
    EXPECT_FLOAT_EQ(image[corner].rgba[0], 0.8f);
}

TEST(RendererChain, APointLightOverAGreyPlaneFollowsTheInverseSquareCosineLaw) {
    tiny_scene::Builder s;
    place(s, addSquare(s, 4), {0, 0, 0});
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    const float h = 1.0f, intensity = 2.0f;
    SceneLight l;
    l.type = light_layout::kPoint;
    l.position = {0, 0, h};
    l.color = {1, 1, 1};
    l.radiance = intensity;
    l.axisV = {-2, -2, 0};  // a point light, not a spot
    l.flags = light_layout::kCastsShadows;
    a.lights.push_back(l);
    const int side = 32;
    const float fov = 60, eyeHeight = 4;
    Frames f(a, side, {0, 0, eyeHeight}, {0, 0, -1}, {0, 1, 0}, fov);
    f.settings[lighting::word::pathDepth] = 2;
    f.settings[lighting::word::environmentIntensity] = 0;
    const auto image = f.render(64);
    const auto& cam = f.renderer->frameState().accumulation.previousCameraBlock;
    const double rho = greyAlbedo();
    // The irradiance at the plane point seen through screen position (sx, sy), averaged over
    // the pixel's footprint (what its jittered samples average).
    auto irradianceAt = [&](double sx, double sy) {
        const camera_rays::V3 d = camera_rays::pinholeDirection(camera_rays::v3(cam.forward), camera_rays::v3(cam.right),
                                                                camera_rays::v3(cam.up), cam.lensScale, cam.aspect,
                                                                static_cast<float>(sx), static_cast<float>(sy));
        const double t = eyeHeight / -d.z, px = t * d.x, py = t * d.y, r2 = px * px + py * py;
        return intensity * h / std::pow(h * h + r2, 1.5);
    };
    int checked = 0;
    for (int y = 2; y < side - 2; y += 3)
        for (int x = 2; x < side - 2; x += 3) {
            double e = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) e += irradianceAt((x + (i + 0.5) / 8) / side * 2 - 1, (y + (j + 0.5) / 8) / side * 2 - 1);
            const double expected = rho * e / 64 / 3.14159265358979;
            EXPECT_NEAR(image[y * side + x].rgba[0], expected, 0.02 * expected + 1e-4) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 50);
}

TEST(RendererChain, ANormalMapThroughTheSurfaceArraysTiltsTheShading) {
    // A white plane whose layer has a normal map tilted 40 degrees along +u, lit straight
    // down: it shows E cos(40) / pi instead of E / pi.
    tiny_scene::Builder s;
    place(s, addSquare(s, 4), {0, 0, 0});
    Asset& a = s.asset();
    const std::uint32_t one = 0x3C00u;  // 1.0 as a binary16
    a.faceRecords[0] = 0, a.faceRecords[1] = one, a.faceRecords[2] = one | one << 16;
    a.faceRecords[4] = 0, a.faceRecords[5] = one | one << 16, a.faceRecords[6] = one << 16;
    a.textureTexels = {0xFFFFFFFFu};
    a.surfaceTable = {1, 0, 0, 0, 0x1, 0, std::bit_cast<std::uint32_t>(1.0f), std::bit_cast<std::uint32_t>(0.5f)};
    const std::uint32_t r = 192, g = 128, b = 222;
    a.surfaceTexels = {0xFF000000u | r | g << 8 | b << 16};
    const float e = 2.0f;
    SceneLight l;
    l.type = light_layout::kDirectional;
    l.normal = {0, 0, -1};
    l.color = {1, 1, 1};
    l.radiance = e;
    l.area = 1;
    l.flags = light_layout::kCastsShadows;
    a.lights.push_back(l);
    const int side = 16;
    Frames f(a, side, {0, 0, 4}, {0, 0, -1}, {0, 1, 0}, 60);
    f.settings[lighting::word::pathDepth] = 2;
    f.settings[lighting::word::environmentIntensity] = 0;
    const auto image = f.render(2);
    const double x = 2 * r / 255.0 - 1, y = 2 * g / 255.0 - 1, z = 2 * b / 255.0 - 1;
    const double expected = e * z / std::sqrt(x * x + y * y + z * z) / 3.14159265358979;
    for (int p = 0; p < side * side; ++p) ASSERT_NEAR(image[p].rgba[1], expected, 1e-3 * expected) << p;
}

}  // namespace
