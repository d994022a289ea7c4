// The animation panel's repaint of the side panels, which playback asks for as the timeline
// drives the values they show: the panel windows are invalidated, the viewport and the
// timeline editor are left to their own painting.
#include "shell_fixture.h"
#include "ui/timeline/animation_panel.h"

namespace {

using namespace shell_test;

TEST_F(ShellTest, TheAnimationPanelRepaintsTheSidePanelsOnly) {
    studio::ShellWindows w = build();
    wl::setWindowPos(w.main, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    pump();
    wl::updateAllWindows();
    const studio::StudioShellState& s = studio::shellState();
    const timeline::AnimationPanelState& panel = timeline::animationPanelState();
    ASSERT_TRUE(panel.editor);
    auto pending = [](wl::WindowHandle window) {
        wl::Rect r{};
        return wl::getUpdateRect(window, r) && !r.empty();
    };
    ASSERT_FALSE(pending(s.rightTabs[0]));
    ASSERT_TRUE(timeline::animationPanelHost().repaintPanels);
    timeline::animationPanelHost().repaintPanels();
    EXPECT_TRUE(pending(s.rightTabs[0]));
    EXPECT_TRUE(pending(s.leftTabs[0]));
    EXPECT_FALSE(pending(s.viewport));
    EXPECT_FALSE(pending(panel.editor->window));
}

}  // namespace
