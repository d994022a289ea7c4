/*
 * Turns scene lights, overrides and 3x4 transforms into the light list to be used, and layer
 * overrides into a map of emission factors. effectiveSceneLights checks the list first, because
 * the ids then index a copy of the lights directly; overrides go in next and transforms last, so a
 * transform works on the already overridden record. Entries with layer ids are skipped there and
 * take effect through emissionScalesFromOverrides instead. No state is kept between calls, and the
 * lights passed in stay as they are.
 */
#include "renderer/lights/overrides.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "kernels/lights/light_layout.h"
#include "renderer/lights/affine_transform.h"

namespace {

using namespace light_layout;

[[noreturn]] void invalid() { throw std::runtime_error("Invalid light override"); }

bool multiplierOk(float m) { return std::isfinite(m) && m >= 0.0f && m <= 100.0f; }

std::uint32_t idOf(const LightOverride& entry) { return static_cast<std::uint32_t>(entry.id); }

// Red is the lowest byte: 0x0000FF gives {1, 0, 0}.
std::array<double, 3> linearTint(std::uint32_t tint) {
    return {srgbByteToLinear(tint & 0xFFu), srgbByteToLinear((tint >> 8) & 0xFFu), srgbByteToLinear((tint >> 16) & 0xFFu)};
}

double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

Vec3d wide(const Vec3f& v) { return {v.x, v.y, v.z}; }
Vec3f narrow(const Vec3d& v) { return {float(v.x), float(v.y), float(v.z)}; }

// A row-major 3x4 matrix in double precision: apply uses the 3x3 part, for directions and half
// axes, and point adds the translation in m[3], m[7] and m[11], for positions.
struct Linear {
    double m[12];
    Vec3d apply(const Vec3d& v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                m[8] * v.x + m[9] * v.y + m[10] * v.z};
    }
    Vec3d point(const Vec3d& v) const { return apply(v) + Vec3d{m[3], m[7], m[11]}; }
};

// v without its part along the unit vector n, normalised; none when nothing is left.
bool perpendicularUnit(Vec3d v, const Vec3d& n, Vec3d& out) {
    // n must have unit length, or a part along it would remain.
    v = v - n * vec3::dot(v, n);
    const double length = vec3::length(v);
    // The negated comparison also turns away a NaN length. out is then left unset, so a caller has
    // to supply its own vector.
    if (!(length > 1e-12)) return false;
    out = v / length;
    return true;
}

void applyOverride(SceneLight& l, const LightOverride& o) {
    l.radiance *= o.multiplier;
    if (o.enabled) l.flags &= ~kOff;
    else l.flags |= kOff;
    if (o.invisible) {
        if (*o.invisible) l.flags |= kCameraInvisible;
        else l.flags &= ~kCameraInvisible;
    }
    if (o.affectReflections) {
        if (*o.affectReflections) l.flags |= kAffectsReflections;
        else l.flags &= ~kAffectsReflections;
    }
    // Switching on keeps a positive weight such as 0.3 and replaces 0 by 1.
    if (o.affectDiffuse) l.diffuse = *o.affectDiffuse ? (l.diffuse > 0.0f ? l.diffuse : 1.0f) : 0.0f;
    if (o.affectSpecular) l.specular = *o.affectSpecular ? (l.specular > 0.0f ? l.specular : 1.0f) : 0.0f;
    // The size is a full angle in degrees; pi / 360 halves it and converts to radians, so 57 gives
    // about 0.497.
    if (o.sunSize && l.type == kDirectional)
        l.radius = float(std::clamp(double(*o.sunSize) * M_PI / 360.0, 0.0, 0.5));
    // A tint changes the hue, not the brightness.
    const auto t = linearTint(o.tint);
    const double before = luminance(l.color.x, l.color.y, l.color.z);
    double r = l.color.x * t[0], g = l.color.y * t[1], b = l.color.z * t[2];
    const double after = luminance(r, g, b);
    // White light tinted 0x0000FF becomes (1, 0, 0) with luminance 0.2126, and the scale of about
    // 4.7 restores the old luminance of 1. Where the product is black, as with a pure red light
    // under a pure blue tint, there is nothing to scale and the light stays black.
    if (o.tint != 0xFFFFFFu && before > 1e-12 && after > 1e-12) {
        const double scale = before / after;
        r *= scale;
        g *= scale;
        b *= scale;
    }
    l.color = {float(r), float(g), float(b)};
}

}  // namespace

double srgbByteToLinear(std::uint32_t byte) {
    const double c = double(byte) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

bool isLayerOverride(const LightOverride& entry) {
    const std::uint32_t id = idOf(entry);
    return id >= kLayerOverrideFirst && id <= kLayerOverrideLast;
}

void checkLightOverrides(const std::vector<LightOverride>& overrides, std::size_t sceneLightCount) {
    std::set<std::uint32_t> seen;
    for (const LightOverride& o : overrides) {
        if (o.tint > 0xFFFFFFu || !multiplierOk(o.multiplier)) invalid();
        // Layer entries have no scene light to be compared with, so repeated ids and their sun
        // sizes are not examined.
        if (isLayerOverride(o)) continue;
        if (idOf(o) >= sceneLightCount || !seen.insert(idOf(o)).second) invalid();
        if (o.sunSize && !(std::isfinite(*o.sunSize) && *o.sunSize >= 0.0f && *o.sunSize <= 57.0f)) invalid();
    }
}

EmissionScales emissionScalesFromOverrides(const std::vector<LightOverride>& overrides) {
    EmissionScales scales;
    for (const LightOverride& o : overrides) {
        if (!isLayerOverride(o)) continue;
        std::array<float, 4> values{0.0f, 0.0f, 0.0f, 0.0f};
        if (o.enabled) {
            const auto t = linearTint(o.tint);
            values = {float(t[0] * o.multiplier), float(t[1] * o.multiplier), float(t[2] * o.multiplier), o.multiplier};
        }
        // A neutral layer gets no entry, so a list of neutral overrides compares equal to no
        // scales. A disabled layer does get one, with four zeros.
        if (values == std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}) continue;
        scales[idOf(o) - kLayerOverrideFirst] = values;
    }
    return scales;
}

SceneLight transformSceneLight(const SceneLight& light, const Transform3x4& m) {
    // The early return keeps the record bit for bit; the cases below would recompute areas and
    // raise very small radii.
    if (isIdentityTransform(m)) return light;
    Linear M;
    for (int i = 0; i < 12; ++i) M.m[i] = m[i];
    // The cube root of the volume change: doubling along the three axes has determinant 8 and
    // gives 2. A sphere stays a sphere under uneven scaling, with this average factor, and fabs
    // keeps it positive through a mirror.
    const double scale = std::cbrt(std::fabs(linearDeterminant(m)));
    SceneLight l = light;
    switch (l.type) {
    case kSphere: {
        l.position = narrow(M.point(wide(l.position)));
        const double radius = std::max(double(l.radius) * scale, 1e-4);
        l.radius = float(radius);
        l.area = float(4 * M_PI * radius * radius);
        break;
    }
    case kRect:
    case kDisc: {
        l.position = narrow(M.point(wide(l.position)));
        const Vec3d u = M.apply(wide(l.axisU)), v = M.apply(wide(l.axisV));
        const Vec3d n = vec3::cross(u, v);
        const double length = vec3::length(n);
        // The emitting side follows the old normal under the inverse transpose, also
        // through a mirror.
        const Vec3d carried = transformNormalByInverse(m, l.normal);
        // The cross product changes sign under a mirror, so the carried normal decides the side.
        // It also stands in when the transform flattens the light and the product vanishes.
        Vec3d normal = length > 1e-12 ? n / length : carried;
        if (vec3::dot(normal, carried) < 0) normal = -normal;
        l.axisU = narrow(u);
        l.axisV = narrow(v);
        l.normal = narrow(normal);
        // The axes are half extents: lengths 1 and 2 at right angles give 8 for a rectangle and 2
        // pi for a disc.
        l.area = float(std::max((l.type == kRect ? 4.0 : M_PI) * length, 1e-8));
        break;
    }
    case kPoint: {
        l.position = narrow(M.point(wide(l.position)));
        Vec3d normal = wide(l.normal);
        const Vec3d turned = M.apply(normal);
        if (vec3::length(turned) > 1e-12) normal = turned / vec3::length(turned);
        Vec3d across;
        if (!perpendicularUnit(M.apply(wide(l.axisU)), normal, across)) {
            // The helper changes near the z axis, where its cross product with the normal would
            // almost vanish.
            const Vec3d helper = std::fabs(normal.z) < 0.999 ? Vec3d{0, 0, 1} : Vec3d{0, 1, 0};
            const Vec3d c = vec3::cross(helper, normal);
            across = vec3::length(c) > 0 ? c / vec3::length(c) : Vec3d{0, 0, 1};
        }
        l.normal = narrow(normal);
        l.axisU = narrow(across);
        l.radius = float(double(l.radius) * scale);
        break;
    }
    case kDirectional: {
        const Vec3d turned = M.apply(wide(l.normal));
        if (vec3::length(turned) > 1e-12) l.normal = narrow(turned / vec3::length(turned));
        break;
    }
    case kCylinder: {
        l.position = narrow(M.point(wide(l.position)));
        const Vec3d a = M.apply(wide(l.axisU));
        const double aLength = vec3::length(a);
        const Vec3d normal = aLength > 1e-12 ? a / aLength : wide(l.normal);
        const Vec3d b = M.apply(wide(l.axisV));
        const double bLength = vec3::length(b);
        Vec3d across;
        if (!perpendicularUnit(b, normal, across)) {
            const Vec3d c = vec3::cross(normal, Vec3d{0, 0, 1});
            across = vec3::length(c) > 0 ? c / vec3::length(c) : Vec3d{1, 0, 0};
        }
        // The length of the transformed axisV scales the radius, while axisV itself is stored back
        // with unit length, so a second transform does not count the first one twice.
        const double radius = std::max(double(l.radius) * std::max(bLength, 1e-6), 1e-5);
        l.axisU = narrow(a);
        l.normal = narrow(normal);
        l.axisV = narrow(across);
        l.radius = float(radius);
        // The side surface without caps: height 2 aLength times circumference 2 pi radius.
        l.area = float(aLength * radius * 4 * M_PI);
        break;
    }
    default:
        break;
    }
    return l;
}

std::vector<SceneLight> effectiveSceneLights(const std::vector<SceneLight>& sceneLights,
                                             const std::vector<LightOverride>& overrides,
                                             const LightTransformSet& transforms) {
    checkLightOverrides(overrides, sceneLights.size());
    // Starting from the lights passed in means that a new list replaces the old one: a multiplier
    // of 2 followed by one of 3 gives 3, not 6.
    std::vector<SceneLight> lights = sceneLights;
    for (const LightOverride& o : overrides)
        if (!isLayerOverride(o)) applyOverride(lights[idOf(o)], o);
    for (const auto& [index, m] : transforms)
        if (index < lights.size()) lights[index] = transformSceneLight(lights[index], m);
    return lights;
}
