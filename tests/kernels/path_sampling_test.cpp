// Estimators that must agree: each sampling strategy switched on and off gives the same
// mean (within the noise), importance sampling cuts the variance where it should, the
// error falls as samples^-1/2, cut-outs cover their share and glass tints its shadow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "kernels/sky/sky_layout.h"
#include "material_sheet.h"
#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

// Two images of the same scene by different strategies: the per-pixel differences have
// mean zero when both are unbiased. Returns the z score of their mean.
double pairZ(const std::vector<float>& a, const std::vector<float>& b, int channel = 1) {
    double sum = 0, sum2 = 0;
    const std::size_t n = a.size() / 4;
    for (std::size_t p = 0; p < n; ++p) {
        const double d = static_cast<double>(a[4 * p + channel]) - b[4 * p + channel];
        sum += d;
        sum2 += d * d;
    }
    const double mean = sum / n, sd = std::sqrt(std::max(1e-30, sum2 / n - mean * mean));
    return mean / (sd / std::sqrt(static_cast<double>(n)));
}
double imageMean(const std::vector<float>& a, int channel = 1) {
    double s = 0;
    for (std::size_t p = 0; p < a.size() / 4; ++p) s += a[4 * p + channel];
    return s / (a.size() / 4);
}
double imageSd(const std::vector<float>& a, const std::vector<float>& reference, int channel = 1) {
    double s = 0;
    for (std::size_t p = 0; p < a.size() / 4; ++p) {
        const double d = a[4 * p + channel] - reference[4 * p + channel];
        s += d * d;
    }
    return std::sqrt(s / (a.size() / 4));
}

class Unbiased : public PathRender {
protected:
    // A room (inward box) of albedo 0.5 with a sphere in it, seen from inside.
    Scene room(std::uint32_t side = 24) {
        Scene s;
        Mesh walls, ball;
        box(walls, {-2, -2, -1}, {2, 2, 2}, 0, true);
        for (auto& c : walls.faceColours) c = 0xFFBCBCBCu;
        sphere(ball, {0.5f, 0.5f, -0.4f}, 0.6f, 0, 16, 32);
        for (auto& c : ball.faceColours) c = 0xFFE0C090u;
        s.meshes = {walls, ball};
        s.instances = {Instance{0}, Instance{1}};
        s.width = s.height = side;
        s.camera.eye = {0, -1.8f, 0.5f};
        s.settings[lighting::word::pathDepth] = 3;
        return s;
    }
    // The room lit by a lamp under its ceiling: an emissive quad of row 1 facing down.
    Scene litRoom() {
        Scene s = room();
        Mesh lamp;
        lamp.quad({-0.5f, -0.5f, 1.95f}, {-0.5f, 0.5f, 1.95f}, {0.5f, 0.5f, 1.95f}, {0.5f, -0.5f, 1.95f}, 1);
        s.meshes.push_back(lamp);
        s.instances.push_back(Instance{2});
        s.rows.push_back(Row{}.emission({6, 6, 6}));
        return s;
    }
};

TEST_F(Unbiased, EnvironmentImportanceSamplingOnAndOffAgree) {
    // An open scene: a plane and a ball under a sky with a bright patch.
    Scene s;
    Mesh ground, ball;
    ground.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
    sphere(ball, {0, 1, 0.7f}, 0.7f, 0, 16, 32);
    s.meshes = {ground, ball};
    s.instances = {Instance{0}, Instance{1}};
    s.width = s.height = 24;
    s.camera.eye = {0, -3, 1.2f};
    s.camera.forward = shading::normalize(V3{0, 1, -0.3f});
    s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
    s.uniformEnvironment({0.2f, 0.3f, 0.5f});
    for (std::uint32_t r = 40; r < 80; ++r)
        for (std::uint32_t c = 300; c < 360; ++c)
            for (int k = 0; k < 3; ++k) s.environment[4 * (r * 1024 + c) + k] = 40.0f;
    s.environmentSampling = true;
    build(s);
    const std::vector<float> on = render("ray.dxil", 64);
    s.environmentSampling = false;
    build(s);
    const std::vector<float> off = render("ray.dxil", 64, 1000);
    EXPECT_LT(std::fabs(pairZ(on, off)), 4.0);
    EXPECT_NEAR(imageMean(on), imageMean(off), 0.03 * imageMean(off));
}

TEST_F(Unbiased, EmitterSamplingOnAndOffAgree) {
    Scene s = litRoom();
    s.emitterSampling = true;
    build(s);
    const std::vector<float> on = render("ray.dxil", 64);
    s.emitterSampling = false;
    build(s);
    const std::vector<float> off = render("ray.dxil", 256, 1000);
    EXPECT_LT(std::fabs(pairZ(on, off)), 4.0);
    EXPECT_NEAR(imageMean(on), imageMean(off), 0.04 * imageMean(off));
}

TEST_F(Unbiased, LightSamplesAndScatteredRaysOfALargeLampSumToItsIrradiance) {
    // A floor close under a large emissive quad, seen from between them, direct light only:
    // each floor point shows its albedo over pi times the quad's irradiance there. With
    // emitter sampling, light samples (placed in the quad's solid angle where it is large
    // against its distance) and scattered rays that meet the quad share each direction by
    // the power heuristic, whose two weights sum to one only where both work out the same
    // light density; without, the scattered rays alone.
    const V3 c[4] = {{-1, -1, 0.6f}, {-1, 1, 0.6f}, {1, 1, 0.6f}, {1, -1, 0.6f}};
    Scene s;
    Mesh floor, lamp;
    floor.quad({-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}, 0, 0xFFBCBCBCu);
    lamp.quad(c[0], c[1], c[2], c[3], 1);
    s.meshes = {floor, lamp};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{}.emission({4, 4, 4}));
    constexpr std::uint32_t kSide = 16;
    constexpr float kWidth = 3;
    s.width = s.height = kSide;
    s.lookDownOrthographic({0, 0, 0.3f}, kWidth);  // below the lamp
    s.settings[lighting::word::pathDepth] = 2;
    // The quad's irradiance over each pixel (4 x 4 points; the quad is symmetric, so the
    // image's orientation does not matter).
    const auto irradiance = [&](double x, double y) {
        double e = 0;
        for (int k = 0; k < 4; ++k) {
            double a[3] = {c[k].x - x, c[k].y - y, double(c[k].z)};
            double b[3] = {c[(k + 1) % 4].x - x, c[(k + 1) % 4].y - y, double(c[(k + 1) % 4].z)};
            const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            for (int i = 0; i < 3; ++i) a[i] /= la, b[i] /= lb;
            const double cz = a[0] * b[1] - a[1] * b[0];
            const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2];
            e += 0.5 * std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * cz /
                 std::sqrt(cx * cx + cy * cy + cz * cz);
        }
        return std::fabs(e);
    };
    std::vector<float> expected(4 * kSide * kSide, 0.0f);
    const double albedo = shading::srgbToLinear(188.0f / 255.0f);
    for (std::uint32_t r = 0; r < kSide; ++r)
        for (std::uint32_t q = 0; q < kSide; ++q) {
            double e = 0;
            for (int j = 0; j < 16; ++j)
                e += irradiance(((q + (j % 4 + 0.5) / 4) / kSide - 0.5) * kWidth, ((r + (j / 4 + 0.5) / 4) / kSide - 0.5) * kWidth) / 16;
            expected[4 * (r * kSide + q) + 1] = static_cast<float>(albedo / M_PI * 4 * e);
        }
    for (bool sampled : {true, false}) {
        s.emitterSampling = sampled;
        build(s);
        const std::vector<float> image = render("ray.dxil", sampled ? 64 : 256, sampled ? 1 : 1000);
        const char* what = sampled ? "light samples and scattered rays" : "scattered rays";
        std::printf("%s: mean=%.5f expected=%.5f z=%.2f\n", what, imageMean(image), imageMean(expected), pairZ(image, expected));
        EXPECT_LT(std::fabs(pairZ(image, expected)), 4.0) << what;
        EXPECT_NEAR(imageMean(image), imageMean(expected), 0.01 * imageMean(expected)) << what;
    }
}

TEST_F(Unbiased, AnEmissionMapIsTheSameToLightSamplesAndToScatteredRays) {
    // The lamp of the room above under a material record's self-illumination map (a checker
    // of white and black texels): light samples that pick the lamp and scattered rays that
    // hit it see the same radiance, so emitter sampling on and off agree, and the room gets
    // about half the light of the lamp without the map.
    Scene s = litRoom();
    s.emitterSampling = true;
    build(s);
    const std::vector<float> unmapped = render("ray-hmr.dxil", 64);
    s.bitmaps = {Scene::Bitmap{4, 4, {}}};
    for (std::uint32_t t = 0; t < 16; ++t) {
        const std::uint8_t v = ((t % 4) + (t / 4)) % 2 ? 255 : 0;
        s.bitmaps[0].texels.insert(s.bitmaps[0].texels.end(), {v, v, v, 255});
    }
    s.recordLayers.assign(32 * s.rows.size(), 0xFFFFFFFFu);
    s.recordSlots.assign(16, 0);  // slot 0 samples bitmap 0
    s.recordLayers[32 * 1 + 7] = 0;  // row 1: slot 0 as its self-illumination map
    build(s);
    const std::vector<float> on = render("ray-hmr.dxil", 64);
    s.emitterSampling = false;
    build(s);
    const std::vector<float> off = render("ray-hmr.dxil", 256, 1000);
    EXPECT_LT(std::fabs(pairZ(on, off)), 4.0);
    EXPECT_NEAR(imageMean(on), imageMean(off), 0.04 * imageMean(off));
    EXPECT_NEAR(imageMean(on), 0.5 * imageMean(unmapped), 0.15 * imageMean(unmapped));
}

TEST_F(Unbiased, LightTreeAndUniformPickingAgree) {
    Scene s = room();
    const V3 where[6] = {{-1.5f, -1.5f, 1.5f}, {1.5f, -1.2f, 1.6f}, {1.2f, 1.5f, 0.2f},
                         {-1.4f, 1.2f, -0.5f}, {0, 0, 1.7f}, {-0.5f, 1.7f, 1.0f}};
    for (int k = 0; k < 6; ++k) {
        SceneLight l;
        l.type = k % 2 ? light_layout::kSphere : light_layout::kPoint;
        l.position = {where[k].x, where[k].y, where[k].z};
        l.color = {1, 0.8f, 0.6f};
        l.radiance = k % 2 ? 4.0f + k : 1.0f + 2 * k;
        l.radius = 0.15f;
        l.area = 4 * 3.14159f * 0.15f * 0.15f;
        l.axisV = {-2, -2, 0};
        l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        s.lights.push_back(l);
    }
    // Spots (which the tree leaves out where they give nothing), one a true point, and a
    // one-sided rectangle on a wall.
    for (int k = 0; k < 3; ++k) {
        SceneLight l;
        l.type = k < 2 ? light_layout::kPoint : light_layout::kRect;
        l.color = {0.7f, 0.9f, 1};
        l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        if (k < 2) {
            l.position = k == 0 ? Vec3f{-0.8f, 0.4f, 1.9f} : Vec3f{1.6f, -0.6f, 0.8f};
            l.normal = k == 0 ? Vec3f{0, 0, -1} : Vec3f{-0.8f, 0.6f, 0};
            l.axisU = {0, 0, 1};
            l.axisV = {std::cos(0.45f), std::cos(0.3f), 1};  // outer 26 degrees, smooth edge
            l.radius = k == 0 ? 0.0f : 0.1f;
            l.radiance = 12;
        } else {
            l.position = {0.5f, 1.95f, 0.8f};
            l.axisU = {0.3f, 0, 0};
            l.axisV = {0, 0, 0.2f};
            l.normal = {0, -1, 0};
            l.area = 0.24f;
            l.radiance = 20;
        }
        s.lights.push_back(l);
    }
    build(s);
    const std::vector<float> tree = render("ray.dxil", 64);
    s.settings[lighting::word::lightSampler] = 0;
    build(s);
    const std::vector<float> uniform = render("ray.dxil", 64, 1000);
    EXPECT_LT(std::fabs(pairZ(tree, uniform)), 4.0);
    EXPECT_NEAR(imageMean(tree), imageMean(uniform), 0.03 * imageMean(uniform));
}

// Small lamps above a dark polished floor and a rough metal ball, lamps scattered rays
// meet: the tree's pick weighs each lamp by the glossy lobe toward it, and a scattered ray
// that meets a lamp must take the same probability for its MIS weight, at either
// roughness, or the two estimates of each lamp's reflection no longer add up to it (a
// density that leaves the lobe out puts 12-24 % on the mean here).
TEST_F(Unbiased, GlossyLobeWeighedPicksAndUniformPickingAgree) {
    for (const float roughness : {0.2f, 0.35f}) {
        Scene s = room(32);
        for (auto& c : s.meshes[0].faceColours) c = 0xFF202020u;  // dark walls: the reflections fill the mean
        Mesh floor;
        floor.quad({-2, -2, -0.98f}, {2, -2, -0.98f}, {2, 2, -0.98f}, {-2, 2, -0.98f}, 2, 0xFF101010u);
        s.meshes.push_back(floor);
        s.instances.push_back(Instance{2});
        s.meshes[1] = Mesh{};  // the ball, of row 1
        sphere(s.meshes[1], {0.5f, 0.5f, -0.4f}, 0.6f, 1, 16, 32);
        for (auto& c : s.meshes[1].faceColours) c = 0xFFE0C090u;
        s.rows.push_back(Row{}.reflection(kReflectionOn | kReflectionGlossy, {0.9f, 0.7f, 0.5f}));  // a tinted layer
        s.rows.push_back(Row{}.reflection(kReflectionOn | kReflectionFresnel | kReflectionGlossy));     // the floor
        s.layerRoughness.assign(3, {0, 0, 0, roughness});
        for (int k = 0; k < 10; ++k) {
            SceneLight l;
            l.type = light_layout::kSphere;
            l.position = {-1.6f + 0.35f * k, k % 2 ? 1.2f : -0.4f, 1.5f + 0.04f * k};
            l.color = {1, 0.85f, 0.7f};
            l.radiance = 20.0f + 6 * k;
            l.radius = 0.12f;
            l.area = 4 * 3.14159f * l.radius * l.radius;
            l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
            s.lights.push_back(l);
        }
        build(s);
        const std::vector<float> tree = render("ray.dxil", 512);
        s.settings[lighting::word::lightSampler] = 0;
        build(s);
        const std::vector<float> uniform = render("ray.dxil", 512, 1000);
        EXPECT_LT(std::fabs(pairZ(tree, uniform)), 4.0) << "roughness " << roughness;
        EXPECT_NEAR(imageMean(tree), imageMean(uniform), 0.05 * imageMean(uniform)) << "roughness " << roughness;
    }
}

// A room of 200 lights, more than the pick table takes, so the walk down the tree picks
// them: rows of ceiling spots (some aimed at the ceiling, some at the walls), small spheres
// and wall panels, some facing the wall they hang on. The walk leaves out lights that give
// a point nothing and never loses a pick, so it agrees with uniform picking and has the
// smaller error at the same number of samples.
TEST_F(Unbiased, LightTreeOfTwoHundredLightsAndUniformPickingAgree) {
    Scene s = room(16);
    std::mt19937 rng(200);
    std::uniform_real_distribution<float> u(0, 1);
    const auto flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
    for (int k = 0; k < 120; ++k) {
        SceneLight l;
        l.type = light_layout::kPoint;
        l.position = {-1.8f + 3.6f * (k % 12) / 11, -1.8f + 3.6f * (k / 12) / 9, 1.85f};
        const int aim = k % 4;  // down, down, up into the ceiling, sideways
        const V3 axis = aim < 2 ? V3{0.2f * (u(rng) - 0.5f), 0.2f * (u(rng) - 0.5f), -1}
                        : aim == 2 ? V3{0, 0, 1}
                                   : V3{std::cos(6.2831853f * u(rng)), std::sin(6.2831853f * u(rng)), -0.2f};
        const V3 n = shading::normalize(axis);
        l.normal = {n.x, n.y, n.z};
        l.axisU = {1, 0, 0};
        const float outer = 0.35f + 0.3f * u(rng);
        l.axisV = {std::cos(outer), std::cos(0.6f * outer), 1};
        l.radius = k % 3 == 0 ? 0.03f : 0.0f;
        l.color = {1, 0.85f, 0.7f};
        l.radiance = 0.5f + u(rng);
        l.flags = flags;
        s.lights.push_back(l);
    }
    for (int k = 0; k < 40; ++k) {
        SceneLight l;
        l.type = light_layout::kSphere;
        l.position = {-1.7f + 3.4f * u(rng), -1.7f + 3.4f * u(rng), -0.8f + 2.5f * u(rng)};
        l.radius = 0.03f;
        l.area = 4 * 3.14159f * 0.03f * 0.03f;
        l.color = {0.7f, 0.9f, 1};
        l.radiance = 20 + 20 * u(rng);
        l.flags = flags;
        s.lights.push_back(l);
    }
    for (int k = 0; k < 40; ++k) {
        // Panels on the walls x = +-1.98, half facing into the room, half into the wall.
        SceneLight l;
        l.type = light_layout::kRect;
        const float side = k % 2 ? 1.0f : -1.0f;
        l.position = {1.98f * side, -1.6f + 3.2f * u(rng), -0.6f + 2.2f * u(rng)};
        l.axisU = {0, 0.1f, 0};
        l.axisV = {0, 0, 0.1f};
        const float facing = k % 4 < 2 ? -side : side;
        l.normal = {facing, 0, 0};
        l.area = 0.04f;
        l.color = {1, 1, 1};
        l.radiance = 4 + 4 * u(rng);
        l.flags = flags;
        s.lights.push_back(l);
    }
    build(s);
    const std::vector<float> tree = render("ray.dxil", 64);
    const std::vector<float> reference = render("ray.dxil", 512, 5000);
    s.settings[lighting::word::lightSampler] = 0;
    build(s);
    const std::vector<float> uniform = render("ray.dxil", 64, 1000);
    const std::vector<float> uniformLong = render("ray.dxil", 512, 9000);
    EXPECT_LT(std::fabs(pairZ(reference, uniformLong)), 4.0);
    EXPECT_NEAR(imageMean(reference), imageMean(uniformLong), 0.03 * imageMean(uniformLong));
    // At the same samples, against the same long render: a walk that lost the picks that
    // ended at dark nodes stayed above half the uniform error here.
    EXPECT_LT(imageSd(tree, reference), 0.5 * imageSd(uniform, reference));
}

TEST_F(Unbiased, AHotTexelIsFoundByImportanceSampling) {
    // A black sky with one texel of 2e5 high above a diffuse plane.
    Scene s;
    Mesh ground;
    ground.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
    s.meshes = {ground};
    s.instances = {Instance{}};
    s.width = s.height = 16;
    s.camera.eye = {0, 0, 5};
    s.camera.forward = {0, 0, -1};
    s.camera.up = {0, 1, 0};
    s.environment.assign(std::size_t(1024) * 512 * 4, 0.0f);
    for (int k = 0; k < 3; ++k) s.environment[4 * (100 * 1024 + 512) + k] = 2e5f;
    s.settings[lighting::word::pathDepth] = 2;
    s.environmentSampling = true;
    build(s);
    const std::vector<float> on = render("ray.dxil", 32);
    s.environmentSampling = false;
    build(s);
    const std::vector<float> off = render("ray.dxil", 2048, 1000);
    const std::vector<float> offAgain = render("ray.dxil", 32, 9000);
    // The texel's irradiance on the plane: L x the integral of cos over the texel's solid angle.
    const double t0 = 100 * M_PI / 512, t1 = 101 * M_PI / 512;
    const double e = 2e5 * (2 * M_PI / 1024) * 0.5 * (std::pow(std::sin(t1), 2) - std::pow(std::sin(t0), 2));
    const double expected = shading::srgbToLinear(188.0f / 255.0f) * e / M_PI;
    EXPECT_NEAR(imageMean(on), expected, 0.02 * expected);
    // Without sampling the same mean, within its far larger noise.
    EXPECT_LT(std::fabs(pairZ(on, off)), 4.0);
    const std::vector<float> flat(on.size(), static_cast<float>(imageMean(on)));
    EXPECT_GT(imageSd(offAgain, flat), 10 * imageSd(on, flat));
}

TEST_F(Unbiased, RoughGlassLightSamplesKeepItsMeanAndCutItsNoise) {
    // Rough glass (roughness 0.6) lit by a small lamp (an emissive quad out of view) and
    // nothing else. With emitter sampling off the glass finds the lamp only by its sampled
    // directions; with it on the glass also takes light samples on both sides of its
    // interface, shared with those directions by MIS. The means agree; the light samples
    // cut the error (before they took none: ratio 1; on the reflecting side alone the ball's
    // was 0.60 and the pane's 1).
    struct Case {
        const char* name;
        Scene scene;
        double ratio;  // the error ratio the light samples stay under
        // The samples of the long run without light samples: the ball's small lamp, seen in
        // its upper part by reflection, is met so seldom that at 4096 samples its mean still
        // moved by about 5 % from one stream to the next, half the bound below.
        std::uint32_t offLongSamples;
    };
    Case cases[2];
    {
        // A ball under a lamp above it towards the camera: the lamp shows in the ball's upper
        // part by reflection, as the panel does on the material sheet, and through it.
        Scene& s = cases[0].scene;
        cases[0].name = "ball under a lamp", cases[0].ratio = 0.4, cases[0].offLongSamples = 16384;
        Mesh ball, lamp;
        sphere(ball, {0, 0, 0}, 0.7f, 1 | kFaceGlass, 24, 48);
        lamp.quad({-0.2f, -1.0f, 1.2f}, {-0.2f, -0.6f, 1.2f}, {0.2f, -0.6f, 1.2f}, {0.2f, -1.0f, 1.2f}, 2);
        s.meshes = {ball, lamp};
    }
    {
        // A pane between the camera and a lamp behind it, slanted to the pane: seen only
        // through it, past two rough faces.
        Scene& s = cases[1].scene;
        cases[1].name = "pane lit from behind", cases[1].ratio = 0.65, cases[1].offLongSamples = 4096;
        Mesh pane, lamp;
        box(pane, {-1, -0.05f, -1}, {1, 0.05f, 1}, 1 | kFaceGlass, false);
        const V3 c{0, 1.0f, 0.1f}, u{0.1f, 0, 0}, v{0, 0.064f, 0.077f};  // facing the pane, 40 degrees up
        lamp.quad(c - u - v, c + u - v, c + u + v, c - u + v, 2);
        s.meshes = {pane, lamp};
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene& s = c.scene;
        s.instances = {Instance{0}, Instance{1}};
        s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
        s.rows.push_back(Row{}.emission({40, 40, 40}));
        s.roughenGlass(1, 0.6f);
        s.width = s.height = 24;
        s.camera.eye = {0, -3, 0};
        s.settings[lighting::word::pathDepth] = 6;
        s.emitterSampling = true;
        build(s);
        const std::vector<float> on = render("ray.dxil", 64), reference = render("ray.dxil", 1024, 5000);
        s.emitterSampling = false;
        build(s);
        // (The same samples as `on`: a run's first samples are stratified better than later ones.)
        const std::vector<float> off = render("ray.dxil", 64), offLong = render("ray.dxil", c.offLongSamples, 9000);
        // The scattered rays alone find a small lamp seldom: their long run is still noisy.
        EXPECT_LT(std::fabs(pairZ(reference, offLong)), 4.0);
        EXPECT_NEAR(imageMean(reference), imageMean(offLong), 0.1 * imageMean(offLong));
        const double ratio = imageSd(on, reference) / imageSd(off, reference);
        std::printf("%s: error ratio %.3f z %.2f mean %.5f (without %.5f)\n", c.name, ratio, pairZ(reference, offLong),
                    imageMean(reference), imageMean(offLong));
        EXPECT_LT(ratio, 0.75);
        EXPECT_LT(ratio, c.ratio);
    }
}

TEST_F(Unbiased, ASkyOfOneColourLeftToScatteredRaysKeepsItsMeanAndCutsTheNoise) {
    // Glossy spheres of the material sheet under its one-colour sky and panel, the camera
    // close on each. Marked to be left to the scattered rays, the sky takes no light samples:
    // the panel has them all, and the lobes' own samples meet the sky at full weight. The
    // means agree; the error falls (while half the light samples went to the sky, ratio 1:
    // rough metal 0.5 measured 0.49, the glossy layer 0.84, the anisotropic metal 0.92).
    // The -shadow and -fog kernels keep sampling the sky, bit for bit: through shadow glass
    // and in a fog without multiple scattering the light sample is the only way to it.
    struct Case {
        const char* sphere;
        double ratio;  // the error ratio the change stays under
    };
    const Case cases[] = {{"rough metal 0.5", 0.6}, {"glossy dielectric 0.4", 0.92}, {"anisotropic metal", 0.97}};
    const std::vector<material_sheet::SheetSphere> all = material_sheet::sheet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sphere);
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto& k) { return k.name == c.sphere; });
        ASSERT_NE(found, all.end());
        Scene s = material_sheet::sheetScene({*found});
        ASSERT_NE(s.environmentFlags & sky_layout::kFrameEnvironmentToScatter, 0u);
        s.width = s.height = 24;
        s.camera.eye = material_sheet::sheetCentre(0, 1) + V3{0, -6, 0};
        s.camera.lensScale = 0.07f;  // the sphere fills the view
        build(s);
        const std::vector<float> left = render("ray-ld.dxil", 32), reference = render("ray-ld.dxil", 1024, 5000);
        const std::vector<float> leftShadow = render("ray-shadow-ld.dxil", 8), leftFog = render("ray-fog.dxil", 8);
        s.environmentFlags &= ~sky_layout::kFrameEnvironmentToScatter;
        build(s);
        const std::vector<float> sampled = render("ray-ld.dxil", 32), sampledLong = render("ray-ld.dxil", 1024, 9000);
        EXPECT_LT(std::fabs(pairZ(reference, sampledLong)), 4.0);
        EXPECT_NEAR(imageMean(reference), imageMean(sampledLong), 0.01 * imageMean(sampledLong));
        const double ratio = imageSd(left, reference) / imageSd(sampled, reference);
        std::printf("%s: error ratio %.3f z %.2f mean %.5f (sampled %.5f)\n", c.sphere, ratio, pairZ(reference, sampledLong),
                    imageMean(reference), imageMean(sampledLong));
        EXPECT_LT(ratio, c.ratio);
        const std::vector<float> shadow = render("ray-shadow-ld.dxil", 8), fog = render("ray-fog.dxil", 8);
        EXPECT_EQ(0, std::memcmp(shadow.data(), leftShadow.data(), shadow.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(fog.data(), leftFog.data(), fog.size() * sizeof(float)));
    }
}

TEST_F(Unbiased, ASkyOfOneColourThroughAWindowKeepsItsMeanWhenLeftToScatteredRays) {
    // A closed grey room lit through a window in one wall (a fifth of it) by a sky of one
    // colour, the camera on the floor and walls, alone and with a small lamp under the
    // ceiling. Left to the scattered rays, the sky through the window takes no light
    // samples (alone, the frame has no light to sample at all); the means agree. The
    // error at equal samples rises a little where the sky is the only light (measured
    // 1.08-1.13) and not with the lamp (0.99-1.03), while a sample costs about 0.75 and
    // 0.9 of the time: the equal-noise time still falls.
    struct Case {
        bool lamp;
        double ratio;  // the error ratio the change stays under
    };
    for (const Case& c : {Case{false, 1.25}, Case{true, 1.1}}) {
        SCOPED_TRACE(c.lamp ? "window and lamp" : "window alone");
        Scene s;
        Mesh walls;
        // The box without its wall x = -2, which is built again around a window y in [-0.8, 0.8], z in [0, 1.5].
        box(walls, {-2, -2, -1}, {2, 2, 2}, 0, true, 5);
        for (const std::array<float, 4>& q : {std::array<float, 4>{-2, 2, -1, 0}, {-2, 2, 1.5f, 2}, {-2, -0.8f, 0, 1.5f}, {0.8f, 2, 0, 1.5f}})
            walls.quad({-2, q[0], q[2]}, {-2, q[1], q[2]}, {-2, q[1], q[3]}, {-2, q[0], q[3]}, 0);
        for (auto& colour : walls.faceColours) colour = 0xFFBCBCBCu;
        s.meshes = {walls};
        s.instances = {Instance{0}};
        if (c.lamp) {
            Mesh lamp;
            lamp.quad({0.75f, 0.75f, 1.95f}, {0.75f, 1.25f, 1.95f}, {1.25f, 1.25f, 1.95f}, {1.25f, 0.75f, 1.95f}, 1);
            s.meshes.push_back(lamp);
            s.instances.push_back(Instance{1});
            s.rows.push_back(Row{}.emission({10, 10, 10}));
        }
        s.uniformEnvironment({1, 1, 1});
        s.environmentFlags = sky::environmentKernelFlags(sky::constantEnvironmentFlags(s.environment, aliasTable(s.environment)));
        ASSERT_NE(s.environmentFlags & sky_layout::kFrameEnvironmentToScatter, 0u);
        s.width = s.height = 24;
        s.camera.eye = {1.2f, -1.8f, 1.2f};
        s.camera.forward = shading::normalize(V3{0.15f, 1, -0.7f});
        s.camera.right = shading::normalize(shading::cross(s.camera.forward, V3{0, 0, 1}));
        s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
        s.settings[lighting::word::pathDepth] = 8;
        build(s);
        const std::vector<float> left = render("ray-ld.dxil", 64), reference = render("ray-ld.dxil", 2048, 5000);
        s.environmentFlags &= ~sky_layout::kFrameEnvironmentToScatter;
        build(s);
        const std::vector<float> sampled = render("ray-ld.dxil", 64), sampledLong = render("ray-ld.dxil", 2048, 9000);
        EXPECT_LT(std::fabs(pairZ(reference, sampledLong)), 4.0);
        EXPECT_NEAR(imageMean(reference), imageMean(sampledLong), 0.01 * imageMean(sampledLong));
        const double ratio = imageSd(left, reference) / imageSd(sampled, reference);
        std::printf("%s: error ratio %.3f z %.2f mean %.5f (sampled %.5f)\n", c.lamp ? "window and lamp" : "window alone", ratio,
                    pairZ(reference, sampledLong), imageMean(reference), imageMean(sampledLong));
        EXPECT_LT(ratio, c.ratio);
    }
}

TEST_F(Unbiased, RoughGlassPicksTreeLightsForBothSidesOfItsInterface) {
    // A rough glass face between rect lights behind it, seen through it, and one before it,
    // seen in it: the front of rough glass picks its light sample's light for both sides, and the
    // rays it scatters that meet a light take their MIS weight against that same pick. The
    // tree's pick, which weighs lights by the side they light, agrees with uniform picking.
    Scene s;
    Mesh pane;
    pane.quad({-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, 1 | kFaceGlass);  // one face, towards the camera
    s.meshes = {pane};
    s.instances = {Instance{0}};
    s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
    s.roughenGlass(1, 0.5f);
    // Three small lights behind, one large before it.
    struct Placed {
        Vec3f position, normal, axisV;
        float half, radiance;
    };
    for (const Placed& p : {Placed{{-0.6f, 0.6f, 0.1f}, {0, -1, 0}, {0, 0, 0.25f}, 0.25f, 10},
                            Placed{{0, 0.6f, 0.1f}, {0, -1, 0}, {0, 0, 0.25f}, 0.25f, 10},
                            Placed{{0.6f, 0.6f, 0.1f}, {0, -1, 0}, {0, 0, 0.25f}, 0.25f, 10},
                            Placed{{0, -1.0f, 1.0f}, {0, 0.6f, -0.8f}, {0, 0.48f, 0.36f}, 0.6f, 40}}) {
        SceneLight l;
        l.type = light_layout::kRect;
        l.position = p.position;
        l.normal = p.normal;
        l.axisU = {p.half, 0, 0};
        l.axisV = p.axisV;
        l.area = 4 * p.half * p.half;
        l.color = {1, 1, 1};
        l.radiance = p.radiance;
        l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        s.lights.push_back(l);
    }
    s.width = s.height = 24;
    s.camera.eye = {0, -3, 0};
    s.settings[lighting::word::pathDepth] = 6;
    build(s);
    const std::vector<float> tree = render("ray.dxil", 512);
    s.settings[lighting::word::lightSampler] = 0;
    build(s);
    const std::vector<float> uniform = render("ray.dxil", 512, 1000);
    std::printf("rough face between lights: tree %.5f uniform %.5f z %.2f\n", imageMean(tree), imageMean(uniform),
                pairZ(tree, uniform));
    EXPECT_GT(imageMean(uniform), 0.02);
    EXPECT_LT(std::fabs(pairZ(tree, uniform)), 4.0);
    EXPECT_NEAR(imageMean(tree), imageMean(uniform), 0.03 * imageMean(uniform));
}

class Convergence : public Unbiased {
protected:
    // The error's slope in log-log over 16, 64 and 256 samples of the built scene against a
    // 4096-sample reference (both with the Sobol stream); prints the errors under `what`.
    double errorSlope(const char* what) {
        const std::vector<float> reference = render("ray-ld.dxil", 4096, 100000);
        std::vector<double> logN, logE;
        for (std::uint32_t n : {16u, 64u, 256u}) {
            logN.push_back(std::log(n));
            logE.push_back(std::log(imageSd(render("ray-ld.dxil", n, 7 + n), reference)));
        }
        const double slope = (logE.back() - logE.front()) / (logN.back() - logN.front());
        std::printf("%s slope=%.3f errors=%.4g,%.4g,%.4g\n", what, slope, std::exp(logE[0]), std::exp(logE[1]), std::exp(logE[2]));
        return slope;
    }
};

TEST_F(Convergence, ErrorFallsAsTheInverseSquareRootOfSamples) {
    Scene s = room(16);
    SceneLight l;
    l.type = light_layout::kRect;
    l.position = {0, 0, 1.9f};
    l.axisU = {0.4f, 0, 0};
    l.axisV = {0, -0.4f, 0};
    l.normal = {0, 0, -1};
    l.color = {1, 1, 1};
    l.radiance = 8;
    l.area = 0.64f;
    l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections;
    s.lights.push_back(l);
    build(s);
    // Both streams: the Sobol one may fall a little faster in smooth parts, not slower.
    for (const char* kernel : {"ray.dxil", "ray-ld.dxil"}) {
        const std::vector<float> reference = render(kernel, 1024, 100000);
        std::vector<double> logN, logE;
        for (std::uint32_t n : {4u, 16u, 64u}) {
            const std::vector<float> image = render(kernel, n, 7 + n);
            logN.push_back(std::log(n));
            logE.push_back(std::log(imageSd(image, reference)));
        }
        double mx = 0, my = 0, sxy = 0, sxx = 0;
        for (std::size_t i = 0; i < logN.size(); ++i) mx += logN[i] / logN.size(), my += logE[i] / logE.size();
        for (std::size_t i = 0; i < logN.size(); ++i) {
            sxy += (logN[i] - mx) * (logE[i] - my);
            sxx += (logN[i] - mx) * (logN[i] - mx);
        }
        EXPECT_NEAR(sxy / sxx, -0.5, 0.1) << kernel;
    }
}

TEST_F(Convergence, PointsOnAnEmitterTriangleAreStratifiedWithItsPick) {
    // A floor under a large emissive quad (two triangles) and a dim sky, direct light only:
    // the next events pick the sky or the quad, then a triangle, then a point on it. The
    // point takes the numbers of the pick's own pair, whose first 2^m samples form a net, so
    // the error falls clearly faster than samples^-1/2; the numbers of another pair, of
    // which the samples that chose the quad and that triangle are a random part, fall at
    // samples^-1/2 as independent ones would.
    Scene s;
    Mesh floor, lamp;
    floor.quad({-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}, 0, 0xFFBCBCBCu);
    lamp.quad({-1, -1, 1.2f}, {-1, 1, 1.2f}, {1, 1, 1.2f}, {1, -1, 1.2f}, 1);
    s.meshes = {floor, lamp};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{}.emission({4, 4, 4}));
    s.uniformEnvironment({0.002f, 0.002f, 0.002f});
    s.width = s.height = 24;
    s.camera.eye = {0, -2.5f, 1};
    s.camera.forward = shading::normalize(V3{0, 1, -0.9f});
    s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
    s.settings[lighting::word::pathDepth] = 2;
    build(s);
    const double slope = errorSlope("emitter point");
    EXPECT_LT(slope, -0.72);
}

TEST_F(Convergence, PointsOnAPickedAreaLightAreStratifiedWithItsPick) {
    // A floor under six small rectangle lights of the tree and a dim sky, direct light only:
    // the next events pick the sky or the tree, then one light in proportion to what it may
    // give the point, then a point on it. The point takes what the pick and the class choice
    // leave of their pair, so a pixel's points on each light form a net and the error falls
    // clearly faster than samples^-1/2; the numbers of another pair, of which the samples
    // that chose the tree and that light are a random part, fall at samples^-1/2.
    Scene s;
    Mesh floor;
    floor.quad({-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}, 0, 0xFFBCBCBCu);
    s.meshes = {floor};
    s.instances = {Instance{0}};
    for (int k = 0; k < 6; ++k) {
        SceneLight l;
        l.type = light_layout::kRect;
        l.position = {-1.2f + 1.2f * (k % 3), -0.6f + 1.2f * (k / 3), 0.9f + 0.1f * k};
        l.axisU = {0.25f, 0, 0};
        l.axisV = {0, -0.25f, 0};
        l.normal = {0, 0, -1};
        l.area = 0.25f;
        l.color = {1, 0.9f, 0.8f};
        l.radiance = 3 + k;
        l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        s.lights.push_back(l);
    }
    s.uniformEnvironment({0.002f, 0.002f, 0.002f});
    s.width = s.height = 24;
    s.lookDownOrthographic({0, 0, 10}, 4);
    s.settings[lighting::word::pathDepth] = 2;
    build(s);
    const double slope = errorSlope("area light point");
    // The picks' shares move from point to point within a pixel, so the nets are looser
    // than on one emitter: -0.52 with the other pair, -0.67 with the pick's.
    EXPECT_LT(slope, -0.6);
}

TEST_F(Convergence, TheCameraHitsLobeChoiceIsStratifiedWithItsPosition) {
    // A smooth glass slab under a ceiling of emissive checks, seen from above at a slant,
    // two vertices: a pixel shows the checks by reflection, with the Fresnel share, and the
    // dark slab by refraction. The reflect-or-refract number is stratified with the
    // sub-pixel position, so the samples that reflect are spread over the pixel and the
    // error falls clearly faster than samples^-1/2; paired with the positions at random the
    // reflecting samples are a random part of them and it falls at samples^-1/2.
    Scene s;
    Mesh slab, checks;
    box(slab, {-4, -4, -0.1f}, {4, 4, 0}, 1 | kFaceGlass, false);
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            if ((i + j) % 2 == 0) {
                const float x = -4 + 0.25f * i, y = -2 + 0.25f * j, z = 1.6f;
                checks.quad({x, y, z}, {x, y + 0.25f, z}, {x + 0.25f, y + 0.25f, z}, {x + 0.25f, y, z}, 2);
            }
    s.meshes = {slab, checks};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{}.optics(3.0f, {1, 1, 1}));
    s.rows.push_back(Row{}.emission({4, 4, 4}));
    s.emitterSampling = false;
    s.width = s.height = 24;
    s.camera.eye = {0, -2.5f, 1};
    s.camera.forward = shading::normalize(V3{0, 1, -0.9f});
    s.camera.up = shading::normalize(shading::cross(s.camera.right, s.camera.forward));
    s.settings[lighting::word::pathDepth] = 2;
    build(s);
    const double slope = errorSlope("camera hit's lobe");
    // -0.79 stratified together, -0.49 paired at random.
    EXPECT_LT(slope, -0.65);
}

class Coverage : public PathRender {};

TEST_F(Coverage, CheckerCutOutCoversHalfAndGlassTintsItsShadow) {
    // An emissive cut-out quad filling the view over a black sky, alpha in 8 x 8 checks.
    {
        Scene s;
        Mesh m;
        m.quad({-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, 1 | kFaceCutout);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{}.emission({1, 1, 1}));
        s.emitterSampling = false;
        s.textureSide = 64;
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x)
                s.textureTexels.push_back(((x / 8 + y / 8) % 2) ? 0xFFFFFFFFu : 0x00FFFFFFu);
        s.width = s.height = 32;
        s.camera.eye = {0, -2.5f, 0};
        s.camera.lensScale = 0.3f;  // the quad covers the whole view
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 16);
        EXPECT_NEAR(imageMean(image), 0.5, 0.01);
    }
    // A pane of glass high above a plane lit straight down: with the -shadow kernels its
    // shadow takes the row's shadow colour, otherwise glass blocks like any surface.
    {
        Scene s;
        Mesh ground, pane;
        ground.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
        pane.quad({-10, -10, 5}, {0, -10, 5}, {0, 10, 5}, {-10, 10, 5}, 1 | kFaceGlass);
        s.meshes = {ground, pane};
        s.instances = {Instance{0}, Instance{1}};
        s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}).shadowColour({0.2f, 0.5f, 0.8f}));
        SceneLight sun;
        sun.type = light_layout::kDirectional;
        sun.normal = {0, 0, -1};
        sun.color = {1, 1, 1};
        sun.radiance = 2;
        sun.area = 1;
        sun.flags = light_layout::kCastsShadows;
        s.lights.push_back(sun);
        s.width = s.height = 16;
        s.lookDownOrthographic({0, 0, 3}, 4);  // below the pane
        s.settings[lighting::word::pathDepth] = 2;
        build(s);
        const std::vector<float> tinted = render("ray-shadow-ld.dxil", 4);
        const std::vector<float> opaque = render("ray-ld.dxil", 4);
        const float lit = static_cast<float>(shading::srgbToLinear(188.0f / 255.0f) * 2 / M_PI);
        const std::size_t left = 8 * 16 + 3, right = 8 * 16 + 12;  // under the pane, in the open
        const float colour[3] = {0.2f, 0.5f, 0.8f};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(tinted[4 * right + c], lit, 1e-4f * lit);
            EXPECT_NEAR(tinted[4 * left + c], lit * colour[c], 1e-4f * lit) << c;
            EXPECT_EQ(opaque[4 * left + c], 0.0f);
        }
    }
}

}  // namespace
