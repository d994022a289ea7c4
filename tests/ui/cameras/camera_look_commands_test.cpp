// The look commands on a small studio: saving a camera's look into its bound scene state or
// as a new one, applying the look on screen to every camera, and the look label.
#include "camera_fixture.h"

#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/cameras/camera_looks.h"
#include "ui/themed_menu.h"

namespace {

namespace w = lighting::word;

// Gives the tests two cameras without a look, a shared sun elevation of 50 and a state "Day" with
// 30. Three distinct numbers, counting the 20 the tests edit in, show which source a value on
// screen came from.
struct CameraLookCommands : CameraStudio {
    void SetUp() override {
        CameraStudio::SetUp();
        cards = {camera("Hall", 0.2f), camera("Kitchen", 0.3f)};
        lighting[w::sunElevation] = 50.0f;
        SceneState day;
        day.name = "Day";
        day.lighting = lighting;
        day.lighting[w::sunElevation] = 30.0f;
        // The parts are cleared before the environment is switched on, so Day carries the
        // environment and no other part.
        day.clearParts();
        day.environment = true;
        // The state goes into both the sets and the state list, and a save into it has to update
        // the two together.
        sets.addWholeState(day);
        states.push_back(day);
    }
};

// The shared value held aside while Hall's look is on screen must come back when a camera
// without a look is activated, also after Hall's look went into its scene state.
TEST_F(CameraLookCommands, SaveIntoTheBoundStateKeepsTheSharedLookForTheNextCamera) {
    // Activation puts Day's 30 on screen as the shared value, and the edit to 20 becomes Hall's
    // own look. Saving moves the 20 into Day and clears the own look. Kitchen must then show the
    // 30 that was held aside, neither Hall's 20 nor the first 50.
    cards[0].lightingState = "Day";
    cameras::activateCamera(0);
    ASSERT_EQ(lighting[w::sunElevation], 30.0f) << "the bound state applies";
    editWord(w::sunElevation, 20.0f);
    ASSERT_TRUE(cards[0].viewOverrides.environment);

    cameras::saveCameraLookIntoSceneState(0);
    EXPECT_FALSE(cards[0].viewOverrides.environment);
    ASSERT_EQ(lines("VIEW ENVIRONMENT SAVE INTO STATE camera=Hall environment=Day post=").size(), 1u);
    ASSERT_EQ(sets.environment.size(), 1u);
    EXPECT_EQ(sets.environment[0].lighting[w::sunElevation], 20.0f);
    EXPECT_EQ(states[0].lighting[w::sunElevation], 20.0f);
    EXPECT_EQ(status, "Hall: saved into Environment state \"Day\".");

    cameras::activateCamera(1);
    EXPECT_EQ(lighting[w::sunElevation], 30.0f) << "Kitchen has no look: the shared one shows";
    LightingSettings copy = lighting;
    cameras::putSharedLookInto(copy, nullptr);
    EXPECT_EQ(copy[w::sunElevation], 30.0f);
}

TEST_F(CameraLookCommands, SaveAsNewStateNamesBindsAndNumbers) {
    cameras::activateCamera(0);
    editWord(w::sunElevation, 20.0f);
    EXPECT_EQ(cameras::describeCameraLook(0), "own environment");
    cameras::saveCameraLookAsSceneState(0);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].name, "Hall environment");
    EXPECT_TRUE(states[1].environment);
    EXPECT_FALSE(states[1].post);
    EXPECT_EQ(cards[0].lightingState, "Hall environment");
    EXPECT_FALSE(cards[0].viewOverrides.environment);
    EXPECT_EQ(status, "Hall: look saved as scene state \"Hall environment\" (bound as its Lighting state).");
    EXPECT_EQ(cameras::describeCameraLook(0), "look of scene state \"Hall environment\"");
    // Hall is now bound to the new state, yet a second save adds another one instead of
    // overwriting it. The name is taken, so a number is added.
    editWord(w::sunElevation, 15.0f);
    cameras::saveCameraLookAsSceneState(0);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[2].name, "Hall environment 2");
}

TEST_F(CameraLookCommands, ApplyToEveryCameraClearsCameraAndGroupLooksAndKeepsTheOneOnScreen) {
    groups.resize(1);
    groups[0].name = "Floor";
    cards[1].group = "Floor";
    // An override counts as a look once it is present, even when its values are the defaults.
    groups[0].viewOverrides.post = LightingSettings{};
    cards[1].viewOverrides.post = LightingSettings{};
    cameras::activateCamera(0);
    editWord(w::sunElevation, 20.0f);
    cameras::applyLookToEveryCamera();
    // The three cleared looks are the group's post part, Kitchen's post part and the environment
    // Hall got from the edit. No card is bound to a scene state, so that count is 0.
    EXPECT_EQ(lines("VIEW ENVIRONMENT APPLY ALL cleared=3 state_cameras=0").size(), 1u);
    EXPECT_EQ(lighting[w::sunElevation], 20.0f);
    EXPECT_FALSE(cameras::lookOnScreen());
    cameras::activateCamera(1);
    EXPECT_EQ(lighting[w::sunElevation], 20.0f) << "the look on screen is the shared one now";
}

TEST_F(CameraLookCommands, TheCardMenuOffersTheLookEntriesOfItsCamera) {
    cards[0].lightingState = "Day";
    // The look is put on the card without activating it, so the label has to come from the card's
    // stored data and not from the screen.
    cards[0].viewOverrides.environment = ViewLook{lighting, sun};
    const wl::MenuHandle menu = wl::createPopupMenu();
    cameras::appendCameraLookCardItems(0, menu, 9200);
    // A separate id base keeps the second card's commands apart from the first card's in the same
    // menu.
    cameras::appendCameraLookCardItems(1, menu, 9300);
    // The entries are read into a list before the menu is destroyed.
    const std::vector<ThemedMenuItem> items = readThemedMenuItems(menu);
    wl::destroyMenu(menu);
    // Five entries belong to each card: 0 to 4 to Hall and 5 to 9 to Kitchen. Kitchen has neither
    // a look nor a state, so its last three are disabled.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[1].label, "Look: Day (modified): own environment");
    EXPECT_EQ(items[3].label, "Save the camera's look into \"Day\"");
    EXPECT_FALSE(items[3].disabled);
    EXPECT_EQ(items[6].label, "Look: shared look");
    for (int i : {7, 8, 9}) EXPECT_TRUE(items[static_cast<std::size_t>(i)].disabled) << i;
    EXPECT_EQ(items[8].label, "Save the camera's look into its scene state");
}

}  // namespace
