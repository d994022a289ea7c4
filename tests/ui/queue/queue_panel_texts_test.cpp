// The render queue panel's rows, a job's summary parts, hover text and card details, size and
// time texts, and the places of its controls.

#include "ui/queue/queue_panel_texts.h"

#include "ui/queue/job_cards.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace render_queue;

// Checks the words and rectangles the queue panel shows: each test builds its input, calls a text
// or layout function and compares the whole result. The entries lean on the job's defaults, 512
// samples at 1920 x 1080, so a changed default shows up in many expected strings at once. Most
// tests walk a table of cases with non-fatal checks, so one wrong row does not hide the next, and
// the message names the failing case. No state passes from one test to another.
TEST(QueuePanelTexts, Rows) {
    RenderQueueEntry still;
    still.name = "Camera 01";
    still.status = "Ready";
    still.job.output = "/r/out.png";
    still.job.timeLimit = 90;
    still.job.elements = {2, 3, 7};
    // A factor a hair above 2 has to read "AI 2x", so the text rounds it instead of printing all
    // its digits.
    still.job.upscaleFactor = 2.00001f;
    EXPECT_EQ(queueRowText(still), "[x] Ready | Camera 01 | 512 samples | 1920 x 1080 | png | 1.5 min | +3 elements | AI 2x");

    RenderQueueEntry animation;
    animation.name = "Walk";
    animation.status = "Skipped";
    animation.enabled = false;
    animation.job.samples = 64;
    animation.job.width = 640;
    animation.job.height = 360;
    animation.job.output = "/r/frames";
    animation.job.timeLimit = 45;
    animation.sequencePath = "/r/walk.json";
    animation.job.upscaleFactor = 1.5f;
    // The gap between two bars is the extension of "/r/frames": the row keeps its place even when
    // it is empty, while a job without elements has no element part at all.
    EXPECT_EQ(queueRowText(animation), "[ ] Skipped | Walk | 64 samples | 640 x 360 |  | 45 s | animation | AI 1.5x");

    const struct {
        double seconds;
        const char* text;
    } limits[] = {{60, "1 min"}, {30, "30 s"}, {0.5, "0.5 s"}, {93, "1.6 min"}, {3600, "60 min"}};
    for (const auto& c : limits) EXPECT_EQ(timeLimitText(c.seconds), c.text) << c.seconds;
    // One side of 0 discards the pair: the height of 5 is not combined with a default width.
    EXPECT_EQ(outputSizeText(0, 5), "1920 x 1080");
}

// A job as its card and hover text describe it: each case changes one setting of a plain
// 512-sample PNG still (the first part is the size, the second the samples).
TEST(QueuePanelTexts, SummaryPartsOfAJob) {
    using Parts = std::vector<std::string>;
    // Builds a new entry for each case, so a setting changed by one case cannot leak into the
    // next.
    const auto plain = [] {
        RenderQueueEntry e;
        e.name = "Camera 01";
        e.status = "Ready";
        e.job.output = "/r/out.png";
        return e;
    };
    // A level is named only with a noise threshold set and a sample count that belongs to a level:
    // 512 samples with 0.04 read "Medium, max 512 samples", 512 without a threshold "512 samples",
    // and 500 with 0.04 "500 samples".
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(RenderQueueEntry&);
        Parts parts;
    } cases[] = {
        {"plain", [](RenderQueueEntry&) {}, {"1920 x 1080", "512 samples", ".png"}},
        {"own size", [](RenderQueueEntry& e) { e.job.width = 640, e.job.height = 360; }, {"640 x 360", "512 samples", ".png"}},
        {"Medium with a noise threshold", [](RenderQueueEntry& e) { e.job.outputOptions.noiseThreshold = 0.04f; },
         {"1920 x 1080", "Medium, max 512 samples", ".png"}},
        {"Low", [](RenderQueueEntry& e) { e.job.samples = 128, e.job.outputOptions.noiseThreshold = 0.5f; },
         {"1920 x 1080", "Low, max 128 samples", ".png"}},
        {"High", [](RenderQueueEntry& e) { e.job.samples = 1024, e.job.outputOptions.noiseThreshold = 0.02f; },
         {"1920 x 1080", "High, max 1024 samples", ".png"}},
        {"Ultra", [](RenderQueueEntry& e) { e.job.samples = 4096, e.job.outputOptions.noiseThreshold = 0.01f; },
         {"1920 x 1080", "Ultra, max 4096 samples", ".png"}},
        {"a threshold away from a level's maximum",
         [](RenderQueueEntry& e) { e.job.samples = 500, e.job.outputOptions.noiseThreshold = 0.04f; },
         {"1920 x 1080", "500 samples", ".png"}},
        {"extension as typed", [](RenderQueueEntry& e) { e.job.output = "/r/Out.TIFF"; }, {"1920 x 1080", "512 samples", ".TIFF"}},
        {"no extension", [](RenderQueueEntry& e) { e.job.output = "/r/frames"; }, {"1920 x 1080", "512 samples", ""}},
        {"everything that applies",
         [](RenderQueueEntry& e) {
             // The order of the expected parts is the summary's own, not that of these
             // assignments: time limit, animation, elements, upscale, depth, layers, alpha.
             e.job.output = "/r/walk.exr";
             e.job.timeLimit = 90;
             e.sequencePath = "/r/walk.json";
             e.job.elements = {2, 3, 7};
             e.job.upscaleFactor = 1.5f;
             e.job.outputOptions.bitDepth = 16;
             e.job.outputOptions.multilayer = true;
             e.job.outputOptions.alpha = AlphaMode::Premultiplied;
         },
         {"1920 x 1080", "512 samples", ".exr", "1.5 min", "animation", "+3 elements", "AI 1.5x", "16-bit", "multi-layer", "alpha"}},
        {"a 32-bit depth and a 2x factor",
         [](RenderQueueEntry& e) { e.job.outputOptions.bitDepth = 32, e.job.upscaleFactor = 2.00001f; },
         {"1920 x 1080", "512 samples", ".png", "AI 2x", "32-bit"}},
    };
    for (const auto& c : cases) {
        RenderQueueEntry e = plain();
        c.change(e);
        EXPECT_EQ(queueJobSummaryParts(e), c.parts) << c.what;
    }
}

TEST(QueuePanelTexts, HoverTextAndCardDetails) {
    RenderQueueEntry e;
    e.name = "Camera 01";
    e.status = "Saved";
    e.job.output = "/r/out.png";
    e.job.outputOptions.noiseThreshold = 0.04f;
    e.job.elements = {2};
    // The tooltip has three lines: the name, the summary parts, then status and output path. The
    // separator has two spaces on each side here but one on the card, and a single element still
    // reads "+1 elements".
    EXPECT_EQ(queueJobTooltipText(e),
              "Camera 01\n1920 x 1080  \u00B7  Medium, max 512 samples  \u00B7  .png  \u00B7  +1 elements\n"
              "Saved  \u00B7  /r/out.png");
    // The card keeps each part on one line (no-break spaces) and drops an empty extension.
    EXPECT_EQ(jobCardDetails(e),
              "1920\u00A0x\u00A01080 \u00B7 Medium,\u00A0max\u00A0512\u00A0samples \u00B7 .png \u00B7 +1\u00A0elements");

    // A job turned off says so whatever its status; the hover text keeps the empty extension.
    e.enabled = false;
    e.job.output = "/r/frames";
    // With the elements gone the empty extension is the last part, so the tooltip's second line
    // ends in a bare separator.
    e.job.elements.clear();
    EXPECT_EQ(queueJobTooltipText(e),
              "Camera 01\n1920 x 1080  \u00B7  Medium, max 512 samples  \u00B7  \nOff  \u00B7  /r/frames");
    EXPECT_EQ(jobCardDetails(e), "1920\u00A0x\u00A01080 \u00B7 Medium,\u00A0max\u00A0512\u00A0samples");
}

TEST(QueuePanelTexts, Layout) {
    // Gives the rectangle of the first control with that name, or an empty vector when the layout
    // has none, which is how a case states that a control is absent.
    const auto place = [](const std::vector<PanelRect>& rects, const char* control) {
        for (const PanelRect& r : rects) {
            if (std::strcmp(r.control, control) == 0) return std::vector<int>{r.x, r.y, r.width, r.height};
        }
        return std::vector<int>{};
    };
    // Both layouts share the same measures and differ in the last two flags alone. With them set
    // the ratio field ends at 1428 + 68 = 1496, where "lock aspect" begins; without them the field
    // is gone and "lock aspect" starts at 1274.
    const std::vector<PanelRect> typed = queuePanelLayout(1600, 800, 331, 663, true, true);
    const std::vector<PanelRect> plain = queuePanelLayout(1600, 800, 331, 663, false, false);
    const struct {
        const std::vector<PanelRect>* layout;
        const char* control;
        std::vector<int> rect;
    } cases[] = {
        {&typed, "queue list", {12, 152, 307, 532}},
        {&typed, "move down", {169, 694, 149, 28}},
        {&typed, "summary", {1241, 128, 343, 48}},
        {&typed, "height field", {1512, 224, 69, 24}},
        {&typed, "aspect ratio field", {1428, 256, 68, 24}},
        {&typed, "lock aspect", {1496, 252, 85, 32}},
        {&plain, "lock aspect", {1274, 252, 309, 32}},
        {&plain, "aspect ratio field", {}},
        {&typed, "element list", {953, 574, 631, 193}},
        {&plain, "element list", {953, 574, 631, 210}},
        {&typed, "ai upscale note", {1207, 444, 377, 22}},
        {&typed, "start", {658, 38, 96, 24}},
        {&typed, "cancel", {760, 38, 64, 24}},
    };
    for (const auto& c : cases) EXPECT_EQ(place(*c.layout, c.control), c.rect) << c.control;
}

}  // namespace

namespace {

TEST(QueuePanelTexts, AspectPresetsSetTheSize) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // The kept side decides the other one: 1920 * 3 / 4 = 1440 for 4:3, and 1080 * 9 / 16 = 607.5
    // for 9:16, which becomes 608.
    const struct {
        int preset;
        Size from, to;
    } cases[] = {
        {2, {1920, 1080}, {1920, 1440}},   // 4:3 keeps the width
        {6, {1920, 1080}, {608, 1080}},    // 9:16 keeps the height, 607.5 made even
        {5, {20, 1080}, {8192, 3456}},     // 21:9 from a width of 20 misses the ratio
        {4, {0, 1080}, {1600, 1600}},      // a side of 0 takes the preset's own size
        {0, {1234, 567}, {1234, 567}},     // custom keeps the size
        {9, {3508, 100}, {3508, 2480}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_queue::aspectPresetSize(c.preset, c.from.first, c.from.second), c.to) << c.preset;
    }
    // Custom takes the ratio of the given sides, 1000 / 500 = 2; a preset ignores them.
    EXPECT_DOUBLE_EQ(render_queue::aspectRatioFor(0, 1000, 500), 2.0);
    EXPECT_DOUBLE_EQ(render_queue::aspectRatioFor(1, 1000, 500), 16.0 / 9.0);
}

}  // namespace

namespace {

TEST(QueuePanelTexts, FinalRenderStatusLine) {
    // Time left is elapsed time per sample times the samples to go: 10000 ms / 100 * 412 = 41200
    // ms, shown as 42 s. In the 40000-sample case it is 15,996,000,000 ms, more than 32 bits hold.
    // Elapsed time is cut to whole seconds, so 900 ms reads 0:00:00.
    const struct {
        std::uint32_t samples, target;
        std::uint64_t ms;
        const char* tail;
    } cases[] = {
        {2, 1000, 5000, "2 / 1000 samples  \u00B7  0:00:05 elapsed  \u00B7  estimating"},   // 3 samples or fewer
        {12, 512, 900, "12 / 512 samples  \u00B7  0:00:00 elapsed  \u00B7  estimating"},    // under a second
        {100, 512, 10000, "100 / 512 samples  \u00B7  0:00:10 elapsed  \u00B7  ~0:00:42 left"},  // 41.2 rounds up
        {10, 40000, 4000000, "10 / 40000 samples  \u00B7  1:06:40 elapsed  \u00B7  ~4443:20:00 left"},
        {512, 512, 1000, "512 / 512 samples  \u00B7  0:00:01 elapsed  \u00B7  saving"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_queue::finalRenderStatusText(c.samples, c.target, c.ms), std::string("FINAL RENDER  \u00B7  ") + c.tail);
    }
}

}  // namespace
