// A queued job's values as the render panel shows them when its row is selected.

#include "ui/queue/job_into_panel.h"

#include <gtest/gtest.h>

namespace {

using namespace render_queue;

TEST(JobIntoPanel, FieldsElementsAndSummary) {
    RenderQueueEntry e;
    e.name = "Camera 01";
    e.job.output = "/r/out.png";
    e.job.samples = 300;
    e.job.width = 640;
    e.job.height = 360;
    e.job.timeLimit = 90;
    e.job.elements = {0, 2, 27, 28, 29, 40};
    e.job.upscaleFactor = 2.5f;
    e.job.overwrite = true;
    const JobPanelValues v = jobPanelValues(e);
    EXPECT_EQ(v.samples, "300");
    EXPECT_EQ(v.output, "/r/out.png");
    EXPECT_EQ(v.timeLimitMinutes, "1.5");
    EXPECT_EQ(v.elementMask, (1u << 2) | (1u << 27) | (1u << 28));
    EXPECT_FLOAT_EQ(v.upscaleFactor, 2.5f);
    EXPECT_TRUE(v.overwrite);
    EXPECT_EQ(v.summary, "Camera 01\r\nPerspective  /  640 x 360");

    e.sequencePath = "/r/walk.json";
    e.job.width = e.job.height = 0;
    e.job.timeLimit = 20;
    const JobPanelValues animation = jobPanelValues(e);
    EXPECT_EQ(animation.summary, "Camera 01\r\nAnimation  /  1920 x 1080");
    EXPECT_EQ(animation.timeLimitMinutes, "0.3333333333");
}

// A quality level's own adaptive values are cleared (the level gives them again); any other
// pair, or the pair at other samples, is the job's own and stays.
TEST(JobIntoPanel, QualityLevelAdaptiveValues) {
    const struct {
        std::int32_t samples;
        float threshold;
        std::int32_t minimum;
        bool cleared;
    } cases[] = {{512, 0.04f, 128, true},  {4096, 0.01f, 1024, true}, {512, 0.04f, 64, false},
                 {512, 0.05f, 128, false}, {500, 0.04f, 128, false},  {128, 0.04f, 128, false}};
    for (const auto& c : cases) {
        RenderQueueEntry e;
        e.job.samples = c.samples;
        e.job.outputOptions.noiseThreshold = c.threshold;
        e.job.outputOptions.adaptiveMinSamples = c.minimum;
        const OutputOptions o = jobPanelValues(e).outputOptions;
        EXPECT_EQ(o.noiseThreshold, c.cleared ? 0.0f : c.threshold) << c.samples << " " << c.minimum;
        EXPECT_EQ(o.adaptiveMinSamples, c.cleared ? 0 : c.minimum) << c.samples << " " << c.threshold;
    }
}

}  // namespace
