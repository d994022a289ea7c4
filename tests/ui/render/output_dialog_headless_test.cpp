// The render elements and output dialog run headless: its buttons pressed through their
// commands, then OK or Cancel, and what reaches the caller.

#include "ui/render/output_dialog.h"

#include "platform/wl/controls.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <functional>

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

// The light select form: rows assigned to a group keep their selection, and OK writes the text
// and the chosen contribution.
TEST(OutputDialogHeadless, LightSelectFormAssignsSelectedRows) {
    render_output::outputDialogHost() = {};
    OutputOptions options;
    bool kept = false;
    g_action = [&](WindowHandle d) {
        const WindowHandle list = getDlgItem(d, 1160);
        sendMessage(list, LB_SETSEL, 1, 0);
        sendMessage(list, LB_SETSEL, 1, 2);
        setWindowText(getDlgItem(d, 1161), "Key");
        press(d, 1162);
        kept = sendMessage(list, LB_GETSEL, 0, 0) > 0 && sendMessage(list, LB_GETSEL, 2, 0) > 0 &&
               sendMessage(list, LB_GETSEL, 1, 0) == 0;
        sendMessage(getDlgItem(d, 1167), CB_SETCURSEL, 3, 0);
        press(d, 1);
    };
    setTimer(0, 96, 1, [](WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        const WindowHandle d = getActiveWindow();
        if (!d || !getDlgItem(d, 1160) || !isWindowVisible(d)) return;
        killTimer(0, id);
        auto action = std::move(g_action);
        g_action = nullptr;
        if (action) action(d);
    });
    EXPECT_TRUE(render_output::showLightSelectForm(0, options));
    EXPECT_TRUE(kept);
    EXPECT_EQ(options.lightSelect, "Key=sun,emissive");
    EXPECT_EQ(options.lightSelectMode, LightSelectMode::Split);
}

}  // namespace
