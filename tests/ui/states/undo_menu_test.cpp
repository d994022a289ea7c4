// The Edit menu's Undo and Redo items and the two buttons follow the history.
#include <gtest/gtest.h>

#include <string>

#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "ui/states/undo_brackets.h"
#include "ui/states/undo_history.h"
#include "ui/states/undo_labels.h"

namespace {

// Equality and printing are defined so that EXPECT_EQ can compare an item's text and grey state in
// one step and show both on failure.
struct ItemView {
    std::string text;
    bool greyed;
    friend bool operator==(const ItemView&, const ItemView&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ItemView& v) {
        return out << '"' << v.text << '"' << (v.greyed ? " greyed" : "");
    }
};

ItemView itemAt(wl::MenuHandle menu, int position) {
    wl::MenuItemInfo info;
    EXPECT_TRUE(wl::getMenuItemInfo(menu, position, info));
    return {info.text, (info.state & wl::MFS_GRAYED) != 0};
}

// Parent 0 makes a top-level window. Children go away with their parent, so the test destroys the
// shell alone.
wl::WindowHandle plainWindow(wl::WindowHandle parent) {
    return wl::createWindow(
        [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); },
        parent);
}

TEST(UndoMenu, ItemsAndButtonsNameTheNewestRecordOfEachList) {
    UndoSnapshot live;
    const wl::WindowHandle shell = plainWindow(0);
    const wl::WindowHandle undoButton = plainWindow(shell), redoButton = plainWindow(shell);
    UndoStudioHooks hooks;
    // The hooks hold `live` by reference, so they must be replaced before this test's locals go
    // out of scope.
    hooks.take = [&live](UndoSnapshot& s) { s = live; };
    hooks.setSunPosition = [&live](const SunLocation& sun) { live.parts.sunPosition = sun; };
    hooks.undoButton = [undoButton] { return undoButton; };
    hooks.redoButton = [redoButton] { return redoButton; };
    setUndoStudioHooks(hooks);
    // The history outlives a single test, so it is emptied to make the first check start from no
    // records.
    clearUndoHistory();

    const wl::MenuHandle edit = wl::createPopupMenu();
    wl::appendMenu(edit, wl::MF_STRING, kUndoCommand, "Undo\tCtrl+Z");
    wl::appendMenu(edit, wl::MF_STRING, kRedoCommand, "Redo\tCtrl+Y");
    // The separator takes position 2, which puts Preferences at position 3.
    wl::appendMenu(edit, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(edit, wl::MF_STRING, 934, "Preferences...");

    struct Expect {
        ItemView undo, redo;
    };
    // Menu and buttons are refreshed before anything is read. The record's name goes into the menu
    // text alone: the buttons keep "Undo" and "Redo" and differ just in being enabled. Preferences
    // is checked to show that a refresh leaves other items as they were.
    const auto check = [&](const Expect& e, const char* step) {
        refreshEditMenuUndo(edit);
        refreshUndoButtons();
        EXPECT_EQ(itemAt(edit, 0), e.undo) << step;
        EXPECT_EQ(itemAt(edit, 1), e.redo) << step;
        EXPECT_EQ(itemAt(edit, 3), (ItemView{"Preferences...", false})) << step;
        EXPECT_EQ(wl::getWindowText(undoButton), "Undo") << step;
        EXPECT_EQ(wl::getWindowText(redoButton), "Redo") << step;
        EXPECT_EQ(wl::isWindowEnabled(undoButton), !e.undo.greyed) << step;
        EXPECT_EQ(wl::isWindowEnabled(redoButton), !e.redo.greyed) << step;
    };

    check({{"Undo\tCtrl+Z", true}, {"Redo\tCtrl+Y", true}}, "empty history");

    // The edit has to fall between begin and end, because the record is the difference between the
    // two states. The bracket text is empty, so the label comes from the changed key.
    beginUndoStep("", false, 0);
    live.parts.sunPosition.hour = 12.0f;
    endUndoStep();
    ASSERT_EQ(undoRecords().size(), 1u);
    check({{"Undo Sun position change\tCtrl+Z", false}, {"Redo\tCtrl+Y", true}}, "one record");

    // Undoing moves the record to the redo list, so its name moves from item 0 to item 1 and the
    // grey state swaps.
    ASSERT_TRUE(undoStep());
    check({{"Undo\tCtrl+Z", true}, {"Redo Sun position change\tCtrl+Y", false}}, "after undo");

    clearUndoHistory();
    setUndoStudioHooks({});
    wl::destroyMenu(edit);
    wl::destroyWindow(shell);
}

}  // namespace
