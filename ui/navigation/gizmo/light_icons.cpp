// One icon per light in the overlay: a circle for spheres, the outline of rectangles and discs,
// a star with its cone for points and spots, a tube for cylinders, and the emission direction.
// Every drawn icon leaves its centre in the hit list for clicks.

#include <algorithm>
#include <cmath>

#include "ui/navigation/gizmo/drawing.h"

using vec3::cross;
using vec3::length;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Bits tested in SceneLight::flags: 8 dims the icon, and 32 turns a type 3 light into a filled
// diamond with a direction arrow instead of a cone.
constexpr std::uint32_t kLightOff = 1u << 3, kNoCone = 1u << 5;

Vec3d d3(Vec3f v) { return {v.x, v.y, v.z}; }

// Vectors too short to divide by take the fallback, so a light with a zero axis still gets finite
// coordinates.
Vec3d unit(Vec3d v, Vec3d fallback) {
    const double len = length(v);
    return len > 1e-12 ? v / len : fallback;
}

// Two unit vectors across the direction.
void across(Vec3d d, Vec3d& u, Vec3d& v) {
    // Z crossed with a nearly vertical d would almost vanish, so beyond |d.z| = 0.999 the helper
    // axis is Y. For d = (0, 0, 1) this gives u = (1, 0, 0) and v = (0, 1, 0).
    u = unit(cross(std::abs(d.z) < 0.999 ? Vec3d{0, 0, 1} : Vec3d{0, 1, 0}, d), {1, 0, 0});
    v = unit(cross(d, u), {0, 1, 0});
}

void drawDiagonal(GizmoPaint& paint, Vec3d from, Vec3d to, std::uint32_t colour, bool off) {
    // The alpha replaces the one in the colour, so the diagonal is fainter than the outline:
    // 0xEBFFE478 becomes 0x6EFFE478, or 0x3CFFE478 for a light that is off.
    const std::uint32_t alpha = off ? 0x3C : 0x6E;
    drawLine(paint, projectToScreen(paint.view, from), projectToScreen(paint.view, to), (alpha << 24) | (colour & 0xFFFFFF),
             1.0f);
}

// Points and spots: a star, then the cone of a spot. False when the icon is complete.
bool drawPointOrSpot(GizmoPaint& paint, const SceneLight& light, const ScreenPoint& c, Vec3d position, double perPixel,
                     std::uint32_t colour, float width) {
    // The star is sized in screen terms, whatever the light's distance: with r = 5 the eight rays
    // run from 7.5 to 12 around the centre, 45 degrees apart.
    const double r = scaledPixels(paint, 5);
    drawCircle(paint, c.x, c.y, r, colour, width);
    for (int k = 0; k < 8; ++k) {
        const double a = k * kPi / 4, cx = std::cos(a), cy = std::sin(a);
        ScreenPoint from = c, to = c;
        from.x += 1.5 * r * cx;
        from.y += 1.5 * r * cy;
        to.x += 2.4 * r * cx;
        to.y += 2.4 * r * cy;
        drawLine(paint, from, to, colour, 1.0f);
    }
    const bool noCone = (light.flags & kNoCone) != 0;
    // For type 3, axisV.x holds the cosine of the cone's half angle rather than a vector
    // component; a value of -1.5 or less, outside the cosine range, means there is no cone.
    if (light.axisV.x > -1.5f && !noCone) {
        // The clamp keeps the angle off 0 and 180 degrees. A cosine of 0.5 gives 60 degrees, so a
        // cone 70 pixels long gets a rim radius of about 121 pixels.
        const double half = std::acos(std::clamp(static_cast<double>(light.axisV.x), -0.999, 0.999));
        const double len = 70 * perPixel;
        const Vec3d d = unit(d3(light.normal), {0, 0, 1});
        Vec3d u, v;
        across(d, u, v);
        const Vec3d base = position + d * len;
        const double radius = len * std::tan(half);
        drawRing(paint, base, u, v, radius, colour, width, 32);
        for (int k = 0; k < 4; ++k) {
            const double a = k * kPi / 2;
            const Vec3d rim = base + (u * std::cos(a) + v * std::sin(a)) * radius;
            drawLine(paint, c, projectToScreen(paint.view, rim), colour, 1.0f);
        }
        return false;
    }
    // A plain point light ends with the star. Only the flagged kind goes on to the diamond and
    // returns true, which makes the caller add the arrow.
    if (!noCone) return false;
    const double h = scaledPixels(paint, 7);
    ScreenPoint top = c, right = c, bottom = c, left = c;
    top.y -= h;
    right.x += h;
    bottom.y += h;
    left.x -= h;
    fillPolygon(paint, {top, right, bottom, left}, 0, colour, width);
    return true;
}

// axisU is half the tube's length, so the end rings sit at position + a and position - a. axisV
// gives only a direction across the tube; the thickness comes from radius.
void drawTube(GizmoPaint& paint, const SceneLight& light, Vec3d position, std::uint32_t colour, float width) {
    const Vec3d a = d3(light.axisU);
    const Vec3d b = unit(d3(light.axisV), {1, 0, 0});
    const Vec3d n = unit(cross(a, b), {0, 0, 1});
    const double radius = light.radius;
    drawRing(paint, position + a, b, n, radius, colour, width, 28);
    drawRing(paint, position - a, b, n, radius, colour, width, 28);
    for (double side : {1.0, -1.0}) {
        const Vec3d rim = b * (side * radius);
        drawLine(paint, projectToScreen(paint.view, position + a + rim), projectToScreen(paint.view, position - a + rim),
                 colour, width);
    }
}

}  // namespace

void drawLightIcon(GizmoPaint& paint, const SceneLight& light, bool selected, int row) {
    if (light.type == 4) return;
    const Vec3d position = d3(light.position);
    const ScreenPoint c = projectToScreen(paint.view, position);
    // The 200 pixel margin keeps an icon whose centre has just left the view but whose outline may
    // still reach into it.
    if (!c.valid || c.x < -200 || c.y < -200 || c.x > paint.view.width + 200 || c.y > paint.view.height + 200) return;
    const bool off = (light.flags & kLightOff) != 0;
    // Selection is tested first, so a selected light that is off shows the selection colour, not
    // the grey.
    const std::uint32_t colour = selected ? 0xFFFF9628 : off ? 0x96969696 : 0xEBFFE478;
    const float width = selected ? 2.0f : 1.3f;
    gizmoIconHits().push_back({row, c.x, c.y});
    const double perPixel = worldPerPixel(paint.view, position);
    const Vec3d a = d3(light.axisU), b = d3(light.axisV);
    double arrow = 0;
    switch (light.type) {
    case 0:
        // Drawn at its real size on screen: radius 0.5 at 0.01 units per pixel gives 50 pixels.
        // The limits keep tiny spheres visible and bound the circle when the camera is very near.
        drawCircle(paint, c.x, c.y, std::clamp(light.radius / perPixel, 3.0, 2000.0), colour, width);
        drawCircle(paint, c.x, c.y, 2.5, colour, 1.0f, colour);
        return;
    case 1: {
        std::vector<ScreenPoint> corners;
        // The corners go round the outline in order; swapping two would make the polygon cross
        // itself. a and b are half edges.
        for (const Vec3d& corner : {position + a + b, position - a + b, position - a - b, position + a - b})
            corners.push_back(projectToScreen(paint.view, corner));
        fillPolygon(paint, corners, selected ? 0x3CFFE478 : 0x1EFFE478, colour, width);
        drawDiagonal(paint, position - a - b, position + a + b, colour, off);
        arrow = 36;
        break;
    }
    case 2:
        // a and b are passed with their own lengths, which set the disc's size, hence the radius
        // of 1.
        drawRing(paint, position, a, b, 1.0, colour, width, 36);
        drawDiagonal(paint, position - a - b, position + a + b, colour, off);
        arrow = 36;
        break;
    case 3:
        if (!drawPointOrSpot(paint, light, c, position, perPixel, colour, width)) return;
        arrow = 40;
        break;
    case 5: drawTube(paint, light, position, colour, width); return;
    default: return;
    }
    drawDirectionArrow(paint, position, d3(light.normal), arrow, colour, width);
}
