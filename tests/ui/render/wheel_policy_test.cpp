// The mouse-wheel policy: which controls count as value controls, where a wheel turn over
// one goes (its rollout panel, else its parent), Ctrl, and the one hook per thread.

#include "ui/render/wheel_policy.h"

#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

namespace {

namespace wp = wheel_policy;

std::intptr_t plain(wl::WindowHandle h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return wl::defWindowProc(h, m, w, l); }

struct Fixture {
    wl::WindowHandle top = 0, panel = 0, row = 0, slider = 0, combo = 0, comboEdit = 0, list = 0, box = 0, boxRow = 0;
    Fixture() {
        wl::useHeadlessBackend({0, 0, 1920, 1080});
        for (const char* name : {"K4PentraxRolloutPanel", "K4PentraxNumericRow", "msctls_trackbar32", "ComboBox", "TestList", "TestBox"})
            if (!wl::isClassRegistered(name)) wl::registerClass({name, plain});
        top = wl::createWindowEx(0, "TestBox", "", wl::WS_VISIBLE, 0, 0, 800, 600, 0, 0);
        const std::uint32_t child = wl::WS_CHILD | wl::WS_VISIBLE;
        panel = wl::createWindowEx(0, "K4PentraxRolloutPanel", "", child, 0, 0, 300, 600, top, 1);
        box = wl::createWindowEx(0, "TestBox", "", child, 0, 0, 300, 300, panel, 2);  // a section inside the panel
        row = wl::createWindowEx(0, "K4PentraxNumericRow", "", child, 0, 0, 300, 30, box, 3);
        slider = wl::createWindowEx(0, "MSCTLS_TRACKBAR32", "", child, 0, 40, 300, 30, box, 4);
        combo = wl::createWindowEx(0, "ComboBox", "", child, 400, 0, 200, 30, top, 5);  // outside any panel
        comboEdit = wl::createWindowEx(0, "TestBox", "", child, 0, 0, 180, 30, combo, 6);
        list = wl::createWindowEx(0, "TestList", "", child, 400, 100, 300, 300, top, 7);
        boxRow = wl::createWindowEx(0, "K4PentraxNumericRow", "", child, 0, 0, 100, 30, combo, 8);  // row in a combo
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
    EXPECT_TRUE(wp::isWheelSensitiveControl(f.slider)) << "class names other than the row's ignore case";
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
