/*
 * Builds dialogs from templates of 16-bit words and runs them, keeping one record per dialog in a
 * map keyed by window handle. Messages reach defDlgProc, which asks the program's DlgProc first
 * and supplies the default when that returns 0; WM_NCDESTROY removes the record. The modal loop
 * passes queued messages through isDialogMessage before dispatching them, and leaves once
 * endDialog has marked the record or the record is gone. A focus observer, installed with the
 * window class, restyles push buttons as the focus moves. A pointer to a record must be looked up
 * again after any call that may destroy the dialog.
 */
#include "platform/wl/dialog.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/wl_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace wl {
namespace {

// State kept from creation to WM_NCDESTROY. The record owns font, which defDlgProc deletes there.
struct DialogExtra {
    DlgProc proc = nullptr;
    int defId = IDOK;
    // Tells an id set by DM_SETDEFID from the initial IDOK. Until one is set DM_GETDEFID answers
    // 0, and Enter falls back on IDOK.
    bool hasDefId = false;
    bool ended = false;
    std::intptr_t result = 0;
    // Pixel size of 4 horizontal and 8 vertical dialog units. These values stand when the template
    // names no font.
    int baseX = 6, baseY = 13;
    Font font = 0;
    // The child that had the focus when the dialog was deactivated. It may be destroyed in the
    // meantime, so WM_ACTIVATE checks it with isWindow before use.
    WindowHandle savedFocus = 0;
};
float g_dialogFontScale = 1.0f;

// Map nodes do not move, so a record's address survives the creation or end of other dialogs,
// nested ones included; only erasing its own entry invalidates it.
std::map<WindowHandle, DialogExtra>& extras() {
    static std::map<WindowHandle, DialogExtra> m;
    return m;
}
DialogExtra* extraOf(WindowHandle dialog) {
    auto it = extras().find(dialog);
    return it == extras().end() ? nullptr : &it->second;
}

bool isDialogClass(WindowHandle w) { return getClassName(w) == "#32770"; }

// The search starts at the window itself, so a dialog yields itself and a control in a nested
// dialog yields the innermost one. 0 gives 0.
WindowHandle dialogOf(WindowHandle control) {
    for (WindowHandle w = control; w; w = getParent(w))
        if (isDialogClass(w)) return w;
    return 0;
}

// With a message, the control can decide by the very key that is pending; with null it describes
// itself in general.
std::intptr_t dlgCode(WindowHandle w, const Message* m) {
    return sendMessage(w, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<std::intptr_t>(m));
}

bool isPushButton(WindowHandle w) {
    return (dlgCode(w, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// Appends the tab stops depth first in child order, which is the order Tab follows. A hidden or
// disabled container is skipped along with everything in it.
void collectTabStops(WindowHandle parent, std::vector<WindowHandle>& out) {
    for (WindowHandle c : childWindows(parent)) {
        // The WS_VISIBLE style, so that a dialog still hidden at WM_INITDIALOG has tab stops.
        if (!(getWindowLong(c, GWL_STYLE) & WS_VISIBLE) || !isWindowEnabled(c)) continue;
        std::intptr_t style = getWindowLong(c, GWL_STYLE), ex = getWindowLong(c, GWL_EXSTYLE);
        // A container that is not a tab stop itself is replaced by the stops inside it. One that
        // also has WS_TABSTOP counts as a single stop and is not entered.
        if ((ex & WS_EX_CONTROLPARENT) && !(style & WS_TABSTOP)) {
            collectTabStops(c, out);
            continue;
        }
        if (style & WS_TABSTOP) out.push_back(c);
    }
}

// Gives the default look to the focused push button or, when the focus is elsewhere, to the button
// with the default id, and takes it from the others.
void updateDefaultButtons(WindowHandle dialog, WindowHandle focus) {
    DialogExtra* extra = extraOf(dialog);
    WindowHandle target = 0;
    if (focus && isPushButton(focus) && dialogOf(focus) == dialog) target = focus;
    else if (extra) target = getDlgItem(dialog, extra->defId);
    for (WindowHandle c : descendantWindows(dialog)) {
        if (!isPushButton(c)) continue;
        bool isDef = (dlgCode(c, nullptr) & DLGC_DEFPUSHBUTTON) != 0;
        bool wantDef = c == target;
        // Only buttons whose look must change get BM_SETSTYLE, as the 1 makes them redraw.
        if (isDef != wantDef) sendMessage(c, BM_SETSTYLE, wantDef ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 1);
    }
}

// A move inside one dialog needs one update. When the focus leaves a dialog, that dialog is
// updated with no focus, which returns the default look to its default id. The old dialog may be
// in the middle of destruction, hence isWindow.
void focusObserver(WindowHandle oldFocus, WindowHandle newFocus) {
    WindowHandle d = dialogOf(newFocus);
    if (d) updateDefaultButtons(d, newFocus);
    WindowHandle od = dialogOf(oldFocus);
    if (od && od != d && isWindow(od)) updateDefaultButtons(od, 0);
}

void focusControl(WindowHandle control) {
    if (!control) return;
    // Controls that report DLGC_HASSETSEL have their whole text selected (0 to -1), so typing
    // replaces it.
    if (dlgCode(control, nullptr) & DLGC_HASSETSEL) sendMessage(control, EM_SETSEL, 0, -1);
    setFocus(control);
}

// Template reading.
struct Reader {
    const std::uint16_t* base;
    // Counts 16-bit words, not bytes.
    std::size_t at = 0;
    std::uint16_t word() { return base[at++]; }
    std::uint32_t dword() {
        // The low half comes first. It is read in its own statement because C++ does not fix which
        // operand of | is evaluated first, and both reads advance the position.
        std::uint32_t lo = word();
        return lo | (static_cast<std::uint32_t>(word()) << 16);
    }
    std::string string() {
        std::u16string s;
        while (std::uint16_t c = word()) s.push_back(static_cast<char16_t>(c));
        return utf8_text::fromUtf16(s);
    }
    // A name or an ordinal (0xFFFF then the number).
    std::string nameOrOrdinal(int* ordinal) {
        if (base[at] == 0xFFFF) {
            ++at;
            *ordinal = word();
            return {};
        }
        *ordinal = -1;
        return string();
    }
    // An even word index is a multiple of four bytes from the template's start: index 13 (byte 26)
    // moves to 14 (byte 28).
    void alignDword() {
        if (at % 2) ++at;
    }
};

std::string atomClass(int atom) {
    switch (atom) {
        case 0x80: return "Button";
        case 0x81: return "Edit";
        case 0x82: return "Static";
        case 0x83: return "ListBox";
        case 0x84: return "ScrollBar";
        case 0x85: return "ComboBox";
        default: return {};
    }
}

// Centres on a visible owner, or else on the work area where the dialog lies, then keeps the
// result inside the work area around that centre. An owner from 100 to 500 and a dialog 200 wide
// give x = (600 - 200) / 2 = 200.
void centreOn(WindowHandle dialog, WindowHandle owner) {
    Rect r;
    getWindowRect(dialog, r);
    Rect ref;
    if (owner && isWindowVisible(owner)) getWindowRect(owner, ref);
    else ref = workAreaAt({r.left, r.top});
    Rect work = workAreaAt({(ref.left + ref.right) / 2, (ref.top + ref.bottom) / 2});
    int x = (ref.left + ref.right - r.width()) / 2, y = (ref.top + ref.bottom - r.height()) / 2;
    // The inner max stops the upper limit from falling below the left edge. A dialog 1200 wide in
    // a work area from 0 to 1000 gets the limit max(0, -200) = 0, so its left side stays visible.
    x = std::min(std::max(x, work.left), std::max(work.left, work.right - r.width()));
    y = std::min(std::max(y, work.top), std::max(work.top, work.bottom - r.height()));
    setWindowPos(dialog, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The static initialiser runs once, on the first dialog, and its outcome is kept, a failed
// registration included.
bool registerDialogClass() {
    static bool ok = [] {
        detail::setFocusObserver(focusObserver);
        WindowClass c;
        c.name = "#32770";
        c.procedure = defDlgProc;
        return registerClass(c);
    }();
    return ok;
}

}  // namespace

std::intptr_t defDlgProc(WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    DialogExtra* extra = extraOf(dialog);
    DlgProc proc = extra ? extra->proc : nullptr;
    // The last message: the program's procedure still sees it with the record in place, then the
    // font and the record go. Its reply is returned, not that of defWindowProc.
    if (message == WM_NCDESTROY) {
        std::intptr_t r = proc ? proc(dialog, message, wParam, lParam) : 0;
        if (extra && extra->font) deleteFont(extra->font);
        extras().erase(dialog);
        defWindowProc(dialog, message, wParam, lParam);
        return r;
    }
    if (proc) {
        // Cleared before the call so that a procedure that returns non-zero without setting a
        // result answers 0, not the value of an earlier message.
        setWindowLong(dialog, DWLP_MSGRESULT, 0);
        std::intptr_t r = proc(dialog, message, wParam, lParam);
        switch (message) {
            case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_INITDIALOG:
                // For these messages the return value is itself the answer (a brush, or whether to
                // set the focus), so DWLP_MSGRESULT is not consulted.
                if (r) return r;
                break;
            default:
                if (r) return getWindowLong(dialog, DWLP_MSGRESULT);
                break;
        }
        // The procedure may have destroyed the dialog and with it the record, so the earlier
        // pointer cannot be used below.
        extra = extraOf(dialog);
    }
    switch (message) {
        case WM_CLOSE: {
            WindowHandle cancel = getDlgItem(dialog, IDCANCEL);
            // A disabled Cancel button blocks closing. Without such a button the command is still
            // sent, with 0 as its control.
            if (cancel && !isWindowEnabled(cancel)) return 0;
            sendMessage(dialog, WM_COMMAND, makeLong(IDCANCEL, BN_CLICKED), static_cast<std::intptr_t>(cancel));
            return 0;
        }
        case DM_GETDEFID:
            // The id travels in the low word and the flag in the high word; isDialogMessage takes
            // them apart when Enter is pressed.
            if (extra && extra->hasDefId) return makeLong(static_cast<std::uint32_t>(extra->defId), DC_HASDEFID);
            return 0;
        case DM_SETDEFID:
            if (extra) {
                extra->defId = static_cast<int>(wParam);
                extra->hasDefId = true;
                WindowHandle focus = getFocus();
                updateDefaultButtons(dialog, dialogOf(focus) == dialog ? focus : 0);
            }
            return 1;
        case WM_NEXTDLGCTL: {
            // A non-zero lParam means that wParam is the control to focus. With 0, wParam is a
            // direction, non-zero for the previous tab stop.
            WindowHandle target = lParam ? static_cast<WindowHandle>(wParam)
                                         : getNextDlgTabItem(dialog, getFocus(), wParam != 0);
            focusControl(target);
            return 0;
        }
        case WM_ERASEBKGND: {
            auto* dc = reinterpret_cast<Dc*>(wParam);
            if (!dc) return 0;
            // The dialog asks itself, so the program's procedure can choose the brush; without one
            // the grey below is used.
            std::intptr_t brush = sendMessage(dialog, WM_CTLCOLORDLG, wParam, static_cast<std::intptr_t>(dialog));
            Rect client;
            getClientRect(dialog, client);
            dc->fillRect(client, isBrush(brush) ? brushColour(brush) : rgb(0xF0, 0xF0, 0xF0));
            return 1;
        }
        case WM_ACTIVATE:
            if (!extra) break;
            if (loWord(wParam) == WA_INACTIVE) {
                WindowHandle focus = getFocus();
                if (focus && isChild(dialog, focus)) extra->savedFocus = focus;
            } else {
                // A focus already inside the dialog is left alone. Otherwise the order is the
                // saved control, the first tab stop, then the dialog itself, so that keys still
                // arrive in a dialog without controls.
                WindowHandle target = extra->savedFocus && isWindow(extra->savedFocus) ? extra->savedFocus : 0;
                WindowHandle focus = getFocus();
                if (focus && isChild(dialog, focus)) return 0;
                if (!target) target = getNextDlgTabItem(dialog, 0, false);
                if (target) setFocus(target);
                else setFocus(dialog);
            }
            return 0;
        case WM_GETDLGCODE:
            return 0;
        default:
            break;
    }
    return defWindowProc(dialog, message, wParam, lParam);
}

// Zero, negative and NaN scales fail the comparison and give 1.
void setDialogFontScale(float scale) { g_dialogFontScale = scale > 0 ? scale : 1.0f; }
float dialogFontScale() { return g_dialogFontScale; }

// Reads the header, measures the font to get the dialog units, creates the dialog hidden, then its
// controls, and sends WM_INITDIALOG before showing anything. Since the reader only moves forward,
// fields must be read in template order even when their value is not used.
WindowHandle createDialogIndirectParam(const std::uint16_t* t, WindowHandle owner, DlgProc proc, std::intptr_t param) {
    if (!t || !registerDialogClass()) return 0;
    registerStandardControls();
    Reader r{t};
    std::uint32_t style = r.dword();
    std::uint32_t exStyle = r.dword();
    int count = r.word();
    int x = static_cast<std::int16_t>(r.word()), y = static_cast<std::int16_t>(r.word());
    int cx = static_cast<std::int16_t>(r.word()), cy = static_cast<std::int16_t>(r.word());
    int ordinal;
    r.nameOrOrdinal(&ordinal);  // menu
    std::string cls = r.nameOrOrdinal(&ordinal);
    std::string title = r.string();
    Font font = 0;
    DialogExtra extra;
    extra.proc = proc;
    if (style & DS_SETFONT) {
        int points = r.word();
        std::string face = r.string();
        LogFont lf;
        // A negative height asks for the character height without the internal leading. 8 points
        // at 96 DPI and scale 1 give 10.67, rounded to -11; scale 1.5 gives -16.
        lf.height = -static_cast<int>(std::lround(points * systemDpi() * g_dialogFontScale / 72.0));
        lf.face = face;
        font = createFont(lf);
        // The bitmap is never shown; it only provides a drawing context to measure text with.
        Bitmap scratch(1, 1);
        Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
        dc.selectFont(font);
        Size abc = dc.textExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The text has 52 letters, so cx / 26 is twice the average width, and adding 1 before
        // halving rounds it: 338 pixels give 13, then 7.
        extra.baseX = (abc.cx / 26 + 1) / 2;
        extra.baseY = dc.textMetrics().height;
    }
    extra.font = font;
    auto px = [&](int v, bool horizontal) {
        // Multiplying before dividing keeps the precision: with the base 6 by 13, 50 units across
        // are 300 / 4 = 75 pixels and 14 down are 182 / 8 = 22. mapDialogRect must use the same
        // formula.
        return horizontal ? v * extra.baseX / 4 : v * extra.baseY / 8;
    };
    // WS_VISIBLE is held back so that the dialog appears only when its controls exist and
    // WM_INITDIALOG has run.
    std::uint32_t windowStyle = style & ~(WS_VISIBLE | DS_SETFONT | DS_MODALFRAME | DS_CENTER);
    bool child = (style & WS_CHILD) != 0;
    Point origin{px(x, true), px(y, false)};
    // The template position of a popup is relative to the owner's client area, while a child keeps
    // its parent's coordinates.
    if (!child && owner) origin = clientToScreen(owner, origin);
    // The dialog's state must exist before its first message arrives.
    WindowHandle dialog = createWindowEx(exStyle | WS_EX_CONTROLPARENT, cls.empty() ? "#32770" : cls, title,
                                         windowStyle, origin.x, origin.y, px(cx, true), px(cy, false), owner, 0, param);
    if (!dialog) {
        // No record holds the font yet, so it is deleted by hand.
        if (font) deleteFont(font);
        return 0;
    }
    extras()[dialog] = extra;
    if (font) sendMessage(dialog, WM_SETFONT, font, 0);
    for (int i = 0; i < count; ++i) {
        r.alignDword();
        std::uint32_t itemStyle = r.dword();
        std::uint32_t itemEx = r.dword();
        int ix = static_cast<std::int16_t>(r.word()), iy = static_cast<std::int16_t>(r.word());
        int icx = static_cast<std::int16_t>(r.word()), icy = static_cast<std::int16_t>(r.word());
        int id = r.word();
        int atom;
        std::string itemClass = r.nameOrOrdinal(&atom);
        if (atom >= 0) itemClass = atomClass(atom);
        int textOrdinal;
        std::string text = r.nameOrOrdinal(&textOrdinal);
        int extraBytes = r.word();
        // The count is in bytes and is rounded up to whole words: 3 bytes skip 2 words.
        r.at += static_cast<std::size_t>((extraBytes + 1) / 2);
        WindowHandle control = createWindowEx(itemEx, itemClass, text, itemStyle | WS_CHILD, px(ix, true), px(iy, false),
                                              px(icx, true), px(icy, false), dialog, id);
        if (!control) {
            // The record owns the font by now, so destroying the dialog also deletes it through
            // WM_NCDESTROY.
            destroyWindow(dialog);
            return 0;
        }
        if (font) sendMessage(control, WM_SETFONT, font, 0);
    }
    if (style & DS_CENTER) centreOn(dialog, owner);
    WindowHandle first = getNextDlgTabItem(dialog, 0, false);
    // A non-zero reply asks for the focus to be set here; 0 keeps whatever focus the handler
    // chose. The first tab stop is looked up again because the handler may have hidden, disabled
    // or added controls, or destroyed the dialog.
    if (sendMessage(dialog, WM_INITDIALOG, first, param) && isWindow(dialog)) {
        first = getNextDlgTabItem(dialog, 0, false);
        if (first) focusControl(first);
    }
    if (!isWindow(dialog)) return 0;
    if (style & WS_VISIBLE) showWindow(dialog, SW_SHOW);
    return dialog;
}

std::intptr_t dialogBoxIndirectParam(const std::uint16_t* t, WindowHandle owner, DlgProc proc, std::intptr_t param) {
    // The dialog disables the owner's top-level window: a child given as the owner stands for it.
    const WindowHandle disabled = owner && isWindow(owner) ? getAncestor(owner, GA_ROOT) : 0;
    // Remembers whether this call did the disabling. A nested dialog with the same owner finds it
    // disabled already and must not enable it while the outer one runs.
    bool reEnable = disabled && isWindowEnabled(disabled);
    if (reEnable) enableWindow(disabled, false);
    WindowHandle dialog = createDialogIndirectParam(t, owner, proc, param);
    if (!dialog) {
        if (reEnable) enableWindow(disabled, true);
        return -1;
    }
    bool quit = false;
    int quitCode = 0;
    bool shown = isWindowVisible(dialog);
    for (;;) {
        // Looked up in each round, since a handled message may have ended or destroyed the dialog.
        // If endDialog was called during WM_INITDIALOG, the loop stops here before the dialog is
        // shown.
        DialogExtra* extra = extraOf(dialog);
        if (!extra || extra->ended) break;
        Message m;
        if (!peekMessage(m, true)) {
            // A dialog created hidden is shown when the queue first runs empty. The loop then
            // polls again before waiting, as showing may have queued messages.
            if (!shown) {
                shown = true;
                showWindow(dialog, SW_SHOW);
                continue;
            }
            waitForInput(std::chrono::milliseconds(-1));
            continue;
        }
        if (m.message == WM_QUIT) {
            quit = true;
            quitCode = static_cast<int>(m.wParam);
            break;
        }
        if (!isDialogMessage(dialog, m)) {
            translateMessage(m);
            dispatchMessage(m);
        }
    }
    DialogExtra* extra = extraOf(dialog);
    // Read before destroyWindow, which erases the record. A dialog that was destroyed without
    // endDialog gives 0.
    std::intptr_t result = extra && extra->ended && !quit ? extra->result : 0;
    // The owner is enabled before the dialog disappears, because a disabled window cannot take
    // over the activation.
    if (reEnable && isWindow(disabled)) enableWindow(disabled, true);
    if (isWindow(dialog)) {
        showWindow(dialog, SW_HIDE);
        destroyWindow(dialog);
    }
    if (owner && isWindow(owner) && isWindowVisible(owner)) setActiveWindow(getAncestor(owner, GA_ROOT));
    // This loop took the WM_QUIT out of the queue, so it is posted again for the loop outside.
    if (quit) postQuitMessage(quitCode);
    return result;
}

// Only marks the record; the modal loop hides and destroys the window afterwards. Returns false
// for a window without a record.
bool endDialog(WindowHandle dialog, std::intptr_t result) {
    DialogExtra* extra = extraOf(dialog);
    if (!extra) return false;
    extra->ended = true;
    extra->result = result;
    // The loop tests the flag only at the start of a round, so it must be woken if it is waiting
    // for input.
    detail::wakeSelf();
    return true;
}

WindowHandle getNextDlgTabItem(WindowHandle dialog, WindowHandle control, bool previous) {
    std::vector<WindowHandle> stops;
    collectTabStops(dialog, stops);
    if (stops.empty()) return 0;
    auto it = std::find(stops.begin(), stops.end(), control);
    // A control that is not a tab stop, or 0, starts from the end that suits the direction.
    if (it == stops.end()) return previous ? stops.back() : stops.front();
    std::size_t i = static_cast<std::size_t>(it - stops.begin());
    // The size is added before subtracting because the index is unsigned: from stop 0 of 3, the
    // previous one is (0 + 3 - 1) % 3 = 2.
    return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

WindowHandle getNextDlgGroupItem(WindowHandle dialog, WindowHandle control, bool previous) {
    WindowHandle parent = getParent(control);
    if (!parent) return control;
    std::vector<WindowHandle> siblings = childWindows(parent);
    auto it = std::find(siblings.begin(), siblings.end(), control);
    if (it == siblings.end()) return control;
    // The group runs from the last WS_GROUP at or before the control to the next WS_GROUP.
    std::size_t i = static_cast<std::size_t>(it - siblings.begin());
    std::size_t start = i;
    while (start > 0 && !(getWindowLong(siblings[start], GWL_STYLE) & WS_GROUP)) --start;
    std::size_t end = i + 1;
    while (end < siblings.size() && !(getWindowLong(siblings[end], GWL_STYLE) & WS_GROUP)) ++end;
    std::size_t n = end - start;
    // Visits the other members of the group once, wrapping round, and skips hidden or disabled
    // ones. For a group at 2 to 4, going back from 2 gives 2 + (0 + 3 - 1) % 3 = 4. If none
    // qualifies, the control itself is returned.
    for (std::size_t step = 1; step < n; ++step) {
        std::size_t j = start + (previous ? (i - start + n - step) % n : (i - start + step) % n);
        if ((getWindowLong(siblings[j], GWL_STYLE) & WS_VISIBLE) && isWindowEnabled(siblings[j])) return siblings[j];
    }
    return control;
}

bool mapDialogRect(WindowHandle dialog, Rect& rect) {
    DialogExtra* extra = extraOf(dialog);
    if (!extra) return false;
    rect.left = rect.left * extra->baseX / 4;
    rect.right = rect.right * extra->baseX / 4;
    rect.top = rect.top * extra->baseY / 8;
    rect.bottom = rect.bottom * extra->baseY / 8;
    return true;
}

// True means that the message has been dealt with, including the dispatch at the end for ordinary
// messages, so the caller must not dispatch it again. False means that it belongs to no window of
// this dialog.
bool isDialogMessage(WindowHandle dialog, const Message& message) {
    if (!isWindow(dialog) || message.window == 0) return false;
    if (message.window != dialog && !isChild(dialog, message.window)) return false;
    if (message.message == WM_KEYDOWN) {
        std::intptr_t code = dlgCode(message.window, &message);
        bool wantAll = (code & DLGC_WANTALLKEYS) != 0;
        std::uintptr_t key = message.wParam;
        if (!wantAll) {
            if (key == VK_TAB && !(code & DLGC_WANTTAB)) {
                bool back = getKeyState(VK_SHIFT) < 0;
                // Moving by keyboard turns the focus marks on; the request climbs to the top-level
                // window and spreads from there.
                sendMessage(dialog, WM_CHANGEUISTATE, makeLong(UIS_CLEAR, UISF_HIDEFOCUS), 0);
                WindowHandle focus = getFocus();
                WindowHandle next = getNextDlgTabItem(dialog, isChild(dialog, focus) ? focus : 0, back);
                // Sent as a message, not done directly, so that the dialog's procedure can
                // intervene; the default goes through focusControl, which also selects text.
                if (next) sendMessage(dialog, WM_NEXTDLGCTL, next, 1);
                return true;
            }
            if ((key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN) && !(code & DLGC_WANTARROWS)) {
                sendMessage(dialog, WM_CHANGEUISTATE, makeLong(UIS_CLEAR, UISF_HIDEFOCUS), 0);
                WindowHandle next = getNextDlgGroupItem(dialog, message.window, key == VK_LEFT || key == VK_UP);
                if (next && next != message.window) {
                    setFocus(next);
                    // Arrow keys pick a radio button as they reach it, while other controls in a
                    // group only get the focus.
                    if (dlgCode(next, nullptr) & DLGC_RADIOBUTTON) sendMessage(next, BM_CLICK, 0, 0);
                }
                return true;
            }
            if (key == VK_RETURN) {
                WindowHandle focus = getFocus();
                WindowHandle button = 0;
                int id = IDOK;
                // A focused push button beats the default id. Otherwise the id comes from
                // DM_GETDEFID, or is IDOK when none has been set.
                if (focus && isChild(dialog, focus) && isPushButton(focus)) {
                    button = focus;
                    id = getDlgCtrlID(focus);
                } else {
                    std::intptr_t def = sendMessage(dialog, DM_GETDEFID, 0, 0);
                    if (hiWord(static_cast<std::uintptr_t>(def)) == DC_HASDEFID) id = static_cast<int>(loWord(static_cast<std::uintptr_t>(def)));
                    button = getDlgItem(dialog, id);
                }
                // Enter on a disabled button is swallowed with a beep. If no control has the id,
                // the command is still sent, with 0 as its control.
                if (button && !isWindowEnabled(button)) {
                    messageBeep(0);
                    return true;
                }
                sendMessage(dialog, WM_COMMAND, makeLong(static_cast<std::uint32_t>(id), BN_CLICKED), static_cast<std::intptr_t>(button));
                return true;
            }
            if (key == VK_ESCAPE) {
                WindowHandle cancel = getDlgItem(dialog, IDCANCEL);
                // The same rule as for WM_CLOSE: a disabled Cancel button makes Escape do nothing.
                if (cancel && !isWindowEnabled(cancel)) return true;
                sendMessage(dialog, WM_COMMAND, makeLong(IDCANCEL, BN_CLICKED), static_cast<std::intptr_t>(cancel));
                return true;
            }
        }
    }
    translateMessage(message);
    dispatchMessage(message);
    return true;
}

std::string getDlgItemText(WindowHandle dialog, int id) { return getWindowText(getDlgItem(dialog, id)); }
bool setDlgItemText(WindowHandle dialog, int id, std::string_view text) {
    WindowHandle item = getDlgItem(dialog, id);
    return item && setWindowText(item, text);
}

// 0 is also a valid number, so only translated tells failure from success. Apart from blanks and
// tabs around it, the whole text must be a number: " 12 " gives 12, while "12a" and "+5" fail.
unsigned getDlgItemInt(WindowHandle dialog, int id, bool* translated, bool isSigned) {
    if (translated) *translated = false;
    WindowHandle item = getDlgItem(dialog, id);
    if (!item) return 0;
    std::string text = getWindowText(item);
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return 0;
    std::size_t b = text.find_last_not_of(" \t");
    std::string_view v(text.data() + a, b - a + 1);
    long long value = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || ptr != v.data() + v.size()) return 0;
    // An unsigned read refuses "-1"; a signed read accepts it and returns the bit pattern
    // 0xFFFFFFFF, which the caller casts back to int.
    if (!isSigned && (value < 0 || value > 0xFFFFFFFFll)) return 0;
    if (translated) *translated = true;
    return static_cast<unsigned>(value);
}

bool setDlgItemInt(WindowHandle dialog, int id, unsigned value, bool isSigned) {
    // The value holds the bits of an int when isSigned is set: 0xFFFFFFFF is written as -1,
    // otherwise as 4294967295.
    std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return setDlgItemText(dialog, id, text);
}

}  // namespace wl
