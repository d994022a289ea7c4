// A device lost during an in-studio queue job: the job is traced again once (its index kept,
// the run going on from it); a second loss fails it and the run starts the next job.

#include "studio/recovery/render.h"

#include "../session/recording_shell.h"
#include "support/log_capture.h"
#include "ui/queue/queue_run.h"
#include "ui/queue/render_workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace render_queue;

TEST(QueueJobRecovery, OneLossRestartsTheJobASecondFailsItAndTheRunGoesOn) {
    ::unsetenv("HALCYTE_GPU_RENDER_RETRY_ONCE");
    // The run state outlives a test, and a failed ASSERT returns before the cleanup at the end, so
    // the queue is emptied here too.
    renderRunState() = RenderQueueRunState{};
    setSceneComplete(true);
    QueueRunHooks hooks;
    // Answering no for both entries keeps their jobs in the studio, where they pass through the
    // start request slot.
    hooks.needsBatchRenderer = [](const RenderQueueEntry&) { return false; };
    setQueueRunHooks(hooks);
    RenderQueueRunState& run = renderRunState();
    for (const char* name : {"First", "Second"}) {
        RenderQueueEntry e;
        e.name = name;
        e.status = "Ready";
        e.job.output = std::string("/tmp/") + name + ".png";
        run.queue.push_back(e);
    }
    ASSERT_EQ(startQueueRun({}), QueueStart::Started);
    // This copy stands for the interrupted job in both losses and is what the restarted request
    // must equal.
    const RenderJobSpec job = *takeHighQualityStartRequest();
    RecordingShell shell;
    test_support::LogCapture log;

    GpuRenderRecovery once = gpuRenderRetryOnce(&job);
    // Index 0 is the entry "First"; a render outside the queue carries 18446744073709551615
    // instead.
    EXPECT_EQ(once.queueIndex, 0u);
    run.queueRunning = run.queueJobInStudio = false;  // what the lost session leaves
    recoverBackgroundRenderAfterGpuReset(once, shell);
    EXPECT_EQ(log.count("GPU RECOVERY high-quality render restarted queue_index=0"), 1u);
    EXPECT_TRUE(run.queueRunning && run.queueJobInStudio);
    EXPECT_EQ(run.queue[0].status, "Rendering");
    EXPECT_EQ(takeHighQualityStartRequest(), job);

    // The run state was not reset since the first call, so the same job now counts its second
    // loss.
    const GpuRenderRecovery twice = gpuRenderRetryOnce(&job);
    ASSERT_TRUE(twice.resetTwice);
    // The first recovery set both flags again, so they are cleared to stand for the second lost
    // session.
    run.queueRunning = run.queueJobInStudio = false;
    recoverBackgroundRenderAfterGpuReset(twice, shell);
    EXPECT_EQ(log.count("GPU RECOVERY high-quality render not restarted (the GPU reset twice during it) queue_index=0"), 1u);
    EXPECT_EQ(run.queue[0].status, "Failed");
    EXPECT_EQ(run.queue[1].status, "Rendering");
    EXPECT_EQ(run.currentQueueIndex, 1u);
    ASSERT_TRUE(run.highQualityStartRequest);
    // The output path proves that the waiting request is the second entry's, not another retry of
    // the first.
    EXPECT_EQ(run.highQualityStartRequest->output, "/tmp/Second.png");
    setQueueRunHooks({});
    renderRunState() = RenderQueueRunState{};
}

}  // namespace
