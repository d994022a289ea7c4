// The vertical scroll bar of WS_VSCROLL windows: its state lives in the window record, the
// default procedure paints it in the frame and turns clicks, drags and wheel notches into
// WM_VSCROLL requests; the window itself moves its content and sets the new position.

#include "platform/wl/scroll_bar.h"

#include "platform/wl/window.h"
#include "platform/wl/wl_internal.h"

#include <algorithm>

namespace wl {

namespace detail {
namespace {

// Smallest thumb height in pixels, so that a very long range still leaves something to grab.
constexpr int kMinimumThumb = 16;

// Both ends of the range count: 0 to 99 is 100 positions.
int total(const ScrollBarState& s) { return std::max(0, s.max - s.min + 1); }
// Without a page size, more than one position is enough to scroll; with one, the page must be
// smaller than the range.
bool scrollable(const ScrollBarState& s) { return s.page > 0 ? static_cast<int>(s.page) < total(s) : total(s) > 1; }
int lastPosition(const ScrollBarState& s) {
    // The last page stays full: range 0 to 99 with page 10 ends at 90. Pages of 0 and 1 both end
    // at max, and the result is never below min.
    return std::max(s.min, s.max - std::max(0, static_cast<int>(s.page) - 1));
}

struct Thumb {
    int top = 0, height = 0;
};

// A 200-pixel bar with range 0 to 99, page 10 and position 45 gets a 20-pixel thumb, 180 * 45 / 90
// = 90 pixels below the bar's top. During a drag the thumb follows trackPos, whether or not the
// window has taken that position yet.
Thumb thumbOf(const ScrollBarState& s, const Rect& bar) {
    int h = bar.height(), all = std::max(1, total(s)), page = std::max(1, static_cast<int>(s.page));
    int height = std::min(h, std::max(kMinimumThumb, static_cast<int>(static_cast<long long>(h) * page / all)));
    int span = std::max(1, lastPosition(s) - s.min);
    int at = s.tracking ? s.trackPos : s.pos;
    return {bar.top + static_cast<int>(static_cast<long long>(h - height) * (at - s.min) / span), height};
}

// Only the low 16 bits of the position fit in the message; during a thumb drag, getScrollInfo with
// SIF_TRACKPOS gives the whole value.
void notify(WindowHandle window, std::uint32_t code, int position = 0) {
    sendMessage(window, WM_VSCROLL, makeLong(code, static_cast<std::uint32_t>(position) & 0xFFFF), 0);
}

}  // namespace

Rect verticalScrollBarRect(const WindowData& w) {
    return {w.clientRect.right, w.clientRect.top, w.clientRect.right + kVerticalScrollBarWidth, w.clientRect.bottom};
}

// Here `offset` counts from zero whatever the range's minimum, and all - page is the offset that
// puts the thumb at the bottom. When everything fits, only the track is drawn.
void paintVerticalScrollBar(Dc& dc, Rect bar, int all, int page, int offset, bool enabled) {
    if (!enabled) {
        dc.fillRect(bar, rgb(0x24, 0x24, 0x24));
        dc.fillRect({bar.left + 8, bar.top + 4, bar.left + 9, bar.bottom - 4}, rgb(0x3B, 0x3B, 0x3B));
        return;
    }
    dc.fillRect(bar, rgb(0x2B, 0x2B, 0x2B));
    if (all <= page) return;
    int h = bar.height();
    int thumb = std::min(h, std::max(kMinimumThumb, h * page / all));
    int top = bar.top + (h - thumb) * offset / std::max(1, all - page);
    dc.fillRect({bar.left + 3, top, bar.right - 3, top + thumb}, rgb(0x6E, 0x6E, 0x6E));
}

bool onVerticalScrollBar(const WindowData& w, Point client) {
    if (!(w.style & WS_VSCROLL) || !w.vscroll.used || w.vscroll.hidden) return false;
    // Client coordinates start at the client origin; the bar sits right of the client.
    int width = w.clientRect.width();
    return client.x >= width && client.x < width + kVerticalScrollBarWidth && client.y >= 0 &&
           client.y < w.clientRect.height();
}

// True means the message is used up, even when it changes nothing, as with a press on a disabled
// bar.
bool scrollBarMouse(WindowHandle window, std::uint32_t message, Point screen) {
    auto w = find(window);
    if (!w || !(w->style & WS_VSCROLL) || !w->vscroll.used) return false;
    ScrollBarState& s = w->vscroll;
    Rect bar = verticalScrollBarRect(*w);
    Rect placed;
    getWindowRect(window, placed);
    int y = screen.y - placed.top;  // window coordinates
    switch (message) {
        case WM_NCLBUTTONDOWN: {
            if (s.disabled || s.hidden || !scrollable(s)) return true;
            Thumb t = thumbOf(s, bar);
            if (y >= t.top && y < t.top + t.height) {
                s.tracking = true;
                s.trackPos = s.pos;
                // Where inside the thumb it was grabbed; moves subtract this, so the thumb does
                // not jump to the pointer.
                s.grab = y - t.top;
                setCapture(window);
                return true;
            }
            // A press on the track only asks for a page; the thumb moves once the window answers
            // through setScrollInfo.
            notify(window, y < t.top ? SB_PAGEUP : SB_PAGEDOWN);
            notify(window, SB_ENDSCROLL);
            return true;
        }
        case WM_NCMOUSEMOVE: {
            if (!s.tracking) return true;
            Thumb t = thumbOf(s, bar);
            int room = std::max(1, bar.height() - t.height);
            int span = lastPosition(s) - s.min;
            int offset = std::clamp(y - s.grab - bar.top, 0, room);
            // The inverse of thumbOf, rounded to the nearest position by adding room / 2: with
            // room 180 and span 90, offset 91 gives (8190 + 90) / 180 = 46.
            int next = s.min + static_cast<int>((static_cast<long long>(offset) * span + room / 2) / room);
            if (next != s.trackPos) {
                s.trackPos = next;
                notify(window, SB_THUMBTRACK, next);
                redrawWindow(window, nullptr, RDW_FRAME);
            }
            return true;
        }
        case WM_NCLBUTTONUP: {
            if (!s.tracking) return true;
            // Copied before the messages go out, since a setScrollInfo call made while handling
            // them overwrites trackPos once tracking is off.
            int at = s.trackPos;
            s.tracking = false;
            if (getCapture() == window) releaseCapture();
            notify(window, SB_THUMBPOSITION, at);
            notify(window, SB_ENDSCROLL);
            redrawWindow(window, nullptr, RDW_FRAME);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace detail

int setScrollInfo(WindowHandle window, int bar, const ScrollInfo& info, bool redraw) {
    auto w = detail::find(window);
    if (!w || bar != SB_VERT) return 0;
    detail::ScrollBarState& s = w->vscroll;
    s.used = true;
    if (info.fMask & SIF_RANGE) s.min = info.nMin, s.max = std::max(info.nMin, info.nMax);
    if (info.fMask & SIF_PAGE) s.page = info.nPage;
    if (info.fMask & SIF_POS) s.pos = info.nPos;
    // Clamped even when no position was passed, because a new range or page can strand the old
    // one: position 90 in 0 to 99 becomes 70 when the page grows from 10 to 30.
    s.pos = std::clamp(s.pos, s.min, detail::lastPosition(s));
    // A drag in progress keeps its own position, so an update from the window does not pull the
    // thumb from under the pointer.
    if (!s.tracking) s.trackPos = s.pos;
    bool can = detail::scrollable(s);
    bool keep = (info.fMask & SIF_DISABLENOSCROLL) != 0;
    s.disabled = !can && keep;
    bool hide = !can && !keep;
    if (hide != s.hidden) {
        // Stored before WM_SIZE is sent: a handler that calls setScrollInfo again with the same
        // outcome then finds no change and does not recurse.
        s.hidden = hide;
        detail::recalcClient(w);
        sendMessage(window, WM_SIZE, 0, makeLong(w->clientRect.width(), w->clientRect.height()));
        invalidateRect(window, nullptr, true);
    }
    if (redraw) redrawWindow(window, nullptr, RDW_FRAME);
    return s.pos;
}

bool getScrollInfo(WindowHandle window, int bar, ScrollInfo& info) {
    auto w = detail::find(window);
    if (!w || bar != SB_VERT || !(w->style & WS_VSCROLL)) return false;
    const detail::ScrollBarState& s = w->vscroll;
    if (info.fMask & SIF_RANGE) info.nMin = s.min, info.nMax = s.max;
    if (info.fMask & SIF_PAGE) info.nPage = s.page;
    if (info.fMask & SIF_POS) info.nPos = s.pos;
    if (info.fMask & SIF_TRACKPOS) info.nTrackPos = s.tracking ? s.trackPos : s.pos;
    return true;
}

}  // namespace wl
