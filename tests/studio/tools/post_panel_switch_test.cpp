// The post panel in the headless shell: the viewport's colour-correction switch disables the
// whole panel, and switching back brings the user's grading and the panel back.

#include "tools_fixture.h"

#include "studio/tools/colour_correction.h"
#include "ui/states/post/post_panel.h"

namespace tools_test {

TEST_F(ToolsTest, ColourCorrectionOffDisablesThePostPanelAndOnRestoresTheGrade) {
    build();
    studio::StudioShellState& s = studio::shellState();
    post_panel::PostPanelControls& panel = post_panel::postPanel();
    ASSERT_TRUE(panel.panel);
    s.lighting[lighting::word::gradeHue] = 12;
    s.lighting[lighting::word::curveRedCount] = 2;
    s.lighting[lighting::word::curveRedY0] = 0.3f;
    s.lighting[lighting::word::curveRedX1] = 1;
    s.lighting[lighting::word::curveRedY1] = 1;
    const LightingSettings graded = s.lighting;
    ASSERT_TRUE(wl::isWindowEnabled(panel.lookButton));
    command(866);
    ASSERT_TRUE(studio::colorCorrectionOff());
    EXPECT_EQ(s.lighting[lighting::word::gradeHue], 0);
    for (const RolloutSection& section : panel.panel->sections)
        for (const RolloutControl& control : section.controls)
            EXPECT_FALSE(wl::isWindowEnabled(control.window)) << wl::getWindowText(control.window);
    command(866);
    EXPECT_FALSE(studio::colorCorrectionOff());
    EXPECT_EQ(s.lighting, graded);
    EXPECT_TRUE(wl::isWindowEnabled(panel.lookButton));
    EXPECT_TRUE(wl::isWindowEnabled(panel.curveEditor));
    EXPECT_EQ(wl::getWindowText(panel.lookButton), "Look: Custom  \xE2\x96\xBE");
}

}  // namespace tools_test
