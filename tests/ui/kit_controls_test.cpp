// The shell-facing helpers of the kit: child controls, the shared tooltip, button rows,
// popup choices, flicker-free text, and a few picker and row gestures.

#include "ui/colour_picker.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include "platform/wl/controls.h"
#include "platform/wl/input.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace wl;

// Also registers the window as the studio shell, which is global state. A test that calls this
// destroys the window and sets the shell back to 0 at its end, or the next test would start with a
// dead handle.
WindowHandle makeShell() {
    WindowHandle w = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    setWindowPos(w, 50, 50, 600, 400, SWP_NOZORDER);
    showWindow(w, SW_SHOW);
    setStudioShellWindow(w);
    return w;
}

// Delivers what is queued, injected input included, and returns as soon as the queue is empty.
// Checks on the effect of injected input come after this call.
void pump() {
    Message m;
    while (peekMessage(m, true)) translateMessage(m), dispatchMessage(m);
}

TEST(ChildControls, OnlyUpperCaseButtonBecomesOwnerDrawnWithTheSubclass) {
    WindowHandle shell = makeShell();
    struct Case {
        const char* cls;
        std::uint32_t style;
        std::uint32_t type;
        bool subclassed;
    };
    // The class name is compared with its case. "BUTTON" loses its check box type for BS_OWNERDRAW
    // and gains the subclass and a tab stop, while "Button" keeps the push button type and gets
    // neither.
    for (const Case c : {Case{"BUTTON", BS_AUTOCHECKBOX, BS_OWNERDRAW, true}, Case{"Button", BS_PUSHBUTTON, BS_PUSHBUTTON, false}}) {
        WindowHandle b = createChildControl(c.cls, "Go", c.style, 0, 0, 80, 24, 7);
        ASSERT_NE(b, 0u);
        // The type sits in the low style bits beside the window flags, so it is masked out before
        // the comparison.
        EXPECT_EQ(static_cast<std::uint32_t>(getWindowLong(b, GWL_STYLE)) & BS_TYPEMASK, c.type) << c.cls;
        EXPECT_EQ(getWindowSubclass(b, flickerFreeTextSubclass, kFlickerFreeSubclassId, nullptr), c.subclassed) << c.cls;
        EXPECT_EQ((getWindowLong(b, GWL_STYLE) & WS_TABSTOP) != 0, c.subclassed);
        destroyWindow(b);
    }
    WindowHandle b = createChildControl("BUTTON", "Same", 0, 0, 0, 80, 24, 8);
    // Painting everything now empties the update region, so a dirty rectangle found below could
    // only come from setting the text.
    updateAllWindows();
    // Unchanged text still counts as success: the call returns true and leaves the button clean.
    EXPECT_TRUE(setWindowTextIfChanged(b, "Same"));
    Rect dirty;
    EXPECT_FALSE(getUpdateRect(b, dirty)) << "the same text repaints nothing";
    // Long text set twice must come back whole, so neither storing it nor meeting the same text
    // again may shorten it.
    std::string longText(600, 'x');
    setWindowText(b, longText);
    setWindowText(b, longText);
    EXPECT_EQ(getWindowText(b), longText);
    destroyWindow(shell);
    setStudioShellWindow(0);
}

TEST(SharedTooltip, MadeOnDemandForTheCurrentShellAndShownAfterAPause) {
    WindowHandle nothing = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    // Without a shell there is nothing to own the shared tooltip, so setTooltip leaves it unmade
    // and the handle stays 0.
    setStudioShellWindow(0);
    setTooltip(nothing, "No shell, no tooltip");
    EXPECT_EQ(sharedTooltipWindow(), 0u);
    destroyWindow(nothing);
    std::uint64_t now = 1000;
    // The clock reads the local `now` by reference, so it has to be taken out again before this
    // test returns.
    setClock([&] { return now; });
    resetInputState();
    WindowHandle shell = makeShell();
    WindowHandle b = createChildControl("BUTTON", "Render", 0, 10, 10, 80, 24, 9);
    setTooltip(b, "Start a final render");
    WindowHandle tip = sharedTooltipWindow();
    ASSERT_NE(tip, 0u);
    EXPECT_EQ(getOwner(tip), shell);
    // The pointer rests on the button, but the clock still says 1000, so the tip exists with no
    // text shown.
    injectMouse(WM_MOUSEMOVE, clientToScreen(b, {5, 5}));
    pump();
    EXPECT_EQ(shownTooltipText(tip), "");
    // At 1600 the pause is over, and the next pump brings the text up.
    now += 600;
    pump();
    EXPECT_EQ(shownTooltipText(tip), "Start a final render");
    // The tip is already showing, so the new text replaces the old at once, with no further pause
    // or pump.
    updateTooltipText(b, "Rendering…");
    EXPECT_EQ(shownTooltipText(tip), "Rendering…");
    destroyWindow(shell);
    // The first tip was owned by the shell just destroyed. A second shell must get a tip of its
    // own, so both the handle and the owner are checked.
    WindowHandle second = makeShell();
    WindowHandle c = createChildControl("BUTTON", "Again", 10, 10, 80, 24, 0, 9);
    setTooltip(c, "New shell");
    EXPECT_NE(sharedTooltipWindow(), tip);
    EXPECT_EQ(getOwner(sharedTooltipWindow()), second);
    destroyWindow(second);
    setStudioShellWindow(0);
    setClock(nullptr);
}

TEST(ButtonRow, SharedWidthsAndForwarding) {
    WindowHandle parent = makeShell();
    struct Case {
        int rowWidth;
        std::vector<int> widths;
        std::vector<int> expected;
    };
    // A width of 0 means a share of what is left. For 330: 330 less the fixed 90 and 8 for the two
    // gaps leaves 232, or 116 for each of two buttons. For 100 only 2 would be left, so both
    // shares are raised to 20.
    const Case cases[] = {
        {330, {0, 0, 90}, {116, 116, 90}},
        {100, {0, 0, 90}, {20, 20, 90}},  // never below 20: the buttons overflow
    };
    for (const Case& c : cases) {
        std::vector<ButtonSpec> specs;
        for (std::size_t i = 0; i < c.widths.size(); ++i) specs.push_back({static_cast<int>(400 + i), "B", c.widths[i], true, nullptr});
        WindowHandle row = createButtonRow(parent, specs);
        // The row is made without a size; the widths measured below come from the layout this move
        // causes.
        moveWindow(row, 0, 0, c.rowWidth, 30, true);
        std::vector<WindowHandle> buttons = childWindows(row);
        ASSERT_EQ(buttons.size(), c.expected.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            Rect r;
            getWindowRect(buttons[i], r);
            EXPECT_EQ(r.width(), c.expected[i]) << c.rowWidth << " " << i;
        }
        destroyWindow(row);
    }
    destroyWindow(parent);
    setStudioShellWindow(0);
}

// The input a test wants played while a menu is open. The menu call blocks, so the test stores the
// action here, starts insideTimer and only then opens the menu.
std::function<void()> g_inside;
void insideTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // Until a menu level is on the screen the timer just ticks again, so no key or click is
    // injected before there is a menu to take it.
    if (themedMenuLevelWindows().empty()) return;
    killTimer(0, id);
    // The action is moved out and the global cleared before it runs, so it runs once and may
    // itself store another. The explicit null is needed because a moved-from std::function has no
    // specified content.
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action();
}

TEST(PopupChoices, CheckedAndGreyedItemsAndDismissal) {
    resetInputState();
    WindowHandle owner = makeShell();
    WindowHandle button = createChildControl("BUTTON", "Mode", 0, 10, 10, 80, 24, 11);
    setFocus(owner);
    std::vector<ThemedMenuItem> items;
    g_inside = [&] {
        injectKeyStroke(VK_ESCAPE);
    };
    setTimer(0, 92, 1, insideTimer);
    EXPECT_EQ(showPopupChoices(owner, button, {"Orbit", "Walk", "Fly"}, 1, 4), -1) << "dismissed";
    // No row is highlighted at first, although Walk is the checked one: the first Down lands on
    // Orbit, the second on Walk, and Return gives Walk's zero-based index, 1.
    g_inside = [&] {
        injectKeyStroke(VK_DOWN);
        injectKeyStroke(VK_DOWN);
        injectKeyStroke(VK_RETURN);
    };
    setTimer(0, 92, 1, insideTimer);
    EXPECT_EQ(showPopupChoices(owner, button, {"Orbit", "Walk", "Fly"}, 1, 4), 1);
    MenuHandle menu = createPopupMenu();
    appendMenu(menu, MF_STRING, 1, "Orbit");
    appendMenu(menu, MF_STRING | MF_CHECKED, 2, "Walk");
    appendMenu(menu, MF_STRING | MF_GRAYED, 3, "Fly");
    items = readThemedMenuItems(menu);
    EXPECT_TRUE(items[1].checked);
    EXPECT_TRUE(items[2].disabled);
    destroyMenu(menu);
    // A quit taken by the menu's loop ends it and is posted again.
    g_inside = [] { postQuitMessage(4); };
    setTimer(0, 92, 1, insideTimer);
    // A quit gives the caller the same -1 as a dismissal; the message checked next is what tells
    // them apart.
    EXPECT_EQ(showPopupChoices(owner, button, {"A", "B"}, -1, 0), -1);
    Message m;
    // The quit must still carry its exit code, 4, for the caller's own loop. Taking it off the
    // queue here also keeps it from the tests that follow.
    EXPECT_TRUE(peekMessage(m, true) && m.message == WM_QUIT && m.wParam == 4u);
    destroyWindow(owner);
    setStudioShellWindow(0);
}

TEST(ColourField, KeysGreysAndSwatches) {
    ASSERT_TRUE(registerColourFieldClass());
    WindowHandle parent = makeShell();
    WindowHandle field = createWindowEx(0, "K4ThemedColorField", "", WS_CHILD | WS_VISIBLE, 0, 0, 420, 200, parent, 1801);
    Colour custom[16] = {};
    // Entry 12 is the swatch clicked at the end of this test.
    custom[12] = rgb(9, 8, 7);
    // Hands over the original colour, blue, and the custom colours. Blue comes back when the
    // Original box is clicked, however often the current colour has changed in between.
    sendMessage(field, kColourFieldStart, rgb(0, 0, 255), reinterpret_cast<std::intptr_t>(custom));
    auto colour = [&] { return static_cast<Colour>(sendMessage(field, kColourFieldGet, 0, 0)); };
    sendMessage(field, kColourFieldSet, 0, static_cast<std::intptr_t>(rgb(0, 255, 0)));
    EXPECT_EQ(colour(), rgb(0, 255, 0));
    // Black has no hue or saturation of its own, so the field must keep green's. One step up is a
    // hundredth of the value: 0.01 × 255 = 2.55, rounded to 3, all of it in green.
    sendMessage(field, kColourFieldSet, 0, static_cast<std::intptr_t>(rgb(0, 0, 0)));
    setFocus(field);
    injectKeyStroke(VK_UP);  // value up a step: hue and saturation kept from green
    pump();
    EXPECT_EQ(colour(), rgb(0, 3, 0)) << "black kept the hue and saturation";
    sendMessage(field, kColourFieldSet, 0, static_cast<std::intptr_t>(rgb(0, 255, 0)));
    // Grey sets the saturation to 0 and keeps the hue. One step right makes it 0.01, so red and
    // blue fall to 128 × 0.99 = 126.72, rounded to 127, while green stays at 128.
    sendMessage(field, kColourFieldSet, 0, static_cast<std::intptr_t>(rgb(128, 128, 128)));
    injectKeyStroke(VK_RIGHT);  // some saturation again: the hue is still green
    pump();
    EXPECT_EQ(colour(), rgb(127, 128, 127)) << "a grey kept the hue";
    sendMessage(field, kColourFieldSet, 0, static_cast<std::intptr_t>(rgb(255, 0, 0)));
    // Shift turns the arrow from value to hue. It is released before the clicks below so that they
    // arrive as plain clicks.
    injectKey(VK_SHIFT, true);
    injectKeyStroke(VK_UP);
    injectKey(VK_SHIFT, false);
    pump();
    EXPECT_EQ(colour(), hsvToRgb(359, 1, 1)) << "Shift+Up from hue 0 goes to 359";
    auto click = [&](int x, int y) {
        injectMouse(WM_LBUTTONDOWN, clientToScreen(field, {x, y}));
        injectMouse(WM_LBUTTONUP, clientToScreen(field, {x, y}));
        pump();
    };
    click(300, 100);
    EXPECT_EQ(colour(), rgb(0, 0, 255)) << "the Original box";
    // The point is (348, 198). From the swatches' corner at (250, 160) that is 98 / 20 = column 4
    // and 38 / 20 = row 1; with eight to a row the index is 8 + 4 = 12.
    click(250 + 4 * 20 + 18, 160 + 20 + 18);  // between swatches, inside the 20-unit pitch
    EXPECT_EQ(colour(), rgb(9, 8, 7));
    destroyWindow(parent);
    setStudioShellWindow(0);
}

TEST(NumericRowGestures, DoubleClickResetsAndTheSliderFollowsThePointer) {
    // Clears what earlier tests left of the pointer and keys, so an old press cannot pair with the
    // first one here.
    resetInputState();
    WindowHandle parent = makeShell();
    // The row writes through this pointer, so the checks read the variable and not the control.
    float value = 4;
    WindowHandle row = createNumericRow(parent, 0, "Intensity", "", &value, 0, 10, 0.5f, true, false);
    moveWindow(row, 0, 0, 300, 50, true);
    setNumericRowDefault(row, 1);
    // Two presses at one point with no time between them make the double click, which takes the
    // value from 4 to the default, 1.
    injectMouse(WM_LBUTTONDOWN, clientToScreen(row, {20, 10}));
    injectMouse(WM_LBUTTONUP, clientToScreen(row, {20, 10}));
    injectMouse(WM_LBUTTONDOWN, clientToScreen(row, {20, 10}));
    injectMouse(WM_LBUTTONUP, clientToScreen(row, {20, 10}));
    pump();
    EXPECT_FLOAT_EQ(value, 1) << "a double click on the label side restores the default";
    // Linear slider: the track runs from 16 to W − 8, the drag maps over W − 24.
    injectMouse(WM_LBUTTONDOWN, clientToScreen(row, {16 + 138, 40}));
    injectMouse(WM_LBUTTONUP, clientToScreen(row, {16 + 138, 40}));
    pump();
    EXPECT_FLOAT_EQ(value, 5) << "half the track is half the range";
    setNumericRowLogarithmic(row, true);
    // The logarithmic drag multiplies, so it needs a start above 0. From 1, a full 276 pixels
    // gives 1 × 16 = 16, which is cut to 10.
    value = 1;
    injectMouse(WM_LBUTTONDOWN, clientToScreen(row, {100, 40}));
    // x = 376 lies beyond the 300-pixel row, so the drag works only if the row goes on receiving
    // the pointer after the press.
    injectMouse(WM_MOUSEMOVE, clientToScreen(row, {100 + 276, 40}));
    injectMouse(WM_LBUTTONUP, clientToScreen(row, {100 + 276, 40}));
    pump();
    EXPECT_FLOAT_EQ(value, 10) << "a full track multiplies by 16, limited to the maximum";
    destroyWindow(parent);
    setStudioShellWindow(0);
}

}  // namespace

#include "app/process/log_stream.h"
#include "ui/rollout_panel.h"

namespace {

TEST(ThemedMenuMouse, OpeningClickArmingDragAndOwnerMessages) {
    resetInputState();
    // Static because the window procedure is a lambda without captures; cleared at the start so a
    // repeated run begins empty.
    static std::vector<std::uint32_t> ownerSeen;
    ownerSeen.clear();
    WindowHandle owner = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m == WM_ENTERMENULOOP || m == WM_INITMENUPOPUP || m == WM_UNINITMENUPOPUP || m == WM_EXITMENULOOP) ownerSeen.push_back(m);
        return defWindowProc(h, m, wp, lp);
    });
    setWindowPos(owner, 0, 0, 800, 600, SWP_NOZORDER);
    showWindow(owner, SW_SHOW);
    MenuHandle empty = createPopupMenu();
    EXPECT_EQ(themedTrackPopupMenu(empty, TPM_RETURNCMD, 100, 100, 0, owner), 0u);
    // The owner hears WM_INITMENUPOPUP even for an empty menu, since that is its chance to fill
    // it. Nothing is then shown, so no WM_UNINITMENUPOPUP follows.
    EXPECT_EQ(ownerSeen, (std::vector<std::uint32_t>{WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP}));
    destroyMenu(empty);
    MenuHandle menu = createPopupMenu();
    appendMenu(menu, MF_STRING, 51, "First");
    appendMenu(menu, MF_STRING, 52, "Second");
    // Rows start 4 pixels down and are 26 tall: the first at y 104 … 129, the second 130 … 155.
    struct Case {
        // Played in order inside the menu's loop. WM_KEYDOWN stands for a stroke of Escape, and
        // its point is ignored.
        std::vector<std::pair<std::uint32_t, Point>> events;
        std::uint32_t result;
    };
    // y 110 is on First and y 140 on Second. A bare release chooses nothing, so the first case
    // needs Escape to end; a real move or a press inside the menu arms the release, which then
    // picks the row under it, not the row pressed.
    const Case cases[] = {
        {{{WM_LBUTTONUP, {150, 110}}, {WM_KEYDOWN, {}}}, 0},                                      // the opening click's release
        {{{WM_MOUSEMOVE, {150, 140}}, {WM_LBUTTONUP, {150, 140}}}, 52},                           // moved more than 3 pixels first
        {{{WM_LBUTTONDOWN, {150, 110}}, {WM_MOUSEMOVE, {150, 140}}, {WM_LBUTTONUP, {150, 140}}}, 52},  // press, drag, release
        {{{WM_LBUTTONDOWN, {700, 500}}}, 0},                                                      // a click outside closes
    };
    for (const Case& c : cases) {
        // Puts the pointer at one known place, since the distance moved from there decides whether
        // a release counts.
        injectMouse(WM_MOUSEMOVE, {101, 101});
        g_inside = [&] {
            for (auto [message, at] : c.events) {
                if (message == WM_KEYDOWN) injectKeyStroke(VK_ESCAPE);
                else injectMouse(message, at);
            }
        };
        setTimer(0, 93, 1, insideTimer);
        EXPECT_EQ(themedTrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner), c.result) << c.events.size();
    }
    destroyMenu(menu);
    destroyWindow(owner);
}

TEST(RolloutPanelLog, DumpLayoutLines) {
    WindowHandle parent = makeShell();
    RolloutPanel panel(parent);
    // The title would break the quoted field of the log line, so quotes and non-ASCII bytes become
    // question marks. The é is two bytes in UTF-8 and gives two of them.
    panel.addSection("Sun \"disc\" \xC3\xA9", true);
    panel.addSection("Sky", false);
    std::vector<std::string> lines;
    // The tee writes to the local `lines`, so it is removed right after the dump, before that
    // vector can go away.
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    panel.dumpLayout("materials");
    log_stream::setTee(nullptr);
    // One line for each section and one END line; a hard assertion, as the checks below index the
    // vector.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ROLLOUT panel=materials index=0 title=\"Sun ?disc? ??\" open=1 top=0 header=32 scroll=0 content=82");
    EXPECT_EQ(lines[1], "ROLLOUT panel=materials index=1 title=\"Sky\" open=0 top=40 header=42 scroll=0 content=82");
    EXPECT_EQ(lines[2], "ROLLOUT END panel=materials");
    destroyWindow(parent);
    setStudioShellWindow(0);
}

}  // namespace
