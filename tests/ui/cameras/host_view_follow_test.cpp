/*
 * Checks how the studio's view follows the view sent by the host. Each view goes in through
 * applyHostView, which updates the home card, the view and the lighting while following is on.
 * Navigation or another card turns following off, and the home card or command 4910 turns it on
 * again. The follow state is shared by the free functions and outlives a single test, so the
 * fixture resets it before and after each one.
 */
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/host_view_commands.h"
#include "ui/cameras/host_view_follow.h"

using namespace cameras;

namespace {

struct HostViewTest : CameraStudio {
    void SetUp() override {
        CameraStudio::SetUp();
        resetHostViewFollow(false, false);
    }
    void TearDown() override {
        // The reset comes before the base fixture is taken down, in the reverse order of SetUp.
        resetHostViewFollow(false, false);
        CameraStudio::TearDown();
    }
    // Only the field of view varies between tests, so the clip range of 0.5 to 900 and the source
    // can be expected as fixed text in the log.
    static HostView record(float fov) {
        HostView r;
        r.fieldOfView = fov;
        r.hasView = true;
        r.clipNear = 0.5f;
        r.clipFar = 900.0f;
        r.source = "viewport";
        return r;
    }
    static CameraState pose(float azimuth) {
        CameraState c;
        c.azimuth = azimuth;
        return c;
    }
};

}  // namespace

TEST_F(HostViewTest, FollowsAddsTheHomeCardOnceThenStopsOnNavigationAndResumesAtHome) {
    cards = {camera("Side")};
    EXPECT_TRUE(applyHostView(pose(0.3f), record(50.0f)));
    // The second view reuses the home card that the first one added, so the list stays at two
    // cards and the card, the view and the lighting all hold the newer values.
    EXPECT_TRUE(applyHostView(pose(0.4f), record(55.0f)));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].name, "[Home] Original Camera");
    EXPECT_TRUE(cards[1].source.empty());
    EXPECT_EQ(cards[1].camera.azimuth, 0.4f);
    EXPECT_EQ(view.azimuth, 0.4f);
    EXPECT_EQ(lighting[lighting::word::fieldOfView], 55.0f);
    EXPECT_EQ(lighting[lighting::word::clipFar], 900.0f);
    EXPECT_EQ(lines("HOST VIEW following source=viewport fov=50").size(), 1u);
    EXPECT_EQ(lines("HOST VIEW original camera card added index=1").size(), 1u);

    stopHostViewFollow();  // nothing moved: still following
    EXPECT_TRUE(hostViewFollow().following);
    // Moving the view from the applied 0.4 to 1.0 is what makes the next stop call take effect.
    view.azimuth = 1.0f;
    stopHostViewFollow();
    EXPECT_FALSE(hostViewFollow().following);
    EXPECT_EQ(lines("HOST VIEW follow stopped (navigation) received=2 applied=2").size(), 1u);
    EXPECT_EQ(status, "Stopped following the Modeller view. Select Original camera to follow it again.");

    // A view that arrives while following is off returns false and leaves the user's view alone,
    // but it is remembered: activating the home card below moves the view straight to 0.7.
    EXPECT_FALSE(applyHostView(pose(0.7f), record(60.0f)));
    EXPECT_EQ(view.azimuth, 1.0f);
    activateCamera(1);
    EXPECT_TRUE(hostViewFollow().following);
    EXPECT_EQ(hostViewFollow().resumes, 1u);
    EXPECT_EQ(view.azimuth, 0.7f);
    EXPECT_EQ(status, "Original camera: following the Modeller view.");
}

TEST_F(HostViewTest, AnotherCardStopsFollowingAndTheStateLineTellsIt) {
    cards = {camera("[Home] Mine"), camera("Side")};
    resetHostViewFollow(true, false);
    activateCamera(1);  // no view yet: stops silently
    EXPECT_FALSE(hostViewFollow().following);
    EXPECT_TRUE(lines("HOST VIEW follow stopped (camera").empty());
    // Following comes back on through the command, without activating the home card.
    EXPECT_EQ(hostViewCommand(4910), 1);
    EXPECT_TRUE(hostViewFollow().following);
    CameraState orbit;
    orbit.azimuth = 0.5f;
    orbit.elevation = 0.25f;
    orbit.distance = 20.0f;
    orbit.focus = {1.0f, 2.0f, 3.0f};
    applyHostView(orbit, record(40.0f));
    EXPECT_EQ(cards[0].name, "[Home] Mine");  // a user's home card takes the view
    EXPECT_EQ(cards[0].camera.azimuth, 0.5f);
    EXPECT_EQ(hostViewCommand(4911), 2);
    const std::vector<std::string> state = lines("HOST VIEW STATE following=1 has_view=1 received=1 applied=1");
    ASSERT_EQ(state.size(), 1u);
    // home=0 is the index of the user's own home card. The spaces at both ends keep a longer
    // number from matching.
    EXPECT_NE(state[0].find(" fov=40 clip=0.5,900 source=viewport home=0 "), std::string::npos) << state[0];
    EXPECT_EQ(hostViewCommand(4912), 0);
}

TEST_F(HostViewTest, FullCardsAddNoHomeCardAndTheViewStillFollows) {
    // With the list at its limit and no home card in it, the card is left out but the view must
    // still move.
    cards.assign(kMaxSavedCameras, camera("Full"));
    EXPECT_TRUE(applyHostView(pose(0.9f), record(45.0f)));
    EXPECT_EQ(cards.size(), kMaxSavedCameras);
    EXPECT_EQ(view.azimuth, 0.9f);
    // The command gives the same answer, 1, when there is no home card.
    EXPECT_EQ(hostViewCommand(4910), 1);
}
