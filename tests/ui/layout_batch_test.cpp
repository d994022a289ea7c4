// A layout pass's batch applied in one deferred positioning per parent, and the slow
// window call probe on the moves, show changes and batches of the shell.

#include "ui/layout_batch.h"
#include "ui/shell_services.h"
#include "ui/window_call_probe.h"

#include "app/process/process_clock.h"
#include "app/process/switches.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The process clock stands still unless a window procedure moves it on.
steady_clock::time_point g_now{};

// Gives each test a fresh headless desktop, a visible shell, the probe switched on and a clock
// that tests control. Elapsed times are therefore exact, and limits can be checked to the
// millisecond without waiting.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080});
        // The tests create "BUTTON" and "Static" windows, so these classes have to exist first.
        wl::registerStandardControls();
        process_clock::setForTests({[] { return g_now; }, nullptr});
        setProbe("1");
        shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(shell, 0, 0, 800, 600, wl::SWP_NOZORDER);
        wl::showWindow(shell, wl::SW_SHOW);
        setStudioShellWindow(shell);
    }
    void TearDown() override {
        wl::destroyWindow(shell);
        setStudioShellWindow(0);
        // The clock, the shell and the switch are process-wide, so each is put back for whatever
        // test runs next.
        process_clock::setForTests({});
        ::unsetenv("HALCYTE_STATE_PROBE");
        switches::resetForTests();
    }
    // Null removes the variable, which is a different case from an empty value. The switches are
    // reset after each change so that the next read sees the new environment.
    static void setProbe(const char* value) {
        if (value) ::setenv("HALCYTE_STATE_PROBE", value, 1);
        else ::unsetenv("HALCYTE_STATE_PROBE");
        switches::resetForTests();
    }
    wl::WindowHandle shell = 0;
};

// A child whose WM_SIZE and WM_SHOWWINDOW take `g_cost` of the process clock.
milliseconds g_cost{0};
wl::WindowHandle slowChild(wl::WindowHandle parent, int id, const char* text) {
    wl::WindowHandle w = wl::createWindowEx(0, "BUTTON", text, wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 10, 10, parent, id);
    // Attached after creation, so making the child costs no time. Afterwards the clock advances
    // inside the very call that sends the message, which is how a slow window looks to the probe.
    wl::setWindowSubclass(
        w,
        [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t, std::uintptr_t) {
            if (m == wl::WM_SIZE || m == wl::WM_SHOWWINDOW) g_now += g_cost;
            return wl::defSubclassProc(h, m, wp, lp);
        },
        1, 0);
    return w;
}

// The switch as a four-byte buffer holds it, and the 20 ms line.
TEST_F(ProbeTest, LogsCallsOfTwentyMillisecondsWhenTheSwitchBeginsWithOne) {
    wl::WindowHandle b = slowChild(shell, 7, "Render settings");
    struct Case {
        const char* value;
        milliseconds took;
        bool logged;
    };
    // The limit includes 20 ms: 20 is logged and 19 is not. A value must start with 1 and fit
    // three characters and a terminator, so "10" and "1ab" switch the probe on while "1000" does
    // not.
    for (const Case& c : {Case{"1", 25ms, true}, Case{"10", 20ms, true}, Case{"1ab", 40ms, true}, Case{"1", 19ms, false},
                          Case{"1000", 40ms, false}, Case{"0", 40ms, false}, Case{"2", 40ms, false}, Case{"", 40ms, false},
                          Case{nullptr, 40ms, false}}) {
        setProbe(c.value);
        test_support::LogCapture log;
        // The third argument is the start of the call; with the clock standing still, the elapsed
        // time is exactly c.took.
        probeSlowWindowCall("move", b, g_now - c.took);
        EXPECT_EQ(log.count("SLOW WINDOW CALL "), c.logged ? 1u : 0u) << (c.value ? c.value : "(unset)") << " " << c.took.count();
    }
    setProbe("1");
    test_support::LogCapture log;
    probeSlowWindowCall("show", b, g_now - 25ms);
    // The class is logged under its registered spelling, "Button", although the child was created
    // as "BUTTON".
    EXPECT_EQ(log.last("SLOW WINDOW CALL"), "SLOW WINDOW CALL show ms=25 class=Button id=7 text=Render settings");
    // The text is cut to 64 characters, so the last six x and the é behind them do not reach the
    // log.
    wl::setWindowText(b, std::string(70, 'x') + "\xC3\xA9");
    probeSlowWindowCall("hide", b, g_now - 30ms);
    EXPECT_EQ(log.last("SLOW WINDOW CALL"), "SLOW WINDOW CALL hide ms=30 class=Button id=7 text=" + std::string(64, 'x'));
}

// The shell's own calls carry the probe: a slow move, show and hide, and a slow batch
// named after the main window; quick ones stay quiet.
TEST_F(ProbeTest, MovesShowsAndBatchesThatTakeLongAreLogged) {
    wl::WindowHandle b = slowChild(shell, 9, "Pause");
    test_support::LogCapture log;
    // One resize at 5 ms stays under the limit and is not logged.
    g_cost = 5ms;
    moveControl(b, 10, 10, 40, 20, true);
    EXPECT_EQ(log.count("SLOW WINDOW CALL"), 0u);
    g_cost = 30ms;
    // Each move here changes the width, 40 to 50 to 60. The child spends time on WM_SIZE, so a
    // move without a new size would cost nothing and log nothing.
    moveControl(b, 10, 10, 50, 20, true);
    showControl(b, wl::SW_HIDE);
    showControl(b, wl::SW_SHOW);
    {
        // The three lines so far are the move, the hide and the show. The move in this scope is
        // held back, and its 30 ms fall in the commit at the closing brace, logged as one batch
        // line for the shell, id 0.
        LayoutBatchScope batch;
        moveControl(b, 10, 10, 60, 20, true);
        EXPECT_EQ(log.count("SLOW WINDOW CALL"), 3u) << "nothing is applied inside the batch";
    }
    // Set back because the variable outlives this test.
    g_cost = 0ms;
    const std::vector<std::string> lines = log.all("SLOW WINDOW CALL");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "SLOW WINDOW CALL move ms=30 class=Button id=9 text=Pause");
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(lines[1].rfind("SLOW WINDOW CALL hide ms=30 ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("SLOW WINDOW CALL show ms=30 ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("SLOW WINDOW CALL batch ms=30 class=", 0), 0u);
    EXPECT_NE(lines[3].find(" id=0 "), std::string::npos) << "the main window";
}

// A batch applies one parent's moves together: each window is told only when all stand
// in their new places; a window gone before the commit is skipped, and nested batches
// apply at the outermost commit.
TEST_F(ProbeTest, ABatchPlacesEverySiblingBeforeAnyHearsOfIt) {
    // Static so that the captureless subclass procedures below can reach them.
    static std::map<wl::WindowHandle, wl::Rect> seenAtSize;
    static wl::WindowHandle watched[2];
    wl::WindowHandle panel = wl::createWindow(
        [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); },
        shell);
    wl::setWindowPos(panel, 0, 0, 400, 300, wl::SWP_NOZORDER);
    wl::showWindow(panel, wl::SW_SHOW);
    for (int i = 0; i < 2; ++i) {
        watched[i] = wl::createWindowEx(0, "BUTTON", "b", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 10, 10, panel, 100 + i);
        wl::setWindowSubclass(
            watched[i],
            [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t, std::uintptr_t) {
                // On its own WM_SIZE each button notes where the other one stands, in the parent's
                // coordinates. That shows whether the sibling had already moved.
                if (m == wl::WM_SIZE) {
                    wl::WindowHandle other = h == watched[0] ? watched[1] : watched[0];
                    wl::Rect r{};
                    wl::getWindowRect(other, r);
                    seenAtSize[h] = wl::mapRectToClient(0, wl::getParent(other), r);
                }
                return wl::defSubclassProc(h, m, wp, lp);
            },
            1, 0);
    }
    wl::WindowHandle doomed = wl::createWindowEx(0, "BUTTON", "c", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 10, 10, panel, 102);
    // Clears the first painting, so the update region read at the end holds just what the batch
    // made dirty.
    wl::updateAllWindows();
    wl::Rect update{};
    ASSERT_FALSE(wl::getUpdateRect(panel, update));
    LayoutBatch& batch = LayoutBatch::current();
    // The batch object is shared and its count runs on from earlier tests, so the difference is
    // compared.
    const int appliedBefore = batch.appliedCount();
    {
        LayoutBatchScope outer;
        // Three moves and a hide are gathered across the two scopes, and nothing happens to the
        // windows until the outer one ends.
        moveControl(watched[0], 10, 20, 100, 30, true);
        {
            LayoutBatchScope inner;
            moveControl(watched[1], 10, 60, 120, 30, true);
            moveControl(doomed, 10, 100, 50, 30, true);
            showControl(watched[1], wl::SW_HIDE);
        }
        EXPECT_TRUE(wl::isWindowVisible(watched[1])) << "the inner commit applies nothing";
        // Destroyed between the inner commit and the outer one, while its move is still waiting.
        wl::destroyWindow(doomed);
    }
    // Of the three moves the destroyed window's is skipped, which leaves 2; the hide adds nothing
    // to the count.
    EXPECT_EQ(batch.appliedCount() - appliedBefore, 2);
    // 10 + 120 and 60 + 30 give the right and bottom edges. With moves applied one at a time, the
    // first button would have seen its sibling still at {0, 0, 10, 10}.
    EXPECT_EQ(seenAtSize[watched[0]], (wl::Rect{10, 60, 130, 90})) << "the sibling already stood in its new place";
    EXPECT_EQ(seenAtSize[watched[1]], (wl::Rect{10, 20, 110, 50}));
    EXPECT_FALSE(wl::isWindowVisible(watched[1]));
    ASSERT_TRUE(wl::getUpdateRect(panel, update));
    // (5, 5) lies in the old 10 × 10 square and (100, 40) in the first button's new rectangle, so
    // both the uncovered and the newly covered parts of the parent are repainted.
    EXPECT_TRUE(update.contains({5, 5})) << "where the buttons stood";
    EXPECT_TRUE(update.contains({100, 40})) << "where the first stands now";
}

// Windows a deferred set refuses (top-level windows here) are placed one by one: none of
// the batch is lost.
TEST_F(ProbeTest, WindowsTheDeferredSetRefusesAreStillPlaced) {
    // Popups without a parent, so they are not siblings that one deferred positioning could move
    // together.
    wl::WindowHandle popups[2];
    for (wl::WindowHandle& p : popups) {
        p = wl::createWindowEx(0, "Static", "", wl::WS_POPUP | wl::WS_VISIBLE, 0, 0, 10, 10, 0, 0);
        ASSERT_NE(p, 0u);
    }
    const int appliedBefore = LayoutBatch::current().appliedCount();
    {
        LayoutBatchScope batch;
        moveControl(popups[0], 100, 100, 40, 30, true);
        moveControl(popups[1], 200, 150, 50, 20, true);
    }
    // Windows placed by the fallback count as applied just like those placed together.
    EXPECT_EQ(LayoutBatch::current().appliedCount() - appliedBefore, 2);
    wl::Rect r{};
    wl::getWindowRect(popups[0], r);
    // Top-level windows are measured in screen pixels, the same coordinates the move was given:
    // 100 + 40 and 100 + 30.
    EXPECT_EQ(r, (wl::Rect{100, 100, 140, 130}));
    wl::getWindowRect(popups[1], r);
    EXPECT_EQ(r, (wl::Rect{200, 150, 250, 170}));
    for (wl::WindowHandle p : popups) wl::destroyWindow(p);
}

}  // namespace
