// The log window on the headless window layer: its title counts what is shown, the filter
// chosen from its menu and the search narrow the list, Copy takes exactly the shown lines,
// Clear zeroes the status bar's counts, and a closed window keeps the lines and the filter.

#include "ui/render/log_window.h"

#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/message_queue.h"
#include "ui/owner_buttons.h"
#include "ui/render/log_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace log_window;

wl::WindowHandle child(wl::WindowHandle window, int id) {
    for (wl::WindowHandle c : wl::childWindows(window))
        if (wl::getWindowLong(c, wl::GWLP_ID) == id) return c;
    return 0;
}

void press(wl::WindowHandle window, int id) {
    wl::sendMessage(window, wl::WM_COMMAND, static_cast<std::uintptr_t>(id), static_cast<std::intptr_t>(child(window, id)));
}

class LogWindow : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::showWindow(shell, wl::SW_SHOW);
        clearLogEntries();
        logFilter() = kAll;
        LogWindowCalls calls;
        calls.shellWindow = [this] { return shell; };
        setLogWindowCalls(calls);
        setLogWindowHooks({[this](int w, int e) { counts = {w, e}; }, [] { refreshLogWindow(); }});
    }
    void TearDown() override {
        if (logWindowHandle()) wl::destroyWindow(logWindowHandle());
        wl::destroyWindow(shell);
        setLogWindowHooks({});
        setLogWindowCalls({});
        clearLogEntries();
        logFilter() = kAll;
    }
    std::string title() const { return wl::getWindowText(logWindowHandle()); }
    wl::WindowHandle shell = 0;
    std::pair<int, int> counts{-1, -1};
};

TEST_F(LogWindow, FilterSearchCopyAndClear) {
    logStatusMessage("Cannot open Hall.k4sc");
    logStatusMessage("Texture skipped: hall.png");
    logStatusMessage("Render saved.");
    createLogWindow();
    ASSERT_NE(logWindowHandle(), 0u);
    const wl::WindowHandle w = logWindowHandle();
    EXPECT_EQ(title(), "Halcyte \xE2\x80\x94 Log  (3 shown of 3)");

    pendingPopupChoice() = 2;  // Warnings
    press(w, 2);
    EXPECT_EQ(title(), "Halcyte \xE2\x80\x94 Log  (1 shown of 3)");
    EXPECT_EQ(wl::getWindowText(child(w, 2)), "Show: Warnings");

    pendingPopupChoice() = 0;  // All, then search "HALL"
    press(w, 2);
    wl::setWindowText(child(w, 3), "HALL");
    refreshLogWindow();
    EXPECT_EQ(title(), "Halcyte \xE2\x80\x94 Log  (2 shown of 3)");
    press(w, 6);
    const std::string copied = wl::getClipboardText();
    EXPECT_EQ(copied, shownLogText(kAll, "hall"));
    EXPECT_NE(copied.find("ERROR  Cannot open Hall.k4sc\r\n"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("Render saved."), std::string::npos) << copied;

    // Closed and opened again: the same lines and filter.
    pendingPopupChoice() = 1;  // Errors
    press(w, 2);
    wl::sendMessage(w, wl::WM_CLOSE, 0, 0);
    EXPECT_EQ(logWindowHandle(), 0u);
    createLogWindow();
    EXPECT_EQ(title(), "Halcyte \xE2\x80\x94 Log  (1 shown of 3)");

    EXPECT_EQ(counts, std::make_pair(1, 1));
    press(logWindowHandle(), 4);  // Clear
    EXPECT_EQ(counts, std::make_pair(0, 0));
    EXPECT_EQ(title(), "Halcyte \xE2\x80\x94 Log  (0 shown of 0)");
}

// Each line shows its severity as a bar at its left: red for errors, orange for warnings, grey
// for information; a selected line takes the selection's blue.
TEST_F(LogWindow, LinesCarryTheirSeverityBar) {
    logStatusMessage("Cannot open Hall.k4sc");
    logStatusMessage("Texture skipped: hall.png");
    logStatusMessage("Render saved.");
    createLogWindow();
    const wl::WindowHandle list = child(logWindowHandle(), 1);
    ASSERT_NE(list, 0u);
    wl::sendMessage(list, wl::LB_SETSEL, 1, 1);  // the warning
    wl::Bitmap image(400, 80);
    {
        wl::Dc dc(image, {0, 0}, {0, 0, 400, 80});
        wl::sendMessage(list, wl::WM_PRINTCLIENT, reinterpret_cast<std::uintptr_t>(&dc), 0);
    }
    struct Row {
        std::uint32_t bar, background;
    };
    const Row rows[] = {{0xE1161C, 0x272727}, {0xE87D0D, 0x4A3622}, {0xABABAB, 0x272727}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int middle = 20 * i + 10;
        EXPECT_EQ(image.pixel(3, middle), rows[i].bar);
        EXPECT_EQ(image.pixel(3, 20 * i + 1), rows[i].background) << "the bar leaves the line's edges";
        EXPECT_EQ(image.pixel(7, middle), rows[i].background);
    }
}

}  // namespace
