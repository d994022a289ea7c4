// The render panel's fields checked and turned into a job: each refusal's sentence and box,
// the size, time limit, elements, quality levels and AI upscale, the refusal of settings the
// batch renderer would turn down; and which jobs render in the studio.

#include "ui/queue/high_quality_job.h"

#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

// Only the output is set, so every other field keeps its default. Those defaults have to be
// acceptable on their own: the numbering test below builds a job from this panel unchanged, and
// the refusal table relies on them to trip one rule at a time.
HighQualityPanel panel(const fs::path& output) {
    HighQualityPanel p;
    p.output = output.string();
    return p;
}

// Each row starts from a fresh panel and spoils it in one way, so the sentence that comes back
// belongs to that edit. The rows cover zero, trailing letters, a number too long for an integer, a
// fraction, values one past the limit and a name that is only an extension.
TEST(HighQualityJob, RefusedFieldsNameTheirRule) {
    const fs::path dir = test_support::freshFolder("hq-job-fields");
    std::ofstream(dir / "taken.png") << "x";
    const std::string sizeRule = "Choose a width and height from 16 to 8192 pixels.";
    const struct {
        // A plain function pointer is enough because the lambdas capture nothing; the test folder
        // reaches them as the second argument.
        void (*edit)(HighQualityPanel&, const fs::path&);
        const char* caption;
        std::string message;
    } cases[] = {
        {[](HighQualityPanel& p, const fs::path&) { p.samples = "0"; }, "High-quality render",
         "Choose a sample count from 1 to 1,000,000."},
        {[](HighQualityPanel& p, const fs::path&) { p.samples = "12x"; }, "High-quality render",
         "Choose a sample count from 1 to 1,000,000."},
        {[](HighQualityPanel& p, const fs::path&) { p.samples = "99999999999999999999"; }, "High-quality render",
         "Choose a sample count from 1 to 1,000,000."},
        {[](HighQualityPanel& p, const fs::path&) { p.width = "100.5"; }, "High-quality render", sizeRule},
        {[](HighQualityPanel& p, const fs::path&) { p.height = "8193"; }, "High-quality render", sizeRule},
        {[](HighQualityPanel& p, const fs::path&) { p.width = "nan"; }, "High-quality render", sizeRule},
        {[](HighQualityPanel& p, const fs::path&) { p.timeLimitMinutes = "1441"; }, "High-quality render",
         "Choose a time limit from 0 (off) to 1440 minutes."},
        {[](HighQualityPanel& p, const fs::path&) { p.output.clear(); }, "High-quality output",
         "Choose an output file (PNG, JPEG, TIFF, EXR...) before starting."},
        {[](HighQualityPanel& p, const fs::path& d) { p.output = (d / "out.webp").string(); }, "High-quality output",
         "High-quality output must be a .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga file."},
        {[](HighQualityPanel& p, const fs::path& d) { p.output = (d / ".png").string(); }, "High-quality output",
         "High-quality output must be a .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga file."},
        {[](HighQualityPanel& p, const fs::path&) {
             // The threshold is typed in by the user here, and that is what clashes. One that
             // would only come from a quality level is left out of an upscaled job without a
             // refusal, as FieldsBecomeTheJob shows.
             p.upscaleFactor = 2;
             p.outputOptions.noiseThreshold = 0.05f;
         },
         "High-quality render", "AI upscale does not combine with a render region or a noise threshold: switch one of them off."},
        {[](HighQualityPanel& p, const fs::path&) {
             // The region's last value is false, and the pair is refused all the same.
             p.upscaleFactor = 2;
             p.region = RenderRegion{0.1f, 0.1f, 0.5f, 0.5f, false};
         },
         "High-quality render", "AI upscale does not combine with a render region or a noise threshold: switch one of them off."},
    };
    for (const auto& c : cases) {
        HighQualityPanel p = panel(dir / "out.png");
        c.edit(p, dir);
        // A refusal comes back as a result with no job but with a caption and a message, so
        // callers must test the job before using it.
        const HighQualityJobResult r = buildHighQualityJob(p, {}, {}, true);
        EXPECT_FALSE(r.job) << c.message;
        EXPECT_EQ(r.caption, c.caption) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

// The number goes between the stem and the extension: taken.png exists, so the job gets
// taken_001.png. The name changes only when the file exists, overwrite is off and the last
// argument is true; the final two checks switch off one of the latter conditions at a time.
TEST(HighQualityJob, ExistingOutputIsNumberedUnlessOverwriting) {
    const fs::path dir = test_support::freshFolder("hq-job-numbered");
    std::ofstream(dir / "taken.png") << "x";
    HighQualityPanel p = panel(dir / "taken.png");
    HighQualityJobResult r = buildHighQualityJob(p, {}, {}, true);
    ASSERT_TRUE(r.job);
    EXPECT_EQ(r.job->output, dir / "taken_001.png");
    // The log line carries both the wanted path and the one used.
    EXPECT_EQ(r.logLine, "RENDER OUTPUT NUMBERED wanted=" + (dir / "taken.png").string() + " file=" +
                             (dir / "taken_001.png").string());
    p.overwrite = true;
    EXPECT_EQ(buildHighQualityJob(p, {}, {}, true).job->output, dir / "taken.png");
    p.overwrite = false;
    // With overwrite off again, the false last argument alone keeps the wanted name, although the
    // file is still there.
    EXPECT_EQ(buildHighQualityJob(p, {}, {}, false).job->output, dir / "taken.png");
}

// One panel is built three times with changes in between, so each block inherits the fields set
// before it. The environment variable is cleared first to keep the outcome for an upscale with
// elements independent of the shell running the test.
TEST(HighQualityJob, FieldsBecomeTheJob) {
    ::unsetenv("HALCYTE_UPSCALE_WITH_ELEMENTS");
    LiveScene live;
    live.documentFolder = "/scenes/hall";
    HighQualityPanel p;
    // The outer spaces and the quotes are stripped before the path is judged relative; it is then
    // joined to the document folder, giving /scenes/hall/shots/hall.png.
    p.output = " \"shots/hall.png\" ";
    // Minutes in the panel become seconds in the job: 0.5 × 60 = 30.
    p.timeLimitMinutes = "0.5";
    p.width = "1280";
    p.height = "720";
    // Bit n of the mask stands for element n, so bits 2 and 7 become the list {2, 7}.
    p.elementMask = (1u << 2) | (1u << 7);
    HighQualityJobResult r = buildHighQualityJob(p, live, {}, true);
    ASSERT_TRUE(r.job) << r.message;
    EXPECT_EQ(r.outputField, "/scenes/hall/shots/hall.png");
    EXPECT_EQ(r.job->timeLimit, 30.0);
    EXPECT_EQ(r.job->width, 1280u);
    EXPECT_EQ(r.job->elements, (RenderElementList{2, 7}));
    EXPECT_EQ(r.job->outputOptions.noiseThreshold, 0.04f);  // Medium at 512 samples
    EXPECT_EQ(r.job->outputOptions.adaptiveMinSamples, 128);

    // This equals the size of the live scene, which the test leaves at its default, so the job
    // stores no size of its own.
    p.width = "1920";
    p.height = "1080";
    p.samples = "4096";
    p.upscaleFactor = 2;
    p.elementMask = 0;
    r = buildHighQualityJob(p, live, {}, true);
    EXPECT_EQ(r.job->width, 0u);  // the project size is stored as 0 x 0
    EXPECT_EQ(r.job->upscaleFactor, 2.0f);
    EXPECT_EQ(r.job->outputOptions.noiseThreshold, 0.0f);  // no level with an upscale factor
    p.elementMask = 1u << 2;                               // lighting needs the full-size render
    // An upscale factor together with this element is not refused: the factor is dropped to 0.
    // With no upscale left, the quality level applies again and 4096 samples bring its threshold
    // back.
    r = buildHighQualityJob(p, live, {}, true);
    EXPECT_EQ(r.job->upscaleFactor, 0.0f);
    EXPECT_EQ(r.job->outputOptions.noiseThreshold, 0.01f);  // Ultra
}

// Every row changes one thing in a plain still that can render in the studio, so a true answer is
// due to that change alone.
TEST(HighQualityJob, WhichJobsNeedTheBatchRenderer) {
    ::unsetenv("HALCYTE_ELEMENT_PASSES");
    const struct {
        const char* what;
        void (*edit)(RenderQueueEntry&);
        // The expected answer: true when the job must go to the batch renderer.
        bool child;
    } cases[] = {
        {"plain still", [](RenderQueueEntry&) {}, false},
        {"light elements", [](RenderQueueEntry& e) { e.job.elements = {2, 3}; }, false},
        {"the project size spelled out", [](RenderQueueEntry& e) { e.job.width = 1920, e.job.height = 1080; }, false},
        {"adaptive sampling", [](RenderQueueEntry& e) { e.job.outputOptions.noiseThreshold = 0.04f; }, false},
        {"hidden objects as now", [](RenderQueueEntry& e) { e.job.hiddenObjects = std::vector<std::string>{"b", "a"}; }, false},
        {"a separate pass", [](RenderQueueEntry& e) { e.job.elements = {2, 7}; }, true},
        {"an animation", [](RenderQueueEntry& e) { e.sequencePath = "/q/seq.json"; }, true},
        {"another size", [](RenderQueueEntry& e) { e.job.width = 640, e.job.height = 360; }, true},
        {"a time limit", [](RenderQueueEntry& e) { e.job.timeLimit = 30; }, true},
        {"AI upscale", [](RenderQueueEntry& e) { e.job.upscaleFactor = 2; }, true},
        {"sample density", [](RenderQueueEntry& e) { e.job.outputOptions.sampleDensity = true; }, true},
        {"a cropped region", [](RenderQueueEntry& e) { e.job.region = RenderRegion{0, 0, 0.5f, 0.5f, true}; }, true},
        {"EXR", [](RenderQueueEntry& e) { e.job.output = "/q/out.EXR"; }, true},
        {"other hidden objects", [](RenderQueueEntry& e) { e.job.hiddenObjects = std::vector<std::string>{"a"}; }, true},
        {"other light overrides", [](RenderQueueEntry& e) { e.job.lightOverrides = std::vector<LightOverride>(1); }, true},
    };
    LiveScene live;
    // The row that hides the same objects lists them as b, a, so the comparison must ignore order;
    // hiding only a differs from the scene and needs the batch renderer.
    live.hiddenObjects = {"a", "b"};
    for (const auto& c : cases) {
        RenderQueueEntry e;
        // The upper-case extension checks that PNG is recognised in any case. It is set before the
        // edit runs, so the EXR row can replace it.
        e.job.output = "/q/out.PNG";
        c.edit(e);
        EXPECT_EQ(needsBatchRenderer(e, live), c.child) << c.what;
    }
    // Element 2 renders in the studio by default, like the light elements row above. With the
    // variable set to SEPARATE the same kind of job needs the batch renderer.
    RenderQueueEntry light;
    light.job.output = "/q/out.png";
    light.job.elements = {2};
    ::setenv("HALCYTE_ELEMENT_PASSES", "SEPARATE", 1);
    // The loop above has already called this function with the variable unset, so the value has to
    // be read at each call and not remembered from the first.
    EXPECT_TRUE(needsBatchRenderer(light, live));
    ::unsetenv("HALCYTE_ELEMENT_PASSES");
}

}  // namespace
