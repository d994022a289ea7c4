// "tooltips_class32": tools are windows (TTF_IDISHWND); with TTF_SUBCLASS the tooltip
// watches their pointer moves itself and shows the tip after a short pause, and
// "msctls_trackbar32": a horizontal slider reporting WM_HSCROLL.

#include "platform/wl/control_support.h"
#include "platform/wl/input.h"

#include <algorithm>

namespace wl::detail {
namespace {

constexpr std::uintptr_t kShowTimer = 1;
constexpr std::uint32_t kInitialDelay = 500;

struct Tool {
    WindowHandle owner;
    WindowHandle control;
    std::string text;
};
struct TipState {
    std::vector<Tool> tools;
    int maxWidth = -1;
    Colour back = rgb(0xFF, 0xFF, 0xE1), text = 0;
    Rect margin{4, 2, 4, 2};
    WindowHandle pending = 0, shown = 0;
};
TipState* tipOf(WindowHandle w) { return reinterpret_cast<TipState*>(getProp(w, "WlTip")); }

std::intptr_t toolSubclass(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t,
                           std::uintptr_t tooltip) {
    WindowHandle tip = static_cast<WindowHandle>(tooltip);
    TipState* s = tipOf(tip);
    if (s) {
        if (m == WM_MOUSEMOVE && s->shown != w && s->pending != w) {
            s->pending = w;
            trackMouseLeave(w);
            setTimer(tip, kShowTimer, kInitialDelay);
        } else if (m == WM_MOUSELEAVE || m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN) {
            killTimer(tip, kShowTimer);
            s->pending = 0;
            if (s->shown == w) {
                s->shown = 0;
                showWindow(tip, SW_HIDE);
            }
        }
    }
    if (m == WM_NCDESTROY) removeWindowSubclass(w, toolSubclass, 0x7100);
    return defSubclassProc(w, m, wp, lp);
}

void paintTip(WindowHandle w, Dc& dc) {
    TipState* s = tipOf(w);
    Rect client;
    getClientRect(w, client);
    if (!s) return;
    dc.fillRect(client, s->back);
    dc.frameRect(client, rgb(0x76, 0x76, 0x76));
    auto it = std::find_if(s->tools.begin(), s->tools.end(), [&](const Tool& t) { return t.control == s->shown; });
    if (it == s->tools.end()) return;
    dc.selectFont(controlFontOf(w));
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(s->text);
    Rect r{s->margin.left + 1, s->margin.top + 1, client.right - s->margin.right - 1, client.bottom - s->margin.bottom - 1};
    dc.drawText(it->text, r, DT_WORDBREAK | DT_NOPREFIX);
}

void showTip(WindowHandle w, TipState& s) {
    auto it = std::find_if(s.tools.begin(), s.tools.end(), [&](const Tool& t) { return t.control == s.pending; });
    s.shown = s.pending;
    s.pending = 0;
    if (it == s.tools.end() || it->text.empty()) return;
    Bitmap scratch(1, 1);
    Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(controlFontOf(w));
    Rect r{0, 0, s.maxWidth > 0 ? s.maxWidth : 100000, 0};
    dc.drawText(it->text, r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    Point at = getCursorPos();
    int width = r.width() + s.margin.left + s.margin.right + 2, height = r.height() + s.margin.top + s.margin.bottom + 2;
    Rect work = workAreaAt(at);
    int x = std::min(at.x, work.right - width), y = at.y + 20;
    if (y + height > work.bottom) y = at.y - height - 4;
    setWindowPos(w, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    showWindow(w, SW_SHOWNOACTIVATE);
    invalidateRect(w, nullptr, false);
}

std::intptr_t tooltipProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    TipState* s = tipOf(w);
    switch (m) {
        case WM_NCCREATE:
            setProp(w, "WlTip", reinterpret_cast<std::intptr_t>(new TipState));
            return defWindowProc(w, m, wp, lp);
        case WM_NCDESTROY:
            if (s)
                for (const Tool& t : s->tools) removeWindowSubclass(t.control, toolSubclass, 0x7100);
            delete s;
            removeProp(w, "WlTip");
            return 0;
        case TTM_ADDTOOLW: {
            auto* info = reinterpret_cast<const ToolInfo*>(lp);
            if (!s || !info || !(info->uFlags & TTF_IDISHWND)) return 0;
            WindowHandle control = static_cast<WindowHandle>(info->uId);
            s->tools.push_back(Tool{info->hwnd, control, info->text});
            if (info->uFlags & TTF_SUBCLASS) setWindowSubclass(control, toolSubclass, 0x7100, w);
            return 1;
        }
        case TTM_UPDATETIPTEXTW: {
            auto* info = reinterpret_cast<const ToolInfo*>(lp);
            if (!s || !info) return 0;
            for (Tool& t : s->tools)
                if (t.control == static_cast<WindowHandle>(info->uId)) t.text = info->text;
            invalidateRect(w, nullptr, false);
            return 0;
        }
        case TTM_GETTOOLCOUNT:
            return s ? static_cast<std::intptr_t>(s->tools.size()) : 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = s ? s->maxWidth : -1;
            if (s) s->maxWidth = static_cast<int>(lp);
            return old;
        }
        case TTM_SETTIPBKCOLOR: if (s) s->back = static_cast<Colour>(wp); return 0;
        case TTM_SETTIPTEXTCOLOR: if (s) s->text = static_cast<Colour>(wp); return 0;
        case TTM_SETMARGIN: if (s && lp) s->margin = *reinterpret_cast<const Rect*>(lp); return 0;
        case TTM_SETDELAYTIME: return 0;
        case WM_TIMER:
            if (wp == kShowTimer) {
                killTimer(w, kShowTimer);
                if (s && s->pending) showTip(w, *s);
            }
            return 0;
        case WM_PAINT:
            paintControl(w, paintTip);
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
        case WM_NCHITTEST: return -1;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

struct TrackState {
    int low = 0, high = 100, pos = 0;
    bool dragging = false;
};
TrackState* trackOf(WindowHandle w) { return reinterpret_cast<TrackState*>(getProp(w, "WlTrack")); }

int thumbX(WindowHandle w, TrackState& s) {
    Rect c;
    getClientRect(w, c);
    int span = std::max(1, c.width() - 16);
    return 8 + (s.high > s.low ? (s.pos - s.low) * span / (s.high - s.low) : 0);
}

void paintTrack(WindowHandle w, Dc& dc) {
    TrackState* s = trackOf(w);
    Rect c;
    getClientRect(w, c);
    Colour back = askColours(w, WM_CTLCOLORSTATIC, dc, rgb(0xF0, 0xF0, 0xF0));
    dc.fillRect(c, back);
    if (!s) return;
    int cy = c.height() / 2;
    dc.fillRect({8, cy - 2, c.right - 8, cy + 2}, rgb(0x52, 0x52, 0x52));
    int x = thumbX(w, *s);
    dc.fillRect({x - 5, cy - 8, x + 6, cy + 8}, isWindowEnabled(w) ? rgb(0xAB, 0xAB, 0xAB) : rgb(0x52, 0x52, 0x52));
}

void setTrackPos(WindowHandle w, TrackState& s, int pos, std::uint32_t code) {
    pos = std::clamp(pos, s.low, s.high);
    if (pos == s.pos) return;
    s.pos = pos;
    invalidateRect(w, nullptr, false);
    if (WindowHandle p = getParent(w))
        sendMessage(p, WM_HSCROLL, makeLong(code, static_cast<std::uint32_t>(pos)), static_cast<std::intptr_t>(w));
}

std::intptr_t trackbarProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    TrackState* s = trackOf(w);
    switch (m) {
        case WM_NCCREATE:
            setProp(w, "WlTrack", reinterpret_cast<std::intptr_t>(new TrackState));
            return defWindowProc(w, m, wp, lp);
        case WM_NCDESTROY:
            delete s;
            removeProp(w, "WlTrack");
            return 0;
        case TBM_GETPOS: return s ? s->pos : 0;
        case TBM_SETPOS:
            if (s) s->pos = std::clamp(static_cast<int>(lp), s->low, s->high), invalidateRect(w, nullptr, false);
            return 0;
        case TBM_SETRANGE:
            if (s) s->low = static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lp))),
                   s->high = static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lp)));
            return 0;
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case WM_PAINT: paintControl(w, paintTrack); return 0;
        case WM_PRINTCLIENT: if (wp) paintTrack(w, *reinterpret_cast<Dc*>(wp)); return 0;
        case WM_LBUTTONDOWN: {
            if (!s) return 0;
            setFocus(w);
            setCapture(w);
            s->dragging = true;
            [[fallthrough]];
        }
        case WM_MOUSEMOVE:
            if (s && s->dragging && getCapture() == w) {
                Rect c;
                getClientRect(w, c);
                int span = std::max(1, c.width() - 16);
                setTrackPos(w, *s, s->low + (xParam(lp) - 8) * (s->high - s->low) / span, 5 /* TB_THUMBTRACK */);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s && s->dragging) {
                s->dragging = false;
                releaseCapture();
                if (WindowHandle p = getParent(w)) sendMessage(p, WM_HSCROLL, 8 /* TB_ENDTRACK */, static_cast<std::intptr_t>(w));
            }
            return 0;
        case WM_CAPTURECHANGED: if (s) s->dragging = false; return 0;
        case WM_KEYDOWN:
            if (s && (wp == VK_LEFT || wp == VK_DOWN)) setTrackPos(w, *s, s->pos - 1, 0);
            if (s && (wp == VK_RIGHT || wp == VK_UP)) setTrackPos(w, *s, s->pos + 1, 1);
            return 0;
        case WM_SETFOCUS: case WM_KILLFOCUS: case WM_ENABLE:
            invalidateRect(w, nullptr, false);
            return 0;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

bool registerTooltipClass() {
    WindowClass c;
    c.name = "tooltips_class32";
    c.procedure = tooltipProc;
    return registerClass(c) || isClassRegistered("tooltips_class32");
}

bool registerTrackbarClass() {
    WindowClass c;
    c.name = "msctls_trackbar32";
    c.procedure = trackbarProc;
    bool ok = registerClass(c) || isClassRegistered("msctls_trackbar32");
    WindowClass sb;
    sb.name = "ScrollBar";
    sb.procedure = defWindowProc;
    return (registerClass(sb) || isClassRegistered("ScrollBar")) && ok;
}

}  // namespace wl::detail

namespace wl {
std::string shownTooltipText(WindowHandle tooltip) {
    auto* s = detail::tipOf(tooltip);
    if (!s || !s->shown || !isWindowVisible(tooltip)) return {};
    for (const auto& t : s->tools)
        if (t.control == s->shown) return t.text;
    return {};
}
}  // namespace wl
