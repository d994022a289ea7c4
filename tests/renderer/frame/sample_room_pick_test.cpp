// Surface picks on the sample room from its own project camera: the back wall and the table
// top answer points on their planes; the window opening in the back wall looks out at the
// sky, which is no surface.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/frame_test_support.h"
#include "scene/asset.h"
#include "storage/project_file.h"

namespace {

namespace fs = std::filesystem;

TEST(SampleRoomPick, TheBackWallAndTheTableAreSurfacesAndTheWindowOpeningIsSky) {
    const fs::path folder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior";
    const StudioProject project = storage::loadStudioProject(folder / "interior.pstudio");
    const Asset scene(fs::canonical(folder / "scene.pgr"));
    constexpr int kWidth = 240, kHeight = 135;
    Renderer r(0, scene, frame_test::kernelFolder() / "ray.dxil", kWidth, kHeight);
    // The room is modelled Y-up and stood up Z-up: its back wall is the plane y = 0 (the
    // window from x 2 to 4, z 1 to 2.2) and the table top the plane z = 0.78.
    struct Case {
        const char* name;
        int x, y;
        bool hit;
        int axis;      // the coordinate the plane fixes
        float plane;
    };
    const Case cases[] = {
        {"the back wall beside the window", 90, 38, true, 1, 0.0f},
        {"the back wall above the window", 150, 8, true, 1, 0.0f},
        {"the table top", 79, 95, true, 2, 0.78f},
        {"the window opening", 150, 38, false, 0, 0.0f},
    };
    std::uint64_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfacePickSlot& slot = surfacePickSlot();
        slot = SurfacePickSlot{};
        slot.requested = true;
        slot.x = c.x;
        slot.y = c.y;
        slot.viewWidth = kWidth;
        slot.viewHeight = kHeight;
        slot.requestSerial = ++serial;
        r.draw(project.camera, Vec3f{0, 0, 0}, project.lighting);
        ASSERT_EQ(slot.answerSerial, serial);
        ASSERT_EQ(slot.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(slot.position[c.axis], c.plane, 0.01f);
        if (c.axis == 1) {
            EXPECT_TRUE(slot.position[0] > 0 && slot.position[0] < 6) << slot.position[0];
            EXPECT_FALSE(slot.position[0] > 2 && slot.position[0] < 4 && slot.position[2] > 1 && slot.position[2] < 2.2f)
                << "a wall point inside the opening";
        }
    }
}

}  // namespace
