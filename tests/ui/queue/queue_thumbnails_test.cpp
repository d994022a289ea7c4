// A queued still that looks through the live view waits for that view's next viewport
// thumbnail, kept under its output path whatever the letter case; a job card's picture comes
// from the saved output file (PNG, JPEG, BMP or TIFF), else the saved camera's card
// thumbnail, else that view thumbnail.

#include "ui/queue/queue_thumbnails.h"

#include "app/records/camera_thumbnail.h"
#include "platform/imaging/imaging.h"
#include "ui/queue/job_thumbnail.h"
#include "ui/queue/output_file_dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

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
    job.job.output = folder / "Card.png";
    EXPECT_EQ(jobThumbnail(job, {}, 64, 36), nullptr);
    noteThumbnailView(job, pose(1), 45.0f, {});
    ASSERT_TRUE(storeQueueJobThumbnail(view));
    const wl::Bitmap* shown = jobThumbnail(job, {}, 64, 36);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, 64);
    EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0xFF0000u);

    solidPng(job.job.output, 320, 180, 0x0000FF);
    shown = jobThumbnail(job, {}, 64, 36);  // written but not yet saved as far as the queue knows
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0xFF0000u);
    job.status = "Saved";
    shown = jobThumbnail(job, {}, 64, 36);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0x0000FFu);
    forgetJobThumbnails();
    clearQueueJobThumbnails();
    fs::remove_all(folder);
}

// A saved file written again shows anew once the queue says so: its job's status changes (it
// is rendered again, then saved) or the panel refreshes the queue.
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
        noteQueueOutputsChanged();
        RenderQueueEntry job = still("Again", 1);
        job.status = "Saved";
        job.job.output = folder / "again.png";
        solidPng(job.job.output, 320, 180, 0x00FF00);
        const wl::Bitmap* shown = jobThumbnail(job, {}, 64, 36);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0x00FF00u);
        const fs::file_time_type first = fs::last_write_time(job.job.output);
        solidPng(job.job.output, 320, 180, 0xFF00FF);
        fs::last_write_time(job.job.output, first + std::chrono::seconds(5));
        if (c.statusChanges) {
            job.status = "Rendering";
            EXPECT_EQ(jobThumbnail(job, {}, 64, 36), nullptr);
            job.status = "Saved";
        } else {
            noteQueueOutputsChanged();
        }
        shown = jobThumbnail(job, {}, 64, 36);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF, 0xFF00FFu);
    }
    forgetJobThumbnails();
    fs::remove_all(folder);
}

// `rgb` at width x height in one of the imaging layer's formats; "png16" a 16-bit PNG.
std::vector<std::uint8_t> encodedSolid(const std::string& format, std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
    const std::uint8_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (format == "png16") {
        std::vector<std::uint16_t> deep;
        for (std::uint32_t i = 0; i < width * height; ++i) deep.insert(deep.end(), {std::uint16_t(r * 257), std::uint16_t(g * 257), std::uint16_t(b * 257)});
        return imaging::encodePng({width, height, imaging::PixelLayout::Rgb16, width * 6u,
                                   reinterpret_cast<const std::uint8_t*>(deep.data())});
    }
    std::vector<std::uint8_t> bgr;
    for (std::uint32_t i = 0; i < width * height; ++i) bgr.insert(bgr.end(), {b, g, r});
    const imaging::EncodeInput input{width, height, imaging::PixelLayout::Bgr8, width * 3u, bgr.data()};
    if (format == "jpg") return imaging::encodeJpeg(input, 95);
    if (format == "bmp") return imaging::encodeBmp(input);
    if (format == "tif") return imaging::encodeTiff(input);
    return imaging::encodePng(input);
}

// The saved output shows for a still that is exactly "Saved" with an image extension of the
// list as typed, whatever image format the imaging layer reads; anything else shows no file.
TEST(QueueThumbnails, TheSavedOutputInEachImageFormat) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("halcyte-card-formats-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    constexpr std::uint32_t kColour = 0x3080C0;
    const struct {
        const char* file;
        const char* format;  // empty: no file; "junk": bytes that decode as no image
        const char* status;
        bool animation;
        bool shown;
    } cases[] = {
        {"a.png", "png", "Saved", false, true},
        {"deep.png", "png16", "Saved", false, true},
        {"b.jpg", "jpg", "Saved", false, true},
        {"c.jpeg", "jpg", "Saved", false, true},
        {"d.bmp", "bmp", "Saved", false, true},
        {"e.tif", "tif", "Saved", false, true},
        {"f.tiff", "tif", "Saved", false, true},
        {"g.TIF", "tif", "Saved", false, false},     // the extension as typed, letter case counts
        {"h.exr", "png", "Saved", false, false},     // readable bytes under another extension
        {"i.png", "png", "saved", false, false},     // the status exactly
        {"j.png", "png", "Ready", false, false},
        {"k.png", "png", "Saved", true, false},      // an animation's output is no still
        {"l.png", "junk", "Saved", false, false},
        {"m.png", "", "Saved", false, false},        // not written
    };
    forgetJobThumbnails();
    noteQueueOutputsChanged();
    clearQueueJobThumbnails();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RenderQueueEntry job = still(c.file, 1);
        job.status = c.status;
        job.job.output = folder / c.file;
        if (c.animation) job.sequencePath = folder / "walk.json";
        const std::string format = c.format;
        if (format == "junk") imaging::writeFile(job.job.output, std::vector<std::uint8_t>(300, 0x5A));
        else if (!format.empty()) imaging::writeFile(job.job.output, encodedSolid(format, 96, 54, kColour));
        const wl::Bitmap* shown = jobThumbnail(job, {}, 64, 36);
        ASSERT_EQ(shown != nullptr, c.shown);
        if (!shown) continue;
        EXPECT_EQ(shown->width, 64);
        EXPECT_EQ(shown->height, 36);
        const std::uint32_t p = const_cast<wl::Bitmap*>(shown)->pixels()[shown->stride() * 20 + 30];
        for (int shift : {16, 8, 0})  // JPEG comes back within a few levels
            EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF), static_cast<int>((kColour >> shift) & 0xFF), 3) << shift;
    }
    forgetJobThumbnails();
    fs::remove_all(folder);
}

// The saved file comes first, then the card thumbnail of the job's saved camera, then the view
// kept for it; a saved file that does not load falls back the same way.
TEST(QueueThumbnails, SavedFileThenCameraThenView) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("halcyte-card-order-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    forgetJobThumbnails();
    noteQueueOutputsChanged();
    clearQueueJobThumbnails();
    RenderQueueEntry job = still("Hall", 1);
    job.job.output = folder / "Hall.png";
    noteThumbnailView(job, pose(1), 45.0f, {});
    ASSERT_TRUE(storeQueueJobThumbnail(solidPng(folder / "view.png", kCameraThumbnailWidth, kCameraThumbnailHeight, 0xFF0000)));
    CameraBookmark hall;
    hall.name = "Hall";
    hall.camera = pose(7);
    hall.thumbnailPng = solidPng(folder / "card.png", kCameraThumbnailWidth, kCameraThumbnailHeight, 0x00FF00);
    CameraBookmark byPose;  // another name, the job's pose
    byPose.name = "Other";
    byPose.camera = pose(1);
    byPose.thumbnailPng = solidPng(folder / "pose.png", kCameraThumbnailWidth, kCameraThumbnailHeight, 0xFFFF00);
    const auto colour = [&](const std::vector<CameraBookmark>& saved) -> std::optional<std::uint32_t> {
        const wl::Bitmap* shown = jobThumbnail(job, saved, 64, 36);
        if (!shown) return std::nullopt;
        return const_cast<wl::Bitmap*>(shown)->pixels()[10] & 0xFFFFFF;
    };
    EXPECT_EQ(colour({}), 0xFF0000u);
    EXPECT_EQ(colour({hall}), 0x00FF00u);
    EXPECT_EQ(colour({byPose, hall}), 0x00FF00u);  // the name before the pose
    EXPECT_EQ(colour({byPose}), 0xFFFF00u);
    // A camera whose thumbnail changes shows the new one.
    hall.thumbnailPng = solidPng(folder / "card2.png", kCameraThumbnailWidth, kCameraThumbnailHeight, 0x00FFFF);
    EXPECT_EQ(colour({hall}), 0x00FFFFu);

    job.status = "Saved";
    imaging::writeFile(job.job.output, std::vector<std::uint8_t>(300, 0x5A));
    EXPECT_EQ(colour({hall}), 0x00FFFFu);
    noteQueueOutputsChanged();
    solidPng(job.job.output, 320, 180, 0x0000FF);
    fs::last_write_time(job.job.output, fs::last_write_time(job.job.output) + std::chrono::seconds(5));
    EXPECT_EQ(colour({hall}), 0x0000FFu);
    forgetJobThumbnails();
    clearQueueJobThumbnails();
    fs::remove_all(folder);
}

}  // namespace
