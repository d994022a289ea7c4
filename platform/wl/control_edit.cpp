// Single-line "Edit": caret and selection, keyboard and mouse editing, the CLIPBOARD,
// ES_NUMBER, a text limit, a cue banner and EN_CHANGE.

#include "platform/wl/backend.h"
#include "platform/wl/control_support.h"
#include "platform/wl/input.h"

#include <algorithm>

namespace wl::detail {
namespace {

// Text is held as code points, so anchor, caret and limit count code points rather than UTF-8
// bytes. anchor is the fixed end of the selection and caret the moving one, so either may be
// larger. Both must stay within 0 to text.size(), since replaceSelection and selectedText use them
// unchecked.
struct EditState {
    std::u32string text;
    std::size_t anchor = 0, caret = 0;  // selection is [min, max)
    std::size_t limit = 30000;
    int scroll = 0;                      // pixels the text is shifted left
    std::string cue;
    bool cueWhenFocused = false;
    bool selecting = false;
};

EditState* editOf(WindowHandle w) { return reinterpret_cast<EditState*>(getProp(w, "WlEdit")); }
std::uint32_t styleOf(WindowHandle w) { return static_cast<std::uint32_t>(getWindowLong(w, GWL_STYLE)); }

// Measures the first upTo characters as one string on a throwaway 1 by 1 bitmap, so it also works
// outside painting.
int widthOf(WindowHandle w, const std::u32string& t, std::size_t upTo) {
    Bitmap scratch(1, 1);
    Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(controlFontOf(w));
    return dc.textExtent(fromCodePoints(t.substr(0, upTo))).cx;
}

// Gives the x of the first character, for painting and hit testing alike, so that clicks match
// what is drawn. In a 100-pixel client, a 30-pixel text starts at 69 when right-aligned and at 35
// when centred; left-aligned text starts at 1 minus the scroll.
int textLeft(WindowHandle w, EditState& s) {
    Rect client;
    getClientRect(w, client);
    std::uint32_t style = styleOf(w);
    int full = widthOf(w, s.text, s.text.size());
    int room = client.width() - 2;
    if (style & ES_RIGHT) return std::max(1, client.width() - 1 - full) - (full > room ? s.scroll : 0);
    if (style & ES_CENTER) return std::max(1, (client.width() - full) / 2);
    return 1 - s.scroll;
}

void keepCaretVisible(WindowHandle w, EditState& s) {
    Rect client;
    getClientRect(w, client);
    int room = std::max(1, client.width() - 2);
    int full = widthOf(w, s.text, s.text.size());
    int at = widthOf(w, s.text, s.caret);
    if (styleOf(w) & ES_RIGHT) {
        s.scroll = full > room ? std::clamp(s.scroll, 0, full - room) : 0;
        int x = std::max(0, room - full) + at - s.scroll;
        (void)x;
        return;
    }
    // Scrolls just far enough: with room 98, scroll 0 and the caret at 150, scroll becomes 52 and
    // the caret sits at the right edge.
    if (at - s.scroll > room) s.scroll = at - room;
    if (at - s.scroll < 0) s.scroll = at;
    // Caps the scroll, so that shortening the text leaves no gap on the right while characters are
    // still hidden on the left.
    s.scroll = std::max(0, std::min(s.scroll, std::max(0, full - room)));
}

void paintEdit(WindowHandle w, Dc& dc) {
    EditState* s = editOf(w);
    Rect client;
    getClientRect(w, client);
    std::uint32_t style = styleOf(w);
    bool enabled = isWindowEnabled(w);
    dc.setTextColor(enabled ? 0 : rgb(0x6D, 0x6D, 0x6D));
    dc.setBkColor(0xFFFFFF);
    bool staticColours = !enabled || (style & ES_READONLY);
    Colour back = askColours(w, staticColours ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, dc,
                             staticColours ? rgb(0xF0, 0xF0, 0xF0) : rgb(0xFF, 0xFF, 0xFF));
    // askColours may have changed the dc's text colour, so it is read back here, before the cue or
    // the selection overwrites it.
    Colour textColour = dc.textColor();
    dc.fillRect(client, back);
    dc.selectFont(controlFontOf(w));
    dc.setBkMode(TRANSPARENT);
    if (!s) return;
    TextMetrics tm = dc.textMetrics();
    int y = (client.height() - tm.height) / 2;
    bool focused = getFocus() == w;
    if (s->text.empty()) {
        if (!s->cue.empty() && (!focused || s->cueWhenFocused)) {
            dc.setTextColor(rgb(0x80, 0x80, 0x80));
            Rect r{1, y, client.right - 1, y + tm.height};
            dc.drawText(s->cue, r, DT_SINGLELINE | DT_NOPREFIX | ((style & ES_RIGHT) ? DT_RIGHT : 0));
        }
    } else {
        int left = textLeft(w, *s);
        std::size_t a = std::min(s->anchor, s->caret), b = std::max(s->anchor, s->caret);
        if (focused && a != b) {
            int x0 = left + widthOf(w, s->text, a), x1 = left + widthOf(w, s->text, b);
            dc.fillRect({x0, y, x1, y + tm.height}, rgb(0x00, 0x78, 0xD7));
        }
        Rect r{left, y, left + 100000, y + tm.height};
        dc.setTextColor(textColour);
        dc.drawText(fromCodePoints(s->text), r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        if (focused && a != b) {
            // The selected part again, in the selection's text colour.
            int x0 = left + widthOf(w, s->text, a), x1 = left + widthOf(w, s->text, b);
            // Draws the whole string again under a clip, not just the selected part, so the white
            // glyphs land exactly on those of the first pass.
            dc.intersectClip({x0, y, x1, y + tm.height});
            dc.setTextColor(0xFFFFFF);
            Rect r2{left, y, left + 100000, y + tm.height};
            dc.drawText(fromCodePoints(s->text), r2, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
            // Must precede drawing the caret, which can lie outside the selection's rectangle: at
            // the right end it starts at x1.
            dc.resetClip();
        }
    }
    if (focused && enabled) {
        int x = s->text.empty() && (style & ES_RIGHT) ? client.width() - 2 : textLeft(w, *s) + widthOf(w, s->text, s->caret);
        dc.fillRect({x, y, x + 1, y + tm.height}, textColour);
    }
}

// Common end of replaceSelection and WM_SETTEXT. The notification goes last because the parent's
// EN_CHANGE handler may change the text or destroy the window, so callers must not use the state
// afterwards.
void changed(WindowHandle w) {
    if (EditState* s = editOf(w)) keepCaretVisible(w, *s);
    invalidateRect(w, nullptr, false);
    notifyParent(w, EN_CHANGE);
}

// Typing, deleting, cutting and pasting all come through here. It replaces the selection, or
// inserts at the caret if there is none; an empty string deletes. It does not look at ES_READONLY,
// so callers must.
void replaceSelection(WindowHandle w, EditState& s, const std::u32string& with) {
    std::size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    std::u32string insert = with;
    // Cuts the insertion to what fits: with 10 characters, 3 of them selected, and a limit of 8, 7
    // stay and 1 goes in. The comparison before the subtraction prevents unsigned wrap-around,
    // since EM_LIMITTEXT can set a limit below the current length.
    if (s.text.size() - (b - a) + insert.size() > s.limit)
        insert.resize(s.limit > s.text.size() - (b - a) ? s.limit - (s.text.size() - (b - a)) : 0);
    // Nothing to insert or delete means no EN_CHANGE, and a beep only if the limit refused the
    // input.
    if (insert.empty() && a == b) {
        if (!with.empty()) messageBeep(0);
        return;
    }
    s.text.replace(a, b - a, insert);
    s.anchor = s.caret = a + insert.size();
    changed(w);
}

std::size_t hitIndex(WindowHandle w, EditState& s, int x) {
    int left = textLeft(w, s);
    std::size_t best = 0;
    int bestDistance = 1 << 30;
    // Includes the position after the last character, so a click past the end lands there. Ties go
    // to the lower index: with boundaries at 1 and 9, an x of 5 gives index 0.
    for (std::size_t i = 0; i <= s.text.size(); ++i) {
        int d = std::abs(left + widthOf(w, s.text, i) - x);
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

std::string selectedText(EditState& s) {
    std::size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
    return fromCodePoints(s.text.substr(a, b - a));
}

void typeCharacter(WindowHandle w, EditState& s, char32_t c) {
    if (styleOf(w) & ES_READONLY) return;
    // Only ASCII digits pass; a minus sign or a decimal point beeps too.
    if ((styleOf(w) & ES_NUMBER) && (c < U'0' || c > U'9')) {
        messageBeep(0);
        return;
    }
    replaceSelection(w, s, std::u32string(1, c));
}

std::intptr_t editProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    EditState* s = editOf(w);
    switch (m) {
        case WM_NCCREATE: {
            auto* st = new EditState;
            // The creation text is stored directly, so it raises no EN_CHANGE.
            if (auto* cs = reinterpret_cast<const CreateStruct*>(lp)) st->text = toCodePoints(cs->text);
            setProp(w, "WlEdit", reinterpret_cast<std::intptr_t>(st));
            return defWindowProc(w, m, wp, lp);
        }
        case WM_NCDESTROY:
            delete s;
            removeProp(w, "WlEdit");
            return 0;
        case WM_PAINT:
            paintControl(w, paintEdit);
            return 0;
        case WM_PRINTCLIENT:
            if (wp) paintEdit(w, *reinterpret_cast<Dc*>(wp));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        case WM_SETTEXT: {
            if (!s) return 0;
            const char* text = reinterpret_cast<const char*>(lp);
            s->text = toCodePoints(text ? text : "");
            if (s->text.size() > s->limit) s->text.resize(s->limit);
            s->anchor = s->caret = 0;
            s->scroll = 0;
            // The default handler gets the text after the cut. Later typing changes only s->text,
            // which is why WM_GETTEXT and WM_GETTEXTLENGTH answer from there.
            defWindowProc(w, m, wp, reinterpret_cast<std::intptr_t>(fromCodePoints(s->text).c_str()));
            // Setting the text raises EN_CHANGE even if it is the same, so a handler that sets it
            // in turn must keep itself from looping.
            changed(w);
            return 1;
        }
        case WM_GETTEXT:
            if (s) {
                // lp points to a std::string to fill, not to a character buffer. The result counts
                // code points, so it is smaller than the string's byte length for non-ASCII text.
                auto* out = reinterpret_cast<std::string*>(lp);
                if (out) *out = fromCodePoints(s->text);
                return static_cast<std::intptr_t>(s->text.size());
            }
            return 0;
        case WM_GETTEXTLENGTH:
            return s ? static_cast<std::intptr_t>(s->text.size()) : 0;
        case EM_LIMITTEXT:
            // Zero means practically no limit. Text that is already longer stays until the next
            // insertion or WM_SETTEXT checks it.
            if (s) s->limit = wp ? wp : 0x7FFFFFFE;
            return 0;
        case EM_GETSEL:
            if (!s) return 0;
            if (wp) *reinterpret_cast<std::uint32_t*>(wp) = static_cast<std::uint32_t>(std::min(s->anchor, s->caret));
            if (lp) *reinterpret_cast<std::uint32_t*>(lp) = static_cast<std::uint32_t>(std::max(s->anchor, s->caret));
            // The packed result has 16 bits for each end, so larger positions need the pointers.
            return makeLong(static_cast<std::uint32_t>(std::min(s->anchor, s->caret)),
                            static_cast<std::uint32_t>(std::max(s->anchor, s->caret)));
        case EM_SETSEL: {
            if (!s) return 0;
            long long start = static_cast<long long>(static_cast<std::intptr_t>(wp)), end = lp;
            // A negative start drops the selection at the caret, and a negative end means the end
            // of the text, so 0 and -1 select all. Other values are clamped: 2 and 100 on five
            // characters select from 2 to 5.
            if (start < 0) {
                s->anchor = s->caret;
            } else {
                std::size_t n = s->text.size();
                s->anchor = std::min<std::size_t>(static_cast<std::size_t>(start), n);
                s->caret = end < 0 ? n : std::min<std::size_t>(static_cast<std::size_t>(end), n);
            }
            keepCaretVisible(w, *s);
            invalidateRect(w, nullptr, false);
            return 0;
        }
        case EM_SETCUEBANNER:
            if (s) {
                s->cueWhenFocused = wp != 0;
                s->cue = lp ? reinterpret_cast<const char*>(lp) : "";
                invalidateRect(w, nullptr, false);
            }
            return 1;
        case WM_SETFOCUS:
            // The caret and the selection are drawn only with the focus, so gaining or losing it
            // needs a repaint.
            invalidateRect(w, nullptr, false);
            notifyParent(w, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            invalidateRect(w, nullptr, false);
            notifyParent(w, EN_KILLFOCUS);
            return 0;
        case WM_ENABLE:
            invalidateRect(w, nullptr, true);
            return 0;
        case WM_LBUTTONDOWN:
            if (!s) return 0;
            if (getFocus() != w) setFocus(w);
            s->caret = hitIndex(w, *s, xParam(lp));
            // With Shift held the anchor stays, so the click extends the selection.
            if (!(getKeyState(VK_SHIFT) < 0)) s->anchor = s->caret;
            s->selecting = true;
            setCapture(w);
            invalidateRect(w, nullptr, false);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (!s) return 0;
            s->anchor = 0;
            s->caret = s->text.size();
            invalidateRect(w, nullptr, false);
            return 0;
        case WM_MOUSEMOVE:
            if (s && s->selecting && getCapture() == w) {
                // Under capture x may lie outside the client; hitIndex still finds the nearest
                // boundary, and the text scrolls after the caret.
                s->caret = hitIndex(w, *s, xParam(lp));
                keepCaretVisible(w, *s);
                invalidateRect(w, nullptr, false);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s && s->selecting) {
                s->selecting = false;
                releaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (s) s->selecting = false;
            return 0;
        case WM_COPY:
            if (s && s->anchor != s->caret) setClipboardText(selectedText(*s));
            return 0;
        case WM_CUT:
            if (s && s->anchor != s->caret && !(styleOf(w) & ES_READONLY)) {
                setClipboardText(selectedText(*s));
                replaceSelection(w, *s, {});
            }
            return 0;
        case WM_PASTE:
            if (s && !(styleOf(w) & ES_READONLY)) {
                std::u32string text = toCodePoints(getClipboardText());
                std::u32string line;
                for (char32_t c : text) {
                    // Only the text up to the first line break is taken. With ES_NUMBER, a
                    // non-digit before that refuses the whole paste: "12a" inserts nothing, but
                    // "12", a line break and "3a" insert 12.
                    if (c == U'\r' || c == U'\n') break;
                    if ((styleOf(w) & ES_NUMBER) && (c < U'0' || c > U'9')) {
                        messageBeep(0);
                        return 0;
                    }
                    line.push_back(c);
                }
                replaceSelection(w, *s, line);
            }
            return 0;
        case WM_CLEAR:
            if (s && !(styleOf(w) & ES_READONLY)) replaceSelection(w, *s, {});
            return 0;
        case WM_KEYDOWN: {
            if (!s) return 0;
            bool shift = getKeyState(VK_SHIFT) < 0, ctrl = getKeyState(VK_CONTROL) < 0;
            std::size_t n = s->text.size();
            // Without Shift the anchor follows the caret and the selection closes; with Shift the
            // anchor stays and the selection grows or shrinks.
            auto move = [&](std::size_t to) {
                s->caret = to;
                if (!shift) s->anchor = to;
                keepCaretVisible(w, *s);
                invalidateRect(w, nullptr, false);
            };
            switch (wp) {
                case VK_LEFT:
                    // Without Shift, an open selection collapses to its edge instead of moving one
                    // step: with 2 to 5 selected, Left goes to 2 and Right to 5.
                    if (!shift && s->anchor != s->caret) move(std::min(s->anchor, s->caret));
                    else move(s->caret ? s->caret - 1 : 0);
                    return 0;
                case VK_RIGHT:
                    if (!shift && s->anchor != s->caret) move(std::max(s->anchor, s->caret));
                    else move(std::min(n, s->caret + 1));
                    return 0;
                case VK_HOME: move(0); return 0;
                case VK_END: move(n); return 0;
                case VK_DELETE:
                    if (styleOf(w) & ES_READONLY) return 0;
                    // With nothing selected, this selects the character after the caret for
                    // replaceSelection to remove; at the end of the text nothing happens.
                    if (s->anchor == s->caret && s->caret < n) s->anchor = s->caret + 1;
                    replaceSelection(w, *s, {});
                    return 0;
                default:
                    break;
            }
            if (ctrl) {
                // Letter keys arrive as virtual-key codes equal to the capital letters. Cut, copy
                // and paste go through messages so that their read-only and empty-selection tests
                // stay in one place.
                if (wp == 'A') {
                    s->anchor = 0;
                    s->caret = n;
                    invalidateRect(w, nullptr, false);
                } else if (wp == 'C' || wp == VK_INSERT) {
                    sendMessage(w, WM_COPY, 0, 0);
                } else if (wp == 'X') {
                    sendMessage(w, WM_CUT, 0, 0);
                } else if (wp == 'V') {
                    sendMessage(w, WM_PASTE, 0, 0);
                }
            }
            return 0;
        }
        case WM_CHAR: {
            if (!s) return 0;
            char32_t c = static_cast<char32_t>(wp);
            if (c == 8) {
                if (styleOf(w) & ES_READONLY) return 0;
                // Backspace selects the character before the caret in the same way; at position 0
                // there is nothing to remove.
                if (s->anchor == s->caret && s->caret > 0) s->anchor = s->caret - 1;
                replaceSelection(w, *s, {});
                return 0;
            }
            if (c < 0x20 || c == 0x7F) return 0;  // control characters (Ctrl+letter, Enter, Tab, Escape)
            typeCharacter(w, *s, c);
            return 0;
        }
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

bool registerEditClass() {
    WindowClass c;
    c.name = "Edit";
    c.procedure = editProc;
    // Needed for a double click to reach editProc as WM_LBUTTONDBLCLK, which selects the whole
    // text.
    c.style = CS_DBLCLKS;
    return registerClass(c) || isClassRegistered("Edit");
}

}  // namespace wl::detail
