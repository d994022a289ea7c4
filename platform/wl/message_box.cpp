/*
 * Shows a modal message box by writing a Win32 dialog template into a vector of 16-bit words and
 * running it with boxProc. plainMessageBox lays out the text and buttons, and messageBox feeds it
 * a standard button set. Control ids differ from the caller's button ids, so boxProc translates a
 * click back through the BoxData it receives at WM_INITDIALOG.
 */
#include "platform/wl/message_box.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/dialog.h"

#include <algorithm>

namespace wl {
namespace {

// Lives on plainMessageBox's stack and points at the caller's buttons; both outlast the dialog
// because the call is modal.
struct BoxData {
    const std::vector<PlainButton>* buttons;
    int defaultControl;
};

// Writes the text as UTF-16 with the terminating zero that the template needs after each string.
void appendText(std::vector<std::uint16_t>& w, std::string_view text) {
    for (char16_t c : utf8_text::toUtf16(text, utf8_text::Repair::eachSequence)) w.push_back(c);
    w.push_back(0);
}

void appendItem(std::vector<std::uint16_t>& w, std::uint16_t atom, std::uint32_t style, int x, int y, int cx, int cy,
                int id, std::string_view text) {
    // Win32 templates start each item on a 4-byte boundary, so an odd number of words gets one
    // word of padding.
    if (w.size() % 2) w.push_back(0);
    std::uint32_t s = style | WS_CHILD | WS_VISIBLE;
    w.push_back(static_cast<std::uint16_t>(s & 0xFFFF));
    w.push_back(static_cast<std::uint16_t>(s >> 16));
    w.push_back(0);
    w.push_back(0);
    for (int v : {x, y, cx, cy, id}) w.push_back(static_cast<std::uint16_t>(v));
    // 0xFFFF announces a predefined class by atom instead of a class name: 0x80 is a button, 0x82
    // a static text.
    w.push_back(0xFFFF);
    w.push_back(atom);
    appendText(w, text);
    w.push_back(0);
    // Word 4 of the template is its item count, after two words of style and two of extended
    // style. The header must therefore be written before the first item.
    ++w[4];
}

std::intptr_t boxProc(WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        setWindowLong(dialog, DWLP_USER, lParam);
        auto* data = reinterpret_cast<BoxData*>(lParam);
        sendMessage(dialog, DM_SETDEFID, static_cast<std::uintptr_t>(data->defaultControl), 0);
        setFocus(getDlgItem(dialog, data->defaultControl));
        // 0 tells the dialog code that the focus is already set; a nonzero answer would let it
        // choose the focus itself.
        return 0;
    }
    if (message == WM_COMMAND) {
        auto* data = reinterpret_cast<BoxData*>(getWindowLong(dialog, DWLP_USER));
        // Commands can arrive before WM_INITDIALOG has stored the pointer.
        if (!data) return 0;
        int id = static_cast<int>(loWord(wParam));
        const auto& buttons = *data->buttons;
        if (id == static_cast<int>(IDCANCEL) &&
            std::none_of(buttons.begin(), buttons.end(), [](const PlainButton& b) { return b.id == static_cast<int>(IDCANCEL); })) {
            // Escape or closing without a cancel button: with several buttons there is no clear
            // answer, so the box stays open; a single button is taken as the answer.
            if (buttons.size() != 1) return 1;
            id = buttons[0].id;
        }
        // Button ids are the caller's: the control id is the index, so id 0 stays an answer.
        if (hiWord(wParam) == BN_CLICKED && lParam) {
            // Control 101 gives index 1, the second button. The cancel button's control id 2 gives
            // -98, which is no index, so `id` keeps IDCANCEL.
            int index = getDlgCtrlID(static_cast<WindowHandle>(lParam)) - 100;
            if (index >= 0 && index < static_cast<int>(buttons.size())) id = buttons[index].id;
        }
        endDialog(dialog, id);
        return 1;
    }
    return 0;
}

}  // namespace

std::vector<PlainButton> standardMessageButtons(std::uint32_t type) {
    switch (type & 0xF) {
        case MB_OKCANCEL: return {{1, "OK"}, {2, "Cancel"}};
        case MB_ABORTRETRYIGNORE: return {{3, "Abort"}, {4, "Retry"}, {5, "Ignore"}};
        case MB_YESNOCANCEL: return {{6, "Yes"}, {7, "No"}, {2, "Cancel"}};
        case MB_YESNO: return {{6, "Yes"}, {7, "No"}};
        case MB_RETRYCANCEL: return {{4, "Retry"}, {2, "Cancel"}};
        case MB_CANCELTRYCONTINUE: return {{2, "Cancel"}, {10, "Try again"}, {11, "Continue"}};
        default: return {{1, "OK"}};
    }
}

int plainMessageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                    const std::vector<PlainButton>& buttons, int defaultIndex) {
    if (buttons.empty()) return -1;
    int count = static_cast<int>(buttons.size());
    // Each button takes 55 units, 50 for itself and 5 of gap: three need 175 and get the minimum
    // of 180, four get 230.
    int width = std::max(180, 10 + count * 55);
    // An estimate from bytes, not measured text: 130 bytes with one newline count as 1 + 1 + 2 = 4
    // lines, or 40 units. The height stops at 200.
    int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')) + static_cast<int>(text.size()) / 60;
    int textHeight = std::min(200, 10 * lines);
    std::vector<std::uint16_t> w;
    std::uint32_t style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_CENTER;
    w.push_back(static_cast<std::uint16_t>(style & 0xFFFF));
    w.push_back(static_cast<std::uint16_t>(style >> 16));
    w.push_back(0);
    w.push_back(0);
    w.push_back(0);
    for (int v : {0, 0, width, textHeight + 40}) w.push_back(static_cast<std::uint16_t>(v));
    w.push_back(0);
    w.push_back(0);
    appendText(w, caption.empty() ? "Halcyte" : caption);
    w.push_back(9);
    appendText(w, "Segoe UI");
    appendItem(w, 0x82, SS_NOPREFIX, 8, 8, width - 16, textHeight, 0xFFFF, text);
    int d = std::clamp(defaultIndex, 0, count - 1);
    for (int i = 0; i < count; ++i) {
        // Aligned to the right: two buttons in a width of 180 start at 70 and 125, and the last
        // one ends 5 units before the edge.
        int x = width - (count - i) * 55;
        // Control ids 100 + index keep the caller's ids free (0 and duplicates included);
        // the IDCANCEL button keeps id 2 so that Escape finds it.
        int controlId = buttons[i].id == static_cast<int>(IDCANCEL) ? 2 : 100 + i;
        appendItem(w, 0x80, WS_TABSTOP | (i == d ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, textHeight + 18, 50, 14,
                   controlId, buttons[i].label);
    }
    BoxData data{&buttons, buttons[d].id == static_cast<int>(IDCANCEL) ? 2 : 100 + d};
    return static_cast<int>(dialogBoxIndirectParam(w.data(), owner, boxProc, reinterpret_cast<std::intptr_t>(&data)));
}

int messageBox(WindowHandle owner, std::string_view text, std::string_view caption, std::uint32_t type) {
    std::vector<PlainButton> buttons = standardMessageButtons(type);
    // Bits 8 to 11 hold the default button's index: 0x100 means the second button. An index past
    // the end falls back to the last button.
    int d = std::min(static_cast<int>(buttons.size()) - 1, static_cast<int>((type >> 8) & 0xF));
    return plainMessageBox(owner, text, caption, buttons, d);
}

}  // namespace wl
