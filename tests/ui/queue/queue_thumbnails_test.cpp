// A queued still that looks through the live view waits for that view's next viewport
// thumbnail, kept under its output path whatever the letter case.

#include "ui/queue/queue_thumbnails.h"

#include <gtest/gtest.h>

namespace {

using namespace render_queue;

// Bytes that pass the project's thumbnail check (only the size and the first 24 bytes count).
std::vector<std::uint8_t> thumbnail() {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                     'I',  'H', 'D', 'R', 0,    0,    0,    150,  0, 0, 0, 84};
    png.resize(60, 7);
    return png;
}

CameraState pose(float azimuth) {
    CameraState c;
    c.azimuth = azimuth;
    return c;
}

RenderQueueEntry still(const std::string& name, float azimuth) {
    RenderQueueEntry e;
    e.name = name;
    e.job.output = "/r/Render-" + name + ".png";
    e.job.camera = pose(azimuth);
    return e;
}

TEST(QueueThumbnails, OnlyAStillThroughTheLiveViewWaits) {
    CameraBookmark hall;
    hall.name = "Hall";
    hall.camera = pose(3);
    hall.thumbnailPng = thumbnail();
    RenderQueueEntry animation = still("Walk", 1);
    animation.sequencePath = "/r/walk.json";
    const struct {
        RenderQueueEntry job;
        bool waits;
    } cases[] = {
        {still("View", 1), true},
        {still("Other", 2), false},   // another pose than the live one
        {animation, false},
        {still("Hall", 1), false},    // its saved camera has a card thumbnail of its own
        {still("Stairs", 3), false},  // found by pose: the same camera
    };
    for (const auto& c : cases) {
        clearQueueJobThumbnails();
        noteThumbnailView(c.job, pose(1), 45.0f, {hall});
        EXPECT_EQ(queueWaitsForThumbnailView(pose(1), 45.0f), c.waits) << c.job.name;
    }
}

TEST(QueueThumbnails, TheNextFrameOfTheViewIsKept) {
    clearQueueJobThumbnails();
    RenderQueueEntry view = still("View", 1);
    view.job.lighting = LightingSettings{};
    (*view.job.lighting)[10] = 60.0f;  // the job's own field of view counts
    noteThumbnailView(view, pose(1), 45.0f, {});
    EXPECT_FALSE(queueWaitsForThumbnailView(pose(1), 45.0f));
    EXPECT_TRUE(queueWaitsForThumbnailView(pose(1), 60.0f));

    EXPECT_FALSE(storeQueueJobThumbnail({1, 2, 3}));  // not a thumbnail: the wait ends all the same
    EXPECT_FALSE(queueWaitsForThumbnailView(pose(1), 60.0f));
    EXPECT_FALSE(queueJobThumbnail(view.job.output));

    noteThumbnailView(view, pose(1), 45.0f, {});
    EXPECT_TRUE(storeQueueJobThumbnail(thumbnail()));
    ASSERT_TRUE(queueJobThumbnail("/R/RENDER-VIEW.PNG"));
    EXPECT_EQ(*queueJobThumbnail("/r/render-view.png"), thumbnail());
    EXPECT_FALSE(storeQueueJobThumbnail(thumbnail()));  // nothing waits any more
}

}  // namespace
