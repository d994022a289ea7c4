// Renderer::draw refuses a camera without a finite view before anything is recorded, and
// the renderer goes on drawing the next good camera.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

TEST(CameraRefusal, ANonFiniteCameraIsRefusedBeforeAnythingIsTraced) {
    tiny_scene::Builder b;
    addSquare(b, 1);
    place(b, 0, {0, 0, -3});
    Renderer r(0, *b.take(), kernelFolder() / "ray.dxil", 16, 16);
    std::vector<std::string> commands;
    r.setCommandLog(&commands);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const LightingSettings settings = verticalFov(60, 16, 16);
    CameraState orbit;
    // An orbit camera has no eye of its own, so the NaN goes into the focus its eye is computed
    // from. The other four cameras break the eye, the direction by NaN, by infinity, and by zero
    // length.
    orbit.focus = {0, nan, 0};
    for (const CameraState& bad : {explicitCamera({nan, 0, 0}, {0, 0, -1}, {0, 1, 0}),
                                   explicitCamera({0, 0, 0}, {0, nan, -1}, {0, 1, 0}),
                                   explicitCamera({0, 0, 0}, {0, 0, -inf}, {0, 1, 0}),
                                   explicitCamera({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), orbit}) {
        commands.clear();
        try {
            r.draw(bad, Vec3f{0, 0, 0}, settings);
            ADD_FAILURE() << "drawn";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "The camera has no finite eye and view direction to draw from.");
        }
        // The log is cleared for each camera, so an empty one shows the throw came before any
        // command. The streamed front() runs only when the check fails, never on an empty vector.
        EXPECT_TRUE(commands.empty()) << commands.front();
    }
    // The same renderer must still trace after five refusals.
    const std::vector<Pixel> pixels = traceFrame(r);
    EXPECT_EQ(at(pixels, 16, 8, 8).instanceId, 0u);
}

}  // namespace
