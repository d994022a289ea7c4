/*
 * Lays out and runs themed forms and message boxes, and checks their geometry, answers, log lines
 * and pixels. A modal call does not return until its box closes, so the code that looks at the box
 * or presses keys is set up beforehand. Message box tests arm a timer through `whenRunning`, and
 * its action runs inside the modal loop. Form tests pass a dialog procedure that measures at
 * WM_INITDIALOG and then posts the command that ends the dialog. Both ways hand data over through
 * globals, which must be set before the modal call.
 */
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/input.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace wl;

// Runs `action` once the modal loop of the box is running (a timer fires inside it).
std::function<void()> g_inside;
// Fires again and again until a window is visible. If there is no current message box, a visible
// active window will do.
void insideTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // Waits until the box is on the screen (a dialog is shown once its queue is idle).
    WindowHandle box = currentMessageBoxWindow();
    WindowHandle active = getActiveWindow();
    if (!(box ? isWindowVisible(box) : active && isWindowVisible(active))) return;
    killTimer(0, id);
    // The timer is stopped and `g_inside` emptied before the action runs, so the action itself may
    // arm another one.
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action();
}
// Call this before opening the box, as the timer is served by the box's own message loop. There is
// one slot, so a second call replaces an action that has not run yet. Actions may capture locals
// by reference, because the modal call keeps the test's frame alive.
void whenRunning(std::function<void()> action) {
    g_inside = std::move(action);
    setTimer(0, 77, 1, insideTimer);
}
void keys(const std::vector<std::uintptr_t>& strokes) {
    for (std::uintptr_t k : strokes) injectKeyStroke(k);
}

TEST(ThemedForm, RowsFollowTheColumnLayout) {
    ThemedForm form("Test", 520);
    // Gives seven rows: a section, a caption and an edit for "Name", a caption, an edit and a unit
    // for "Size", and the second section.
    form.addSection("First").addEditRow(10, "Name").addEditRow(11, "Size", 0, " m").addSection("Second");
    const auto& rows = form.rows();
    ASSERT_EQ(rows.size(), 7u);
    struct Expect {
        int kind, x, y, width;
    };
    // The width inside the margins is 520 - 2 * 16 = 488. The value column starts 8 after the
    // caption, at 16 + 196 + 8 = 220, and runs to 504. The unit starts at 220 + 127 + 8 = 355 and
    // is 284 - 127 - 8 = 149 wide. Rows are 30 apart, 43 and then 73.
    const Expect expected[] = {
        {1, 16, 18, 488},   // first section: no extra gap
        {2, 16, 43, 196},   // caption 16 … 212
        {3, 220, 43, 284},  // value column 220 … 504
        {2, 16, 73, 196},
        {3, 220, 73, 127},  // 45 % of 284
        {6, 355, 73, 149},  // the unit takes the rest minus 8
    };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
        EXPECT_EQ(rows[i].x, expected[i].x) << i;
        EXPECT_EQ(rows[i].y, expected[i].y) << i;
        EXPECT_EQ(rows[i].width, expected[i].width) << i;
    }
    // Adds up as top margin 12, first section 28, two rows of 30, the extra gap of 6, and the 6 by
    // which a section's text sits below its start, 112 in all.
    EXPECT_EQ(rows[6].y, 12 + 28 + 60 + 6 + 6) << "a later section adds 6 units above";
    ThemedForm two("Two", 300);
    two.addEditRow(1, "A").addEditRow(2, "B").addColumn(200).addEditRow(3, "C");
    // The added column widens the form, 300 + 200. The first column is the taller with two rows,
    // 12 + 2 * 30 = 72, while the second ends at 42, so the height has to come from the larger of
    // the two.
    EXPECT_EQ(two.totalWidth(), 500);
    EXPECT_EQ(std::max(two.cursor(), two.tallestColumnBottom()), 72);
}

struct FormRun {
    Rect client{};
    std::vector<std::pair<std::string, Rect>> buttons;
};
// The dialog procedure is a plain function and can't capture, so it finds its results through this
// pointer. It points to a local of the running test and is set anew before each run.
FormRun* g_run = nullptr;
// Window rectangles are in screen coordinates, so the buttons are mapped to the dialog's client
// area before they are stored. The cancel command is posted, not sent, so that it is handled by
// the modal loop after initialization is over.
std::intptr_t measuringProc(WindowHandle d, std::uint32_t m, std::uintptr_t, std::intptr_t) {
    if (m == WM_INITDIALOG) {
        getClientRect(d, g_run->client);
        for (WindowHandle c : childWindows(d)) {
            if (getClassName(c) != "Button") continue;
            Rect r;
            getWindowRect(c, r);
            g_run->buttons.push_back({getWindowText(c), mapRectToClient(0, d, r)});
        }
        postMessage(d, WM_COMMAND, IDCANCEL, 0);
    }
    if (m == WM_COMMAND) endDialog(d, 2);
    return 0;
}

TEST(ThemedForm, FooterButtonsAndClientSize) {
    struct Case {
        bool withButtons;
        int clientHeight;
    };
    // One edit row ends at 12 + 30 = 42. Below it comes a footer of 60 if there are buttons, or
    // else a plain margin of 16.
    for (const Case c : {Case{true, 42 + 60}, Case{false, 42 + 16}}) {
        ThemedForm form("Sizes", 400);
        form.addEditRow(1, "Value");
        // The last argument of "Copy" puts it in the left group. The other two form the right
        // group in the order they were added, with "Cancel" at the edge.
        if (c.withButtons) form.addButton(IDOK, "OK", true).addButton(IDCANCEL, "A much longer label here").addButton(9, "Copy", false, true);
        FormRun run;
        g_run = &run;
        EXPECT_EQ(form.runModal(0, measuringProc, 0), 2);
        EXPECT_EQ(run.client.height(), c.clientHeight);
        EXPECT_EQ(run.client.width(), 400);
        if (!c.withButtons) continue;
        ASSERT_EQ(run.buttons.size(), 3u);
        EXPECT_EQ(run.buttons[0].second.width(), 88) << "narrow text: 88 units";
        EXPECT_GT(run.buttons[1].second.width(), 88);
        EXPECT_EQ(run.buttons[1].second.right, 400 - 16) << "the right group ends 16 units from the edge";
        EXPECT_EQ(run.buttons[0].second.right + 8, run.buttons[1].second.left);
        EXPECT_EQ(run.buttons[2].second.left, 16) << "the left group starts at 16";
    }
}

TEST(ThemedForm, TextThatDoesNotFitIsLoggedEscapedAndCutOnACharacterBoundary) {
    std::vector<std::string> lines;
    // The tee writes into a local vector, so it has to be removed before the test ends.
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    // The newline tests the escaping. The two-byte characters make it possible for a cut at a
    // fixed byte count to land inside one.
    std::string longCaption = "Line\nbreak ";
    while (longCaption.size() < 700) longCaption += "\xC3\xA9t\xC3\xA9 ";
    ThemedForm form("Cut", 300);
    form.addEditRow(1, longCaption).addCheckBox(5, "A check box with a long label that does not fit").addTooltip(5, "own");
    FormRun run;
    g_run = &run;
    form.runModal(0, measuringProc, 0);
    log_stream::setTee(nullptr);
    std::vector<std::string> cuts;
    for (const std::string& l : lines)
        if (l.rfind("FORM TEXT CUT", 0) == 0) cuts.push_back(l);
    // One line is for the caption and one for the check box. The caption is reported under id
    // 65535 and not under the edit's id 1, and the tooltip on the check box does not keep its line
    // from being logged.
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].rfind("FORM TEXT CUT id=65535 need=", 0), 0u);
    EXPECT_EQ(cuts[0].find('\n'), std::string::npos) << "control characters are escaped";
    EXPECT_NE(cuts[0].find("Line\\nbreak"), std::string::npos);
    std::string text = cuts[0].substr(cuts[0].find("text=\"") + 6);
    // Drops the closing quote, leaving just the logged text.
    text.pop_back();
    EXPECT_LE(text.size(), 599u);
    // A byte whose top two bits are both set starts a sequence. Ending on one, such as C3 without
    // its A9, would mean that the rest of the character was lost.
    EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0xC0u) << "no UTF-8 sequence is cut in half";
    EXPECT_EQ(cuts[1].rfind("FORM TEXT CUT id=5 ", 0), 0u);
}

// A note given fewer lines than its text needs grows, and what follows it in its column moves
// down; the fit check, shown the note as it was asked for, reports it cut.
const ThemedForm* g_noteForm = nullptr;
float g_noteScale = 0;
// Runs a second fit check by hand with `rows()`, which holds the heights as requested, while the
// controls on screen have the grown heights. measuringProc also posts the command that closes the
// dialog.
std::intptr_t noteCheckProc(WindowHandle d, std::uint32_t m, std::uintptr_t, std::intptr_t) {
    if (m == WM_INITDIALOG) {
        measuringProc(d, m, 0, 0);
        g_noteScale = uiScale(d);
        checkFormTextFit(d, g_noteForm->rows(), g_noteScale, {getDlgItem(d, 40)}, {});
    }
    if (m == WM_COMMAND) endDialog(d, 2);
    return 0;
}

TEST(ThemedForm, ANoteGrowsToItsWrappedTextAndTheFitCheckReportsOneThatIsCut) {
    std::string longNote;
    while (longNote.size() < 400) longNote += "A note that runs on for many words. ";
    ThemedForm form("Note", 300);
    form.addNote(40, longNote, 2).addEditRow(41, "After").addColumn(200).addEditRow(42, "Beside");
    int bottom = 0;
    // The rows are the note, the caption and edit of "After", then the caption and edit of
    // "Beside". That is why 1 and 2 must move while 4, in the next column, must not.
    const std::vector<FormRow> placed = form.placedRows(1.0f, bottom);
    ASSERT_EQ(placed.size(), form.rows().size());
    const int grow = placed[0].height - form.rows()[0].height;
    // The note was given two lines of 18, so growing by more than 18 means that it takes more than
    // three.
    EXPECT_GT(grow, 18) << "the note needs more than three lines";
    EXPECT_EQ(placed[1].y, form.rows()[1].y + grow) << "the caption below moves down";
    EXPECT_EQ(placed[2].y, form.rows()[2].y + grow) << "the edit below moves down";
    EXPECT_EQ(placed[4].y, form.rows()[4].y) << "the next column stays";
    EXPECT_EQ(bottom, std::max(form.cursor(), form.tallestColumnBottom()) + grow);

    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    FormRun run;
    g_run = &run;
    g_noteForm = &form;
    form.runModal(0, noteCheckProc, 0);
    log_stream::setTee(nullptr);
    std::vector<std::string> cuts;
    for (const std::string& l : lines)
        if (l.rfind("FORM TEXT CUT", 0) == 0) cuts.push_back(l);
    ASSERT_EQ(cuts.size(), 1u) << "the grown note fits; only the check of the note as asked for reports it";
    EXPECT_EQ(cuts[0].rfind("FORM TEXT CUT id=40 need=", 0), 0u);
    // The room reported is the requested 2 * 18 = 36 units at the dialog's scale, not the grown
    // height.
    EXPECT_NE(cuts[0].find(" room=" + std::to_string(scaled(36, g_noteScale))), std::string::npos) << cuts[0];
}

// The results are the standard ids: 1 OK, 2 Cancel, 6 Yes, 7 No. Esc answers a box that has just
// OK with 1. In the Yes/No case the Esc has to be ignored for the Return after it to reach Yes.
TEST(ThemedMessageBox, KeysAndButtonSets) {
    struct Case {
        std::uint32_t type;
        std::vector<std::uintptr_t> strokes;
        int result;
    };
    const Case cases[] = {
        {MB_OK, {VK_ESCAPE}, 1},
        {MB_YESNO, {VK_ESCAPE, VK_RETURN}, 6},  // Esc does nothing on a box without Cancel
        {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, 7},
        {MB_YESNO | 0x300, {VK_RETURN}, 7},     // MB_DEFBUTTON4 takes the last button
        {MB_YESNOCANCEL, {VK_ESCAPE}, 2},
        {MB_OKCANCEL | MB_ICONWARNING, {VK_TAB, VK_RETURN}, 2},
    };
    for (const Case& c : cases) {
        whenRunning([&] { keys(c.strokes); });
        EXPECT_EQ(themedMessageBox(0, "Text", nullptr, c.type), c.result) << c.type;
    }
}

TEST(ThemedMessageBox, CopiesHeadingAndTextAndKeepsCallerIdsEvenZero) {
    // Emptied first, so that text left from earlier can't pass for the copy.
    setClipboardText("");
    whenRunning([] {
        // Control must be down while C is struck and up again before Escape, which then closes the
        // box with OK's id.
        injectKey(VK_CONTROL, true);
        injectKeyStroke('C');
        injectKey(VK_CONTROL, false);
        injectKeyStroke(VK_ESCAPE);
    });
    EXPECT_EQ(themedMessageBox(0, "The disk is full.", "Saving", MB_OK | MB_ICONERROR), 1);
    EXPECT_EQ(getClipboardText(), "Saving\r\n\r\nThe disk is full.");

    std::vector<MessageBoxButton> buttons{{0, "Keep rendering"}, {42, "Stop"}};
    std::vector<MessageBoxButton>* list = &buttons;
    int boxesShown = 0;
    whenRunning([&] {
        ++boxesShown;
        list->clear();  // the box keeps its own copies of the labels
        injectKeyStroke(VK_RETURN);
    });
    EXPECT_EQ(themedChoiceBox(0, "Stop?", "Render", 0, buttons, 0), 0) << "a button with id 0 is an answer";
    EXPECT_EQ(boxesShown, 1) << "no second box";

    std::vector<MessageBoxButton> custom{{17, "Save"}, {42, "Don't save"}};
    // Affects the next themed dialog, so it has to come before the call that should use the
    // fallback. Tab then moves from "Save" to "Don't save", whose id is 42.
    failNextThemedDialog();
    whenRunning([] { keys({VK_TAB, VK_RETURN}); });
    EXPECT_EQ(themedChoiceBox(0, "Save?", "Project", 0, custom, 0), 42)
        << "the fallback box shows the caller's buttons and answers their ids";
}

TEST(ThemedMessageBox, PaintsTheIconAndTheFooterInThePalette) {
    // The pixels are read while the box is open and kept in locals, since its window is gone once
    // the modal call returns.
    Bitmap* shot = nullptr;
    std::uint32_t iconPixel = 0, footerPixel = 0, panelPixel = 0;
    whenRunning([&] {
        WindowHandle box = currentMessageBoxWindow();
        shot = windowImage(box);
        ASSERT_NE(shot, nullptr);
        // The icon sits at (24, 20), 32 units wide; a point near the circle's top inside it.
        iconPixel = shot->pixel(24 + 16, 20 + 4);
        Rect client;
        getClientRect(box, client);
        // Both sample points lie 4 pixels in from a left corner, clear of the icon and the
        // buttons, so they hit plain background.
        footerPixel = shot->pixel(4, client.bottom - 4);
        panelPixel = shot->pixel(4, 4);
        injectKeyStroke(VK_RETURN);
    });
    themedMessageBox(0, "Something failed.", "Problem", MB_OK | MB_ICONERROR);
    // The palette value has red in its low byte and the image has it in the high byte, so 1C 16 E1
    // turns into E1 16 1C.
    EXPECT_EQ(iconPixel, 0xE1161Cu) << "error icon 0x1C16E1 read as RGB";
    EXPECT_EQ(footerPixel, 0x1C1C1Cu);
    EXPECT_EQ(panelPixel, 0x272727u);
}

}  // namespace
