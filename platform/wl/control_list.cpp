// "ListBox" (single and multiple selection, tab stops, a vertical scroll bar, a horizontal
// extent its rows scroll across, with a horizontal scroll bar under WS_HSCROLL) and the
// drop-down list "ComboBox" whose list is a pop-up "ListBox".

#include "platform/wl/control_support.h"
#include "platform/wl/dialog.h"  // circle: dialogs create the list boxes, which size in their dialog's units
#include "platform/wl/input.h"
#include "platform/wl/scroll_bar.h"

#include <algorithm>

namespace wl::detail {
namespace {

struct ListState {
    std::vector<std::string> items;
    std::vector<bool> selected;
    std::vector<std::uintptr_t> data;  // per item (LB_SETITEMDATA)
    bool redraw = true;                // WM_SETREDRAW
    int current = -1, caret = 0, top = 0, itemHeight = 16;
    std::vector<int> tabStops;  // pixels
    WindowHandle combo = 0;     // the combo box this list drops down for
    // LB_SETHORIZONTALEXTENT: how wide the rows are (pixels); wider than the client area,
    // they scroll sideways (Left / Right, Shift+wheel, the horizontal wheel) by `left` pixels.
    int extent = 0, left = 0;
    // A drag of the horizontal bar's thumb: the grab's offset inside the thumb, -1 for none.
    int thumbGrab = -1;
};
constexpr int kHorizontalStep = 8;
constexpr int kHorizontalBarHeight = 17, kMinimumThumb = 16;
ListState* listOf(WindowHandle w) { return reinterpret_cast<ListState*>(getProp(w, "WlList")); }
std::uint32_t styleOf(WindowHandle w) { return static_cast<std::uint32_t>(getWindowLong(w, GWL_STYLE)); }
bool multiple(WindowHandle w) { return (styleOf(w) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

int visibleRows(WindowHandle w, ListState& s) {
    Rect c;
    getClientRect(w, c);
    return std::max(1, c.height() / std::max(1, s.itemHeight));
}

void clampTop(WindowHandle w, ListState& s) {
    int maxTop = std::max(0, static_cast<int>(s.items.size()) - visibleRows(w, s));
    s.top = std::clamp(s.top, 0, maxTop);
}

// Scrolls the rows sideways to `left`, kept within the extent past the client width.
void scrollSideways(WindowHandle w, ListState& s, int left) {
    Rect c;
    getClientRect(w, c);
    const int next = std::clamp(left, 0, std::max(0, s.extent - c.width()));
    if (next == s.left) return;
    s.left = next;
    invalidateRect(w, nullptr, false);
    redrawWindow(w, nullptr, RDW_FRAME);
}

// The horizontal bar of a WS_HSCROLL list, under the client area while the extent is wider
// than it: its track in client coordinates and the thumb's left edge and width on it.
struct HorizontalBar {
    bool shown = false;
    Rect track{};
    int thumbLeft = 0, thumbWidth = 0;
};
HorizontalBar horizontalBarOf(WindowHandle w, const ListState& s) {
    HorizontalBar b;
    Rect c;
    getClientRect(w, c);
    if (!(getWindowLong(w, GWL_STYLE) & WS_HSCROLL) || s.extent <= c.width() || c.width() <= 0) return b;
    b.shown = true;
    b.track = {0, c.bottom, c.right, c.bottom + kHorizontalBarHeight};
    const int room = b.track.width();
    b.thumbWidth = std::min(room, std::max(kMinimumThumb, static_cast<int>(static_cast<long long>(room) * c.width() / s.extent)));
    const int span = std::max(1, s.extent - c.width());
    b.thumbLeft = static_cast<int>(static_cast<long long>(room - b.thumbWidth) * s.left / span);
    return b;
}

void ensureVisible(WindowHandle w, ListState& s, int index) {
    if (index < 0) return;
    if (index < s.top) s.top = index;
    int rows = visibleRows(w, s);
    if (index >= s.top + rows) s.top = index - rows + 1;
    clampTop(w, s);
}

void paintList(WindowHandle w, Dc& dc) {
    ListState* s = listOf(w);
    Rect client;
    getClientRect(w, client);
    dc.setTextColor(0);
    Colour back = askColours(w, WM_CTLCOLORLISTBOX, dc, 0xFFFFFF);
    Colour text = dc.textColor();
    dc.fillRect(client, back);
    if (!s) return;
    dc.selectFont(controlFontOf(w));
    dc.setBkMode(TRANSPARENT);
    bool multi = multiple(w);
    const bool ownerDrawn = (styleOf(w) & LBS_OWNERDRAWFIXED) != 0;
    for (int i = s->top; i < static_cast<int>(s->items.size()); ++i) {
        int y = (i - s->top) * s->itemHeight;
        if (y >= client.bottom) break;
        Rect item{0, y, client.right, y + s->itemHeight};
        bool sel = multi ? s->selected[i] : i == s->current;
        if (ownerDrawn) {
            // The parent paints each item from its data.
            DrawItemStruct dis;
            dis.ctlType = ODT_LISTBOX;
            dis.ctlId = static_cast<std::uint32_t>(getDlgCtrlID(w));
            dis.itemId = static_cast<std::uint32_t>(i);
            dis.itemState = sel ? ODS_SELECTED : 0;
            dis.hwndItem = w;
            dis.hDC = &dc;
            dis.rcItem = item;
            dis.itemData = s->data[i];
            sendMessage(getParent(w), WM_DRAWITEM, dis.ctlId, reinterpret_cast<std::intptr_t>(&dis));
            continue;
        }
        if (sel) dc.fillRect(item, rgb(0x00, 0x78, 0xD7));
        dc.setTextColor(sel ? 0xFFFFFF : text);
        Rect r{item.left + 2 - s->left, item.top, item.right, item.bottom};
        dc.drawText(s->items[i], r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS);
    }
}

void notifySelection(WindowHandle w, ListState& s) {
    if (s.combo) return;
    if (styleOf(w) & LBS_NOTIFY) notifyParent(w, LBN_SELCHANGE);
}

void paintScrollBar(WindowHandle w) {
    ListState* s = listOf(w);
    if (!s || !(styleOf(w) & (WS_VSCROLL | WS_HSCROLL))) return;
    auto dc = getWindowDc(w);
    if (!dc) return;
    Rect window;
    getWindowRect(w, window);
    int border = (styleOf(w) & WS_BORDER) ? 1 : 0;
    const HorizontalBar h = horizontalBarOf(w, *s);
    const int barsBottom = window.height() - border - (h.shown ? kHorizontalBarHeight : 0);
    if (styleOf(w) & WS_VSCROLL) {
        Rect bar{window.width() - border - kVerticalScrollBarWidth, border, window.width() - border, barsBottom};
        paintVerticalScrollBar(*dc, bar, static_cast<int>(s->items.size()), visibleRows(w, *s), s->top, true);
    }
    if (!h.shown) return;
    // In window coordinates: the track under the client area, a corner box beside a vertical bar.
    const int top = barsBottom, left = border;
    dc->fillRect({left, top, window.width() - border, window.height() - border}, rgb(0x2B, 0x2B, 0x2B));
    const int x = left + h.thumbLeft;
    dc->fillRect({x, top + 3, x + h.thumbWidth, top + kHorizontalBarHeight - 3}, rgb(0x6E, 0x6E, 0x6E));
}

// A press, drag or release on the horizontal bar (client coordinates); false when the point
// is not on the bar and no thumb drag runs.
bool horizontalBarMouse(WindowHandle w, ListState& s, std::uint32_t message, Point p) {
    const HorizontalBar b = horizontalBarOf(w, s);
    Rect c;
    getClientRect(w, c);
    if (message == WM_MOUSEMOVE || message == WM_LBUTTONUP) {
        if (s.thumbGrab < 0) return false;
        if (message == WM_LBUTTONUP) {
            s.thumbGrab = -1;
            if (getCapture() == w) releaseCapture();
            return true;
        }
        const int room = std::max(1, b.track.width() - b.thumbWidth);
        const int offset = std::clamp(p.x - s.thumbGrab, 0, room);
        scrollSideways(w, s, static_cast<int>((static_cast<long long>(offset) * std::max(0, s.extent - c.width()) + room / 2) / room));
        return true;
    }
    if (!b.shown || !b.track.contains(p)) return false;
    if (p.x >= b.thumbLeft && p.x < b.thumbLeft + b.thumbWidth) {
        s.thumbGrab = p.x - b.thumbLeft;
        setCapture(w);
    } else {
        scrollSideways(w, s, s.left + (p.x < b.thumbLeft ? -c.width() : c.width()));
    }
    return true;
}

void selectIndex(WindowHandle w, ListState& s, int index, bool toggle) {
    if (index < 0 || index >= static_cast<int>(s.items.size())) return;
    if (multiple(w)) {
        if (toggle) s.selected[index] = !s.selected[index];
        s.caret = index;
    } else {
        s.current = index;
        s.caret = index;
    }
    ensureVisible(w, s, index);
    invalidateRect(w, nullptr, false);
    redrawWindow(w, nullptr, RDW_FRAME);
    notifySelection(w, s);
}

void closeDrop(WindowHandle combo, bool take);

std::intptr_t listProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ListState* s = listOf(w);
    auto count = [&] { return s ? static_cast<int>(s->items.size()) : 0; };
    switch (m) {
        case WM_NCCREATE: {
            auto* st = new ListState;
            if (auto* cs = reinterpret_cast<const CreateStruct*>(lp)) {
                if (!(cs->style & WS_CHILD) && cs->parent) st->combo = cs->parent;
            }
            setProp(w, "WlList", reinterpret_cast<std::intptr_t>(st));
            return defWindowProc(w, m, wp, lp);
        }
        case WM_NCDESTROY:
            delete s;
            removeProp(w, "WlList");
            return 0;
        case WM_SETFONT: {
            defWindowProc(w, m, wp, lp);
            if (s && wp) {
                Bitmap scratch(1, 1);
                Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
                dc.selectFont(static_cast<Font>(wp));
                s->itemHeight = dc.textMetrics().height + 2;
            }
            return 0;
        }
        case WM_NCCALCSIZE: {
            // The default procedure leaves the scroll bar's room at the right; a horizontal bar
            // takes its room at the bottom while the rows are wider than the list.
            defWindowProc(w, m, wp, lp);
            auto* r = reinterpret_cast<Rect*>(lp);
            if (s && r && (styleOf(w) & WS_HSCROLL) && s->extent > r->width())
                r->bottom = std::max(r->top, r->bottom - kHorizontalBarHeight);
            return 0;
        }
        case WM_NCPAINT:
            defWindowProc(w, m, wp, lp);
            paintScrollBar(w);
            return 0;
        case WM_PAINT:
            paintControl(w, paintList);
            return 0;
        case WM_PRINTCLIENT:
            if (wp) paintList(w, *reinterpret_cast<Dc*>(wp));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            if (!s) return -1;
            const char* text = reinterpret_cast<const char*>(lp);
            int at = m == LB_ADDSTRING || static_cast<int>(wp) < 0 || static_cast<int>(wp) > count() ? count() : static_cast<int>(wp);
            s->items.insert(s->items.begin() + at, text ? text : "");
            s->selected.insert(s->selected.begin() + at, false);
            s->data.insert(s->data.begin() + at, 0);
            if (m == LB_INSERTSTRING && s->current >= at) ++s->current;
            if (!s->redraw) return at;
            invalidateRect(w, nullptr, false);
            redrawWindow(w, nullptr, RDW_FRAME);
            return at;
        }
        case LB_DELETESTRING: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            s->items.erase(s->items.begin() + i);
            s->selected.erase(s->selected.begin() + i);
            s->data.erase(s->data.begin() + i);
            if (s->current == i) s->current = -1;
            else if (s->current > i) --s->current;
            clampTop(w, *s);
            invalidateRect(w, nullptr, false);
            return count();
        }
        case LB_RESETCONTENT:
            if (s) s->items.clear(), s->selected.clear(), s->data.clear(), s->current = -1, s->top = 0, s->caret = 0;
            invalidateRect(w, nullptr, false);
            return 0;
        case LB_GETCOUNT:
            return count();
        case LB_GETTEXT: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            if (auto* out = reinterpret_cast<std::string*>(lp)) *out = s->items[i];
            return static_cast<std::intptr_t>(s->items[i].size());
        }
        case LB_GETTEXTLEN: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            return static_cast<std::intptr_t>(toCodePoints(s->items[i]).size());
        }
        case LB_SETCURSEL: {
            if (!s || multiple(w)) return -1;
            int i = static_cast<int>(wp);
            s->current = i >= 0 && i < count() ? i : -1;
            if (s->current >= 0) s->caret = s->current, ensureVisible(w, *s, s->current);
            invalidateRect(w, nullptr, false);
            return s->current;
        }
        case LB_GETCURSEL:
            if (!s) return -1;
            return multiple(w) ? s->caret : s->current;
        case LB_SETSEL: {
            if (!s || !multiple(w)) return -1;
            int i = static_cast<int>(lp);
            if (i == -1) std::fill(s->selected.begin(), s->selected.end(), wp != 0);
            else if (i >= 0 && i < count()) s->selected[i] = wp != 0;
            invalidateRect(w, nullptr, false);
            return 0;
        }
        case LB_SELITEMRANGE: {
            if (!s || !multiple(w)) return -1;
            int a = static_cast<int>(loWord(static_cast<std::uintptr_t>(lp))), b = static_cast<int>(hiWord(static_cast<std::uintptr_t>(lp)));
            for (int i = std::max(0, a); i <= b && i < count(); ++i) s->selected[i] = wp != 0;
            invalidateRect(w, nullptr, false);
            return 0;
        }
        case LB_GETSEL: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            return multiple(w) ? (s->selected[i] ? 1 : 0) : (i == s->current ? 1 : 0);
        }
        case LB_GETITEMRECT: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            Rect client;
            getClientRect(w, client);
            int y = (i - s->top) * s->itemHeight;
            // A row spans the extent when that is wider, moved by the sideways scroll.
            const int right = std::max(client.right, s->extent) - s->left;
            if (auto* r = reinterpret_cast<Rect*>(lp)) *r = {-s->left, y, right, y + s->itemHeight};
            return 0;
        }
        case LB_SETITEMDATA: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            s->data[i] = static_cast<std::uintptr_t>(lp);
            return 0;
        }
        case LB_GETITEMDATA: {
            int i = static_cast<int>(wp);
            if (!s || i < 0 || i >= count()) return -1;
            return static_cast<std::intptr_t>(s->data[i]);
        }
        case LB_ITEMFROMPOINT: {
            // The low word the nearest item, the high word 1 when the point lies outside every item.
            if (!s) return 0x10000;
            const int y = static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lp)));
            const int index = s->top + (y < 0 ? -1 : y / std::max(1, s->itemHeight));
            if (y < 0 || index >= count()) return 0x10000 | std::max(0, std::min(index, count() - 1));
            return index;
        }
        case WM_SETREDRAW:
            if (s) {
                s->redraw = wp != 0;
                if (s->redraw) invalidateRect(w, nullptr, false), redrawWindow(w, nullptr, RDW_FRAME);
            }
            return 0;
        case LB_GETTOPINDEX:
            return s ? s->top : 0;
        case LB_SETTOPINDEX:
            if (s) s->top = static_cast<int>(wp), clampTop(w, *s), invalidateRect(w, nullptr, false), redrawWindow(w, nullptr, RDW_FRAME);
            return 0;
        case LB_SETCARETINDEX:
            if (s) s->caret = std::clamp(static_cast<int>(wp), 0, std::max(0, count() - 1));
            invalidateRect(w, nullptr, false);
            return 0;
        case LB_GETCARETINDEX:
            return s ? s->caret : 0;
        case LB_SETITEMHEIGHT:
            if (s && lp > 0) s->itemHeight = static_cast<int>(lp & 0xFFFF);
            invalidateRect(w, nullptr, false);
            return 0;
        case LB_GETITEMHEIGHT:
            return s ? s->itemHeight : 0;
        case LB_SETHORIZONTALEXTENT:
            if (s) {
                s->extent = static_cast<int>(std::min<std::uintptr_t>(wp, 0x7FFF));
                // The horizontal bar comes or goes with the extent.
                if (styleOf(w) & WS_HSCROLL)
                    setWindowPos(w, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
                scrollSideways(w, *s, s->left);
                clampTop(w, *s);
                invalidateRect(w, nullptr, false);
                redrawWindow(w, nullptr, RDW_FRAME);
            }
            return 0;
        case LB_GETHORIZONTALEXTENT:
            return s ? s->extent : 0;
        case LB_SETTABSTOPS: {
            if (!s) return 0;
            s->tabStops.clear();
            const int* stops = reinterpret_cast<const int*>(lp);
            WindowHandle dialog = getParent(w);
            for (std::uintptr_t i = 0; stops && i < wp; ++i) {
                Rect r{stops[i], 0, 0, 0};
                if (dialog) mapDialogRect(dialog, r);
                s->tabStops.push_back(r.left);
            }
            return 1;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (!s) return 0;
            if (!s->combo) setFocus(w);
            Rect client;
            getClientRect(w, client);
            int y = yParam(lp);
            if (!s->combo && horizontalBarMouse(w, *s, WM_LBUTTONDOWN, {xParam(lp), y})) return 0;
            if (xParam(lp) >= client.right) {  // the scroll bar
                s->top += y < client.height() / 2 ? -visibleRows(w, *s) : visibleRows(w, *s);
                clampTop(w, *s);
                invalidateRect(w, nullptr, false);
                redrawWindow(w, nullptr, RDW_FRAME);
                return 0;
            }
            int index = s->top + y / std::max(1, s->itemHeight);
            if (s->combo) {
                if (index >= 0 && index < count() && y >= 0 && y < client.bottom) {
                    s->current = index;
                    closeDrop(s->combo, true);
                } else if (!client.contains({xParam(lp), y})) {
                    closeDrop(s->combo, false);
                }
                return 0;
            }
            if (index < count()) selectIndex(w, *s, index, true);
            if (m == WM_LBUTTONDBLCLK && (styleOf(w) & LBS_NOTIFY)) notifyParent(w, LBN_DBLCLK);
            return 0;
        }
        case WM_LBUTTONUP:
            if (s) horizontalBarMouse(w, *s, WM_LBUTTONUP, {xParam(lp), yParam(lp)});
            return 0;
        case WM_MOUSEMOVE:
            if (s && horizontalBarMouse(w, *s, WM_MOUSEMOVE, {xParam(lp), yParam(lp)})) return 0;
            if (s && s->combo) {
                Rect client;
                getClientRect(w, client);
                int y = yParam(lp);
                if (client.contains({xParam(lp), y})) {
                    int index = s->top + y / std::max(1, s->itemHeight);
                    if (index < count() && index != s->current) s->current = index, invalidateRect(w, nullptr, false);
                }
            }
            return 0;
        case WM_MOUSEHWHEEL:
            if (s) scrollSideways(w, *s, s->left + static_cast<std::int16_t>(hiWord(wp)) / 120 * 3 * kHorizontalStep);
            return 0;
        case WM_MOUSEWHEEL:
            if (s && (loWord(wp) & MK_SHIFT)) {
                scrollSideways(w, *s, s->left - static_cast<std::int16_t>(hiWord(wp)) / 120 * 3 * kHorizontalStep);
                return 0;
            }
            if (s) {
                int delta = static_cast<std::int16_t>(hiWord(wp));
                s->top -= delta / 120 * 3;
                clampTop(w, *s);
                invalidateRect(w, nullptr, false);
                redrawWindow(w, nullptr, RDW_FRAME);
            }
            return 0;
        case WM_KEYDOWN: {
            if (wp == VK_APPS || wp == VK_F10) return defWindowProc(w, m, wp, lp);
            if (!s || count() == 0) return 0;
            int from = multiple(w) ? s->caret : std::max(0, s->current);
            int to = from;
            switch (wp) {
                case VK_LEFT:
                case VK_RIGHT:
                    scrollSideways(w, *s, s->left + (wp == VK_LEFT ? -kHorizontalStep : kHorizontalStep));
                    return 0;
                case VK_UP: to = from - 1; break;
                case VK_DOWN: to = s->current < 0 && !multiple(w) ? 0 : from + 1; break;
                case VK_HOME: to = 0; break;
                case VK_END: to = count() - 1; break;
                case VK_PRIOR: to = from - visibleRows(w, *s); break;
                case VK_NEXT: to = from + visibleRows(w, *s); break;
                case VK_SPACE:
                    if (multiple(w)) selectIndex(w, *s, s->caret, true);
                    return 0;
                default: return 0;
            }
            to = std::clamp(to, 0, count() - 1);
            if (multiple(w)) {
                s->caret = to;
                ensureVisible(w, *s, to);
                invalidateRect(w, nullptr, false);
            } else {
                selectIndex(w, *s, to, false);
            }
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            invalidateRect(w, nullptr, false);
            return 0;
        case WM_CAPTURECHANGED:
            if (s && static_cast<WindowHandle>(lp) != w) s->thumbGrab = -1;
            if (s && s->combo && static_cast<WindowHandle>(lp) != w) closeDrop(s->combo, false);
            return 0;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

// Combo box.
struct ComboState {
    WindowHandle list = 0;
    int fieldHeight = 18;
    bool dropped = false;
    int before = -1;
};
ComboState* comboOf(WindowHandle w) { return reinterpret_cast<ComboState*>(getProp(w, "WlCombo")); }

void closeDrop(WindowHandle combo, bool take) {
    ComboState* c = comboOf(combo);
    if (!c || !c->dropped) return;
    c->dropped = false;
    ListState* l = listOf(c->list);
    if (!take && l) l->current = c->before;
    if (getCapture() == c->list) releaseCapture();
    showWindow(c->list, SW_HIDE);
    invalidateRect(combo, nullptr, false);
    notifyParent(combo, CBN_CLOSEUP);
    if (take && l && l->current != c->before) notifyParent(combo, CBN_SELCHANGE);
}

void openDrop(WindowHandle combo) {
    ComboState* c = comboOf(combo);
    if (!c || c->dropped) return;
    notifyParent(combo, CBN_DROPDOWN);
    ListState* l = listOf(c->list);
    Rect r;
    getWindowRect(combo, r);
    int rows = std::clamp(l ? static_cast<int>(l->items.size()) : 1, 1, 8);
    int height = rows * (l ? l->itemHeight : 16) + 2;
    Rect work = workAreaAt({r.left, r.bottom});
    int y = r.bottom + height > work.bottom ? r.top - height : r.bottom;
    setWindowPos(c->list, r.left, y, r.width(), height, SWP_NOZORDER | SWP_NOACTIVATE);
    c->before = l ? l->current : -1;
    c->dropped = true;
    if (l) ensureVisible(c->list, *l, l->current);
    showWindow(c->list, SW_SHOWNOACTIVATE);
    setCapture(c->list);
    invalidateRect(combo, nullptr, false);
}

void paintCombo(WindowHandle w, Dc& dc) {
    ComboState* c = comboOf(w);
    Rect client;
    getClientRect(w, client);
    dc.fillRect(client, rgb(0xE1, 0xE1, 0xE1));
    dc.frameRect(client, rgb(0xAD, 0xAD, 0xAD));
    if (!c) return;
    std::string text;
    int sel = static_cast<int>(sendMessage(w, CB_GETCURSEL, 0, 0));
    if (sel >= 0) sendMessage(w, CB_GETLBTEXT, static_cast<std::uintptr_t>(sel), reinterpret_cast<std::intptr_t>(&text));
    dc.selectFont(controlFontOf(w));
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(isWindowEnabled(w) ? 0 : rgb(0x6D, 0x6D, 0x6D));
    Rect r{4, 0, client.right - 18, client.bottom};
    dc.drawText(text, r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    int cx = client.right - 9, cy = client.bottom / 2;
    dc.polyline({{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 5, cy - 3}}, Pen{rgb(0x33, 0x33, 0x33), 1});
}

std::intptr_t comboProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ComboState* c = comboOf(w);
    switch (m) {
        case WM_NCCREATE:
            setProp(w, "WlCombo", reinterpret_cast<std::intptr_t>(new ComboState));
            return defWindowProc(w, m, wp, lp);
        case WM_CREATE: {
            c->list = createWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "ListBox", "", WS_POPUP | WS_BORDER,
                                     0, 0, 10, 10, w, 0);
            if (!c->list) return -1;
            // A drop-down list takes the height of its selection field plus 6 pixels.
            Rect r;
            getWindowRect(w, r);
            setWindowPos(w, 0, 0, r.width(), c->fieldHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCDESTROY:
            delete c;
            removeProp(w, "WlCombo");
            return 0;
        case WM_SIZE: {
            // The window's height always follows the selection field.
            Rect r;
            getWindowRect(w, r);
            if (c && r.height() != c->fieldHeight + 6)
                setWindowPos(w, 0, 0, r.width(), c->fieldHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_PAINT:
            paintControl(w, paintCombo);
            return 0;
        case WM_PRINTCLIENT:
            if (wp) paintCombo(w, *reinterpret_cast<Dc*>(wp));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SETFONT:
            defWindowProc(w, m, wp, lp);
            if (c) sendMessage(c->list, WM_SETFONT, wp, lp);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS | (c && c->dropped ? DLGC_WANTALLKEYS : 0);
        case CB_ADDSTRING: return c ? sendMessage(c->list, LB_ADDSTRING, wp, lp) : -1;
        case CB_GETCOUNT: return c ? sendMessage(c->list, LB_GETCOUNT, wp, lp) : 0;
        case CB_RESETCONTENT: if (c) sendMessage(c->list, LB_RESETCONTENT, 0, 0); invalidateRect(w, nullptr, false); return 0;
        case CB_GETLBTEXT: return c ? sendMessage(c->list, LB_GETTEXT, wp, lp) : -1;
        case CB_GETLBTEXTLEN: return c ? sendMessage(c->list, LB_GETTEXTLEN, wp, lp) : -1;
        case CB_GETCURSEL: return c ? sendMessage(c->list, LB_GETCURSEL, 0, 0) : -1;
        case CB_SETCURSEL: {
            std::intptr_t r = c ? sendMessage(c->list, LB_SETCURSEL, wp, 0) : -1;
            invalidateRect(w, nullptr, false);
            return r;
        }
        case CB_SHOWDROPDOWN:
            if (wp) openDrop(w);
            else closeDrop(w, false);
            return 1;
        case CB_GETDROPPEDSTATE: return c && c->dropped;
        case CB_SETITEMHEIGHT:
            if (!c) return -1;
            if (static_cast<std::intptr_t>(wp) == -1) {
                c->fieldHeight = static_cast<int>(lp);
                Rect r;
                getWindowRect(w, r);
                setWindowPos(w, 0, 0, r.width(), c->fieldHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            } else {
                sendMessage(c->list, LB_SETITEMHEIGHT, 0, lp);
            }
            return 0;
        case CB_GETITEMHEIGHT:
            if (!c) return -1;
            return static_cast<std::intptr_t>(wp) == -1 ? c->fieldHeight : sendMessage(c->list, LB_GETITEMHEIGHT, 0, 0);
        case WM_LBUTTONDOWN:
            setFocus(w);
            if (c && c->dropped) closeDrop(w, false);
            else openDrop(w);
            return 0;
        case WM_KEYDOWN: {
            if (!c) return 0;
            if (c->dropped) {
                if (wp == VK_RETURN) closeDrop(w, true);
                else if (wp == VK_ESCAPE) closeDrop(w, false);
                else if (wp == VK_UP || wp == VK_DOWN) {
                    sendMessage(c->list, WM_KEYDOWN, wp, lp);
                    invalidateRect(w, nullptr, false);
                }
                return 0;
            }
            if (wp == 0x73 /* F4 */ || (wp == VK_DOWN && getKeyState(VK_MENU) < 0)) {
                openDrop(w);
                return 0;
            }
            if (wp == VK_UP || wp == VK_DOWN || wp == VK_HOME || wp == VK_END) {
                std::intptr_t before = sendMessage(c->list, LB_GETCURSEL, 0, 0);
                sendMessage(c->list, WM_KEYDOWN, wp, lp);
                invalidateRect(w, nullptr, false);
                if (sendMessage(c->list, LB_GETCURSEL, 0, 0) != before) notifyParent(w, CBN_SELCHANGE);
            }
            return 0;
        }
        case WM_KILLFOCUS:
            if (c && c->dropped) closeDrop(w, false);
            invalidateRect(w, nullptr, false);
            return 0;
        case WM_SETFOCUS:
        case WM_ENABLE:
            invalidateRect(w, nullptr, false);
            return 0;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

bool registerListBoxClass() {
    WindowClass c;
    c.name = "ListBox";
    c.procedure = listProc;
    c.style = CS_DBLCLKS;
    return registerClass(c) || isClassRegistered("ListBox");
}

bool registerComboBoxClass() {
    WindowClass c;
    c.name = "ComboBox";
    c.procedure = comboProc;
    c.style = CS_DBLCLKS;
    return registerClass(c) || isClassRegistered("ComboBox");
}

}  // namespace wl::detail

namespace wl {
bool getComboBoxInfo(WindowHandle combo, ComboBoxInfo& info) {
    auto* c = detail::comboOf(combo);
    if (!c) return false;
    Rect client;
    getClientRect(combo, client);
    info.hwndCombo = combo;
    info.hwndList = c->list;
    info.dropped = c->dropped;
    info.rcItem = {3, 3, client.right - 18, client.bottom - 3};
    info.rcButton = {client.right - 18, 0, client.right, client.bottom};
    return true;
}
}  // namespace wl
