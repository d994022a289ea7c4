/*
 * Draws and runs the two-row strip at the top of the window: menu titles, pin, guide and title
 * pill above, tool and render buttons below. Geometry is held in unscaled units; painting scales
 * through a world transform, mouse positions are divided by the scale, and tooltip areas are
 * multiplied by it. One set of ids (menu index, 107 to 111, and 120 plus the tool index) links hit
 * testing, highlight, tooltips and clicks. Clicks mostly become commands sent to the shell window,
 * and the setters at the end change state and ask for a repaint.
 */
#include "studio/shell/studio_chrome.h"

#include "package/installed_version.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "platform/wl/window_manager.h"
#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "ui/icons.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace studio {
namespace {

constexpr const char* kClass = "K4PentraxStudioChrome";
constexpr int kPublishCommand = 2960;
// Starts with a line break so that the hint stands on its own line below the tip.
constexpr const char* kSceneHint = "\nOpen a scene first (File > Open, Ctrl+O).";

// A row's index is its identity: it fixes the button's place and the id 120 + index. The png flag
// sends drawing through drawChromeIcon, which can fall back to a loaded bitmap.
struct Tool {
    int command;
    const char* icon;
    bool png;
    const char* tip;
};
// Reordering rows also means changing toolSelected, which is keyed by index, and the group break
// after the sixth row in toolRect. Icons flagged png need their name in loadChromeIconPngs to have
// a fallback.
constexpr Tool kTools[10] = {
    {875, "select", false, "Select: click a surface to select it"},
    {876, "picker", false, "Material picker: the next click opens that surface's material"},
    {154, "k4_focus", true, "Pick focus (T): Ctrl+click or click sets the focus distance"},
    {877, "k4_light", true, "Add light (L): point, spot, rect or sphere"},
    {400, "k4_camera_add", true, "Add camera from view (Ctrl+K)"},
    {611, "k4_scene_state", true, "New scene state from current"},
    {3001, "move", false, "Move (G): drag an axis, a plane or the center of the gizmo; X toggles World / Local"},
    {3002, "rotate", false, "Rotate (R): drag a ring (outer ring: around the view)"},
    {3003, "scale", false, "Scale (Y): drag an axis, a plane or the center (uniform)"},
    {3004, "place", false, "Place (P): drag the selection over a surface; it lands on it (Tools > Transform: align to normal)"},
};

const char* buttonTip(int id) {
    switch (id) {
        case 107: return "High Quality Render (Ctrl+R)";
        case 108: return "Save viewport snapshot (Ctrl+P)";
        case 109: return "Quick guide";
        case 110: return "Keep window on top";
        case 111: return "Publish for Player... (one .halcyte file for Halcyte Player)";
        default: return "";
    }
}

// Buttons are 38 units wide, with 13 extra units after the sixth: index 5 spans 197 to 235 and
// index 6 spans 248 to 286. The separator at 240 is painted in that gap.
wl::Rect toolRect(int i) {
    int left = (i < 6 ? 7 : 20) + 38 * i, right = (i < 6 ? 45 : 58) + 38 * i;
    return {left, 31, right, 69};
}

// Indices 3 to 5 are one-off commands and never look selected. Pick focus follows its own flag, so
// it can be lit together with an active tool.
bool toolSelected(const StudioChrome& c, int i) {
    switch (i) {
        case 0: return c.activeTool == 1;
        case 1: return c.activeTool == 2;
        case 2: return c.focusPick;
        case 6: return c.activeTool == 3;
        case 7: return c.activeTool == 4;
        case 8: return c.activeTool == 5;
        case 9: return c.activeTool == 6;
        default: return false;
    }
}

// Null before WM_NCCREATE has stored the pointer and again after WM_NCDESTROY has cleared it.
StudioChrome* chromeOf(wl::WindowHandle w) { return reinterpret_cast<StudioChrome*>(wl::getWindowLong(w, wl::GWLP_USERDATA)); }

// A client 1600 pixels wide at scale 1.25 gives 1280 units.
int unitsWidth(const StudioChrome& c) {
    wl::Rect client{};
    wl::getClientRect(c.window, client);
    return static_cast<int>(std::lround(client.width() / c.scale));
}

void drawChromeIcon(StudioChrome& c, wl::Dc& dc, const char* name, const wl::Rect& r, bool lit, bool disabled, bool hot,
                    bool selected) {
    if (lit) dc.fillRect(r, 0x22364A);
    // The row decides the size: rectangles starting at 30 or lower down are second-row buttons
    // with 20-unit icons, the others get 16.
    int size = r.top >= 30 ? 20 : 16;
    // Disabled outranks lit and selected, which outrank hot.
    wl::Colour colour = disabled ? 0x525252 : (lit || selected) ? 0x0D7DE8 : hot ? 0x69B8FF : 0xABABAB;
    float x = r.left + (r.width() - size) / 2.0f, y = r.top + (r.height() - size) / 2.0f;
    // The colour applies to the vector icon only; the bitmap used when there is none is drawn as
    // loaded.
    if (drawIconToDc(dc, name, x, y, static_cast<float>(size), colour, 1.0f)) return;
    auto it = c.iconPngs.find(name);
    if (it != c.iconPngs.end() && it->second) dc.drawBitmap(*it->second, r.left + (r.width() - size) / 2, r.top + (r.height() - size) / 2);
}

// Takes units and converts to pixels, since the tooltip control compares against mouse positions.
// The window and id pair must match the one used when the tool was added.
void setToolRect(StudioChrome& c, int id, const wl::Rect& units) {
    auto px = [&](int v) { return scaled(v, c.scale); };
    wl::ToolInfo t;
    t.hwnd = c.window;
    t.uId = static_cast<std::uintptr_t>(id);
    t.rect = {px(units.left), px(units.top), px(units.right), px(units.bottom)};
    wl::sendMessage(c.tooltip, wl::TTM_NEWTOOLRECTW, 0, reinterpret_cast<std::intptr_t>(&t));
}

// The tooltips follow the buttons: the right-hand ones move with the width, and the
// high-quality page hides the tools and Publish.
void updateToolRects(StudioChrome& c) {
    // Runs before the tooltip test, because the titles need measuring even when no tooltip exists.
    updateChromeTitles(c);
    if (c.tooltip && c.window) {
        const int cw = unitsWidth(c);
        // These areas repeat the positions used in paintChrome and chromeHitTest, so a button has
        // to be moved in all three places. At 1280 units this one spans 1203 to 1241.
        setToolRect(c, 107, {cw - 77, 30, cw - 39, 70});
        setToolRect(c, 108, {cw - 39, 30, cw - 1, 70});
        setToolRect(c, 109, {cw - 59, 3, cw - 33, 27});
        setToolRect(c, 110, {cw - 29, 3, cw, 27});
        // An empty rectangle contains no point, which silences the tip without removing the tool.
        setToolRect(c, 111, c.hqPage ? wl::Rect{} : wl::Rect{cw - 118, 30, cw - 80, 70});
        for (int i = 0; i < 10; ++i) setToolRect(c, 120 + i, c.hqPage ? wl::Rect{} : toolRect(i));
    }
    if (c.window) wl::invalidateRect(c.window, nullptr, false);
}

// Rebuilds the texts from the constant tables on every call, so the scene hint cannot pile up. The
// guide and the pin are left out because they do not depend on a scene.
void setTips(StudioChrome& c) {
    if (!c.tooltip) return;
    auto tip = [&](int id, std::string text, bool scene) {
        if (scene && !c.sceneActions) text += kSceneHint;
        wl::ToolInfo t;
        t.hwnd = c.window;
        t.uId = static_cast<std::uintptr_t>(id);
        t.text = text;
        wl::sendMessage(c.tooltip, wl::TTM_UPDATETIPTEXTW, 0, reinterpret_cast<std::intptr_t>(&t));
    };
    for (int id : {107, 108}) tip(id, buttonTip(id), true);
    tip(111, buttonTip(111), true);
    for (int i = 0; i < 10; ++i) tip(120 + i, kTools[i].tip, true);
}

void paintChrome(StudioChrome& c, wl::Dc& dc, int clientWidth) {
    // Refreshed first, as both the unit width and the transform below depend on it.
    c.scale = uiScale(c.window);
    int cw = static_cast<int>(std::lround(clientWidth / c.scale));
    // Restores the device context's state on leaving, so the scaling does not leak to later users
    // of it.
    DcTransformGuard guard(dc);
    // World transforms work only in advanced graphics mode, so this must come before the next
    // call.
    dc.setGraphicsMode(wl::GM_ADVANCED);
    dc.setWorldTransform(wl::XForm{c.scale, 0, 0, c.scale, 0, 0});
    dc.fillRect({0, 0, cw, 30}, 0x1C1C1C);
    dc.fillRect({0, 30, cw, 70}, 0x272727);
    bool enabled = wl::isWindowEnabled(c.window);
    dc.selectFont(c.font);
    dc.setBkMode(wl::TRANSPARENT);
    wl::Colour text = enabled ? 0xFFFFFF : 0x525252;
    int n = wl::getMenuItemCount(c.menuBar);
    // Bounded by both counts, since the rectangles date from the last updateChromeTitles and the
    // menu may have changed since.
    for (int i = 0; i < n && i < static_cast<int>(c.titleRects.size()); ++i) {
        wl::Rect r = c.titleRects[static_cast<std::size_t>(i)];
        if (c.hot == i) dc.fillRect(r, 0x3B3B3B);
        wl::MenuItemInfo info;
        wl::getMenuItemInfo(c.menuBar, i, info);
        dc.setTextColor(text);
        // The 12 units match the padding updateChromeTitles puts before the measured text.
        wl::Rect t{r.left + 12, r.top, r.right, r.bottom};
        dc.drawText(info.text, t, wl::DT_SINGLELINE | wl::DT_VCENTER);
    }
    // chromeHitTest reports these ids without a scene too, so the highlight is held back here.
    if (c.sceneActions && c.hot == 107) dc.fillRect({cw - 77, 31, cw - 39, 69}, 0x3B3B3B);
    if (c.sceneActions && c.hot == 108) dc.fillRect({cw - 39, 31, cw - 1, 69}, 0x3B3B3B);
    if (!c.hqPage) {
        wl::Rect pub{cw - 118, 31, cw - 80, 69};
        const bool publish = c.sceneActions;
        if (c.hot == 111 && publish) dc.fillRect(pub, 0x3B3B3B);
        wl::Colour colour = enabled && publish ? (c.hot == 111 ? 0x69B8FF : 0xABABAB) : 0x525252;
        drawIconToDc(dc, "publish", pub.left + (pub.width() - 20) / 2.0f, pub.top + (pub.height() - 20) / 2.0f, 20, colour, 1.0f);
        dc.fillRect({cw - 123, 39, cw - 122, 61}, 0x3B3B3B);
    }
    drawChromeIcon(c, dc, "k4_teapot", {cw - 77, 31, cw - 39, 69}, c.hqPage, !c.sceneActions, c.hot == 107, false);
    if (!c.hqPage) {
        for (int i = 0; i < 10; ++i) {
            wl::Rect r = toolRect(i);
            bool selected = toolSelected(c, i);
            bool hot = c.hot == 120 + i && c.sceneActions;
            // Selection wins over hover and adds a 2-unit underline at the bottom of the button.
            if (selected) {
                dc.fillRect(r, 0x22364A);
                dc.fillRect({r.left + 4, 67, r.right - 4, 69}, 0x0D7DE8);
            } else if (hot) {
                dc.fillRect(r, 0x3B3B3B);
            }
            if (kTools[i].png) {
                drawChromeIcon(c, dc, kTools[i].icon, r, false, !(c.sceneActions && enabled), hot, selected);
            } else {
                wl::Colour colour = !(enabled && c.sceneActions) ? 0x525252 : selected ? 0x0D7DE8 : hot ? 0x69B8FF : 0xABABAB;
                drawIconToDc(dc, kTools[i].icon, r.left + (r.width() - 20) / 2.0f, r.top + (r.height() - 20) / 2.0f, 20, colour, 1.0f);
            }
        }
        dc.fillRect({240, 39, 241, 61}, 0x3B3B3B);
    }
    drawChromeIcon(c, dc, "k4_snapshot", {cw - 39, 31, cw - 1, 69}, false, !c.sceneActions, c.hot == 108, false);
    drawChromeIcon(c, dc, "k4_pin", {cw - 29, 3, cw, 27}, c.alwaysOnTop, false, c.hot == 110, false);
    wl::Rect guide{cw - 59, 3, cw - 33, 27};
    dc.fillRect(guide, 0x22364A);
    dc.setTextColor(text);
    dc.drawText("?", guide, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_CENTER);
    // The title pill appears only when it clears the last menu title by more than 10 units: with
    // titles ending at 300 the bar must be wider than 516.
    if (!c.titleRects.empty() && c.titleRects.back().right + 10 < cw - 206) {
        wl::Rect pill{cw - 206, 3, cw - 72, 27};
        dc.fillRect(pill, 0x3B3B3B);
        dc.setTextColor(0xABABAB);
        dc.drawText(studioTitleText(), pill, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_CENTER | wl::DT_END_ELLIPSIS);
    }
}

// The stored value is the one createStudioChrome reads and applies at the next start.
void toggleKeepOnTop(StudioChrome& c) {
    c.alwaysOnTop = !c.alwaysOnTop;
    storage::writeViewerSetting("alwaysOnTop", c.alwaysOnTop ? "1" : "0");
    wl::setTopmost(c.shell, c.alwaysOnTop);
    wl::invalidateRect(c.window, nullptr, false);
}

// sendMessage is synchronous, so the shell has handled the command by the time this returns.
void send(const StudioChrome& c, int command) { wl::sendMessage(c.shell, wl::WM_COMMAND, static_cast<std::uintptr_t>(command), 0); }

std::intptr_t chromeProc(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    if (msg == wl::WM_NCCREATE) {
        // The creation parameter is the StudioChrome itself. Its window field is filled here,
        // during creation, and createStudioChrome relies on that.
        auto* c = reinterpret_cast<StudioChrome*>(reinterpret_cast<const wl::CreateStruct*>(lp)->createParam);
        if (c) {
            c->window = w;
            wl::setWindowLong(w, wl::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(c));
        }
        return wl::defWindowProc(w, msg, wp, lp);
    }
    StudioChrome* c = chromeOf(w);
    if (!c) return wl::defWindowProc(w, msg, wp, lp);
    switch (msg) {
        // The buttons the render workspace puts in the bar (Start, Cancel) are the shell's.
        case wl::WM_COMMAND:
        case wl::WM_DRAWITEM:
            return wl::sendMessage(c->shell, msg, wp, lp);
        case wl::WM_ENABLE:
            wl::invalidateRect(w, nullptr, false);
            return wl::defWindowProc(w, msg, wp, lp);
        case wl::WM_ERASEBKGND:
            // Claims the erase as done: the buffered paint covers the strip, and a separate erase
            // would flicker.
            return 1;
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            paintChrome(*c, paint.dc(), paint.clientRect().width());
            return 0;
        }
        case wl::WM_NCDESTROY:
            // Also covers the shell destroying its children first: destroyStudioChrome then finds
            // no window left to destroy.
            c->window = 0;
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, msg, wp, lp);
        case wl::WM_MOUSEMOVE: {
            int id = chromeHitTest(*c, static_cast<int>(std::lround(wl::xParam(lp) / c->scale)),
                                   static_cast<int>(std::lround(wl::yParam(lp) / c->scale)), unitsWidth(*c));
            if (id != c->hot) {
                c->hot = id;
                wl::invalidateRect(w, nullptr, false);
            }
            // A leave request is good for one notification, so the flag is dropped on
            // WM_MOUSELEAVE and the next move asks again.
            if (!c->tracking) c->tracking = wl::trackMouseLeave(w);
            return 0;
        }
        case wl::WM_MOUSELEAVE:
            c->tracking = false;
            c->hot = -1;
            wl::invalidateRect(w, nullptr, false);
            return 0;
        case wl::WM_LBUTTONDOWN: {
            int id = chromeHitTest(*c, static_cast<int>(std::lround(wl::xParam(lp) / c->scale)),
                                   static_cast<int>(std::lround(wl::yParam(lp) / c->scale)), unitsWidth(*c));
            int titles = static_cast<int>(c->titleRects.size());
            // Menu titles use the ids from 0 upwards, so they stay apart from the buttons while
            // there are fewer than 107 of them.
            if (id >= 0 && id < titles) openChromeMenu(*c, id);
            else if (id == 111) send(*c, kPublishCommand);
            else if (id == 107) send(*c, 118);
            else if (id == 108) send(*c, 112);
            else if (id == 109) send(*c, 120);
            else if (id >= 120 && id <= 129) send(*c, kTools[id - 120].command);
            else if (id == 110) toggleKeepOnTop(*c);
            return 0;
        }
        case wl::WM_DPICHANGED_AFTERPARENT:
            // The new scale has to be in place before the tooltip areas are converted to pixels
            // with it.
            c->scale = uiScale(w);
            updateToolRects(*c);
            return 0;
        case wl::WM_SIZE:
            updateToolRects(*c);
            return 0;
        default:
            return wl::defWindowProc(w, msg, wp, lp);
    }
}

}  // namespace

// Works after an explicit destroyStudioChrome too, since that call zeroes every handle it
// releases.
StudioChrome::~StudioChrome() { destroyStudioChrome(*this); }

// Chosen by the pixel size of a 20-unit icon: scale 1 gives 20 and folder "2", scale 1.25 gives 25
// and folder "4".
const char* chromeIconSizeFolder(float scale) {
    int px = scaled(20, scale);
    return px < 17 ? "1" : px < 25 ? "2" : "4";
}

// Reads c.scale, so the scale must be set first. An empty path leaves the map empty.
void loadChromeIconPngs(StudioChrome& c, const std::string& icons) {
    c.iconPngs.clear();
    if (icons.empty()) return;
    std::filesystem::path folder(icons);
    for (const char* name : {"k4_teapot", "k4_snapshot", "k4_pin", "k4_focus", "k4_light", "k4_camera_add", "k4_scene_state"}) {
        std::filesystem::path path = folder / chromeIconSizeFolder(c.scale) / (std::string(name) + ".png");
        std::error_code error;
        // Falls back to the file directly in the icon folder; the error_code overload keeps a
        // failed lookup from throwing.
        if (!std::filesystem::exists(path, error)) path = folder / (std::string(name) + ".png");
        // An icon that is missing or cannot be read is left out: the vector icons stand in.
        if (std::unique_ptr<wl::Bitmap> png = wl::Bitmap::loadPng(path.string())) c.iconPngs[name] = std::move(png);
    }
}

// Lays the titles out from left to right in units. Without a menu or window the rectangles are
// left empty, so no title can be hit.
void updateChromeTitles(StudioChrome& c) {
    int n = c.menuBar ? wl::getMenuItemCount(c.menuBar) : 0;
    c.titleRects.assign(static_cast<std::size_t>(std::max(0, n)), wl::Rect{});
    if (n <= 0 || !c.window) return;
    // A one-pixel bitmap is enough, as the context serves only to measure text. It carries no
    // scaling, so the widths come out in units.
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(c.font);
    int e = 11;
    for (int i = 0; i < n; ++i) {
        wl::MenuItemInfo info;
        wl::getMenuItemInfo(c.menuBar, i, info);
        int w = dc.textExtent(info.text.substr(0, 80)).cx;
        // Twelve units of padding on both sides and a 1-unit gap: a first title 40 wide spans 0 to
        // 63, and a second one 30 wide spans 64 to 118.
        c.titleRects[static_cast<std::size_t>(i)] = {std::max(0, e - 12), 0, e + w + 12, 30};
        e += w + 25;
    }
}

// The window keeps a pointer to c, so c must stay at its address while the window lives. The menu
// passes into c's ownership and is destroyed by destroyStudioChrome. Failure to register the class
// or create the window throws.
StudioChrome& createStudioChrome(StudioChrome& c, wl::WindowHandle shell, wl::MenuHandle menuBar) {
    c.shell = shell;
    c.menuBar = menuBar;
    wl::LogFont lf;
    lf.height = -13;
    // Font and menu are set before the window exists, because a WM_SIZE arriving during creation
    // already measures the titles with them.
    c.font = wl::createFont(lf);
    // The class is registered once per process; later strips reuse it.
    if (!wl::isClassRegistered(kClass) && !wl::registerClass(wl::WindowClass{kClass, chromeProc, 0, 0, false}))
        throw std::runtime_error("Cannot register studio chrome");
    wl::createWindowEx(0, kClass, "Menu and tools", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_CLIPSIBLINGS, 0, 0, 1600, 70, shell, 0,
                       reinterpret_cast<std::intptr_t>(&c));
    // The returned handle is not used: WM_NCCREATE has set c.window if creation got that far.
    if (!c.window) throw std::runtime_error("Cannot create studio chrome");
    c.scale = uiScale(c.window);
    std::string icons;
    try {
        icons = (executableDirectory() / "assets" / "icons").string();
    } catch (const std::exception&) {
    }
    loadChromeIconPngs(c, icons);
    c.alwaysOnTop = storage::alwaysOnTopSetting();
    if (c.alwaysOnTop) wl::setTopmost(shell, true);
    c.tooltip = wl::createWindowEx(wl::WS_EX_TOPMOST, "tooltips_class32", "", wl::WS_POPUP | wl::TTS_ALWAYSTIP, 0, 0, 0, 0, c.window, 0);
    // The tooltip is optional; without it the strip works but shows no tips.
    if (c.tooltip) {
        themeTooltip(c.tooltip);
        // Setting a maximum width also turns on multi-line tips, which the scene hint's line break
        // needs.
        wl::sendMessage(c.tooltip, wl::TTM_SETMAXTIPWIDTH, 0, 300);
        auto add = [&](int id, const char* text) {
            wl::ToolInfo t;
            // Lets the tooltip control watch the window's mouse messages itself, so chromeProc
            // relays none.
            t.uFlags = wl::TTF_SUBCLASS;
            t.hwnd = c.window;
            t.uId = static_cast<std::uintptr_t>(id);
            t.text = text;
            wl::sendMessage(c.tooltip, wl::TTM_ADDTOOLW, 0, reinterpret_cast<std::intptr_t>(&t));
        };
        for (int id : {107, 108, 109, 110, 111}) add(id, buttonTip(id));
        for (int i = 0; i < 10; ++i) add(120 + i, kTools[i].tip);
    }
    // The tools were added without areas, so no tip can show until this call supplies them.
    updateToolRects(c);
    return c;
}

// The tooltip goes first because its owner's destruction would take it along, and the font goes
// after the window that paints with it. The isWindow and isMenu tests skip handles already gone
// with the shell.
void destroyStudioChrome(StudioChrome& c) {
    if (c.tooltip && wl::isWindow(c.tooltip)) wl::destroyWindow(c.tooltip);
    c.tooltip = 0;
    if (c.window && wl::isWindow(c.window)) wl::destroyWindow(c.window);
    c.window = 0;
    if (c.menuBar && wl::isMenu(c.menuBar)) wl::destroyMenu(c.menuBar);
    c.menuBar = 0;
    if (c.font) wl::deleteFont(c.font);
    c.font = 0;
    c.iconPngs.clear();
    c.titleRects.clear();
}

// Expects units, not pixels, and returns -1 for empty space. Earlier tests win where areas overlap
// in a narrow window: at a width of 300, x 225 lies in both the sixth tool and the render button
// and counts as 107.
int chromeHitTest(const StudioChrome& c, int x, int y, int cw) {
    for (std::size_t i = 0; i < c.titleRects.size(); ++i)
        if (c.titleRects[i].contains({x, y})) return static_cast<int>(i);
    if (y >= 30 && x >= cw - 77) return x >= cw - 39 ? 108 : 107;
    // The two render buttons stay live on the high-quality page; the rest of the second row does
    // not react.
    if (c.hqPage && y >= 30) return -1;
    if (y >= 30) {
        if (x >= cw - 118 && x < cw - 80) return 111;
        for (int i = 0; i < 10; ++i)
            if (toolRect(i).contains({x, y})) return 120 + i;
        return -1;
    }
    if (x >= cw - 29) return 110;
    if (x >= cw - 59 && x < cw - 33) return 109;
    return -1;
}

// Each pass shows one drop-down and ends on a chosen command, a plain dismissal, or a title
// without a submenu. Leaving a menu sideways moves on to its neighbour; the loop stops after 64
// menus.
void openChromeMenu(StudioChrome& c, int index) {
    for (int guard = 0; guard < 64; ++guard) {
        // Counted afresh on every pass, as the titles can change while a menu is open.
        int n = static_cast<int>(c.titleRects.size());
        if (index < 0 || index >= n || !wl::isWindowEnabled(c.window)) return;
        wl::MenuItemInfo info;
        if (!wl::getMenuItemInfo(c.menuBar, index, info) || !info.submenu) return;
        wl::Point anchor = wl::clientToScreen(c.window, {scaled(c.titleRects[static_cast<std::size_t>(index)].left, c.scale), scaled(30, c.scale)});
        c.hot = index;
        wl::invalidateRect(c.window, nullptr, false);
        // With TPM_RETURNCMD the choice comes back as the result, 0 meaning none, and is sent to
        // the shell below.
        std::uint32_t id = themedTrackPopupMenu(info.submenu, wl::TPM_RETURNCMD, anchor.x, anchor.y, 0, c.shell);
        c.hot = -1;
        // The window can be gone by the time the menu closes, hence the test.
        if (c.window) wl::invalidateRect(c.window, nullptr, false);
        if (id != 0) {
            wl::sendMessage(c.shell, wl::WM_COMMAND, id, 0);
            return;
        }
        int d = themedMenuExitDirection();
        if (d == 0) return;
        // Wraps at both ends: with 5 titles, going left from 0 gives (-1 + 5) % 5 = 4. The inner
        // addition is needed because % keeps the negative sign.
        index = ((index + d) % n + n) % n;
    }
}

// The height is fixed at 70 units, 30 for the titles and 40 for the buttons. A changed size brings
// WM_SIZE, which moves the tooltip areas.
void resizeStudioChrome(StudioChrome& c, int widthUnits) {
    if (!c.window) return;
    float s = uiScale(c.window);
    wl::moveWindow(c.window, 0, 0, scaled(widthUnits, s), scaled(70, s), true);
}

void setChromeHighQualityPage(StudioChrome& c, bool on) {
    if (on != c.hqPage) {
        c.hqPage = on;
        // Needed on a change because the tips of the hidden buttons must be emptied or restored.
        updateToolRects(c);
    }
    if (c.window) wl::invalidateRect(c.window, nullptr, false);
}

// Affects colours, highlights and tip texts; chromeHitTest and the click handling do not consult
// the flag.
void setChromeSceneActions(StudioChrome& c, bool on) {
    if (on == c.sceneActions) return;
    c.sceneActions = on;
    setTips(c);
    if (c.window) wl::invalidateRect(c.window, nullptr, false);
}

void setChromeActiveTool(StudioChrome& c, int activeTool, bool focusPick) {
    // Unchanged values return early, so this can be called repeatedly without causing repaints.
    if (activeTool == c.activeTool && focusPick == c.focusPick) return;
    c.activeTool = activeTool;
    c.focusPick = focusPick;
    if (c.window) wl::invalidateRect(c.window, nullptr, false);
}

std::string studioTitleText() {
    // Built on the first call and kept, since paintChrome asks for it whenever it draws the pill.
    static const std::string text = [] {
        std::string v = installedVersionText();
        return v == "development build" ? std::string("Halcyte  dev") : "Halcyte  " + v;
    }();
    return text;
}

}  // namespace studio
