/*
 * Keeps menus in a process-wide map from handle to item list and runs the plain popup that lets
 * the user pick from one. The menu functions look a record up by handle under g_menuMutex, so an
 * unknown handle gives a failure value. trackPopupMenu copies the items into a PlainMenu on its
 * own stack, points g_plain at it and pumps messages until a choice or a dismissal. The pump
 * changes that state while plainMenuProc and rowAt read it through g_plain, so g_plain must be
 * cleared before the stack frame ends.
 */
#include "platform/wl/menu.h"

#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/wl_internal.h"

#include <map>
#include <mutex>
#include <vector>

namespace wl {
namespace {

struct MenuRecord {
    std::vector<MenuItemInfo> items;
};
// Guards the map and g_nextMenu. It is not recursive: a function that holds it must not call
// another one here that locks it.
std::mutex g_menuMutex;
std::map<MenuHandle, MenuRecord>& menus() {
    static std::map<MenuHandle, MenuRecord> m;
    return m;
}
MenuHandle g_nextMenu = 0x9000;

// Call with g_menuMutex held. The pointer must not outlive the lock, since another thread could
// then destroy the menu.
MenuRecord* find(MenuHandle menu) {
    auto it = menus().find(menu);
    return it == menus().end() ? nullptr : &it->second;
}

// The plain popup.
struct PlainMenu {
    std::vector<MenuItemInfo> items;
    int hot = -1;
    bool done = false;
    // 0 means nothing was picked, so a chosen item with id 0 looks the same as a dismissal.
    std::uint32_t chosen = 0;
    int rowHeight = 20;
};
// The state of the open popup, null when there is none; it also makes trackPopupMenu refuse a
// second popup while one is open.
PlainMenu* g_plain = nullptr;

// Maps a screen point to a row: -2 outside the popup, -1 on the border below the last row, else
// the index. With the popup's top at 100, y 145 gives (145 - 100 - 2) / 20 = row 2.
int rowAt(WindowHandle w, Point screen) {
    Rect r;
    getWindowRect(w, r);
    if (!r.contains(screen) || !g_plain) return -2;
    int row = (screen.y - r.top - 2) / g_plain->rowHeight;
    return row >= 0 && row < static_cast<int>(g_plain->items.size()) ? row : -1;
}

std::intptr_t plainMenuProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_PAINT && g_plain) {
        PaintStruct ps;
        if (Dc* dc = beginPaint(w, ps)) {
            Rect client;
            getClientRect(w, client);
            dc->fillRect(client, rgb(0xF2, 0xF2, 0xF2));
            dc->frameRect(client, rgb(0x80, 0x80, 0x80));
            dc->selectFont(0);
            dc->setBkMode(TRANSPARENT);
            for (std::size_t i = 0; i < g_plain->items.size(); ++i) {
                const MenuItemInfo& item = g_plain->items[i];
                // The rows start 2 pixels down, the same offset rowAt subtracts, so drawing and
                // hit testing must change together. Row 1 spans y 22 to 42.
                Rect row{2, 2 + static_cast<int>(i) * g_plain->rowHeight, client.right - 2, 2 + static_cast<int>(i + 1) * g_plain->rowHeight};
                if (item.type & MFT_SEPARATOR) {
                    dc->fillRect({row.left + 4, (row.top + row.bottom) / 2, row.right - 4, (row.top + row.bottom) / 2 + 1}, rgb(0xC0, 0xC0, 0xC0));
                    continue;
                }
                if (static_cast<int>(i) == g_plain->hot) dc->fillRect(row, rgb(0x91, 0xC9, 0xF7));
                // Either of the low two bits greys the item: appendMenu may store just one of
                // them, while enableMenuItem sets both.
                dc->setTextColor((item.state & 3) ? rgb(0x80, 0x80, 0x80) : 0);
                Rect t{row.left + 20, row.top, row.right - 8, row.bottom};
                // The part after a tab (the shortcut, by Win32 custom) is not drawn. Without a
                // tab, find gives npos and substr keeps the whole text.
                std::string label = item.text.substr(0, item.text.find('\t'));
                dc->drawText((item.state & MFS_CHECKED ? "" : "") + label, t, DT_SINGLELINE | DT_VCENTER);
                if (item.state & MFS_CHECKED) {
                    Rect c{row.left + 4, row.top, row.left + 18, row.bottom};
                    dc->drawText("\xE2\x9C\x93", c, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
                }
            }
        }
        endPaint(w, ps);
        return 0;
    }
    // A click on the popup must not activate it, or the owner would lose the activation while its
    // menu is open.
    if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return defWindowProc(w, m, wp, lp);
}

}  // namespace

MenuHandle createPopupMenu() {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuHandle h = g_nextMenu++;
    menus()[h] = MenuRecord{};
    return h;
}

bool destroyMenu(MenuHandle menu) {
    std::vector<MenuHandle> subs;
    {
        std::lock_guard<std::mutex> lock(g_menuMutex);
        MenuRecord* r = find(menu);
        if (!r) return false;
        for (const MenuItemInfo& i : r->items)
            if (i.submenu) subs.push_back(i.submenu);
        // The record goes before its submenus are visited, so a menu that contains itself is not
        // found the second time and the recursion ends. The recursion runs after the lock is
        // released because each call locks again.
        menus().erase(menu);
    }
    for (MenuHandle s : subs) destroyMenu(s);
    return true;
}

bool isMenu(MenuHandle menu) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    return find(menu) != nullptr;
}

bool appendMenu(MenuHandle menu, std::uint32_t flags, std::uintptr_t idOrSubmenu, std::string_view text) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r) return false;
    MenuItemInfo item;
    if (flags & MF_POPUP) item.submenu = idOrSubmenu;
    else item.id = static_cast<std::uint32_t>(idOrSubmenu);
    if (flags & MF_SEPARATOR) item.type |= MFT_SEPARATOR;
    // The MF_ bits are stored unchanged and tested as state bits: MF_GRAYED with MF_CHECKED gives
    // 9, which reads as greyed (9 & 3) and checked (9 & 8).
    item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT);
    item.text = std::string(text);
    r->items.push_back(item);
    return true;
}

bool setMenuItemType(MenuHandle menu, int position, std::uint32_t type) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r || position < 0 || position >= static_cast<int>(r->items.size())) return false;
    // Replaces the whole type, so a separator stays one only when MFT_SEPARATOR is passed again.
    r->items[position].type = type;
    return true;
}

int getMenuItemCount(MenuHandle menu) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    return r ? static_cast<int>(r->items.size()) : -1;
}

// Copies the item, so the caller holds nothing that depends on the lock; `out` is untouched when
// the answer is false.
bool getMenuItemInfo(MenuHandle menu, int position, MenuItemInfo& out) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r || position < 0 || position >= static_cast<int>(r->items.size())) return false;
    out = r->items[position];
    return true;
}

namespace {
// The first item with the command id in the menu or, depth first, in the popups under it
// (a menu bar's items live in its popups). Called with the menu lock held.
MenuItemInfo* findCommand(MenuHandle menu, std::uint32_t id, int depth = 0) {
    MenuRecord* r = find(menu);
    // The depth limit ends the search in a menu that contains itself. A submenu destroyed on its
    // own leaves its handle in the parent's item; find then gives null and the search goes on with
    // the next item.
    if (!r || depth > 16) return nullptr;
    for (MenuItemInfo& i : r->items) {
        if (!i.submenu && i.id == id) return &i;
        if (i.submenu) {
            if (MenuItemInfo* found = findCommand(i.submenu, id, depth + 1)) return found;
        }
    }
    return nullptr;
}

// The lock covers both the search and the write, because the pointer leads into the map. Setting
// mask 3 on state 8 gives 11, clearing it gives 8 again.
bool changeState(MenuHandle menu, std::uint32_t id, std::uint32_t mask, bool set) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuItemInfo* i = findCommand(menu, id);
    if (!i) return false;
    i->state = set ? (i->state | mask) : (i->state & ~mask);
    return true;
}
}  // namespace

bool checkMenuItem(MenuHandle menu, std::uint32_t id, bool checked) { return changeState(menu, id, MFS_CHECKED, checked); }
bool enableMenuItem(MenuHandle menu, std::uint32_t id, bool enabled) { return changeState(menu, id, MFS_GRAYED, !enabled); }

// Searches this menu alone, whereas checkMenuItem and enableMenuItem also descend into the popups.
bool setMenuItemText(MenuHandle menu, std::uint32_t id, std::string_view text) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r) return false;
    for (MenuItemInfo& i : r->items)
        if (!i.submenu && i.id == id) {
            i.text = std::string(text);
            return true;
        }
    return false;
}

bool enableMenuItemByPosition(MenuHandle menu, int position, bool enabled) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r || position < 0 || position >= static_cast<int>(r->items.size())) return false;
    std::uint32_t& state = r->items[static_cast<std::size_t>(position)].state;
    state = enabled ? (state & ~MFS_GRAYED) : (state | MFS_GRAYED);
    return true;
}

bool deleteMenuItem(MenuHandle menu, int position) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r || position < 0 || position >= static_cast<int>(r->items.size())) return false;
    // Later items move down one position. destroyMenu on this menu no longer reaches the removed
    // item's submenu, so the caller has to destroy that one.
    r->items.erase(r->items.begin() + position);
    return true;
}

bool setMenuDefaultItem(MenuHandle menu, std::uint32_t id) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r) return false;
    // One pass sets the new default and clears the old one. When no item has the id, the menu ends
    // up without a default and the answer is still true.
    for (MenuItemInfo& i : r->items) i.state = (!i.submenu && i.id == id) ? (i.state | MFS_DEFAULT) : (i.state & ~MFS_DEFAULT);
    return true;
}

long getMenuDefaultItem(MenuHandle menu) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuRecord* r = find(menu);
    if (!r) return -1;
    for (const MenuItemInfo& i : r->items)
        if (i.state & MFS_DEFAULT) return static_cast<long>(i.id);
    return -1;
}

// Runs its own message loop on the calling thread. The point is used as the top left corner, and
// TPM_RETURNCMD is the one flag read.
std::uint32_t trackPopupMenu(MenuHandle menu, std::uint32_t flags, int x, int y, WindowHandle owner) {
    if (!isMenu(menu) || !owner || g_plain) return 0;
    // The class is registered on the first call that gets here; a failure is remembered as well,
    // and later calls answer 0.
    static bool registered = [] {
        WindowClass c;
        c.name = "WlPlainMenu";
        c.procedure = plainMenuProc;
        return registerClass(c);
    }();
    if (!registered) return 0;
    // A snapshot of the items: changing or destroying the menu while the popup is open does not
    // affect what is shown or chosen.
    PlainMenu state;
    for (int i = 0; i < getMenuItemCount(menu); ++i) {
        MenuItemInfo info;
        if (getMenuItemInfo(menu, i, info)) state.items.push_back(info);
    }
    if (state.items.empty()) return 0;
    // Set before the window exists, since its procedure paints from it. The failure path below
    // must reset it, or later popups would be refused.
    g_plain = &state;
    int height = static_cast<int>(state.items.size()) * state.rowHeight + 4;
    WindowHandle w = createWindowEx(WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, "WlPlainMenu", "", WS_POPUP, x, y,
                                    200, height, owner, 0);
    if (!w) {
        g_plain = nullptr;
        return 0;
    }
    showWindow(w, SW_SHOWNOACTIVATE);
    // With the capture, presses outside the popup arrive here too, which is how a click elsewhere
    // closes it.
    setCapture(w);
    bool quit = false;
    int quitCode = 0;
    auto selectable = [&](int i) { return !(state.items[i].type & MFT_SEPARATOR); };
    while (!state.done) {
        Message m;
        if (!getMessage(m)) {
            quit = true;
            // getMessage has already consumed the quit, which is meant for the outer loop: the
            // code is kept and posted again once the popup is gone.
            quitCode = static_cast<int>(m.wParam);
            break;
        }
        int n = static_cast<int>(state.items.size());
        switch (m.message) {
            case WM_MOUSEMOVE: {
                int row = rowAt(w, m.pt);
                int hot = row >= 0 && selectable(row) ? row : -1;
                if (hot != state.hot) state.hot = hot, invalidateRect(w, nullptr, false);
                break;
            }
            case WM_LBUTTONDOWN: case WM_RBUTTONDOWN:
                if (rowAt(w, m.pt) == -2) state.done = true;
                break;
            case WM_LBUTTONUP: {
                int row = rowAt(w, m.pt);
                // The choice falls on release; releasing over a separator, a greyed item or a
                // submenu leaves the popup open.
                if (row >= 0 && selectable(row) && !(state.items[row].state & 3) && !state.items[row].submenu)
                    state.chosen = state.items[row].id, state.done = true;
                break;
            }
            case WM_KEYDOWN:
                if (m.wParam == VK_ESCAPE) state.done = true;
                else if (m.wParam == VK_DOWN || m.wParam == VK_UP) {
                    int step = m.wParam == VK_DOWN ? 1 : -1;
                    int i = state.hot;
                    for (int k = 0; k < n; ++k) {
                        // Adding n keeps the operand of % from going negative. With 4 items and
                        // nothing hot, Down gives (-1 + 1 + 4) % 4 = 0 and Up starts from 4,
                        // giving (4 - 1 + 4) % 4 = 3. Separators are stepped over, for at most n
                        // steps.
                        i = ((i < 0 && step < 0 ? n : i) + step + n) % n;
                        if (selectable(i)) break;
                    }
                    state.hot = i;
                    invalidateRect(w, nullptr, false);
                } else if (m.wParam == VK_RETURN && state.hot >= 0 && !(state.items[state.hot].state & 3)) {
                    state.chosen = state.items[state.hot].id;
                    state.done = true;
                }
                break;
            default:
                // The other key and character messages are dropped, so typing does not reach the
                // focus window behind the popup.
                if (m.message >= WM_KEYDOWN && m.message <= WM_SYSDEADCHAR) break;
                dispatchMessage(m);
                // The dispatched message may have cost the popup its capture; outside clicks would
                // then go unseen, so it closes.
                if (getCapture() != w) state.done = true;
                break;
        }
        if (!isWindow(owner)) state.done = true;
    }
    if (getCapture() == w) releaseCapture();
    // The window goes while g_plain still points at live state; g_plain is cleared afterwards,
    // before `state` leaves scope.
    destroyWindow(w);
    g_plain = nullptr;
    if (quit) postQuitMessage(quitCode);
    if (state.chosen && !(flags & TPM_RETURNCMD)) {
        // Posted after the teardown, so the owner's handler can open another popup.
        postMessage(owner, WM_COMMAND, state.chosen, 0);
        return 1;
    }
    return state.chosen;
}

}  // namespace wl
