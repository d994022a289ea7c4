/*
 * Runs the studio while no scene is open: a start screen over the viewport, with the controls and
 * menu items that need a scene greyed out. showEmptyState makes the screen, disables controls and
 * records what it disabled, and leaveEmptyState uses those records to put things back. Painting
 * also builds the list of clickable items, which the mouse handling then tests against. A greyed
 * control gets no mouse messages, so its parent is subclassed to show the tip. The functions share
 * the one g_state, which has no lock, so they belong on the UI thread.
 */
#include "studio/shell/empty_state.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "studio/shell/empty_state_drawing.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_chrome.h"
#include "studio/tools/live_pending.h"
#include "studio/tools/live_pending_screen.h"
#include "ui/documents/document_services.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace studio {
namespace {

constexpr const char* kClass = "HalcyteEmptyState";
// A subclass is identified by its procedure together with this id, so adding and removing must
// pass the same pair.
constexpr std::uintptr_t kHoverSubclassId = 21333;
constexpr std::uintptr_t kTooltipToolId = 1;
constexpr const char* kTooltipText = "Open a scene first (File > Open, Ctrl+O)";

// The record of one stay in the empty state. The window handles and lists are needed to undo it,
// so they are cleared only after the undoing.
struct EmptyState {
    bool empty = false;
    wl::WindowHandle window = 0;
    wl::WindowHandle tooltip = 0;         // the tracking tip shown under greyed controls
    wl::WindowHandle tooltipControl = 0;  // the greyed control whose tip shows
    // Holds the controls that showEmptyState itself disabled. One that was already disabled is
    // left out, so leaving does not switch it on.
    std::vector<wl::WindowHandle> greyed;
    std::vector<wl::WindowHandle> hoverParents;
    // Items are kept as menu and position, not by id, since a submenu entry has no command id of
    // its own. A menu's order therefore has to hold until leaveEmptyState.
    std::vector<std::pair<wl::MenuHandle, int>> greyedMenuItems;
    std::vector<EmptyStateItem> items;
    // Index into items of the entry under the pointer, -1 for none.
    int hot = -1;
    bool tracking = false;
};
EmptyState g_state;

int hitTest(int x, int y) {
    for (std::size_t i = 0; i < g_state.items.size(); ++i)
        if (g_state.items[i].rect.contains({x, y})) return static_cast<int>(i);
    return -1;
}

void text(wl::Dc& dc, const std::string& t, wl::Rect r, wl::Colour c, std::uint32_t flags) {
    drawScreenText(dc, t, r, c, flags);
}

// Draws the start screen from top to bottom, moving `y` down past each block, and refills the item
// list on the way. Item 0 is the Open button and recent file `i` is item `i` + 1. That order has
// to stay the same from paint to paint, because the hovered entry is remembered by index.
void paintEmptyState(wl::WindowHandle w, wl::Dc& dc, int W, int H) {
    float s = uiScale(w);
    auto r = [&](int v) { return scaled(v, s); };
    dc.fillRect({0, 0, W, H}, 0x1C1C1C);
    g_state.items.clear();
    dc.setBkMode(wl::TRANSPARENT);
    wl::Font title = scaledFont(s, 36, 600), body = scaledFont(s, 15, 400), small = scaledFont(s, 13, 400),
             strong = scaledFont(s, 15, 600);
    std::vector<std::string> recent = documents::recentFiles();
    // Eight rows use the commands 3610 to 3617, the range isCommandAllowedWithoutScene lets
    // through. A ninth would be refused there.
    if (recent.size() > 8) recent.resize(8);
    int n = static_cast<int>(recent.size());
    // The column is 520 wide and centred, or leaves 24 on both sides of a narrow window. At scale
    // 1 a width of 1000 gives `c` 520 and `L` 240; a width of 400 gives 352 and 24.
    int c = std::min(r(520), W - r(48)), L = (W - c) / 2;
    // Centres the content by its estimated height. At scale 1, `H` 900 with three files gives (900
    // - 84 - 228 - 132) / 2 = 228. An empty list counts as one row, for the line shown in its
    // place, and a low window starts at 16.
    int y = std::max(r(16), (H - r(84) - r(228) - r(44) * std::max(n, 1)) / 2);
    const std::uint32_t single = wl::DT_SINGLELINE | wl::DT_VCENTER;
    dc.selectFont(title);
    int tw = dc.textExtent("Halcyte").cx, m = r(40), g = r(16);
    // Centres mark, gap and name as one block. With `m` 40 the mark is 68 wide; a name 120 wide in
    // a width of 1000 gives `x0` 398, so the mark's centre is at 432 and the name begins at 482.
    int x0 = (W - m * 100 / 58 - tw - g) / 2;
    drawLogoMark(dc, static_cast<float>(x0 + m * 100 / 116), static_cast<float>(y + r(32)), static_cast<float>(m));
    text(dc, "Halcyte", {x0 + m * 100 / 58 + g, y, W, y + r(64)}, 0xFFFFFF, single);
    y += r(64);
    dc.selectFont(body);
    text(dc, "No scene is open. Open one to start rendering.", {L, y, L + c, y + r(28)}, 0xABABAB, single | wl::DT_CENTER);
    y += r(50);
    dc.selectFont(strong);
    int b = dc.textExtent("Open scene\xE2\x80\xA6").cx + r(56);
    wl::Rect button{(W - b) / 2, y, (W + b) / 2, y + r(40)};
    fillRound(dc, button, static_cast<float>(r(6)), g_state.hot == 0 ? 0x0D7DE8 : 0x0855A6);
    text(dc, "Open scene\xE2\x80\xA6", button, 0xFFFFFF, single | wl::DT_CENTER);
    g_state.items.push_back({button, 111, 0});
    y += r(40);
    dc.selectFont(small);
    text(dc, ".halcyte  \xC2\xB7  .vrscene        Ctrl+O", {L, y, L + c, y + r(26)}, 0xABABAB, single | wl::DT_CENTER);
    y += r(48);
    dc.selectFont(strong);
    text(dc, "Recent files", {L, y, L + c, y + r(26)}, 0xFFFFFF, single);
    dc.fillRect({L, y + r(25), L + c, y + r(26)}, 0x3B3B3B);
    y += r(26);
    if (recent.empty()) {
        dc.selectFont(small);
        text(dc, "No recent files yet. Files you open or save appear here.", {L + r(8), y, L + c, y + r(44)}, 0xABABAB, single);
        y += r(44);
    }
    for (int i = 0; i < n; ++i) {
        wl::Rect row{L, y, L + c, y + r(44)};
        // Compared before the push, when the list size is the index this row is about to get: for
        // `i` 2 the button and two rows are already in, so the row is lit when hot is 3.
        bool hot = g_state.hot == static_cast<int>(g_state.items.size());
        g_state.items.push_back({row, 3610 + i, 0});
        if (hot) fillRound(dc, {L, y + r(2), L + c, row.bottom - r(2)}, static_cast<float>(r(4)), 0x3B3B3B);
        std::filesystem::path p(recent[static_cast<std::size_t>(i)]);
        dc.selectFont(body);
        text(dc, p.filename().string(), {L + r(10), y + r(4), L + c - r(10), y + r(24)}, hot ? 0x69B8FF : 0xFFFFFF,
             single | wl::DT_END_ELLIPSIS);
        dc.selectFont(small);
        text(dc, p.parent_path().string(), {L + r(10), y + r(23), L + c - r(10), row.bottom - r(3)}, 0xABABAB,
             single | wl::DT_END_ELLIPSIS);
        y += r(44);
    }
    y += r(22);
    dc.selectFont(small);
    text(dc, "Or drop a .halcyte or .vrscene file on this window.", {L, y, L + c, y + r(22)}, 0xABABAB, single | wl::DT_CENTER);
    text(dc, "Live Link: start it from the Halcyte toolbar in 3ds Max or the Halcyte panel in Blender.",
         {L, y + r(22), L + c, y + r(22) + r(40)}, 0xABABAB, wl::DT_CENTER | wl::DT_WORDBREAK | wl::DT_END_ELLIPSIS);
    // The last font is deselected before the four are deleted, since GDI fonts should not be
    // deleted while a device context holds them.
    dc.selectFont(0);
    for (wl::Font f : {title, body, small, strong}) wl::deleteFont(f);
}

std::intptr_t emptyStateProc(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    switch (msg) {
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            if (livePendingActive()) {
                // The Live pending screen takes the whole paint; its one button is item 0.
                std::optional<PendingButton> button = paintLivePending(paint.dc(), paint.clientRect().width(),
                                                                         paint.clientRect().height(), uiScale(w), g_state.hot == 0);
                // The list is replaced after the drawing, so the start screen's rows cannot be
                // clicked through the pending screen. Without a button it stays empty. The button
                // has command 0 and is told apart by its action.
                g_state.items.clear();
                if (button) g_state.items.push_back({button->rect, 0, button->action});
            } else {
                paintEmptyState(w, paint.dc(), paint.clientRect().width(), paint.clientRect().height());
            }
            return 0;
        }
        case wl::WM_ERASEBKGND:
            // Claims the erase as done: the buffered paint covers the whole client area, and a
            // separate erase would flicker.
            return 1;
        case wl::WM_MOUSEMOVE: {
            int hot = hitTest(wl::xParam(lp), wl::yParam(lp));
            if (hot != g_state.hot) {
                g_state.hot = hot;
                wl::invalidateRect(w, nullptr, false);
            }
            // Windows sends one leave message per request, so the flag is cleared on WM_MOUSELEAVE
            // and the next move asks again.
            if (!g_state.tracking) g_state.tracking = wl::trackMouseLeave(w);
            return 0;
        }
        case wl::WM_MOUSELEAVE:
            g_state.tracking = false;
            if (g_state.hot != -1) {
                g_state.hot = -1;
                wl::invalidateRect(w, nullptr, false);
            }
            return 0;
        // An item with an action cancels the pending link; the others are commands for the main
        // window. These are posted, so this procedure has returned before the command runs, which
        // matters because leaving the empty state destroys this window.
        case wl::WM_LBUTTONUP: {
            int i = hitTest(wl::xParam(lp), wl::yParam(lp));
            if (i >= 0 && g_state.items[static_cast<std::size_t>(i)].action != 0)
                cancelLivePending(g_state.items[static_cast<std::size_t>(i)].action);
            else if (i >= 0)
                wl::postMessage(shellState().main, wl::WM_COMMAND, static_cast<std::uintptr_t>(g_state.items[static_cast<std::size_t>(i)].command), 0);
            return 0;
        }
        // The layout is worked out from client size and scale, so a change of either needs a full
        // repaint.
        case wl::WM_SIZE:
        case wl::WM_DPICHANGED_AFTERPARENT:
            wl::invalidateRect(w, nullptr, false);
            return 0;
        case wl::WM_NCDESTROY:
            // The handle is forgotten only if it is still the current one, so a late message from
            // an older window does not wipe a newer one.
            if (g_state.window == w) g_state.window = 0;
            g_state.items.clear();
            g_state.hot = -1;
            g_state.tracking = false;
            break;
        default:
            break;
    }
    return wl::defWindowProc(w, msg, wp, lp);
}

// Builds the same description for adding, showing and hiding. The tooltip control finds its tool
// by window and id, so these must match between calls. The flags let the code, not the pointer,
// decide when and where the tip shows.
wl::ToolInfo tooltipTool() {
    wl::ToolInfo tool;
    tool.uFlags = wl::TTF_TRACK | wl::TTF_ABSOLUTE;
    tool.hwnd = shellState().main;
    tool.uId = kTooltipToolId;
    tool.text = kTooltipText;
    return tool;
}

void hideEmptyStateTooltip() {
    if (!g_state.tooltip || !g_state.tooltipControl) return;
    wl::ToolInfo tool = tooltipTool();
    wl::sendMessage(g_state.tooltip, wl::TTM_TRACKACTIVATE, 0, reinterpret_cast<std::intptr_t>(&tool));
    g_state.tooltipControl = 0;
}

// The tip under a greyed control: disabled controls take no mouse input, so their parent
// watches the pointer for them.
std::intptr_t greyedControlHoverProc(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp,
                                     std::uintptr_t, std::uintptr_t) {
    // The subclass takes itself off while the window is being destroyed, the last moment it can.
    if (msg == wl::WM_NCDESTROY) {
        wl::removeWindowSubclass(w, greyedControlHoverProc, kHoverSubclassId);
    } else if (msg == wl::WM_MOUSEMOVE && g_state.empty) {
        // Disabled children are deliberately not among the skipped kinds, since they are the ones
        // looked for.
        wl::WindowHandle child = wl::childWindowFromPointEx(w, {wl::xParam(lp), wl::yParam(lp)},
                                                            wl::CWP_SKIPINVISIBLE | wl::CWP_SKIPTRANSPARENT);
        // A tip needs a control that is disabled and in the greyed list. Over the bare parent, an
        // enabled control or one disabled for another reason, the tip is hidden.
        if (!child || child == w || wl::isWindowEnabled(child) ||
            std::find(g_state.greyed.begin(), g_state.greyed.end(), child) == g_state.greyed.end()) {
            hideEmptyStateTooltip();
        } else if (g_state.tooltip && child != g_state.tooltipControl) {
            wl::Rect r{};
            wl::getWindowRect(child, r);
            const float scale = shellState().uiScale > 0 ? shellState().uiScale : 1.0f;
            // Places the tip 8 right of the control's left edge and 2 below its bottom, scaled. At
            // 1.5, a control with left 100 and bottom 60 gives 112 and 63. The position is sent
            // before the activation so the tip does not flash elsewhere.
            const int x = r.left + static_cast<int>(std::lround(8 * scale)), y = r.bottom + static_cast<int>(std::lround(2 * scale));
            wl::sendMessage(g_state.tooltip, wl::TTM_TRACKPOSITION, 0,
                            static_cast<std::intptr_t>(wl::makeLong(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))));
            wl::ToolInfo tool = tooltipTool();
            wl::sendMessage(g_state.tooltip, wl::TTM_TRACKACTIVATE, 1, reinterpret_cast<std::intptr_t>(&tool));
            g_state.tooltipControl = child;
        }
        // Asks for the leave message, without which the tip would stay up after the pointer left
        // the parent.
        wl::trackMouseLeave(w);
    } else if (msg == wl::WM_MOUSELEAVE) {
        hideEmptyStateTooltip();
    }
    return wl::defSubclassProc(w, msg, wp, lp);
}

void createEmptyStateTooltip(wl::WindowHandle shell) {
    if (g_state.tooltip && wl::isWindow(g_state.tooltip)) return;
    g_state.tooltip = wl::createWindowEx(wl::WS_EX_TOPMOST, "tooltips_class32", "", wl::WS_POPUP | wl::TTS_NOPREFIX | wl::TTS_ALWAYSTIP,
                                         0, 0, 0, 0, shell, 0);
    if (!g_state.tooltip) return;
    themeTooltip(g_state.tooltip);
    wl::ToolInfo tool = tooltipTool();
    wl::sendMessage(g_state.tooltip, wl::TTM_ADDTOOLW, 0, reinterpret_cast<std::intptr_t>(&tool));
}

// A null outer window contains nothing, so a missing chrome or status window excludes no control
// in showEmptyState.
bool insideOrIs(wl::WindowHandle outer, wl::WindowHandle w) { return outer && (w == outer || wl::isChild(outer, w)); }

std::string lowerText(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

}  // namespace

bool isEmptyStudio() { return g_state.empty; }
wl::WindowHandle emptyStateWindow() { return g_state.window; }
// Refers to the live list, which the next paint clears and refills, so an index should not be kept
// across paints.
const std::vector<EmptyStateItem>& emptyStateItems() { return g_state.items; }
const std::vector<wl::WindowHandle>& greyedControls() { return g_state.greyed; }
wl::WindowHandle emptyStateTooltip() { return g_state.tooltip; }

// The list of commands that work with no scene. It decides both which menu items and controls stay
// enabled and what isCommandAllowed lets through, so a new scene-free command has to be added
// here.
bool isCommandAllowedWithoutScene(int id) {
    switch (id) {
        case 0: case 108: case 111: case 120: case 121: case 122: case 124: case 2700: case 861: case 934:
        case 1420: case 1430: case 3600: case 4802: case 4803:
        case 1648:  // scene statistics: without a scene it says when they are available
            return true;
        default:
            return (id >= 201 && id <= 203) || (id >= 301 && id <= 304) || (id >= 1770 && id <= 1772) ||
                   (id >= 1795 && id <= 1797) || (id >= 3610 && id <= 3617);
    }
}

bool isCommandAllowed(int id) { return !g_state.empty || isCommandAllowedWithoutScene(id); }

void explainCommandNeedsScene() { setStatusMessage(kNeedsSceneMessage); }

// Forgets the state without undoing it: no window is destroyed and no control enabled.
// leaveEmptyState does that work first, as the handles are lost here.
void resetEmptyState() {
    g_state.empty = false;
    g_state.window = 0;
    g_state.tooltip = 0;
    g_state.tooltipControl = 0;
    g_state.greyed.clear();
    g_state.hoverParents.clear();
    g_state.greyedMenuItems.clear();
    g_state.items.clear();
    g_state.hot = -1;
    g_state.tracking = false;
    setThemedMenuDisabledHint(nullptr);
    resetLivePending();
}

// Greys a menu from the inside out and tells whether anything usable is left in it. A submenu with
// one allowed command stays open to the user; one with none is greyed as a whole in its parent.
// Separators are skipped and do not count as usable.
bool disableEmptyStateMenus(wl::MenuHandle menu) {
    bool anyAllowed = false;
    int n = wl::getMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wl::MenuItemInfo info;
        if (!wl::getMenuItemInfo(menu, i, info) || (info.type & wl::MFT_SEPARATOR)) continue;
        bool enabled = (info.state & wl::MFS_GRAYED) == 0;
        if (info.submenu) {
            if (disableEmptyStateMenus(info.submenu)) {
                anyAllowed = true;
                continue;
            }
        } else if (isCommandAllowedWithoutScene(static_cast<int>(info.id)) && enabled) {
            anyAllowed = true;
            continue;
        }
        wl::enableMenuItemByPosition(menu, i, false);
        // An item that was already grey is not recorded. Leaving therefore does not enable it, and
        // a second pass over the same popup adds no duplicates.
        if (enabled) g_state.greyedMenuItems.emplace_back(menu, i);
    }
    return anyAllowed;
}

void greyEmptyStateMenuPopup(wl::MenuHandle menu) {
    if (g_state.empty && menu) disableEmptyStateMenus(menu);
}

void resizeEmptyStateWindow() {
    StudioShellState& s = shellState();
    if (!g_state.window || !s.viewport) return;
    wl::Rect client{};
    wl::getClientRect(s.viewport, client);
    wl::setWindowPos(g_state.window, 0, 0, client.width(), client.height(), wl::SWP_NOACTIVATE);
}

// Enters the state. The flag is raised first, and the screen is made before the controls are
// walked. Needs the main window and the viewport, and without either changes nothing.
void showEmptyState() {
    StudioShellState& s = shellState();
    if (!s.main || !s.viewport) return;
    g_state.empty = true;
    if (!wl::isClassRegistered(kClass)) wl::registerClass(wl::WindowClass{kClass, emptyStateProc, 0, 0, false});
    if (!g_state.window)
        g_state.window = wl::createWindowEx(0, kClass, "Halcyte: no scene", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_CLIPSIBLINGS, 0, 0, 1, 1,
                                            s.viewport, 0);
    resizeEmptyStateWindow();
    wl::WindowHandle chrome = s.chrome ? s.chrome->window : 0;
    g_state.greyed.clear();
    for (wl::WindowHandle w : wl::descendantWindows(s.main)) {
        // The viewport is skipped with all its children, which keeps the start screen itself
        // clickable.
        if (insideOrIs(s.viewport, w) || insideOrIs(chrome, w) || insideOrIs(s.statusWindow, w)) continue;
        std::string cls = wl::getClassName(w), lower = lowerText(cls);
        if (lower == "static" || lower == "edit" || cls == "K4PentraxRolloutPanel" || cls == "K4StudioStatusBar") continue;
        if (!wl::isWindowEnabled(w)) continue;
        int id = wl::getDlgCtrlID(w);
        wl::WindowHandle parent = wl::getParent(w);
        // The id alone is not enough. A control with id 120 stays enabled directly under the main
        // window or a rollout panel, but is greyed when it sits inside anything else.
        if (id != 0 && isCommandAllowedWithoutScene(id) &&
            (parent == s.main || wl::getClassName(parent) == "K4PentraxRolloutPanel"))
            continue;
        wl::enableWindow(w, false);
        g_state.greyed.push_back(w);
    }
    createEmptyStateTooltip(s.main);
    g_state.hoverParents.clear();
    for (wl::WindowHandle w : g_state.greyed) {
        wl::WindowHandle parent = wl::getParent(w);
        // Siblings share a parent, so it is subclassed once however many greyed controls it holds.
        if (!parent || std::find(g_state.hoverParents.begin(), g_state.hoverParents.end(), parent) != g_state.hoverParents.end())
            continue;
        if (wl::setWindowSubclass(parent, greyedControlHoverProc, kHoverSubclassId, 0)) g_state.hoverParents.push_back(parent);
    }
    if (s.chrome) {
        setChromeSceneActions(*s.chrome, false);
        disableEmptyStateMenus(s.chrome->menuBar);
    }
    setThemedMenuDisabledHint("Open a scene first");
    reportApiState("No scene");
    if (s.statusWindow) wl::setWindowText(s.statusWindow, kNoSceneStatusLine);
    log_stream::Line("EMPTY STATE").field("greyed_controls", static_cast<long long>(g_state.greyed.size()))
        .field("recent_files", static_cast<long long>(documents::recentFiles().size())).write();
}

// Undoes showEmptyState from its records and returns false if there was nothing to leave. Handles
// are checked before use, because controls, parents or menus may have been destroyed in the
// meantime.
bool leaveEmptyState() {
    if (!g_state.empty) return false;
    StudioShellState& s = shellState();
    hideEmptyStateTooltip();
    // Counted now for the log line, since resetEmptyState empties both lists.
    std::size_t controls = g_state.greyed.size(), items = g_state.greyedMenuItems.size();
    for (wl::WindowHandle w : g_state.greyed)
        if (wl::isWindow(w)) wl::enableWindow(w, true);
    for (wl::WindowHandle parent : g_state.hoverParents)
        if (wl::isWindow(parent)) wl::removeWindowSubclass(parent, greyedControlHoverProc, kHoverSubclassId);
    for (const auto& [menu, position] : g_state.greyedMenuItems)
        if (wl::isMenu(menu)) wl::enableMenuItemByPosition(menu, position, true);
    if (g_state.tooltip && wl::isWindow(g_state.tooltip)) wl::destroyWindow(g_state.tooltip);
    // Destroying the window runs emptyStateProc's WM_NCDESTROY case before this call returns, so
    // g_state must still be in use here and is reset afterwards.
    if (g_state.window && wl::isWindow(g_state.window)) wl::destroyWindow(g_state.window);
    resetEmptyState();
    if (s.chrome) setChromeSceneActions(*s.chrome, true);
    log_stream::Line("EMPTY STATE left").field("controls", static_cast<long long>(controls))
        .field("menu_items", static_cast<long long>(items)).write();
    return true;
}

}  // namespace studio
