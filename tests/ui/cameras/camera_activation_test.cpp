// Activation, Home, the camera commands and the render snapshot against the small studio.
#include "camera_fixture.h"

#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_commands.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/states/undo_history.h"

namespace {

namespace w = lighting::word;

// Two cards share one activation path: Plain carries neither lens nor depth of field, Lens carries
// both. Plain stores its group as "outside" while the group is named "Outside", so the expected
// binding also shows that group names match without regard to case.
TEST_F(CameraStudio, ActivationAppliesPoseStatesLensAndDepthOfFieldAsOneStep) {
    states.resize(1);
    states[0].name = "Dusk";
    states[0].lighting[w::sunElevation] = 5.0f;
    CameraGroup g;
    g.name = "Outside";
    g.sceneState = "Dusk";
    groups = {g};
    CameraBookmark plain = camera("Plain", 0.7f);
    // The flag is set on the stored pose so that the later check means something: after activation
    // the live view has it cleared.
    plain.camera.explicitView = true;
    plain.group = "outside";
    CameraBookmark lens = camera("Lens", 0.9f);
    lens.hasLens = true;
    lens.lens.lensShiftX = 0.25f;
    lens.lens.clipNear = 2.0f;
    lens.hasDepthOfField = true;
    lens.depthOfField.dofEnabled = 1.0f;
    lens.depthOfField.dofFStop = 2.8f;
    cards = {plain, lens};
    // These live values are set before any activation, so a card without a lens or depth of field
    // can be seen to leave them alone.
    lighting[w::dofFStop] = 11.0f;
    lighting[w::lensShiftX] = 0.5f;

    cameras::activateCamera(0);
    EXPECT_EQ(view.azimuth, 0.7f);
    EXPECT_FALSE(view.explicitView);
    EXPECT_EQ(lighting[w::fieldOfView], 40.0f);
    EXPECT_EQ(lighting[w::sunElevation], 5.0f);
    EXPECT_EQ(lighting[w::dofFStop], 11.0f);  // no depth of field: the words stay
    EXPECT_EQ(lighting[w::lensShiftX], 0.5f);
    // The state field is empty because the card binds nothing itself; view_states and
    // binding=group show that Dusk came from its group.
    ASSERT_EQ(lines("CAMERA ACTIVATE").size(), 1u);
    EXPECT_EQ(lines("CAMERA ACTIVATE")[0],
              "CAMERA ACTIVATE index=0 name=Plain state= view_states=Dusk binding=group group=outside");
    EXPECT_EQ(cameras::activeCard(), 0u);
    // The fixture records each thumbnail request as index and edited flag, so activating card 0
    // asks for exactly one, not marked as edited.
    ASSERT_EQ(armed.size(), 1u);
    EXPECT_EQ(armed[0], std::make_pair(std::size_t{0}, false));

    cameras::activateCamera(1);
    EXPECT_EQ(lighting[w::dofFStop], 2.8f);
    EXPECT_EQ(lighting[w::dofEnabled], 1.0f);
    EXPECT_EQ(lighting[w::lensShiftX], 0.25f);
    EXPECT_EQ(lighting[w::clipNear], 2.0f);
    // Each activation is one undo record. A single undoStep therefore takes back the whole of the
    // second one: the f-stop goes from 2.8 to 11 and the azimuth from 0.9 to 0.7.
    ASSERT_EQ(undoRecords().size(), 2u);
    EXPECT_EQ(undoRecords()[1].label.rfind("Camera Lens", 0), 0u) << undoRecords()[1].label;
    ASSERT_TRUE(undoStep());
    EXPECT_EQ(lighting[w::dofFStop], 11.0f);
    EXPECT_EQ(view.azimuth, 0.7f);

    const std::size_t before = lines("CAMERA ACTIVATE").size();
    cameras::activateCamera(2);  // out of range
    EXPECT_EQ(lines("CAMERA ACTIVATE").size(), before);
}

// A bound name without a matching state does not stop the activation: the pose still arrives, the
// status quotes the name, and the log keeps it in both state and view_states, with binding=own
// because the card itself holds it.
TEST_F(CameraStudio, AMissingBoundStateIsNamedAndTheRestApplies) {
    CameraBookmark c = camera("C");
    c.sceneState = "Gone";
    cards = {c};
    cameras::activateCamera(0);
    EXPECT_EQ(view.azimuth, 0.5f);
    EXPECT_NE(status.find("\"Gone\""), std::string::npos) << status;
    EXPECT_EQ(lines("CAMERA ACTIVATE")[0], "CAMERA ACTIVATE index=0 name=C state=Gone view_states=Gone binding=own group=");
}

TEST_F(CameraStudio, HomeGoesToTheFirstExactHomeCardElseTheOpeningPose) {
    // "[home] x" is passed over because the tag is compared with its case. Of the two exact
    // matches, the one at index 2 wins over index 3.
    cards = {camera("[home] x", 0.1f), camera("Side", 0.2f), camera("[Home] One", 0.3f), camera("[Home] Two", 0.4f)};
    cameras::goHomeCamera();
    EXPECT_EQ(view.azimuth, 0.3f);
    EXPECT_EQ(cameras::activeCard(), 2u);

    // With no Home card left, the pose comes from the fixture's home camera and the field of view
    // from homeFov, which is 50 and so differs from the 40 of a card.
    cards = {camera("Side", 0.2f)};
    home.azimuth = 1.5f;
    cameras::goHomeCamera();
    EXPECT_EQ(view.azimuth, 1.5f);
    EXPECT_EQ(lighting[w::fieldOfView], 50.0f);
    ASSERT_FALSE(undoRecords().empty());
    EXPECT_EQ(undoRecords().back().label.rfind("Home camera", 0), 0u);
}

TEST_F(CameraStudio, AddingSkipsTakenNamesAndDeletingSparesHome) {
    cards = {camera("[Home] Start"), camera("Camera 1"), camera("Camera 3")};
    view.azimuth = 2.0f;
    lighting[w::lensShiftY] = 0.125f;
    lighting[w::dofFStop] = 4.0f;
    // Command 400 saves the view as a new card. The first call finds "Camera 1" taken and uses 2;
    // the second finds 2 and 3 taken and uses 4.
    EXPECT_EQ(cameras::cameraOptionsCommand(400, 0), 1);
    EXPECT_EQ(cameras::cameraOptionsCommand(400, 0), 1);
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(cards[3].name, "Camera 2");
    EXPECT_EQ(cards[4].name, "Camera 4");
    EXPECT_EQ(lines("CAMERA ADD").size(), 2u);
    EXPECT_EQ(lines("CAMERA ADD")[1], "CAMERA ADD name=Camera 4");
    EXPECT_EQ(status, "Saved Camera 4. Ctrl+K saves the view, F1-F12 switch saved cameras.");
    EXPECT_EQ(cards[4].camera.azimuth, 2.0f);
    EXPECT_TRUE(cards[4].hasLens);
    EXPECT_EQ(cards[4].lens.lensShiftY, 0.125f);
    EXPECT_TRUE(cards[4].hasDepthOfField);
    EXPECT_EQ(cards[4].depthOfField.dofFStop, 4.0f);
    EXPECT_EQ(cameras::activeCard(), 4u);

    // Update: the active card takes the view.
    view.azimuth = 2.5f;
    EXPECT_EQ(cameras::cameraOptionsCommand(402, 0), 1);
    EXPECT_EQ(cards[4].camera.azimuth, 2.5f);
    EXPECT_EQ(status, "Updated Camera 4 from the current view.");

    // Index 0 is the Home card, so command 401 must refuse it and keep all five cards.
    cameras::cameraLister()->activeCamera = 0;
    cameras::cameraOptionsCommand(401, 0);
    EXPECT_EQ(cards.size(), 5u);
    EXPECT_EQ(status, "Select a saved camera to delete (the Home camera cannot be deleted).");
    // Deleting "Camera 1" moves "Camera 3" from index 2 to 1. The active card is cleared rather
    // than passed on to the card that slid into its place.
    cameras::cameraLister()->activeCamera = 1;
    cameras::cameraOptionsCommand(401, 0);
    EXPECT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[1].name, "Camera 3");
    EXPECT_FALSE(cameras::activeCard());
    cameras::cameraOptionsCommand(402, 0);
    EXPECT_EQ(status, "Select a camera card first (click it), then Ctrl+Shift+K updates it.");
    // 405 comes back as 0, where the handled commands 400 and 402 return 1.
    EXPECT_EQ(cameras::cameraOptionsCommand(405, 0), 0);
}

TEST_F(CameraStudio, TheDepthOfFieldSwitchReadsItsValueOnce) {
    struct Case {
        const char* value;
        bool keep;
    };
    // Unset and empty both keep the depth of field, as does "1". A leading 0 turns it off in the
    // cases of one, three and seven characters, but eight zeros count as on.
    for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"0", false}, Case{"0ff", false}, Case{"1", true},
                         Case{"00000000", true}, Case{"0000000", false}})
        EXPECT_EQ(cameras::saveDepthOfFieldFromValue(c.value), c.keep) << (c.value ? c.value : "unset");
}

TEST_F(CameraStudio, RenderSnapshotUsesTheSharedLookAndTheCamerasOwn) {
    states.resize(1);
    states[0].name = "Dusk";
    states[0].lighting[w::sunElevation] = 5.0f;
    CameraBookmark c = camera("Shot");
    c.sceneState = "Dusk";
    // Width 0 with height 1200 is an incomplete size, so the job must keep its own 640 by 480
    // instead of mixing the two.
    c.outputWidth = 0;
    c.outputHeight = 1200;
    c.viewOverrides.post = LightingSettings{};
    c.viewOverrides.post->operator[](w::saturation) = 0.5f;
    cards = {c, camera("Other")};
    cards[1].viewOverrides.environment = ViewLook{};
    cards[1].viewOverrides.environment->lighting[w::sunIntensity] = 9.0f;
    // Activating the other card puts its sun intensity of 9 into the live lighting. The snapshot
    // of Shot must not pick that up, since it belongs to the other camera's own look.
    cameras::activateCamera(1);  // its look on screen
    ASSERT_EQ(lighting[w::sunIntensity], 9.0f);

    RenderJobSpec job;
    job.width = 640;
    job.height = 480;
    cameras::resolveSceneSnapshot(cards[0], job);
    // Both are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(job.camera && job.lighting);
    EXPECT_EQ(job.camera->azimuth, 0.5f);
    // Each value has its own source: sun intensity from the shared look, still at its default, sun
    // elevation from the state Dusk, saturation from the card's post override, and field of view
    // from the card.
    EXPECT_EQ((*job.lighting)[w::sunIntensity], LightingSettings{}[w::sunIntensity]);
    EXPECT_EQ((*job.lighting)[w::sunElevation], 5.0f);
    EXPECT_EQ((*job.lighting)[w::saturation], 0.5f);
    EXPECT_EQ((*job.lighting)[w::fieldOfView], 40.0f);
    EXPECT_EQ(job.width, 640u);  // 0 × 1200 is no size
    cards[0].outputWidth = 800;
    // The same job is resolved again. Now both output dimensions are set, so 800 by 1200 replaces
    // the size the job had.
    cameras::resolveSceneSnapshot(cards[0], job);
    EXPECT_EQ(job.width, 800u);
    EXPECT_EQ(job.height, 1200u);
}

}  // namespace
