/*
 * Drives the dialog manager with templates built in memory, then checks a Dc's text measuring and
 * drawing by reading pixels back. For the dialogs, Template lays out the words, recordingProc
 * notes each button click in g_commands, and pump passes queued input through isDialogMessage as a
 * program's own loop would. The modal test cannot pump, since the call blocks, so its dialog
 * procedure posts the message that ends the loop.
 */
#include "platform/wl/dialog.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <vector>

namespace {

using namespace wl;

// A DLGTEMPLATE in words, as the dialog manager reads it.
struct Template {
    // The header's fixed part takes words 0 to 10: style, extended style, item count (word 4), x,
    // y, cx, cy, menu and class. The caption, point size and font name follow, then the items.
    std::vector<std::uint16_t> words;
    // Low word first, as a 32-bit value lies in little-endian memory.
    void dword(std::uint32_t v) {
        words.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
        words.push_back(static_cast<std::uint16_t>(v >> 16));
    }
    void text(const std::string& s) {
        for (char16_t c : utf8_text::toUtf16(s, utf8_text::Repair::eachSequence)) words.push_back(c);
        words.push_back(0);
    }
    Template(const std::string& caption, int cx, int cy) {
        // DS_SETFONT announces the point size and face name after the caption; without it a reader
        // would take those words for the first item.
        dword(WS_POPUP | WS_CAPTION | DS_SETFONT);
        dword(0);
        words.push_back(0);
        for (int v : {0, 0, cx, cy}) words.push_back(static_cast<std::uint16_t>(v));
        words.push_back(0);
        words.push_back(0);
        text(caption);
        words.push_back(9);
        text("Segoe UI");
    }
    void item(std::uint16_t atom, std::uint32_t style, int x, int y, int cx, int cy, int id, const std::string& t) {
        // Each item starts on a 32-bit boundary, counted from the template's start. With the
        // caption "Test" the header is 26 words, so the first item needs no padding; with an empty
        // text it takes 13, and the next one moves from word 39 to 40.
        if (words.size() % 2) words.push_back(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        for (int v : {x, y, cx, cy, id}) words.push_back(static_cast<std::uint16_t>(v));
        // 0xFFFF says that a predefined class atom follows instead of a class name: 0x80 is a
        // button, 0x81 an edit.
        words.push_back(0xFFFF);
        words.push_back(atom);
        text(t);
        words.push_back(0);
        // Keeps the header's item count in step with the items appended.
        ++words[4];
    }
};

std::vector<int> g_commands;
// Answering 1 to WM_INITDIALOG leaves the first focus to the dialog manager. The two WM_USER
// messages are the ways out of a modal loop: a result of 42, or a quit.
std::intptr_t recordingProc(WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == WM_COMMAND && hiWord(wp) == BN_CLICKED) g_commands.push_back(static_cast<int>(loWord(wp)));
    if (m == WM_USER + 1) endDialog(d, 42);
    if (m == WM_USER + 2) postQuitMessage(9);
    return m == WM_INITDIALOG ? 1 : 0;
}

// Only what isDialogMessage does not take is translated and dispatched; otherwise a Tab or Enter
// would be handled twice.
void pump(WindowHandle dialog) {
    Message m;
    while (peekMessage(m, true))
        if (!isDialogMessage(dialog, m)) {
            translateMessage(m);
            dispatchMessage(m);
        }
}

// The order of the items is the tab order: edit 10, OK 1, Other 5, Cancel 2.
Template standardDialog() {
    Template t("Test", 200, 100);
    t.item(0x81, WS_TABSTOP | ES_AUTOHSCROLL, 10, 10, 100, 14, 10, "");
    t.item(0x80, WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 40, 50, 14, 1, "OK");
    t.item(0x80, WS_TABSTOP, 70, 40, 50, 14, 5, "Other");
    t.item(0x80, WS_TABSTOP, 130, 40, 50, 14, 2, "Cancel");
    return t;
}

TEST(DialogManager, KeysGoToTheFocusedOrDefaultButtonAndTheDefaultFollowsTheFocus) {
    resetInputState();
    Template t = standardDialog();
    WindowHandle dialog = createDialogIndirectParam(t.words.data(), 0, recordingProc, 0);
    ASSERT_NE(dialog, 0u);
    showWindow(dialog, SW_SHOW);
    WindowHandle edit = getDlgItem(dialog, 10), ok = getDlgItem(dialog, 1), other = getDlgItem(dialog, 5);
    EXPECT_EQ(getFocus(), edit) << "WM_INITDIALOG answered TRUE: the first tab stop has the focus";
    setWindowText(edit, "hello");
    auto isDefault = [](WindowHandle b) { return (getWindowLong(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; };

    struct Step {
        std::uintptr_t key;
        bool shift;
        WindowHandle focusAfter;
        int command;  // 0: none
    };
    // The steps build on each other: each starts with the focus the one before it left, so they
    // cannot be reordered.
    const Step steps[] = {
        {VK_RETURN, false, edit, 1},    // the edit does not want Enter: the default button
        {VK_TAB, false, ok, 0},
        {VK_TAB, false, other, 0},
        {VK_RETURN, false, other, 5},   // the focused push button, not IDOK
        {VK_TAB, true, ok, 0},
        {VK_TAB, true, edit, 0},
        {VK_ESCAPE, false, edit, 2},
    };
    for (const Step& s : steps) {
        g_commands.clear();
        if (s.shift) injectKey(VK_SHIFT, true);
        injectKeyStroke(s.key);
        // Shift is up again before pump runs, so a Tab handled there must still count as shifted.
        if (s.shift) injectKey(VK_SHIFT, false);
        pump(dialog);
        EXPECT_EQ(getFocus(), s.focusAfter) << "key " << s.key;
        EXPECT_EQ(g_commands, s.command ? std::vector<int>{s.command} : std::vector<int>{}) << "key " << s.key;
        if (getFocus() == other) {
            EXPECT_TRUE(isDefault(other));
            EXPECT_FALSE(isDefault(ok));
        } else {
            EXPECT_TRUE(isDefault(ok)) << "the default style returns to the default button";
        }
    }
    // Both start at 9, which neither expected value equals, so an EM_GETSEL that writes nothing
    // fails.
    std::uint32_t a = 9, b = 9;
    sendMessage(edit, EM_GETSEL, reinterpret_cast<std::uintptr_t>(&a), reinterpret_cast<std::intptr_t>(&b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 5u) << "tabbing into an edit selects its text";
    g_commands.clear();
    // Closing arrives as a click on Cancel. recordingProc does not end the dialog on it, so the
    // test destroys the window itself.
    sendMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(g_commands, std::vector<int>{2});
    destroyWindow(dialog);
}

TEST(DialogManager, AModalLoopDisablesTheOwnerReturnsTheResultAndRepostsAQuit) {
    WindowHandle owner = createWindow([](WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(w, m, wp, lp);
    });
    showWindow(owner, SW_SHOW);
    Template t = standardDialog();
    struct Case {
        std::uint32_t message;
        std::intptr_t result;
        bool quitAfter;
    };
    for (const Case c : {Case{WM_USER + 1, 42, false}, Case{WM_USER + 2, 0, true}}) {
        // The procedure is passed as a plain function pointer, so its lambda can capture nothing
        // and reads the case from statics.
        static std::uint32_t s_message;
        static bool s_ownerDisabled;
        s_message = c.message;
        s_ownerDisabled = false;
        static WindowHandle s_owner;
        s_owner = owner;
        auto proc = [](WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
            if (m == WM_INITDIALOG) {
                s_ownerDisabled = !isWindowEnabled(s_owner);
                // Posted rather than sent, so that it waits in the queue until the modal loop is
                // running.
                postMessage(d, s_message, 0, 0);
            }
            return recordingProc(d, m, wp, lp);
        };
        EXPECT_EQ(dialogBoxIndirectParam(t.words.data(), owner, proc, 0), c.result);
        EXPECT_TRUE(s_ownerDisabled);
        EXPECT_TRUE(isWindowEnabled(owner));
        Message m;
        // A quit taken by the modal loop must be there again for the outer loop, or the program
        // would go on running after its dialog closed.
        bool quit = peekMessage(m, true) && m.message == WM_QUIT;
        EXPECT_EQ(quit, c.quitAfter);
        while (peekMessage(m, true)) dispatchMessage(m);
    }
    destroyWindow(owner);
}

TEST(DeviceContext, DrawTextMeasuresLikePangoAndFillsOnThePixelGrid) {
    EXPECT_EQ(resolvedFamily("Segoe UI"), "Open Sans");
    Font font = createFont(LogFont{-13, 400, false, false, "Segoe UI"});
    Bitmap image(120, 40);
    // The origin shifts all drawing: point (x, y) is read back at image pixel (x + 10, y + 5), so
    // the frame's corner (2, 2) is at (12, 7).
    Dc dc(image, {10, 5}, {0, 0, 100, 30});
    dc.selectFont(font);
    for (std::string text : {"Render settings", "OK", "Ünïcode ×"}) {
        Rect r{0, 0, 0, 0};
        dc.drawText(text, r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        PangoLayout* layout = pango_layout_new(pangoContext());
        pango_layout_set_font_description(layout, fontDescription(font));
        pango_layout_set_text(layout, text.c_str(), -1);
        int w, h;
        pango_layout_get_pixel_size(layout, &w, &h);
        g_object_unref(layout);
        EXPECT_EQ(r.width(), w) << text;
        EXPECT_EQ(r.height(), h) << text;
    }
    dc.fillRect({0, 0, 100, 30}, 0x0D7DE8);
    dc.frameRect({2, 2, 12, 12}, 0xFFFFFF);
    dc.polyline({{20, 20}, {25, 20}}, Pen{0x00FF00, 1});
    EXPECT_EQ(image.pixel(10, 5), 0xE87D0Du) << "COLORREF 0x0D7DE8 is red 232, green 125, blue 13";
    EXPECT_EQ(image.pixel(9, 5), 0u) << "outside the clip";
    EXPECT_EQ(image.pixel(12, 7), 0xFFFFFFu);
    EXPECT_EQ(image.pixel(13, 8), 0xE87D0Du);
    // The line runs from x 20 to 25 at y 20: its last pixel, 24, is at image x 34.
    EXPECT_EQ(image.pixel(34, 25), 0x00FF00u);
    EXPECT_EQ(image.pixel(35, 25), 0xE87D0Du) << "a one-pixel line ends one pixel short";
    deleteFont(font);
}

// A Cairo path keeps its current point, and an arc added to it is joined to that point by a line,
// here from the text at x 80 to the ellipse.
TEST(DeviceContext, AnEllipseAfterTextIsAFigureOfItsOwn) {
    Font font = createFont(LogFont{-13, 400, false, false, "Segoe UI"});
    Bitmap image(120, 60);
    Dc dc(image, {0, 0}, {0, 0, 120, 60});
    // Black text on black leaves no trace, so a pixel that is not 0 can only come from the
    // ellipse's white pen.
    dc.fillRect({0, 0, 120, 60}, 0x000000);
    dc.selectFont(font);
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(0x000000);
    Rect text{80, 0, 120, 20};
    dc.drawText("Alpha", text, DT_SINGLELINE | DT_NOPREFIX);
    const Pen pen{0xFFFFFF, 1};
    dc.ellipse({10, 40, 24, 49}, &pen, nullptr);
    int outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x < 9 || x > 24 || y < 39 || y > 49) && image.pixel(x, y) != 0) ++outside;
    EXPECT_EQ(outside, 0) << "no line from the text's place to the ellipse";
    deleteFont(font);
}

}  // namespace
