// The render elements and output dialog run headless: its buttons pressed through their
// commands, then OK or Cancel, and what reaches the caller.

#include "ui/render/output_dialog.h"

#include "app/records/light_select.h"
#include "app/records/output_options.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace wl;

std::function<void(WindowHandle)> g_action;

// Waits for the dialog (its description area, 1141) and hands it to the action.
void dialogTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const WindowHandle d = getActiveWindow();
    if (!d || !getDlgItem(d, 1141) || !isWindowVisible(d)) return;
    killTimer(0, id);
    auto action = std::move(g_action);
    g_action = nullptr;
    if (action) action(d);
}

bool ticked(WindowHandle d, int id) { return sendMessage(getDlgItem(d, id), BM_GETCHECK, 0, 0) == 1; }
void press(WindowHandle d, int id) { sendMessage(d, WM_COMMAND, static_cast<std::uintptr_t>(id), 0); }

bool runDialog(std::uint32_t& mask, OutputOptions& options, std::function<void(WindowHandle)> action) {
    g_action = std::move(action);
    setTimer(0, 95, 1, dialogTimer);
    return render_output::showRenderElementsDialog(0, "/renders/shot.png", mask, options, false);
}

TEST(OutputDialogHeadless, AllLightNoneDefaultsOkAndCancel) {
    OutputOptions stored;
    stored.lightSelect = "auto";
    stored.videoCodec = VideoCodec::Hevc;
    stored.jpegQuality = 80;
    stored.elementVideo = true;

    // All light beside Normals, None, then All light and Defaults, OK.
    std::uint32_t mask = 1u << 7;
    OutputOptions options = stored;
    bool noneCleared = false, videoGreyed = false;
    EXPECT_TRUE(runDialog(mask, options, [&](WindowHandle d) {
        press(d, 1142);
        press(d, 1144);
        noneCleared = !ticked(d, 1107) && !ticked(d, 1102);
        press(d, 1142);
        press(d, 1140);
        videoGreyed = !isWindowEnabled(getDlgItem(d, 1139));
        press(d, 1);
    }));
    EXPECT_TRUE(noneCleared);
    EXPECT_TRUE(videoGreyed);
    EXPECT_EQ(mask, 0x7Cu);  // elements 2..6
    OutputOptions expected;
    expected.videoCodec = VideoCodec::Hevc;  // not shown: kept
    EXPECT_EQ(options, expected);

    // Defaults then Cancel: the caller's options stay, light select included.
    mask = 1u << 7;
    options = stored;
    EXPECT_FALSE(runDialog(mask, options, [](WindowHandle d) {
        press(d, 1140);
        press(d, 2);
    }));
    EXPECT_EQ(options, stored);
    EXPECT_EQ(mask, 1u << 7);

    // OK keeps the still variant's greyed movie box as it was stored.
    EXPECT_TRUE(runDialog(mask, options, [](WindowHandle d) { press(d, 1); }));
    EXPECT_EQ(options, stored);
}

// Runs the light select form with `action` once it is up.
bool runLightSelectForm(OutputOptions& options, std::function<void(WindowHandle)> action) {
    g_action = std::move(action);
    setTimer(0, 96, 1, [](WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        const WindowHandle d = getActiveWindow();
        if (!d || !getDlgItem(d, 1160) || !isWindowVisible(d)) return;
        killTimer(0, id);
        auto action = std::move(g_action);
        g_action = nullptr;
        if (action) action(d);
    });
    return render_output::showLightSelectForm(0, options);
}

std::string listRow(WindowHandle d, int row) {
    std::string text;
    sendMessage(getDlgItem(d, 1160), LB_GETTEXT, static_cast<std::uintptr_t>(row), reinterpret_cast<std::intptr_t>(&text));
    return text;
}

void selectOnly(WindowHandle d, int row) {
    const WindowHandle list = getDlgItem(d, 1160);
    sendMessage(list, LB_SETSEL, 0, -1);
    sendMessage(list, LB_SETSEL, 1, row);
}

// Assigns the selected rows and returns the heading and text of the box that shows, if any
// (copied with Ctrl+C, then the box is closed).
std::string assignAndReadBox(WindowHandle d, const char* group) {
    static bool shown = false;
    shown = false;
    setClipboardText("");
    setWindowText(getDlgItem(d, 1161), group);
    setTimer(0, 97, 1, [](WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        const WindowHandle box = currentMessageBoxWindow();
        if (!box || !isWindowVisible(box)) return;
        killTimer(0, id);
        shown = true;
        injectKey(VK_CONTROL, true);
        injectKeyStroke('C');
        injectKey(VK_CONTROL, false);
        injectKeyStroke(VK_ESCAPE);
    });
    press(d, 1162);
    killTimer(0, 97);
    return shown ? getClipboardText() : std::string();
}

// The light select form: rows assigned to a group keep their selection, and OK writes the text
// and the chosen contribution.
TEST(OutputDialogHeadless, LightSelectFormAssignsSelectedRows) {
    render_output::outputDialogHost() = {};
    OutputOptions options;
    bool kept = false;
    EXPECT_TRUE(runLightSelectForm(options, [&](WindowHandle d) {
        const WindowHandle list = getDlgItem(d, 1160);
        sendMessage(list, LB_SETSEL, 1, 0);
        sendMessage(list, LB_SETSEL, 1, 2);
        setWindowText(getDlgItem(d, 1161), "Key");
        press(d, 1162);
        kept = sendMessage(list, LB_GETSEL, 0, 0) > 0 && sendMessage(list, LB_GETSEL, 2, 0) > 0 &&
               sendMessage(list, LB_GETSEL, 1, 0) == 0;
        sendMessage(getDlgItem(d, 1167), CB_SETCURSEL, 3, 0);
        press(d, 1);
    }));
    EXPECT_TRUE(kept);
    EXPECT_EQ(options.lightSelect, "Key=sun,emissive");
    EXPECT_EQ(options.lightSelectMode, LightSelectMode::Split);
}

// A preset read back from a saved project opens as the preset, even without a light list, and
// OK keeps the word.
TEST(OutputDialogHeadless, LightSelectFormOpensOnAReloadedPreset) {
    render_output::outputDialogHost() = {};
    OutputOptions options = parseOutputOptions(formatOutputOptions(parseOutputOptions("lightselect=AUTO")));
    std::string row;
    EXPECT_TRUE(runLightSelectForm(options, [&](WindowHandle d) {
        row = listRow(d, 0);
        press(d, 1);
    }));
    EXPECT_EQ(row, "Sun\t(preset)");
    EXPECT_EQ(options.lightSelect, "auto");
}

// A name that differs from a group's only in letter case joins that group; a 65th group is
// refused with a box and leaves the assignments as they were.
TEST(OutputDialogHeadless, LightSelectFormJoinsGroupsAndRefusesA65th) {
    render_output::outputDialogHost() = {};
    render_output::outputDialogHost().sceneLights = [] { return std::vector<std::string>(64, "Lamp"); };
    OutputOptions options;
    std::string joined, refused, joinedAfterRefusal, listedAfterRefusal;
    EXPECT_TRUE(runLightSelectForm(options, [&](WindowHandle d) {
        selectOnly(d, 0);
        joined += assignAndReadBox(d, "Key");
        selectOnly(d, 3);  // L0
        joined += assignAndReadBox(d, "key");
        // Sun and L0 in Key, then 63 more sources in groups of their own: 64 groups.
        for (int row = 1; row < 65; ++row) {
            if (row == 3) continue;
            selectOnly(d, row);
            joined += assignAndReadBox(d, ("G" + std::to_string(row)).c_str());
        }
        selectOnly(d, 66);  // L63
        refused = assignAndReadBox(d, "Extra");
        listedAfterRefusal = listRow(d, 66);
        joinedAfterRefusal = assignAndReadBox(d, "g10");
        press(d, 1);
    }));
    EXPECT_EQ(joined, "");
    EXPECT_EQ(refused, "Light select\r\n\r\nLight select takes at most 64 groups.");
    EXPECT_EQ(listedAfterRefusal, "L63  Lamp\t(other)");
    EXPECT_EQ(joinedAfterRefusal, "");
    const std::vector<LightSelectGroup> groups = parseLightSelectGroups(options.lightSelect);
    ASSERT_EQ(groups.size(), 64u);
    EXPECT_EQ(groups[0].name, "Key");
    EXPECT_TRUE(groups[0].sun);
    EXPECT_EQ(groups[0].lightNumbers, std::vector<std::int32_t>{0});
    const auto g10 = std::find_if(groups.begin(), groups.end(), [](const LightSelectGroup& g) { return g.name == "G10"; });
    ASSERT_NE(g10, groups.end());
    EXPECT_EQ(g10->lightNumbers, (std::vector<std::int32_t>{7, 63}));
}

}  // namespace
