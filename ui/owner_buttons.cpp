/*
 * Creates the shell's child controls and rows of owner-drawn buttons, hangs tips on one shared
 * tooltip window and asks for a choice in a menu under a button. ensureTooltip makes the tooltip
 * window on first need, and the functions that add tips go through it first. A button row keeps
 * its layout data in the window's user data, lays the buttons out when it is sized and hands their
 * messages on to its own parent. Buttons made here get flickerFreeTextSubclass, which paints them
 * through a buffer over the parent's background colour.
 */
#include "ui/owner_buttons.h"

#include "platform/wl/controls.h"
#include "platform/wl/menu.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The handle may outlive its window, so code that uses it checks isWindow first.
wl::WindowHandle g_tooltip = 0;
// The shell the tooltip was created for; when the studio's shell is another one, ensureTooltip
// builds a new tooltip.
wl::WindowHandle g_tooltipShell = 0;

// Owned by the row window: createButtonRow allocates it and WM_NCDESTROY deletes it. specs[i]
// describes buttons[i], so both lists must keep the same order and length.
struct ButtonRowState {
    std::vector<ButtonSpec> specs;
    std::vector<wl::WindowHandle> buttons;
};

// Needs a live g_tooltip, so callers run ensureTooltip first. TTF_IDISHWND makes uId a window
// handle, and TTF_SUBCLASS lets the tooltip watch that window's mouse messages itself.
void addTool(wl::WindowHandle control, const char* text) {
    wl::ToolInfo info;
    info.uFlags = wl::TTF_IDISHWND | wl::TTF_SUBCLASS;
    info.hwnd = wl::getParent(control);
    info.uId = control;
    info.text = text;
    wl::sendMessage(g_tooltip, wl::TTM_ADDTOOLW, 0, reinterpret_cast<std::intptr_t>(&info));
}

bool ensureTooltip() {
    wl::WindowHandle shell = studioShellWindow();
    if (!shell) return false;
    if (!g_tooltip || !wl::isWindow(g_tooltip) || g_tooltipShell != shell) {
        wl::registerStandardControls();
        g_tooltip = wl::createWindowEx(wl::WS_EX_TOPMOST, "tooltips_class32", "", wl::WS_POPUP | wl::TTS_NOPREFIX | wl::TTS_ALWAYSTIP,
                                       0, 0, 0, 0, shell, 0);
        g_tooltipShell = shell;
        if (!g_tooltip) return false;
        themeTooltip(g_tooltip);
        // A maximum width makes the tooltip wrap long texts; without one it shows them on a single
        // line.
        wl::sendMessage(g_tooltip, wl::TTM_SETMAXTIPWIDTH, 0, 320);
    }
    return true;
}

std::intptr_t buttonRowWndProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    // Null for messages that arrive before createButtonRow has stored the state, and again after
    // WM_NCDESTROY.
    auto* state = reinterpret_cast<ButtonRowState*>(wl::getWindowLong(w, wl::GWLP_USERDATA));
    switch (m) {
        case wl::WM_SIZE: {
            if (!state) return 0;
            float s = globalUiScale();
            // The message carries pixels while button widths are in DIPs. At a scale of 1.5 a row
            // 450 pixels wide gives W = 300.
            int W = static_cast<int>(std::lround(wl::loWord(static_cast<std::uintptr_t>(lp)) / s));
            int H = static_cast<int>(std::lround(wl::hiWord(static_cast<std::uintptr_t>(lp)) / s));
            int n = static_cast<int>(state->buttons.size()), fixed = 0, k = 0;
            for (const ButtonSpec& spec : state->specs) {
                if (spec.width >= 1) fixed += spec.width;
                else ++k;
            }
            // Buttons without a fixed width share what the fixed ones and the gaps of 4 leave.
            // With W = 300 and three buttons, one fixed at 80, each of the others gets (300 - 8 -
            // 80) / 2 = 106. The floor of 20 wins in a narrow row, whose last buttons then run
            // past its right edge.
            int shared = k > 0 ? std::max(20, (W - 4 * (n - 1) - fixed) / k) : 0;
            int x = 0;
            for (int i = 0; i < n; ++i) {
                int width = state->specs[i].width >= 1 ? state->specs[i].width : shared;
                moveControl(state->buttons[i], static_cast<float>(x), 1, static_cast<float>(width), static_cast<float>(std::max(1, H - 2)), true);
                x += width + 4;
            }
            return 0;
        }
        case wl::WM_ERASEBKGND: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            wl::Rect client;
            wl::getClientRect(w, client);
            if (dc) dc->fillRect(client, palette::kPanel);
            return 1;
        }
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            paint.dc().fillRect(paint.clientRect(), palette::kPanel);
            return 0;
        }
        // The buttons' parent is the row, so their drawing requests and clicks arrive here. The
        // row's own parent handles them; without this forwarding it would never hear of them.
        case wl::WM_DRAWITEM: case wl::WM_MEASUREITEM: case wl::WM_COMMAND: case wl::WM_CTLCOLORBTN: case wl::WM_CTLCOLORSTATIC:
            return wl::sendMessage(wl::getParent(w), m, wp, lp);
        case wl::WM_NCDESTROY:
            delete state;
            // Cleared so that a later message finds null instead of the deleted state.
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, m, wp, lp);
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

wl::WindowHandle createChildControl(const char* className, const char* text, std::uint32_t style, int x, int y,
                                    int width, int height, int id) {
    wl::WindowHandle shell = studioShellWindow();
    wl::registerStandardControls();
    std::string cls = className ? className : "";
    // The comparison is case-sensitive: only "BUTTON" in capitals takes the owner-drawn path.
    bool button = cls == "BUTTON";
    // The low four bits of a button style hold its type. They are cleared first because types are
    // numbers, not flags, and would mix with BS_OWNERDRAW.
    if (button) style = (style & ~0xFu) | wl::BS_OWNERDRAW | wl::WS_TABSTOP;
    wl::WindowHandle w = wl::createWindowEx(0, cls, text ? text : "", style | wl::WS_CHILD | wl::WS_VISIBLE, x, y, width, height, shell, id);
    if (!w) return 0;
    if (button) subclassFlickerFreeText(w);
    wl::sendMessage(w, wl::WM_SETFONT, shellUiFont(), 1);
    return w;
}

// Window, procedure and id together identify a subclass, so a second call for the same window does
// not stack another one.
void subclassFlickerFreeText(wl::WindowHandle window) {
    if (window) wl::setWindowSubclass(window, flickerFreeTextSubclass, kFlickerFreeSubclassId, 0);
}

// Keeps a control from drawing straight to the screen: text changes are turned into a later
// repaint, and a repaint goes through a buffer.
std::intptr_t flickerFreeTextSubclass(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                      std::uintptr_t id, std::uintptr_t) {
    switch (m) {
        case wl::WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lp);
            std::string current = wl::getWindowText(w);
            // The same text again counts as success without a repaint. Texts above 510 bytes skip
            // the comparison and are set each time.
            if (text && current.size() <= 510 && current == text) return 1;
            // Turning redraw back on also marks a window visible in Win32, so a hidden control
            // must not reach the lines below.
            if (!wl::isWindowVisible(w)) return wl::defSubclassProc(w, m, wp, lp);
            // With redraw off the default handler stores the text but paints nothing; the
            // invalidation afterwards brings the change in through WM_PAINT.
            wl::sendMessage(w, wl::WM_SETREDRAW, 0, 0);
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            wl::sendMessage(w, wl::WM_SETREDRAW, 1, 0);
            wl::invalidateRect(w, nullptr, false);
            return r;
        }
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            wl::Dc& dc = paint.dc();
            // Passing the buffer's dc lets the parent set its text colours there while it names
            // the background brush. The fill is needed because WM_ERASEBKGND below erases nothing.
            std::intptr_t brush = wl::sendMessage(wl::getParent(w), wl::WM_CTLCOLORBTN, reinterpret_cast<std::uintptr_t>(&dc),
                                                  static_cast<std::intptr_t>(w));
            if (wl::isBrush(brush)) dc.fillRect(paint.clientRect(), wl::brushColour(brush));
            dc.selectFont(static_cast<wl::Font>(wl::sendMessage(w, wl::WM_GETFONT, 0, 0)));
            wl::sendMessage(w, wl::WM_PRINTCLIENT, reinterpret_cast<std::uintptr_t>(&dc), 4 /* PRF_CLIENT */);
            return 0;
        }
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_NCDESTROY:
            // A subclass has to be removed before its window is gone; the message still goes on to
            // the next procedure.
            wl::removeWindowSubclass(w, flickerFreeTextSubclass, id);
            return wl::defSubclassProc(w, m, wp, lp);
        default:
            return wl::defSubclassProc(w, m, wp, lp);
    }
}

// True also when the text was already there, so the result tells whether the window shows the
// text, not whether it changed.
bool setWindowTextIfChanged(wl::WindowHandle window, const char* text) {
    if (!window || !text) return false;
    std::string current = wl::getWindowText(window);
    if (current.size() <= 510 && current == text) return true;
    return wl::setWindowText(window, text);
}

wl::WindowHandle getDialogItem(wl::WindowHandle parent, int id) { return parent ? wl::getDlgItem(parent, id) : 0; }

void setTooltip(wl::WindowHandle control, const char* text) {
    if (!control || !studioShellWindow()) return;
    if (ensureTooltip()) addTool(control, text ? text : "");
}

// Never creates the tooltip. The tool is found by parent and control handle, so both must be the
// values addTool registered.
void updateTooltipText(wl::WindowHandle control, const char* text) {
    if (!control || !g_tooltip || !wl::isWindow(g_tooltip)) return;
    wl::ToolInfo info;
    info.hwnd = wl::getParent(control);
    info.uId = control;
    info.text = text ? text : "";
    wl::sendMessage(g_tooltip, wl::TTM_UPDATETIPTEXTW, 0, reinterpret_cast<std::intptr_t>(&info));
}

void setDisabledTooltip(wl::WindowHandle control, const char* text) {
    static wl::WindowHandle areaTip = 0;
    static std::vector<wl::WindowHandle> added;
    if (!control || !studioShellWindow() || !ensureTooltip()) return;
    // The list belongs to one tooltip window. A new window knows none of these tools, so they must
    // be added afresh.
    if (areaTip != g_tooltip) {
        areaTip = g_tooltip;
        added.clear();
    }
    wl::Rect screen{};
    if (!wl::getWindowRect(control, screen)) return;
    wl::ToolInfo info;
    // Without TTF_IDISHWND the id is a mere number and the tip belongs to the rectangle, with the
    // parent watched for the mouse.
    info.uFlags = wl::TTF_SUBCLASS;
    info.hwnd = wl::getParent(control);
    info.uId = ~control;  // a key of its own beside the control's own tip
    // The rectangle is in the parent's client coordinates: a control at screen (500, 300) in a
    // parent whose client area starts at (400, 250) lies at (100, 50).
    const wl::Point a = wl::screenToClient(info.hwnd, {screen.left, screen.top});
    const wl::Point b = wl::screenToClient(info.hwnd, {screen.right, screen.bottom});
    info.rect = {a.x, a.y, b.x, b.y};
    info.text = text ? text : "";
    // The first call adds the tool; later ones move it and change its text, so a control has one
    // area tool per tooltip window.
    if (std::find(added.begin(), added.end(), control) == added.end()) {
        added.push_back(control);
        wl::sendMessage(g_tooltip, wl::TTM_ADDTOOLW, 0, reinterpret_cast<std::intptr_t>(&info));
        return;
    }
    wl::sendMessage(g_tooltip, wl::TTM_NEWTOOLRECTW, 0, reinterpret_cast<std::intptr_t>(&info));
    wl::sendMessage(g_tooltip, wl::TTM_UPDATETIPTEXTW, 0, reinterpret_cast<std::intptr_t>(&info));
}

wl::WindowHandle sharedTooltipWindow() { return wl::isWindow(g_tooltip) ? g_tooltip : 0; }

// Buttons start at 10 by 10 in one corner, and a WM_SIZE sent during creation finds no state yet.
// The caller must therefore size the row afterwards to get the layout. Throws when the class or
// the row window cannot be made.
wl::WindowHandle createButtonRow(wl::WindowHandle parent, const std::vector<ButtonSpec>& specs) {
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = "K4PentraxButtonRow";
        c.procedure = buttonRowWndProc;
        return wl::registerClass(c);
    }();
    if (!registered) throw std::runtime_error("Cannot register button row");
    wl::registerStandardControls();
    // WS_EX_CONTROLPARENT lets Tab reach the buttons inside the row, and WS_CLIPCHILDREN keeps the
    // row's background fill off them.
    wl::WindowHandle row = wl::createWindowEx(wl::WS_EX_CONTROLPARENT, "K4PentraxButtonRow", "",
                                              wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_CLIPCHILDREN, 0, 0, 300, 30, parent, 0);
    if (!row) throw std::runtime_error("Cannot create button row");
    auto* state = new ButtonRowState{specs, {}};
    wl::setWindowLong(row, wl::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(state));
    for (const ButtonSpec& spec : specs) {
        wl::WindowHandle b = wl::createWindowEx(0, "Button", spec.text, wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | wl::BS_OWNERDRAW,
                                                0, 0, 10, 10, row, spec.id);
        subclassFlickerFreeText(b);
        wl::sendMessage(b, wl::WM_SETFONT, shellUiFont(), 0);
        if (!spec.enabled) wl::enableWindow(b, false);
        if (spec.tooltip && studioShellWindow() && ensureTooltip()) addTool(b, spec.tooltip);
        state->buttons.push_back(b);
    }
    return row;
}

int& pendingPopupChoice() {
    static int choice = -1;
    return choice;
}

int showPopupMenuUnderButton(wl::WindowHandle owner, wl::WindowHandle button, const std::vector<std::string>& texts,
                             int checkedIndex, std::uint32_t disabledMask) {
    if (int& pending = pendingPopupChoice(); pending != -1) {
        const int chosen = pending;
        // Reset before the range check, so an invalid choice is used up too: a pending 2 with two
        // texts answers -1 and the next call shows its menu.
        pending = -1;
        return chosen >= 0 && chosen < static_cast<int>(texts.size()) ? chosen : -1;
    }
    if (texts.empty()) return -1;
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return -1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::uint32_t flags = wl::MF_STRING;
        if (static_cast<int>(i) == checkedIndex) flags |= wl::MF_CHECKED;
        // Bit i greys entry i: a mask of 5 greys entries 0 and 2. The mask has 32 bits and a wider
        // shift is undefined, so entries from 32 on stay enabled.
        if (i < 32 && (disabledMask >> i) & 1) flags |= wl::MF_GRAYED;
        // Command ids start at 1 because 0 is the answer of a dismissed menu; the return below
        // turns id 3 back into index 2.
        wl::appendMenu(menu, flags, i + 1, texts[i]);
    }
    wl::Rect r;
    wl::getWindowRect(button, r);
    std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, owner);
    wl::destroyMenu(menu);
    return chosen >= 1 && chosen <= texts.size() ? static_cast<int>(chosen) - 1 : -1;
}

int showPopupChoices(wl::WindowHandle owner, wl::WindowHandle button, std::initializer_list<const char*> texts,
                     int checkedIndex, std::uint32_t disabledMask) {
    std::vector<std::string> list;
    // A null text becomes an empty entry instead of being dropped, which keeps the indices in step
    // with the caller's list.
    for (const char* t : texts) list.emplace_back(t ? t : "");
    return showPopupMenuUnderButton(owner, button, list, checkedIndex, disabledMask);
}
