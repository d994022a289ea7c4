#include "ui/themed_dialog/themed_edit_list.h"

#include "platform/wl/dialog.h"
#include "ui/themed_dialog/themed_dialog_state.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <vector>

namespace {

int px(double v, float s) { return scaled(v, s); }

std::vector<int>* tabStopsOf(wl::WindowHandle list) {
    return reinterpret_cast<std::vector<int>*>(wl::getProp(list, "K4ThemedList"));
}

wl::WindowHandle parentOrOwner(wl::WindowHandle w) {
    wl::WindowHandle p = wl::getParent(w);
    return p ? p : wl::getOwner(w);
}

}  // namespace

int fontTextHeight(wl::Dc& dc) { return dc.textMetrics().height; }
std::string windowText(wl::WindowHandle window) { return wl::getWindowText(window); }

std::intptr_t themedEditSubclassProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                     std::uintptr_t id, std::uintptr_t) {
    switch (m) {
        case wl::WM_NCCALCSIZE: {
            if (!wp) break;
            auto* rc = reinterpret_cast<wl::Rect*>(lp);
            float s = uiScale(w);
            wl::Bitmap scratch(1, 1);
            wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
            dc.selectFont(controlFont(w));
            int h = fontTextHeight(dc);
            int previousBottom = rc->bottom;
            int pad = (rc->bottom - rc->top - h) / 2;
            rc->left += px(7, s);
            rc->right = std::max(rc->left, rc->right - px(7, s));
            rc->top += std::max(1, pad);
            rc->bottom = std::max(rc->top, std::min(previousBottom - 1, rc->top + h));
            return 0;
        }
        case wl::WM_NCPAINT: {
            auto dc = wl::getWindowDc(w);
            if (!dc) return 0;
            wl::Rect window;
            wl::getWindowRect(w, window);
            wl::Rect whole{0, 0, window.width(), window.height()};
            wl::Rect client;
            wl::getClientRect(w, client);
            wl::Point origin = wl::clientToScreen(w, {0, 0});
            dc->excludeClip(wl::offsetRect(client, origin.x - window.left, origin.y - window.top));
            bool enabled = wl::isWindowEnabled(w);
            bool readOnly = (wl::getWindowLong(w, wl::GWL_STYLE) & wl::ES_READONLY) != 0;
            dc->fillRect(whole, !enabled || readOnly ? palette::kDisabledEdit : palette::kField);
            dc->frameRect(whole, wl::getFocus() == w ? palette::kAccent : enabled ? palette::kFrame : palette::kActive);
            return 0;
        }
        case wl::WM_SETFOCUS:
        case wl::WM_KILLFOCUS:
        case wl::WM_ENABLE: {
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            wl::redrawWindow(w, nullptr, wl::RDW_FRAME | wl::RDW_INVALIDATE | wl::RDW_NOCHILDREN);
            return r;
        }
        case wl::WM_NCDESTROY:
            wl::removeWindowSubclass(w, themedEditSubclassProc, id);
            break;
        default:
            break;
    }
    return wl::defSubclassProc(w, m, wp, lp);
}

void themeComboBox(wl::WindowHandle combo) {
    std::intptr_t style = wl::getWindowLong(combo, wl::GWL_STYLE);
    if ((style & 0x33) != wl::CBS_DROPDOWNLIST) return;
    float s = uiScale(combo);
    wl::sendMessage(combo, wl::CB_SETITEMHEIGHT, static_cast<std::uintptr_t>(-1), px(24, s) - 6);
    wl::ComboBoxInfo info;
    if (wl::getComboBoxInfo(combo, info) && !info.dropped) {
        wl::Rect r;
        wl::getWindowRect(combo, r);
        if (r.height() != px(24, s)) {
            int field = static_cast<int>(wl::sendMessage(combo, wl::CB_GETITEMHEIGHT, static_cast<std::uintptr_t>(-1), 0));
            wl::sendMessage(combo, wl::CB_SETITEMHEIGHT, static_cast<std::uintptr_t>(-1), std::max(8, field + px(24, s) - r.height()));
        }
    }
    wl::sendMessage(combo, wl::CB_SETITEMHEIGHT, 0, px(24, s));
    wl::setWindowSubclass(combo, themedComboSubclassProc, kThemedComboSubclassId, 0);
    if (wl::getComboBoxInfo(combo, info) && info.hwndList) themeListBox(info.hwndList, true);
}

std::intptr_t themedComboSubclassProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                      std::uintptr_t id, std::uintptr_t) {
    switch (m) {
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            wl::Dc& dc = paint.dc();
            float s = uiScale(w);
            wl::Rect r = paint.clientRect();
            bool enabled = wl::isWindowEnabled(w);
            wl::ComboBoxInfo info;
            bool dropped = wl::getComboBoxInfo(w, info) && info.dropped;
            dc.fillRect(r, themedBackgroundAt(wl::getParent(w), w));
            bool hot = enabled && wl::getProp(w, "K4ThemedHot");
            dc.fillRect(r, dropped || hot ? palette::kActive : palette::kRaised);
            dc.frameRect(r, enabled ? palette::kFrame : palette::kActive);
            if (wl::getFocus() == w || dropped) dc.frameRect(r, palette::kAccent);
            std::string text;
            int sel = static_cast<int>(wl::sendMessage(w, wl::CB_GETCURSEL, 0, 0));
            if (sel >= 0) wl::sendMessage(w, wl::CB_GETLBTEXT, static_cast<std::uintptr_t>(sel), reinterpret_cast<std::intptr_t>(&text));
            dc.selectFont(controlFont(w));
            dc.setBkMode(wl::TRANSPARENT);
            dc.setTextColor(enabled ? palette::kStrong : palette::kFrame);
            wl::Rect t{r.left + px(8, s), r.top, r.right - px(18, s), r.bottom};
            dc.drawText(text, t, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
            int pen = px(1, s) <= 1 ? 1 : px(1, s) + 1;
            int cx = r.right - px(18, s) / 2 - px(1, s), cy = (r.top + r.bottom) / 2, d = px(4, s), e = px(2, s);
            dc.polyline({{cx - d, cy - e}, {cx, cy + e}, {cx + d + 1, cy - e - 1}}, wl::Pen{enabled ? palette::kText : palette::kFrame, pen});
            return 0;
        }
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_MOUSEMOVE:
            wl::trackMouseLeave(w);
            if (!wl::getProp(w, "K4ThemedHot")) {
                wl::setProp(w, "K4ThemedHot", 1);
                wl::invalidateRect(w, nullptr, false);
            }
            return wl::defSubclassProc(w, m, wp, lp);
        case wl::WM_MOUSELEAVE:
            wl::removeProp(w, "K4ThemedHot");
            wl::invalidateRect(w, nullptr, false);
            return wl::defSubclassProc(w, m, wp, lp);
        case wl::WM_NCDESTROY:
            wl::removeProp(w, "K4ThemedHot");
            wl::removeWindowSubclass(w, themedComboSubclassProc, id);
            return wl::defSubclassProc(w, m, wp, lp);
        default: {
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            switch (m) {
                case wl::WM_SETFOCUS: case wl::WM_KILLFOCUS: case wl::WM_ENABLE: case wl::WM_KEYDOWN: case wl::WM_CHAR:
                case wl::CB_SETCURSEL: case wl::CB_SHOWDROPDOWN: case wl::WM_LBUTTONUP: case wl::WM_MOUSEWHEEL:
                case wl::WM_LBUTTONDOWN:
                    wl::invalidateRect(w, nullptr, false);
                    break;
                default:
                    break;
            }
            return r;
        }
    }
}

void themeListBox(wl::WindowHandle list, bool dropDown) {
    std::intptr_t style = wl::getWindowLong(list, wl::GWL_STYLE);
    if (style & 0x30) return;
    if (!dropDown) {
        wl::setWindowLong(list, wl::GWL_EXSTYLE,
                          wl::getWindowLong(list, wl::GWL_EXSTYLE) & ~static_cast<std::intptr_t>(wl::WS_EX_STATICEDGE | wl::WS_EX_CLIENTEDGE));
        wl::setWindowLong(list, wl::GWL_STYLE, style | wl::WS_BORDER);
    }
    if (!tabStopsOf(list)) wl::setProp(list, "K4ThemedList", reinterpret_cast<std::intptr_t>(new std::vector<int>));
    wl::setWindowSubclass(list, themedListSubclassProc, kThemedListSubclassId, dropDown ? 1 : 0);
    if (!dropDown) wl::sendMessage(list, wl::LB_SETITEMHEIGHT, 0, px(22, uiScale(list)));
    wl::setWindowPos(list, 0, 0, 0, 0, wl::SWP_FRAMECHANGED | wl::SWP_NOMOVE | wl::SWP_NOSIZE | wl::SWP_NOACTIVATE | wl::SWP_NOZORDER);
}

void paintThemedList(wl::WindowHandle list, wl::Dc& dc, const wl::Rect& rect, bool dropDown) {
    dc.fillRect(rect, dropDown ? palette::kRaised : palette::kField);
    int count = static_cast<int>(wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0));
    int top = static_cast<int>(wl::sendMessage(list, wl::LB_GETTOPINDEX, 0, 0));
    std::intptr_t style = wl::getWindowLong(list, wl::GWL_STYLE);
    int current = static_cast<int>(wl::sendMessage(list, wl::LB_GETCURSEL, 0, 0));
    int caret = static_cast<int>(wl::sendMessage(list, wl::LB_GETCARETINDEX, 0, 0));
    bool enabled = wl::isWindowEnabled(list);
    bool focused = wl::getFocus() == list;
    bool multi = (style & 0x808) != 0;
    float s = uiScale(list);
    dc.selectFont(controlFont(list));
    dc.setBkMode(wl::TRANSPARENT);
    std::vector<int>* stops = tabStopsOf(list);
    int textHeight = dc.textMetrics().height;
    for (int i = std::max(0, top); i < count; ++i) {
        wl::Rect item;
        if (wl::sendMessage(list, wl::LB_GETITEMRECT, static_cast<std::uintptr_t>(i), reinterpret_cast<std::intptr_t>(&item)) < 0) break;
        if (item.top >= rect.bottom) break;
        bool selected = multi ? wl::sendMessage(list, wl::LB_GETSEL, static_cast<std::uintptr_t>(i), 0) > 0 : i == current;
        if (selected) dc.fillRect(item, dropDown ? palette::kAccentPressed : palette::kSelection);
        if (multi && i == caret && focused) dc.frameRect(item, palette::kFrame);
        std::string text;
        wl::sendMessage(list, wl::LB_GETTEXT, static_cast<std::uintptr_t>(i), reinterpret_cast<std::intptr_t>(&text));
        dc.setTextColor(!enabled ? palette::kFrame : selected ? (dropDown ? palette::kStrong : palette::kAccentText) : palette::kStrong);
        wl::Rect t{item.left + px(8, s), item.top, item.right - px(4, s), item.bottom};
        if (stops && !stops->empty() && text.find('\t') != std::string::npos) {
            dc.tabbedTextOut(t.left, (item.top + item.bottom - textHeight) / 2, text, *stops, t.left);
        } else {
            dc.drawText(text, t, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_EXPANDTABS | wl::DT_NOPREFIX);
        }
    }
}

std::intptr_t themedListSubclassProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                     std::uintptr_t id, std::uintptr_t refData) {
    bool dropDown = refData != 0;
    switch (m) {
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            paintThemedList(w, paint.dc(), paint.clientRect(), dropDown);
            return 0;
        }
        case wl::WM_PRINTCLIENT: {
            wl::Rect client;
            wl::getClientRect(w, client);
            if (wp) paintThemedList(w, *reinterpret_cast<wl::Dc*>(wp), client, dropDown);
            return 0;
        }
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_NCPAINT: {
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            if (wl::getWindowLong(w, wl::GWL_STYLE) & wl::WS_BORDER) {
                if (auto dc = wl::getWindowDc(w)) {
                    wl::Rect window;
                    wl::getWindowRect(w, window);
                    dc->frameRect({0, 0, window.width(), window.height()},
                                  wl::getFocus() == w && !dropDown ? palette::kAccent : palette::kFrame);
                }
            }
            return r;
        }
        case wl::WM_SETFOCUS:
        case wl::WM_KILLFOCUS: {
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            wl::redrawWindow(w, nullptr, wl::RDW_FRAME | wl::RDW_INVALIDATE);
            return r;
        }
        case wl::LB_SETTABSTOPS: {
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            if (std::vector<int>* stops = tabStopsOf(w)) {
                stops->clear();
                const int* given = reinterpret_cast<const int*>(lp);
                for (std::uintptr_t i = 0; wp && given && i < wp; ++i) {
                    wl::Rect rc{given[i], 0, 0, 0};
                    wl::mapDialogRect(parentOrOwner(w), rc);
                    stops->push_back(rc.left);
                }
            }
            return r;
        }
        case wl::WM_NCDESTROY:
            delete tabStopsOf(w);
            wl::removeProp(w, "K4ThemedList");
            wl::removeWindowSubclass(w, themedListSubclassProc, id);
            return wl::defSubclassProc(w, m, wp, lp);
        default: {
            std::intptr_t r = wl::defSubclassProc(w, m, wp, lp);
            if (m == wl::WM_KEYDOWN || m == wl::WM_VSCROLL || (m >= 0x180 && m <= 0x186) || m == wl::LB_SETTOPINDEX ||
                m == wl::LB_SELITEMRANGE || m == wl::LB_SETCARETINDEX || m == wl::WM_MOUSEMOVE || m == wl::WM_LBUTTONDOWN ||
                m == wl::WM_LBUTTONUP || m == wl::WM_MOUSEWHEEL)
                wl::invalidateRect(w, nullptr, false);
            return r;
        }
    }
}
