// A queue run without a studio around it: Start's checks of existing outputs (all jobs
// first, nothing renamed when one cannot be numbered), jobs started in a child or in the
// studio one after the other, a job the batch renderer would refuse failing alone, Cancel
// and Stop and save, and the end-of-run summary.

#include "ui/queue/queue_run.h"
#include "app/records/output_options.h"
#include "ui/queue/queue_pump.h"
#include "ui/queue/render_workspace.h"
#include "ui/queue/kept_frames.h"
#include "ui/queue/render_job_host.h"

#include "support/log_capture.h"
#include "support/process_driver.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

// Drives queue runs by playing the studio's part: a test fills the queue in renderRunState(),
// calls startQueueRun, then reports how a job ended, through queueJobEnded for a child or
// finishQueueJob for a studio render, and that report moves the run on. The fixture's hooks record
// instead of act, so a started child is an index in `started` and a message box a string in
// `boxes`. Run state and hooks are global, which is why the fixture resets both around a test.
// With its hooks the output's extension picks the route: ".png" renders in the studio, anything
// else in a child.
RenderQueueEntry job(std::string name, const fs::path& output) {
    RenderQueueEntry e;
    e.name = std::move(name);
    e.job.output = output;
    e.status = "Ready";
    return e;
}

class QueueRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::freshFolder("queue-run");
        renderRunState() = RenderQueueRunState{};
        // A start request can be held while the scene is incomplete. One test below switches this
        // off, so it is set again for the next.
        setSceneComplete(true);
        QueueRunHooks hooks;
        hooks.needsBatchRenderer = [](const RenderQueueEntry& e) { return e.job.output.extension() != ".png"; };
        hooks.startChild = [this](const RenderQueueEntry& e, std::uint64_t index) {
            // Throwing before the index is recorded keeps this job out of `started`; the
            // exception's text turns up in the end-of-run box.
            if (e.name == "broken") throw std::runtime_error("no program");
            started.push_back(index);
        };
        hooks.messageBox = [this](const std::string& caption, const std::string& text, bool) {
            boxes.push_back(caption + ": " + text);
        };
        hooks.restoreCamera = [this] { ++cameraRestores; };
        setQueueRunHooks(hooks);
    }
    void TearDown() override {
        // The hooks capture `this`, so they must go before the fixture does, or a later call would
        // reach a destroyed object.
        setQueueRunHooks({});
        renderRunState() = RenderQueueRunState{};
    }
    // Statuses in queue order, so one comparison covers the jobs that ran and those that must stay
    // untouched.
    std::vector<std::string> statuses() const {
        std::vector<std::string> s;
        for (const RenderQueueEntry& e : renderRunState().queue) s.push_back(e.status);
        return s;
    }
    fs::path dir;
    std::vector<std::uint64_t> started;
    std::vector<std::string> boxes;
    int cameraRestores = 0;
    // Tests count by the start of a line as well as by its full text: "RENDER QUEUE SUMMARY"
    // matches whatever totals follow.
    test_support::LogCapture log;
};

TEST_F(QueueRun, EveryExistingOutputIsCheckedBeforeAnyIsRenamed) {
    std::ofstream(dir / "a.exr") << "x";
    std::ofstream(dir / "anim.exr") << "x";
    RenderQueueEntry animation = job("anim", dir / "anim.exr");
    // The sequence path makes this entry an animation, whose existing output is not given a number
    // as a still's is.
    animation.sequencePath = dir / "anim.json";
    renderRunState().queue = {job("a", dir / "a.exr"), animation};
    EXPECT_EQ(startQueueRun({}), QueueStart::OutputExists);
    // The still comes first and could have been numbered, but the animation behind it stops the
    // start, so the still must keep its path.
    EXPECT_EQ(renderRunState().queue[0].job.output, dir / "a.exr");
    EXPECT_FALSE(renderRunState().queueRunning);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("A queued output already exists:\n" + (dir / "anim.exr").string()), std::string::npos);

    // Overwrite lifts the check for the animation only; the still has no such leave and moves on
    // to a_001.exr.
    renderRunState().queue[1].job.overwrite = true;
    EXPECT_EQ(startQueueRun({}), QueueStart::Started);
    EXPECT_EQ(renderRunState().queue[0].job.output, dir / "a_001.exr");
    EXPECT_EQ(log.count("RENDER QUEUE EXISTS file=" + (dir / "a.exr").string() + " numbered=" + (dir / "a_001.exr").string()), 1u);
}

TEST_F(QueueRun, JobsRunInTurnAndARefusedJobFailsAlone) {
    RenderQueueEntry upscaled = job("upscaled", dir / "u.exr");
    upscaled.job.upscaleFactor = 2;
    upscaled.job.outputOptions.noiseThreshold = 0.05f;
    RenderQueueEntry off = job("off", dir / "off.exr");
    off.enabled = false;
    RenderQueueEntry saved = job("done", dir / "done.exr");
    saved.status = "Saved";
    // Indices count the whole queue, including jobs that are off or already saved: A is 0,
    // upscaled 1, off 2, B 3, done 4, broken 5 and C 6.
    renderRunState().queue = {job("A", dir / "a.exr"), upscaled, off, job("B", dir / "b.png"), saved,
                              job("broken", dir / "c.exr"), job("C", dir / "c2.exr")};
    ASSERT_EQ(startQueueRun({}), QueueStart::Started);
    EXPECT_EQ(started, (std::vector<std::uint64_t>{0}));
    queueJobEnded(0, true, false);  // A saved: the refused job fails without a child, B renders in the studio
    EXPECT_EQ(started, (std::vector<std::uint64_t>{0}));
    // A studio job is not started on the spot: the run leaves a start request for the studio's
    // loop to pick up.
    EXPECT_TRUE(renderRunState().queueJobInStudio && renderRunState().highQualityStartRequest);
    EXPECT_EQ(renderRunState().currentQueueIndex, 3u);
    // queueJobEnded leaves the saved count alone, so A is entered by hand; finishQueueJob then
    // adds B, which makes the summary's saved=2.
    renderRunState().savedThisRun = 1;
    finishQueueJob(true, false);  // B saved: "broken" cannot start, C starts
    EXPECT_EQ(started, (std::vector<std::uint64_t>{0, 6}));
    queueJobEnded(6, false, false);
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"Saved", "Failed", "Skipped", "Saved", "Saved", "Failed", "Failed"}));
    EXPECT_FALSE(renderRunState().queueRunning);
    // The totals belong to this run and are not read off the statuses: "done" was saved before
    // Start, so three jobs read Saved while saved=2.
    EXPECT_EQ(log.count("RENDER QUEUE SUMMARY saved=2 failed=2 fallback=0"), 1u);
    // The whole run gets a single box, in which each unsaved job has its own paragraph with the
    // reason.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\n\nupscaled: NOT saved. AI upscale does not combine with a render region or a noise "
                            "threshold: switch one of them off."),
              std::string::npos);
    EXPECT_NE(boxes[0].find("\n\nbroken: NOT saved. the batch renderer did not start: no program"), std::string::npos);
}

// An animation's own options come from its sequence file: a noise threshold there with an AI
// upscale is refused as a still's would be, before a child starts or its folder is made.
TEST_F(QueueRun, AnAnimationWhoseOwnOptionsTheBatchRefusesFailsBeforeItsChild) {
    OutputOptions adaptive;
    adaptive.noiseThreshold = 0.05f;
    struct Case {
        const char* name;
        float jobFactor;
        bool jobThreshold;  // the job's own options, which an animation's child is not given
        nlohmann::json sequence;
        bool refused;
    };
    // What counts is the file's threshold together with a factor from either place. A threshold in
    // the job alone does not reach the child, so the last case runs even with a factor of 2.
    const std::vector<Case> cases = {
        {"threshold in the file, factor in the job", 2, false, {{"outputOptions", formatOutputOptions(adaptive)}}, true},
        {"both in the file", 0, false, {{"outputOptions", formatOutputOptions(adaptive)}, {"upscaleFactor", 2}}, true},
        {"threshold in the file, no factor", 0, false, {{"outputOptions", formatOutputOptions(adaptive)}}, false},
        {"threshold in the job only", 2, true, {{"frames", nlohmann::json::array({1})}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted case leaves its job running, since nobody reports its end, so the next Start
        // needs a fresh state.
        renderRunState() = RenderQueueRunState{};
        started.clear();
        boxes.clear();
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        // Only the outer folder exists at this point, so finding "frames" later shows that the run
        // made it.
        RenderQueueEntry animation = job("walk", folder / "frames" / "walk.mp4");
        animation.sequencePath = folder / "walk.json";
        animation.job.upscaleFactor = c.jobFactor;
        if (c.jobThreshold) animation.job.outputOptions = adaptive;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Start reads it.
        std::ofstream(animation.sequencePath) << c.sequence.dump();
        renderRunState().queue = {animation};
        ASSERT_EQ(startQueueRun({}), QueueStart::Started);
        EXPECT_EQ(started.empty(), c.refused);
        EXPECT_EQ(fs::exists(folder / "frames"), !c.refused);
        if (!c.refused) continue;
        EXPECT_EQ(statuses(), std::vector<std::string>{"Failed"});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("walk: NOT saved. AI upscale does not combine with a render region or a noise threshold: "
                                "switch one of them off."),
                  std::string::npos)
            << boxes[0];
    }
}

TEST_F(QueueRun, CancelEndsWithoutSummaryAndStopAndSaveAfterTheJob) {
    renderRunState().queue = {job("A", dir / "a.exr"), job("B", dir / "b.exr"), job("C", dir / "c.exr")};
    ASSERT_EQ(startQueueRun({}), QueueStart::Started);
    // The arguments are index, saved and canceled. A cancel ends the run at once: B and C are not
    // started, and the camera is put back.
    queueJobEnded(0, false, true);
    EXPECT_FALSE(renderRunState().queueRunning);
    EXPECT_EQ(cameraRestores, 1);
    EXPECT_EQ(log.count("RENDER QUEUE SUMMARY"), 0u);

    // The canceled job is not finished for good: a new Start begins with A again, hence the two
    // zeros in `started`.
    ASSERT_EQ(startQueueRun({}), QueueStart::Started);
    // The flag is looked at when the running job ends, so A is still saved and B and C stay Ready
    // for a later run.
    renderRunState().stopQueueAfterJob = true;
    renderRunState().savedThisRun = 1;
    queueJobEnded(0, true, false);
    EXPECT_EQ(started, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(log.count("RENDER QUEUE SUMMARY saved=1 failed=0 fallback=0"), 1u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Saved", "Ready", "Ready"}));
}

// Cancel of an in-studio job whose start request still waits (for the loop, or held until the
// scene is complete) drops the request: the job, removed after, never renders.
TEST_F(QueueRun, ACanceledInStudioJobsWaitingRequestNeverRenders) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held for the scene" : "waiting for the loop");
        renderRunState().queue = {job("job1", dir / "job1.png"), job("job2_long", dir / "job2_long-1.png")};
        renderRunState().queue[1].job.samples = 2000;
        // The first job is already saved, so the run goes straight to the second and its request
        // is the one waiting.
        renderRunState().queue[0].status = "Saved";
        ASSERT_EQ(startQueueRun({}), QueueStart::Started);
        ASSERT_TRUE(renderRunState().queueJobInStudio && renderRunState().highQualityStartRequest);
        if (held) {
            setSceneComplete(false);
            // Plays the studio's loop by hand: it takes the request and, with the scene
            // incomplete, puts it on hold, so Cancel now has to find it in the other place.
            std::optional<RenderJobSpec> request = takeHighQualityStartRequest();
            ASSERT_TRUE(request);
            holdHighQualityRender(std::move(*request));
        }
        finishQueueJob(false, true);  // Cancel
        EXPECT_FALSE(renderRunState().queueRunning);
        renderRunState().queue.clear();  // both jobs removed
        // A complete scene is what a held request waits for, so this would bring back one that
        // Cancel had missed.
        setSceneComplete(true);
        EXPECT_FALSE(renderRunState().highQualityStartRequest);
        EXPECT_FALSE(renderRunState().heldHighQualityRequest);
    }
}

TEST_F(QueueRun, StartRefusals) {
    // An empty queue and one whose enabled jobs are all saved both give NothingToRun; a queue with
    // every job off has its own answer. The callback can still call off a start that has work to
    // do.
    EXPECT_EQ(startQueueRun({}), QueueStart::NothingToRun);
    renderRunState().queue = {job("A", dir / "a.exr")};
    renderRunState().queue[0].enabled = false;
    EXPECT_EQ(startQueueRun({}), QueueStart::NoEnabledJob);
    renderRunState().queue[0].enabled = true;
    EXPECT_EQ(startQueueRun([] { return false; }), QueueStart::Canceled);
    EXPECT_TRUE(started.empty());
    renderRunState().queue[0].status = "Saved";
    EXPECT_EQ(startQueueRun({}), QueueStart::NothingToRun);
}

TEST_F(QueueRun, HeaderCountsEnabledJobs) {
    std::vector<RenderQueueEntry> queue;
    EXPECT_EQ(queueHeaderText(queue), "Render queue");
    queue = {job("A", "/a.png"), job("B", "/b.png")};
    queue[1].enabled = false;
    EXPECT_EQ(queueHeaderText(queue), "Render queue  (1 of 2 enabled)");
}

}  // namespace

namespace {

TEST_F(QueueRun, ResumeRunsTheAnimationAgainKeepingItsFrames) {
    std::vector<std::string> messages;
    // Replaces the fixture's hooks as a whole: here all jobs go to a child, and status messages
    // are collected.
    QueueRunHooks hooks;
    hooks.needsBatchRenderer = [](const RenderQueueEntry&) { return true; };
    hooks.startChild = [this](const RenderQueueEntry&, std::uint64_t index) { started.push_back(index); };
    hooks.statusMessage = [&messages](const std::string& text) { messages.push_back(text); };
    setQueueRunHooks(hooks);
    const fs::path sequence = dir / "walk-1.sequence.json";
    std::ofstream(sequence) << R"({"format":"K4PentraxSequence","frames":[{},{}],"resume":false})";
    RenderQueueEntry animation = job("Animation walk.mp4", dir / "walk.mp4");
    animation.sequencePath = sequence;
    animation.status = "Canceled";
    renderRunState().queue = {job("still", dir / "still.exr"), animation};

    // Neither attempt may start anything: the first names a sequence that is not in the queue, the
    // second comes while a render is active.
    resumeAnimationJob(dir / "other.sequence.json");
    renderRunState().highQualityActive = true;
    resumeAnimationJob(sequence);
    renderRunState().highQualityActive = false;
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(messages, (std::vector<std::string>{"That animation is no longer in the render queue: render it again.",
                                                  "A render is running: resume the animation when it ends."}));

    renderJobHost().resumeAnimation(sequence);  // the card's Resume
    // Only the animation at index 1 starts, although the still before it is Ready as well.
    EXPECT_EQ(started, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(renderRunState().queueRunning);
    EXPECT_EQ(log.count("RENDER QUEUE RESUME index=1 sequence=" + sequence.string()), 1u);
    EXPECT_EQ(messages.back(), "Resuming the animation: frames already rendered are kept.");
    std::ifstream in(sequence);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the resume value flips in the sequence file; the frame list has to come through
    // unchanged.
    EXPECT_NE(text.find("\"resume\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"frames\":[{},{}]"), std::string::npos) << text;
}

TEST(KeptFrames, CountsTheFramesOfOneSequence) {
    const fs::path dir = test_support::freshFolder("kept-frames");
    for (const char* name : {"walk_0001.png", "walk_0002.png", "WALK_0003.PNG", "walk_0004.exr", "walkx_0005.png",
                             "walk_.png", "walk_0006a.png"})
        std::ofstream(dir / name) << "x";
    // The given file sets the pattern: same stem, digits, same extension, in any letter case. That
    // leaves 0001, 0002 and the upper-case 0003; ".exr", "walkx", a missing number and "0006a" do
    // not count.
    EXPECT_EQ(countKeptFrames(dir / "walk_0002.png"), 3u);
    EXPECT_EQ(countKeptFrames(dir / "walk_.png"), 0u);
    // A folder that does not exist counts as no frames and does not throw.
    EXPECT_EQ(countKeptFrames(dir / "gone" / "walk_0001.png"), 0u);
}

TEST_F(QueueRun, AWaitingQueueStartsOnceNothingRenders) {
    RenderQueueEntry saved = job("saved", dir / "a.mp4"), skipped = job("off", dir / "b.mp4"),
                     animation = job("walk", dir / "walk.mp4");
    saved.status = "Saved";
    skipped.enabled = false;
    renderRunState().queue = {saved, skipped};
    renderRunState().pendingQueueStart = true;
    renderJobHost().startWaitingQueue();
    // The wait is over even though there was nothing to run, otherwise the flag would stay set
    // with no job to start.
    EXPECT_FALSE(renderRunState().pendingQueueStart);
    EXPECT_FALSE(renderRunState().queueRunning) << "every enabled job is saved";

    renderRunState().queue.push_back(animation);
    renderRunState().highQualityActive = true;
    startWaitingQueueJob();
    EXPECT_TRUE(started.empty());
    renderRunState().highQualityActive = false;
    startWaitingQueueJob();
    EXPECT_EQ(started, std::vector<std::uint64_t>{2});
    EXPECT_TRUE(renderRunState().queueRunning);
    EXPECT_EQ(log.count("RENDER QUEUE START waiting job"), 1u);

    // An in-studio still outside the queue ends: the waiting queue starts after it.
    renderRunState().queueRunning = false;
    // The run is ended by hand and the job made Ready again, so that the same entry can start a
    // second time, now from the end of a still.
    renderRunState().queue[2].status = "Ready";
    renderRunState().highQualityActive = true;
    renderRunState().pendingQueueStart = true;
    finishQueueJob(true, false);
    wl::Message m;
    while (wl::peekMessage(m, true)) wl::dispatchMessage(m);  // through the pump when there is one
    EXPECT_EQ(started, (std::vector<std::uint64_t>{2, 2}));
    EXPECT_FALSE(renderRunState().pendingQueueStart);
}

// Inside an in-studio render's completion the run's end and a waiting queue wait for the
// pump: the render shows its own result first, then the summary or the next run follows.
TEST_F(QueueRun, TheSummaryAndAWaitingQueueFollowAnInStudioRenderThroughThePump) {
    const auto pump = [] {
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
    };
    // Clears messages left by earlier tests, so that what is handled later comes from this one.
    pump();
    // With this window in place finishQueueJob leaves the run's end to a message; the next job of
    // the same run still starts inside the call.
    ASSERT_NE(createQueuePumpWindow(), 0u);
    renderRunState().queue = {job("A", dir / "a.png"), job("B", dir / "b.png")};
    ASSERT_EQ(startQueueRun({}), QueueStart::Started);
    finishQueueJob(true, false);
    EXPECT_TRUE(renderRunState().queueJobInStudio) << "B renders next, at once";
    finishQueueJob(true, false);
    EXPECT_FALSE(renderRunState().queueRunning);
    EXPECT_TRUE(renderRunState().summaryPending);
    EXPECT_EQ(log.count("RENDER QUEUE SUMMARY"), 0u);
    pump();
    EXPECT_EQ(log.count("RENDER QUEUE SUMMARY saved=2 failed=0 fallback=0"), 1u);
    EXPECT_FALSE(renderRunState().summaryPending);

    // A canceled last job leaves nothing for the pump.
    renderRunState().queue = {job("C", dir / "c.png")};
    ASSERT_EQ(startQueueRun({}), QueueStart::Started);
    finishQueueJob(false, true);
    pump();
    // The count stays at the one summary of the first run.
    EXPECT_EQ(log.count("RENDER QUEUE SUMMARY"), 1u);

    // A still outside the queue ends while an animation waits to start.
    renderRunState().queue = {job("walk", dir / "walk.mp4")};
    renderRunState().highQualityActive = true;
    renderRunState().pendingQueueStart = true;
    finishQueueJob(true, false);
    // The queue must not start inside the still's completion, only once the messages are handled.
    EXPECT_TRUE(started.empty());
    pump();
    EXPECT_EQ(started, std::vector<std::uint64_t>{0});
    EXPECT_FALSE(renderRunState().pendingQueueStart);
    // The window outlives the test unless destroyed, and later runs would then put off their
    // summaries too. The handle has to read 0 again afterwards.
    wl::destroyWindow(queuePumpWindow());
    EXPECT_EQ(queuePumpWindow(), 0u);
}

}  // namespace
