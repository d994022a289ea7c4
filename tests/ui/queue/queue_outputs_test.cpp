// Queued outputs: the Output field's text made a path, numbered and unique names that step
// over files on disk and other jobs' outputs (letter case ignored), camera job names, and
// the kept frames of a canceled animation.

#include "ui/queue/queue_outputs.h"

#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

RenderQueueEntry jobWriting(const fs::path& output) {
    RenderQueueEntry e;
    e.name = output.filename().string();
    e.job.output = output;
    return e;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(QueueOutputs, OutputFieldTextBecomesAnAbsolutePath) {
    const fs::path doc = "/work/docs";
    const struct {
        std::string field;
        fs::path expected;
    } cases[] = {
        {"  \"/tmp/a b/out.png\"\t\r\n", "/tmp/a b/out.png"},
        {"renders/../out.exr", "/work/docs/out.exr"},
        {"/tmp/./x//y.png", "/tmp/x/y.png"},
        {" \" ", "/work/docs/\""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeOutputPath(c.field, doc), c.expected) << c.field;
}

TEST(QueueOutputs, NumberedAndUniqueNamesStepOverFilesAndOtherJobs) {
    const fs::path dir = test_support::freshFolder("queue-outputs");
    const fs::path out = dir / "out.png";
    touch(out);
    touch(dir / "out_001.png");
    std::vector<RenderQueueEntry> queue = {jobWriting(out), jobWriting(dir / "OUT_002.PNG"), jobWriting(dir / "x.png")};
    EXPECT_EQ(numberedOutputPath(out, queue, kNoExcludedJob), dir / "out_003.png");
    EXPECT_EQ(numberedOutputPath(out, queue, 1), dir / "out_002.png");  // its own job is left out

    queue[2] = jobWriting(dir / "OUT (2).png");
    EXPECT_EQ(uniqueQueueOutputPath(out, queue, kNoExcludedJob, false), dir / "out (3).png");
    touch(dir / "out (3).png");
    EXPECT_EQ(uniqueQueueOutputPath(out, queue, kNoExcludedJob, true), dir / "out (4).png");
    EXPECT_EQ(uniqueQueueOutputPath(out, queue, 0, false), out);  // a job keeps its own output
}

TEST(QueueOutputs, CameraJobsNameTheirFiles) {
    const struct {
        std::string camera;
        std::string part;
    } cases[] = {
        {"[Home] Hall", "Home"}, {"a/b?", "a_b_"}, {"...", "camera"}, {"  [Hall] view 2. ", "Hall view 2"},
        {std::string("tab\there<>:|*\""), "tab_here______"}, {std::string(100, 'k'), std::string(80, 'k')},
    };
    for (const auto& c : cases) EXPECT_EQ(cameraFileNamePart(c.camera), c.part) << c.camera;

    const fs::path dir = test_support::freshFolder("camera-jobs");
    const fs::path base = dir / "render.png";
    std::vector<RenderQueueEntry> queue;
    // Without a camera: the Output field's own name while no file and no other job has it,
    // then numbered.
    for (int i = 0; i < 3; ++i) queue.push_back(jobWriting(cameraJobOutputPath(base, queue, kNoExcludedJob, "")));
    EXPECT_EQ(queue[0].job.output, dir / "render.png");
    EXPECT_EQ(queue[1].job.output, dir / "render-1.png");
    EXPECT_EQ(queue[2].job.output, dir / "render-2.png");
    touch(dir / "single.exr");
    EXPECT_EQ(cameraJobOutputPath(dir / "single.exr", queue, kNoExcludedJob, ""), dir / "single-1.exr");
    EXPECT_EQ(cameraJobOutputPath(dir / "job1.exr", queue, kNoExcludedJob, ""), dir / "job1.exr");
    touch(dir / "render-Hall.png");
    queue.push_back(jobWriting(dir / "render-hall (2).png"));
    EXPECT_EQ(cameraJobOutputPath(base, queue, kNoExcludedJob, "Hall"), dir / "render-Hall (3).png");
}

TEST(QueueOutputs, FramesKeptText) {
    EXPECT_EQ(framesKeptText(0, 10, "/f", true), "Nothing was saved.");
    EXPECT_EQ(framesKeptText(1, 0, "/f", false), "1 frame was kept in:\n/f");
    EXPECT_EQ(framesKeptText(12, 100, "/f", true),
              "12 of 100 frames were kept in:\n/f\n\nResume renders the remaining frames and keeps these.");
}

}  // namespace
