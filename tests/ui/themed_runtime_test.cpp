/*
 * Checks the dialog template bytes, how the runtime themes and scales dialogs built from them, the
 * cached fonts, focus colours and two small window helpers. Dialogs are inspected from inside
 * their modal loop: a dialog procedure posts itself a message, runs a callback held in a global
 * and then ends the dialog with a fixed result. Callbacks store what they see in locals, which are
 * compared after the modal call returns. UI scales are global state, so the tests that set one put
 * it back.
 */
#include "ui/themed_dialog/dialog_template_builder.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace wl;

// The header takes 25 words, or 50 bytes, and an item must start on a multiple of four. A zero
// word therefore fills 50 to 52, and the first item begins at word 26.
TEST(DialogTemplateBuilder, WordsAndItemAlignment) {
    DialogTemplateBuilder b("Abc", 200, 100);
    EXPECT_EQ(b.words().size(), 25u);
    b.addItem(0x80, WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 70, 50, 14, 1, "OK");
    EXPECT_EQ(b.words()[25], 0u) << "one padding word";
    // The style is stored low word first. The builder adds the child and visible bits (0x50000000)
    // to the tab stop (0x10000) and default button (1) that were passed in.
    EXPECT_EQ(b.words()[26] | (static_cast<std::uint32_t>(b.words()[27]) << 16), 0x50010001u) << "the item starts at byte 52";
    b.addItem(0x80, WS_TABSTOP, 70, 70, 50, 14, 2, "Cancel");
    // Word 4 of the header is the item count, which has to grow with each added item for the
    // dialog to be read correctly.
    EXPECT_EQ(b.words()[4], 2u);
    EXPECT_EQ(b.itemCount(), 2u);
}

std::function<void(WindowHandle)> g_onInit;
// The callback waits for a posted message, so it runs after WM_INITDIALOG has been dealt with and
// the dialog is complete. The result 5 shows that the dialog ended by this path.
std::intptr_t initProc(WindowHandle d, std::uint32_t m, std::uintptr_t, std::intptr_t) {
    if (m == WM_INITDIALOG) {
        postMessage(d, WM_USER + 7, 0, 0);
        return 1;
    }
    if (m == WM_USER + 7) {
        if (g_onInit) g_onInit(d);
        endDialog(d, 5);
    }
    return 0;
}

TEST(ThemedDialogRuntime, TemplateDialogsGetAFooterBandUnlessAControlCrossesIt) {
    struct Case {
        bool crossing;
        bool band;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        DialogTemplateBuilder b("Statistics", 200, 100);
        b.addItem(0x82, 0, 8, 8, 60, 10, 0xFFFF, "Triangles");
        b.addItem(0x82, 0, 80, 8, 60, 10, 10, "12");
        // This control spans 60 to 90 and so reaches past the top of the buttons at 82. No footer
        // band can be drawn without cutting through it.
        if (c.crossing) b.addItem(0x82, 0, 8, 60, 60, 30, 11, "Tall");
        b.addItem(0x80, WS_TABSTOP | BS_DEFPUSHBUTTON, 90, 82, 50, 14, 1, "OK");
        b.addItem(0x80, WS_TABSTOP, 146, 82, 50, 14, 2, "Cancel");
        // Start values that differ from a real answer: -1 as role fails the check below if the
        // callback never ran.
        int footer = -2;
        std::intptr_t role = -1;
        g_onInit = [&](WindowHandle d) {
            footer = themedDialogState(d)->footerTop;
            // The label ends at 8 + 60 = 68 and the control with id 10 starts at 80 on the same
            // line, which is what makes the label a caption.
            role = getProp(getDlgItem(d, 0xFFFF), "K4ThemedRole");
        };
        EXPECT_EQ(runThemedDialogTemplate(0, b.data(), 0, initProc, 0), 5);
        EXPECT_EQ(footer >= 0, c.band);
        EXPECT_EQ(role, 1) << "a static labelling a control to its right is a caption";
    }
}

// A studio UI scale other than the system DPI's scales a template dialog's text and, through
// its dialog units, its layout; the next plain dialog is drawn as its template says again.
TEST(ThemedDialogRuntime, TemplateDialogsFollowTheUiScale) {
    DialogTemplateBuilder b("Output", 200, 100);
    b.addItem(0x82, 0, 8, 8, 60, 10, 10, "Bit depth");
    struct Seen {
        int width = 0, fontHeight = 0;
    };
    // Sets the scale for a single dialog and clears it again. 0 stands for no pending scale, so
    // the dialog is drawn as its template says.
    auto run = [&](float pending) {
        setPendingDpiScale(pending);
        Seen seen;
        g_onInit = [&](WindowHandle d) {
            Rect r;
            getWindowRect(getDlgItem(d, 10), r);
            seen.width = r.right - r.left;
            LogFont lf;
            if (getFontInfo(static_cast<Font>(sendMessage(getDlgItem(d, 10), WM_GETFONT, 0, 0)), lf)) seen.fontHeight = lf.height;
        };
        EXPECT_EQ(runThemedDialogTemplate(0, b.data(), 0, initProc, 0), 5);
        setPendingDpiScale(0.0f);
        return seen;
    };
    // The order matters: the third run repeats the first after a scaled one, so a scale left
    // behind in the runtime would show up as a different width.
    const Seen one = run(0.0f), two = run(2.0f), again = run(0.0f);
    ASSERT_GT(one.width, 0);
    EXPECT_EQ(two.fontHeight, 2 * one.fontHeight);
    // Dialog units come from the font's measurements in whole pixels, so doubling the font doubles
    // the width just roughly. The tolerance of 12 allows for that.
    EXPECT_NEAR(two.width, 2 * one.width, 12);
    EXPECT_EQ(again.width, one.width);
    EXPECT_EQ(dialogFontScale(), 1.0f);
}

TEST(ThemedUi, CachedFontsAndOneTimeSetUp) {
    Font f = cachedUiFont(1.5f, 13, 400);
    LogFont lf;
    ASSERT_TRUE(getFontInfo(f, lf));
    // A negative height asks for the character height without the extra leading. 13 * 1.5 = 19.5
    // becomes -20.
    EXPECT_EQ(lf.height, -20) << "19.5 rounds half away from zero";
    // The same arguments give the same handle, so the font is shared among callers and is not one
    // caller's to delete.
    EXPECT_EQ(cachedUiFont(1.5f, 13, 400), f);
    EXPECT_NE(themedStrongFont(1.0f), themedBodyFont(1.0f));
    Font semibold = semiboldVariantOf(themedBodyFont(1.0f));
    ASSERT_TRUE(getFontInfo(semibold, lf));
    EXPECT_EQ(lf.weight, 600);
    EXPECT_EQ(semiboldVariantOf(themedBodyFont(1.0f)), semibold);
    ensureThemedUi();
    // The second call is deliberate: setting up again must do no harm.
    ensureThemedUi();
    EXPECT_TRUE(themedUiReady());
}

std::function<void()> g_inside;
void insideTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    WindowHandle box = currentMessageBoxWindow();
    // The timer keeps firing until the box is visible, as its size is final and its keys are
    // accepted only then.
    if (!box || !isWindowVisible(box)) return;
    killTimer(0, id);
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action();
}

// The expected width is computed as the box should do it: each button is its label plus 32, at
// least 88, followed by 8, and the sum gets another 32 for the box as a whole.
TEST(ThemedMessageBox, LongButtonLabelsWidenTheBox) {
    std::vector<MessageBoxButton> buttons{{1, "Restart in safe mode now"}, {2, "Close the program"},
                                          {3, "Send a problem report first"}, {4, "Keep rendering anyway"}};
    int client = 0, expected = 0;
    g_inside = [&] {
        WindowHandle box = currentMessageBoxWindow();
        Rect r;
        getClientRect(box, r);
        client = r.width();
        // Text can be measured only through a drawing context, so a bitmap of one pixel is enough.
        // The font has to be the strong one used for the buttons, or the widths would not match.
        Bitmap scratch(1, 1);
        Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
        dc.selectFont(themedStrongFont(1.0f));
        int sum = 0;
        for (const MessageBoxButton& b : buttons) sum += std::max(88, 32 + dc.textExtent(b.label).cx) + 8;
        expected = sum + 32;
        injectKeyStroke(VK_RETURN);
    };
    setTimer(0, 91, 1, insideTimer);
    // The last argument is a position in the list and not an id: 1 selects the second button, and
    // Return answers with its id 2.
    EXPECT_EQ(themedChoiceBox(0, "The GPU stopped.", "Renderer", MB_ICONERROR, buttons, 1), 2);
    EXPECT_EQ(client, expected);
}

}  // namespace

#include "ui/focus_cues.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/ui_scale.h"

#include <filesystem>

namespace {

std::function<void(WindowHandle)> g_formReady;
// The callback is posted when the dialog is being shown, not run at WM_INITDIALOG, so that there
// is a painted image to read. It is moved out of the global first and so runs once, even if the
// dialog is shown again.
std::intptr_t formProc(WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == WM_SHOWWINDOW && wp) postMessage(d, WM_USER + 9, 0, 0);
    if (m == WM_USER + 9 && g_formReady) {
        auto ready = std::move(g_formReady);
        g_formReady = nullptr;
        ready(d);
        endDialog(d, 3);
    }
    return m == WM_INITDIALOG ? 1 : 0;
}

// Brings a palette colour into the byte order of the image, with red in the high byte, so that the
// two can be compared.
std::uint32_t rgbOf(Colour c) { return (static_cast<std::uint32_t>(redOf(c)) << 16) | (greenOf(c) << 8) | blueOf(c); }

TEST(ThemedDialogRuntime, TheAccentFollowsTheFocusedPushButtonAndCombosTakeTheirHeight) {
    for (float scale : {1.0f, 1.25f}) {
        setPendingDpiScale(scale == 1.0f ? 0 : scale);
        ThemedForm form("Focus", 400);
        form.addComboRow(5, "Quality", 100).addButton(static_cast<std::uint16_t>(IDOK), "OK", true).addButton(static_cast<std::uint16_t>(IDCANCEL), "Cancel");
        std::uint32_t okBefore = 0, okAfter = 0, cancelAfter = 0;
        int comboHeight = 0;
        g_formReady = [&](WindowHandle d) {
            Bitmap* image = windowImage(d);
            // `image` is captured by reference, so the lambda reads the newer picture once it has
            // been fetched again below.
            auto faceOf = [&](int id) {
                Rect r;
                getWindowRect(getDlgItem(d, id), r);
                Rect dr;
                getWindowRect(d, dr);
                // The image starts at the dialog's corner, so the dialog's screen position is
                // subtracted. The point is 6 pixels in from the left at half height, inside the
                // border and left of the centred label.
                return image->pixel(r.left - dr.left + 6, (r.top + r.bottom) / 2 - dr.top);
            };
            Rect combo;
            getWindowRect(getDlgItem(d, 5), combo);
            comboHeight = combo.height();
            okBefore = faceOf(IDOK);
            setFocus(getDlgItem(d, IDCANCEL));
            // The picture is fetched again after the focus moved, so that both buttons are read in
            // their new state.
            image = windowImage(d);
            okAfter = faceOf(IDOK);
            cancelAfter = faceOf(IDCANCEL);
        };
        EXPECT_EQ(form.runModal(0, formProc, 0), 3);
        setPendingDpiScale(0);
        // The combo is 24 units high, and 24 * 1.25 = 30.
        EXPECT_EQ(comboHeight, scale == 1.0f ? 24 : 30);
        if (scale != 1.0f) continue;
        EXPECT_EQ(okBefore, rgbOf(0x0D7DE8)) << "the default button is the accent";
        EXPECT_EQ(okAfter, rgbOf(0x303030)) << "it loses the accent to the focused push button";
        EXPECT_EQ(cancelAfter, rgbOf(0x0D7DE8));
    }
}

TEST(FocusCues, AMouseDragOnATrackbarGivesTheFocusBackToTheHomeWindow) {
    installFocusCues();
    // Keys or buttons still held from earlier input would change what the injected drag means.
    resetInputState();
    WindowHandle top = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    setWindowPos(top, 0, 0, 300, 200, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    WindowHandle home = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    }, top);
    setWindowPos(home, 0, 0, 100, 100, SWP_NOZORDER);
    showWindow(home, SW_SHOW);
    registerStandardControls();
    // The trackbar starts at x = 120, to the right of the home window's 100, so the mouse events
    // land on it.
    WindowHandle bar = createWindowEx(0, "msctls_trackbar32", "", WS_CHILD | WS_VISIBLE, 120, 10, 150, 30, top, 0);
    setFocusCuesHome(home);
    hideFocusCues(top);
    setFocus(home);
    // Press, move and release all stay on the trackbar and go 40 pixels to the right, a complete
    // drag.
    injectMouse(WM_LBUTTONDOWN, clientToScreen(bar, {20, 15}));
    injectMouse(WM_MOUSEMOVE, clientToScreen(bar, {60, 15}));
    injectMouse(WM_LBUTTONUP, clientToScreen(bar, {60, 15}));
    // The queue is emptied before the focus is read, so that anything the drag posted has been
    // handled.
    Message m;
    while (peekMessage(m, true)) dispatchMessage(m);
    EXPECT_EQ(getFocus(), home);
    // A position above 0 shows that the drag did reach the trackbar, and that the focus was not
    // simply left alone.
    EXPECT_GT(sendMessage(bar, TBM_GETPOS, 0, 0), 0);
    // The home window is forgotten before it is destroyed along with its parent, so no dead handle
    // stays registered.
    setFocusCuesHome(0);
    destroyWindow(top);
}

TEST(ShellServices, ExecutableDirectoryAndMoveControl) {
    // /proc/self/exe is the system's link to the running program, and resolving it gives a path
    // found independently of the function.
    EXPECT_EQ(executableDirectory(), std::filesystem::canonical("/proc/self/exe").parent_path());
    WindowHandle parent = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    WindowHandle child = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    }, parent);
    // The scale is global, so it is raised for this one move and set back before anything else
    // runs.
    setGlobalUiScale(1.5f);
    moveControl(child, 10, 20, 101, 0.4f, false);
    setGlobalUiScale(1.0f);
    Rect r;
    getWindowRect(child, r);
    // 101 * 1.5 = 151.5 becomes 152, and the height 0.4 * 1.5 = 0.6 becomes 1 rather than
    // vanishing.
    EXPECT_EQ(r, (Rect{15, 30, 15 + 152, 30 + 1})) << "units times 1.5, rounded half away from zero";
    EXPECT_TRUE(controlIsAt(child, 15, 30, 152, 1));
    // A handle that belongs to no window gives false, even with matching numbers.
    EXPECT_FALSE(controlIsAt(0x7FFFFFF0, 15, 30, 152, 1));
    destroyWindow(parent);
}

}  // namespace
