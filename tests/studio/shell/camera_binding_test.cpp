// The shell binds a scene's cameras: a card thumbnail request of the scene before is dropped,
// so an edited request never empties the card at the same place in the next scene. The card of
// the opening view is active; Alt+Up/Down move it only while the lister shows,
// which it never does in the empty studio.
#include "shell_fixture.h"

#include "renderer/post/thumbnail_encoding.h"
#include "studio/shell/camera_lister_panel.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/shell_layout.h"
#include "ui/cameras/camera_order_keys.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/cameras/saved_cameras.h"

namespace {

using namespace shell_test;

TEST_F(ShellTest, ASceneSwitchDropsTheThumbnailRequestOfTheScenesCards) {
    StudioProject first;
    first.scenePath = writeScene("first");
    CameraBookmark hall;
    hall.name = "Hall";
    first.cameras = {hall};
    build(first);
    cameras::armCardThumbnail(0, true);
    ASSERT_TRUE(cameras::cardThumbnailRequest().pending);

    StudioProject second;
    second.scenePath = writeScene("second");
    CameraBookmark stair;
    stair.name = "Stair";
    std::vector<std::uint8_t> pixels(150 * 84 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    stair.thumbnailPng = encodeThumbnailPng(pixels, 150, 84);
    second.cameras = {stair};
    build(second);
    pump();
    // Opening the next scene may open a request of its own, never an edited one.
    const cameras::CardThumbnailRequest& request = cameras::cardThumbnailRequest();
    EXPECT_FALSE(request.pending && request.edited);
    // The stale request would have emptied this card on the next frame.
    ASSERT_FALSE(studio::shellState().cameras.empty());
    EXPECT_EQ(studio::shellState().cameras[0].thumbnailPng, stair.thumbnailPng);
    cameras::resetCardThumbnails();
}

TEST_F(ShellTest, TheCardOfTheOpeningViewIsActiveAndMovesOnlyWhileTheListerShows) {
    StudioProject project;
    project.scenePath = writeScene("opening");
    project.camera.azimuth = 0.7f;
    for (const char* name : {"[Home] Start", "Hall", "Stair"}) {
        CameraBookmark c;
        c.name = name;
        c.camera.azimuth = 0.1f;
        project.cameras.push_back(c);
    }
    project.cameras[2].camera = project.camera;
    project.cameras[2].fieldOfView = project.lighting[lighting::word::fieldOfView];
    build(project);
    pump();
    ASSERT_EQ(cameras::activeCard(), std::optional<std::size_t>(2));

    studio::StudioShellState& s = studio::shellState();
    s.leftTab = 0;
    studio::layoutStudio(1600, 900);
    const cameras::CameraListerWindow* lister = studio::cameraListerWindow();
    ASSERT_TRUE(lister && wl::isWindowVisible(lister->window));
    EXPECT_TRUE(cameras::moveActiveCameraCard(-1));
    EXPECT_EQ(s.cameras[1].name, "Stair");

    // Another tab hides the lister: the keys move nothing.
    s.leftTab = 1;
    studio::layoutStudio(1600, 900);
    EXPECT_FALSE(wl::isWindowVisible(lister->window));
    EXPECT_FALSE(cameras::moveActiveCameraCard(1));
    EXPECT_EQ(s.cameras[1].name, "Stair");

    // The empty studio shows no lister, on the Camera tab too.
    studio::showEmptyState();
    s.leftTab = 0;
    studio::layoutStudio(1600, 900);
    const cameras::CameraListerWindow* empty = studio::cameraListerWindow();
    EXPECT_FALSE(empty && wl::isWindowVisible(empty->window));
    cameras::resetCardThumbnails();
}

}  // namespace
