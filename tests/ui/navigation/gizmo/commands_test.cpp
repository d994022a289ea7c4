// The gizmo's commands and scripted commands on the fake scene: tool selection and its status
// texts, the settings toggles, reset, and the diagnostic commands' log lines (with the empty
// argument text the menu route gives them).

#include <gtest/gtest.h>

#include "storage/storage_test_support.h"
#include "fake_scene.h"
#include "storage/viewer_settings.h"
#include "support/log_capture.h"
#include "ui/navigation/gizmo/commands.h"

using namespace gizmo_fake;

namespace {

// Binds the gizmo to a fake scene with one object, keyed "chair". The order of members matters:
// env is built from user.env, so user must come first.
struct GizmoCommands : ::testing::Test {
    storage_test::UserFolders user{"gizmo-commands"};
    storage_test::ScopedEnvironment env{user.env};
    FakeScene scene;
    int tool = 0;
    void SetUp() override {
        scene.addObject("chair", 1, translated(0, 0, 0));
        bindFresh(scene);
        // Starts from the scene's own callbacks and replaces the two for the tool, so tests can
        // read the active tool from the fixture.
        SceneAccessCallbacks a = scene.callbacks();
        a.activeTool = [this] { return tool; };
        a.setActiveTool = [this](int t) { tool = t; };
        bindGizmoSceneAccess(a);
    }
};

// The steps build on each other: the selection and the Local axes set early appear in the later
// texts. Interactive commands return 1, scripted ones 2, and an id that is not a gizmo command 0.
TEST_F(GizmoCommands, ToolsTogglesAndResetShowTheirTexts) {
    EXPECT_EQ(handleGizmoCommand(3001, 0), 1);
    EXPECT_EQ(tool, 3);
    EXPECT_EQ(scene.status, "Move (World): click an object or a light gizmo to select it.");
    selectObjectItem(0);
    EXPECT_EQ(handleGizmoCommand(3004, 0), 1);
    EXPECT_EQ(scene.status, "Place (World): drag chair name over a surface (Esc / right click cancels).");
    EXPECT_EQ(handleGizmoCommand(3004, 0), 1);  // the active tool again: navigate
    EXPECT_EQ(tool, 0);
    EXPECT_EQ(scene.status, "Navigate tool.");
    handleGizmoCommand(3005, 0);
    EXPECT_EQ(scene.status, "Transform axes: Local (the object's own axes).");
    handleGizmoCommand(3002, 0);
    EXPECT_EQ(scene.status, "Rotate (Local): drag a handle of chair name (Ctrl: fine, Esc / right click cancels).");
    handleGizmoCommand(3006, 0);
    EXPECT_EQ(scene.status, "Snap to grid on (0.100 m).");
    handleGizmoCommand(3008, 0);
    EXPECT_EQ(scene.status, "Scale snap on (10 %).");
    // The toggles are also stored as settings, in the temporary user folder of the fixture.
    EXPECT_EQ(storage::readViewerSetting("gizmoSpace", "?"), "local");
    EXPECT_EQ(storage::readViewerSetting("snapScale", "?"), "1");
    EXPECT_EQ(handleGizmoCommand(2999, 0), 0);

    // Nothing has been moved yet, so the first reset has only its text to show. After the scripted
    // move the second one must remove the override and bring the scene's matrix back.
    handleGizmoCommand(3012, 0);
    EXPECT_EQ(scene.status, "Reset transform: nothing to reset.");
    handleGizmoCommand(3042, 0, "move 0 0 2");
    handleGizmoCommand(3012, 0);
    EXPECT_TRUE(liveTransformOverrides().objects.empty());
    EXPECT_EQ(scene.world[0][11], 0.0f);
}

TEST_F(GizmoCommands, ScriptedCommandsAnswerInTheLogWithEmptyTextsToo) {
    test_support::LogCapture log;
    EXPECT_EQ(handleGizmoCommand(3045, 0), 2);
    EXPECT_EQ(log.last("GIZMO STATE"),
              "GIZMO STATE tool=0 space=world target=0 name= instances=0 objects=0 lights=0 pivot=0.000,0.000,0.000 "
              "base=0.000,0.000,0.000 screen=400.0,300.0 viewport=800x600");
    // An empty key selects nothing; 4294967295, the largest 32-bit value, stands for no item.
    EXPECT_EQ(handleGizmoCommand(3046, 0), 2);
    EXPECT_EQ(log.last("GIZMO SELECT"), "GIZMO SELECT object= item=4294967295");
    EXPECT_EQ(handleGizmoCommand(3047, 0, "after move"), 2);
    EXPECT_EQ(log.last("GIZMO SNAPSHOT"), "GIZMO SNAPSHOT requested=after move");

    handleGizmoCommand(3046, 0, "chair");
    EXPECT_EQ(log.last("GIZMO SELECT"), "GIZMO SELECT object=chair item=0");
    // Without arguments the drag fails at its beginning, but the tool has already changed to Move
    // (3).
    handleGizmoCommand(3044, 0);
    EXPECT_EQ(tool, 3);
    EXPECT_EQ(log.last("GIZMO DRAG"), "GIZMO DRAG failed=begin handle=");
    // A drag named by offsets from the projected pivot.
    handleGizmoCommand(3044, 0, "move @x 0 0 40 0 4");
    // rfind with position 0 tests for a prefix, leaving the rest of the line free.
    EXPECT_EQ(log.last("GIZMO DRAG").rfind("GIZMO DRAG done mode=move handle=x pivot_screen=400.0,300.0", 0), 0u)
        << log.last("GIZMO DRAG");
    EXPECT_EQ(log.count("GIZMO GESTURE tool=move target=chair name committed=1 steps=4"), 1u);
    // A committed drag leaves an override under the object's key, which the state command then
    // reports in lines of its own.
    ASSERT_NE(liveTransformOverrides().find("chair"), nullptr);
    handleGizmoCommand(3045, 0);
    EXPECT_EQ(log.count("GIZMO OBJECT key=chair delta=1.00000,0.00000,0.00000,"), 1u);
    EXPECT_EQ(log.count("GIZMO INSTANCE id=0 world="), 1u);
}

}  // namespace
