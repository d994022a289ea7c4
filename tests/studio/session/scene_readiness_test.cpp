// When the open scene counts as complete: at the session's opening unless it is a preview a
// progressive load still replaces, a Direct stream, or still being written; once its writer
// ends, unless that writer failed. Completing the scene hands a held final render back to the
// start request; a preview also caps the viewport's samples.

#include "studio/shell/shell_fixture.h"

#include "scene/session_writer.h"
#include "scene/session_writer_registry.h"
#include "studio/session/scene_readiness.h"
#include "studio/session/background.h"
#include "studio/session/shell.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/queue/render_workspace.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ShellTest;

class SceneReadiness : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        build();
        render_queue::renderRunState() = {};
        render_queue::setSceneComplete(false);
        studio::resetSampleLimitIdle();
        studio::viewportSampleLimit() = 0;
        studio::refreshRenderStateText();
    }
    void TearDown() override {
        render_queue::renderRunState() = {};
        render_queue::setSceneComplete(false);
        studio::setSampleCap(0);
        ShellTest::TearDown();
    }
};

TEST_F(SceneReadiness, TheOpeningDecidesAndAPreviewRestsAtItsCap) {
    struct Case {
        const char* name;
        bool attached, direct, complete;
    };
    const Case cases[] = {
        {"ordinary scene", false, false, true},
        {"progressive preview", true, false, false},
        {"Direct stream", false, true, false},
    };
    const fs::path scene = writeScene("ready");
    for (const Case& c : cases) {
        render_queue::setSceneComplete(false);
        render_queue::renderRunState().heldHighQualityRequest = RenderJobSpec{};
        test_support::LogCapture log;
        const studio::SceneReadiness r = studio::openSceneReadiness(scene, c.attached, c.direct);
        EXPECT_EQ(render_queue::isSceneComplete(), c.complete) << c.name;
        EXPECT_FALSE(r.writerRunning) << c.name;
        // A held render goes to the start request exactly when the scene is complete.
        EXPECT_EQ(render_queue::renderRunState().highQualityStartRequest.has_value(), c.complete) << c.name;
        EXPECT_EQ(render_queue::renderRunState().heldHighQualityRequest.has_value(), !c.complete) << c.name;
        EXPECT_EQ(log.count(std::string("SCENE COMPLETE complete=") + (c.complete ? "1" : "0")), 1u) << c.name;
        render_queue::renderRunState() = {};
        // With no limit of its own, only a preview's cap lets the viewport rest.
        studio::enterSampleLimitIdle(studio::kPreviewSampleCap);
        EXPECT_EQ(studio::idleAtSampleLimit(), !c.complete) << c.name;
    }
    // A new cap wakes a viewport resting at the old one.
    ASSERT_TRUE(studio::idleAtSampleLimit());
    studio::openSceneReadiness(scene, false, false);
    EXPECT_FALSE(studio::idleAtSampleLimit());
}

TEST_F(SceneReadiness, TheWritersEndCompletesTheSceneUnlessItFailed) {
    const fs::path scene = writeScene("written");
    std::unique_ptr<StudioShell> shell = makePlainStudioShell(64, 36);

    // A writer whose scene cannot be written ends with its error: the scene stays incomplete
    // and the status line says why.
    session_writer::Job job;
    job.folder = scene.parent_path();
    job.scene = std::make_shared<session_writer::Scene>();
    ASSERT_TRUE(sessionWriterRegistry().start(job.folder, job));
    ASSERT_TRUE(waitForSessionWriter(job.folder, 5000).has_value());
    studio::SceneReadiness r{scene.parent_path(), false, true};
    studio::pollSceneReadiness(r, *shell);
    EXPECT_FALSE(r.writerRunning);
    EXPECT_FALSE(render_queue::isSceneComplete());
    EXPECT_EQ(shell->statusMessage().rfind("Halcyte could not write this scene's files (", 0), 0u) << shell->statusMessage();
    EXPECT_NE(shell->statusMessage().find("): Save scene, Publish and batch renders are not available for it."),
              std::string::npos);

    // A writer that ended well completes the scene, unless a progressive load replaces it.
    for (const bool attached : {true, false}) {
        studio::SceneReadiness done{writeScene(attached ? "preview" : "final").parent_path(), attached, true};
        studio::pollSceneReadiness(done, *shell);
        EXPECT_FALSE(done.writerRunning);
        EXPECT_EQ(render_queue::isSceneComplete(), !attached) << attached;
    }
}

}  // namespace
