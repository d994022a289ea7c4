/*
 * Turns cursor positions into the transform that a gizmo gesture applies to its target.
 * makeDragStart freezes the press in a GizmoDragStart, and dragDelta measures the current cursor
 * against that press, not against the previous move, so rounding does not build up over a drag.
 * dragDelta also stores the running translation, angle or scale in the same struct, where the
 * on-screen readout finds them. The remaining functions build surface placements for objects and
 * lights, and carry a transform over to a viewer light's own fields.
 */
#include "ui/navigation/gizmo/drag.h"

#include <algorithm>
#include <cmath>

#include "renderer/lights/viewer_lights.h"

using vec3::cross;
using vec3::dot;
using vec3::length;

namespace {

constexpr double kPi = 3.14159265358979323846;

bool isFinite(double v) { return std::isfinite(v); }

// The plane through `point` with normal n, hit by the ray: t > 0 and finite.
bool planeHit(const ScreenRay& ray, Vec3d n, Vec3d point, Vec3d& hit) {
    // A ray almost parallel to the plane is refused before the division, since t would become
    // huge. The later test reads !(t > 0) so that NaN fails it as well as a plane behind the
    // origin.
    const double nd = dot(n, ray.direction);
    if (std::abs(nd) < 1e-6) return false;
    const double t = dot(n, point - ray.origin) / nd;
    if (!(t > 0) || !isFinite(t)) return false;
    hit = ray.origin + ray.direction * t;
    return true;
}

// The position along the axis under the cursor: the closest point to the ray, else the hit of
// the plane through the axis that faces the camera, projected on the axis.
bool axisPosition(const GizmoView& view, const ScreenRay& ray, Vec3d pivot, Vec3d axis, double& s) {
    const AxisParameter closest = closestAxisParameter(ray.origin, ray.direction, pivot, axis);
    if (closest.valid) {
        s = closest.t;
        return true;
    }
    Vec3d hit;
    if (!planeHit(ray, axisDragPlaneNormal(view, pivot, axis), pivot, hit)) return false;
    s = dot(axis, hit - pivot);
    return true;
}

Vec3d planeNormal(const GizmoDragStart& drag, const GizmoView& view) {
    switch (drag.handle) {
    case kHandleXY: return drag.axes.axis[2];
    case kHandleYZ: return drag.axes.axis[0];
    case kHandleXZ: return drag.axes.axis[1];
    default: return -view.forward;
    }
}

Vec3d unitOr(Vec3d v, Vec3d fallback) {
    const double len = length(v);
    return len > 1e-12 ? v / len : fallback;
}

}  // namespace

// Fine mode shrinks the distance from 1, not the factor itself: raw 1.5 with fine 0.1 gives 1.05.
// The clamp comes last because snapping can round to 0 and a cursor dragged past the pivot gives a
// negative ratio; both end at 0.001, which keeps the scale invertible and unmirrored.
double snapScaleFactor(double raw, double fine, const GizmoSettings& settings) {
    double s = (raw - 1) * fine + 1;
    if (settings.snapScale && settings.scaleStep > 0) s = roundHalfAway(s / settings.scaleStep) * settings.scaleStep;
    return std::clamp(s, 0.001, 1000.0);
}

// The meaning of grab depends on the handle: for a rotation ring it is an offset from the pivot,
// for a plane or the move centre it is the hit point itself, and dragDelta relies on that
// difference. A result with valid false makes dragDelta answer with the identity.
GizmoDragStart makeDragStart(std::uint8_t tool, std::uint8_t handle, const GizmoView& view, const GizmoAxes& axes,
                             double x, double y, bool worldSpace) {
    GizmoDragStart d;
    d.tool = tool;
    d.handle = handle;
    d.axes = axes;
    d.worldSpace = worldSpace;
    d.mouseX = x;
    d.mouseY = y;
    const ScreenRay ray = screenRay(view, x, y);
    const ScreenPoint s = projectToScreen(view, axes.pivot);
    d.radiusPx = std::max(std::hypot(x - s.x, y - s.y), 4.0);
    d.angle = std::atan2(y - s.y, x - s.x);
    const int g = handleAxisIndex(handle);
    const Vec3d a = g >= 0 ? axes.axis[g] : Vec3d{0, 0, 1};
    const Vec3d& pivot = axes.pivot;
    if (tool == kToolRotate) {
        if (handle >= kHandleRotX && handle <= kHandleRotZ) {
            const double ad = dot(a, ray.direction);
            if (std::abs(ad) >= 1e-6) {
                const double t = dot(a, pivot - ray.origin) / ad;
                if (t > 0 && isFinite(t)) {
                    d.grab = ray.origin + ray.direction * t - pivot;
                    d.valid = length(d.grab) > 1e-9;
                }
            }
            // A ring seen almost edge-on gives plane hits that jump for a small cursor move. Its
            // grab is cleared instead, and dragDelta reads the empty grab as the signal to turn by
            // pixel distance.
            if (d.valid && std::abs(ad) >= 0.08) return d;
            d.grab = {};
        }
        d.valid = s.valid;
        return d;
    }
    if (tool == kToolScale && handle == kHandleCentre) {
        d.valid = s.valid;
        return d;
    }
    if (handle >= kHandleXY && handle <= kHandleCentre) {
        d.valid = planeHit(ray, planeNormal(d, view), pivot, d.grab);
        return d;
    }
    if (g >= 0) d.valid = axisPosition(view, ray, pivot, a, d.axisParam);
    return d;
}

Vec3d snapMoveToGrid(const GizmoDragStart& drag, Vec3d v, const GizmoSettings& settings) {
    if (!settings.snapGrid || settings.gridStep <= 0) return v;
    bool snaps[3] = {false, false, false};
    switch (drag.handle) {
    case kHandleCentre: snaps[0] = snaps[1] = snaps[2] = true; break;
    case kHandleX: case kHandleY: case kHandleZ: snaps[drag.handle - kHandleX] = true; break;
    case kHandleXY: snaps[0] = snaps[1] = true; break;
    case kHandleYZ: snaps[1] = snaps[2] = true; break;
    case kHandleXZ: snaps[0] = snaps[2] = true; break;
    default: break;
    }
    const double step = settings.gridStep;
    Vec3d result;
    for (int i = 0; i < 3; ++i) {
        const Vec3d& a = drag.axes.axis[i];
        double c = dot(a, v);
        if (snaps[i]) {
            if (drag.worldSpace) {
                // In world space the resulting pivot position lands on the grid, not the distance
                // moved: with the pivot at 0.3, a move of 1.0 and a step of 0.5, 1.3 rounds to 1.5
                // and the move becomes 1.2. In local axes the same move stays 1.0.
                const double p = dot(a, drag.axes.pivot);
                c = roundHalfAway((c + p) / step) * step - p;
            } else {
                c = roundHalfAway(c / step) * step;
            }
        }
        result = result + a * c;
    }
    return result;
}

Transform3x4d dragDelta(GizmoDragStart& drag, const GizmoView& view, double x, double y, const GizmoSettings& settings,
                        bool fine) {
    const double k = fine ? 0.1 : 1.0;
    if (!drag.valid) return kIdentity3x4d;
    const ScreenRay ray = screenRay(view, x, y);
    const int g = handleAxisIndex(drag.handle);
    const Vec3d& P = drag.axes.pivot;
    if (drag.tool == kToolMove) {
        Vec3d displacement;
        if (g >= 0) {
            double s = 0;
            // When the ray misses, the last translation is repeated, so the target holds still
            // instead of jumping back.
            if (!axisPosition(view, ray, P, drag.axes.axis[g], s)) return translation3x4(drag.translation);
            displacement = drag.axes.axis[g] * ((s - drag.axisParam) * k);
        } else {
            Vec3d hit;
            if (!planeHit(ray, planeNormal(drag, view), P, hit)) return translation3x4(drag.translation);
            displacement = (hit - drag.grab) * k;
        }
        drag.translation = snapMoveToGrid(drag, displacement, settings);
        return translation3x4(drag.translation);
    }
    if (drag.tool == kToolRotate) {
        if (drag.handle == kHandleFree) {
            // A move of r pixels turns by 90 degrees. A press 100 pixels from the pivot gives r =
            // 200, or 0.45 degrees per pixel; near the pivot the floor of 40 limits this to 2.25
            // degrees per pixel.
            const double r = std::max(2 * drag.radiusPx, 40.0);
            const double q = kPi / (2 * r);
            const double dx = (x - drag.mouseX) * k, dy = (y - drag.mouseY) * k;
            const Transform3x4d m = composeTransforms(rotationAboutAxis(view.right, q * dy), rotationAboutAxis(view.up, q * dx));
            drag.rotationAxis = view.up;
            drag.angleDeg = std::hypot(dx, dy) * q * 180 / kPi;
            return transformAboutPivot(m, P);
        }
        Vec3d w;
        double u = 0;
        if (drag.handle == kHandleRotScreen) {
            w = -view.forward;
            const ScreenPoint s = projectToScreen(view, P);
            u = std::atan2(y - s.y, x - s.x) - drag.angle;
            // Wraps the difference into [-pi, pi), because atan2 jumps by a full turn: 3.5 becomes
            // about -2.78.
            u -= 2 * kPi * std::floor((u + kPi) / (2 * kPi));
            u = -u;
        } else {
            if (g < 0) return kIdentity3x4d;
            w = drag.axes.axis[g];
            if (length(drag.grab) >= 1e-9) {
                Vec3d hit;
                if (!planeHit(ray, w, P, hit))
                    return transformAboutPivot(rotationAboutAxis(drag.rotationAxis, drag.angleDeg * kPi / 180), P);
                const Vec3d c = hit - P;
                // Gives a signed angle about w in which both vector lengths cancel: from (1, 0, 0)
                // to (0, 2, 0) about Z is atan2(2, 0), or 90 degrees.
                u = std::atan2(dot(w, cross(drag.grab, c)), dot(drag.grab, c));
            } else {
                u = -0.5 * ((x - drag.mouseX) - (y - drag.mouseY)) * kPi / 180;
            }
        }
        // Fine mode acts before snapping: with a step of 15, a raw 47 degrees snaps to 45, but in
        // fine mode it is 4.7 and snaps to 0.
        double degrees = u * 180 / kPi * k;
        if (settings.snapAngle && settings.angleStep > 0)
            degrees = roundHalfAway(degrees / settings.angleStep) * settings.angleStep;
        drag.angleDeg = degrees;
        drag.rotationAxis = w;
        return transformAboutPivot(rotationAboutAxis(w, degrees * kPi / 180), P);
    }
    Vec3d scale{1, 1, 1};
    if (g >= 0) {
        double s = 0;
        if (!axisPosition(view, ray, P, drag.axes.axis[g], s) || std::abs(drag.axisParam) < 1e-9) return kIdentity3x4d;
        const double f = snapScaleFactor(s / drag.axisParam, k, settings);
        (g == 0 ? scale.x : g == 1 ? scale.y : scale.z) = f;
    } else if (drag.handle == kHandleCentre) {
        // The exponential makes opposite moves cancel: 100 pixels right give about 2.718, 100 left
        // about 0.368, and their product is 1.
        const double f = snapScaleFactor(std::exp(((x - drag.mouseX) - (y - drag.mouseY)) * 0.01), k, settings);
        scale = {f, f, f};
    } else {
        const int h = drag.handle == kHandleXY ? 2 : drag.handle == kHandleYZ ? 0 : 1;
        Vec3d hit;
        if (!planeHit(ray, drag.axes.axis[h], P, hit)) return kIdentity3x4d;
        const double d0 = length(drag.grab - P);
        if (d0 < 1e-9) return kIdentity3x4d;
        const double f = snapScaleFactor(length(hit - P) / d0, k, settings);
        scale = {f, f, f};
        (h == 0 ? scale.x : h == 1 ? scale.y : scale.z) = 1;
    }
    drag.scale = scale;
    return scaleAlongAxes(drag.axes, scale.x, scale.y, scale.z);
}

// The rightmost transform acts first: the light is brought to the origin, turned there and then
// carried to q, so the turn does not shift it. Mode 0 and unlisted modes aim along the normal;
// mode 1 keeps the present aim.
Transform3x4d lightPlacementTransform(Vec3d position, Vec3d aim, Vec3d hit, Vec3d normal, double distance,
                                      std::int32_t mode, Vec3d viewDirection, Vec3d toCamera) {
    const Vec3d n = unitOr(normal, {0, 0, 1});
    const Vec3d q = hit + n * distance;
    Vec3d newAim = n;
    switch (mode) {
    case 2: newAim = {0, 0, -1}; break;
    case 3: newAim = {0, 0, 1}; break;
    case 4: newAim = unitOr(toCamera, n); break;
    case 5: {
        // Mirrors the view direction at the surface: (0.6, 0, -0.8) on a normal of (0, 0, 1)
        // becomes (0.6, 0, 0.8). Without a view direction, -n is used, whose mirror image is n.
        const Vec3d v = unitOr(viewDirection, -n);
        newAim = unitOr(v - n * (2 * dot(n, v)), n);
        break;
    }
    default: break;
    }
    Transform3x4d rotation = kIdentity3x4d;
    if (mode != 1 && length(aim) > 1e-9) rotation = rotationBetween(aim / length(aim), newAim);
    return composeTransforms(translation3x4(q), composeTransforms(rotation, translation3x4(-position)));
}

Transform3x4d placeObjectsTransform(Vec3d from, Vec3d up, Vec3d normal, Vec3d to, bool align) {
    Transform3x4d rotation = kIdentity3x4d;
    if (align && length(up) > 1e-9 && length(normal) > 1e-9) rotation = rotationBetween(up, normal);
    return composeTransforms(translation3x4(to), composeTransforms(rotation, translation3x4(-from)));
}

ViewerLight transformViewerLight(const ViewerLight& light, const std::array<float, 12>& mf) {
    Transform3x4d m{};
    for (std::size_t i = 0; i < 12; ++i) m[i] = mf[i];
    // An exact identity hands the light back untouched. Cancelling a gesture depends on this,
    // since the round trip through sines and arcsines below could alter the angles slightly.
    bool identity = true;
    for (std::size_t i = 0; i < 12; ++i) identity = identity && m[i] == kIdentity3x4d[i];
    if (identity) return light;
    ViewerLight out = light;
    const Vec3d p = applyPoint(m, {light.position.x, light.position.y, light.position.z});
    out.position = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    const double az = light.azimuth * kPi / 180, el = light.elevation * kPi / 180;
    Vec3d dir = applyVector(m, {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)});
    if (length(dir) > 1e-12) dir = dir / length(dir);
    out.elevation = static_cast<float>(std::clamp(std::asin(std::clamp(dir.z, -1.0, 1.0)) * 180 / kPi, -90.0, 90.0));
    // Within about a quarter of a degree of straight up or down the azimuth is ill-defined, so the
    // old one is kept.
    if (std::abs(dir.z) < 0.99999) out.azimuth = static_cast<float>(std::atan2(dir.y, dir.x) * 180 / kPi);
    const double det = determinant3x3(m);
    if (light.type == static_cast<std::int32_t>(ViewerLightType::Rect)) {
        const SceneLight packed = packViewerLight(light);
        const Vec3d u = unitOr({packed.axisU.x, packed.axisU.y, packed.axisU.z}, {1, 0, 0});
        const Vec3d v = unitOr({packed.axisV.x, packed.axisV.y, packed.axisV.z}, {0, 1, 0});
        out.size = static_cast<float>(std::clamp(light.size * length(applyVector(m, u)), 0.0001, 1000.0));
        out.sizeV = static_cast<float>(std::clamp(light.sizeV * length(applyVector(m, v)), 0.0001, 1000.0));
    } else if (light.type != static_cast<std::int32_t>(ViewerLightType::Directional)) {
        // One size has to stand for three scales, so their geometric mean is used: (2, 2, 2) and
        // (8, 1, 1) both give 2.
        out.size = static_cast<float>(std::clamp(light.size * std::cbrt(std::abs(det)), 0.0, 1000.0));
    }
    return out;
}
