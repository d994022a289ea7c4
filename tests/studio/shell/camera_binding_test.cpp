// The shell binds a scene's cameras: a card thumbnail request of the scene before is dropped,
// so an edited request never empties the card at the same place in the next scene.
#include "shell_fixture.h"

#include "renderer/post/thumbnail_encoding.h"
#include "ui/cameras/card_thumbnails.h"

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

}  // namespace
