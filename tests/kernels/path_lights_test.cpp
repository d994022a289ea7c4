// Analytic images of the trace kernels: a lit plane under each kind of light against its
// closed-form radiance, and a closed emitting box against L = Le (1 - rho^D) / (1 - rho).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

constexpr std::uint32_t kSide = 24;
constexpr float kPlaneHalf = 2.0f;  // the view shows x, y in [-2, 2]

// The albedo of the face colour sRGB 188.
const float kRho = shading::srgbToLinear(188.0f / 255.0f);

class LitPlane : public PathRender {
protected:
    // A large plane z = 0 of albedo kRho seen straight down through an orthographic camera
    // that shows [-2, 2] x [-2, 2]; a black sky; depth 2 (direct light).
    Scene planeScene() {
        Scene s;
        Mesh m;
        const float e = 50;
        m.quad({-e, -e, 0}, {e, -e, 0}, {e, e, 0}, {-e, e, 0}, 0, 0xFFBCBCBCu);
        s.meshes.push_back(m);
        s.instances.push_back(Instance{});
        s.width = s.height = kSide;
        s.lookDownOrthographic({0, 0, 10}, 2 * kPlaneHalf);
        s.settings[lighting::word::pathDepth] = 2;
        s.environmentSampling = false;
        return s;
    }
    // The plane point under position (fx, fy) of pixel (x, y).
    static V3 pointOf(std::uint32_t x, std::uint32_t y, float fx = 0.5f, float fy = 0.5f) {
        const float sx = (x + fx) / kSide * 2 - 1, sy = (y + fy) / kSide * 2 - 1;
        return {sx * kPlaneHalf, -sy * kPlaneHalf, 0};
    }
    // The mean of a function over the pixel's footprint (what the pixel's samples average).
    static double overPixel(std::uint32_t x, std::uint32_t y, const std::function<double(V3)>& f) {
        constexpr int k = 8;
        double sum = 0;
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b) sum += f(pointOf(x, y, (a + 0.5f) / k, (b + 0.5f) / k));
        return sum / (k * k);
    }
    // Compares the image with rho E(p) / pi: the mean residual within 4 standard errors and
    // each pixel within `relative` of its value (plus `absolute`).
    void expectRadiance(const std::vector<float>& image, const std::function<double(V3)>& irradiance, double relative,
                        double absolute, const char* what) {
        double sum = 0, sum2 = 0, total = 0;
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x) {
                const double expected = kRho * overPixel(x, y, irradiance) / M_PI;
                const double got = image[4 * (y * kSide + x) + 1];
                EXPECT_NEAR(got, expected, relative * expected + absolute) << what << " pixel " << x << "," << y;
                sum += got - expected;
                sum2 += (got - expected) * (got - expected);
                total += expected;
                ++n;
            }
        const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
        EXPECT_LT(std::fabs(mean), 4 * sd / std::sqrt(double(n)) + 1e-4 * total / n) << what;
    }
    static SceneLight light(std::uint32_t type, V3 position, float radiance) {
        SceneLight l;
        l.type = type;
        l.position = {position.x, position.y, position.z};
        l.color = {1, 1, 1};
        l.radiance = radiance;
        l.flags = light_layout::kCastsShadows;
        return l;
    }
};

TEST_F(LitPlane, DirectionalLightAndSunGiveRhoESinThetaOverPi) {
    for (float elevation : {30.0f, 75.0f}) {
        const float th = elevation * shading::kPi / 180;
        Scene s = planeScene();
        SceneLight d = light(light_layout::kDirectional, {0, 0, 0}, 3.0f);
        d.normal = {-std::cos(th), 0, -std::sin(th)};  // the direction the light travels
        d.area = 1;
        s.lights.push_back(d);
        build(s);
        expectRadiance(render("ray-ld.dxil", 4), [&](V3) { return 3.0 * std::sin(th); }, 1e-4, 1e-6, "directional");
    }
    // The sun of the physical sky: irradiance c(t) x intensity from a disc of 0.5 degrees,
    // sampled by its cone (and met by scattered rays, weighted by MIS).
    Scene s = planeScene();
    s.settings[lighting::word::skyMode] = 1;
    s.settings[lighting::word::sunIntensity] = 2;
    s.settings[lighting::word::sunElevation] = 40;
    s.settings[lighting::word::sunAzimuth] = 30;
    s.settings[lighting::word::sunRadius] = 0.5f;
    build(s);
    const double e = 2 * 3.45 * std::sin(40 * M_PI / 180);  // green of c(5500 K) = 3.45
    expectRadiance(render("ray-ld.dxil", 16), [&](V3) { return e; }, 0.01, 1e-6, "sun");
}

TEST_F(LitPlane, PointLightFallsOffAsHOverDistanceCubed) {
    const float h = 1.5f, intensity = 4.0f;
    Scene s = planeScene();
    s.lights.push_back(light(light_layout::kPoint, {0.3f, -0.2f, h}, intensity));
    s.lights.back().axisV = {-2, -2, 0};  // no cone
    build(s);
    // Pixel footprints average a smooth function: a small relative tolerance.
    expectRadiance(
        render("ray-ld.dxil", 8),
        [&](V3 p) {
            const double r2 = (p.x - 0.3) * (p.x - 0.3) + (p.y + 0.2) * (p.y + 0.2);
            return intensity * h / std::pow(h * h + r2, 1.5);
        },
        0.01, 1e-5, "point");
}

TEST_F(LitPlane, PointLightWithARadiusLightsAsItsPointAndShowsItsSphere) {
    // A sphere of uniform radiance I / (pi R^2) gives every point that sees all of it the
    // irradiance of the point at its centre; scattered rays meet it too (MIS), so a wrong
    // density on either side shows as a bias.
    const float h = 1.2f, intensity = 3.0f, radius = 0.4f;
    const V3 centre{0.2f, -0.1f, h};
    Scene s = planeScene();
    SceneLight l = light(light_layout::kPoint, centre, intensity);
    l.axisV = {-2, -2, 0};
    l.radius = radius;
    l.flags |= light_layout::kAffectsReflections | light_layout::kCameraInvisible;
    s.lights.push_back(l);
    build(s);
    expectRadiance(
        render("ray-ld.dxil", 64),
        [&](V3 p) {
            const double r2 = (p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y);
            return intensity * h / std::pow(h * h + r2, 1.5);
        },
        0.06, 0.002, "point with radius");
    // Without the camera-invisible flag the camera sees the sphere at I / (pi R^2).
    s.lights.back().flags &= ~light_layout::kCameraInvisible;
    s.lights.back().position = {0, 0, h};
    build(s);
    const std::vector<float> image = render("ray-ld.dxil", 1);
    for (std::uint32_t y : {11u, 12u})
        for (std::uint32_t x : {11u, 12u})
            EXPECT_NEAR(image[4 * (y * kSide + x) + 1], intensity / (M_PI * radius * radius), 1e-3) << x << "," << y;
}

// Irradiance of a uniform polygon emitter of radiance 1 at p with normal +z (Lambert).
double polygonIrradiance(V3 p, const std::vector<V3>& corners) {
    double e = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const V3 a = shading::normalize(corners[i] - p), b = shading::normalize(corners[(i + 1) % corners.size()] - p);
        const double angle = std::acos(std::clamp(static_cast<double>(shading::dot(a, b)), -1.0, 1.0));
        const V3 c = shading::normalize(shading::cross(a, b));
        e += angle * c.z;
    }
    return 0.5 * std::fabs(e);
}

TEST_F(LitPlane, SphereAndRectangleLightsMatchTheirClosedFormIrradiance) {
    // A sphere light above the plane acts as a point of intensity L pi R^2 while all of it
    // is above the horizon; its shape affects reflections, so scattered rays meet it (MIS).
    {
        Scene s = planeScene();
        SceneLight l = light(light_layout::kSphere, {0, 0.4f, 1.2f}, 2.0f);
        l.radius = 0.5f;
        l.area = 4 * shading::kPi * 0.25f;
        l.flags |= light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        s.lights.push_back(l);
        build(s);
        expectRadiance(
            render("ray-ld.dxil", 64),
            [&](V3 p) {
                const V3 d = V3{0, 0.4f, 1.2f} - p;
                const double d2 = shading::dot(d, d), cosTheta = d.z / std::sqrt(d2);
                return 2.0 * M_PI * 0.25 * cosTheta / d2;
            },
            0.06, 0.002, "sphere");
    }
    // The same sphere with the sun beside it: above the horizon the sun adds its own
    // irradiance; below it the plane cannot see the sun and its light samples all go to
    // the sphere, whose density the scattered rays that meet it must weigh alike.
    struct SunCase {
        float elevation;
        const char* what;
    };
    for (const SunCase c : {SunCase{40, "sphere and sun above"}, SunCase{-30, "sphere and sun below"}}) {
        Scene s = planeScene();
        SceneLight l = light(light_layout::kSphere, {0, 0.4f, 1.2f}, 2.0f);
        l.radius = 0.5f;
        l.area = 4 * shading::kPi * 0.25f;
        l.flags |= light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        s.lights.push_back(l);
        s.settings[lighting::word::skyMode] = 1;
        s.settings[lighting::word::sunIntensity] = 0.1f;
        s.settings[lighting::word::sunElevation] = c.elevation;
        s.settings[lighting::word::sunAzimuth] = 30;
        s.settings[lighting::word::sunRadius] = 0.5f;
        build(s);
        const double sun = c.elevation > 0 ? 0.1 * 3.45 * std::sin(c.elevation * M_PI / 180) : 0.0;
        expectRadiance(
            render("ray-ld.dxil", 64),
            [&](V3 p) {
                const V3 d = V3{0, 0.4f, 1.2f} - p;
                const double d2 = shading::dot(d, d), cosTheta = d.z / std::sqrt(d2);
                return 2.0 * M_PI * 0.25 * cosTheta / d2 + sun;
            },
            0.06, 0.002, c.what);
    }
    // A one-sided rectangle facing down, 1 x 0.6, tilted a little.
    {
        Scene s = planeScene();
        SceneLight l = light(light_layout::kRect, {-0.2f, 0.1f, 0.9f}, 3.0f);
        const V3 u{0.5f, 0, 0.08f}, v{0, 0.3f, 0};
        l.axisU = {u.x, u.y, u.z};
        l.axisV = {v.x, v.y, v.z};
        const V3 n = shading::normalize(shading::cross(v, u));  // facing down
        l.normal = {n.x, n.y, n.z};
        l.area = 4 * 0.5f * 0.3f;
        l.flags |= light_layout::kAffectsReflections | light_layout::kCameraInvisible;
        s.lights.push_back(l);
        build(s);
        const V3 c{-0.2f, 0.1f, 0.9f};
        const std::vector<V3> corners = {c - u - v, c + u - v, c + u + v, c - u + v};
        expectRadiance(render("ray-ld.dxil", 64), [&](V3 p) { return 3.0 * polygonIrradiance(p, corners); }, 0.08,
                       0.003, "rect");
    }
}

TEST_F(LitPlane, LightTextureScalesEachPartOfARectangleLight) {
    // A rectangle facing down with a 2 x 1 texture: its -u half at full radiance, its +u
    // half at a quarter; met by scattered rays too (MIS).
    Scene s = planeScene();
    const V3 c{0.1f, 0, 0.8f}, u{0.6f, 0, 0}, v{0, 0.4f, 0};
    SceneLight l = light(light_layout::kRect, c, 3.0f);
    l.axisU = {u.x, u.y, u.z};
    l.axisV = {v.x, v.y, v.z};
    l.normal = {0, 0, -1};
    l.area = 4 * 0.6f * 0.4f;
    l.flags |= light_layout::kAffectsReflections | light_layout::kCameraInvisible | light_layout::kLightTexture;
    l.padding = 0;
    LightTableRow row{};
    const float words[12] = {2, 1, 0, 0, 1, 1, 1, 1, 0.25f, 0.25f, 0.25f, 1};
    std::memcpy(row.data(), words, sizeof words);
    s.lightTable.push_back(row);
    s.lights.push_back(l);
    build(s);
    const std::vector<V3> left = {c - u - v, c - v, c + v, c - u + v}, right = {c - v, c + u - v, c + u + v, c + v};
    expectRadiance(
        render("ray-ld.dxil", 64),
        [&](V3 p) { return 3.0 * (polygonIrradiance(p, left) + 0.25 * polygonIrradiance(p, right)); }, 0.08, 0.003,
        "textured rect");
}

// A viewer light's texture lies in the viewer lights' table, after the scene's: a textured
// viewer rectangle lights the plane by its own texels in a scene whose own textured lights
// (facing away from the plane) fill the scene table.
TEST_F(LitPlane, ViewerLightTextureIsReadFromTheViewerTable) {
    Scene s = planeScene();
    auto texture = [](float left, float right) {
        LightTableRow row{};
        const float words[12] = {2, 1, 0, 0, left, left, left, 1, right, right, right, 1};
        std::memcpy(row.data(), words, sizeof words);
        return row;
    };
    for (int k = 0; k < 2; ++k) {
        SceneLight scene = light(light_layout::kRect, {-1.5f + 3.0f * k, 1.5f, 0.5f}, 5.0f);
        scene.axisU = {0.3f, 0, 0};
        scene.axisV = {0, 0.3f, 0};
        scene.normal = {0, 0, 1};  // facing up: nothing for the plane
        scene.area = 0.36f;
        scene.flags |= light_layout::kCameraInvisible | light_layout::kLightTexture;
        scene.padding = 24.0f * k;
        s.lights.push_back(scene);
        s.lightTable.push_back(texture(0.0f, 4.0f));
    }
    const V3 c{0.1f, 0, 0.8f}, u{0.6f, 0, 0}, v{0, 0.4f, 0};
    SceneLight l = light(light_layout::kRect, c, 3.0f);
    l.axisU = {u.x, u.y, u.z};
    l.axisV = {v.x, v.y, v.z};
    l.normal = {0, 0, -1};
    l.area = 4 * 0.6f * 0.4f;
    l.flags |= light_layout::kAffectsReflections | light_layout::kCameraInvisible | light_layout::kLightTexture;
    l.padding = 0;
    s.viewerLights.push_back(l);
    s.viewerLightTable.push_back(texture(1.0f, 0.25f));
    build(s);
    const std::vector<V3> left = {c - u - v, c - v, c + v, c - u + v}, right = {c - v, c + u - v, c + u + v, c + v};
    expectRadiance(
        render("ray-ld.dxil", 64),
        [&](V3 p) { return 3.0 * (polygonIrradiance(p, left) + 0.25 * polygonIrradiance(p, right)); }, 0.08, 0.003,
        "textured viewer rect");
}

TEST_F(LitPlane, SpotEdgeAndIesFalloffFollowTheirTables) {
    const float h = 1.0f, intensity = 2.0f;
    // A spot straight down: full inside 20 degrees, nothing beyond 35, smooth between.
    {
        Scene s = planeScene();
        SceneLight l = light(light_layout::kPoint, {0, 0, h}, intensity);
        l.normal = {0, 0, -1};
        l.axisU = {1, 0, 0};
        const float cosOuter = std::cos(35 * shading::kPi / 180), cosInner = std::cos(20 * shading::kPi / 180);
        l.axisV = {cosOuter, cosInner, 1};
        s.lights.push_back(l);
        build(s);
        expectRadiance(
            render("ray-ld.dxil", 64),
            [&](V3 p) {
                const double r2 = p.x * p.x + p.y * p.y, d = std::sqrt(h * h + r2), c = h / d;
                double t = std::clamp((c - cosOuter) / (cosInner - cosOuter), 0.0, 1.0);
                t = t * t * (3 - 2 * t);
                return intensity * t * h / (d * d * d);
            },
            0.04, 0.002, "spot");
    }
    // An IES table of 181 vertical samples: value cos^3 of the angle from the light's normal.
    {
        Scene s = planeScene();
        SceneLight l = light(light_layout::kPoint, {0, 0, h}, intensity);
        l.normal = {0, 0, -1};
        l.axisU = {1, 0, 0};
        l.axisV = {-2, -2, 0};
        l.flags |= light_layout::kIesProfile;
        l.padding = 0;
        std::vector<float> words = {181, 1, 0, 0};
        for (int j = 0; j < 181; ++j) words.push_back(static_cast<float>(std::max(0.0, std::pow(std::cos(j * M_PI / 180), 3))));
        words.resize(24 * ((words.size() + 23) / 24), 0.0f);
        for (std::size_t r = 0; r < words.size() / 24; ++r) {
            LightTableRow row{};
            std::memcpy(row.data(), &words[24 * r], 96);
            s.lightTable.push_back(row);
        }
        s.lights.push_back(l);
        build(s);
        expectRadiance(
            render("ray-ld.dxil", 8),
            [&](V3 p) {
                const double r2 = p.x * p.x + p.y * p.y, d = std::sqrt(h * h + r2), c = h / d;
                return intensity * c * c * c * h / (d * d * d);
            },
            0.02, 1e-4, "ies");
    }
}

// A bright rectangle the camera sees straight on, half of it behind a black sheet: each
// pixel shows the radiance times the part of its footprint where the rectangle shows, for
// which the kernels take the camera's light at several places of the pixel. Light counted
// through the sheet, or each place weighed wrongly, moves the means; a pixel edge taken at
// one place a sample leaves the edge pixels well above the bound on their error.
TEST_F(LitPlane, CameraSeesAHalfCoveredLightAtItsCoverage) {
    constexpr float kRadiance = 30;
    const float a = 0.35f, b = 1.1f;  // the rectangle's turn, the sheet edge's normal
    const V3 c{0.15f, -0.1f, 1}, ua{std::cos(a), std::sin(a), 0}, va{-std::sin(a), std::cos(a), 0};
    const float hu = 1.1f, hv = 0.7f;
    const V3 m{std::cos(b), std::sin(b), 0}, d{-std::sin(b), std::cos(b), 0};
    const float edge = 0.2f;  // the sheet covers dot(p, m) > edge
    Scene s = planeScene();
    s.meshes.clear();
    s.instances.clear();
    Mesh sheet;
    const V3 q = m * edge + V3{0, 0, 2};
    sheet.quad(q - d * 10, q - d * 10 + m * 10, q + d * 10 + m * 10, q + d * 10, 0, 0xFF000000u);
    s.meshes.push_back(sheet);
    s.instances.push_back(Instance{});
    s.settings[lighting::word::pathDepth] = 1;
    SceneLight l = light(light_layout::kRect, c, kRadiance);
    const V3 u = ua * hu, v = va * hv;
    l.axisU = {u.x, u.y, u.z};
    l.axisV = {v.x, v.y, v.z};
    l.normal = {0, 0, 1};  // facing the camera
    l.area = 4 * hu * hv;
    l.flags |= light_layout::kAffectsReflections;
    s.lights.push_back(l);
    build(s);
    auto shown = [&](V3 p) {
        const V3 r = p - V3{c.x, c.y, 0};
        const bool onLight = std::fabs(shading::dot(r, ua)) < hu && std::fabs(shading::dot(r, va)) < hv;
        return onLight && shading::dot(p, m) <= edge ? 1.0 : 0.0;
    };
    auto coverage = [&](std::uint32_t x, std::uint32_t y) {
        constexpr int k = 128;
        double sum = 0;
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) sum += shown(pointOf(x, y, (i + 0.5f) / k, (j + 0.5f) / k));
        return sum / (k * k);
    };
    for (const char* file : {"ray-ld.dxil", "ray.dxil"}) {
        const std::vector<float> image = render(file, 16);
        double edgeSum2 = 0, residual = 0;
        std::size_t edgePixels = 0;
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x) {
                const double expected = kRadiance * coverage(x, y), got = image[4 * (y * kSide + x) + 1];
                EXPECT_NEAR(got, expected, 0.1 * kRadiance) << file << " pixel " << x << "," << y;
                residual += got - expected;
                if (expected > 0.02 * kRadiance && expected < 0.98 * kRadiance) {
                    edgeSum2 += (got - expected) * (got - expected);
                    ++edgePixels;
                }
            }
        ASSERT_GT(edgePixels, 30u);
        const double edgeRms = std::sqrt(edgeSum2 / edgePixels) / kRadiance;
        std::printf("%s: edge pixels %zu, rms error / radiance %.4f, mean residual / radiance %.5f\n", file, edgePixels,
                    edgeRms, residual / (kSide * kSide) / kRadiance);
        EXPECT_LT(std::fabs(residual) / (kSide * kSide), 0.004 * kRadiance) << file;
        EXPECT_LT(edgeRms, 0.03) << file;
    }
}

class ClosedBox : public PathRender {};

TEST_F(ClosedBox, EmittingBoxGivesTheGeometricSeries) {
    for (std::uint32_t depth : {1u, 3u, 5u}) {
        Scene s;
        Mesh m;
        box(m, {-1, -1, -1}, {1, 1, 1}, 1, true);
        for (auto& c : m.faceColours) c = 0xFFBCBCBCu;
        s.meshes.push_back(m);
        s.instances.push_back(Instance{});
        s.rows.push_back(Row{}.emission({0.5f, 0.5f, 0.5f}));
        s.width = s.height = 16;
        s.camera.eye = {0, -0.5f, 0.1f};
        s.settings[lighting::word::pathDepth] = static_cast<float>(depth);
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 64);
        const double expected = 0.5 * (1 - std::pow(kRho, depth)) / (1 - kRho);
        const Stats st = pixelStats(image, 16, 1, [](std::uint32_t, std::uint32_t) { return true; });
        EXPECT_NEAR(st.mean, expected, 4 * st.error + 1e-6) << "depth " << depth;
        EXPECT_LT(st.sd, 0.03 * expected) << "depth " << depth;
        for (std::size_t p = 0; p < image.size() / 4; ++p)
            EXPECT_NEAR(image[4 * p + 1], expected, 5 * st.sd + 1e-5) << "depth " << depth << " pixel " << p;
    }
}

}  // namespace
