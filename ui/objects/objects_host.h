#pragma once
// What the Objects tab's windowless half needs from the studio around it and from the tab's
// own windows (tree, search edit, buttons), as one record of callables the shell and the
// tab's window code fill (tests fake it). A member left empty stands for a part that is not
// there: the call then skips what it would have done with it.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

struct ObjectsTabHost {
    // --- The studio around the tab ---
    std::function<void(const std::string&)> setStatus;
    // The viewport tool: 0 navigate, 1 select, 2 material picker, others the transform tools.
    std::function<int()> activeTool;
    std::function<void(int tool)> setActiveTool;
    std::function<void()> leaveSampleLimitIdle;
    // Object visibility is driven by the Live Link host, and how messages name the host.
    std::function<bool()> objectsLockedToHost;
    std::function<std::string()> hostDisplayName;
    // The current side tab (4 = Objects) and the switch to a side tab.
    std::function<int()> currentSideTab;
    std::function<void(int tab)> switchSideTab;
    // The other viewport pickers that pick mode turns off.
    std::function<bool()> whiteBalancePicking;
    std::function<void(bool)> setWhiteBalancePicking;
    std::function<bool()> focusPickArmed;
    std::function<void()> disarmFocusPick;
    // The Filter menu at the Filter button; answers the chosen command id (0 for none).
    std::function<int(int currentMode, std::size_t deletedCount)> chooseFilterMenuItem;
    // The project's output width and height (the framing aspect); 0 when not known.
    std::function<std::pair<unsigned, unsigned>()> outputSize;

    // --- The tab's windows (the tree, its rows and the controls) ---
    // Rebuilds `treeRows` from the model, the filter, the search and the expanded groups.
    std::function<void()> rebuildRows;
    // Invalidates the tree (no erase).
    std::function<void()> invalidateTree;
    // Rebuilds the status line and the Isolate and Hide captions.
    std::function<void()> refreshStatus;
    // Brings the tree's scroll bar in line with `scrollTop` and the rows.
    std::function<void()> updateScroll;
    // Rows the tree shows at once.
    std::function<int()> visibleRowCount;
    // An item's display name (its rename, its name, for a mesh item with its material).
    std::function<std::string(std::uint32_t item)> displayName;
    // Sets the search edit's text (the edit then sends command 2701).
    std::function<void(const std::string&)> setSearchText;
    // Reads the search edit's text (at most 255 characters).
    std::function<std::string()> searchText;
    // Destroys an open rename box without committing it and gives the tree the focus.
    std::function<void()> closeRenameEdit;
    // Starts renaming the selected item (F2).
    std::function<void()> beginRename;
    // The pick button's caption and look follow `pickArmed`; the Filter button's caption.
    std::function<void(const std::string& caption)> setPickCaption;
    std::function<void(const std::string& caption)> setFilterCaption;
};

ObjectsTabHost& objectsTabHost();

// The host's calls, each skipped when its member is empty.
namespace objects_tab {

void setStatus(const std::string& text);
int activeTool();
void rebuildRows();
void invalidateTree();
void refreshStatus();
// Invalidates the tree and refreshes the status line.
void repaint();
void updateScroll();
int visibleRowCount();
void clearSearch();

}  // namespace objects_tab
