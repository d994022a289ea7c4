// Per-camera looks through the undo steps that carry them: capture, leave and enter on
// activation, the shared look in captures, host hand-over, new cameras and undo snapshots.
#include "camera_fixture.h"

#include <cmath>

#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_commands.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/undo_history.h"

namespace {

namespace w = lighting::word;

// Three cameras without looks share a sun elevation of 50, the value to expect back whenever a
// camera's own look leaves the screen.
struct CameraLooks : CameraStudio {
    void SetUp() override {
        CameraStudio::SetUp();
        cards = {camera("[Home] Start", 0.1f), camera("A", 0.2f), camera("B", 0.3f)};
        lighting[w::sunElevation] = 50.0f;
    }
};

TEST_F(CameraLooks, AnEditOnTheActiveCameraBecomesItsOwnLookAndLeavingBringsTheSharedBack) {
    cameras::activateCamera(1);
    editWord(w::sunElevation, 20.0f);
    const auto captures = lines("VIEW ENVIRONMENT CAPTURE");
    ASSERT_EQ(captures.size(), 1u);
    // Finding the text at position 0 checks the start of the line; the values after it are left
    // open.
    EXPECT_EQ(captures[0].rfind("VIEW ENVIRONMENT CAPTURE first=1 parts=environment camera=A sunElevation=20 ", 0), 0u)
        << captures[0];
    EXPECT_NE(status.find("A now has its own environment; the other cameras keep theirs."), std::string::npos) << status;
    ASSERT_TRUE(cards[1].viewOverrides.environment);
    EXPECT_EQ(cards[1].viewOverrides.environment->lighting[w::sunElevation], 20.0f);
    EXPECT_FALSE(cards[1].viewOverrides.post);
    EXPECT_EQ(cameras::shownLookCameraIndex(), 1);

    // The shared lighting is what a capture for saving or rendering gets.
    LightingSettings copy = lighting;
    // The screen shows A's 20 here, so the copy starts with 20 and must get the held 50 written
    // over it.
    cameras::putSharedLookInto(copy, nullptr);
    EXPECT_EQ(copy[w::sunElevation], 50.0f);

    // The status is emptied so that the second edit can be seen to give no message: A already has
    // a look, and the capture just updates it to 25 with first=0.
    status.clear();
    editWord(w::sunElevation, 25.0f);
    ASSERT_EQ(lines("VIEW ENVIRONMENT CAPTURE").size(), 2u);
    EXPECT_EQ(lines("VIEW ENVIRONMENT CAPTURE")[1].rfind("VIEW ENVIRONMENT CAPTURE first=0 parts=environment", 0), 0u);
    EXPECT_EQ(status, "");

    cameras::activateCamera(2);
    ASSERT_EQ(lines("VIEW ENVIRONMENT LEAVE camera=A").size(), 1u);
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);
    EXPECT_FALSE(cameras::lookOnScreen());
    EXPECT_EQ(lines("VIEW ENVIRONMENT CAPTURE").size(), 2u);  // the switch itself is no edit

    cameras::activateCamera(1);
    EXPECT_EQ(lighting[w::sunElevation], 25.0f);
    EXPECT_EQ(lines("VIEW ENVIRONMENT ENTER source=own camera=A").size(), 1u);

    // Undo of the activation: the shared values and the look state come back together.
    ASSERT_TRUE(undoStep());
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);
    EXPECT_FALSE(cameras::lookOnScreen());
}

TEST_F(CameraLooks, GroupLooksAndTheirSource) {
    CameraGroup g;
    g.name = "Team";
    g.viewOverrides.environment = ViewLook{};
    g.viewOverrides.environment->lighting[w::sunElevation] = 10.0f;
    groups = {g};
    // The group is called "Team", so both cards find its look regardless of letter case.
    cards[1].group = "TEAM";
    cards[2].group = "team";
    cards[2].viewOverrides.post = LightingSettings{};
    cards[2].viewOverrides.post->operator[](w::saturation) = 0.25f;

    cameras::activateCamera(1);
    EXPECT_EQ(lines("VIEW ENVIRONMENT ENTER source=group camera=A").size(), 1u);
    EXPECT_EQ(lighting[w::sunElevation], 10.0f);
    // The two parts are resolved separately: B's own post part gives saturation 0.25, while the
    // environment it lacks comes from the group with 10. The log names the group as the source
    // even though one part is B's own.
    cameras::activateCamera(2);
    EXPECT_EQ(lines("VIEW ENVIRONMENT ENTER source=group camera=B").size(), 1u);
    EXPECT_EQ(lighting[w::saturation], 0.25f);
    EXPECT_EQ(lighting[w::sunElevation], 10.0f);
    cameras::activateCamera(0);
    // The fixture's shared saturation was never changed, so the default is what has to return.
    EXPECT_EQ(lighting[w::saturation], LightingSettings{}[w::saturation]);
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);
}

TEST_F(CameraLooks, AHostDrivenEnvironmentShowsOnlyTheExposure) {
    cards[1].viewOverrides.environment = ViewLook{};
    cards[1].viewOverrides.environment->lighting[w::sunElevation] = 10.0f;
    hostDrives = true;
    // With the host in charge and no other part to show, nothing is entered and the result is
    // false, but the log and the status say why.
    EXPECT_FALSE(cameras::enterCameraLook(1));
    EXPECT_EQ(lines("VIEW ENVIRONMENT HOST camera=A (own environment not shown: the host drives the environment)").size(), 1u);
    EXPECT_EQ(status.rfind("A has its own environment; it is not shown while the environment comes from Modeller", 0), 0u);
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);

    cards[1].viewOverrides.post = LightingSettings{};
    // A post part can still be shown, so entering now succeeds. The environment stays at the
    // shared 50, and the card counts as shown all the same.
    EXPECT_TRUE(cameras::enterCameraLook(1));
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);
    EXPECT_TRUE(cameras::cardLookShown(1));
}

TEST_F(CameraLooks, TheHostTakingTheEnvironmentPutsTheSharedEnvironmentBack) {
    cards[1].viewOverrides.environment = ViewLook{};
    cards[1].viewOverrides.environment->lighting[w::sunElevation] = 10.0f;
    cards[1].viewOverrides.post = LightingSettings{};
    cards[1].viewOverrides.post->operator[](w::saturation) = 0.25f;
    ASSERT_TRUE(cameras::enterCameraLook(1));
    // Just the environment half of the look is taken off. The look still belongs to camera 1
    // because its post part stays on screen, and leaving it later has to restore the shared
    // saturation too.
    cameras::hideCameraLookForHost("host values");
    EXPECT_EQ(lines("VIEW ENVIRONMENT HOST camera=A hidden (host values): the host's environment shows on every camera").size(), 1u);
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);
    EXPECT_EQ(lighting[w::saturation], 0.25f);  // the held post part stays on screen
    EXPECT_EQ(cameras::shownLookCameraIndex(), 1);
    cameras::leaveCameraLook();
    EXPECT_EQ(lighting[w::saturation], LightingSettings{}[w::saturation]);
}

TEST_F(CameraLooks, AnEditDuringAStateSwitchLeavesTheStoredLookAlone) {
    cards[1].viewOverrides.environment = ViewLook{};
    cards[1].viewOverrides.environment->lighting[w::sunElevation] = 10.0f;
    cameras::activateCamera(1);
    beginUndoStep("State", false, 0);
    // The mark tells the step that the lighting changes because of a state and not by an edit.
    // Without it the 33 would be captured into A's look in place of the stored 10.
    cameras::markStateSwitch();
    lighting[w::sunElevation] = 33.0f;
    endUndoStep();
    EXPECT_EQ(lines("VIEW ENVIRONMENT HIDDEN camera=A reason=state").size(), 1u);
    EXPECT_EQ(status, "A keeps its own look; select the camera again to see it.");
    EXPECT_EQ(cards[1].viewOverrides.environment->lighting[w::sunElevation], 10.0f);
    EXPECT_FALSE(cameras::lookOnScreen());
}

TEST_F(CameraLooks, SwitchingSceneStatesKeepsEachStatesOwnLighting) {
    // Two whole states that differ in their environment, switched as the menu and Ctrl+1 /
    // Ctrl+2 do: inside an undo step, with the [Home] card active and no look of its own.
    for (const auto& [name, elevation] : {std::pair{"State 1", 53.7f}, std::pair{"State 2", 25.0f}}) {
        SceneState state;
        state.name = name;
        state.lighting = lighting;
        state.lighting[w::sunElevation] = elevation;
        states.push_back(state);
    }
    cameras::activateCamera(0);
    // State 2 is visited twice with State 1 between, so a visit that wrote its lighting into
    // another state would show at the end, where State 2's 25 is expected.
    for (int index : {1, 0, 1}) {
        beginUndoStep("Scene state", false, 0);
        applySceneState(index);
        endUndoStep();
    }
    // The lighting changed inside undo steps while a camera was active, which is how an edit looks
    // as well; still, none of the switches may become the Home card's look.
    EXPECT_TRUE(lines("VIEW ENVIRONMENT CAPTURE").empty());
    EXPECT_FALSE(cards[0].viewOverrides.environment);
    EXPECT_FALSE(cameras::lookOnScreen());
    EXPECT_EQ(lighting[w::sunElevation], 25.0f);
    // What a save or a render takes is the state now in force.
    LightingSettings saved = lighting;
    cameras::putSharedLookInto(saved, nullptr);
    EXPECT_EQ(saved[w::sunElevation], 25.0f);

    // An edit after the switch is the camera's again.
    editWord(w::sunElevation, 30.0f);
    EXPECT_EQ(lines("VIEW ENVIRONMENT CAPTURE").size(), 1u);
}

TEST_F(CameraLooks, PhysicalExposureOfAPostLook) {
    // The post look holds the physical values and no exposure of its own, so the exposure is
    // worked out when the look is entered. The f-number squared times the shutter value is 8 × 8 ×
    // 125 = 8000, and ISO 100 adds no correction. The second check gives the same result as a
    // plain number, about -3.813.
    LightingSettings post;
    post[w::exposureMode] = 1.0f;
    post[w::physicalFNumber] = 8.0f;
    post[w::physicalShutter] = 125.0f;
    post[w::physicalIso] = 100.0f;
    cards[1].viewOverrides.post = post;
    cameras::activateCamera(1);
    EXPECT_NEAR(lighting[w::exposure], 9.152707 - std::log2(8000.0), 1e-4);
    EXPECT_NEAR(lighting[w::exposure], -3.813, 1e-3);
}

TEST_F(CameraLooks, ANewCameraTakesTheLookOnScreen) {
    cameras::activateCamera(1);
    editWord(w::sunElevation, 20.0f);
    beginUndoStep("Add camera", false, 0);
    // Command 400 appends a camera and makes it active. The look on screen, 20, is copied to it,
    // and from then on the shown look counts as the new camera's, index 3, and no longer as A's.
    cameras::cameraOptionsCommand(400, 0);
    endUndoStep();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[3].name, "Camera 1");
    ASSERT_TRUE(cards[3].viewOverrides.environment);
    EXPECT_EQ(cards[3].viewOverrides.environment->lighting[w::sunElevation], 20.0f);
    EXPECT_EQ(lines("VIEW ENVIRONMENT NEW CAMERA own camera=Camera 1").size(), 1u);
    EXPECT_EQ(cameras::shownLookCameraIndex(), 3);
}

TEST_F(CameraLooks, RenamingTheLookCameraKeepsItWhileItIsActive) {
    cameras::activateCamera(1);
    editWord(w::sunElevation, 20.0f);
    // The name is changed directly on the card, so the look can no longer be found by the name it
    // was entered under; the active index still leads to it.
    cards[1].name = "A2";
    EXPECT_EQ(cameras::shownLookCameraIndex(), 1);
    // Setting the index skips the activation, so the look is not left properly. It must not be
    // credited to camera 2, hence -1.
    cameras::cameraLister()->activeCamera = 2;
    EXPECT_EQ(cameras::shownLookCameraIndex(), -1);
}

TEST_F(CameraLooks, SnapshotsCompareByTheirValues) {
    ActiveViewLook a = cameras::takeCameraLookSnapshot(), b = a;
    EXPECT_TRUE(cameras::sameLookSnapshot(a, b));
    a.look.environment = ViewLook{};
    b.look.environment = ViewLook{};
    // Equality covers the values that belong to each part: a field of view in the environment's
    // lighting is ignored, while the sun's hour and the camera index count.
    b.look.environment->lighting[w::fieldOfView] = 90.0f;  // not an environment word
    EXPECT_TRUE(cameras::sameLookSnapshot(a, b));
    b.look.environment->sun.hour = 3.0f;
    EXPECT_FALSE(cameras::sameLookSnapshot(a, b));
    b = a;
    b.cameraIndex = 4;
    EXPECT_FALSE(cameras::sameLookSnapshot(a, b));
}

TEST_F(CameraLooks, CardLookShown) {
    cards[2].viewOverrides.environment = ViewLook{};
    // A card without a look counts as shown while the shared look is on screen; B has a look that
    // is not showing, and index 9 has no card. Activating B turns the first two answers round.
    EXPECT_TRUE(cameras::cardLookShown(1));
    EXPECT_FALSE(cameras::cardLookShown(2));
    EXPECT_FALSE(cameras::cardLookShown(9));
    cameras::activateCamera(2);
    EXPECT_TRUE(cameras::cardLookShown(2));
    EXPECT_FALSE(cameras::cardLookShown(1));
}

// Deleting the camera whose look is on screen: its look must leave the screen with it, or the
// held shared values are dropped as stale at the next edit and the deleted camera's look
// becomes every camera's lighting.
TEST_F(CameraLooks, DeletingTheLookCameraBringsTheSharedLookBack) {
    cards[1].viewOverrides.environment = ViewLook{};
    cards[1].viewOverrides.environment->lighting[w::sunElevation] = 10.0f;
    cameras::activateCamera(1);
    ASSERT_EQ(lighting[w::sunElevation], 10.0f);

    beginUndoStep("Delete camera", false, 0);
    // Command 401 deletes the active camera, which is the one whose look is showing.
    EXPECT_EQ(cameras::cameraOptionsCommand(401, 0), 1);
    endUndoStep();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(lighting[w::sunElevation], 50.0f);
    EXPECT_FALSE(cameras::lookOnScreen());

    // The next edit is a shared edit: the project's lighting keeps the shared sun.
    editWord(w::sunIntensity, 2.0f);
    LightingSettings copy = lighting;
    cameras::putSharedLookInto(copy, nullptr);
    EXPECT_EQ(copy[w::sunElevation], 50.0f);
    EXPECT_EQ(copy[w::sunIntensity], 2.0f);
}

}  // namespace
