#include "platform/wl/control_support.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/fonts.h"

namespace wl {
namespace detail {

Colour askColours(WindowHandle control, std::uint32_t message, Dc& dc, Colour fallback) {
    WindowHandle parent = getParent(control);
    if (!parent) parent = getOwner(control);
    std::intptr_t brush = parent ? sendMessage(parent, message, reinterpret_cast<std::uintptr_t>(&dc),
                                               static_cast<std::intptr_t>(control))
                                 : 0;
    return isBrush(brush) ? brushColour(brush) : fallback;
}

void notifyParent(WindowHandle control, std::uint32_t code) {
    WindowHandle parent = getParent(control);
    if (!parent) parent = getOwner(control);
    if (!parent) return;
    sendMessage(parent, WM_COMMAND, makeLong(static_cast<std::uint32_t>(getDlgCtrlID(control)), code),
                static_cast<std::intptr_t>(control));
}

void paintControl(WindowHandle control, void (*paint)(WindowHandle, Dc&)) {
    PaintStruct ps;
    Dc* dc = beginPaint(control, ps);
    if (dc) {
        Rect client;
        getClientRect(control, client);
        Bitmap buffer(client.width(), client.height());
        {
            Dc memory(buffer, {0, 0}, client);
            paint(control, memory);
        }
        Dc source(buffer, {0, 0}, client);
        dc->bitBlt(0, 0, client.width(), client.height(), source, 0, 0);
    }
    endPaint(control, ps);
}

Font controlFontOf(WindowHandle control) {
    Font f = static_cast<Font>(sendMessage(control, WM_GETFONT, 0, 0));
    return f ? f : defaultGuiFont();
}

std::u32string toCodePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += utf8_text::decodeOrReplace(text, i, cp, utf8_text::Repair::eachSequence);
        out.push_back(cp);
    }
    return out;
}

std::string fromCodePoints(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) utf8_text::appendUtf8(out, c);
    return out;
}

}  // namespace detail

}  // namespace wl
