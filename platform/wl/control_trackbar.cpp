// "msctls_trackbar32": a horizontal slider reporting WM_HSCROLL to its parent, drawn by the
// parent where it asks to (NM_CUSTOMDRAW).

#include "platform/wl/control_support.h"
#include "platform/wl/input.h"

#include <algorithm>

namespace wl::detail {
namespace {

struct TrackState {
    // setTrackPos and TBM_SETPOS clamp pos to low and high, both inclusive.
    int low = 0, high = 100, pos = 0;
    // Set by a press, and cleared by the release or by losing the capture.
    bool dragging = false;
};
TrackState* trackOf(WindowHandle w) { return reinterpret_cast<TrackState*>(getProp(w, "WlTrack")); }

int thumbX(WindowHandle w, TrackState& s) {
    Rect c;
    getClientRect(w, c);
    // The thumb's centre travels between 8 pixels from either side. At a width of 216 the span is
    // 200, so position 25 of 0 to 100 gives 8 + 25 * 200 / 100 = 58; an empty range gives 8.
    int span = std::max(1, c.width() - 16);
    return 8 + (s.high > s.low ? (s.pos - s.low) * span / (s.high - s.low) : 0);
}

// The parent may draw the trackbar through NM_CUSTOMDRAW: asked once for the whole
// control, then (on CDRF_NOTIFYITEMDRAW) for the channel and the thumb; each part it
// answers with CDRF_SKIPDEFAULT is its own.
struct CustomDraw {
    WindowHandle control = 0;
    Dc* dc = nullptr;
    std::uint32_t state = 0;
    // Both are filled in by paintTrack from the answer to CDDS_PREPAINT, so that question has to
    // come before any drawDefault call.
    bool items = false, skipAll = false;

    // The structure lives on this stack frame, so the parent may use it only while it handles the
    // message. Without a parent the answer is 0, which means the default look.
    std::intptr_t ask(std::uint32_t stage, std::uintptr_t item, const Rect& rc) {
        NmCustomDraw cd;
        cd.hdr = {control, static_cast<std::uintptr_t>(getDlgCtrlID(control)), NM_CUSTOMDRAW};
        cd.dwDrawStage = stage;
        cd.hdc = dc;
        cd.rc = rc;
        cd.dwItemSpec = item;
        cd.uItemState = state;
        WindowHandle parent = getParent(control);
        return parent ? sendMessage(parent, WM_NOTIFY, cd.hdr.idFrom, reinterpret_cast<std::intptr_t>(&cd)) : 0;
    }
    // True when the part is left to the default look.
    bool drawDefault(std::uintptr_t item, const Rect& rc) {
        if (skipAll) return false;
        // The parent hears of single parts only if it asked for them, and may paint the part while
        // it answers.
        return !items || !(ask(CDDS_ITEMPREPAINT, item, rc) & CDRF_SKIPDEFAULT);
    }
};

void paintTrack(WindowHandle w, Dc& dc) {
    TrackState* s = trackOf(w);
    Rect c;
    getClientRect(w, c);
    Colour back = askColours(w, WM_CTLCOLORSTATIC, dc, rgb(0xF0, 0xF0, 0xF0));
    // Filled before the parent is asked, so that what the parent paints lies on top of the
    // background.
    dc.fillRect(c, back);
    if (!s) return;
    const bool enabled = isWindowEnabled(w);
    CustomDraw custom{w, &dc, (getFocus() == w ? CDIS_FOCUS : 0u) | (enabled ? 0u : CDIS_DISABLED) | (s->dragging ? CDIS_SELECTED : 0u)};
    const std::intptr_t answer = custom.ask(CDDS_PREPAINT, 0, c);
    custom.skipAll = (answer & CDRF_SKIPDEFAULT) != 0;
    custom.items = (answer & CDRF_NOTIFYITEMDRAW) != 0;
    int cy = c.height() / 2;
    // Begins and ends at the two extremes of thumbX, so the thumb's centre stays on the channel.
    const Rect channel{8, cy - 2, c.right - 8, cy + 2};
    if (custom.drawDefault(TBCD_CHANNEL, channel)) dc.fillRect(channel, rgb(0x52, 0x52, 0x52));
    int x = thumbX(w, *s);
    // Right and bottom are exclusive: 11 pixels wide, with x in the middle.
    const Rect thumb{x - 5, cy - 8, x + 6, cy + 8};
    if (custom.drawDefault(TBCD_THUMB, thumb)) dc.fillRect(thumb, enabled ? rgb(0xAB, 0xAB, 0xAB) : rgb(0x52, 0x52, 0x52));
}

// The way for moves made by the user, which the parent is told about. TBM_SETPOS does not come
// through here and so stays silent.
void setTrackPos(WindowHandle w, TrackState& s, int pos, std::uint32_t code) {
    pos = std::clamp(pos, s.low, s.high);
    if (pos == s.pos) return;
    // Stored before the message goes out, so a parent that answers with TBM_GETPOS reads the new
    // position.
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
            // Both ends are signed 16-bit halves of lp, so a range may start below zero.
            if (s) s->low = static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lp))),
                   s->high = static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lp)));
            return 0;
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case WM_PAINT: paintControl(w, paintTrack); return 0;
        case WM_PRINTCLIENT: if (wp) paintTrack(w, *reinterpret_cast<Dc*>(wp)); return 0;
        case WM_LBUTTONDOWN: {
            if (!s) return 0;
            setFocus(w);
            // With the capture, the moves keep coming when the pointer leaves the control. The
            // press then falls through to the move case, so the thumb jumps to the pointer at
            // once.
            setCapture(w);
            s->dragging = true;
            [[fallthrough]];
        }
        case WM_MOUSEMOVE:
            if (s && s->dragging && getCapture() == w) {
                Rect c;
                getClientRect(w, c);
                int span = std::max(1, c.width() - 16);
                // The inverse of thumbX: at a width of 216 and a range of 0 to 100, x = 108 gives
                // 100 * 100 / 200 = 50. A pointer beyond the ends yields a value outside the
                // range, which setTrackPos clamps.
                setTrackPos(w, *s, s->low + (xParam(lp) - 8) * (s->high - s->low) / span, 5 /* TB_THUMBTRACK */);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s && s->dragging) {
                // Cleared before the capture is released, so a WM_CAPTURECHANGED that follows
                // finds no drag left to end.
                s->dragging = false;
                releaseCapture();
                // Unlike the moves, this message carries no position; the parent has to ask for
                // it.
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

bool registerTrackbarClass() {
    WindowClass c;
    c.name = "msctls_trackbar32";
    c.procedure = trackbarProc;
    bool ok = registerClass(c) || isClassRegistered("msctls_trackbar32");
    WindowClass sb;
    sb.name = "ScrollBar";
    sb.procedure = defWindowProc;
    // The second class is registered even if the first failed, and the result is true only when
    // both are there.
    return (registerClass(sb) || isClassRegistered("ScrollBar")) && ok;
}

}  // namespace wl::detail
