// The environment-source note and choice button in the real Environment tab: collapsed while
// no host is linked, and while the host drives the sky its controls are locked.
#include "environment_fixture.h"
#include "ui/lighting/environment_source_commands.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/lighting/hdri_rows.h"

using namespace env_test;

namespace {

// Finds the handle the fixture made for a word, or 0 if that word has no row.
wl::WindowHandle sharedRowOf(const std::vector<std::pair<int, wl::WindowHandle>>& rows, int word) {
    for (const auto& [w, row] : rows)
        if (w == word) return row;
    return 0;
}

// Reads the flag in the panel's own layout and not the window's state. A window that is in no
// section gives false, the same answer as one that is shown.
bool hiddenInPanel(RolloutPanel& panel, wl::WindowHandle control) {
    for (const RolloutSection& section : panel.sections)
        for (const RolloutControl& c : section.controls)
            if (c.window == control) return c.hidden;
    return false;
}

}  // namespace

TEST_F(EnvironmentTab, TheSourceNoteShowsWhileLinkedAndLocksTheSky) {
    environmentSourceState() = EnvironmentSourceState{};
    bool linked = false;
    // Captured by reference, so the test can connect and disconnect the host after the panel has
    // been built.
    environment_tab::environmentHost().liveLinkConnected = [&] { return linked; };
    environment_tab::environmentHost().liveLinkHostName = [] { return std::string("3ds Max"); };
    settings[lw::sunIntensity] = 0;
    build();
    const wl::WindowHandle button = environment_tab::environmentChoiceButton();
    ASSERT_TRUE(button);
    // Flipping the switch changes nothing by itself. The button and the locks follow only when
    // this refresh asks the host again, which is why it is repeated after each change below.
    environment_tab::refreshEnvironmentSourceTexts();
    EXPECT_TRUE(hiddenInPanel(*c().panel, button));
    const wl::WindowHandle skyRow = sharedRowOf(shared, lw::environmentIntensity);
    const wl::WindowHandle sunRow = sharedRowOf(shared, lw::sunAzimuth);
    EXPECT_TRUE(enabled(skyRow));

    linked = true;
    environment_tab::refreshEnvironmentSourceTexts();
    EXPECT_FALSE(hiddenInPanel(*c().panel, button));
    EXPECT_EQ(text(button), "Environment:  from 3ds Max  \xE2\x96\xBE");
    // Nothing has said yet what the host contains, but the choice is still the host, and that is
    // enough to lock the sky rows and the HDRI buttons. The sun row stays free until the host is
    // known to set a sun.
    EXPECT_FALSE(enabled(skyRow));
    EXPECT_FALSE(enabled(c().turbidityRow));
    EXPECT_TRUE(enabled(sunRow)) << "the host is not known to set the sun";
    const std::vector<wl::WindowHandle> hdri = environment_tab::hdriPanelControls();
    ASSERT_EQ(hdri.size(), 5u);
    for (wl::WindowHandle b : hdri) EXPECT_FALSE(enabled(b)) << text(b);

    // 878 chooses the studio as owner while the link stays up, so the controls come free because
    // of the choice and not because of a lost connection.
    environment_tab::handleEnvironmentSourceCommand(878);
    EXPECT_EQ(status, "Environment set in Halcyte: 3ds Max sun and sky changes are not shown until you choose 3ds Max again.");
    environment_tab::refreshEnvironmentSourceTexts();
    EXPECT_TRUE(enabled(skyRow)) << "the studio owns the sky again";
    EXPECT_TRUE(enabled(hdri.front())) << text(hdri.front());
    EXPECT_EQ(text(button), "Environment:  Halcyte  \xE2\x96\xBE");
    // The callback refers to a local of this test and has to go before the local does, since
    // TearDown still works with the panel afterwards.
    environment_tab::environmentHost().liveLinkConnected = nullptr;
    environmentSourceState() = EnvironmentSourceState{};
}
