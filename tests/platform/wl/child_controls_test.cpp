// Deferred positioning of a parent's children, and the trackbar drawn by its parent
// through NM_CUSTOMDRAW.

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace wl;

// Drives child windows on the headless backend and checks where they land, what they paint and
// what they report. The parent's window procedure is the observation point for painting: it
// receives the control's notification, answers from or records into a global, and the test
// compares that global or the window's pixels afterwards. The globals must therefore be set or
// cleared before the repaint that is to be judged. Painting is forced by invalidating the control
// and then updating all windows.
std::intptr_t plainProc(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return defWindowProc(h, m, wp, lp);
}

WindowHandle topWindow(WindowFunction proc = plainProc) {
    // The control classes must be registered before a test creates a BUTTON, trackbar or LISTBOX
    // child by name.
    registerStandardControls();
    WindowHandle top = createWindow(proc);
    setWindowPos(top, 0, 0, 400, 300, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    return top;
}

// A set takes children of one parent only; a refused window ends the set. The windows it
// holds all move, hide and show in one go.
// The child's rectangle in its parent's client area.
Rect placed(WindowHandle child) {
    Rect r{};
    getWindowRect(child, r);
    // getWindowRect reports screen coordinates; window 0 as the source stands for the screen.
    return mapRectToClient(0, getParent(child), r);
}

TEST(DeferredPositions, ChildrenOfOneParentMoveTogetherAndOthersAreRefused) {
    useHeadlessBackend({0, 0, 1920, 1080});
    WindowHandle top = topWindow(), other = topWindow();
    WindowHandle a = createWindowEx(0, "BUTTON", "a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, 1);
    WindowHandle b = createWindowEx(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, 0, 20, 10, 10, top, 2);
    WindowHandle c = createWindowEx(0, "BUTTON", "c", WS_CHILD, 0, 40, 10, 10, top, 3);
    WindowHandle elsewhere = createWindowEx(0, "BUTTON", "x", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, other, 4);
    // A child of another parent, a top-level window and a handle no window was created for. A
    // valid move of a comes first each time, so the check after the loop shows that accepted
    // entries are dropped too.
    for (WindowHandle refused : {elsewhere, other, WindowHandle{999999}}) {
        DeferHandle set = beginDeferWindowPos(2);
        set = deferWindowPos(set, a, 50, 50, 20, 20, SWP_NOZORDER);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(deferWindowPos(set, refused, 0, 0, 5, 5, SWP_NOZORDER), nullptr);
    }
    // A refusal yields null, so a caller that chains the handle through to the end gets a failure
    // here.
    EXPECT_FALSE(endDeferWindowPos(nullptr));
    EXPECT_EQ(placed(a), (Rect{0, 0, 10, 10})) << "a refused set moves nothing";

    DeferHandle set = beginDeferWindowPos(3);
    set = deferWindowPos(set, a, 50, 50, 20, 20, SWP_NOZORDER | SWP_NOACTIVATE);
    // With NOMOVE and NOSIZE the zeros are ignored, and this entry only hides b.
    set = deferWindowPos(set, b, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
    // c was created without WS_VISIBLE, so the set has to show it as well as move it. Its right
    // edge becomes 70 + 30 = 100 and its bottom 5 + 12 = 17.
    set = deferWindowPos(set, c, 70, 5, 30, 12, SWP_NOZORDER | SWP_SHOWWINDOW);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(endDeferWindowPos(set));
    EXPECT_EQ(placed(a), (Rect{50, 50, 70, 70}));
    EXPECT_EQ(placed(c), (Rect{70, 5, 100, 17}));
    EXPECT_FALSE(isWindowVisible(b));
    EXPECT_TRUE(isWindowVisible(c));
    destroyWindow(top);
    destroyWindow(other);
}

// What the parent answers at each stage of a trackbar's paint.
struct Answers {
    std::intptr_t prepaint = CDRF_DODEFAULT;
    bool paintThumb = false;
    int itemStages = 0;
};
// Shared between the test and drawingParent, which has no other way to receive the case at hand;
// reset before each case so the count starts at 0.
Answers g_answers;

std::intptr_t drawingParent(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_NOTIFY) {
        auto* cd = reinterpret_cast<NmCustomDraw*>(lp);
        if (cd->hdr.code == NM_CUSTOMDRAW && cd->dwDrawStage == CDDS_PREPAINT) return g_answers.prepaint;
        if (cd->hdr.code == NM_CUSTOMDRAW && cd->dwDrawStage == CDDS_ITEMPREPAINT) {
            ++g_answers.itemStages;
            // Counted before this test, so parts left to the default look are included in
            // itemStages.
            if (cd->dwItemSpec != TBCD_THUMB || !g_answers.paintThumb) return CDRF_DODEFAULT;
            // fillRect takes red in the low byte, while the image's pixels hold it in the high
            // one: this reads back as 0xFF0000.
            cd->hdc->fillRect(cd->rc, 0x0000FF);
            return CDRF_SKIPDEFAULT;
        }
    }
    return defWindowProc(h, m, wp, lp);
}

// The parent's answers decide: the default look, its own thumb, or nothing at all.
TEST(Trackbar, TheParentDrawsThePartsItAsksFor) {
    useHeadlessBackend({0, 0, 1920, 1080});
    WindowHandle top = topWindow(drawingParent);
    WindowHandle bar = createWindowEx(0, "msctls_trackbar32", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 30, top, 5);
    sendMessage(bar, TBM_SETRANGE, 1, makeLong(0, 100));
    // Position 0 keeps the thumb at the left end, where thumbPixel samples it.
    sendMessage(bar, TBM_SETPOS, 1, 0);
    const Point origin = clientToScreen(bar, {0, 0});
    Rect topRect{};
    getWindowRect(top, topRect);
    // The image starts at the top window's outer corner, not its client area, so the bar's screen
    // origin is taken relative to the window rectangle.
    auto pixelAt = [&](int x, int y) { return windowImage(top)->pixel(origin.x - topRect.left + x, origin.y - topRect.top + y); };
    auto thumbPixel = [&] {
        invalidateRect(bar, nullptr, true);
        updateAllWindows();
        return pixelAt(8, 15);
    };
    updateAllWindows();
    // Taken near the bar's corner, away from the thumb; a bar that skips all drawing must show
    // this colour at the thumb's place too.
    const std::uint32_t background = pixelAt(1, 1);
    struct Case {
        std::intptr_t prepaint;
        bool paintThumb;
        std::uint32_t thumb;
        int itemStages;
    };
    const std::uint32_t grey = 0xABABAB, red = 0xFF0000;
    // Item stages arrive only after CDRF_NOTIFYITEMDRAW. In the first and last case paintThumb is
    // therefore set without effect, and the count stays 0.
    for (const Case& c : {Case{CDRF_DODEFAULT, true, grey, 0}, Case{CDRF_NOTIFYITEMDRAW, false, grey, 2},
                          Case{CDRF_NOTIFYITEMDRAW, true, red, 2}, Case{CDRF_SKIPDEFAULT, true, background, 0}}) {
        g_answers = {c.prepaint, c.paintThumb, 0};
        EXPECT_EQ(thumbPixel(), c.thumb) << "prepaint answer " << c.prepaint;
        EXPECT_EQ(g_answers.itemStages, c.itemStages);
    }
    destroyWindow(top);
}

// An owner-drawn list asks its parent to paint each visible item, with the item's data and
// selection; it answers which item lies under a point.
std::vector<std::pair<std::uintptr_t, std::uint32_t>> g_drawn;

std::intptr_t listParent(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_DRAWITEM) {
        const auto* dis = reinterpret_cast<const DrawItemStruct*>(lp);
        // Masking keeps just the selection bit, so other state flags cannot upset the comparison.
        if (dis->ctlType == ODT_LISTBOX) g_drawn.emplace_back(dis->itemData, dis->itemState & ODS_SELECTED);
        return 1;
    }
    return defWindowProc(h, m, wp, lp);
}

TEST(ListBox, OwnerDrawnItemsCarryTheirData) {
    useHeadlessBackend({0, 0, 1920, 1080});
    WindowHandle top = topWindow(listParent);
    WindowHandle list = createWindowEx(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 0,
                                       200, 60, top, 600);
    sendMessage(list, LB_SETITEMHEIGHT, 0, 20);
    sendMessage(list, WM_SETREDRAW, 0, 0);
    // Two values need more than 16 bits, and the first has bit 31 set: truncation or sign
    // extension on the way would change them.
    for (std::uintptr_t data : {0xFFFF0001u, 7u, 0x20005u, 9u}) {
        const auto i = static_cast<std::uintptr_t>(sendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>("")));
        sendMessage(list, LB_SETITEMDATA, i, static_cast<std::intptr_t>(data));
    }
    sendMessage(list, WM_SETREDRAW, 1, 0);
    sendMessage(list, LB_SETCURSEL, 1, 0);
    EXPECT_EQ(sendMessage(list, LB_GETITEMDATA, 2, 0), 0x20005);
    // Drops whatever earlier paints recorded, leaving only the repaint below.
    g_drawn.clear();
    invalidateRect(list, nullptr, true);
    updateAllWindows();
    // A height of 60 holds 60 / 20 = 3 rows, so the fourth item, 9, is not asked for. Index 1,
    // holding 7, is the selected one.
    const std::vector<std::pair<std::uintptr_t, std::uint32_t>> drawn{{0xFFFF0001u, 0}, {7, ODS_SELECTED}, {0x20005u, 0}};
    EXPECT_EQ(g_drawn, drawn);  // three rows fit
    // y = 45 falls in row 45 / 20 = 2. The high word is 0 for a point inside the list, so the
    // whole result equals the index.
    EXPECT_EQ(sendMessage(list, LB_ITEMFROMPOINT, 0, makeLong(5, 45)), 2);
    // y = 90 lies below the 60-pixel list, which the high word reports as 1.
    EXPECT_EQ(sendMessage(list, LB_ITEMFROMPOINT, 0, makeLong(5, 90)) >> 16, 1);
    sendMessage(list, LB_DELETESTRING, 0, 0);
    // Deleting item 0 moves the rest up, and their data must move with them: 7 goes from index 1
    // to 0.
    EXPECT_EQ(sendMessage(list, LB_GETITEMDATA, 0, 0), 7);
    destroyWindow(top);
}

}  // namespace
