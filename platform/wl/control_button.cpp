// "Button" (push, default push, check box, radio, group box, owner draw) and "Static".

#include "platform/wl/control_support.h"
#include "platform/wl/input.h"

#include <algorithm>
#include <memory>

namespace wl::detail {
namespace {

// Per-window state, created in WM_NCCREATE and deleted in WM_NCDESTROY. pushed is the pressed
// look; tracking and spaceDown record whether the mouse or the space bar began the press.
struct ButtonState {
    std::uintptr_t check = BST_UNCHECKED;
    bool pushed = false, hot = false, spaceDown = false, tracking = false;
};

// Null before WM_NCCREATE has stored the state, which is why callers test the result.
ButtonState* buttonOf(WindowHandle w) { return reinterpret_cast<ButtonState*>(getProp(w, "WlButton")); }
// The type is a number in the masked bits, not a set of flags, so it is compared with ==.
std::uint32_t typeOf(WindowHandle w) { return static_cast<std::uint32_t>(getWindowLong(w, GWL_STYLE)) & BS_TYPEMASK; }
bool isPush(std::uint32_t t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON; }
bool isRadio(std::uint32_t t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

void paintButton(WindowHandle w, Dc& dc) {
    ButtonState* s = buttonOf(w);
    Rect client;
    getClientRect(w, client);
    std::uint32_t type = typeOf(w);
    bool enabled = isWindowEnabled(w);
    bool focused = getFocus() == w;
    Colour back = askColours(w, isPush(type) || type == BS_OWNERDRAW ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC, dc,
                             rgb(0xF0, 0xF0, 0xF0));
    dc.selectFont(controlFontOf(w));
    // Owner-drawn buttons leave all drawing, background included, to the parent. It must finish
    // with the structure inside WM_DRAWITEM, as dis is a local.
    if (type == BS_OWNERDRAW) {
        DrawItemStruct dis;
        dis.ctlType = ODT_BUTTON;
        dis.ctlId = static_cast<std::uint32_t>(getDlgCtrlID(w));
        dis.itemAction = 1;
        dis.itemState = (s && s->pushed ? ODS_SELECTED : 0) | (focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED) |
                        (s && s->hot ? ODS_HOTLIGHT : 0);
        dis.hwndItem = w;
        dis.hDC = &dc;
        dis.rcItem = client;
        sendMessage(getParent(w), WM_DRAWITEM, dis.ctlId, reinterpret_cast<std::intptr_t>(&dis));
        return;
    }
    dc.fillRect(client, back);
    NmCustomDraw cd;
    cd.hdr = {w, static_cast<std::uintptr_t>(getDlgCtrlID(w)), NM_CUSTOMDRAW};
    cd.dwDrawStage = CDDS_PREPAINT;
    cd.hdc = &dc;
    cd.rc = client;
    cd.uItemState = (s && s->pushed ? CDIS_SELECTED : 0) | (enabled ? 0 : CDIS_DISABLED) | (focused ? CDIS_FOCUS : 0) |
                    (s && s->hot ? CDIS_HOT : 0);
    // The parent may draw the button itself and answer CDRF_SKIPDEFAULT; the background is already
    // filled by then. Group boxes do not ask.
    if (type != BS_GROUPBOX) {
        std::intptr_t answer = sendMessage(getParent(w), WM_NOTIFY, cd.hdr.idFrom, reinterpret_cast<std::intptr_t>(&cd));
        if (answer & CDRF_SKIPDEFAULT) return;
    }
    // The plain look.
    std::string text = getWindowText(w);
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(enabled ? 0 : rgb(0x80, 0x80, 0x80));
    if (isPush(type)) {
        dc.fillRect(client, s && s->pushed ? rgb(0xCC, 0xE4, 0xF7) : rgb(0xE1, 0xE1, 0xE1));
        dc.frameRect(client, type == BS_DEFPUSHBUTTON ? rgb(0x00, 0x78, 0xD7) : rgb(0xAD, 0xAD, 0xAD));
        Rect r = client;
        dc.drawText(text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    } else if (type == BS_GROUPBOX) {
        Rect r{8, 0, client.right - 8, 16};
        dc.drawText(text, r, DT_SINGLELINE);
        dc.frameRect({0, 8, client.right, client.bottom}, rgb(0xDC, 0xDC, 0xDC));
    } else {
        int box = 13;
        // Centres the 13-pixel box vertically: a client height of 21 gives a top of 4 and a bottom
        // of 17.
        Rect b{0, (client.height() - box) / 2, box, (client.height() - box) / 2 + box};
        dc.fillRect(b, rgb(0xFF, 0xFF, 0xFF));
        dc.frameRect(b, rgb(0x33, 0x33, 0x33));
        // Any non-zero check fills the inner 7 by 7 pixels, so the checked and third states look
        // alike.
        if (s && s->check) dc.fillRect({b.left + 3, b.top + 3, b.right - 3, b.bottom - 3}, rgb(0x33, 0x33, 0x33));
        Rect r{box + 4, 0, client.right, client.bottom};
        dc.drawText(text, r, DT_VCENTER | DT_SINGLELINE);
    }
}

// Carries out a completed press for the mouse, the space bar and BM_CLICK alike. Automatic types
// change their check first, so the parent's BN_CLICKED handler already reads the new state; the
// other types only notify and leave the check to the parent.
void click(WindowHandle w) {
    ButtonState* s = buttonOf(w);
    std::uint32_t type = typeOf(w);
    if (s && (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE)) {
        // Three states step 0, 1, 2 and back to 0; a two-state box turns 0 into 1 and anything
        // else into 0.
        s->check = type == BS_AUTO3STATE ? (s->check + 1) % 3 : !s->check;
        invalidateRect(w, nullptr, false);
    } else if (s && type == BS_AUTORADIOBUTTON) {
        // Clears the other automatic radio buttons of the group.
        WindowHandle parent = getParent(w);
        std::vector<WindowHandle> siblings = childWindows(parent);
        auto it = std::find(siblings.begin(), siblings.end(), w);
        std::size_t i = static_cast<std::size_t>(it - siblings.begin());
        // Walks back to the nearest sibling with WS_GROUP, or to the first child, to find where
        // the group begins. With children A (WS_GROUP), B, C and D (WS_GROUP), a click on C starts
        // at A, and the loop below stops at D.
        std::size_t start = i;
        while (start > 0 && !(getWindowLong(siblings[start], GWL_STYLE) & WS_GROUP)) --start;
        for (std::size_t j = start; j < siblings.size(); ++j) {
            // The test j > start lets the group's own first member through, as it normally carries
            // WS_GROUP itself.
            if (j > start && (getWindowLong(siblings[j], GWL_STYLE) & WS_GROUP)) break;
            // The type bits mean something else in other window classes, so the class name is
            // checked as well.
            if (siblings[j] != w && typeOf(siblings[j]) == BS_AUTORADIOBUTTON && getClassName(siblings[j]) == "Button")
                sendMessage(siblings[j], BM_SETCHECK, BST_UNCHECKED, 0);
        }
        s->check = BST_CHECKED;
        invalidateRect(w, nullptr, false);
    }
    // Nothing uses s after this, since the parent's handler may destroy the button and its state.
    notifyParent(w, BN_CLICKED);
}

std::intptr_t buttonProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ButtonState* s = buttonOf(w);
    switch (m) {
        case WM_NCCREATE:
            setProp(w, "WlButton", reinterpret_cast<std::intptr_t>(new ButtonState));
            return defWindowProc(w, m, wp, lp);
        case WM_NCDESTROY:
            delete s;
            removeProp(w, "WlButton");
            return 0;
        case WM_PAINT:
            paintControl(w, paintButton);
            return 0;
        case WM_PRINTCLIENT:
            if (wp) paintButton(w, *reinterpret_cast<Dc*>(wp));
            return 0;
        // Reports the erase as done, because painting covers the background itself.
        case WM_ERASEBKGND:
            return 1;
        // Tells dialog navigation which buttons can act as the default, which are radio buttons,
        // and that a group box counts as static text.
        case WM_GETDLGCODE: {
            std::uint32_t t = typeOf(w);
            if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (t == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (isRadio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            if (t == BS_GROUPBOX) return DLGC_STATIC;
            return DLGC_BUTTON;
        }
        case BM_GETCHECK:
            return s ? static_cast<std::intptr_t>(s->check) : 0;
        case BM_SETCHECK:
            // Sends no BN_CLICKED, so a parent can set checks from its click handler without
            // looping. An unchanged value causes no repaint.
            if (s && s->check != wp) {
                s->check = wp;
                invalidateRect(w, nullptr, false);
            }
            return 0;
        case BM_GETSTATE:
            return s ? static_cast<std::intptr_t>(s->check | (s->pushed ? BST_PUSHED : 0) | (getFocus() == w ? BST_FOCUS : 0) |
                                                  (s->hot ? BST_HOT : 0))
                     : 0;
        case BM_SETSTATE:
            // Changes the pressed look without starting a press.
            if (s) s->pushed = wp != 0, invalidateRect(w, nullptr, false);
            return 0;
        case BM_SETSTYLE: {
            std::intptr_t style = getWindowLong(w, GWL_STYLE);
            // Only the low 16 bits, the button's own styles, are replaced; window styles such as
            // WS_VISIBLE and WS_GROUP stay. For example, 0x50010000 with wp 1 becomes 0x50010001.
            setWindowLong(w, GWL_STYLE, (style & ~static_cast<std::intptr_t>(0xFFFF)) | static_cast<std::intptr_t>(wp & 0xFFFF));
            if (lp) invalidateRect(w, nullptr, false);
            return 0;
        }
        case BM_CLICK:
            click(w);
            return 0;
        case WM_LBUTTONDOWN:
        // With CS_DBLCLKS the second of two quick presses arrives as this message; treating it as
        // a press keeps fast clicking from losing clicks.
        case WM_LBUTTONDBLCLK:
            if (!s) return 0;
            setFocus(w);
            // Capture brings the release here even when the pointer has left the button.
            setCapture(w);
            s->pushed = s->tracking = true;
            invalidateRect(w, nullptr, false);
            return 0;
        case WM_MOUSEMOVE: {
            if (!s) return 0;
            Rect client;
            getClientRect(w, client);
            bool inside = client.contains({xParam(lp), yParam(lp)});
            if (!s->hot && inside) {
                s->hot = true;
                // WM_MOUSELEAVE comes only on request, and it is what clears hot.
                trackMouseLeave(w);
                invalidateRect(w, nullptr, false);
            }
            // Dragging off a held button lifts it and dragging back presses it again, so at
            // release time pushed tells whether to click.
            if (s->tracking && getCapture() == w && s->pushed != inside) {
                s->pushed = inside;
                invalidateRect(w, nullptr, false);
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            if (s && s->hot) s->hot = false, invalidateRect(w, nullptr, false);
            return 0;
        case WM_LBUTTONUP:
            if (!s) return 0;
            if (s->tracking) {
                bool was = s->pushed;
                // Cleared before releaseCapture, so that a WM_CAPTURECHANGED caused by it finds no
                // tracking and does nothing. The saved value decides the click: a release outside
                // the button gives none.
                s->pushed = s->tracking = false;
                releaseCapture();
                invalidateRect(w, nullptr, false);
                if (was) click(w);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture in mid-press cancels the press without a click.
            if (s && s->tracking) s->tracking = s->pushed = false, invalidateRect(w, nullptr, false);
            return 0;
        case WM_KEYDOWN:
            // A held key repeats WM_KEYDOWN; spaceDown lets only the first one through, and the
            // click waits for the key to come up.
            if (s && wp == VK_SPACE && !s->spaceDown) {
                s->spaceDown = s->pushed = true;
                invalidateRect(w, nullptr, false);
            }
            return 0;
        case WM_KEYUP:
            if (s && wp == VK_SPACE && s->spaceDown) {
                s->spaceDown = s->pushed = false;
                invalidateRect(w, nullptr, false);
                click(w);
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // Drops a space bar press, so a key-up that arrives after the focus has moved away and
            // back does not click.
            if (s && m == WM_KILLFOCUS) s->spaceDown = s->pushed = false;
            invalidateRect(w, nullptr, false);
            return 0;
        case WM_SETTEXT: {
            // The default handler must store the new text first, because paintButton reads it back
            // through getWindowText.
            std::intptr_t r = defWindowProc(w, m, wp, lp);
            invalidateRect(w, nullptr, true);
            return r;
        }
        case WM_ENABLE:
            invalidateRect(w, nullptr, true);
            return 0;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

// Works from the window's style, text and enabled flag alone, which is why staticProc allocates no
// state.
void paintStatic(WindowHandle w, Dc& dc) {
    Rect client;
    getClientRect(w, client);
    std::uint32_t style = static_cast<std::uint32_t>(getWindowLong(w, GWL_STYLE));
    dc.selectFont(controlFontOf(w));
    if ((style & SS_TYPEMASK) == SS_OWNERDRAW) {
        DrawItemStruct dis;
        dis.ctlType = ODT_STATIC;
        dis.ctlId = static_cast<std::uint32_t>(getDlgCtrlID(w));
        dis.itemAction = 1;
        dis.itemState = isWindowEnabled(w) ? 0 : ODS_DISABLED;
        dis.hwndItem = w;
        dis.hDC = &dc;
        dis.rcItem = client;
        sendMessage(getParent(w), WM_DRAWITEM, dis.ctlId, reinterpret_cast<std::intptr_t>(&dis));
        return;
    }
    // Set before askColours, so that a text colour chosen there stays in force.
    dc.setTextColor(isWindowEnabled(w) ? 0 : rgb(0x6D, 0x6D, 0x6D));
    dc.setBkMode(OPAQUE);
    Colour back = askColours(w, WM_CTLCOLORSTATIC, dc, rgb(0xF0, 0xF0, 0xF0));
    dc.fillRect(client, back);
    // Set again after askColours, so the text lies on the fill without a background box of its
    // own.
    dc.setBkMode(TRANSPARENT);
    std::uint32_t format = 0;
    std::uint32_t align = style & SS_TYPEMASK;
    if (align == SS_CENTER) format |= DT_CENTER;
    else if (align == SS_RIGHT) format |= DT_RIGHT;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // Vertical centring applies to a single line only, so SS_CENTERIMAGE gives up word wrapping.
    if (style & SS_CENTERIMAGE) format |= DT_VCENTER | DT_SINGLELINE;
    else format |= DT_WORDBREAK;
    if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS | DT_SINGLELINE;
    Rect r = client;
    dc.drawText(getWindowText(w), r, format);
}

std::intptr_t staticProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    switch (m) {
        case WM_PAINT:
            paintControl(w, paintStatic);
            return 0;
        case WM_PRINTCLIENT:
            if (wp) paintStatic(w, *reinterpret_cast<Dc*>(wp));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCHITTEST:
            return -1;  // transparent to the pointer
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_SETTEXT: {
            std::intptr_t r = defWindowProc(w, m, wp, lp);
            invalidateRect(w, nullptr, true);
            return r;
        }
        case WM_ENABLE:
            invalidateRect(w, nullptr, true);
            return 0;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

bool registerButtonClass() {
    WindowClass c;
    c.name = "Button";
    c.procedure = buttonProc;
    c.style = CS_DBLCLKS;
    // If registration fails because the name is already taken, the second test still reports
    // success, so repeated calls are harmless.
    return registerClass(c) || isClassRegistered("Button");
}

bool registerStaticClass() {
    WindowClass c;
    c.name = "Static";
    c.procedure = staticProc;
    return registerClass(c) || isClassRegistered("Static");
}

}  // namespace wl::detail
