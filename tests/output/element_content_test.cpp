// What the elements hold on tiny analytic scenes, traced by the real renderer: normals of a
// tilted plane with their negative parts, alpha, world position, the velocity of a camera
// pan and of a still frame, and a panoramic frame.
#include <gtest/gtest.h>

#include <cmath>

#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "output_fixture.h"
#include "support/peer_tools.h"

using namespace output_test;

namespace {

// A 5 x 3 plane at depth 3 covering the middle of the view, turned about the vertical
// axis by `degrees`; columns 8..23 and rows 6..17 see it whatever the turn.
std::unique_ptr<Asset> plane(float degrees) {
    const float a = degrees * 3.14159265f / 180;
    tiny_scene::Builder s;
    addRectangle(s, -2.5f, 2.5f, -1.5f, 1.5f, 0, {std::cos(a), 0, std::sin(a), 0, 0, 1, 0, 0, -std::sin(a), 0, std::cos(a), -3});
    return s.take();
}

const std::vector<float>& channel(const ExrImage& image, const char* name) {
    const std::vector<float>* c = image.channel(name);
    EXPECT_NE(c, nullptr) << name;
    static const std::vector<float> none(kWidth * kHeight, -1000.0f);
    return c ? *c : none;
}

}  // namespace

TEST(ElementContent, NormalsAlphaAndWorldPosition) {
    // Turned by -36.87 degrees the plane's normal is (-0.6, 0, 0.8), towards the camera.
    Frame f(*plane(-36.8699f), "element-content-geometry");
    f.plan.settings.bitDepth = 32;
    f.plan.elements = {7, 9, 27};
    f.trace(1);
    f.save(16);
    const ExrImage normals = readExr(f.folder / "out.normals.exr");
    const ExrImage position = readExr(f.folder / "out.worldposition.exr");
    const FloatImage alpha = readImageWic(f.folder / "out.alpha.png");
    for (int y = 6; y < 18; ++y)
        for (int x = 8; x < 24; ++x) {
            const int p = y * kWidth + x;
            EXPECT_NEAR(channel(normals, "R")[p], -0.6f, 1e-4) << x << "," << y;  // negative kept
            EXPECT_NEAR(channel(normals, "G")[p], 0.0f, 1e-4);
            EXPECT_NEAR(channel(normals, "B")[p], 0.8f, 1e-4);
            EXPECT_EQ(alpha.pixels[p * 4], 1.0f);
            // The world point lies on the plane: x·n = 0 after the plane's origin (0, 0, -3), up to
            // the depth change across the pixel: the 16 samples are jittered over the pixel, so
            // their mean depth scatters by about a sixth of the ~0.075 m the tilted plane's depth
            // changes across one pixel, and the point is rebuilt on the centre's ray.
            const float wx = channel(position, "R")[p], wy = channel(position, "G")[p], wz = channel(position, "B")[p];
            EXPECT_NEAR(-0.6f * wx + 0.8f * (wz + 3), 0.0f, 0.02f) << x << "," << y;
            // And on the pixel's ray within the pixel's footprint (samples are jittered).
            const float ndcX = wx / -wz / tanHalfHorizontal(), column = (ndcX + 1) / 2 * kWidth - 0.5f;
            EXPECT_NEAR(column, static_cast<float>(x), 0.5f);
            EXPECT_NEAR(wy / -wz / tanHalfHorizontal() * kWidth / kHeight, 1 - (y + 0.5f) / kHeight * 2, 1.0f / kHeight);
        }
    // Background: no normal, no alpha, no position.
    EXPECT_EQ(channel(normals, "R")[0], 0.0f);
    EXPECT_EQ(alpha.pixels[0], 0.0f);
    EXPECT_EQ(channel(position, "B")[0], 0.0f);
}

// A camera moved sideways between two frames: every pixel of the static plane moved by the
// analytic shift; a still frame has zero velocity and says so.
TEST(ElementContent, VelocityOfACameraPanAndOfAStillFrame) {
    Frame f(*plane(0), "element-content-velocity");
    f.plan.settings.bitDepth = 32;
    f.plan.elements = {17};
    f.trace(1);
    f.save(8);
    EXPECT_EQ(f.log.count("VELOCITY zero: no previous frame (still image or first frame)"), 1u);
    const ExrImage still = readExr(f.folder / "out.velocity.exr");
    for (const float v : channel(still, "R")) EXPECT_EQ(v, 0.0f);

    PreviousFrame& before = f.plan.previousFrame;
    before.valid = before.cameraValid = true;
    before.position = {-0.1f, 0, 0};
    before.forward = {0, 0, -1};
    before.right = {1, 0, 0};
    before.up = {0, 1, 0};
    before.tanHalfFov = tanHalfHorizontal();
    before.aspect = static_cast<float>(kWidth) / kHeight;
    f.log.clear();
    f.trace(1);
    f.save(8);
    EXPECT_EQ(f.log.count("VELOCITY zero"), 0u);
    const ExrImage moved = readExr(f.folder / "out.velocity.exr");
    // The camera was 0.1 to the left, so the plane at depth 3 stood this many pixels further right.
    const float shift = 0.1f / (3 * tanHalfHorizontal()) * 0.5f * kWidth;
    for (int y = 6; y < 18; ++y)
        for (int x = 8; x < 24; ++x) {
            EXPECT_NEAR(channel(moved, "R")[y * kWidth + x], -shift, 1e-3) << x << "," << y;
            EXPECT_NEAR(channel(moved, "G")[y * kWidth + x], 0.0f, 1e-3);
        }
    EXPECT_EQ(channel(moved, "R")[0], 0.0f);  // nothing hit
}

// A panoramic frame: world position zero with its line, metadata in the PNG outputs, the
// EXR outputs as written.
TEST(ElementContent, PanoramicFrame) {
    Frame f(*plane(0), "element-content-panorama");
    f.lighting[lighting::word::panoramaMode] = 1;
    f.plan.elements = {10, 27};
    f.trace(1);
    const auto saved = f.save(2);
    EXPECT_EQ(f.log.count("WORLD POSITION zero: panorama camera"), 1u);
    const ExrImage position = readExr(f.folder / "out.worldposition.exr");
    for (const float v : channel(position, "R")) EXPECT_EQ(v, 0.0f);
    for (const char* png : {"out.png", "out.objectid.png"}) {
        const std::string gpano = peers::tool("exiftool", {"-s", "-s", "-XMP-GPano:FullPanoWidthPixels", (f.folder / png).string()});
        EXPECT_EQ(gpano, "FullPanoWidthPixels: 32\n") << png;
    }
    EXPECT_EQ(peers::tool("exiftool", {"-s", "-s", "-XMP:all", (f.folder / "out.worldposition.exr").string()}), "");
}

// An object that moved up since the previous frame, under a still camera, moved up on screen
// by the analytic shift; the inverse of its transform is exact.
TEST(ElementContent, VelocityOfAMovingObject) {
    const Affine m = {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 0.5f, 3};
    const Affine inverse = invertAffine(m);
    const Affine expected = {0, 0.5f, 0, -1, -0.5f, 0, 0, 0.5f, 0, 0, 2, -6};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(inverse[i], expected[i], 1e-6) << i;
    EXPECT_EQ(invertAffine({1, 2, 3, 4, 2, 4, 6, 5, 0, 0, 0, 1}), (Affine{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));

    Frame f(*plane(0), "element-content-moving");
    f.plan.settings.bitDepth = 32;
    f.plan.elements = {17};
    PreviousFrame& before = f.plan.previousFrame;
    before.valid = before.cameraValid = true;
    before.forward = {0, 0, -1};
    before.right = {1, 0, 0};
    before.up = {0, 1, 0};
    before.tanHalfFov = tanHalfHorizontal();
    before.aspect = static_cast<float>(kWidth) / kHeight;
    before.instanceTransforms[0] = {1, 0, 0, 0, 0, 1, 0, -0.1f, 0, 0, 1, -3};
    f.trace(1);
    f.save(8);
    const ExrImage velocity = readExr(f.folder / "out.velocity.exr");
    const float shift = 0.1f * before.aspect / (3 * tanHalfHorizontal()) * 0.5f * kHeight;
    for (int y = 6; y < 18; ++y)
        for (int x = 8; x < 24; ++x) {
            EXPECT_NEAR(channel(velocity, "R")[y * kWidth + x], 0.0f, 1e-3) << x << "," << y;
            EXPECT_NEAR(channel(velocity, "G")[y * kWidth + x], shift, 1e-3) << x << "," << y;
        }
}
