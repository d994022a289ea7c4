/*
 * Maps between world space and viewport pixels, and finds which gizmo handle lies under the
 * cursor. currentGizmoView snapshots the camera and viewport; the other functions work on that
 * snapshot without checking its valid flag, so the caller has to. projectToScreen and screenRay
 * undo each other and must change together. Picking sizes the handles through worldPerPixel, which
 * keeps the gizmo the same size on screen as the camera moves nearer or farther, then compares
 * distances in pixels.
 */
#include "ui/navigation/gizmo/view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/navigation/gizmo/scene_access.h"
#include "ui/navigation/navigation_host.h"

using vec3::cross;
using vec3::dot;
using vec3::length;

namespace {

// Past an end of the segment the distance is to that end: from (13, 4) to (0, 0)-(10, 0), t is
// 1.3, clamps to 1, and the result is 5. A segment of no length is measured as a point.
double segmentDistance(double px, double py, const ScreenPoint& a, const ScreenPoint& b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double len2 = vx * vx + vy * vy;
    double t = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * vx), py - (a.y + t * vy));
}

// Inside a convex quad the point is on the same side of all four edges, whichever way the corners
// wind; a plane square flips its winding when seen from behind. A point on an edge's line (zero)
// decides nothing.
bool insideQuad(double px, double py, const ScreenPoint (&q)[4]) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const ScreenPoint& a = q[i];
        const ScreenPoint& b = q[(i + 1) % 4];
        const double c = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s == 0) continue;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

}  // namespace

GizmoView currentGizmoView() {
    GizmoView view;
    const SceneAccessCallbacks& access = gizmoSceneAccess();
    if (!access.camera || !access.viewportSize) return view;
    std::array<float, 14> c{};
    if (!access.camera(c)) return view;
    int w = 0, h = 0;
    if (!access.viewportSize(w, h) || w < 8 || h < 8) return view;
    if (const LightingSettings* lighting = navigation::lighting()) {
        view.orthographic = lighting->words[56] >= 0.5f;
        view.orthoSize = lighting->words[57];
        view.centreX = lighting->words[52];
        view.centreY = lighting->words[53];
    }
    view.position = {c[0], c[1], c[2]};
    view.forward = {c[3], c[4], c[5]};
    view.right = {c[6], c[7], c[8]};
    view.up = {c[9], c[10], c[11]};
    view.focal = c[12];
    view.aspect = c[13];
    view.width = w;
    view.height = h;
    view.valid = true;
    return view;
}

ScreenPoint projectToScreen(const GizmoView& v, Vec3d point) {
    const Vec3d d = point - v.position;
    ScreenPoint s;
    s.depth = dot(d, v.forward);
    double m = 0;
    if (v.orthographic) {
        m = std::max(1e-4, v.orthoSize) * 0.5;
    } else {
        // There is no perspective image at or behind the camera, so the point goes back with valid
        // still false.
        if (!(s.depth > 1e-6)) return s;
        m = s.depth * v.focal;
    }
    // m is half the visible width at this depth. With depth 10, focal 0.5 and no centre offset m
    // is 5, so a point 2.5 to the right lands at x = 750 of 1000. Pixel y grows downward, hence
    // the minus in the next line.
    s.x = (dot(d, v.right) / m - 2 * v.centreX + 1) * 0.5 * v.width;
    s.y = (-(dot(d, v.up) / m - 2 * v.centreY) * v.aspect + 1) * 0.5 * v.height;
    s.valid = true;
    return s;
}

ScreenRay screenRay(const GizmoView& v, double x, double y) {
    const double nx = 2 * x / v.width - 1 + 2 * v.centreX;
    const double ny = 2 * v.centreY - (2 * y / v.height - 1) / v.aspect;
    ScreenRay ray;
    Vec3d d;
    if (v.orthographic) {
        const double h = std::max(1e-4, v.orthoSize) * 0.5;
        ray.origin = v.position + v.right * (h * nx) + v.up * (h * ny);
        d = v.forward;
    } else {
        ray.origin = v.position;
        d = v.forward + v.right * (v.focal * nx) + v.up * (v.focal * ny);
    }
    const double len = length(d);
    ray.direction = len > 1e-12 ? d / len : Vec3d{0, 0, 1};
    return ray;
}

Vec3d directionToCamera(const GizmoView& v, Vec3d point) {
    if (v.orthographic) return -v.forward;
    const Vec3d d = v.position - point;
    const double len = length(d);
    return len > 1e-12 ? d / len : Vec3d{0, 0, 1};
}

double worldPerPixel(const GizmoView& v, Vec3d point) {
    if (v.orthographic) return std::max(1e-4, v.orthoSize) / v.width;
    // At depth 10 with focal 0.5 and a width of 1000, a pixel covers 0.01 units, so a 90-pixel arm
    // is 0.9 long. The floor stops a point behind the camera giving a negative scale.
    return std::max(1e-4, dot(point - v.position, v.forward)) * 2 * v.focal / v.width;
}

Vec3d axisDragPlaneNormal(const GizmoView& view, Vec3d point, Vec3d a) {
    const Vec3d v = view.orthographic ? -view.forward : directionToCamera(view, point);
    // The double cross product is v with its part along the axis removed. Looking straight down
    // the axis leaves nothing, and v itself is returned instead.
    const Vec3d n = cross(a, cross(v, a));
    const double len = length(n);
    return len > 1e-12 ? n / len : v;
}

std::array<RingPoint, 73> ringScreenPoints(const GizmoView& view, const GizmoAxes& axes, int index, double radius) {
    std::array<RingPoint, 73> points;
    const Vec3d a = axes.axis[(index + 1) % 3], b = axes.axis[(index + 2) % 3];
    const Vec3d toCamera = directionToCamera(view, axes.pivot);
    // Steps are 5 degrees, and point 72 repeats point 0 so that 72 neighbouring pairs close the
    // circle.
    for (int i = 0; i <= 72; ++i) {
        const double t = 2 * 3.14159265358979323846 * i / 72;
        const Vec3d offset = (a * std::cos(t) + b * std::sin(t)) * radius;
        points[i].screen = projectToScreen(view, axes.pivot + offset);
        // Seen face on, the offsets are perpendicular to the view; the small tolerance keeps
        // rounding from hiding parts of such a ring.
        points[i].front = dot(offset, toCamera) >= -1e-9 * radius;
    }
    return points;
}

std::uint8_t pickGizmoHandle(std::uint8_t kind, const GizmoView& view, const GizmoAxes& axes, double x, double y,
                             const GizmoMetrics& m) {
    const ScreenPoint centre = projectToScreen(view, axes.pivot);
    if (!centre.valid) return kHandleNone;
    const double arm = m.size * worldPerPixel(view, axes.pivot);
    const double dx = x - centre.x, dy = y - centre.y;
    const Vec3d toCamera = directionToCamera(view, axes.pivot);
    if (kind != kToolRotate) {
        // The order sets the priority: the centre box, then the plane squares, then the arms,
        // which all start at the centre.
        if (std::abs(dx) <= m.centreBox && std::abs(dy) <= m.centreBox) return kHandleCentre;
        struct Plane { std::uint8_t handle; int a, b, normal; };
        static constexpr Plane kPlanes[] = {{kHandleYZ, 1, 2, 0}, {kHandleXZ, 0, 2, 1}, {kHandleXY, 0, 1, 2}};
        const double inner = arm * m.planeInner, outer = arm * m.planeOuter;
        for (const Plane& p : kPlanes) {
            // A square within about 8.6 degrees of edge on (sine 0.15) is only a sliver on screen
            // and can't be picked.
            if (std::abs(dot(axes.axis[p.normal], toCamera)) < 0.15) continue;
            const double uv[4][2] = {{inner, inner}, {outer, inner}, {outer, outer}, {inner, outer}};
            ScreenPoint quad[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                quad[i] = projectToScreen(view, axes.pivot + axes.axis[p.a] * uv[i][0] + axes.axis[p.b] * uv[i][1]);
                ok = ok && quad[i].valid;
            }
            if (ok && insideQuad(x, y, quad)) return p.handle;
        }
        std::uint8_t best = kHandleNone;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 3; ++i) {
            const ScreenPoint tip = projectToScreen(view, axes.pivot + axes.axis[i] * arm);
            if (!tip.valid || std::hypot(tip.x - centre.x, tip.y - centre.y) < 12) continue;
            const double d = segmentDistance(x, y, centre, tip);
            if (d <= m.pickTolerance && d < bestDistance) {
                bestDistance = d;
                best = static_cast<std::uint8_t>(kHandleX + i);
            }
        }
        return best;
    }
    std::uint8_t candidate = kHandleNone;
    double candidateDistance = std::numeric_limits<double>::infinity();
    // By default this ring has a radius of 106.2 pixels and is hit from 99.2 to 113.2. An axis
    // ring takes over only when strictly nearer.
    const double screenDistance = std::abs(std::hypot(dx, dy) - m.size * m.screenRing);
    if (screenDistance <= m.pickTolerance) {
        candidate = kHandleRotScreen;
        candidateDistance = screenDistance;
    }
    for (int i = 0; i < 3; ++i) {
        const auto ring = ringScreenPoints(view, axes, i, arm);
        double d = std::numeric_limits<double>::infinity();
        for (int s = 0; s < 72; ++s) {
            const RingPoint& a = ring[s];
            const RingPoint& b = ring[s + 1];
            // The far half of a ring can't be picked; a segment that crosses over counts if either
            // end is in front.
            if (!a.screen.valid || !b.screen.valid || !(a.front || b.front)) continue;
            d = std::min(d, segmentDistance(x, y, a.screen, b.screen));
        }
        if (d <= m.pickTolerance && d < candidateDistance) {
            candidate = static_cast<std::uint8_t>(kHandleRotX + i);
            candidateDistance = d;
        }
    }
    if (candidate == kHandleNone && std::hypot(dx, dy) <= 0.92 * m.size) return kHandleFree;
    return candidate;
}
