/*
 * Draws the gizmo's lines, shapes and text through the graphics and device context of a
 * GizmoPaint, both of which the caller must have set. World-space helpers project through the
 * paint's view and finish in screen-space ones: rings become lines, and a direction arrow becomes
 * a line plus a head that ends as a filled polygon. Shapes also widen the shared dirty rectangle,
 * so what they painted is known afterwards.
 */
#include "ui/navigation/gizmo/paint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/wl/fonts.h"
#include "ui/navigation/gizmo/maths.h"

using vec3::cross;
using vec3::length;

namespace {

constexpr double kFarOutside = 4000;
constexpr double kPi = 3.14159265358979323846;

std::pair<float, float> at(const ScreenPoint& p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

wl::GPen pen(std::uint32_t argb, float width, bool round) {
    wl::GPen p;
    p.argb = argb;
    p.width = width;
    p.roundCaps = round;
    p.roundJoins = round;
    return p;
}

void includePoint(GizmoPaint& paint, const ScreenPoint& p, double margin) {
    paint.dirty.include(p.x - margin, p.y - margin, p.x + margin, p.y + margin);
}

// The overlay's fonts by pixel size and weight, made once (a handful per process).
wl::Font overlayFont(int pixels, bool bold) {
    static std::map<std::pair<int, bool>, wl::Font> fonts;
    // The lookup inserts an empty font on first use and the reference fills that same entry, so
    // later calls with this size and weight skip creation.
    wl::Font& font = fonts[{pixels, bold}];
    if (!font) {
        wl::LogFont lf;
        lf.height = -pixels;
        lf.weight = bold ? 700 : 400;
        font = wl::createFont(lf);
    }
    return font;
}

// Alpha is dropped, so text colours count by their RGB only: 0xFFECECEC gives (236, 236, 236).
wl::Colour colourOf(std::uint32_t argb) {
    return wl::rgb(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF));
}

int nearestPixel(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// The fields start inverted (INT_MAX, INT_MIN), so the first box replaces them. Clamping at 1e9
// keeps far-reaching edges within int before the cast. Including (2.3, 5, 7.1, 9) in an empty
// rectangle gives 2, 5, 8, 9.
void DirtyRect::include(double x0, double y0, double x1, double y1) {
    left = std::min(left, static_cast<int>(std::floor(std::max(x0, -1e9))));
    top = std::min(top, static_cast<int>(std::floor(std::max(y0, -1e9))));
    right = std::max(right, static_cast<int>(std::ceil(std::min(x1, 1e9))));
    bottom = std::max(bottom, static_cast<int>(std::ceil(std::min(y1, 1e9))));
}

double scaledPixels(const GizmoPaint& paint, double n) { return roundHalfAway(n * paint.uiScale); }

// A NaN coordinate fails these comparisons too, so it counts as not drawable.
bool drawablePoint(const GizmoPaint& paint, const ScreenPoint& p) {
    return p.valid && p.x >= -kFarOutside && p.y >= -kFarOutside && p.x <= paint.view.width + kFarOutside &&
           p.y <= paint.view.height + kFarOutside;
}

void fillPolygon(GizmoPaint& paint, const std::vector<ScreenPoint>& points, std::uint32_t fill, std::uint32_t outline,
                 float width) {
    std::vector<std::pair<float, float>> polygon;
    for (const ScreenPoint& p : points) {
        // Stopping rather than skipping keeps polygon[i] equal to points[i], which the dirty loop
        // below relies on.
        if (!drawablePoint(paint, p)) break;
        polygon.push_back(at(p));
    }
    if (polygon.size() < 3) return;
    for (std::size_t i = 0; i < polygon.size(); ++i) includePoint(paint, points[i], 6);
    if (fill >> 24) paint.graphics->fillPolygon(fill, polygon);
    if (outline >> 24) paint.graphics->drawLines(pen(outline, width, false), polygon, true);
}

void drawRing(GizmoPaint& paint, Vec3d centre, Vec3d u, Vec3d v, double radius, std::uint32_t argb, float width,
              int segments) {
    // Also keeps the division by segments below from being a division by zero.
    if (segments < 1) return;
    ScreenPoint previous;
    // The end is inclusive so that the last point meets the first: 4 segments project five points,
    // at 0, 90, 180, 270 and 360 degrees, and draw four lines. A point that is not drawable loses
    // only the segments touching it.
    for (int i = 0; i <= segments; ++i) {
        const double t = 2 * kPi * i / segments;
        const ScreenPoint p = projectToScreen(paint.view, centre + (u * std::cos(t) + v * std::sin(t)) * radius);
        if (i > 0) drawLine(paint, previous, p, argb, width);
        previous = p;
    }
}

void drawText(GizmoPaint& paint, double x, double y, const std::string& text, double pixelSize, bool bold,
              std::uint32_t argb) {
    wl::Dc& dc = *paint.dc;
    // The size is at least 1, because a small scale could round it to 0, which is no usable pixel
    // size.
    const wl::Font old = dc.selectFont(overlayFont(std::max(1, nearestPixel(pixelSize)), bold));
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(colourOf(argb));
    // The one-pixel box only gives the origin; DT_NOCLIP lets the text run past it. The dirty
    // rectangle is not widened here, so drawReadoutLabel includes its whole box itself.
    wl::Rect r{nearestPixel(x), nearestPixel(y), nearestPixel(x) + 1, nearestPixel(y) + 1};
    dc.drawText(text, r, wl::DT_NOCLIP | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    dc.selectFont(old);
}

void drawReadoutLabel(GizmoPaint& paint, double x, double y, const std::string& text) {
    wl::Dc& dc = *paint.dc;
    const int pixels = std::max(1, nearestPixel(paint.uiScale * 12));
    // The font is selected just to measure the text and put back at once, since drawText selects
    // the same cached font again.
    const wl::Font old = dc.selectFont(overlayFont(pixels, false));
    const wl::Size size = dc.textExtent(text);
    dc.selectFont(old);
    // Padding is 4 pixels left and right, 2 above and below: text of 40 x 16 gets a 48 x 20 box.
    // The box must be painted before the text, or it would cover it.
    const double w = size.cx + 8.0, h = size.cy + 4.0;
    paint.graphics->fillPolygon(0xC8181A1E, {{static_cast<float>(x), static_cast<float>(y)},
                                             {static_cast<float>(x + w), static_cast<float>(y)},
                                             {static_cast<float>(x + w), static_cast<float>(y + h)},
                                             {static_cast<float>(x), static_cast<float>(y + h)}});
    drawText(paint, x + 4, y + 2, text, pixels, false, 0xFFECECEC);
    paint.dirty.include(x - 2, y - 2, x + w + 2, y + h + 2);
}

void drawLine(GizmoPaint& paint, const ScreenPoint& a, const ScreenPoint& b, std::uint32_t argb, float width) {
    // A line with one bad end is dropped whole, not clipped.
    if (!drawablePoint(paint, a) || !drawablePoint(paint, b)) return;
    paint.graphics->drawLine(pen(argb, width, true), static_cast<float>(a.x), static_cast<float>(a.y),
                             static_cast<float>(b.x), static_cast<float>(b.y));
    // Round caps reach half the width beyond the ends, so a margin of 6 covers widths up to 12.
    includePoint(paint, a, 6);
    includePoint(paint, b, 6);
}

void drawCircle(GizmoPaint& paint, double x, double y, double radius, std::uint32_t outline, float width,
                std::optional<std::uint32_t> fill) {
    const float left = static_cast<float>(x - radius), top = static_cast<float>(y - radius);
    const float side = static_cast<float>(2 * radius);
    // The fill goes first so that the outline stays on top of it.
    if (fill) paint.graphics->fillEllipse(*fill, left, top, side, side);
    paint.graphics->drawEllipse(pen(outline, width, false), left, top, side, side);
    paint.dirty.include(x - radius - 4, y - radius - 4, x + radius + 4, y + radius + 4);
}

void drawArrowHead(GizmoPaint& paint, const ScreenPoint& a, const ScreenPoint& b, std::uint32_t argb) {
    if (!drawablePoint(paint, a) || !drawablePoint(paint, b)) return;
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // Below one pixel the direction is meaningless and the division would blow up, so no head is
    // drawn.
    if (len < 1) return;
    const double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    const double h = scaledPixels(paint, 12), k = scaledPixels(paint, 4);
    // Starting as copies of b keeps the valid flag set, which fillPolygon checks for each corner.
    ScreenPoint tip = b, left = b, right = b;
    // The head straddles b, with 35% of its length beyond and 65% before. At scale 1, from (0, 0)
    // to (100, 0), the tip is at (104.2, 0) and the base corners are at (92.2, 4) and (92.2, -4).
    tip.x = b.x + 0.35 * h * ux;
    tip.y = b.y + 0.35 * h * uy;
    left.x = b.x - 0.65 * h * ux + k * nx;
    left.y = b.y - 0.65 * h * uy + k * ny;
    right.x = b.x - 0.65 * h * ux - k * nx;
    right.y = b.y - 0.65 * h * uy - k * ny;
    fillPolygon(paint, {tip, left, right}, argb, argb, 1.0f);
}

void drawDirectionArrow(GizmoPaint& paint, Vec3d position, Vec3d direction, double lengthPx, std::uint32_t argb,
                        float width) {
    const double len = length(direction);
    // A direction of practically no length falls back to +Z instead of dividing by zero.
    const Vec3d d = len > 1e-12 ? direction / len : Vec3d{0, 0, 1};
    // Pixels become world units at the start point, so an arrow pointing towards or away from the
    // camera looks shorter than lengthPx.
    const Vec3d end = position + d * (lengthPx * worldPerPixel(paint.view, position));
    const ScreenPoint a = projectToScreen(paint.view, position), b = projectToScreen(paint.view, end);
    drawLine(paint, a, b, argb, width);
    drawArrowHead(paint, a, b, argb);
}
