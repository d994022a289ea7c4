// Camera block, matrices, lens effects and the CPU camera rays: the fixed points the
// kernels, the denoisers and picking all rely on.
#include "renderer/frame/camera_matrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/frame/cpu_camera_rays.h"

namespace {

namespace lw = lighting::word;
using camera_rays::V3;

constexpr float kPi = 3.14159265358979f;

void expectNear(V3 a, V3 b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

V3 v(const float* p) { return camera_rays::v3(p); }

CameraState orbit(float azimuth, float elevation, float roll, float distance = 10) {
    CameraState c;
    c.azimuth = azimuth;
    c.elevation = elevation;
    c.roll = roll;
    c.distance = distance;
    c.focus = {1, 2, 3};
    return c;
}

TEST(CameraMatrices, OrbitAndExplicitCamerasGiveTheirBasisAndEye) {
    const LightingSettings s;
    auto block = buildCameraBlock(orbit(0, 0, 0), s, 1920, 1080);
    expectNear(v(block.forward), {0, 1, 0});
    expectNear(v(block.right), {1, 0, 0});
    expectNear(v(block.up), {0, 0, 1});
    expectNear(v(block.eye), {1, -8, 3}, 1e-5f);
    EXPECT_EQ(block.width, 1920u);
    EXPECT_EQ(block.height, 1080u);

    CameraState down;  // straight down: forward x Z is zero, so right and up are too
    down.explicitView = true;
    down.forward = {0, 0, -2};
    block = buildCameraBlock(down, s, 64, 64);
    expectNear(v(block.right), {0, 0, 0});
    expectNear(v(block.up), {0, 0, 0});

    block = buildCameraBlock(orbit(0, 0, kPi / 2), s, 64, 64);  // rolled: right is the old up
    expectNear(v(block.right), {0, 0, 1});
    expectNear(v(block.up), {-1, 0, 0});

    CameraState view;
    view.explicitView = true;
    view.eye = {5, 5, 5};
    view.forward = {0, 0, -3};  // not unit, up not orthogonal
    view.up = {0, 1, 1};
    block = buildCameraBlock(view, s, 64, 64);
    expectNear(v(block.forward), {0, 0, -1});
    expectNear(v(block.right), {1, 0, 0});
    expectNear(v(block.up), {0, 1, 0});
    expectNear(v(block.eye), {5, 5, 5});
}

TEST(CameraMatrices, LensScaleFollowsTheFieldOfViewOrThePanorama) {
    struct Case {
        float fov, panorama, stereo;
        std::uint32_t width;
        float lensScale;
    };
    const Case cases[] = {
        {90, 0, 0, 1920, 1.0f},
        {90, 0, 2, 1920, 1.0f},           // the stereo word counts only for panoramas
        {45, 1, 0, 1920, kPi},             // equirectangular, whatever the width
        {45, 1, 0, 777, kPi},
        {45, 1, 1, 1920, 2 * kPi},         // left-right stereo doubles it
        {45, 5, 0, 1920, kPi / 2},         // VR180
        {45, 2, 0, 1536, 6.0f},            // cube strip
        {45, 4, 1, 3072, 12.0f},
    };
    for (const Case& c : cases) {
        LightingSettings s;
        s[lw::fieldOfView] = c.fov;
        s[lw::panoramaMode] = c.panorama;
        s[lw::stereoLayout] = c.stereo;
        EXPECT_NEAR(cameraLensScale(s, c.width), c.lensScale, 2e-6f) << c.fov << " " << c.panorama << " " << c.stereo;
    }
}

TEST(CameraMatrices, ProjectionAndViewFollowTheirConventions) {
    LightingSettings s;
    s[lw::fieldOfView] = 90;
    const auto block = buildCameraBlock(orbit(0.3f, -0.2f, 0.1f), s, 1920, 1080);
    EXPECT_FLOAT_EQ(block.aspect, 1.7777778f);
    CameraMatrices m;
    buildCameraMatrices(m, block.eye, block.forward, block.up, block.lensScale, block.aspect);
    EXPECT_NEAR(m.projection.at(0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(m.projection.at(1, 1), 1.7777778f, 2e-6f);
    // The depth terms are bit exact: -(1 + 2^-19) and that times the near plane.
    EXPECT_EQ(m.projection.at(2, 2), -(1.0f + std::ldexp(1.0f, -19)));
    EXPECT_EQ(m.projection.at(2, 2), -1.0000019f);
    EXPECT_EQ(m.projection.at(3, 2), -0.010000018f);
    EXPECT_EQ(m.projection.at(2, 3), -1.0f);
    EXPECT_EQ(m.projection.at(3, 3), 0.0f);

    // The eye goes to the origin, a point ahead to -Z, a point to the right to +X.
    auto apply = [&](const Matrix4& a, V3 p) {
        return V3{p.x * a.at(0, 0) + p.y * a.at(1, 0) + p.z * a.at(2, 0) + a.at(3, 0),
                  p.x * a.at(0, 1) + p.y * a.at(1, 1) + p.z * a.at(2, 1) + a.at(3, 1),
                  p.x * a.at(0, 2) + p.y * a.at(1, 2) + p.z * a.at(2, 2) + a.at(3, 2)};
    };
    expectNear(apply(m.view, v(block.eye)), {0, 0, 0}, 1e-5f);
    expectNear(apply(m.view, v(block.eye) + 4.0f * v(block.forward)), {0, 0, -4}, 1e-5f);
    expectNear(apply(m.view, v(block.eye) + 2.0f * v(block.right)), {2, 0, 0}, 1e-5f);
    // The view-projection puts a point at the near plane to depth 0 and one at the far plane to 1.
    const float origin[3] = {0, 0, 0};
    buildCameraMatrices(m, origin, block.forward, block.up, block.lensScale, block.aspect);
    const Matrix4 vp = multiplyMatrix(m.view, m.projection);
    for (float depth : {kProjectionNear, kProjectionFar}) {
        const V3 p = depth * v(block.forward);
        const float z = p.x * vp.at(0, 2) + p.y * vp.at(1, 2) + p.z * vp.at(2, 2) + vp.at(3, 2);
        const float w = p.x * vp.at(0, 3) + p.y * vp.at(1, 3) + p.z * vp.at(2, 3) + vp.at(3, 3);
        EXPECT_NEAR(z / w, depth == kProjectionNear ? 0.0f : 1.0f, 1e-4f);
    }
}

TEST(CameraMatrices, LensEffectsAreAnyMovedClippedTiltedOrOrthographicLens) {
    struct Case {
        int word;
        float value;
        bool effects;
    };
    const float nan = std::nanf("");
    const Case cases[] = {{lw::cameraProjection, 0.4f, false}, {lw::cameraProjection, 0.5f, true},
                          {lw::horizontalTilt, -0.001f, true}, {lw::lensShiftX, nan, true},
                          {lw::lensShiftY, 0.1f, true},       {lw::clipNear, 0.01f, true},
                          {lw::clipFar, nan, false},          {lw::autoVertical, nan, false},
                          {lw::autoVertical, 0.2f, true},     {lw::fieldOfView, 10.0f, false}};
    EXPECT_FALSE(cameraHasLensEffects(LightingSettings{}));
    for (const Case& c : cases) {
        LightingSettings s;
        s[c.word] = c.value;
        EXPECT_EQ(cameraHasLensEffects(s), c.effects) << c.word << " " << c.value;
    }
}

TEST(CpuCameraRays, PerspectiveTiltsAndOrthographicRaysFollowTheLensWords) {
    const V3 eye{0, 0, 0}, f{0, 1, 0}, r{1, 0, 0}, u{0, 0, 1};
    LightingSettings s;
    expectNear(camera_rays::normalize(cameraRay(s, eye, f, r, u, 1.0f, 1.5f, 0, 0).direction), f);

    // Looking down 30 degrees: full correction levels the view and keeps verticals vertical.
    const float c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
    const V3 down{0, c30, -s30}, downUp{0, s30, c30};
    s[lw::autoVertical] = 1;
    const auto top = cameraRay(s, eye, down, r, downUp, 0.5f, 1.0f, 0.7f, -1);
    const auto bottom = cameraRay(s, eye, down, r, downUp, 0.5f, 1.0f, 0.7f, 1);
    expectNear(top.forward, {0, 1, 0});
    EXPECT_NEAR(top.direction.x / top.direction.y, bottom.direction.x / bottom.direction.y, 1e-6f);
    // The centre still looks where the camera looks.
    expectNear(camera_rays::normalize(cameraRay(s, eye, down, r, downUp, 0.5f, 1.0f, 0, 0).direction), down);
    s[lw::autoVertical] = 0.5f;  // half the pitch kept
    const auto half = cameraRay(s, eye, down, r, downUp, 0.5f, 1.0f, 0, 0);
    EXPECT_NEAR(std::asin(-half.forward.z), kPi / 12, 1e-6f);

    // A horizontal tilt beyond 60 degrees is held at 60.
    s[lw::autoVertical] = 0;
    s[lw::horizontalTilt] = 90;
    const auto tilted90 = cameraRay(s, eye, f, r, u, 0.5f, 1.0f, 0.3f, 0.2f);
    s[lw::horizontalTilt] = 60;
    const auto tilted60 = cameraRay(s, eye, f, r, u, 0.5f, 1.0f, 0.3f, 0.2f);
    expectNear(tilted90.direction, tilted60.direction, 0);
    expectNear(tilted60.forward, {-std::sin(kPi / 3), std::cos(kPi / 3), 0});

    // Orthographic: parallel rays from a plane as wide as the orthographic width.
    s[lw::horizontalTilt] = 0;
    s[lw::cameraProjection] = 1;
    s[lw::orthoWidth] = 10;
    const auto edge = cameraRay(s, eye, f, r, u, 0.5f, 2.0f, 1, 0);
    expectNear(edge.origin, {5, 0, 0});
    expectNear(edge.direction, f);
    s[lw::lensShiftX] = 0.5f;  // a shift of a half moves the plane by half its width
    expectNear(cameraRay(s, eye, f, r, u, 0.5f, 2.0f, 0, 0).origin, {5, 0, 0});
}

TEST(CpuCameraRays, PanoramasPickTheirCubeFacesAndStereoEyes) {
    const V3 eye{0, 0, 0}, f{0, 1, 0}, r{1, 0, 0}, u{0, 0, 1};
    // The centre of strip cell 0: the forward face in Pano2VR order, the mirrored right face in V-Ray order.
    expectNear(panoramaDirection(3, 1.0f / 12, 0.5f, f, r, u), f);
    expectNear(panoramaDirection(2, 1.0f / 12, 0.5f, f, r, u), r);
    // Its right edge: Pano2VR continues to the right, V-Ray (mirrored) back towards forward.
    expectNear(panoramaDirection(3, 1.0f / 6 - 1e-6f, 0.5f, f, r, u), camera_rays::normalize(f + r), 1e-5f);
    expectNear(panoramaDirection(2, 1.0f / 6 - 1e-6f, 0.5f, f, r, u), camera_rays::normalize(r + f), 1e-5f);
    expectNear(panoramaDirection(2, 0.0f, 0.5f, f, r, u), camera_rays::normalize(r - f), 1e-5f);
    expectNear(panoramaDirection(4, 1.0f / 12, 0.5f, f, r, u), -r);  // krpano starts on the left face
    expectNear(panoramaDirection(1, 0.75f, 0.5f, f, r, u), r);       // equirectangular: a quarter turn right
    expectNear(panoramaDirection(1, 0.5f, 0.0f, f, r, u), u);

    LightingSettings s;
    s[lw::panoramaMode] = 1;
    s[lw::stereoLayout] = 1;
    s[lw::stereoEyeDistance] = 0.064f;
    const auto left = panoramaRay(s, eye, f, r, u, 0.25f, 0.5f);
    EXPECT_EQ(left.eyeSign, -1);
    expectNear(left.direction, f);
    expectNear(left.origin, {-0.032f, 0, 0});
    const auto right = panoramaRay(s, eye, f, r, u, 0.75f, 0.5f);
    EXPECT_EQ(right.eyeSign, 1);
    expectNear(right.origin, {0.032f, 0, 0});
    // Towards the pole the eyes merge: 1 - t^2 of the separation, t the share of the way from 45 degrees.
    s[lw::stereoTopMerge] = 45;
    const float elevation = 0.49f * 180.0f, t = (elevation - 45) / 45;
    EXPECT_NEAR(camera_rays::length(panoramaRay(s, eye, f, r, u, 0.25f, 0.01f).origin), 0.032f * (1 - t * t), 1e-5f);
}

}  // namespace
