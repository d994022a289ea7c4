// How a child job's end is told: the kind of card, the file it names, the failure message
// taken from the newest telling output line, the status line and the log line; and the
// status line of a running job.

#include "ui/queue/render_job_finish.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/queue_run.h"
#include "ui/queue/render_workspace.h"

#include "platform/os/process_identity.h"

#include <gtest/gtest.h>

namespace {

using namespace render_queue;
using render_progress_ui::ResultKind;

// Builds a child with a fixed output and log path, which the expected texts below repeat, and
// feeds the lines through the real parser. The reports are thus tested on fields the parser
// filled. The false marks the lines as a direct child's, so no server end line is looked for.
RenderJobChild job(std::initializer_list<const char*> lines) {
    RenderJobChild j;
    j.output = "/r/want.png";
    j.logFile = "/l/render-1.log";
    for (const char* line : lines) parseRenderJobLine(j.lines, line, false);
    return j;
}

TEST(RenderJobEnd, ClassesAndMessages) {
    const std::string stall =
        "The renderer stopped responding: no progress for 9 s, so the job was ended. Render again; if it happens "
        "again, use Feedback > Report a problem.";
    // The fields up to message are what jobEndReport is given; those from kind onward are what it
    // must answer.
    struct Case {
        const char* name;
        RenderJobChild job;
        bool saved, canceled;
        std::string message;
        ResultKind kind;
        std::string file, why, status, log;
    };
    // Built outside the table because job() has no way to set isSequence.
    RenderJobChild animation = job({"SEQUENCE START frames=3"});
    animation.isSequence = true;
    // In "failed" the search goes back from the newest line past RESOLUTION, TEXTURE MEMORY and
    // SAVED to "ERROR disk full", and the passed "last" does not appear. Its SAVED line still sets
    // the path in the log line, /r/x.png, while the card's target stays /r/want.png. In "stalled"
    // the passed message is told, not "PASS 3". A fallback save names the file really written and
    // gives the reason as the card's message.
    const Case cases[] = {
        {"saved", job({"SAVED /r/want.png elapsed_seconds=2"}), true, false, "", ResultKind::Saved, "/r/want.png", "",
         "High-quality image saved: /r/want.png", "RENDER JOB SAVED /r/want.png log=/l/render-1.log"},
        {"saved elsewhere", job({"OUTPUT FALLBACK requested=/r/want.png saved=/p/want.png reason=read-only"}), true, false,
         "", ResultKind::SavedElsewhere, "/p/want.png", "read-only", "High-quality image saved: /p/want.png",
         "RENDER JOB SAVED /p/want.png log=/l/render-1.log"},
        // The newest line that says why: not the saved, texture memory or resolution lines.
        {"failed", job({"ERROR disk full", "SAVED /r/x.png", "TEXTURE MEMORY stage=end", "RESOLUTION 64x36"}), false,
         false, "last", ResultKind::Failed, "", "ERROR disk full",
         "High-quality image render failed: ERROR disk full (log: /l/render-1.log)",
         "RENDER JOB FAILED /r/x.png log=/l/render-1.log"},
        {"failed quietly", job({}), false, false, "", ResultKind::Failed, "",
         "the renderer stopped without a message",
         "High-quality image render failed: the renderer stopped without a message (log: /l/render-1.log)",
         "RENDER JOB FAILED /r/want.png log=/l/render-1.log"},
        {"stalled", job({"PASS 3"}), false, false, stall, ResultKind::Failed, "", stall,
         "High-quality image render failed: " + stall + " (log: /l/render-1.log)",
         "RENDER JOB FAILED /r/want.png log=/l/render-1.log"},
        {"canceled", job({"PASS 3"}), false, true, "", ResultKind::Canceled, "", "",
         "High-quality image render canceled.", "RENDER JOB CANCELED /r/want.png log=/l/render-1.log"},
        {"animation", animation, true, false, "", ResultKind::Saved, "/r/want.png", "", "Animation saved: /r/want.png",
         "RENDER JOB SAVED /r/want.png log=/l/render-1.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobEndReport r = jobEndReport(c.job, c.saved, c.canceled, c.message);
        EXPECT_EQ(r.card.kind, c.kind);
        EXPECT_EQ(r.card.file, c.file);
        EXPECT_EQ(r.card.message, c.why);
        // The wanted path and the log file are checked on failure cards only; the other kinds
        // leave them open here.
        if (c.kind == ResultKind::Failed) {
            EXPECT_EQ(r.card.target, "/r/want.png");
            EXPECT_EQ(r.card.logFile, "/l/render-1.log");
        }
        EXPECT_EQ(r.statusLine, c.status);
        EXPECT_EQ(r.logLine, c.log);
    }
    // The table has no column for the title, so the animation's own wording is checked here.
    EXPECT_EQ(jobEndReport(animation, true, false, "").card.title, "Animation saved");
}

}  // namespace

namespace {

// Runs on the shared host and the shared child slot, so both are set up first and emptied at the
// end.
TEST(RenderJobEnd, TheRunningJobsStatusLine) {
    std::vector<std::string> shown;
    renderJobHost() = RenderJobHost{};
    renderJobHost().setStatusMessage = [&](const std::string& text) { shown.push_back(text); };
    RenderJobChild running = job({"PROGRESS 0.5", "GPU WAIT seconds=12"});
    // 70.5 seconds back shows as 1:10. The half second leaves almost 500 ms for the report to run
    // before the text would turn to 1:11.
    running.startTick = os_process::millisecondsSinceBoot() - 70500;
    activeRenderChild() = std::move(running);
    reportJobProgress(*activeRenderChild());
    reportJobProgress(*activeRenderChild());  // within 500 ms: not rewritten
    // An assertion that stops the test, since shown[0] below needs an element.
    ASSERT_EQ(shown.size(), 1u);
    // The parts are split by a middle dot, written as its two UTF-8 bytes. The GPU wait is the
    // current phase and comes before the percentage, 0.5 as 50%.
    EXPECT_EQ(shown[0],
              "Background render  \xc2\xb7  still  \xc2\xb7  GPU busy (other programs), waiting 12 s  \xc2\xb7  50%  \xc2\xb7  "
              "1:10 elapsed  \xc2\xb7  Esc or Cancel stops it");
    activeRenderChild().reset();
    // The callback holds a reference to the local list, so the host must let go of it before the
    // list is gone.
    renderJobHost() = RenderJobHost{};
}

}  // namespace

namespace {

RenderQueueEntry entry(const char* name, const char* status, bool enabled = true) {
    RenderQueueEntry e;
    e.name = name;
    e.status = status;
    e.enabled = enabled;
    return e;
}

// "job 3/5": the jobs started in this run, then the enabled jobs after it still to render (a
// job "Rendering" with its percentage counts, one plainly "Rendering" or "Saved" does not).
TEST(RenderJobEnd, AQueueJobsPositionStatusLineAndRow) {
    RenderQueueRunState& run = renderRunState();
    run = RenderQueueRunState{};
    // Seen from C at index 2 with three jobs started, D and E are still to render; F is disabled,
    // G is done and H is plainly "Rendering". The count is 3 + 2 = 5. What A and B say plays no
    // part, since the started jobs are counted by jobsStartedThisRun.
    run.queue = {entry("A", "Saved"),      entry("B", "Failed"),  entry("C", "Rendering"),    entry("D", "Ready"),
                 entry("E", "Rendering 40%"), entry("F", "Ready", false), entry("G", "Saved"), entry("H", "Rendering")};
    run.queueRunning = true;
    run.jobsStartedThisRun = 3;
    const QueueJobPosition p = queueJobPosition(2);
    EXPECT_EQ(p.position, 3u);
    EXPECT_EQ(p.count, 5u);
    // Nothing follows the last row, so the count is just the three started jobs.
    EXPECT_EQ(queueJobPosition(7).count, 3u);
    run.jobsStartedThisRun = 0;
    // Before a job is counted as started, the position is still 1, not 0.
    EXPECT_EQ(queueJobPosition(7).position, 1u);
    run.jobsStartedThisRun = 3;

    std::vector<std::string> shown;
    renderJobHost() = RenderJobHost{};
    renderJobHost().setStatusMessage = [&](const std::string& text) { shown.push_back(text); };
    renderJobHost().queueJobProgress = &showQueueJobProgress;  // as the queue run installs it
    RenderJobChild running = job({"PROGRESS 0.5"});
    // Points at C, so the report takes position 3/5 from the run state and writes into that row.
    running.queueIndex = 2;
    running.startTick = os_process::millisecondsSinceBoot() - 5000;
    activeRenderChild() = std::move(running);
    reportJobProgress(*activeRenderChild());
    ASSERT_EQ(shown.size(), 1u);
    // A queue job shows its place in the queue where the background render above shows "still".
    EXPECT_EQ(shown[0], "Background render  \xc2\xb7  job 3/5  \xc2\xb7  50%  \xc2\xb7  0:05 elapsed  \xc2\xb7  Esc or Cancel stops it");
    // The same report also rewrites the row's status, with the percentage added.
    EXPECT_EQ(run.queue[2].status, "Rendering 50%");
    // Within the second the row keeps its text.
    parseRenderJobLine(activeRenderChild()->lines, "PROGRESS 0.75", false);
    reportJobProgress(*activeRenderChild());
    EXPECT_EQ(run.queue[2].status, "Rendering 50%");
    activeRenderChild().reset();
    renderJobHost() = RenderJobHost{};
    run = RenderQueueRunState{};
}

}  // namespace
