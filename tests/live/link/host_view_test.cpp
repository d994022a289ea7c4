// The host view a session follows, from a parsed host camera, and the render camera it gives.
#include <gtest/gtest.h>

#include <cmath>

#include "live/link/host_view.h"

namespace {

// A pose without a view of its own. Its values differ from the defaults, so a field that was not
// carried over shows up.
LiveCameraPose orbitPose() {
    LiveCameraPose p;
    p.azimuth = 0.5f;
    p.elevation = 0.25f;
    p.distance = 12;
    p.fieldOfView = 50;
    p.roll = 0.1f;
    p.focus = {1, 2, 3};
    return p;
}

// Builds on the orbit pose, so the camera's own field of view of 50 stays underneath viewFov and a
// test can tell which one was used.
LiveCameraPose viewPose(Vec3f forward, float viewFov) {
    LiveCameraPose p = orbitPose();
    p.hasView = true;
    p.eye = {4, 5, 6};
    p.forward = forward;
    p.up = {0, 0, 1};
    p.viewFieldOfView = viewFov;
    p.clipNear = 0.5f;
    p.clipFar = 900;
    p.source = "Camera001";
    return p;
}

}  // namespace

TEST(HostView, FromAParsedCamera) {
    const HostView orbit = hostViewFromParsedCamera(orbitPose());
    EXPECT_FALSE(orbit.hasView);
    EXPECT_EQ(orbit.fieldOfView, 50);
    EXPECT_EQ(orbit.distance, 12);
    EXPECT_EQ(orbit.focus, (Vec3f{1, 2, 3}));
    EXPECT_EQ(orbit.source, "");
    EXPECT_EQ(orbit.forward, (Vec3f{0, 1, 0}));
    // A pose that carried no field of view keeps 45.
    EXPECT_EQ(hostViewFromParsedCamera(LiveCameraPose{}).fieldOfView, 45);

    // With a view present its 35 wins over the camera's 50; a view value of 0 counts as not given
    // and falls back to 50.
    const HostView view = hostViewFromParsedCamera(viewPose({0, 1, 0}, 35));
    EXPECT_TRUE(view.hasView);
    EXPECT_EQ(view.fieldOfView, 35);
    EXPECT_EQ(view.eye, (Vec3f{4, 5, 6}));
    EXPECT_EQ(view.clipNear, 0.5f);
    EXPECT_EQ(view.clipFar, 900);
    EXPECT_EQ(view.source, "Camera001");
    EXPECT_EQ(hostViewFromParsedCamera(viewPose({0, 1, 0}, 0)).fieldOfView, 50);  // the camera's own
}

// The limit is one-sided: looking straight down keeps the view. The two middle cases bracket it at
// 0.12 and 0.14 rad, using cosine and sine so that the direction keeps unit length.
TEST(HostView, RenderCameraTakesTheViewUnlessItLooksSteeplyUp) {
    struct Case {
        Vec3f forward;
        bool explicitView;
    };
    // The limit lies 0.1218 rad (about 7 degrees) above the horizon.
    const Case cases[] = {
        {{0, 1, 0}, true},
        {{0, 0, -1}, true},
        {{0, std::cos(0.12f), std::sin(0.12f)}, true},
        {{0, std::cos(0.14f), std::sin(0.14f)}, false},
        {{0, 0, 1}, false},
        {{0, 1, std::nanf("")}, false},  // an unknown height counts as straight up
    };
    for (const Case& c : cases) {
        const CameraState camera = cameraStateFromHostView(hostViewFromParsedCamera(viewPose(c.forward, 40)));
        EXPECT_EQ(camera.explicitView, c.explicitView) << c.forward.z;
        // The orbit values must come through whether or not the view is taken.
        EXPECT_EQ(camera.azimuth, 0.5f);
        EXPECT_EQ(camera.roll, 0.1f);
        EXPECT_EQ(camera.focus, (Vec3f{1, 2, 3}));
        if (c.explicitView) {
            EXPECT_EQ(camera.eye, (Vec3f{4, 5, 6}));
            // The NaN case never gets here, which matters because NaN does not compare equal to
            // itself.
            EXPECT_EQ(camera.forward.z, c.forward.z);
        } else {
            // A refused view leaves nothing behind: the eye is back at the origin, not at the
            // pose's 4, 5, 6.
            EXPECT_EQ(camera.eye, (Vec3f{0, 0, 0}));
            EXPECT_EQ(camera.forward, (Vec3f{0, 1, 0}));
            EXPECT_EQ(camera.up, (Vec3f{0, 0, 1}));
        }
    }
    EXPECT_FALSE(cameraStateFromHostView(HostView{}).explicitView);
}
