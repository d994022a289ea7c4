// The caustic photon pass end to end: a glass ball (IOR 1.5, radius R) centred 1.5 R above
// a white plane under an overhead sun, seen from 15 degrees above the horizon with an
// orthographic camera (so the plane under the ball is seen past the glass). The ball
// focuses the sun into a tight spot where the sun line through its centre meets the plane,
// carrying the flux of its cross-section times the transmission of two Fresnel interfaces
// (numpy Monte Carlo).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/records/studio_project.h"
#include "kernels/lights/light_layout.h"
#include "kernels/path/trace_layout.h"
#include "renderer/frame_test_support.h"
#include "support/peer_tools.h"

namespace {
using namespace frame_test;

constexpr double kPi = 3.14159265358979;

// T-bar: the mean transmission (1 - F1)(1 - F2) of sun rays through the ball's cross-section.
double twoInterfaceTransmission() {
    const std::string script = R"(
import numpy as np
rng = np.random.default_rng(7)
n = 400000
eta = 1.5
r = np.sqrt(rng.random(n))
def fresnel(ci, e):
    st2 = (1 - ci * ci) / (e * e)
    ct = np.sqrt(np.maximum(0.0, 1 - st2))
    rs = (ci - e * ct) / (ci + e * ct)
    rp = (e * ci - ct) / (e * ci + ct)
    return np.where(st2 >= 1, 1.0, 0.5 * (rs * rs + rp * rp))
ci1 = np.sqrt(1 - r * r)            # entering: the angle to the normal at the entry point
sin_t = r / eta                     # inside: the chord meets the far side at the same angle
ci2 = np.sqrt(1 - sin_t * sin_t)
t = (1 - fresnel(ci1, eta)) * (1 - fresnel(ci2, 1 / eta))
print(float(t.mean()))
)";
    return std::stod(peers::python(script));
}

// The view rests for the whole render on a clock that never moves: on the wall clock a
// rest of 1.5 s switches the viewport to its final depth and restarts the image, which a
// loaded machine reaches within a few frames.
void holdStill(Renderer& r) {
    r.setClock([t = std::chrono::steady_clock::now()] { return t; });
}

constexpr float R = 1.0f;
constexpr double kElevation = 15 * kPi / 180;

// The ball over the plane.
std::unique_ptr<Asset> ballOverPlane() {
    tiny_scene::Builder s;
    const std::uint32_t ball = addSphere(s, R, 64, 128);
    Asset& a = s.asset();
    for (std::uint32_t t = a.meshes[ball].firstTriangle; t < a.meshes[ball].firstTriangle + a.meshes[ball].triangleCount; ++t)
        a.faceRecords[4 * t + 3] = trace_layout::kFaceGlass | 2u;
    // Row 2: clear glass of index 1.5, white reflection.
    const std::size_t row = a.materialRows.size();
    a.materialRows.insert(a.materialRows.end(), a.materialRows.begin() + 28, a.materialRows.begin() + 56);
    const float ior = 1.5f;
    std::memcpy(&a.materialRows[row], &ior, 4);
    a.textureTexels = {0xFFFFFFFFu};  // a white plane
    place(s, addSquare(s, 8 * R), {0, 0, 0});
    place(s, ball, {0, 0, 1.5f * R});
    return s.take();
}

// The overhead sun, depth 2, and the orthographic camera 15 degrees above the horizon.
LightingSettings sunAndView(int width, int height, float orthoWidth) {
    LightingSettings settings = verticalFov(40, width, height);
    namespace w = lighting::word;
    settings[w::skyMode] = 1;
    settings[w::environmentIntensity] = 0;
    settings[w::sunIntensity] = 1;
    settings[w::sunElevation] = 89;
    settings[w::sunAzimuth] = 0;
    settings[w::pathDepth] = 2;  // the plane's direct light and the photons, nothing else
    settings[w::cameraProjection] = 1;
    settings[w::orthoWidth] = orthoWidth;
    return settings;
}
CameraState view() {
    const Vec3f forward{0, static_cast<float>(std::cos(kElevation)), static_cast<float>(-std::sin(kElevation))};
    const Vec3f up{0, static_cast<float>(std::sin(kElevation)), static_cast<float>(std::cos(kElevation))};
    return explicitCamera({-forward.x * 20, -forward.y * 20, -forward.z * 20}, forward, up);
}

TEST(CausticsEffect, AGlassBallFocusesTheSunOntoThePlaneBelowIt) {
    const auto scene = ballOverPlane();
    const int width = 160, height = 48;
    const float orthoWidth = 3 * R;
    Renderer r(0, *scene, kernelFolder() / "ray.dxil", width, height);
    holdStill(r);
    const LightingSettings settings = sunAndView(width, height, orthoWidth);
    const CameraState camera = view();

    setCausticsSettings({true, 0});
    ASSERT_TRUE(r.ensureCausticKernels(true));
    const int frames = 12;
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    setCausticsSettings({false, 0});
    ASSERT_TRUE(r.causticState().activeLastFrame);
    const auto image = r.readLinearImage();

    // The sun as the kernels have it: towards (cos el, 0, sin el); irradiance E (green).
    const double el = 89 * kPi / 180;
    const double sx = std::cos(el), sz = std::sin(el);
    const double E = 3.45;
    // Where the sun line through the centre meets the plane.
    const double px0 = -sx / sz * 1.5 * R, py0 = 0;

    // Each pixel's point on the plane: the orthographic ray from the screen position.
    const auto& cam = r.frameState().accumulation.previousCameraBlock;
    const double aspect = double(width) / height, half = orthoWidth * 0.5;
    double flux = 0, cx = 0, cy = 0;
    struct Sample {
        double rho, flux;
    };
    std::vector<Sample> spot;
    const double pixelArea = (orthoWidth / width) * (orthoWidth / aspect / height) / std::sin(kElevation);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sxs = (x + 0.5) / width * 2 - 1, sys = (y + 0.5) / height * 2 - 1;
            double o[3];
            for (int c = 0; c < 3; ++c)
                o[c] = cam.eye[c] + cam.right[c] * half * sxs - cam.up[c] * half * sys / aspect;
            const double t = -o[2] / cam.forward[2];
            const double qx = o[0] + t * cam.forward[0], qy = o[1] + t * cam.forward[1];
            const double rho = std::hypot(qx - px0, qy - py0);
            if (rho > 1.2 * R) continue;
            // The plane's irradiance less the sun's own outside the ball's shadow.
            const double irradiance = kPi * image[y * width + x].rgba[1] - (rho > R ? E * sz : 0.0);
            const double f = irradiance * pixelArea;
            flux += f;
            cx += f * qx;
            cy += f * qy;
            spot.push_back({rho, f});
        }
    ASSERT_GT(flux, 0);
    cx /= flux;
    cy /= flux;
    EXPECT_NEAR(cx, px0, R / 20);
    EXPECT_NEAR(cy, py0, R / 20);
    double within = 0;
    for (const Sample& q : spot)
        if (std::hypot(q.rho, 0.0) < R / 3) within += q.flux;
    EXPECT_GT(within, 0.5 * flux);
    const double expected = E * kPi * R * R * twoInterfaceTransmission();
    EXPECT_NEAR(flux, expected, 0.1 * expected);
}

// A point light 4.5 R above the ball's centre: the whole disc within 1.2 R of the axis lies
// in the ball's shadow (1.37 R), so all its light is the caustic: the light's intensity over
// the solid angle the ball fills, through two interfaces.
TEST(CausticsEffect, APointLightsCausticCarriesItsShareOfTheIntensity) {
    auto scene = ballOverPlane();
    const float I = 40.0f;
    SceneLight l;
    l.type = light_layout::kPoint;
    l.position = {0, 0, 6.0f * R};
    l.color = {1, 1, 1};
    l.radiance = I;
    l.axisV = {-2, -2, 0};  // a point light, not a spot
    l.flags = light_layout::kCastsShadows;
    scene->lights.push_back(l);
    const int width = 160, height = 48;
    const float orthoWidth = 3 * R;
    Renderer r(0, *scene, kernelFolder() / "ray.dxil", width, height);
    holdStill(r);
    LightingSettings settings = sunAndView(width, height, orthoWidth);
    settings[lighting::word::sunIntensity] = 0;
    setCausticsSettings({true, 0});
    ASSERT_TRUE(r.ensureCausticKernels(true));
    for (int k = 0; k < 12; ++k) r.draw(view(), Vec3f{0, 0, 0}, settings);
    setCausticsSettings({false, 0});
    ASSERT_TRUE(r.causticState().activeLastFrame);
    const auto image = r.readLinearImage();
    const auto& cam = r.frameState().accumulation.previousCameraBlock;
    const double aspect = double(width) / height, half = orthoWidth * 0.5;
    const double pixelArea = (orthoWidth / width) * (orthoWidth / aspect / height) / std::sin(kElevation);
    double flux = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sxs = (x + 0.5) / width * 2 - 1, sys = (y + 0.5) / height * 2 - 1;
            double o[3];
            for (int c = 0; c < 3; ++c) o[c] = cam.eye[c] + cam.right[c] * half * sxs - cam.up[c] * half * sys / aspect;
            const double t = -o[2] / cam.forward[2];
            if (std::hypot(o[0] + t * cam.forward[0], o[1] + t * cam.forward[1]) < 1.2 * R)
                flux += kPi * image[y * width + x].rgba[1] * pixelArea;
        }
    const double d = 4.5 * R, solidAngle = 2 * kPi * (1 - std::sqrt(1 - R * R / (d * d)));
    const double expected = I * solidAngle * twoInterfaceTransmission();
    EXPECT_NEAR(flux, expected, 0.15 * expected);
}

// Photons land in records of their own and the gather sums in fixed point: two renderers
// give the same image bit for bit, whatever the threads did.
TEST(CausticsEffect, TheCausticImageDoesNotDependOnThreadScheduling) {
    const auto scene = ballOverPlane();
    const int width = 40, height = 16;
    auto render = [&] {
        Renderer r(0, *scene, kernelFolder() / "ray.dxil", width, height);
        holdStill(r);
        EXPECT_TRUE(r.ensureCausticKernels(true));
        for (int k = 0; k < 3; ++k) r.draw(view(), Vec3f{0, 0, 0}, sunAndView(width, height, 3 * R));
        EXPECT_TRUE(r.causticState().activeLastFrame);
        return r.readLinearImage();
    };
    setCausticsSettings({true, 0});
    const auto first = render(), second = render();
    setCausticsSettings({false, 0});
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof first[0]), 0);
    double peak = 0;
    for (const auto& p : first) peak = std::max(peak, double(p.rgba[1]));
    EXPECT_GT(peak, 3.45 / kPi * 2);  // the spot outshines the sunlit plane
}

}  // namespace
