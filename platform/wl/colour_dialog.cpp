/*
 * Builds a dialog template in memory word by word, runs it modally and hands back the edited
 * colour. chooseColour fills a Words buffer and passes it to dialogBoxIndirectParam along with a
 * pointer to a working copy of the colour. proc puts the three channels into the entries, and on
 * OK checks them and writes them back through that pointer. g_dialog holds the window handle from
 * WM_INITDIALOG until WM_NCDESTROY.
 */
#include "platform/wl/colour_dialog.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/dialog.h"

#include <vector>

namespace wl {
namespace {

WindowHandle g_dialog = 0;

struct Words {
    std::vector<std::uint16_t> w;
    void dword(std::uint32_t v) {
        w.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
        w.push_back(static_cast<std::uint16_t>(v >> 16));
    }
    void text(const char* s) {
        for (char16_t c : utf8_text::toUtf16(s, utf8_text::Repair::eachSequence)) w.push_back(c);
        w.push_back(0);
    }
    void item(std::uint16_t atom, std::uint32_t style, int x, int y, int cx, int cy, int id, const char* t) {
        // Items must start on a 32-bit boundary, so an odd word count gets one padding word.
        if (w.size() % 2) w.push_back(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        for (int v : {x, y, cx, cy, id}) w.push_back(static_cast<std::uint16_t>(v));
        w.push_back(0xFFFF);
        w.push_back(atom);
        text(t);
        w.push_back(0);
        // Word 4 is the item count, after the two double words for style and extended style, so
        // the header must be written before the first item.
        ++w[4];
    }
};

std::intptr_t proc(WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto* colour = reinterpret_cast<Colour*>(getWindowLong(d, DWLP_USER));
    if (m == WM_INITDIALOG) {
        setWindowLong(d, DWLP_USER, lp);
        g_dialog = d;
        colour = reinterpret_cast<Colour*>(lp);
        setDlgItemInt(d, 10, static_cast<unsigned>(redOf(*colour)), false);
        setDlgItemInt(d, 11, static_cast<unsigned>(greenOf(*colour)), false);
        setDlgItemInt(d, 12, static_cast<unsigned>(blueOf(*colour)), false);
        return 1;
    }
    if (m == WM_NCDESTROY && g_dialog == d) g_dialog = 0;
    // Messages that arrive before WM_INITDIALOG find no colour pointer and go to default handling.
    if (m != WM_COMMAND || !colour) return 0;
    if (loWord(wp) == IDOK) {
        bool ok[3];
        unsigned c[3];
        for (int i = 0; i < 3; ++i) c[i] = getDlgItemInt(d, 10 + i, &ok[i], false);
        // An empty or out-of-range entry, such as 256, beeps and keeps the dialog open with the
        // colour unchanged.
        if (!(ok[0] && ok[1] && ok[2]) || c[0] > 255 || c[1] > 255 || c[2] > 255) {
            messageBeep(0);
            return 1;
        }
        *colour = rgb(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]));
        endDialog(d, IDOK);
    } else if (loWord(wp) == IDCANCEL) {
        endDialog(d, IDCANCEL);
    }
    return 1;
}

}  // namespace

WindowHandle currentPlainColourDialog() { return g_dialog; }

bool chooseColour(WindowHandle owner, Colour& colour) {
    Words t;
    t.dword(WS_POPUP | WS_CAPTION | DS_SETFONT | DS_CENTER);
    t.dword(0);
    t.w.push_back(0);
    for (int v : {0, 0, 160, 90}) t.w.push_back(static_cast<std::uint16_t>(v));
    t.w.push_back(0);
    t.w.push_back(0);
    t.text("Colour");
    t.w.push_back(9);
    t.text("Segoe UI");
    const char* names[] = {"Red", "Green", "Blue"};
    for (int i = 0; i < 3; ++i) {
        t.item(0x82, 0, 8, 10 + i * 18, 40, 12, 0xFFFF, names[i]);
        t.item(0x81, WS_TABSTOP | WS_BORDER | ES_NUMBER, 52, 8 + i * 18, 40, 14, 10 + i, "");
    }
    t.item(0x80, WS_TABSTOP | BS_DEFPUSHBUTTON, 50, 70, 50, 14, static_cast<int>(IDOK), "OK");
    t.item(0x80, WS_TABSTOP, 104, 70, 50, 14, static_cast<int>(IDCANCEL), "Cancel");
    // proc writes here, so the caller's colour changes only after IDOK.
    Colour working = colour;
    std::intptr_t r = dialogBoxIndirectParam(t.w.data(), owner, proc, reinterpret_cast<std::intptr_t>(&working));
    if (r != static_cast<std::intptr_t>(IDOK)) return false;
    colour = working;
    return true;
}

}  // namespace wl
