// Editing the render queue from its panel: moving, removing and updating jobs, stills that
// follow a new output file, the AI upscale row and what the job cards and element rows show.

#include "ui/queue/ai_upscale.h"
#include "ui/queue/job_cards.h"
#include "ui/queue/queue_edits.h"

#include "batch/frame_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

// The defaults matter to the tests below: a job built here is "Ready" and has no sequence path, so
// it counts as a waiting still until a test changes one of those traits.
RenderQueueEntry job(const char* name, const char* output, const char* status = "Ready") {
    RenderQueueEntry e;
    e.name = name;
    e.status = status;
    e.job.output = output;
    return e;
}

// The calls share one queue, so each expectation depends on the edits before it. The last argument
// of a move is true for up and false for down, which is why the first row going up and the last
// row going down report no change.
TEST(QueueEdits, MoveRemoveAndApply) {
    std::vector<RenderQueueEntry> q = {job("A", "/r/a.png"), job("B", "/r/b.png"), job("C", "/r/c.png")};
    EXPECT_EQ(moveQueueJob(q, std::nullopt, true).status, "Select a queued job to move.");
    EXPECT_FALSE(moveQueueJob(q, 0, true).changed);
    EXPECT_FALSE(moveQueueJob(q, 2, false).changed);
    // A down move swaps the job with its neighbour, ABC to BAC, and selectRow follows the moved
    // job to row 1.
    const QueueEdit down = moveQueueJob(q, 0, false);
    EXPECT_EQ(down.selectRow, 1u);
    EXPECT_EQ(q[0].name + q[1].name + q[2].name, "BAC");
    // Row 3 is one past the end of three jobs and gets the same kind of refusal as no selection at
    // all.
    EXPECT_EQ(removeQueueJob(q, 3).status, "Select a queued job to remove.");
    EXPECT_TRUE(removeQueueJob(q, 0).changed);
    EXPECT_EQ(q[0].name + q[1].name, "AC");

    EXPECT_EQ(applyRefusal(q, std::nullopt), "Select a queued job before applying output settings.");
    // A sequence path is what makes a job an animation for applyRefusal. Row 0 has none, and its
    // empty answer means that applying is allowed.
    q[1].sequencePath = "/r/walk.json";
    EXPECT_EQ(applyRefusal(q, 1), "Animation jobs keep their settings; use Render animation... to change them.");
    EXPECT_EQ(applyRefusal(q, 0), "");
}

// A card's check box flips the job; only a skipped job turned on becomes ready again.
TEST(QueueEdits, TheCheckBoxTurnsAJobOnOrOff) {
    // The last row holds the status comparison to exact case: "skipped" is turned on but keeps its
    // text, while "Skipped" becomes "Ready". Turning a job off leaves any of these statuses alone.
    const struct {
        bool enabled;
        const char* status;
        bool enabledAfter;
        const char* statusAfter;
    } cases[] = {
        {false, "Skipped", true, "Ready"}, {true, "Skipped", false, "Skipped"}, {false, "Saved", true, "Saved"},
        {false, "Failed", true, "Failed"}, {true, "Ready", false, "Ready"},     {false, "skipped", true, "skipped"},
    };
    for (const auto& c : cases) {
        std::vector<RenderQueueEntry> q = {job("A", "/r/a.png"), job("B", "/r/b.png", c.status)};
        q[1].enabled = c.enabled;
        const QueueEdit edit = toggleQueueJob(q, 1);
        EXPECT_TRUE(edit.changed) << c.status;
        EXPECT_EQ(edit.selectRow, 1u) << c.status;
        EXPECT_EQ(q[1].enabled, c.enabledAfter) << c.status;
        EXPECT_EQ(q[1].status, c.statusAfter) << c.status;
        EXPECT_TRUE(q[0].enabled);
        // With two jobs, row 2 is out of range and must change nothing.
        EXPECT_FALSE(toggleQueueJob(q, 2).changed);
    }
}

// The project refuses outputs that differ in letter case alone, so Apply must too.
TEST(QueueEdits, ApplyRefusesAnOutputThatDiffersOnlyInCase) {
    std::vector<RenderQueueEntry> q = {job("A", "/r/a.png", "Saved"), job("B", "/r/b.png")};
    // Job A starts off and "Saved" so that the end of the test can tell what Apply resets (the
    // status) from what it keeps (the check box and the name).
    q[0].enabled = false;
    RenderJobSpec built;
    built.output = "/r/B.PNG";
    // B.PNG collides with job B's b.png although row 0 is the one being edited. A refusal must
    // leave the old output in place.
    EXPECT_EQ(applyToQueueJob(q, 0, built).status, "Each queued job needs a different output file.");
    EXPECT_EQ(q[0].job.output, "/r/a.png");
    built.output = "/r/A.PNG";  // its own output in another case is fine
    built.samples = 64;
    built.elements = {8};
    const QueueEdit applied = applyToQueueJob(q, 0, built);
    EXPECT_TRUE(applied.changed);
    EXPECT_EQ(q[0].job.output, "/r/A.PNG");
    EXPECT_EQ(q[0].job.samples, 64);
    EXPECT_EQ(q[0].status, "Ready");
    EXPECT_FALSE(q[0].enabled);  // the rest of the job stays
    EXPECT_EQ(q[0].name, "A");
}

TEST(QueueFollowing, FollowedPaths) {
    const fs::path oldOut = "/r/shot.png", newOut = "/n/final.png";
    // A job follows when its folder and extension match the old output and its name is the old
    // stem, alone or with a "-" suffix, in any letter case. The suffix is carried over as written:
    // shot-Camera 2 becomes final-Camera 2. An underscore suffix, another extension, another
    // folder or a shorter name gives no result.
    const struct {
        const char* job;
        const char* result;  // nullptr: no result
    } cases[] = {{"/r/shot.png", "/n/final.png"},
                 {"/R/SHOT.PNG", "/n/final.png"},
                 {"/r/shot-Camera 2.png", "/n/final-Camera 2.png"},
                 {"/r/shot-2.png", "/n/final-2.png"},
                 {"/r/shot_2.png", nullptr},
                 {"/r/shot.exr", nullptr},
                 {"/o/shot.png", nullptr},
                 {"/r/sh.png", nullptr}};
    for (const auto& c : cases) {
        const std::optional<fs::path> r = followedOutputPath(c.job, oldOut, newOut);
        if (c.result) {
            ASSERT_TRUE(r) << c.job;
            EXPECT_EQ(*r, fs::path(c.result));
        } else {
            EXPECT_FALSE(r) << c.job;
        }
    }
    EXPECT_FALSE(followedOutputPath("", oldOut, newOut));

    // A bare file name (a hand-edited project may hold one) lies in the current folder.
    EXPECT_FALSE(followedOutputPath("shot.png", oldOut, newOut));
    // The same kind of bare name does follow once the old output itself lies in the current
    // folder, since both then resolve to one folder.
    const std::optional<fs::path> here = followedOutputPath("shot-2.png", fs::current_path() / "shot.png", newOut);
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, fs::path("/n/final-2.png"));
}

TEST(QueueFollowing, OnlyPendingStillsFollowAndStayApart) {
    std::vector<RenderQueueEntry> q = {job("One", "/r/shot.png"), job("Two", "/r/SHOT.png"), job("Saved", "/r/shot-a.png", "Saved"),
                                       job("Busy", "/r/shot-b.png", "Rendering"), job("Off", "/r/shot-c.png"),
                                       job("Anim", "/r/shot-d.png")};
    // Off and Anim are both "Ready" with matching names, so only the cleared check box and the
    // sequence path can hold them back.
    q[4].enabled = false;
    q[5].sequencePath = "/r/seq.json";
    // An unchanged output file moves nothing, so the queue is still in its starting state for the
    // real call.
    EXPECT_EQ(followQueueOutputs(q, "/r/shot.png", "/r/shot.png").followed, 0u);
    const FollowResult r = followQueueOutputs(q, "/r/shot.png", "/n/final.png");
    EXPECT_EQ(r.followed, 2u);
    EXPECT_EQ(q[0].job.output, "/n/final.png");
    // One and Two differ only in letter case, so both map to /n/final.png. The first takes it and
    // the second is numbered (2) to keep the outputs apart.
    EXPECT_EQ(q[1].job.output, "/n/final (2).png");
    ASSERT_EQ(r.logLines.size(), 2u);
    EXPECT_EQ(r.logLines[1], "RENDER QUEUE FOLLOW job=Two file=/n/final (2).png");
    EXPECT_EQ(r.status, "2 queued images now save to /n");
    for (std::size_t i = 2; i < q.size(); ++i) EXPECT_EQ(q[i].job.output.parent_path(), "/r") << q[i].name;

    std::vector<RenderQueueEntry> one = {job("One", "/r/shot.png")};
    EXPECT_EQ(followQueueOutputs(one, "/r/shot.png", "/n/x.png").status, "1 queued image now saves to /n");

    // A job whose output has no folder neither stops the others nor follows another folder.
    std::vector<RenderQueueEntry> bare = {job("Bare", "a.png"), job("One", "/r/shot.png")};
    const FollowResult past = followQueueOutputs(bare, "/r/shot.png", "/n/x.png");
    EXPECT_EQ(past.followed, 1u);
    EXPECT_EQ(bare[0].job.output, "a.png");
    EXPECT_EQ(bare[1].job.output, "/n/x.png");
}

TEST(AiUpscale, FactorsAndTexts) {
    // The results are positions in the factor menu, where 1 is 2x. Both 2.4 and 2.5 land there,
    // and NaN falls back to the first entry instead of matching nothing.
    const std::pair<float, int> nearest[] = {{1.2f, 0}, {2.4f, 1}, {2.5f, 1}, {3.6f, 3}, {NAN, 0}};
    for (const auto& [f, index] : nearest) EXPECT_EQ(nearestUpscaleFactorIndex(f), index) << f;
    const std::pair<float, bool> set[] = {{1.2f, false}, {2.4f, true}, {2.5f, true}, {3.6f, true}, {NAN, false}};
    for (const auto& [f, on] : set) {
        AiUpscaleRow row;
        // Starts from a factor that none of the inputs is equal to; the row itself begins switched
        // off, so the true cases show that setting a factor can turn it on.
        row.factor = 3;
        setUpscaleFactor(row, f);
        EXPECT_EQ(row.enabled, on) << f;
    }
    AiUpscaleRow row;
    setUpscaleFactor(row, 3.6f);
    EXPECT_EQ(row.factor, 4.0f);
    EXPECT_EQ(upscaleFactorText(1.5f), "1.5x");
    EXPECT_EQ(upscaleFactorText(2.00001f), "2x");

    AiUpscaleRow off;
    // A row that is off ignores its note: the info text says only that it is off. The same note is
    // shown further down, once the row is on.
    off.note = "Off for this image: its light render elements need the full-size render";
    EXPECT_EQ(upscaleInfoText(off, 1), "Off: renders at the output size");
    EXPECT_EQ(upscaleCheckboxText(off), "[ ] AI Upscale");

    AiUpscaleRow on;
    on.enabled = true;
    // The expected texts are built from the planner's own numbers, so a default row must stand for
    // 1920 by 1080 at 2x with 512 samples.
    const batch::UpscalePlanSize plan = batch::upscaleRenderSize(1920, 1080, 2.0f);
    const double r = plan.pixelRatio;
    char expected[96];
    // Mode 0 adds a fixed cost worth 26 samples to the reduced render. With a pixel ratio of 4,
    // that is 512 / (128 + 26), about 3.3x.
    std::snprintf(expected, sizeof expected, "Render size %ux%u, ~%.1fx faster", plan.renderWidth, plan.renderHeight,
                  512.0 / (512.0 / r + 26.0));
    EXPECT_EQ(upscaleInfoText(on, 0), expected);
    // Modes 1 and -1 add a cost proportional to the full render instead. With a ratio of 4, that
    // is 1 / (0.25 + 0.35), about 1.7x.
    std::snprintf(expected, sizeof expected, "Render size %ux%u, ~%.1fx faster", plan.renderWidth, plan.renderHeight,
                  1.0 / (1.0 / r + 0.35));
    EXPECT_EQ(upscaleInfoText(on, 1), expected);
    EXPECT_EQ(upscaleInfoText(on, -1), expected);
    // With no samples the formula would give 0 / 26, yet the text must not promise less than 1.0x.
    on.samples = 0;
    EXPECT_NE(upscaleInfoText(on, 0).find("~1.0x faster"), std::string::npos);
    on.note = off.note;
    EXPECT_EQ(upscaleInfoText(on, 0), off.note);
    setUpscaleOutput(on, 1920, 0, 0);
    // A note takes precedence over the size text, so it has to go before the zero-height fallback
    // can show.
    on.note.clear();
    EXPECT_EQ(upscaleInfoText(on, 0), "Render size = output size");

    const std::vector<std::string> menu = upscaleFactorMenuItems(AiUpscaleRow{});
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[1], "2x\t" + std::to_string(plan.renderWidth) + "x" + std::to_string(plan.renderHeight) + "  (recommended)");
}

TEST(JobCards, CardsSummariesAndFields) {
    RenderQueueEntry e = job("Cam", "/r/a.png", "Saved");
    EXPECT_EQ(jobCardStatusColour(e), kCardHighlight);
    EXPECT_EQ(jobCardNameColour(e, true), kCardHighlight);
    EXPECT_EQ(jobCardNameColour(e, false), kCardWhite);
    e.status = "saved";
    EXPECT_EQ(jobCardStatusColour(e), kCardSecondary);
    e.status = "Failed";
    EXPECT_EQ(jobCardStatusColour(e), kCardFailed);
    // Switching the job off overrides the "Failed" status in text and colour, and the name colour
    // too, even with the flag that gave the highlight above.
    e.enabled = false;
    EXPECT_EQ(jobCardStatusText(e), "Off");
    EXPECT_EQ(jobCardStatusColour(e), kCardSecondary);
    EXPECT_EQ(jobCardNameColour(e, true), kCardDisabledName);
    EXPECT_EQ(jobCardDetails(job("Cam", "/r/a.png")), "1920\u00A0x\u00A01080 \u00B7 512\u00A0samples \u00B7 .png");

    EXPECT_EQ(renderElementsSummary(0), "Render elements: none  \u25BE");
    // Bit n of the mask stands for element n. A single element is named; two or more are only
    // counted.
    EXPECT_EQ(renderElementsSummary(1u << 12), "Render elements: Specular  \u25BE");
    EXPECT_EQ(renderElementsSummary((1u << 2) | (1u << 7)), "Render elements: 2 selected  \u25BE");

    OutputOptions o;
    // Element 8 is written as exr even beside a png, while element 1 takes the output's own
    // extension. With no extension the file type is left out.
    EXPECT_EQ(elementRowRightText(8, "/r/a.png", o), "data  \u00B7  exr");
    EXPECT_EQ(elementRowRightText(1, "/r/a.png", o), "data  \u00B7  png");
    EXPECT_EQ(elementRowRightText(2, "/r/a", o), "light");
    o.multilayer = true;
    EXPECT_EQ(elementRowRightText(2, "/r/a.exr", o), "light  \u00B7  EXR layer");

    // Zero means refused. Leading blanks and a plus sign pass, but trailing text, negatives and
    // anything above 100000 do not.
    const std::pair<const char*, std::uint32_t> sizes[] = {{"1920", 1920}, {" 1920", 1920}, {"1920px", 0}, {"100001", 0},
                                                           {"100000", 100000}, {"-5", 0}, {"", 0}, {"+7", 7}};
    for (const auto& [text, value] : sizes) EXPECT_EQ(readPixelSizeText(text), value) << text;
}

}  // namespace
