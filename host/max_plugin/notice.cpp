/*
 * Draws a titled message into the host's bitmap and, for failed frames, also writes it out through
 * a script. Text is painted into an off-screen image first, whose rows are then packed and sent
 * through putImage. Drawing quietly does nothing when the bitmap or its size is missing, but the
 * error script still runs.
 */
#include "notice.h"

#include "frame_buffer.h"
#include "host/max_host/host_calls.h"
#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "script_bridge.h"

#include <algorithm>

namespace k4pentrax {

namespace {

wl::Font noticeFont(int height, int weight) {
    wl::LogFont font;
    font.height = -height;
    font.weight = weight;
    return wl::createFont(font);
}

}  // namespace

void drawNotice(void* bitmap, const std::string& message) {
    if (!bitmap || !host_bitmap_width || !host_bitmap_height) return;
    if (host_bitmap_has_storage && !host_bitmap_has_storage(bitmap)) return;
    const int w = host_bitmap_width(bitmap), h = host_bitmap_height(bitmap);
    if (w <= 0 || h <= 0) return;
    wl::Bitmap image(w, h);
    {
        wl::Dc dc(image, {0, 0}, {0, 0, w, h});
        dc.fillRect({0, 0, w, h}, wl::rgb(24, 26, 30));
        dc.setBkMode(wl::TRANSPARENT);
        // Sizes follow the image height with a lower limit: 480 rows give a 34 pixel title and 13
        // pixel body, 100 rows give 14 and 11.
        const int titleHeight = std::max(h / 14, 14);
        const wl::Font title = noticeFont(titleHeight, 600);
        const wl::Font body = noticeFont(std::max(h / 36, 11), 400);
        const wl::Font previous = dc.selectFont(title);
        dc.setTextColor(wl::rgb(240, 186, 60));
        wl::Rect titleBox{w / 12, h / 3 - titleHeight, w - w / 12, h / 3 + titleHeight / 2};
        dc.drawText("Halcyte", titleBox, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
        dc.selectFont(body);
        dc.setTextColor(wl::rgb(220, 222, 228));
        wl::Rect bodyBox{w / 12, h / 3 + titleHeight, w - w / 12, h - h / 10};
        dc.drawText(message, bodyBox, wl::DT_CENTER | wl::DT_WORDBREAK | wl::DT_NOPREFIX);
        // The first font is selected back so that neither of the two is in use when deleted.
        dc.selectFont(previous);
        wl::deleteFont(title);
        wl::deleteFont(body);
    }
    image.markDirty();
    // Rows of 0x00RRGGBB words: blue, green, red in memory order.
    const int stride = image.stride();
    const std::uint32_t* words = image.pixels();
    // The stride counts words and may exceed the width, while putImage expects rows with no gap.
    std::vector<std::uint32_t> packed(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(words + static_cast<size_t>(y) * stride, w, packed.data() + static_cast<size_t>(y) * w);
    // The background red 24, green 26, blue 30 is the word 0x00181A1E, stored as 1E 1A 18 00, so
    // red sits at offset 2. Gamma 0 selects the sRGB curve.
    putImage(bitmap, reinterpret_cast<const std::uint8_t*>(packed.data()), w, h, 2, 1, 0, levelTable(0.0));
}

std::string renderErrorScript(const std::string& message) {
    std::string script = "format \"Halcyte render failed: %\\n\" @\"" + message + "\"";
    // Only the closing quote of the verbatim string stays a double quote.
    const size_t open = script.find("@\"") + 2;
    // Stopping one character early spares the closing quote. A message like cannot open "a" is
    // written as cannot open 'a', so it cannot end the string early.
    for (size_t i = open; i + 1 < script.size(); ++i)
        if (script[i] == '"') script[i] = '\'';
    return script;
}

void showRenderError(void* bitmap, const std::string& message) {
    const std::string text = message.empty() ? "Halcyte could not render this frame." : message;
    drawNotice(bitmap, text);
    runScript(renderErrorScript(text));
}

}  // namespace k4pentrax
