// The lighting presets in the headless window layer: the moods on the live settings (the
// user's clouds and geolocation coming back), the grid's painted tiles and clicks, and the
// section's save form, user presets menu and Delete into the trash, driven as a user would.
#include "ui/lighting/lighting_preset_section.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/os/trash.h"
#include "platform/wl/dc.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "preset_fixture.h"
#include "renderer/sky/presets.h"
#include "support/log_capture.h"
#include "ui/lighting/lighting_preset_files.h"
#include "ui/lighting/lighting_preset_grid.h"
#include "ui/rollout_panel.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

using namespace preset_test;
using namespace lighting_presets;
namespace lw = lighting::word;

namespace {

// A shell window whose commands go to the presets' handler, as the shell's chain does.
wl::WindowHandle makeShell() {
    // The low word of wp is the command id. The handler's result travels back through the window
    // procedure, so a caller that sends WM_COMMAND to the shell gets the same number as one that
    // calls the handler directly.
    const wl::WindowHandle w = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        if (m == wl::WM_COMMAND) return static_cast<std::intptr_t>(handleLightingPresetCommand(static_cast<int>(wl::loWord(wp))));
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(w, 50, 50, 700, 700, wl::SWP_NOZORDER);
    wl::showWindow(w, wl::SW_SHOW);
    // This registration is global and outlives the function, so whoever calls makeShell must clear
    // it again once the window is destroyed.
    setStudioShellWindow(w);
    return w;
}

// The one pending step. The timer callback captures nothing, so the condition and the action have
// to wait here. Arming a second step before the first has fired replaces the first.
std::function<void()> g_action;
std::function<bool()> g_ready;
// Arms a step that runs once ready() holds. Menus, the form and the message box are handled inside
// handleLightingPresetCommand, which returns after they close, so the step must be armed before
// that call; the timer then fires while the window is up and drives it.
void whenReady(std::function<bool()> ready, std::function<void()> action) {
    g_ready = std::move(ready);
    g_action = std::move(action);
    wl::setTimer(0, 6161, 1, [](wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        // Not up yet: the timer stays alive and the condition is tested again on the next tick.
        if (!g_ready()) return;
        // The timer is killed before the action runs because the action may call whenReady again
        // with the same id 6161; killing it afterwards would stop the newly armed step.
        wl::killTimer(0, id);
        // Moved into a local first, so that a nested whenReady can assign g_action without
        // destroying the function that is still running.
        auto action = std::move(g_action);
        if (action) action();
    });
}
bool menuUp() { return !themedMenuLevelWindows().empty(); }
// The form is recognised by the caption of the active window, so a changed title would leave the
// armed step waiting.
bool formUp() {
    const wl::WindowHandle d = wl::getActiveWindow();
    return d && wl::getWindowText(d) == "Save lighting preset";
}
bool boxUp() { return currentMessageBoxWindow() && wl::isWindowVisible(currentMessageBoxWindow()); }

// Takes one 8-bit channel out of a 0xRRGGBB colour: 0xC4C6CA with shift 8 gives 0xC6.
std::uint32_t channelOf(std::uint32_t hex, int shift) { return (hex >> shift) & 0xFF; }

}  // namespace

// The steps build on one another: what a preset restores depends on the user's value remembered
// from earlier steps and on whether the setting was touched since, so the order of the calls
// matters.
TEST(LightingPresetMoods, TheUsersCloudsAndGeolocationComeBackAfterAPresetThatChangedThem) {
    FakeStudio studio("preset-moods");
    test_support::LogCapture log;
    studio.lighting[lw::cloudsEnabled] = 0;
    applyBuiltinLightingPreset(2);  // Noon: light clouds keep the user's "off"
    EXPECT_EQ(studio.lighting[lw::cloudsEnabled], 0);
    EXPECT_EQ(studio.lastStatus(), "Lighting preset: Noon (sun, sky and white balance; clouds stay off, Environment > Clouds "
                                   "switches them on; exposure and lights unchanged).");
    EXPECT_EQ(log.last("LIGHTING PRESET Noon"), "LIGHTING PRESET Noon exposure=0 clouds=0 auto_exposure=0");
    // The lookup by name ignores case, and its return value says whether a preset was found.
    EXPECT_TRUE(applyBuiltinLightingPresetByName("OVERCAST"));
    EXPECT_EQ(studio.lighting[lw::cloudsEnabled], 1);
    EXPECT_EQ(studio.lastStatus(), "Lighting preset: Overcast (sun, sky, clouds and white balance; exposure and lights unchanged).");
    applyBuiltinLightingPreset(2);
    EXPECT_EQ(studio.lighting[lw::cloudsEnabled], 0) << "the switch was not touched: the user's choice comes back";
    // Switched off by hand after Overcast: the user's own choice, kept by Noon.
    applyBuiltinLightingPreset(8);
    studio.lighting[lw::cloudsEnabled] = 0;
    applyBuiltinLightingPreset(2);
    EXPECT_EQ(studio.lighting[lw::cloudsEnabled], 0);

    // Geolocation: Night switches it off (plain sky), the next mood brings it back and
    // places the sun from the date and place.
    studio.sun.geolocation = true;
    applyBuiltinLightingPreset(3);  // Afternoon: remembers the user's "on"
    EXPECT_TRUE(studio.sun.geolocation);
    applyBuiltinLightingPresetByName("night");
    EXPECT_FALSE(studio.sun.geolocation);
    EXPECT_EQ(studio.lighting[lw::skyMode], 2);
    applyBuiltinLightingPresetByName("golden HOUR");
    EXPECT_TRUE(studio.sun.geolocation);
    EXPECT_NEAR(studio.lighting[lw::sunElevation], 9, 0.5);
    // An unknown name returns false and leaves no trace in the list of applied names checked next.
    EXPECT_FALSE(applyBuiltinLightingPresetByName("Dusk"));

    // A name is listed once, at its first use: Noon was applied three times above and stands only
    // at the front.
    EXPECT_EQ(appliedLightingPresetNames(), (std::vector<std::string>{"Noon", "Overcast", "Afternoon", "Night", "Golden hour"}));
    EXPECT_EQ(shownLightingPresetName(), "Golden hour");
    // The shown name follows the live settings, not the last preset applied: one degree of sun
    // elevation is enough to lose it, and taking the degree back restores it.
    studio.lighting[lw::sunElevation] += 1;
    EXPECT_EQ(shownLightingPresetName(), "");
    // The label refresh logs what is shown only when it changed.
    log.clear();
    refreshLightingPresetGrid();
    refreshLightingPresetGrid();
    EXPECT_EQ(log.all("LIGHTING PRESET shown="), std::vector<std::string>{"LIGHTING PRESET shown=none"});
    studio.lighting[lw::sunElevation] -= 1;
    refreshLightingPresetGrid();
    EXPECT_EQ(log.last("LIGHTING PRESET shown="), "LIGHTING PRESET shown=Golden hour");
}

// Recomputes the expected colour of one pixel column per tile and compares it exactly, so the
// painter's rounding counts as well as its colours.
TEST(LightingPresetGrid, TilesPaintTheSquaredSkyGradientAndAThirdOfTheHorizonAsGround) {
    setGlobalUiScale(1.0f);
    const int width = 300, height = 240;
    wl::Bitmap bitmap(width, height);
    {
        // The inner scope ends the drawing context before the pixels are read back.
        wl::Dc dc(bitmap, {0, 0}, {0, 0, width, height});
        paintLightingPresetGrid(dc, width, height, -1, -1);
    }
    EXPECT_EQ(bitmap.pixel(width - 1, height - 1), 0x272727u) << "the background";
    for (int i = 0; i < 10; ++i) {
        const sky::BuiltinLightingPreset& p = sky::kBuiltinLightingPresets[static_cast<std::size_t>(i)];
        const wl::Rect tile = lightingPresetTileRect(i, width);
        // Two columns of 148 and a gap of 4 fill the width of 300.
        EXPECT_EQ(tile.width(), 148);
        EXPECT_EQ(tile.height(), 44);
        // Integer division makes the ground 44 / 5 = 8 rows high, which leaves 36 sky rows. A
        // cloud deck over two thirds of them covers rows 0 to 23, and the gradient shows again
        // from row 24.
        const int horizon = tile.bottom - 44 / 5, x = tile.left + 2;
        const std::uint32_t top = p.cardColors[0], low = p.cardColors[1];
        for (int y = tile.top; y < horizon; ++y) {
            // t runs from 0 on the first sky row to 1 on the last, hence the divisor 35 for 36
            // rows. Squaring holds the top colour longer: row 7 has t = 0.2 and s = 0.04, so a
            // channel going from 100 to 210 is 104.4 there, cut to 104.
            const double t = double(y - tile.top) / (horizon - tile.top - 1), s = t * t;
            std::uint32_t expected = 0;
            for (int shift : {16, 8, 0}) {
                const int a = static_cast<int>(channelOf(top, shift)), b = static_cast<int>(channelOf(low, shift));
                expected |= static_cast<std::uint32_t>(static_cast<int>(a + (b - a) * s)) << shift;
            }
            // Overcast's cloud deck covers the upper two thirds of its sky.
            if (p.clouds && p.coverage >= 0.99f && y < tile.top + (horizon - tile.top) * 2 / 3) expected = 0xC4C6CA;
            ASSERT_EQ(bitmap.pixel(x, y), expected) << p.name << " row " << y - tile.top;
        }
        // The channels are divided one by one; dividing the packed colour by 3 would carry the
        // remainder of red into green and that of green into blue.
        const std::uint32_t ground = (channelOf(low, 16) / 3) << 16 | (channelOf(low, 8) / 3) << 8 | channelOf(low, 0) / 3;
        EXPECT_EQ(bitmap.pixel(x, tile.bottom - 1), ground) << p.name;
    }
    EXPECT_EQ(lightingPresetTileAt({150, 10}, width), -1) << "the gap between the columns";
    EXPECT_EQ(lightingPresetTileAt({151, 48}, width), -1) << "the gap between the rows";
    // Tiles are numbered row by row, so the second column of the second row is 1 * 2 + 1 = 3.
    EXPECT_EQ(lightingPresetTileAt({160, 50}, width), 3);
    EXPECT_EQ(lightingPresetTileAt({0, 239}, width), -1);
}

// One continuous session: the preset saved from the Sunset tile is later listed, applied and
// deleted, so the steps cannot be reordered or run alone.
TEST(LightingPresetSection, ASavedPresetIsTickedInTheMenuAndDeleteLeavesItInTheTrash) {
    FakeStudio studio("preset-section");
    setGlobalUiScale(1.0f);
    const wl::WindowHandle shell = makeShell();
    {
        // The panel lives in an inner scope, so it is gone before its parent window is destroyed
        // at the end.
        RolloutPanel panel(shell);
        panel.move(0, 0, 320, 600);
        buildLightingPresetSection(panel);
        ASSERT_EQ(panel.sections.size(), 1u);
        EXPECT_EQ(panel.sections[0].title, "Lighting presets");
        ASSERT_EQ(panel.sections[0].controls.size(), 3u);
        EXPECT_EQ(wl::getClassName(panel.sections[0].controls[0].window), "K4LightingPresetGrid");
        EXPECT_EQ(panel.sections[0].controls[0].height, 240);
        EXPECT_EQ(wl::getWindowText(lightingPresetSaveButton()), "Save current as preset...");
        EXPECT_EQ(wl::getWindowText(lightingPresetUserButton()), "User presets  \u25BE");

        // A click on the Sunset tile applies it through the shell.
        const wl::WindowHandle grid = panel.sections[0].controls[0].window;
        const wl::Rect sunset = lightingPresetTileRect(5, 300);
        // The release of the button alone applies a tile; no press has to come first. The point is
        // relative to the grid window.
        wl::sendMessage(grid, wl::WM_LBUTTONUP, 0, wl::makePointParam(sunset.left + 20, sunset.top + 20));
        EXPECT_EQ(shownLightingPresetName(), "Sunset");

        // The menu without presets: the greyed hint, a greyed Delete and the folder.
        whenReady(menuUp, [] { wl::injectKeyStroke(wl::VK_ESCAPE); });
        // The result is 2 even though Escape chose nothing: it does not tell whether the user
        // picked an entry.
        EXPECT_EQ(handleLightingPresetCommand(kUserPresetsCommand), 2);
        // A second menu is built just to be read. The caller owns it and destroys it; the items
        // read from it stay usable afterwards.
        wl::MenuHandle menu = buildUserPresetsMenu();
        std::vector<ThemedMenuItem> items = readThemedMenuItems(menu);
        wl::destroyMenu(menu);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].label, "(no user presets yet: Save current as preset...)");
        EXPECT_TRUE(items[0].disabled);
        EXPECT_TRUE(items[2].disabled);
        EXPECT_EQ(items[3].label, "Open presets folder");

        // Save: the form proposes "Sunset (mine)"; Save keeps it.
        std::string proposed;
        // Capturing proposed by reference works because the step runs inside the command call
        // below, while the variable is still in scope.
        whenReady(formUp, [&] {
            const wl::WindowHandle d = wl::getActiveWindow();
            proposed = wl::getDlgItemText(d, 100);
            // The same command that the Save button gives; control 100, read just before, holds
            // the name.
            wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
        });
        EXPECT_EQ(handleLightingPresetCommand(kSavePresetCommand), 2);
        EXPECT_EQ(proposed, "Sunset (mine)");
        const fs::path saved = studio.folder() / "Sunset (mine).hpreset";
        EXPECT_TRUE(fs::is_regular_file(saved));
        EXPECT_EQ(studio.lastStatus(), "Lighting preset saved: Sunset (mine) (" + studio.folder().string() + ").");
        // The shown name passes from Sunset to the saved preset although the test changed no
        // setting in between: when both match, the user's preset is the one shown.
        EXPECT_EQ(shownLightingPresetName(), "Sunset (mine)");

        // A name of dots and spaces saves nothing.
        const std::size_t statusCount = studio.status.size();
        whenReady(formUp, [] {
            const wl::WindowHandle d = wl::getActiveWindow();
            wl::setDlgItemText(d, 100, ". . ");
            wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
        });
        EXPECT_EQ(handleLightingPresetCommand(kSavePresetCommand), 2);
        // No new status text at all: neither a saved message nor a complaint about the name.
        EXPECT_EQ(studio.status.size(), statusCount);

        // The menu lists it with a check mark, and in the Delete submenu.
        whenReady(menuUp, [] { wl::injectKeyStroke(wl::VK_ESCAPE); });
        EXPECT_EQ(handleLightingPresetCommand(kUserPresetsCommand), 2);
        menu = buildUserPresetsMenu();
        items = readThemedMenuItems(menu);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].label, "Sunset (mine)");
        // The same first preset has two ids, 1920 to apply it and 1970 in the Delete submenu.
        EXPECT_EQ(items[0].id, 1920u);
        EXPECT_TRUE(items[0].checked);
        EXPECT_FALSE(items[2].disabled);
        // An ASSERT, because the next line reads the submenu through this handle, and does so
        // while the parent menu still exists.
        ASSERT_NE(items[2].submenu, 0u);
        const std::vector<ThemedMenuItem> removal = readThemedMenuItems(items[2].submenu);
        wl::destroyMenu(menu);
        ASSERT_EQ(removal.size(), 1u);
        EXPECT_EQ(removal[0].id, 1970u);

        // Applying it from the menu after a change brings its values back.
        const float elevation = studio.lighting[lw::sunElevation];
        // Moves the sun away from the saved value, so that the comparison below can succeed only
        // if the preset was really applied.
        studio.lighting[lw::sunElevation] = 60;
        whenReady(menuUp, [] {
            wl::injectKeyStroke(wl::VK_DOWN);
            wl::injectKeyStroke(wl::VK_RETURN);
        });
        EXPECT_EQ(handleLightingPresetCommand(kUserPresetsCommand), 2);
        // Compared exactly: the elevation must survive being written to the file and read back
        // without any rounding.
        EXPECT_EQ(studio.lighting[lw::sunElevation], elevation);
        EXPECT_EQ(studio.lastStatus(), "Lighting preset: Sunset (mine) (user preset).");

        // Delete ▸ Sunset (mine), Yes: the file is in the trash with its info.
        whenReady(menuUp, [&] {
            // The first Down lands on the preset, the second on Delete at index 2, so the entry at
            // index 1 is passed over. Right opens the submenu and Return takes its first entry.
            wl::injectKeyStroke(wl::VK_DOWN);
            wl::injectKeyStroke(wl::VK_DOWN);
            wl::injectKeyStroke(wl::VK_RIGHT);
            wl::injectKeyStroke(wl::VK_RETURN);
            // Armed from inside the running step, since the message box appears only after the
            // menu choice. Return then accepts its default answer.
            whenReady(boxUp, [] { wl::injectKeyStroke(wl::VK_RETURN); });
        });
        EXPECT_EQ(handleLightingPresetCommand(kUserPresetsCommand), 2);
        EXPECT_FALSE(fs::exists(saved));
        EXPECT_TRUE(fs::is_regular_file(studio.trash / "files" / "Sunset (mine).hpreset"));
        std::ifstream info(studio.trash / "info" / "Sunset (mine).hpreset.trashinfo");
        std::string header, path;
        std::getline(info, header);
        std::getline(info, path);
        EXPECT_EQ(header, "[Trash Info]");
        // The path is compared in the encoded form used by trash info files, as the file name
        // contains spaces.
        EXPECT_EQ(path, "Path=" + os_trash::trashInfoPathText(saved));

        // Open presets folder: the desktop opener gets the folder.
        whenReady(menuUp, [] {
            // With nothing selected yet, Up goes to the last entry, the presets folder.
            wl::injectKeyStroke(wl::VK_UP);
            wl::injectKeyStroke(wl::VK_RETURN);
        });
        EXPECT_EQ(handleLightingPresetCommand(kUserPresetsCommand), 2);
        // Comparing the whole list also shows that no earlier step opened anything.
        EXPECT_EQ(studio.opened, std::vector<std::string>{studio.folder().string()});
    }
    wl::destroyWindow(shell);
    // Without this the global registration would keep the handle of a destroyed window for the
    // tests that follow.
    setStudioShellWindow(0);
}
