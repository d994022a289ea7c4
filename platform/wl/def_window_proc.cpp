// The default handling of messages, shared by every window class.

#include "platform/os/utf8_text.h"
#include "platform/wl/input.h"  // circle: an unanswered pointer request shows the arrow through the input layer
#include "platform/wl/scroll_bar.h"
#include "platform/wl/window.h"  // circle: windows fall back on this procedure, which uses the window functions
#include "platform/wl/wl_internal.h"  // circle: the default procedure works on the shared window registry

#include <algorithm>
#include <cstdlib>

namespace wl {

using detail::find;

// Looks up the window's record and answers from it; an unknown handle gives 0. Several messages
// that a child leaves unanswered (wheel, context menu, cursor, mouse activation) go on to its
// parent through sendMessage, so the parent's own procedure gets its chance first, and if that
// falls back here as well, the grandparent's. The default at the end of a case applies once nobody
// above has answered.
std::intptr_t defWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
    auto w = find(window);
    if (!w) return 0;
    bool child = !detail::isTopLevel(*w);
    switch (message) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CreateStruct*>(lParam);
            if (cs) w->text = cs->text;
            return 1;
        }
        case WM_NCCALCSIZE: {
            auto* r = reinterpret_cast<Rect*>(lParam);
            if (!r) return 0;
            int inset = 0;
            // WS_CAPTION is made of several bits and contains WS_BORDER, so it is compared with
            // its full mask; a non-zero test would take a plain border for a caption. A captioned
            // top-level window gets no border inset. A child with a border and a client edge is
            // inset by 1 + 2 = 3 pixels on the four sides.
            if ((w->style & WS_BORDER) && (child || (w->style & WS_CAPTION) != WS_CAPTION)) inset += 1;
            if (w->exStyle & WS_EX_CLIENTEDGE) inset += 2;
            if (w->exStyle & WS_EX_STATICEDGE) inset += 1;
            r->left += inset;
            r->top += inset;
            r->right -= inset;
            r->bottom -= inset;
            // The scroll bar strip comes off after the insets. The clamp keeps right from ending
            // up left of left in a window narrower than the bar.
            if ((w->style & WS_VSCROLL) && !w->vscroll.hidden)
                r->right = std::max(r->left, r->right - kVerticalScrollBarWidth);
            return 0;
        }
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            w->text = text ? text : "";
            // The backend is told only about top-level windows; the text of children and
            // message-only windows lives in the record alone.
            if (!child && !w->messageOnly) detail::backend().windowTextChanged(*w);
            return 1;
        }
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<std::string*>(lParam);
            if (out) *out = w->text;
            // The size counts UTF-8 bytes, while WM_GETTEXTLENGTH counts UTF-16 units: for the
            // text "é" the replies are 2 and 1.
            return static_cast<std::intptr_t>(w->text.size());
        }
        case WM_GETTEXTLENGTH:
            return static_cast<std::intptr_t>(utf8_text::utf16Length(w->text, utf8_text::Repair::eachSequence));
        case WM_SETFONT:
            w->font = static_cast<Font>(wParam);
            // The low word of lParam asks for a repaint at once; when it is 0 the new font shows
            // only when something else causes a paint.
            if (loWord(static_cast<std::uintptr_t>(lParam))) invalidateRect(window, nullptr, true);
            return 0;
        case WM_GETFONT:
            return static_cast<std::intptr_t>(w->font);
        case WM_ERASEBKGND: {
            // 0 tells the sender that nothing was erased, as for a class without a background
            // colour.
            if (!w->cls->info.hasBackground || !wParam) return 0;
            auto* dc = reinterpret_cast<Dc*>(wParam);
            dc->fillRect(Rect{0, 0, w->clientRect.width(), w->clientRect.height()}, w->cls->info.background);
            return 1;
        }
        case WM_NCPAINT: {
            bool border = (w->style & WS_BORDER) && (child || (w->style & WS_CAPTION) != WS_CAPTION);
            bool edge = (w->exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) != 0;
            bool bar = (w->style & WS_VSCROLL) && w->vscroll.used && !w->vscroll.hidden;
            if (!border && !edge && !bar) return 0;
            auto dc = getWindowDc(window);
            if (!dc) return 0;
            if (bar) {
                const detail::ScrollBarState& s = w->vscroll;
                // Both ends belong to the range, so min 0 and max 99 give 100 positions. A page of
                // 0 counts as 1.
                int all = s.max - s.min + 1, page = std::max(1, static_cast<int>(s.page));
                // During a thumb drag the bar is drawn at trackPos, which can differ from pos
                // until the owner accepts the new position. The result is counted from min.
                int at = (s.tracking ? s.trackPos : s.pos) - s.min;
                detail::paintVerticalScrollBar(*dc, detail::verticalScrollBarRect(*w), all, page, at, !s.disabled);
            }
            if (!border && !edge) return 0;
            // The frame is in window coordinates, from 0,0 to the full window size, because it
            // lies in the margin that WM_NCCALCSIZE took from the client area. A client edge adds
            // a second frame one pixel further in.
            Rect whole{0, 0, w->rect.width(), w->rect.height()};
            dc->frameRect(whole, rgb(0x64, 0x64, 0x64));
            if (w->exStyle & WS_EX_CLIENTEDGE) {
                dc->frameRect(Rect{1, 1, whole.right - 1, whole.bottom - 1}, rgb(0xA0, 0xA0, 0xA0));
            }
            return 0;
        }
        case WM_PAINT: {
            PaintStruct ps;
            beginPaint(window, ps);
            endPaint(window, ps);
            return 0;
        }
        case WM_CLOSE:
            // Dialogs do not reach this for WM_CLOSE: defDlgProc turns it into an IDCANCEL
            // command.
            destroyWindow(window);
            return 0;
        case WM_MOUSEACTIVATE:
            if (child && w->parent) {
                std::intptr_t answer = sendMessage(w->parent, WM_MOUSEACTIVATE, wParam, lParam);
                if (answer) return answer;
            }
            return MA_ACTIVATE;
        case WM_SETCURSOR:
            // The parent chooses first; without an answer the pointer is the arrow.
            if (child && w->parent && sendMessage(w->parent, WM_SETCURSOR, wParam, lParam)) return 1;
            if (loWord(static_cast<std::uintptr_t>(lParam)) == HTCLIENT) setCursor(PointerShape::arrow);
            return 0;
        case WM_MOUSEWHEEL:
            // A window with its own scroll bar scrolls three lines a notch.
            if ((w->style & WS_VSCROLL) && w->vscroll.used && !w->vscroll.disabled && !w->vscroll.hidden) {
                int delta = static_cast<std::int16_t>(hiWord(wParam));
                // A notch is 120, and a positive delta scrolls up: 120 gives -3, sent as three
                // SB_LINEUP, and -240 gives 6, sent as six SB_LINEDOWN. SB_ENDSCROLL closes the
                // run and is left out when no line was scrolled.
                int lines = delta * -3 / 120;
                for (int i = 0; i < std::abs(lines); ++i)
                    sendMessage(window, WM_VSCROLL, lines < 0 ? SB_LINEUP : SB_LINEDOWN, 0);
                if (lines) sendMessage(window, WM_VSCROLL, SB_ENDSCROLL, 0);
                return 0;
            }
            if (child && w->parent) return sendMessage(w->parent, message, wParam, lParam);
            return 0;
        case WM_MOUSEHWHEEL:
            if (child && w->parent) return sendMessage(w->parent, message, wParam, lParam);
            return 0;
        case WM_RBUTTONUP: {
            const Point at = clientToScreen(window, {static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lParam))),
                                                     static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lParam)))});
            // The halves are masked to 16 bits so that the sign of a negative x does not spill
            // into y: x = -5 and y = 2 pack as 0x0002FFFB.
            const auto packed = static_cast<std::intptr_t>((static_cast<std::uint32_t>(at.y & 0xFFFF) << 16) |
                                                           static_cast<std::uint32_t>(at.x & 0xFFFF));
            sendMessage(window, WM_CONTEXTMENU, window, packed);
            return 0;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // The -1 stands where the screen position would be and marks a request made from the
            // keyboard.
            if (wParam == VK_APPS || (wParam == VK_F10 && (getKeyState(VK_SHIFT) & 0x8000)))
                sendMessage(window, WM_CONTEXTMENU, window, -1);
            return 0;
        case WM_CONTEXTMENU:
            if (child && w->parent) return sendMessage(w->parent, message, wParam, lParam);
            return 0;
        case WM_NCLBUTTONDOWN:
        case WM_NCMOUSEMOVE:
        case WM_NCLBUTTONUP:
            if (wParam == HTVSCROLL)
                detail::scrollBarMouse(window, message, {xParam(lParam), yParam(lParam)});
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture to another window ends a thumb drag, after which WM_NCPAINT draws
            // the bar at pos again.
            if (static_cast<WindowHandle>(lParam) != window) w->vscroll.tracking = false;
            return 0;
        case WM_CHANGEUISTATE: {
            // The request climbs to the top-level window, whose state alone decides whether
            // anything is sent down.
            if (child && w->parent) return sendMessage(w->parent, WM_CHANGEUISTATE, wParam, lParam);
            std::uint32_t action = loWord(wParam), flags = hiWord(wParam);
            std::uint32_t next = w->uiState;
            if (action == UIS_SET) next |= flags;
            else if (action == UIS_CLEAR) next &= ~flags;
            // Only a real change goes out: clearing UISF_HIDEFOCUS a second time sends nothing.
            // UIS_INITIALIZE is passed down even when the bits stay the same, since children may
            // hold others.
            if (next != w->uiState || action == UIS_INITIALIZE) sendMessage(window, WM_UPDATEUISTATE, wParam, lParam);
            return 0;
        }
        case WM_UPDATEUISTATE: {
            std::uint32_t action = loWord(wParam), flags = hiWord(wParam);
            std::uint32_t before = w->uiState;
            if (action == UIS_SET) w->uiState |= flags;
            else if (action == UIS_CLEAR) w->uiState &= ~flags;
            else if (action == UIS_INITIALIZE) w->uiState |= UISF_HIDEFOCUS | UISF_HIDEACCEL;
            // Children that fall back here repeat this for their own children, so the update
            // spreads down the tree. A window repaints only if its own bits changed.
            for (WindowHandle c : childWindows(window)) sendMessage(c, WM_UPDATEUISTATE, wParam, lParam);
            if (before != w->uiState) invalidateRect(window, nullptr, false);
            return 0;
        }
        case WM_QUERYUISTATE:
            return w->uiState;
        case WM_SETREDRAW:
            w->redraw = wParam != 0;
            return 0;
        case WM_NCHITTEST:
            return 1;
        case WM_ACTIVATE:
            if (loWord(wParam) != WA_INACTIVE) {
                WindowHandle focus = getFocus();
                // A focus already on this window or inside it stays put, so activation does not
                // pull it away from a child.
                if (!focus || (focus != window && !isChild(window, focus))) setFocus(window);
            }
            return 0;
        case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
            // 0 names no brush, which leaves the colours to the sender; defDlgProc checks the
            // reply with isBrush and otherwise fills with its own grey.
            return 0;
        default:
            return 0;
    }
}

}  // namespace wl
