// Keys pressed into new modal boxes on a real X server: each box shows, takes the focus, and
// one Return answers it, also when the Return before it closed another box of the same owner.

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/message_box.h"
#include "platform/wl/window.h"

#include "support/visible_windows.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The X window of the visible top-level window named `name`, empty while there is none.
std::string visibleWindow(XvfbServer& x, const std::string& name) {
    std::string out;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}, &out);
    return out.substr(0, out.find('\n'));
}

class X11BoxKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.running()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(wl::useX11Backend(x_.display()));
        wl::resetInputState();
    }
    void TearDown() override { wl::useHeadlessBackend(); }

    // Shows a box named `caption` over `owner` and presses Return into it once it shows; while
    // nothing answers the box for 30 s, Return is pressed again. How many Returns it took.
    int returnsToAnswer(const std::string& caption, wl::WindowHandle owner) {
        std::atomic<bool> answered{false};
        std::atomic<int> presses{0};
        std::thread presser([&] {
            std::string box;
            for (const auto end = std::chrono::steady_clock::now() + 120s; !answered && std::chrono::steady_clock::now() < end;) {
                if (box.empty()) {
                    box = visibleWindow(x_, caption);
                    if (box.empty()) std::this_thread::sleep_for(20ms);
                    continue;
                }
                test_support::pressKeys(x_, box, {"Return"});
                ++presses;
                for (const auto wait = std::chrono::steady_clock::now() + 30s; !answered && std::chrono::steady_clock::now() < wait;)
                    std::this_thread::sleep_for(20ms);
            }
        });
        const int result = wl::messageBox(owner, "Press Return.", caption, wl::MB_OK);
        answered = true;
        presser.join();
        EXPECT_EQ(result, static_cast<int>(wl::IDOK));
        return presses;
    }

    XvfbServer x_;
};

TEST_F(X11BoxKeys, OneReturnAnswersEachBoxAlsoRightAfterTheLastOne) {
    wl::WindowClass c;
    c.name = "BoxKeysOwner";
    c.procedure = wl::defWindowProc;
    wl::registerClass(c);
    const wl::WindowHandle owner = wl::createWindowEx(0, "BoxKeysOwner", "Owner", wl::WS_CAPTION, 40, 40, 400, 300, 0, 0);
    ASSERT_TRUE(owner);
    wl::showWindow(owner, wl::SW_SHOW);
    EXPECT_EQ(returnsToAnswer("First box", owner), 1);
    EXPECT_EQ(returnsToAnswer("Second box", owner), 1);
    EXPECT_EQ(returnsToAnswer("Third box", owner), 1);
    wl::destroyWindow(owner);
}

}  // namespace
