/*
 * Turns numbers, colours and text into drawing calls on the device context the caller passes in.
 * No state is kept between calls, so the helpers can be used in any order.
 */
#include "studio/shell/empty_state_drawing.h"

#include "platform/wl/fonts.h"

#include <algorithm>
#include <cmath>

namespace studio {

wl::Font scaledFont(float scale, int points, int weight) {
    wl::LogFont lf;
    // The scale is the only factor applied: 12 points at scale 1.5 give a height of -18.
    lf.height = -static_cast<int>(std::lround(points * scale));
    lf.weight = weight;
    return wl::createFont(lf);
}

void fillRound(wl::Dc& dc, const wl::Rect& r, float radius, wl::Colour c) {
    wl::Graphics g(dc);
    wl::GraphicsPath path;
    // An arc is cut from the box of a full circle, hence the doubled radius. The four quarters run
    // clockwise from the left edge, and closing the figure adds the last straight side.
    float d = radius * 2;
    path.addArc(r.left, r.top, d, d, 180, 90);
    path.addArc(r.right - d, r.top, d, d, 270, 90);
    path.addArc(r.right - d, r.bottom - d, d, d, 0, 90);
    path.addArc(r.left, r.bottom - d, d, d, 90, 90);
    path.closeFigure();
    g.fillPath(0xFF000000u | (static_cast<std::uint32_t>(wl::redOf(c)) << 16) | (static_cast<std::uint32_t>(wl::greenOf(c)) << 8) |
                   static_cast<std::uint32_t>(wl::blueOf(c)),
               path);
}

void drawLogoMark(wl::Dc& dc, float x, float y, float size) {
    wl::Graphics g(dc);
    // All measures derive from a 58-unit design: at size 116, u is 2 and the ring is 104 across,
    // centred 42 left of x and 26 above y.
    float u = size / 58.0f, cx = x - 21 * u, cy = y - 13 * u;
    wl::GPen light{0xFFF2F2F2, 6 * u, true, true};
    wl::GPen accent{0xFFE87D0D, std::max(2 * u, 1.0f), true, true};
    g.drawEllipse(light, cx - 26 * u, cy - 26 * u, 52 * u, 52 * u);
    g.drawLine(light, cx + 12 * u, cy + 12 * u, cx + 40 * u, cy + 32 * u);
    g.drawLine(accent, cx + 44 * u, cy + 35 * u, cx + 70 * u, cy + 54 * u);
}

void drawScreenText(wl::Dc& dc, const std::string& t, wl::Rect r, wl::Colour c, std::uint32_t flags) {
    dc.setTextColor(c);
    dc.drawText(t, r, flags | wl::DT_NOPREFIX);
}

}  // namespace studio
