#include "ui/themed_menu.h"

#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

namespace {

struct ThemedMenuLevel {
    wl::MenuHandle menu = 0;
    wl::WindowHandle window = 0;
    std::vector<ThemedMenuItem> items;
    int hot = -1;
    float scale = 1.0f;
    int width = 0, height = 0;
};

struct ThemedMenuState {
    wl::WindowHandle owner = 0;
    std::uint32_t flags = 0;
    std::vector<std::unique_ptr<ThemedMenuLevel>> levels;
    std::uint32_t chosen = 0;
    int exitDirection = 0;
    bool done = false;
    wl::Point start{};
    bool armed = false;
};

ThemedMenuState* g_running = nullptr;
int g_lastExit = 0;
std::string g_hint;
std::map<std::uint32_t, std::string> g_itemHints;

int px(double v, float s) { return scaled(v, s); }

bool selectable(const ThemedMenuItem& i) { return !i.separator; }

char32_t lowerOf(char32_t c) { return c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c; }

char32_t firstCharacter(const std::string& s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    return c < 0x80 ? c : 0;
}

void paintLevel(ThemedMenuLevel& level, wl::Dc& dc) {
    float s = level.scale;
    dc.fillRect({0, 0, level.width, level.height}, palette::kRaised);
    dc.frameRect({0, 0, level.width, level.height}, palette::kFrame);
    dc.setBkMode(wl::TRANSPARENT);
    wl::Graphics g(dc);
    g.setAntialias(true);
    g.setPixelOffsetHalf(true);
    for (std::size_t i = 0; i < level.items.size(); ++i) {
        const ThemedMenuItem& item = level.items[i];
        if (item.separator) {
            int y = (item.top + item.bottom) / 2;
            dc.fillRect({px(10, s), y, level.width - px(10, s), y + 1}, palette::kActive);
            continue;
        }
        bool hot = static_cast<int>(i) == level.hot;
        if (hot) {
            float d = 2.0f * px(4, s);
            float x = static_cast<float>(px(4, s)), y = item.top + 1.0f, w = level.width - 2.0f * px(4, s),
                  h = item.bottom - item.top - 2.0f;
            wl::GraphicsPath p;
            p.addArc(x, y, d, d, 180, 90);
            p.addArc(x + w - d, y, d, d, 270, 90);
            p.addArc(x + w - d, y + h - d, d, d, 0, 90);
            p.addArc(x, y + h - d, d, d, 90, 90);
            p.closeFigure();
            g.fillPath(item.disabled ? 0xFF3B3B3Bu : 0xFF4A3622u, p);
            if (!item.disabled)
                g.fillPolygon(0xFFE87D0Du, {{x + 1, y + 0.25f * h}, {x + 1 + std::max(2, px(2, s)), y + 0.25f * h},
                                             {x + 1 + std::max(2, px(2, s)), y + 0.75f * h}, {x + 1, y + 0.75f * h}});
        }
        wl::Colour text = item.disabled ? palette::kFrame : hot ? palette::kAccentText : palette::kStrong;
        if (item.checked) {
            float cx = px(2, s) + px(30, s) / 2.0f, cy = (item.top + item.bottom) / 2.0f;
            std::uint32_t mark = item.disabled ? 0xFF525252u : 0xFFE87D0Du;
            if (item.radio) {
                float r = static_cast<float>(px(3, s));
                g.fillEllipse(mark, cx - r, cy - r, 2 * r, 2 * r);
            } else {
                float D = static_cast<float>(px(5, s));
                g.drawLines(wl::GPen{mark, static_cast<float>(std::max(1, px(2, s))), true, true},
                            {{cx - D, cy}, {cx - 0.3f * D, cy + 0.7f * D}, {cx + D, cy - 0.75f * D}}, false);
            }
        }
        wl::Rect r{px(30, s), item.top, level.width - px(24, s), item.bottom};
        dc.selectFont(item.isDefault ? themedStrongFont(s) : themedBodyFont(s));
        dc.setTextColor(text);
        wl::Rect labelRect = r;
        dc.drawText(item.label, labelRect, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_HIDEPREFIX);
        dc.selectFont(themedBodyFont(s));
        bool showHint = hot && !item.hint.empty();
        if (showHint || !item.accelerator.empty()) {
            dc.setTextColor(showHint ? palette::kAccentText : item.disabled ? palette::kFrame : palette::kText);
            wl::Rect a = r;
            dc.drawText(showHint ? item.hint : item.accelerator, a, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_RIGHT | wl::DT_NOPREFIX);
        }
        if (item.submenu) {
            float B = static_cast<float>(px(3, s)), C = 0.6f * B, B2 = 1.2f * B;
            float ax = static_cast<float>(level.width - px(24, s) / 2 - px(2, s)), ay = static_cast<float>((item.top + item.bottom) / 2);
            wl::Colour c = item.disabled ? palette::kFrame : hot ? palette::kAccentText : palette::kText;
            g.drawLines(wl::GPen{wl::argbOf(c), std::max(1, px(1, s)) + 0.4f, false, true},
                        {{ax - C, ay - B2}, {ax + C, ay}, {ax - C, ay + B2}}, false);
        }
    }
}

std::intptr_t menuWindowProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    switch (m) {
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            if (g_running)
                for (auto& level : g_running->levels)
                    if (level->window == w) paintLevel(*level, paint.dc());
            return 0;
        }
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_MOUSEACTIVATE:
            return wl::MA_NOACTIVATE;
        case wl::WM_ACTIVATEAPP:
            if (!wp && g_running) g_running->done = true;
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_CANCELMODE:
            if (g_running) g_running->done = true;
            return 0;
        case wl::WM_CAPTURECHANGED:
            if (g_running && !g_running->done) {
                wl::WindowHandle to = static_cast<wl::WindowHandle>(lp);
                bool ours = std::any_of(g_running->levels.begin(), g_running->levels.end(),
                                        [&](const auto& l) { return l->window == to; });
                if (!ours) g_running->done = true;
            }
            return 0;
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

void measureLevel(ThemedMenuLevel& level) {
    float s = level.scale;
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    int L = 0, A = 0;
    for (const ThemedMenuItem& item : level.items) {
        if (item.separator) continue;
        dc.selectFont(item.isDefault ? themedStrongFont(s) : themedBodyFont(s));
        wl::Rect r{0, 0, 0, 0};
        dc.drawText(item.label, r, wl::DT_SINGLELINE | wl::DT_CALCRECT | wl::DT_HIDEPREFIX);
        L = std::max(L, r.width());
        if (!item.accelerator.empty()) A = std::max(A, dc.textExtent(item.accelerator).cx);
        if (!item.hint.empty()) A = std::max(A, dc.textExtent(item.hint).cx);
    }
    int width = px(30, s) + L + px(10, s) + px(24, s) + (A > 0 ? A + px(36, s) : 0);
    level.width = std::clamp(width, px(180, s), px(640, s));
    int y = px(4, s);
    for (ThemedMenuItem& item : level.items) {
        item.top = y;
        y += item.separator ? px(9, s) : px(26, s);
        item.bottom = y;
    }
    level.height = y + px(4, s);
}

int parentIndex(wl::MenuHandle parentMenu, wl::MenuHandle submenu) {
    for (int i = 0; i < wl::getMenuItemCount(parentMenu); ++i) {
        wl::MenuItemInfo info;
        if (wl::getMenuItemInfo(parentMenu, i, info) && info.submenu == submenu) return i;
    }
    return 0;
}

void closeAbove(ThemedMenuState& st, std::size_t level) {
    while (st.levels.size() > level + 1) {
        auto& top = st.levels.back();
        wl::destroyWindow(top->window);
        wl::sendMessage(st.owner, wl::WM_UNINITMENUPOPUP, top->menu, 0);
        st.levels.pop_back();
    }
}

void openLevel(ThemedMenuState& st, wl::MenuHandle menu, ThemedMenuLevel* parent, int x, int y) {
    auto level = std::make_unique<ThemedMenuLevel>();
    level->menu = menu;
    level->scale = uiScale(st.owner);
    int index = parent ? parentIndex(parent->menu, menu) : 0;
    wl::sendMessage(st.owner, wl::WM_INITMENUPOPUP, menu, wl::makeLong(static_cast<std::uint32_t>(index), 0));
    level->items = readThemedMenuItems(menu);
    if (level->items.empty()) return;
    measureLevel(*level);
    float s = level->scale;
    int w = level->width, h = level->height, nx, ny;
    if (!parent) {
        nx = (st.flags & wl::TPM_RIGHTALIGN) ? x - w : (st.flags & wl::TPM_CENTERALIGN) ? x - w / 2 : x;
        ny = (st.flags & wl::TPM_BOTTOMALIGN) ? y - h : (st.flags & wl::TPM_VCENTERALIGN) ? y - h / 2 : y;
        wl::Rect work = wl::workAreaAt({x, y});
        if (nx + w > work.right) nx = std::max(work.left, x - w);
        if (ny + h > work.bottom) ny = (st.flags & wl::TPM_BOTTOMALIGN) ? std::max(work.top, work.bottom - h) : std::max(work.top, y - h);
        nx = std::clamp(nx, work.left, std::max(work.left, work.right - w));
        ny = std::clamp(ny, work.top, std::max(work.top, work.bottom - h));
    } else {
        wl::Rect R;
        wl::getWindowRect(parent->window, R);
        int T = parent->hot >= 0 ? parent->items[parent->hot].top : 0;
        wl::Rect work = wl::workAreaAt({R.right, R.top + T});
        int o = px(3, s);
        nx = R.right - o;
        if (nx + w > work.right) nx = std::max(work.left, R.left + o - w);
        ny = std::clamp(R.top + T - px(4, s), work.top, std::max(work.top, work.bottom - h));
    }
    wl::WindowHandle root = wl::getAncestor(st.owner, wl::GA_ROOT);
    level->window = wl::createWindowEx(wl::WS_EX_NOACTIVATE | wl::WS_EX_TOOLWINDOW | wl::WS_EX_TOPMOST, "K4ThemedMenu", "",
                                       wl::WS_POPUP, nx, ny, w, h, root ? root : st.owner, 0);
    if (!level->window) return;
    wl::setCloaked(level->window, true);
    wl::WindowHandle window = level->window;
    st.levels.push_back(std::move(level));
    wl::showWindow(window, wl::SW_SHOWNOACTIVATE);
    wl::updateWindow(window);
    wl::setCloaked(window, false);
}

struct Hit {
    int level = -1;  // -1 outside every level
    int item = -1;
};
Hit hitTest(ThemedMenuState& st, wl::Point p) {
    for (int i = static_cast<int>(st.levels.size()) - 1; i >= 0; --i) {
        wl::Rect r;
        wl::getWindowRect(st.levels[i]->window, r);
        if (!r.contains(p)) continue;
        int y = p.y - r.top;
        const auto& items = st.levels[i]->items;
        for (std::size_t k = 0; k < items.size(); ++k)
            if (y >= items[k].top && y < items[k].bottom) return {i, items[k].separator ? -1 : static_cast<int>(k)};
        return {i, -1};
    }
    return {};
}

void setHot(ThemedMenuLevel& level, int index) {
    if (level.hot == index) return;
    level.hot = index;
    wl::invalidateRect(level.window, nullptr, false);
}

int firstSelectable(const ThemedMenuLevel& level) {
    for (std::size_t i = 0; i < level.items.size(); ++i)
        if (selectable(level.items[i])) return static_cast<int>(i);
    return -1;
}

void openSubmenuOf(ThemedMenuState& st, std::size_t levelIndex, bool hotFirst) {
    ThemedMenuLevel& level = *st.levels[levelIndex];
    const ThemedMenuItem& item = level.items[level.hot];
    if (!item.submenu || item.disabled) return;
    if (st.levels.size() > levelIndex + 1 && st.levels[levelIndex + 1]->menu == item.submenu) {
        if (hotFirst) setHot(*st.levels[levelIndex + 1], firstSelectable(*st.levels[levelIndex + 1]));
        return;
    }
    closeAbove(st, levelIndex);
    openLevel(st, item.submenu, &level, 0, 0);
    if (hotFirst && st.levels.size() > levelIndex + 1) setHot(*st.levels.back(), firstSelectable(*st.levels.back()));
}

void activateItem(ThemedMenuState& st, std::size_t levelIndex) {
    ThemedMenuLevel& level = *st.levels[levelIndex];
    if (level.hot < 0) return;
    const ThemedMenuItem& item = level.items[level.hot];
    if (item.submenu) {
        openSubmenuOf(st, levelIndex, true);
    } else if (!item.disabled) {
        st.chosen = item.id;
        st.done = true;
    }
}

void hover(ThemedMenuState& st, wl::Point p) {
    if (std::abs(p.x - st.start.x) > 3 || std::abs(p.y - st.start.y) > 3) st.armed = true;
    Hit h = hitTest(st, p);
    if (h.level < 0) {
        setHot(*st.levels.back(), -1);
        return;
    }
    if (h.item < 0) return;
    ThemedMenuLevel& level = *st.levels[h.level];
    setHot(level, h.item);
    const ThemedMenuItem& item = level.items[h.item];
    if (!item.submenu || item.disabled) closeAbove(st, static_cast<std::size_t>(h.level));
    else openSubmenuOf(st, static_cast<std::size_t>(h.level), false);
}

bool handleKey(ThemedMenuState& st, std::uintptr_t key) {
    if (key < 9 || key > 121) return false;
    std::size_t deepest = st.levels.size() - 1;
    ThemedMenuLevel& level = *st.levels[deepest];
    int n = static_cast<int>(level.items.size());
    auto step = [&](int from, int dir) {
        for (int k = 0; k < n; ++k) {
            from = (from + dir + n) % n;
            if (selectable(level.items[from])) return from;
        }
        return -1;
    };
    switch (key) {
        case wl::VK_RETURN:
        case wl::VK_SPACE:
            activateItem(st, deepest);
            return true;
        case wl::VK_TAB:
            return true;
        case wl::VK_ESCAPE:
            if (st.levels.size() > 1) closeAbove(st, deepest - 1);
            else st.done = true;
            return true;
        case wl::VK_MENU: case wl::VK_LWIN: case wl::VK_RWIN: case wl::VK_F10:
            st.done = true;
            return true;
        case wl::VK_LEFT:
            if (st.levels.size() > 1) closeAbove(st, deepest - 1);
            else st.exitDirection = -1, st.done = true;
            return true;
        case wl::VK_RIGHT:
            if (level.hot >= 0 && level.items[level.hot].submenu && !level.items[level.hot].disabled) openSubmenuOf(st, deepest, true);
            else st.exitDirection = 1, st.done = true;
            return true;
        case wl::VK_UP:
            setHot(level, level.hot < 0 ? step(0, -1) : step(level.hot, -1));
            return true;
        case wl::VK_DOWN:
            setHot(level, level.hot < 0 ? step(n - 1, 1) : step(level.hot, 1));
            return true;
        case wl::VK_HOME:
            setHot(level, step(n - 1, 1));
            return true;
        case wl::VK_END:
            setHot(level, step(0, -1));
            return true;
        default:
            return false;
    }
}

void handleMnemonic(ThemedMenuState& st, char32_t c) {
    c = lowerOf(c);
    std::size_t deepest = st.levels.size() - 1;
    ThemedMenuLevel& level = *st.levels[deepest];
    std::vector<int> candidates;
    for (std::size_t i = 0; i < level.items.size(); ++i)
        if (selectable(level.items[i]) && level.items[i].mnemonic == c) candidates.push_back(static_cast<int>(i));
    if (candidates.empty())
        for (std::size_t i = 0; i < level.items.size(); ++i)
            if (selectable(level.items[i]) && !level.items[i].label.empty() && lowerOf(firstCharacter(level.items[i].label)) == c)
                candidates.push_back(static_cast<int>(i));
    if (candidates.empty()) return;
    if (candidates.size() == 1) {
        setHot(level, candidates[0]);
        activateItem(st, deepest);
        return;
    }
    auto next = std::find_if(candidates.begin(), candidates.end(), [&](int i) { return i > level.hot; });
    setHot(level, next != candidates.end() ? *next : candidates[0]);
}

}  // namespace

std::vector<ThemedMenuItem> readThemedMenuItems(wl::MenuHandle menu) {
    std::vector<ThemedMenuItem> out;
    long defaultId = wl::getMenuDefaultItem(menu);
    for (int i = 0; i < wl::getMenuItemCount(menu); ++i) {
        wl::MenuItemInfo info;
        if (!wl::getMenuItemInfo(menu, i, info)) continue;
        ThemedMenuItem item;
        item.id = info.id;
        item.submenu = info.submenu;
        std::size_t tab = info.text.find('\t');
        item.label = info.text.substr(0, tab);
        if (tab != std::string::npos) item.accelerator = info.text.substr(tab + 1);
        item.separator = (info.type & wl::MFT_SEPARATOR) != 0;
        item.checked = (info.state & wl::MFS_CHECKED) != 0;
        item.radio = (info.type & wl::MFT_RADIOCHECK) != 0;
        item.disabled = (info.state & 3) != 0;
        if (item.disabled && !item.submenu && !item.separator) {
            auto own = g_itemHints.find(item.id);
            item.hint = own != g_itemHints.end() ? own->second : g_hint;
        }
        item.isDefault = (info.state & wl::MFS_DEFAULT) || (!info.submenu && defaultId != -1 && static_cast<long>(info.id) == defaultId);
        for (std::size_t k = 0; k < item.label.size(); ++k) {
            if (item.label[k] != '&') continue;
            if (k + 1 < item.label.size() && item.label[k + 1] == '&') {
                ++k;
                continue;
            }
            if (k + 1 < item.label.size()) item.mnemonic = lowerOf(static_cast<unsigned char>(item.label[k + 1]));
            break;
        }
        out.push_back(item);
    }
    return out;
}

std::vector<wl::WindowHandle> themedMenuLevelWindows() {
    std::vector<wl::WindowHandle> out;
    if (g_running)
        for (auto& l : g_running->levels) out.push_back(l->window);
    return out;
}

int themedMenuHotIndex(int level) {
    if (!g_running || level < 0 || level >= static_cast<int>(g_running->levels.size())) return -1;
    return g_running->levels[level]->hot;
}

int themedMenuExitDirection() { return g_lastExit; }
void setThemedMenuDisabledHint(const char* text) { g_hint = text ? text : ""; }

void setThemedMenuItemHint(std::uint32_t id, const char* text) {
    if (text) g_itemHints[id] = text;
    else g_itemHints.erase(id);
}

std::uint32_t themedTrackPopupMenu(wl::MenuHandle menu, std::uint32_t flags, int x, int y, int, wl::WindowHandle owner) {
    g_lastExit = 0;
    if (!menu || !owner || g_running) return 0;
    ensureThemedUi();
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = "K4ThemedMenu";
        c.procedure = menuWindowProc;
        c.style = wl::CS_DROPSHADOW | wl::CS_SAVEBITS;
        return wl::registerClass(c);
    }();
    if (!registered) return wl::trackPopupMenu(menu, flags, x, y, owner);
    ThemedMenuState st;
    st.owner = owner;
    st.flags = flags;
    st.start = wl::getCursorPos();
    g_running = &st;
    wl::sendMessage(owner, wl::WM_ENTERMENULOOP, 1, 0);
    openLevel(st, menu, nullptr, x, y);
    if (st.levels.empty()) {
        g_running = nullptr;
        wl::sendMessage(owner, wl::WM_EXITMENULOOP, 1, 0);
        return 0;
    }
    wl::WindowHandle rootWindow = st.levels[0]->window;
    wl::setCapture(rootWindow);
    bool quit = false;
    int quitCode = 0;
    while (!st.done) {
        wl::Message m;
        if (!wl::getMessage(m)) {
            quit = true;
            quitCode = static_cast<int>(m.wParam);
            break;
        }
        if (!wl::isWindow(owner)) break;
        switch (m.message) {
            case wl::WM_CANCELMODE:
                st.done = true;
                break;
            case wl::WM_MOUSEMOVE: case wl::WM_NCMOUSEMOVE:
                hover(st, m.pt);
                break;
            case wl::WM_LBUTTONDOWN: case wl::WM_LBUTTONDBLCLK: case wl::WM_RBUTTONDOWN: case wl::WM_RBUTTONDBLCLK:
            case wl::WM_MBUTTONDOWN: case wl::WM_XBUTTONDOWN: case wl::WM_NCLBUTTONDOWN: case wl::WM_NCRBUTTONDOWN:
            case wl::WM_NCMBUTTONDOWN: {
                st.armed = true;
                Hit h = hitTest(st, m.pt);
                if (h.level < 0) {
                    st.done = true;
                } else if (h.item >= 0) {
                    ThemedMenuLevel& level = *st.levels[h.level];
                    setHot(level, h.item);
                    if (level.items[h.item].submenu && !level.items[h.item].disabled) openSubmenuOf(st, static_cast<std::size_t>(h.level), false);
                }
                break;
            }
            case wl::WM_RBUTTONUP: case wl::WM_NCRBUTTONUP:
                if (!(flags & wl::TPM_RIGHTBUTTON)) break;
                [[fallthrough]];
            case wl::WM_LBUTTONUP: case wl::WM_NCLBUTTONUP: {
                Hit h = hitTest(st, m.pt);
                if (st.armed && h.level >= 0 && h.item >= 0) {
                    const ThemedMenuItem& item = st.levels[h.level]->items[h.item];
                    if (!item.disabled && !item.submenu) st.chosen = item.id, st.done = true;
                }
                break;
            }
            case wl::WM_KEYDOWN: case wl::WM_SYSKEYDOWN:
                if (!handleKey(st, m.wParam)) wl::translateMessage(m);
                break;
            case wl::WM_CHAR: case wl::WM_SYSCHAR:
                handleMnemonic(st, static_cast<char32_t>(m.wParam));
                break;
            case wl::WM_KEYUP: case wl::WM_SYSKEYUP: case wl::WM_DEADCHAR: case wl::WM_SYSDEADCHAR: case wl::WM_MBUTTONUP:
            case wl::WM_XBUTTONUP: case wl::WM_MOUSEWHEEL: case wl::WM_MOUSEHWHEEL:
                break;
            default:
                wl::dispatchMessage(m);
                if (!st.done && wl::getCapture() != rootWindow) st.done = true;
                break;
        }
    }
    g_running = nullptr;
    if (wl::getCapture() == rootWindow) wl::releaseCapture();
    closeAbove(st, 0);
    wl::destroyWindow(rootWindow);
    wl::sendMessage(owner, wl::WM_UNINITMENUPOPUP, menu, 0);
    wl::sendMessage(owner, wl::WM_EXITMENULOOP, 1, 0);
    if (quit) wl::postQuitMessage(quitCode);
    g_lastExit = st.chosen ? 0 : st.exitDirection;
    if (st.chosen && !(flags & wl::TPM_RETURNCMD)) {
        wl::postMessage(owner, wl::WM_COMMAND, st.chosen, 0);
        return 1;
    }
    return st.chosen;
}
