/*
 * Decides, before a message is dispatched normally, whether it is a studio shortcut.
 * translateStudioAccelerator first offers the message to routeNavigationKey, which passes flying
 * keys to the viewport, and then tries menu letters, F10, the camera card keys, function keys,
 * Ctrl combinations and single letters in that order. True means the message is used up; false
 * lets it go on to the focused control. Text fields are checked along the way so that typing and
 * editing keys stay with them.
 */
#include "studio/shell/shell_menus.h"

#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_chrome.h"
#include "studio/tools/navigation_style.h"
#include "ui/states/state_inline_rename.h"
#include "ui/cameras/camera_order_keys.h"

#include <cctype>
#include <string>

namespace studio {
namespace {

// The navigationMask bits of keys whose key-down was forwarded to the viewport and whose key-up is
// still owed to it.
int g_heldNavigationKeys = 0;

std::string lowerClass(wl::WindowHandle w) {
    std::string c = wl::getClassName(w).substr(0, 64);
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return c;
}

bool focusIsEdit() { return lowerClass(wl::getFocus()) == "edit"; }

// The focused control asks for this key itself (WM_GETDLGCODE answering DLGC_WANTMESSAGE for
// it), as the object tree does for F2 and a numeric row for F2 and Return: it gets it first.
bool focusTakesKey(const wl::Message& m, wl::WindowHandle viewport) {
    const wl::WindowHandle focus = wl::getFocus();
    if (!focus || focus == viewport || (viewport && wl::isChild(viewport, focus))) return false;
    // The control gets a pointer to a copy, as the message dialog code queries expect in lParam,
    // and the caller's message stays const.
    wl::Message asked = m;
    const std::intptr_t code = wl::sendMessage(focus, wl::WM_GETDLGCODE, m.wParam, reinterpret_cast<std::intptr_t>(&asked));
    return (code & wl::DLGC_WANTMESSAGE) != 0;
}
// The key state has its high bit set while the key is held, which makes the value negative.
bool down(std::uintptr_t vk) { return wl::getKeyState(vk) < 0; }
// Bit 30 of a key-down's lParam says the key was already down, which marks auto-repeat.
bool isRepeat(const wl::Message& m) { return (m.lParam & 0x40000000) != 0; }

// One bit per direction, shared by the letter and its arrow or page key: W and Up both give 1, Q
// and Page Down both give 16. Zero means the key does not navigate, which includes the page keys
// while their setting is off.
int navigationMask(std::uintptr_t vk) {
    const bool pageKeysFly = pageKeysFlyEnabled();
    switch (vk) {
        case 'W': case wl::VK_UP: return 1;
        case 'S': case wl::VK_DOWN: return 2;
        case 'A': case wl::VK_LEFT: return 4;
        case 'D': case wl::VK_RIGHT: return 8;
        case 'Q': return 16;
        case 'E': return 32;
        case wl::VK_NEXT: return pageKeysFly ? 16 : 0;
        case wl::VK_PRIOR: return pageKeysFly ? 32 : 0;
        default: return 0;
    }
}

// Packs the id into the low word and the extra value into the high word of wParam, the layout
// WM_COMMAND handlers take apart.
void sendCommand(int id, int high = 0) {
    wl::sendMessage(shellState().main, wl::WM_COMMAND, wl::makeLong(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(high)), 0);
}

}  // namespace

bool routeNavigationKey(const wl::Message& m) {
    StudioShellState& s = shellState();
    if (!s.viewport || !wl::isWindow(s.viewport)) return false;
    bool inViewport = m.window == s.viewport || wl::isChild(s.viewport, m.window);
    switch (m.message) {
        case wl::WM_LBUTTONDOWN: case wl::WM_RBUTTONDOWN: case wl::WM_MBUTTONDOWN: case wl::WM_XBUTTONDOWN:
            // A click decides who gets the navigation keys from now on: the viewport if it was
            // hit, otherwise the panels. The click itself is not consumed.
            s.viewportOwnsKeyboard = inViewport;
            return false;
        default:
            break;
    }
    if (m.message == wl::WM_KEYDOWN && m.wParam == wl::VK_TAB) s.viewportOwnsKeyboard = false;
    if (m.message != wl::WM_KEYDOWN && m.message != wl::WM_KEYUP) return false;
    int mask = navigationMask(m.wParam);
    // Messages already addressed to the viewport or its children take the normal path; forwarding
    // them would deliver them twice.
    if (!mask || inViewport) return false;
    // Releases are handled before the ownership, modifier and focus tests. A forwarded press must
    // get its release even if Ctrl went down or a panel was clicked meanwhile, or the viewport
    // would go on moving.
    if (m.message == wl::WM_KEYUP) {
        if (!(g_heldNavigationKeys & mask)) return false;
        g_heldNavigationKeys &= ~mask;
        wl::sendMessage(s.viewport, wl::WM_KEYUP, m.wParam, m.lParam);
        return true;
    }
    if (!s.viewportOwnsKeyboard || down(wl::VK_CONTROL) || down(wl::VK_MENU)) return false;
    std::string focus = lowerClass(wl::getFocus());
    // The rfind calls with position 0 are prefix tests, so "comboboxex32" counts as a combo box,
    // while "edit" has to match exactly.
    if (focus == "edit" || focus.rfind("richedit", 0) == 0 || focus.rfind("combobox", 0) == 0) return false;
    wl::setFocus(s.viewport);
    g_heldNavigationKeys |= mask;
    wl::sendMessage(s.viewport, wl::WM_KEYDOWN, m.wParam, m.lParam);
    return true;
}

bool translateStudioAccelerator(const wl::Message& m) {
    StudioShellState& s = shellState();
    if (!s.main || !wl::isWindow(s.main) || !m.window) return false;
    // Keys pressed in dialogs and other top-level windows are left alone.
    if (wl::getAncestor(m.window, wl::GA_ROOT) != s.main) return false;
    if (routeNavigationKey(m)) return true;
    bool ctrl = down(wl::VK_CONTROL), shift = down(wl::VK_SHIFT), alt = down(wl::VK_MENU);
    if (m.message == wl::WM_SYSCHAR) {
        // A letter's position is the menu's index: Alt+V finds 'v' at 2 and opens the third menu.
        // During a high-quality render the key is swallowed without opening anything.
        static const std::string letters = "fevtlbh";
        char c = static_cast<char>(std::tolower(static_cast<int>(m.wParam & 0xFF)));
        std::size_t index = letters.find(c);
        if (index == std::string::npos || c == 0) return false;
        if (s.hqRenderRunning) return true;
        if (s.chrome) openChromeMenu(*s.chrome, static_cast<int>(index));
        return true;
    }
    // F10 comes as a system key and opens the first menu, as menu bars do (Shift+F10 is the
    // context menu of the focused control).
    if ((m.message == wl::WM_KEYDOWN || m.message == wl::WM_SYSKEYDOWN) && m.wParam == wl::VK_F10 && !ctrl && !shift) {
        if (s.hqRenderRunning) return true;
        if (s.chrome) openChromeMenu(*s.chrome, 0);
        return true;
    }
    // Alt+Up and Alt+Down move the active camera card; the key goes on when nothing moved.
    if ((m.message == wl::WM_SYSKEYDOWN || m.message == wl::WM_KEYDOWN) && alt && !ctrl && !shift &&
        (m.wParam == wl::VK_UP || m.wParam == wl::VK_DOWN)) {
        const std::string focus = lowerClass(wl::getFocus());
        // Alt+Down opens a combo box's list, so these controls keep the key. The navigation
        // routing above has already let it through because it ignores presses with Alt held.
        if (focus == "edit" || focus.rfind("combobox", 0) == 0) return false;
        return cameras::moveActiveCameraCard(m.wParam == wl::VK_UP ? -1 : 1);
    }
    if (m.message != wl::WM_KEYDOWN) return false;
    std::uintptr_t key = m.wParam;
    // F2 renames in place on the scene-state list and the tab state selectors.
    if (key == wl::VK_F2 && !ctrl && !alt && isStateRenameTarget(wl::getFocus())) {
        wl::sendMessage(wl::getFocus(), wl::WM_KEYDOWN, m.wParam, m.lParam);
        return true;
    }
    // The range 0x70 to 0x7B is F1 to F12. These act in the viewport wherever the focus is, unless
    // an edit field has it or the focused control asks for the key.
    if (key >= 0x70 && key <= 0x7B && key != wl::VK_F10 && s.viewport && m.window != s.viewport && !ctrl && !alt) {
        if (focusIsEdit() || focusTakesKey(m, s.viewport)) return false;
        wl::sendMessage(s.viewport, wl::WM_KEYDOWN, m.wParam, m.lParam);
        return true;
    }
    if (ctrl) {
        bool edit = focusIsEdit();
        if (edit && key == 'A') {
            wl::sendMessage(wl::getFocus(), wl::EM_SETSEL, 0, -1);
            return true;
        }
        // The digit travels as a zero-based index in the high word: Ctrl+3 sends 2. Page Up and
        // Page Down send 0 and 1 with the step command instead. Repeats and presses during a
        // render are consumed without a command.
        if (!edit && !alt && !shift && ((key >= '1' && key <= '9') || key == wl::VK_PRIOR || key == wl::VK_NEXT)) {
            if (s.hqRenderRunning || isRepeat(m)) return true;
            if (key == wl::VK_PRIOR) sendCommand(cmd::kSceneStateStep, 0);
            else if (key == wl::VK_NEXT) sendCommand(cmd::kSceneStateStep, 1);
            else sendCommand(cmd::kSceneStateApply, static_cast<int>(key - '1'));
            return true;
        }
        // Holding one of these keys runs its command once. Z and Y are not listed, so undo and
        // redo repeat while held.
        if (!edit && isRepeat(m) && (key == 'C' || key == 'K' || key == 'O' || key == 'P' || key == 'R' || key == 'S')) return true;
        int id = 0;
        bool inEdit = false;
        switch (key) {
            case 'S': id = cmd::kSaveSettings, inEdit = true; break;
            case 'O': id = cmd::kOpen, inEdit = true; break;
            case 'P': id = cmd::kSnapshot; break;
            case 'C': id = shift ? cmd::kCreateCamera : 0; break;
            case 'K': id = alt ? 0 : shift ? cmd::kUpdateCamera : cmd::kCreateCamera; break;
            case 'R': id = shift ? cmd::kFlightRecord : cmd::kHqRender; break;
            case 'Z': id = shift ? cmd::kRedo : cmd::kUndo; break;
            case 'Y': id = cmd::kRedo; break;
            default: break;
        }
        // In an edit field only the commands marked inEdit, save and open, get through; Ctrl+C or
        // Ctrl+Z goes on to the field. Ctrl+C without Shift has no command here and also goes on.
        if (!id || (edit && !inEdit)) return false;
        if (s.hqRenderRunning) return true;
        sendCommand(id);
        return true;
    }
    // Single-letter shortcuts: the Ctrl branch has returned by now, and the other modifiers,
    // repeats and typing in an edit field are ruled out here.
    if (focusIsEdit() || alt || shift || isRepeat(m)) return false;
    if (key == 'V') {
        // The toggle is blocked by a queue render as well as by a high-quality one.
        if (s.hqRenderRunning || s.queueRenderRunning) return true;
        sendCommand(cmd::kDenoiserToggle);
        return true;
    }
    if (key == 'J') {
        sendCommand(cmd::kSelectionOutline);
        return true;
    }
    return false;
}

}  // namespace studio
