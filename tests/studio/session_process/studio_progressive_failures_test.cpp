// The steps of a progressive load that may fail, each in a real headless studio: a fake
// (the helper's stand-in, or sgpu's memory faults) fails the step; its log line, its status
// message, and what survives (the preview keeps rendering, or the switch goes on without
// the failed part). The studios run side by side.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "support/live_process.h"
#include "sample_project.h"
#include "support/process_driver.h"
#include "support/progressive_fixture.h"
#include "support/scene_writer.h"
#include "studio_display.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    // What the helper does once the studio has drawn its first frame ("{complete}" is the
    // complete scene).
    std::vector<std::string> play;
    std::vector<std::string> lines;  // in this order
    bool previewStays;
    int switches = -1;  // switches to the complete scene (-1: none when the preview stays, else one)
};

}  // namespace

TEST(StudioProgressiveFailures, EachFailedStepKeepsWhatItShould) {
    const std::string memoryFaults = "budget_mb=70,oom_past_budget=1";
    const std::vector<Case> cases = {
        {"helper failed", {}, {"status --state failed --message \"disk full\""},
         {"STATUS MESSAGE text=Scene preparation failed: disk full; the preview stays open."}, true},
        {"final scene unreadable", {}, {"final {preview}/missing/scene.pgr"},
         {"PROGRESSIVE RESULT faces_applied=0", "PROGRESSIVE SWITCH failed: Project scene cache is missing: ",
          "STATUS MESSAGE text=The prepared scene could not be opened; the preview stays open."},
         true},
        {"background build fails", {{"HALCYTE_FL2_BACKGROUND", "1"}, {"HALCYTE_SGPU_FAULTS", memoryFaults}},
         {"final {complete}"},
         {"FL2 BACKGROUND BUILD started", "FL2 BACKGROUND BUILD failed after ", "PROGRESSIVE SWITCH scene={complete} ",
          "PROGRESSIVE FINAL scene={complete}", "FIRST FRAME scene={complete}"},
         false},
        {"no room for the early scene", {{"HALCYTE_SGPU_FAULTS", memoryFaults}}, {"early {complete}"},
         {"PROGRESSIVE EARLY READY faces_applied=0", "PROGRESSIVE EARLY SWITCH started scene={complete}",
          "FL2 FINAL ASSET ready ms=", "PROGRESSIVE EARLY failed: not built in the background: GPU memory need_mb=",
          "STATUS MESSAGE text=Skipped the intermediate scene: building it next to the preview needs about "},
         true},
        // The complete scene reads, but its own session cannot build it under the budget: the
        // preview comes back without the renderer built for the failed scene, and the helper's
        // announcement of the same scene is not switched to again.
        {"complete scene fails in its session", {{"HALCYTE_SGPU_FAULTS", "oom_past_budget=1,budget_mb=160"}},
         {"final {heavy}"},
         {"PROGRESSIVE SWITCH scene={heavy} ", "SCENE SWITCH FAILED, restoring previous project: ",
          "PROGRESSIVE ATTACH session=", "PROGRESSIVE SWITCH failed: ",
          "STATUS MESSAGE text=The prepared scene could not be opened; the preview stays open."},
         true, 1},
    };
    struct Run {
        fs::path preview, complete, heavy;
        std::unique_ptr<LiveProcess> studio;
        std::string replace(std::string text) const {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{complete}", (complete / "scene.pgr").string()},
                                             {"{heavy}", (heavy / "scene.pgr").string()},
                                             {"{preview}", preview.string()}})
                for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
            return text;
        }
    };
    std::vector<Run> runs(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Run& r = runs[i];
        r.preview = writeSamplePreview(kSampleFolder, "progressive-failure-" + std::to_string(i));
        r.complete = copySampleScene(kSampleFolder, "progressive-failure-complete-" + std::to_string(i));
        r.heavy = freshFolder("progressive-failure-heavy-" + std::to_string(i));
        if (c.play.front().find("{heavy}") != std::string::npos)
            scene_writer::writeScene(r.heavy, scene_writer::makeHeavyGridScene(700));
        std::string error;
        ASSERT_TRUE(runProgressiveStandIn(r.preview, {"attach"}, &error)) << error;
        ASSERT_TRUE(runProgressiveStandIn(r.preview, {"status", "--stage", "materials"}, &error)) << error;
        std::ofstream script(r.preview / "play.txt");
        for (const std::string& step : c.play) script << "0 " << r.replace(step) << "\n";
        script.close();
        const std::string home = freshFolder("progressive-failure-home-" + std::to_string(i));
        ProcessOptions options = headlessStudio(home);
        // What survives each failure is checked to keep rendering: the view samples on, never
        // denoised at rest. It is traced at a quarter of its size, but in the background build
        // that runs out of its 70 MB: there the frame buffers of the full size, the preview's
        // and the build's own, are what fills the budget. (The other budgets fail on what the
        // scenes need: 2 GB for the early scene, 127 MB more than the 83 MB left for the heavy
        // grid's mesh, which the smaller view leaves about 100 MB for.)
        keepEndlessViewportWithoutIdleDenoise(home);
        if (!c.env.contains("HALCYTE_FL2_BACKGROUND")) options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        for (const auto& [key, value] : c.env) options.setEnv[key] = value;
        r.studio = std::make_unique<LiveProcess>(halcyteBinary(),
                                                 std::vector<std::string>{(r.preview / "preview.pstudio").string(), "--offline"},
                                                 options);
    }
    // Each helper plays its part beside its running studio, all of them at once: the studios
    // are apart, so one case's wait is not added to the next one's.
    std::vector<std::unique_ptr<LiveProcess>> helpers(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& r = runs[i];
        ASSERT_TRUE(r.studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
        helpers[i] = std::make_unique<LiveProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{(fs::path(HALCYTE_SOURCE_DIR) / "tests" / "support" / "progressive_standin.py").string(),
                                     r.preview.string(), "play", (r.preview / "play.txt").string()});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Run& r = runs[i];
        SCOPED_TRACE(c.name);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(r.studio->waitForLine(r.replace(line), std::chrono::seconds(60))) << r.replace(line);
        EXPECT_EQ(helpers[i]->finish(), 0);
        // What survives keeps rendering: the preview, or the scene switched to without the failed part.
        for (int s = 0; s < 2; ++s) EXPECT_TRUE(r.studio->waitForLine("VIEWER STATUS ", std::chrono::seconds(30)));
        int switches = 0, faceFailures = 0, previewAdopted = 0;
        for (const std::string& line : r.studio->lines()) {
            switches += line.starts_with("PROGRESSIVE SWITCH scene=");
            faceFailures += line.starts_with("PROGRESSIVE FACES failed: ");
            previewAdopted += line.starts_with("PROGRESSIVE FINAL scene=" + r.preview.string());
        }
        EXPECT_EQ(switches, c.switches >= 0 ? c.switches : c.previewStays ? 0 : 1);
        EXPECT_EQ(previewAdopted, 0) << "the restored preview is no progressive arrival";
        EXPECT_EQ(faceFailures, 0);
        EXPECT_EQ(r.studio->finish(SIGTERM), 0);
    }
}
