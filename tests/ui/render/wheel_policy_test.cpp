// The mouse-wheel policy: which controls count as value controls, where a wheel turn over
// one goes (its rollout panel, else its parent), Ctrl, windows of other threads, and the one
// hook per thread.

#include "ui/render/wheel_policy.h"

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/numeric_row.h"
#include "ui/rollout_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

namespace wp = wheel_policy;

std::intptr_t plain(wl::WindowHandle h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return wl::defWindowProc(h, m, w, l); }

// A window with a rollout panel holding a section with a numeric row and a slider, and a combo
// box (with a row inside) and a list outside the panel.
struct Fixture {
    float value = 1;
    wl::WindowHandle top = 0, panel = 0, row = 0, slider = 0, combo = 0, comboEdit = 0, list = 0, box = 0;
    std::unique_ptr<RolloutPanel> rollout;
    Fixture() {
        wl::useHeadlessBackend({0, 0, 1920, 1080});
        wl::registerStandardControls();
        const std::uint32_t child = wl::WS_CHILD | wl::WS_VISIBLE;
        top = wl::createWindow(plain);
        wl::setWindowPos(top, 0, 0, 800, 600, wl::SWP_NOZORDER);
        wl::showWindow(top, wl::SW_SHOW);
        rollout = std::make_unique<RolloutPanel>(top);
        panel = rollout->window;
        wl::setWindowPos(panel, 0, 0, 300, 600, wl::SWP_NOZORDER);
        wl::showWindow(panel, wl::SW_SHOW);
        box = wl::createWindow(plain, panel);  // a section inside the panel
        wl::setWindowPos(box, 0, 0, 300, 300, wl::SWP_NOZORDER);
        wl::showWindow(box, wl::SW_SHOW);
        row = createNumericRow(box, 0, "Row", "", &value, 0, 10, 1, false, false);
        wl::setWindowPos(row, 0, 0, 300, 30, wl::SWP_NOZORDER);
        wl::showWindow(row, wl::SW_SHOW);
        slider = wl::createWindowEx(0, "msctls_trackbar32", "", child, 0, 40, 300, 30, box, 4);
        combo = wl::createWindowEx(0, "ComboBox", "", child, 400, 0, 200, 30, top, 5);  // outside any panel
        comboEdit = wl::createWindow(plain, combo);
        wl::setWindowPos(comboEdit, 0, 0, 180, 30, wl::SWP_NOZORDER);
        wl::showWindow(comboEdit, wl::SW_SHOW);
        list = wl::createWindowEx(0, "ListBox", "", child, 400, 100, 300, 300, top, 7);
    }
    ~Fixture() {
        wp::removeWheelPolicy();
        wl::destroyWindow(top);
    }
    wl::WindowHandle target(wl::WindowHandle aimed, wl::Point screen, bool ctrl = false) {
        wl::Message m;
        m.window = aimed;
        m.message = wl::WM_MOUSEWHEEL;
        m.wParam = (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(-120)) << 16) | (ctrl ? wl::MK_CONTROL : 0u);
        m.pt = screen;
        wp::applyWheelPolicy(m);
        return m.window;
    }
};

TEST(WheelPolicy, ValueControlsAreKnownByClass) {
    Fixture f;
    EXPECT_TRUE(wp::isWheelSensitiveControl(f.row));
    EXPECT_TRUE(wp::isWheelSensitiveControl(f.slider));
    EXPECT_TRUE(wp::isWheelSensitiveControl(f.combo));
    EXPECT_FALSE(wp::isWheelSensitiveControl(f.panel));
    EXPECT_FALSE(wp::isWheelSensitiveControl(f.list));
    EXPECT_FALSE(wp::isWheelSensitiveControl(0));
}

TEST(WheelPolicy, AWheelTurnOverAValueControlScrollsItsContainer) {
    Fixture f;
    EXPECT_EQ(f.target(f.row, {10, 10}), f.panel);
    EXPECT_EQ(f.target(f.slider, {10, 50}), f.panel);
    EXPECT_EQ(f.target(f.slider, {10, 50}, true), f.slider) << "Ctrl: the control takes it";
    EXPECT_EQ(f.target(f.comboEdit, {410, 10}), f.top) << "the edit inside a combo: the combo's parent";
    EXPECT_EQ(f.target(f.row, {500, 200}), f.list) << "a focused row: the list under the pointer";
    EXPECT_EQ(f.target(f.list, {500, 200}), f.list);
    EXPECT_EQ(f.target(f.panel, {10, 10}), f.panel) << "the pointer's window decides";
}

TEST(WheelPolicy, AWindowOfAnotherThreadUnderThePointerIsPassedOver) {
    Fixture f;
    wl::WindowHandle foreign = 0;
    std::thread([&] {
        foreign = wl::createWindowEx(0, "msctls_trackbar32", "", wl::WS_CHILD | wl::WS_VISIBLE, 0, 100, 300, 30, f.box, 9);
    }).join();
    ASSERT_NE(foreign, wl::WindowHandle{});
    ASSERT_EQ(wl::windowFromPoint({10, 110}), foreign);
    EXPECT_EQ(f.target(f.list, {10, 110}), f.list) << "the message's own window is judged";
    EXPECT_EQ(f.target(f.slider, {10, 110}), f.panel);
}

TEST(WheelPolicy, OneHookPerThreadRetargetsTakenMessages) {
    Fixture f;
    wp::installWheelPolicy();
    wl::failNextHooks(1);
    wp::installWheelPolicy();  // already there: installs nothing, so the failure stays pending
    EXPECT_EQ(wl::setWindowsHook(wl::WH_GETMESSAGE, [](int, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; },
                                 wl::currentThreadId()),
              wl::HookHandle{});
    wl::postMessage(f.slider, wl::WM_MOUSEWHEEL, static_cast<std::uintptr_t>(static_cast<std::uint16_t>(-120)) << 16, 0);
    wl::Message m;
    while (wl::peekMessage(m, true) && m.message != wl::WM_MOUSEWHEEL) {}
    EXPECT_EQ(m.message, wl::WM_MOUSEWHEEL);
    EXPECT_EQ(m.window, f.panel);
}

}  // namespace
