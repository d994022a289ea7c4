// A queued still that looks through the live view waits for that view's next viewport
// thumbnail, kept under its output path whatever the letter case.

#include "ui/queue/queue_thumbnails.h"

#include "app/records/camera_thumbnail.h"
#include "ui/queue/job_card_paint.h"
#include "ui/queue/output_file_dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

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

// A PNG of one colour at `width` x `height`, written to `file`; its bytes.
std::vector<std::uint8_t> solidPng(const std::filesystem::path& file, int width, int height, std::uint32_t rgb) {
    wl::Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.pixels()[y * b.stride() + x] = rgb;
    b.markDirty();
    EXPECT_TRUE(b.savePng(file.string()));
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The card shows the kept view thumbnail until the job's own PNG is written, then that file.
TEST(QueueThumbnails, TheCardShowsTheKeptViewUntilTheFileIsSaved) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("halcyte-card-thumb-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::vector<std::uint8_t> view =
        solidPng(folder / "view.png", kCameraThumbnailWidth, kCameraThumbnailHeight, 0xFF0000);
    clearQueueJobThumbnails();
    forgetJobThumbnails();
    RenderQueueEntry job = still("Card", 1);
    job.job.output = folder / "Card.PNG";
    EXPECT_EQ(jobThumbnail(job, 64, 36), nullptr);
    noteThumbnailView(job, pose(1), 45.0f, {});
    ASSERT_TRUE(storeQueueJobThumbnail(view));
    const wl::Bitmap* shown = jobThumbnail(job, 64, 36);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, 64);
    EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0xFF0000u);

    solidPng(job.job.output, 320, 180, 0x0000FF);
    job.status = "Saved";
    shown = jobThumbnail(job, 64, 36);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0x0000FFu);
    forgetJobThumbnails();
    clearQueueJobThumbnails();
    fs::remove_all(folder);
}

// A saved file written again shows anew once the queue says so: its job's status changes or the
// panel refreshes the queue.
TEST(QueueThumbnails, AFileWrittenAgainShowsAfterTheQueueChanges) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("halcyte-card-again-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const struct {
        const char* signal;
        bool statusChanges;
    } cases[] = {{"status", true}, {"queue refresh", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        forgetJobThumbnails();
        RenderQueueEntry job = still("Again", 1);
        job.status = "Rendering";
        job.job.output = folder / "again.png";
        solidPng(job.job.output, 320, 180, 0x00FF00);
        const wl::Bitmap* shown = jobThumbnail(job, 64, 36);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0x00FF00u);
        const fs::file_time_type first = fs::last_write_time(job.job.output);
        solidPng(job.job.output, 320, 180, 0xFF00FF);
        fs::last_write_time(job.job.output, first + std::chrono::seconds(5));
        if (c.statusChanges) job.status = "Saved";
        else noteQueueOutputsChanged();
        shown = jobThumbnail(job, 64, 36);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0xFF00FFu);
    }
    forgetJobThumbnails();
    fs::remove_all(folder);
}

}  // namespace
