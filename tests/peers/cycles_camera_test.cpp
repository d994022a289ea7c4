// Cycles (Blender in background mode) and our trace kernels put a marker sphere at the same
// place for a shifted perspective lens and for an orthographic width.
#include <gtest/gtest.h>

#include <sstream>

#include "renderer/frame_test_support.h"
#include "support/peer_tools.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

// Off centre in both x and z, and ten units in front of the eye at y = -10, so a mirrored or
// swapped image axis would move the centroid.
const Vec3f kCentre{1.2f, 0, 0.7f};
constexpr float kRadius = 0.25f;
constexpr int kWidth = 256, kHeight = 128;

// A centroid in pixels, with pixel centres at half integers.
struct Point {
    double x = 0, y = 0;
};

// Draws one frame and averages the centres of the pixels whose hit record names instance 0. Record
// i is at column i % 256 and row i / 256, so record 300 counts as (44.5, 1.5).
Point ours(const LightingSettings& settings) {
    Renderer r(0, *markerScene(kCentre, kRadius), kernelFolder() / "ray.dxil", kWidth, kHeight);
    r.draw(explicitCamera({0, -10, 0}, {0, 1, 0}, {0, 0, 1}), Vec3f{0, 0, 0}, settings);
    const auto hits = r.readHitRecords();
    Point p;
    double n = 0;
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (hits[i].instance == 0) {  // the marker sphere
            p.x += static_cast<double>(i % kWidth) + 0.5;
            p.y += static_cast<double>(i / kWidth) + 0.5;
            n += 1;
        }
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. With no hits
    // the division gives NaN, which also fails the caller's comparisons.
    EXPECT_GT(n, 20);
    p.x /= n;
    p.y /= n;
    return p;
}

// Renders the same marker in Blender through the Python script and reads the centroid from its
// standard output. Size, centre and radius are passed from the constants above, so both renderers
// share one description.
Point cycles(const std::string& kind, const LightingSettings& s) {
    const std::string out = test_support::freshFolder("cycles-camera-" + kind) + "/marker.exr";
    const std::string script = std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/cycles_camera.py";
    // Nine significant digits bring any float back exactly; std::to_string would stop at six
    // decimals.
    auto number = [](float v) {
        std::ostringstream text;
        text.precision(9);
        text << v;
        return text.str();
    };
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(300000);
    const test_support::ProcessResult run = test_support::runProcess(
        peers::resolve("blender"),
        {"-b", "--factory-startup", "--python", script, "--", kind, number(s[lw::fieldOfView]), number(s[lw::lensShiftX]),
         number(s[lw::lensShiftY]), number(s[lw::orthoWidth]), std::to_string(kWidth), std::to_string(kHeight),
         number(kCentre.x), number(kCentre.y), number(kCentre.z), number(kRadius), out},
        options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Point p;
    const auto at = run.out.find("CENTROID ");
    EXPECT_NE(at, std::string::npos) << run.out;
    // The marker word and its space are nine characters, so parsing starts at the first number.
    // Without it the point stays (0, 0).
    if (at != std::string::npos) std::istringstream(run.out.substr(at + 9)) >> p.x >> p.y;
    return p;
}

TEST(CyclesCamera, LensShiftAndOrthographicWidthAgreeWithCycles) {
    // Getting the bare name back counts as Blender not being found.
    if (peers::resolve("blender") == "blender") GTEST_SKIP() << "blender is not installed";
    LightingSettings perspective;
    perspective[lw::fieldOfView] = 50;
    perspective[lw::lensShiftX] = 0.1f;
    perspective[lw::lensShiftY] = -0.05f;
    LightingSettings orthographic;
    orthographic[lw::cameraProjection] = 1;
    orthographic[lw::orthoWidth] = 6;
    orthographic[lw::lensShiftX] = -0.05f;
    // The first item picks the script's projection and also names the output folder, so the two
    // cases don't share files.
    for (auto [kind, settings] : {std::pair{"persp", perspective}, std::pair{"ortho", orthographic}}) {
        const Point a = ours(settings), b = cycles(kind, settings);
        EXPECT_NEAR(a.x, b.x, 0.5) << kind;
        EXPECT_NEAR(a.y, b.y, 0.5) << kind;
    }
}

}  // namespace
