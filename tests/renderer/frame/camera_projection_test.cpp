// A marker sphere rendered by the trace kernels lands where the view matrix and the
// projection put it, for every kind of camera; a pick on it returns its front point.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

constexpr std::uint32_t kMarker = 0;  // the marker sphere is instance 0
const Vec3f kEye{0, -10, 0};
const Vec3f kCentre{1.2f, 0, 0.7f};

struct Projection {
    double x = 0, y = 0;  // continuous pixel coordinates (pixel centres at i + 0.5)
};

// The centre of the marker's pixels in the first frame (through the pixel centres).
Projection markerCentroid(Renderer& r, const LightingSettings& settings) {
    r.draw(explicitCamera(kEye, {0, 1, 0}, {0, 0, 1}), Vec3f{0, 0, 0}, settings);
    const auto hits = r.readHitRecords();
    double sx = 0, sy = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (hits[i].instance == kMarker) {
            sx += static_cast<double>(i % r.width()) + 0.5;
            sy += static_cast<double>(i / r.width()) + 0.5;
            ++n;
        }
    EXPECT_GT(n, 20u);
    return {sx / std::max<std::size_t>(n, 1), sy / std::max<std::size_t>(n, 1)};
}

// The marker's centre in view space (x right, y up, z the distance ahead), from the view matrix.
struct ViewPoint {
    double x, y, z;
};
ViewPoint viewSpace(Renderer& r, const CameraMatrices& m) {
    (void)r;
    const float p[3] = {kCentre.x, kCentre.y, kCentre.z};
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = p[0] * m.view.at(0, c) + p[1] * m.view.at(1, c) + p[2] * m.view.at(2, c) + m.view.at(3, c);
    return {v[0], v[1], -v[2]};
}

CameraMatrices matricesOf(const Renderer& r) {
    const auto& block = r.frameState().accumulation.previousCameraBlock;
    CameraMatrices m;
    buildCameraMatrices(m, block.eye, block.forward, block.up, block.lensScale, block.aspect);
    return m;
}

TEST(CameraProjection, AMarkerLandsWhereTheViewAndProjectionPutIt) {
    struct Case {
        const char* name;
        int width, height;
        float radius;  // large enough for a score of pixels
        std::function<void(LightingSettings&)> lens;
        // Expected pixel position from the view-space point, the matrices and the lens words.
        std::function<Projection(const ViewPoint&, const CameraMatrices&, const LightingSettings&, int, int)> expect;
    };
    const Case cases[] = {
        {"perspective with lens shift", 256, 128, 0.25f,
         [](LightingSettings& s) {
             s[lw::fieldOfView] = 50;
             s[lw::lensShiftX] = 0.1f;
             s[lw::lensShiftY] = -0.05f;
         },
         [](const ViewPoint& p, const CameraMatrices& m, const LightingSettings& s, int w, int h) {
             // Clip coordinates of the projection; the shift moves the image plane.
             const double cx = p.x * m.projection.at(0, 0), cy = p.y * m.projection.at(1, 1), cw = p.z;
             const double aspect = static_cast<double>(w) / h;
             const double x = cx / cw - 2 * s[lw::lensShiftX], yDown = 2 * aspect * s[lw::lensShiftY] - cy / cw;
             return Projection{(x + 1) / 2 * w, (yDown + 1) / 2 * h};
         }},
        {"orthographic", 256, 128, 0.25f,
         [](LightingSettings& s) {
             s[lw::cameraProjection] = 1;
             s[lw::orthoWidth] = 6;
             s[lw::lensShiftX] = -0.05f;
         },
         [](const ViewPoint& p, const CameraMatrices&, const LightingSettings& s, int w, int h) {
             const double half = 3, aspect = static_cast<double>(w) / h;
             const double x = p.x / half - 2 * s[lw::lensShiftX], yDown = aspect * (2 * s[lw::lensShiftY] - p.y / half);
             return Projection{(x + 1) / 2 * w, (yDown + 1) / 2 * h};
         }},
        {"equirectangular", 512, 256, 0.6f, [](LightingSettings& s) { s[lw::panoramaMode] = 1; },
         [](const ViewPoint& p, const CameraMatrices&, const LightingSettings&, int w, int h) {
             const double pi = 3.14159265358979;
             const double lambda = std::atan2(p.x, p.z), phi = std::atan2(p.y, std::hypot(p.x, p.z));
             return Projection{(lambda / (2 * pi) + 0.5) * w, (0.5 - phi / pi) * h};
         }},
        {"cube strip", 768, 128, 0.6f, [](LightingSettings& s) { s[lw::panoramaMode] = 3; },
         [](const ViewPoint& p, const CameraMatrices&, const LightingSettings&, int w, int h) {
             // The forward face is cell 0 of the Pano2VR strip.
             const double s = p.x / p.z, t = p.y / p.z;
             return Projection{(s + 1) / 2 / 6 * w, (1 - t) / 2 * h};
         }},
    };
    for (const Case& c : cases) {
        Renderer r(0, *markerScene(kCentre, c.radius), kernelFolder() / "ray.dxil", c.width, c.height);
        LightingSettings s;
        c.lens(s);
        const Projection seen = markerCentroid(r, s);
        const CameraMatrices m = matricesOf(r);
        const Projection expected = c.expect(viewSpace(r, m), m, s, c.width, c.height);
        EXPECT_NEAR(seen.x, expected.x, 0.5) << c.name;
        EXPECT_NEAR(seen.y, expected.y, 0.5) << c.name;
    }
}

TEST(CameraProjection, APickOnTheMarkerReturnsItsFrontPoint) {
    Renderer r(0, *markerScene(kCentre, 0.25f), kernelFolder() / "ray.dxil", 256, 128);
    LightingSettings s;
    s[lw::fieldOfView] = 50;
    const Projection centre = markerCentroid(r, s);
    SurfacePickSlot& slot = surfacePickSlot();
    slot = SurfacePickSlot{};
    slot.requested = true;
    slot.x = static_cast<int>(centre.x);
    slot.y = static_cast<int>(centre.y);
    slot.viewWidth = 256;
    slot.viewHeight = 128;
    slot.requestSerial = 1;
    r.draw(explicitCamera(kEye, {0, 1, 0}, {0, 0, 1}), Vec3f{0, 0, 0}, s);
    ASSERT_EQ(slot.answerSerial, 1u);
    ASSERT_TRUE(slot.hit);
    const Vec3f p{slot.position[0], slot.position[1], slot.position[2]};
    const Vec3f fromCentre = p - kCentre;
    EXPECT_NEAR(vec3::length(fromCentre), 0.25f, 0.25f * 0.005f);  // on the (tessellated) sphere
    EXPECT_GT(vec3::dot(vec3::normalize(fromCentre), vec3::normalize(kEye - kCentre)), 0.95f);  // facing the eye

    // A pick outside the view is answered at once with no hit.
    slot.requested = true;
    slot.x = 300;
    slot.requestSerial = 2;
    r.draw(explicitCamera(kEye, {0, 1, 0}, {0, 0, 1}), Vec3f{0, 0, 0}, s);
    EXPECT_EQ(slot.answerSerial, 2u);
    EXPECT_FALSE(slot.hit);
}

}  // namespace
