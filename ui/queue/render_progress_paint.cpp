/*
 * Measures and paints one card from the CardPicture it is handed, without touching the window's
 * state. resultBodyHeight is needed before painting, because the window takes its height from the
 * wrapped body; paintRenderProgressCard then draws background, outline, the rows of the current
 * mode and finally the buttons. Both must use the same body font, text width and wrapping flags,
 * or the body gets clipped or leaves a gap above the buttons.
 */
#include "ui/queue/render_progress_paint.h"

#include "ui/themed_dialog/themed_buttons.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>

namespace render_progress_ui {
namespace {

constexpr wl::Colour kCard = wl::rgb(39, 39, 39), kOutline = wl::rgb(82, 82, 82), kTrack = wl::rgb(28, 28, 28),
                     kFill = wl::rgb(232, 125, 13), kWhite = wl::rgb(255, 255, 255), kGrey = wl::rgb(171, 171, 171);
constexpr std::uint32_t kOneLine = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX;

void text(wl::Dc& dc, const std::string& value, wl::Rect r, wl::Font font, wl::Colour colour, std::uint32_t format) {
    dc.selectFont(font);
    dc.setTextColor(colour);
    dc.drawText(value, r, format);
}

}  // namespace

int resultBodyHeight(const std::string& body, float scale) {
    if (body.empty()) return 0;
    // DT_CALCRECT only measures and draws nothing, so a one-pixel bitmap is enough to carry the
    // font.
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(themedBodyFont(scale));
    wl::Rect r{0, 0, cardWidth(scale) - 2 * cardMargin(scale), 0};
    dc.drawText(body, r, wl::DT_CALCRECT | wl::DT_WORDBREAK | wl::DT_NOPREFIX);
    return r.height();
}

void paintRenderProgressCard(wl::Dc& dc, const CardPicture& pic, float s) {
    const int w = pic.width, h = pic.height, p = cardMargin(s);
    dc.fillRect({0, 0, w, h}, kCard);
    {
        wl::Graphics g(dc);
        g.setAntialias(true);
        wl::GraphicsPath outline;
        // The halved value is a radius, while the window region in layout() takes the same scaled
        // 10 as a corner diameter, so both curves agree. The minus one keeps the one-pixel line
        // inside the card.
        addRoundedRectangle(outline, 0, 0, float(w - 1), float(h - 1), scaled(10, s) / 2.0f);
        g.drawPath({wl::argbOf(kOutline), 1}, outline);
    }
    dc.setBkMode(wl::TRANSPARENT);
    if (!pic.resultMode) {
        const ProgressRows rows = progressRows(s);
        text(dc, pic.progress.headline, rows.headline, themedTitleFont(s), kWhite, kOneLine);
        dc.fillRect(rows.bar, kTrack);
        // Multiplies before dividing, so integer rounding happens once: a 250 pixel bar at 33
        // percent gives 8250 / 100 = 82 pixels. The clamp keeps the fill inside the track.
        const int filled = rows.bar.width() * std::clamp(pic.progress.percent, 0, 100) / 100;
        if (filled > 0) dc.fillRect({rows.bar.left, rows.bar.top, rows.bar.left + filled, rows.bar.bottom}, kFill);
        text(dc, pic.progress.timing, rows.timing, themedStrongFont(s), kWhite, kOneLine);
        text(dc, pic.progress.detail, rows.detail, themedBodyFont(s), kGrey, kOneLine);
    } else {
        text(dc, pic.title, {p, p, w - p, p + scaled(24, s)}, themedTitleFont(s), pic.titleColour, kOneLine);
        // The body starts below the 24-unit title row and an 8-unit gap, and ends above a 28-unit
        // strip and another gap kept for the buttons. A change here must go along with the card
        // height that layout() asks for.
        const int top = p + scaled(8, s) + scaled(24, s), bottom = h - p - scaled(28, s) - scaled(8, s);
        text(dc, pic.body, {p, top, w - p, bottom}, themedBodyFont(s), kWhite, wl::DT_WORDBREAK | wl::DT_NOPREFIX);
    }
    for (const RenderProgressButton& b : pic.buttons)
        drawThemedButton(dc, b.rect, b.label, b.primary ? kPrimaryButton : kSecondaryButton, b.id == pic.hotId ? kButtonHot : 0u, s,
                         themedBodyFont(s));
}

}  // namespace render_progress_ui
