// The camera options' vignetting button in the real shell: it is enabled, and a click shows
// the Color correction tab with its Lens effects section open and says where vignetting is.

#include "shell_fixture.h"

#include "studio/shell/shell_state.h"
#include "support/log_capture.h"
#include "ui/states/post/post_panel.h"

namespace {

using namespace shell_test;

struct LensEffectsLinkTest : ShellTest {};

wl::WindowHandle controlOf(int id) {
    for (wl::WindowHandle w : wl::descendantWindows(studio::shellMainWindow()))
        if (wl::getDlgCtrlID(w) == id) return w;
    return 0;
}

bool lensEffectsOpen() {
    const post_panel::PostPanelControls& c = post_panel::postPanel();
    if (!c.panel) return false;
    for (const RolloutSection& s : c.panel->sections)
        if (s.title == "Lens effects") return s.open;
    return false;
}

TEST_F(LensEffectsLinkTest, TheVignettingButtonOpensColorCorrectionAtItsLensEffects) {
    StudioProject p;
    p.scenePath = writeScene("room");
    build(p);
    const wl::WindowHandle button = controlOf(409);
    ASSERT_TRUE(button);
    EXPECT_TRUE(wl::isWindowEnabled(button));
    ASSERT_FALSE(lensEffectsOpen());
    test_support::LogCapture log;
    command(409);
    pump();
    EXPECT_EQ(studio::shellState().leftTab, 1);
    EXPECT_TRUE(lensEffectsOpen());
    EXPECT_TRUE(wl::isWindowVisible(post_panel::postPanelWindow()));
    EXPECT_EQ(log.count("STATUS MESSAGE text=Vignetting is in Color correction > Lens effects."), 1u);
}

}  // namespace
