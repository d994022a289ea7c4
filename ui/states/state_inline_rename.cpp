/*
 * Renames a state through an edit control laid over the item that shows its name. Opening and
 * ending both go through short timers on the shell window: a menu or key leaves a request, one
 * timer creates the edit, and the edit's key or focus messages leave a pending command for a
 * second timer. The open edit, the request and the pending command are single globals, so there is
 * at most one edit at a time. The state is remembered by kind and name, not by index, and looked
 * up again on commit.
 */
#include "ui/states/state_inline_rename.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "app/records/state_sets.h"
#include "platform/os/utf8_text.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"
#include "ui/states/states_menu.h"
#include "ui/states/states_tab.h"  // circle: the tab opens the rename edit, and the edit finds the tab's list
#include "ui/states/tab_state_commands.h"
#include "ui/states/tab_state_row.h"
#include "ui/states/undo_brackets.h"

namespace {

constexpr int kEditId = 6413;
constexpr std::size_t kNameLimit = 128;

// `edit` is 0 while nothing is open. `name` is the old name, which is both the first text of the
// edit and the key for finding the state on commit.
struct OpenRename {
    wl::WindowHandle edit = 0;
    int kind = 0;
    std::string name;
};
OpenRename g_open;

SceneStateHooks& h() { return sceneStateHooks(); }
void stateInlineRenameStatus(const std::string& text) {
    if (h().setStatus) h().setStatus(text);
}
std::string esc(const std::string& text) { return log_stream::escapeValue(text); }

// Only ASCII blanks are tested, so the bytes of a multi-byte UTF-8 character never match, whatever
// the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// Trimming comes before the cut, so blanks in front do not use up the limit: "  Dusk " becomes
// "Dusk". A text of blanks alone becomes empty.
std::string trimmedName(const std::string& text) {
    std::size_t start = 0, end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return utf8_text::cutUtf16(std::string_view(text).substr(start, end - start), kNameLimit);
}

// Renames the category's tab state `from`: an empty name, a name the tab already has or a
// state that is gone is refused with its sentence.
bool renameTabState(StateCategory c, const std::string& from, const std::string& to) {
    if (to.empty()) {
        stateInlineRenameStatus("A state needs a name.");
        return false;
    }
    const int index = tabStateIndex(c, from);
    if (index < 0 || tabStateIndex(c, to) >= 0) {
        stateInlineRenameStatus(std::string("This tab already has a state named \"") + to + "\".");
        return false;
    }
    StateSets& sets = h().stateSets();
    sets.list(c)[static_cast<std::size_t>(index)].name = to;
    noteSceneStatesEdited();
    // Master states refer to tab states by name, so those holding the old name must follow or they
    // would no longer find the state.
    for (MasterState& m : sets.masters)
        if (m.reference(c) == from) m.reference(c) = to;
    if (h().refreshStatesTab) h().refreshStatesTab();
    stateInlineRenameStatus(std::string(stateCategoryDisplayName(c)) + " state renamed: " + from + " \u2192 " + to);
    return true;
}

// Searches from the end, so the later of two equal names wins: A, B, A answers 2 for A. Without
// the hook or a match it answers -1.
int lastSceneStateNamed(const std::string& name) {
    if (!h().sceneStates) return -1;
    const std::vector<SceneState>& list = h().sceneStates();
    for (std::size_t i = list.size(); i-- > 0;)
        if (list[i].name == name) return static_cast<int>(i);
    return -1;
}

// The edit ends (6411 keep, 6412 drop) once its own message is done, so it is never
// destroyed inside its procedure.
constexpr std::uintptr_t kEndTimer = 58067, kOpenTimer = 58068;
// The command waiting for the end timer, 0 for none.
int g_pendingEnd = 0;

void endSoon(int command) {
    const wl::WindowHandle shell = studioShellWindow();
    // The first request wins. After Escape has asked for 6412, a loss of focus before the timer
    // fires cannot turn the drop into a keep.
    if (!shell || g_pendingEnd != 0) return;
    g_pendingEnd = command;
    wl::setTimer(shell, kEndTimer, 1, [](wl::WindowHandle window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        // Timers repeat until killed, so this one is stopped on its first tick.
        wl::killTimer(window, id);
        const int command = g_pendingEnd;
        g_pendingEnd = 0;
        // Zero here means that another edit was opened in the meantime, and that one must stay.
        if (command == 0) return;
        // One undo step, closed on every way out.
        beginUndoStep("Rename scene state", false, window);
        struct Close {
            ~Close() { endUndoStep(); }
        } close;
        inlineRenameCommand(command);
    });
}

std::intptr_t editProc(wl::WindowHandle edit, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                       std::uintptr_t, std::uintptr_t) {
    switch (message) {
        case wl::WM_KILLFOCUS:
            if (g_open.edit == edit) endSoon(6411);
            break;
        // Asks for all keys, so that dialog-style key handling leaves Enter and Escape to this
        // edit.
        case wl::WM_GETDLGCODE: return wl::DLGC_WANTALLKEYS;
        case wl::WM_KEYDOWN:
            if (wParam == wl::VK_RETURN || wParam == wl::VK_ESCAPE) {
                endSoon(wParam == wl::VK_RETURN ? 6411 : 6412);
                return 0;
            }
            break;
        case wl::WM_CHAR:
            // The characters that follow the two handled keys; a single-line edit would beep at
            // them.
            if (wParam == 13 || wParam == 27) return 0;
            break;
        default: break;
    }
    return wl::defSubclassProc(edit, message, wParam, lParam);
}

void closeOpenEdit() {
    const wl::WindowHandle edit = g_open.edit;
    // The record is cleared before the window is destroyed. Destroying a focused edit sends it
    // WM_KILLFOCUS, and with the record still set that would ask for another keep.
    g_open = {};
    if (edit && wl::isWindow(edit)) wl::destroyWindow(edit);
}

// The edit over `r` (the anchor's client coordinates), holding the old name.
void openInlineRename(int kind, const std::string& name, wl::WindowHandle anchor, wl::Rect r) {
    closeOpenEdit();
    // Drops an end meant for the edit just closed; its timer may still fire and then finds 0.
    g_pendingEnd = 0;
    const wl::WindowHandle shell = studioShellWindow();
    if (!anchor || !shell) return;
    // The edit is a child of the shell, not of the anchor, so the rectangle has to be in the
    // shell's coordinates.
    r = wl::mapRectToClient(anchor, shell, r);
    // At least 22 units, scaled and rounded: at scale 1.5 that is 33, so a 20 pixel row gets an
    // edit of 33 and a 40 pixel row keeps 40.
    const int height = std::max(r.height(), static_cast<int>(22 * globalUiScale() + 0.5f));
    const wl::WindowHandle edit = wl::createWindowEx(0, "EDIT", name.c_str(), wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_BORDER | wl::ES_AUTOHSCROLL,
                                                     r.left, r.top, r.width(), height, shell,
                                                     static_cast<std::uintptr_t>(kEditId));
    if (!edit) return;
    if (wl::Font font = shellUiFont()) wl::sendMessage(edit, wl::WM_SETFONT, font, 0);
    wl::sendMessage(edit, wl::EM_LIMITTEXT, kNameLimit, 0);
    wl::setWindowSubclass(edit, editProc, kStatesSubclassId, 0);
    g_open = {edit, kind, name};
    // 0 to -1 selects the whole text, so typing replaces the old name.
    wl::sendMessage(edit, wl::EM_SETSEL, 0, -1);
    wl::setFocus(edit);
    log_stream::writeLine("STATE RENAME BEGIN kind=" + std::to_string(kind) + " name=" + esc(name));
}

struct OpenRequest {
    int kind = 0;
    std::string name;
    wl::WindowHandle anchor = 0;
    wl::Rect r;
};
// A second request before the timer fires overwrites the first and reuses its timer id, so only
// the last one opens.
OpenRequest g_request;

// Opens the edit once the menu or key that asked for it is done, so the focus it takes stays.
void beginInlineRename(int kind, const std::string& name, wl::WindowHandle anchor, wl::Rect r) {
    const wl::WindowHandle shell = studioShellWindow();
    if (!anchor || !shell) return;
    g_request = {kind, name, anchor, r};
    wl::setTimer(shell, kOpenTimer, 1, [](wl::WindowHandle window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        wl::killTimer(window, id);
        const OpenRequest request = g_request;
        // The anchor may have been destroyed while the timer was waiting.
        if (request.anchor && wl::isWindow(request.anchor)) openInlineRename(request.kind, request.name, request.anchor, request.r);
    });
}

}  // namespace

void commitStateRename(int kind, const std::string& from, const std::string& typed, bool accepted) {
    const std::string to = trimmedName(typed);
    // Compared after trimming, so blanks typed around the old name count as unchanged and no edit
    // is noted.
    if (!accepted || to == from) {
        log_stream::writeLine(std::string("STATE RENAME ") + (accepted ? "UNCHANGED" : "CANCEL") + " kind=" + std::to_string(kind) +
                              " name=" + esc(from));
        return;
    }
    bool done = false;
    // A scene state that is gone is passed on as -1, and an empty name goes through unchecked here
    // too. Tab kinds are the category plus one.
    if (kind == 0) done = renameSceneState(lastSceneStateNamed(from), to);
    else if (kind >= 1 && kind <= kStateCategoryCount && h().stateSets) done = renameTabState(static_cast<StateCategory>(kind - 1), from, to);
    log_stream::writeLine(std::string("STATE RENAME ") + (done ? "DONE" : "REFUSED") + " kind=" + std::to_string(kind) +
                          " from=" + esc(from) + " to=" + esc(to));
}

void renameSceneStateInline(int index) {
    const wl::WindowHandle list = states_tab::statesListWindow();
    if (!list || !h().sceneStates || index < 0 || static_cast<std::size_t>(index) >= h().sceneStates().size()) return;
    // Selecting comes first because it can scroll the list; the rectangle read next is then where
    // the item really is.
    wl::sendMessage(list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
    wl::Rect r{};
    wl::sendMessage(list, wl::LB_GETITEMRECT, static_cast<std::uintptr_t>(index), reinterpret_cast<std::intptr_t>(&r));
    // Past the list's active mark.
    r.left += static_cast<int>(15 * globalUiScale() + 0.5f);
    beginInlineRename(0, h().sceneStates()[static_cast<std::size_t>(index)].name, list, r);
}

void renameTabStateInline(StateCategory category) {
    const int index = shownTabStateIndex(category);
    const wl::WindowHandle selector = tabStateSelector(static_cast<int>(category));
    if (index < 0 || !selector || !h().stateSets) {
        stateInlineRenameStatus(std::string("Choose a ") + stateCategoryDisplayName(category) + " state first, then rename it.");
        return;
    }
    wl::Rect r{};
    wl::getClientRect(selector, r);
    // Kind 0 is taken by scene states, so category 2 travels as kind 3 and the commit subtracts
    // one again.
    beginInlineRename(static_cast<int>(category) + 1, h().stateSets().list(category)[static_cast<std::size_t>(index)].name, selector, r);
}

bool inlineRenameCommand(int id) {
    // The edit's own notifications arrive under this id and are swallowed as handled.
    if (id == kEditId) return true;
    if (id != 6411 && id != 6412) return false;
    // A keep or drop with no edit open still counts as handled.
    if (!g_open.edit) return true;
    // The text and the record are taken before closing, which destroys the window and clears the
    // record.
    const std::string typed = wl::getWindowText(g_open.edit);
    const OpenRename open = g_open;
    closeOpenEdit();
    commitStateRename(open.kind, open.name, typed, id == 6411);
    return true;
}

bool isStateRenameTarget(wl::WindowHandle window) {
    // A list or selector that does not exist may also be 0, and a 0 window must not match it.
    if (!window) return false;
    if (window == states_tab::statesListWindow()) return true;
    for (int c = 0; c < kStateCategoryCount; ++c)
        if (window == tabStateSelector(c)) return true;
    return false;
}
