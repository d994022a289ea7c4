// Waiting queued stills that came from the previous Output file follow a newly chosen one.

#include "ui/queue/queue_follow.h"

#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

RenderQueueEntry job(const std::string& name, const fs::path& output, const std::string& status = "Ready") {
    RenderQueueEntry e;
    e.name = name;
    e.status = status;
    e.job.output = output;
    return e;
}

TEST(QueueFollow, StillsFromThePreviousOutputFollowTheNewOne) {
    const fs::path dir = test_support::freshFolder("queue-follow");
    const fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(b);
    // The folder must exist before this file can be written. The test writes nothing into a, as
    // the old outputs need not exist to be followed.
    std::ofstream(b / "final-Hall.exr") << "x";  // taken on disk: the job steps beside it
    // Off and Walk have names that would match; only the check box and the sequence path keep them
    // in place.
    RenderQueueEntry off = job("Off", a / "render-3.png");
    off.enabled = false;
    RenderQueueEntry walk = job("Walk", a / "render-walk.png");
    walk.sequencePath = a / "walk.json";
    std::vector<RenderQueueEntry> queue = {job("Hall", a / "Render-Hall.png"),  job("View", a / "render-1.png"),
                                           job("Same", a / "render.png"),       job("Numbered", a / "render_001.png"),
                                           job("Done", a / "render-2.png", "Saved"), off, walk,
                                           job("Other", a / "renders.png"),     job("Elsewhere", dir / "render-4.png")};
    const FollowAnswer answer = followOutputFolder(queue, a / "render.png", b / "final.exr");
    // Listed in queue order. The suffix is kept and the extension becomes the new one, so
    // render-1.png turns into final-1.exr. Here an underscore suffix follows too, but renders.png
    // does not, since its extra letter is no separator.
    const std::vector<fs::path> expected = {b / "final-Hall (2).exr", b / "final-1.exr", b / "final.exr",
                                            b / "final_001.exr",       a / "render-2.png",  a / "render-3.png",
                                            a / "render-walk.png",     a / "renders.png",   dir / "render-4.png"};
    for (std::size_t i = 0; i < queue.size(); ++i) EXPECT_EQ(queue[i].job.output, expected[i]) << queue[i].name;
    // Hall, View, Same and Numbered moved. Log lines come in queue order, so index 1 below is
    // View.
    EXPECT_EQ(answer.moved, 4u);
    EXPECT_EQ(answer.status, "4 queued images now save to " + b.string());
    ASSERT_EQ(answer.logLines.size(), 4u);
    EXPECT_EQ(answer.logLines[1], "RENDER QUEUE FOLLOW job=View file=" + (b / "final-1.exr").string());

    // Four jobs now match final.exr, so a zero here comes from the two names being equal apart
    // from case, not from a lack of candidates.
    EXPECT_EQ(followOutputFolder(queue, b / "final.exr", b / "FINAL.EXR").moved, 0u);  // the same file
    // An empty previous output matches no job.
    EXPECT_EQ(followOutputFolder(queue, {}, b / "x.png").moved, 0u);
}

}  // namespace
