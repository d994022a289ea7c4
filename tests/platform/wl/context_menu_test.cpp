// The context-menu message: the right button's release and the Menu key in a list reach its
// parent as WM_CONTEXTMENU, with the screen point or -1 from the keyboard.

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace wl;

struct Seen {
    std::uintptr_t window;
    std::intptr_t point;
};
std::vector<Seen> g_seen;

std::intptr_t parentProc(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_CONTEXTMENU) {
        g_seen.push_back({wp, lp});
        return 0;
    }
    return defWindowProc(h, m, wp, lp);
}

TEST(ContextMenu, RightButtonAndMenuKeyReachTheParent) {
    useHeadlessBackend({0, 0, 1920, 1080});
    registerStandardControls();
    WindowHandle top = createWindow(parentProc);
    setWindowPos(top, 0, 0, 400, 300, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    WindowHandle list = createWindowEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE, 10, 20, 200, 60, top, 7);
    sendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>("Day"));
    g_seen.clear();

    sendMessage(list, WM_RBUTTONUP, 0, (6 << 16) | 5);
    const Point screen = clientToScreen(list, {5, 6});
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].window, list);
    EXPECT_EQ(g_seen[0].point, static_cast<std::intptr_t>((screen.y << 16) | screen.x));

    sendMessage(list, WM_KEYDOWN, VK_APPS, 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].point, -1);
    // F10 without Shift and the list's own keys make no context menu.
    sendMessage(list, WM_KEYDOWN, VK_F10, 0);
    sendMessage(list, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(g_seen.size(), 2u);
    destroyWindow(top);
}

}  // namespace
