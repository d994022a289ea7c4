// The Render animation form on the headless window layer: an empty timeline gets the box and
// no form; typed samples pick the quality level, a format change rewrites the output path, the
// summary follows the range; "Add to queue" queues the job without starting it.
#include "ui/timeline/render_animation_dialog.h"

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/timeline/animation_panel.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The timer callback captures nothing and finds its work in these two, so there can be one wait at
// a time.
std::function<void()> g_action;
std::function<bool()> g_ready;
// Runs the action once the condition holds. It must be called before the dialog is shown, as that
// call returns after the dialog has closed; the timer fires from the dialog's own message loop.
void whenReady(std::function<bool()> ready, std::function<void()> action) {
    g_ready = std::move(ready);
    g_action = std::move(action);
    wl::setTimer(0, 6262, 1, [](wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        if (!g_ready()) return;
        // The timer is stopped and the action moved out before it runs. The action can itself
        // process messages, and a further tick would otherwise run it again.
        wl::killTimer(0, id);
        auto action = std::move(g_action);
        if (action) action();
    });
}
// Recognises the form by the title of the active window, so it stays false while another window is
// in front.
bool formUp() {
    const wl::WindowHandle d = wl::getActiveWindow();
    return d && wl::getWindowText(d) == "Render animation";
}
bool boxUp() { return currentMessageBoxWindow() && wl::isWindowVisible(currentMessageBoxWindow()); }

// Packs a control's notification as WM_COMMAND expects it: the code in the high 16 bits, the
// control id in the low 16, and the control's window as the last argument.
void command(wl::WindowHandle d, int id, std::uint32_t code) {
    wl::sendMessage(d, wl::WM_COMMAND, (static_cast<std::uintptr_t>(code) << 16) | static_cast<std::uintptr_t>(id),
                    static_cast<std::intptr_t>(wl::getDlgItem(d, id)));
}
// Selecting by message does not notify the dialog, as in Win32, so the change is announced by
// hand; without it the form would not react to the new choice.
void choose(wl::WindowHandle d, int id, int index) {
    wl::sendMessage(wl::getDlgItem(d, id), wl::CB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
    command(d, id, wl::CBN_SELCHANGE);
}
int chosen(wl::WindowHandle d, int id) {
    return static_cast<int>(wl::sendMessage(wl::getDlgItem(d, id), wl::CB_GETCURSEL, 0, 0));
}

// A headless screen, a shell window and a render host that records jobs instead of rendering them.
// The hosts and the timeline are shared by the process, so SetUp and TearDown both put them back
// to empty.
class RenderAnimationForm : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::resetInputState();
        wl::registerStandardControls();
        setGlobalUiScale(1.0f);
        main_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(main_, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        wl::showWindow(main_, wl::SW_SHOW);
        setStudioShellWindow(main_);
        font_ = createUiFont();
        setShellUiFont(font_);
        // The cache directory set on the next line lies in this folder, so the form keeps out of
        // the user's own cache.
        folder_ = test_support::freshFolder("render-animation-form");
        ::setenv("HALCYTE_CACHE_DIR", (folder_ / "cache").c_str(), 1);
        timeline::animationPanelHost() = {};
        timeline::animationPanelHost().mainWindow = [this] { return main_; };
        timeline::animationRenderHost() = {};
        // Keeps each entry with its start flag at the same index in both lists.
        timeline::animationRenderHost().queueJob = [this](RenderQueueEntry e, bool start) {
            queued_.push_back(std::move(e));
            started_.push_back(start);
        };
        timeline::animationPanelState().timeline = AnimationTimeline{};
    }
    // The callbacks capture this fixture, so they are cleared before it is destroyed.
    void TearDown() override {
        timeline::animationRenderHost() = {};
        timeline::animationPanelHost() = {};
        timeline::animationPanelState().timeline = AnimationTimeline{};
        ::unsetenv("HALCYTE_CACHE_DIR");
        setStudioShellWindow(0);
        wl::destroyWindow(main_);
    }
    wl::WindowHandle main_ = 0;
    wl::Font font_{};
    fs::path folder_;
    std::vector<RenderQueueEntry> queued_;
    std::vector<bool> started_;
    test_support::LogCapture log_;
};

TEST_F(RenderAnimationForm, AnEmptyTimelineGetsTheBoxAndNoForm) {
    bool boxShown = false;
    // Enter closes the box. Without this prepared action the call below would wait for a key that
    // nobody presses.
    whenReady(boxUp, [&] {
        boxShown = true;
        wl::injectKeyStroke(wl::VK_RETURN);
    });
    timeline::showRenderAnimationDialog();
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(log_.count("RENDER ANIMATION dialog"), 0u);
    EXPECT_TRUE(queued_.empty());
}

TEST_F(RenderAnimationForm, TheFormFollowsTheFieldsAndAddsToTheQueue) {
    // One default camera key is enough for the timeline to count as filled, and the form opens.
    timeline::animationPanelState().timeline.cameraKeys.push_back({});
    std::string summary, pngPath, mp4Path;
    int high = -1, custom = -1;
    // Runs inside the form's message loop, so it stores what it sees and leaves the checks for
    // after the form has closed. The steps build on each other: each one starts from the fields as
    // the last one left them.
    whenReady(formUp, [&] {
        const wl::WindowHandle d = wl::getActiveWindow();
        // 1024 is the sample count of a quality level and selects index 3; 1000 belongs to none
        // and selects index 0.
        wl::setDlgItemText(d, 1020, "1024");
        high = chosen(d, 1023);
        wl::setDlgItemText(d, 1020, "1000");
        custom = chosen(d, 1023);
        wl::setDlgItemText(d, 1002, "150");
        wl::setDlgItemText(d, 1003, "2");
        choose(d, 1010, 0);  // 1920 x 1080
        summary = wl::getDlgItemText(d, 1040);
        wl::setDlgItemText(d, 1032, (folder_ / "out" / "shot.mp4").string());
        // Format 4 is the PNG sequence and 0 the MP4 video. Going there and back shows that the
        // frame pattern is put into the name and taken out again.
        choose(d, 1030, 4);
        pngPath = wl::getDlgItemText(d, 1032);
        choose(d, 1030, 0);
        mp4Path = wl::getDlgItemText(d, 1032);
        choose(d, 1030, 4);
        // Size choice 4 goes with a typed width and height, so it is made before the two fields
        // are filled.
        choose(d, 1010, 4);
        wl::setDlgItemText(d, 1011, "320");
        wl::setDlgItemText(d, 1012, "180");
        wl::setDlgItemText(d, 1002, "9");
        wl::setDlgItemText(d, 1020, "4");
        // Queues the job and closes the form, which lets the call below return.
        command(d, 1050, wl::BN_CLICKED);
    });
    timeline::showRenderAnimationDialog();
    EXPECT_EQ(high, 3);
    EXPECT_EQ(custom, 0);
    // Frames 0 to 150 in steps of 2 are 150 / 2 + 1 = 76, and 76 x 2 / 30 is 5.07 s. The prefix is
    // compared because more text may follow.
    EXPECT_EQ(summary.rfind("76 frames  \xC2\xB7  5.07 s at 30 fps  \xC2\xB7  1920 x 1080  \xC2\xB7  MP4 video (H.264)", 0), 0u)
        << summary;
    EXPECT_EQ(pngPath, (folder_ / "out" / "shot_####.png").string());
    EXPECT_EQ(mp4Path, (folder_ / "out" / "shot.mp4").string());
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_EQ(started_[0], false);
    // The queued path has the frame pattern, as PNG was the last format chosen.
    EXPECT_EQ(queued_[0].job.output, folder_ / "out" / "shot_####.png");
    EXPECT_EQ(queued_[0].job.width, 320u);
    EXPECT_EQ(queued_[0].job.samples, 4);
    // Adding to the queue also remembers the fields, including that the job was not to start at
    // once.
    EXPECT_EQ(timeline::rememberedAnimationSettings().lastFrame, 9);
    EXPECT_EQ(timeline::rememberedAnimationSettings().startNow, false);
}

}  // namespace
