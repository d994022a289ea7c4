// The camera options' "Exposure time" row keys the timeline's shutter list: in a shell built
// for a scene, and in one that opened its scene from the empty studio (whose panels are built
// anew for the scene).
#include "shell_fixture.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/numeric_row.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/keying.h"

namespace {

using namespace shell_test;

// The keyable row that edits the motion blur shutter time, or 0.
wl::WindowHandle exposureTimeRow() {
    for (wl::WindowHandle row : timeline::keyableRows())
        if (wl::isWindow(row) && isNumericRow(row) == &cameras::cameraOptionsPanel().motion.exposure) return row;
    return 0;
}

void keysTheShutter() {
    const wl::WindowHandle row = exposureTimeRow();
    ASSERT_TRUE(row);
    cameras::cameraOptionsPanel().motion.exposure = 0.02f;
    timeline::keyButtonClicked(row, timeline::kExposureTimeChannel, 0);
    const std::vector<ChannelKey>& shutter = timeline::animationPanelState().timeline.shutter;
    ASSERT_EQ(shutter.size(), 1u);
    EXPECT_EQ(shutter[0].value, 0.02f);
}

TEST_F(ShellTest, ExposureTimeRowKeysTheShutterInASceneShell) {
    StudioProject project;
    project.scenePath = writeScene("room").string();
    build(project);
    keysTheShutter();
}

TEST_F(ShellTest, ExposureTimeRowKeysTheShutterAfterTheEmptyStudioOpensAScene) {
    build();
    studio::showEmptyState();
    ASSERT_TRUE(studio::isEmptyStudio());
    StudioProject project;
    project.scenePath = writeScene("room").string();
    studio::rebindShellForScene(camera_, project, 64);
    pump();
    keysTheShutter();
}

}  // namespace
