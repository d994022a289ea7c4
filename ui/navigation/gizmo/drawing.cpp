/*
 * Paints the transform gizmo for the active tool into the overlay. drawGizmo first asks
 * placement() where the gizmo stands: from the shared gesture state while a drag runs, otherwise
 * from a frame computed for the current target. It then projects the pivot, converts the pixel
 * size into a world length at that depth and hands both to the drawing helpers. Planes are painted
 * first, then axes, then the centre box, so the later shapes lie on top.
 */
#include "ui/navigation/gizmo/drawing.h"

#include <cmath>

#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/state.h"

using vec3::dot;
using vec3::length;

namespace {

// These tables repeat the colour bytes of kGizmoAxisColour and differ only in the leading alpha
// byte, so a changed axis colour has to be carried through all five by hand.
constexpr std::uint32_t kBackRing[3] = {0x50E84040, 0x5060D250, 0x504880F0};
constexpr std::uint32_t kMovePlaneFill[3] = {0x37E84040, 0x3760D250, 0x374880F0};
constexpr std::uint32_t kMovePlaneOutline[3] = {0xC8E84040, 0xC860D250, 0xC84880F0};
constexpr std::uint32_t kScalePlaneFill[3] = {0x2DE84040, 0x2D60D250, 0x2D4880F0};
constexpr std::uint32_t kScalePlaneOutline[3] = {0xB4E84040, 0xB460D250, 0xB44880F0};
constexpr std::uint32_t kHighlightFill = 0x6EFFE028, kHighlightBack = 0x50FFE028, kCentreHighlightFill = 0x5AFFE028;
constexpr std::uint32_t kCentreFill = 0x1EFFFFFF, kCentreOutline = 0xDCEBEBEB;
constexpr std::uint32_t kScreenRing = 0xC8D2D2D2, kFreeDisc = 0x46C8C8C8;

// Where the gizmo stands: during a gesture the start frame moved by the delta (local axes
// turn with a move or rotation), else the current target's frame.
struct Placement {
    Vec3d pivot, basePoint;
    Vec3d axis[3];
    std::uint8_t highlight = kHandleNone;
    bool valid = false;
};

Placement placement(const GizmoSettings& settings) {
    Placement p;
    const GizmoState& s = gizmoState();
    if (s.active) {
        // The frame stored at the start is moved by the delta, so the gizmo follows the gesture
        // without a new frame being computed from the moved target.
        p.pivot = applyPoint(s.delta, s.axes.pivot);
        p.basePoint = applyPoint(s.delta, s.frame.basePoint);
        for (int i = 0; i < 3; ++i) {
            p.axis[i] = s.axes.axis[i];
            if (settings.worldSpace || s.tool == kToolScale) continue;
            const Vec3d turned = applyVector(s.delta, p.axis[i]);
            const double len = length(turned);
            // The delta may stretch the vector, so it is brought back to unit length to keep the
            // arms equally long. A collapsed vector leaves the start axis in place.
            if (len >= 1e-12) p.axis[i] = turned / len;
        }
        p.highlight = s.drag.handle;
        p.valid = true;
        return p;
    }
    const GizmoFrame frame = computeGizmoFrame(resolveGizmoTarget());
    if (!frame.valid) return p;
    // gestureAxes is also what the start of a gesture uses, with the same world or local setting,
    // so the handles are drawn along the axes a press will grab.
    const GizmoAxes axes = gestureAxes(frame, settings.worldSpace);
    p.pivot = axes.pivot;
    p.basePoint = frame.basePoint;
    for (int i = 0; i < 3; ++i) p.axis[i] = axes.axis[i];
    p.highlight = hoverHandle();
    p.valid = true;
    return p;
}

ScreenPoint offset(ScreenPoint p, double dx, double dy) {
    p.x += dx;
    p.y += dy;
    return p;
}

// Marks the base point, which is the point that placing objects puts on the surface, rather than
// the pivot.
void drawPlaceMarker(GizmoPaint& paint, const Placement& p, float w) {
    const ScreenPoint m = projectToScreen(paint.view, p.basePoint);
    if (!m.valid) return;
    drawCircle(paint, m.x, m.y, scaledPixels(paint, 7), kGizmoHighlight, w);
    const double arm = scaledPixels(paint, 12);
    drawLine(paint, offset(m, -arm, 0), offset(m, arm, 0), kGizmoHighlight, 1.5f);
    drawLine(paint, offset(m, 0, -arm), offset(m, 0, arm), kGizmoHighlight, 1.5f);
}

void drawRotateGizmo(GizmoPaint& paint, const Placement& p, const ScreenPoint& c, double arm, float w,
                     const GizmoMetrics& metrics) {
    drawCircle(paint, c.x, c.y, metrics.size * metrics.screenRing,
               p.highlight == kHandleRotScreen ? kGizmoHighlight : kScreenRing, 1.5f);
    drawCircle(paint, c.x, c.y, metrics.size * 0.92, kFreeDisc, 1.0f);
    GizmoAxes axes;
    axes.pivot = p.pivot;
    for (int i = 0; i < 3; ++i) axes.axis[i] = p.axis[i];
    for (int i = 0; i < 3; ++i) {
        const bool lit = p.highlight == kHandleRotX + i;
        const auto ring = ringScreenPoints(paint.view, axes, i, arm);
        // The 72 segments read points 0 to 72, so the ring needs 73 entries. A segment counts as
        // front only when both its ends do; one that crosses the outline is drawn thin and faint.
        for (int k = 0; k < 72; ++k) {
            const RingPoint& a = ring[k];
            const RingPoint& b = ring[k + 1];
            if (a.front && b.front)
                drawLine(paint, a.screen, b.screen, lit ? kGizmoHighlight : kGizmoAxisColour[i], w);
            else
                drawLine(paint, a.screen, b.screen, lit ? kHighlightBack : kBackRing[i], 1.0f);
        }
    }
}

void drawPlanes(GizmoPaint& paint, const Placement& p, bool scale, double arm, const GizmoMetrics& metrics) {
    struct Plane {
        std::uint8_t handle;
        int normal;
    };
    static constexpr Plane kPlanes[] = {{kHandleYZ, 0}, {kHandleXZ, 1}, {kHandleXY, 2}};
    const Vec3d toCamera = directionToCamera(paint.view, p.pivot);
    for (const Plane& plane : kPlanes) {
        // A plane seen nearly edge-on would shrink to a sliver, so it is left out.
        if (std::abs(dot(p.axis[plane.normal], toCamera)) < 0.15) continue;
        const Vec3d a = p.axis[(plane.normal + 1) % 3], b = p.axis[(plane.normal + 2) % 3];
        std::vector<Vec3d> corners;
        // The scale tool gets a band running from one axis to the other between 0.32 and 0.5 of
        // the arm. The move tool gets a square set off from both axes.
        if (scale) {
            corners = {p.pivot + a * (0.32 * arm), p.pivot + a * (0.5 * arm), p.pivot + b * (0.5 * arm),
                       p.pivot + b * (0.32 * arm)};
        } else {
            const double i = arm * metrics.planeInner, o = arm * metrics.planeOuter;
            corners = {p.pivot + a * i + b * i, p.pivot + a * o + b * i, p.pivot + a * o + b * o, p.pivot + a * i + b * o};
        }
        std::vector<ScreenPoint> points;
        for (const Vec3d& corner : corners) points.push_back(projectToScreen(paint.view, corner));
        const bool lit = p.highlight == plane.handle;
        const int n = plane.normal;
        fillPolygon(paint, points, lit ? kHighlightFill : (scale ? kScalePlaneFill[n] : kMovePlaneFill[n]),
                    lit ? kGizmoHighlight : (scale ? kScalePlaneOutline[n] : kMovePlaneOutline[n]), 1.0f);
    }
}

void drawAxes(GizmoPaint& paint, const Placement& p, bool scale, const ScreenPoint& c, double arm, float w) {
    static const char* const kLabels[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        const ScreenPoint tip = projectToScreen(paint.view, p.pivot + p.axis[i] * arm);
        // An axis pointing almost at the viewer has a very short image with no steady direction
        // for its arrow head and label, so it is skipped below 12 pixels.
        if (!tip.valid || std::hypot(tip.x - c.x, tip.y - c.y) < 12) continue;
        const std::uint32_t colour = p.highlight == kHandleX + i ? kGizmoHighlight : kGizmoAxisColour[i];
        drawLine(paint, c, tip, colour, w);
        if (scale) {
            const double h = scaledPixels(paint, 4);
            fillPolygon(paint, {offset(tip, -h, -h), offset(tip, h, -h), offset(tip, h, h), offset(tip, -h, h)}, colour,
                        colour, 1.0f);
        } else {
            drawArrowHead(paint, c, tip, colour);
        }
        const double len = std::max(std::hypot(tip.x - c.x, tip.y - c.y), 1.0);
        const double dx = (tip.x - c.x) / len, dy = (tip.y - c.y) / len;
        const double ox = tip.x + dx * scaledPixels(paint, 10) - scaledPixels(paint, 4);
        const double oy = tip.y + dy * scaledPixels(paint, 10) - scaledPixels(paint, 7);
        if (!drawablePoint(paint, offset(tip, ox - tip.x, oy - tip.y))) continue;
        drawText(paint, ox, oy, kLabels[i], scaledPixels(paint, 11), true, colour);
        // The label's surroundings are added to the dirty area by hand, 14 pixels to each side of
        // the text origin.
        paint.dirty.include(ox - 14, oy - 14, ox + 14, oy + 14);
    }
}

void drawCentre(GizmoPaint& paint, const Placement& p, const ScreenPoint& c, const GizmoMetrics& metrics) {
    const double b = metrics.centreBox;
    const bool lit = p.highlight == kHandleCentre;
    fillPolygon(paint, {offset(c, -b, -b), offset(c, b, -b), offset(c, b, b), offset(c, -b, b)},
                lit ? kCentreHighlightFill : kCentreFill, lit ? kGizmoHighlight : kCentreOutline, 1.0f);
}

}  // namespace

// One list lives for the whole run and is handed out by reference, so whoever fills it during a
// repaint also has to empty it; nothing here does.
std::vector<GizmoIconHit>& gizmoIconHits() {
    static std::vector<GizmoIconHit> hits;
    return hits;
}

void drawGizmo(GizmoPaint& paint, int tool) {
    const GizmoSettings& settings = loadGizmoSettings();
    const Placement p = placement(settings);
    if (!p.valid) return;
    const ScreenPoint c = projectToScreen(paint.view, p.pivot);
    if (!c.valid) return;
    const GizmoMetrics metrics;
    // The world length that covers metrics.size pixels at the pivot's depth, which keeps the gizmo
    // the same size on screen at any distance. At 0.01 units per pixel, 100 pixels would make an
    // arm of 1 unit.
    const double arm = metrics.size * worldPerPixel(paint.view, p.pivot);
    const float w = static_cast<float>(std::max(scaledPixels(paint, 2), 1.5));
    const GizmoState& s = gizmoState();
    const double label = scaledPixels(paint, 16);
    if (tool == kToolPlace) {
        drawPlaceMarker(paint, p, w);
        return;
    }
    if (tool == kToolRotateTool) {
        drawRotateGizmo(paint, p, c, arm, w, metrics);
        // The toolbar tool and the gesture's tool are separate numberings, so both are checked
        // before the angle is shown.
        if (s.active && !s.placing && s.tool == kToolRotate) drawReadoutLabel(paint, c.x + label, c.y + label, gizmoReadoutText());
        return;
    }
    if (tool != kToolMoveTool && tool != kToolScaleTool) return;
    const bool scale = tool == kToolScaleTool;
    drawPlanes(paint, p, scale, arm, metrics);
    drawAxes(paint, p, scale, c, arm, w);
    drawCentre(paint, p, c, metrics);
    if (s.active && !s.placing) drawReadoutLabel(paint, c.x + label, c.y + label, gizmoReadoutText());
}
