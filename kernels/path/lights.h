#pragma once
// The analytic lights of the light buffer as the path tracer meets them: emitted radiance,
// next-event sampling per kind with its density, ray intersection for the lights whose
// shape rays may see, the light tree's stochastic traversal (and the probability it gives a
// light, for multiple importance sampling), IES profiles and light links. Units are in
// docs/SHADING.md. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/lights/light_layout.h"
#include "kernels/shading/vec.h"
#include "kernels/shading/warp.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

// One light record, read as 24 words.
struct Light {
    float w[24];
    std::uint32_t u(std::uint32_t i) const { return shading::bitsOf(w[i]); }
    V3 position() const { return {w[0], w[1], w[2]}; }
    std::uint32_t type() const { return u(light_layout::kTypeWord); }
    V3 colour() const { return {w[4], w[5], w[6]}; }
    float radiance() const { return w[7]; }
    V3 axisU() const { return {w[8], w[9], w[10]}; }
    float radius() const { return w[11]; }
    V3 axisV() const { return {w[12], w[13], w[14]}; }
    V3 normal() const { return {w[16], w[17], w[18]}; }
    std::uint32_t flags() const { return u(light_layout::kFlagsWord); }
    float directionality() const { return w[20]; }
    float diffuseScale() const { return w[21]; }
    float specularScale() const { return w[22]; }
    float padding() const { return w[23]; }
    bool isSpot() const { return type() == light_layout::kPoint && w[12] > -1.5f; }
};

// The light buffer and the counts the frame environment gives.
struct LightBuffer {
    const SgpuView* view = nullptr;
    std::uint32_t lightCount = 0;       // light records (bounded, directional, out of tree)
    std::uint32_t outOfTree = 0;        // the last records, sampled outside the tree
    std::uint32_t internalNodes = 0;    // of the uploaded tree
    std::uint32_t directionalCount = 0;
    std::uint32_t boundedCount = 0;
    std::uint32_t maskOffset = 0;       // records from the tree header to the link masks
    std::uint32_t maskWords = 0;
    float gain = 1;                     // "Light gain" (settings word 14)

    Light light(std::uint32_t i) const {
        Light l{};
        if (view && view->data && (static_cast<std::uint64_t>(i) + 1) * 96 <= view->size)
            std::memcpy(l.w, view->data + static_cast<std::uint64_t>(i) * 96, 96);
        return l;
    }
    const float* record(std::uint32_t i) const {
        if (!view || !view->data || (static_cast<std::uint64_t>(i) + 1) * 96 > view->size) return nullptr;
        return reinterpret_cast<const float*>(view->data + static_cast<std::uint64_t>(i) * 96);
    }
    float word(std::uint64_t index) const {
        if (!view || !view->data || (index + 1) * 4 > view->size) return 0.0f;
        float f;
        std::memcpy(&f, view->data + index * 4, 4);
        return f;
    }

    void open(const SgpuView* v, std::uint32_t count, std::uint32_t outside, float lightGain) {
        view = v;
        lightCount = count;
        outOfTree = outside <= count ? outside : count;
        gain = lightGain;
        internalNodes = directionalCount = boundedCount = maskOffset = maskWords = 0;
        if (count == 0) return;
        const float* h = record(count);
        if (!h) {
            lightCount = 0;
            return;
        }
        light_layout::LightTreeHeader header;
        std::memcpy(&header, h, sizeof header);
        if (header.tag != light_layout::kUploadTreeTag) return;
        internalNodes = header.internalNodes;
        directionalCount = header.directionalCount;
        boundedCount = header.boundedCount;
        maskOffset = header.maskOffsetRecords;
        maskWords = header.maskWords;
    }

    // The link mask of an instance (0 when no masks were uploaded or past their end).
    std::uint32_t linkMask(std::uint32_t instance) const {
        if (maskWords == 0 || instance >= maskWords) return 0;
        return shading::bitsOf(word((static_cast<std::uint64_t>(lightCount) + maskOffset) * 24 + instance));
    }
    // A light's data word at a padding offset (words from the tree header).
    float dataWord(float offset, std::uint32_t k) const {
        if (!(offset >= 0)) return 0.0f;
        return word(static_cast<std::uint64_t>(lightCount) * 24 + static_cast<std::uint64_t>(offset) + k);
    }
};

// --- Light links ------------------------------------------------------------------------
// Group A (0x100) decides which instances a light lights: bits 12-16 name a bit of the
// instance link masks; the light lights the instances with that bit (0x200 clear) or all
// others (0x200 set). Group B (0x400) decides which instances cast its shadows in the same
// way (bits 17-21, 0x800).
inline bool lightReaches(const Light& l, const LightBuffer& b, std::uint32_t receiverInstance) {
    const std::uint32_t f = l.flags();
    if (!(f & light_layout::kLinkGroupA)) return true;
    const std::uint32_t bit = (f >> 12) & 31u;
    const bool member = (b.linkMask(receiverInstance) >> bit) & 1u;
    return (f & 0x200u) ? !member : member;
}
inline bool castsShadowFrom(const Light& l, const LightBuffer& b, std::uint32_t occluderInstance) {
    const std::uint32_t f = l.flags();
    if (!(f & light_layout::kLinkGroupB)) return true;
    const std::uint32_t bit = (f >> 17) & 31u;
    const bool member = (b.linkMask(occluderInstance) >> bit) & 1u;
    return (f & 0x800u) ? !member : member;
}

// --- Emission ---------------------------------------------------------------------------

inline V3 lightRadiance(const Light& l, float gain) { return l.colour() * (l.radiance() * gain); }

// Directional emission of rect and disc lights: cos^k with k = 4 d / (1 - d).
inline float directionalityFactor(const Light& l, float cosLight) {
    const float d = l.directionality();
    if (!(d > 0)) return 1.0f;
    const float k = 4 * d / (1 - (d < 0.999f ? d : 0.999f));
    return std::pow(shading::clamp01(cosLight), k);
}

// The IES value for a direction (unit, from the light) at the table of a point light.
inline float iesValue(const Light& l, const LightBuffer& b, V3 dir) {
    const float offset = l.padding();
    const std::uint32_t vCount = static_cast<std::uint32_t>(b.dataWord(offset, 0));
    const std::uint32_t hCount = static_cast<std::uint32_t>(b.dataWord(offset, 1));
    if (vCount < 2 || hCount < 1) return 1.0f;
    const V3 n = shading::normalize(l.normal());
    V3 a = l.axisU() - n * shading::dot(l.axisU(), n);
    a = shading::normalize(a);
    const V3 c = shading::cross(n, a);
    const float cosV = shading::dot(dir, n);
    const float vertical = std::acos(cosV < -1 ? -1.0f : cosV > 1 ? 1.0f : cosV) * (180.0f / shading::kPi);
    const float fv = vertical / 180.0f * static_cast<float>(vCount - 1);
    std::uint32_t j0 = static_cast<std::uint32_t>(fv);
    if (j0 >= vCount - 1) j0 = vCount - 2;
    const float tv = fv - static_cast<float>(j0);
    auto at = [&](std::uint32_t k, std::uint32_t j) { return b.dataWord(offset, 4 + vCount * k + j); };
    if (hCount == 1) return at(0, j0) + (at(0, j0 + 1) - at(0, j0)) * tv;
    float h = std::atan2(shading::dot(dir, c), shading::dot(dir, a)) * (180.0f / shading::kPi);
    if (h < 0) h += 360.0f;
    const float fh = h / 360.0f * static_cast<float>(hCount - 1);
    std::uint32_t k0 = static_cast<std::uint32_t>(fh);
    if (k0 >= hCount - 1) k0 = hCount - 2;
    const float th = fh - static_cast<float>(k0);
    const float lo = at(k0, j0) + (at(k0, j0 + 1) - at(k0, j0)) * tv;
    const float hi = at(k0 + 1, j0) + (at(k0 + 1, j0 + 1) - at(k0 + 1, j0)) * tv;
    return lo + (hi - lo) * th;
}

// The spot cone factor towards a direction (unit, from the light): 1 inside the inner cone,
// 0 outside the outer one, and between them by the falloff kind (0 linear, 1 smooth,
// 2 quadratic, 3 hard at the middle), times cos^dropoff inside the cone.
inline float spotFactor(const Light& l, V3 dir) {
    const float cosOuter = l.w[12], cosInner = l.w[13];
    const float c = shading::dot(dir, shading::normalize(l.normal()));
    if (c <= cosOuter) return 0.0f;
    float t = cosInner > cosOuter ? (c - cosOuter) / (cosInner - cosOuter) : 1.0f;
    t = shading::clamp01(t);
    const int kind = static_cast<int>(std::lround(l.w[14]));
    float edge = t;
    if (kind == 1) edge = t * t * (3 - 2 * t);
    else if (kind == 2) edge = t * t;
    else if (kind == 3) edge = t >= 0.5f ? 1.0f : 0.0f;
    const bool hasData = (l.flags() & (light_layout::kIesProfile | light_layout::kLightExtras)) != 0;
    const float dropoff = hasData ? 0.0f : l.padding();
    return dropoff > 0 ? edge * std::pow(c, dropoff) : edge;
}

// The light texture of a rect or disc light (flag 0x400000) at the face point (a, c),
// each in [-1, 1] along axisU and axisV: the RGB of the texel covering it, row 0 along
// -axisV; white without a texture.
inline V3 lightTexture(const Light& l, const LightBuffer& b, float a, float c) {
    if (!(l.flags() & light_layout::kLightTexture)) return shading::splat(1.0f);
    const float offset = l.padding();
    const float wf = b.dataWord(offset, 0), hf = b.dataWord(offset, 1);
    if (!(wf >= 1) || !(hf >= 1)) return shading::splat(1.0f);
    const std::uint32_t w = static_cast<std::uint32_t>(wf), h = static_cast<std::uint32_t>(hf);
    auto cell = [](float x, std::uint32_t n) {
        const float f = (x + 1) * 0.5f * static_cast<float>(n);
        const std::uint32_t k = f > 0 ? static_cast<std::uint32_t>(f) : 0u;
        return k < n ? k : n - 1;
    };
    const std::uint64_t first = 4 + 4 * (std::uint64_t(cell(c, h)) * w + cell(a, w));
    return {b.dataWord(offset, static_cast<std::uint32_t>(first)), b.dataWord(offset, static_cast<std::uint32_t>(first + 1)),
            b.dataWord(offset, static_cast<std::uint32_t>(first + 2))};
}

// The intensity profile of a point light towards a direction (unit, from the light): the
// IES table, the spot cone, or 1.
inline float pointProfile(const Light& l, const LightBuffer& b, V3 dir) {
    if (l.flags() & light_layout::kIesProfile) return iesValue(l, b, dir);
    if (l.isSpot()) return spotFactor(l, dir);
    return 1.0f;
}

// --- Next-event samples ------------------------------------------------------------------

struct LightSample {
    V3 direction;        // unit, from the shading point
    float distance = 0;  // to the sampled point (infinite for distant lights)
    V3 radiance;         // incident radiance; for delta lights the irradiance at normal incidence
    float pdf = 0;       // solid-angle density; 1 for delta lights
    bool delta = false;
    bool valid() const { return pdf > 0 && !shading::isBlack(radiance); }
};

inline float sphereConeCos(float radius, float distance2) {
    const float s2 = radius * radius / distance2;
    return shading::safeSqrt(1 - s2);
}

// Distance along a unit ray to the first hit of a sphere from outside, or -1.
inline float intersectSphere(V3 o, V3 d, V3 c, float r) {
    const V3 oc = o - c;
    const float b = shading::dot(oc, d);
    const float cc = shading::dot(oc, oc) - r * r;
    if (cc <= 0) return -1.0f;  // inside: the shape is not seen from within
    const float disc = b * b - cc;
    if (disc < 0) return -1.0f;
    const float t = -b - std::sqrt(disc);
    return t > 0 ? t : -1.0f;
}

// Samples light l from point p (u1, u2 place the point on the light).
inline LightSample sampleLight(const Light& l, const LightBuffer& b, V3 p, float u1, float u2) {
    using namespace shading;
    LightSample s;
    const V3 le = lightRadiance(l, b.gain);
    switch (l.type()) {
        case light_layout::kSphere: {
            const V3 c = l.position();
            const float r = l.radius();
            const V3 toC = c - p;
            const float d2 = dot(toC, toC);
            if (!(r > 0) || d2 <= r * r) return s;
            const float cosMax = sphereConeCos(r, d2);
            const Frame f = Frame::around(toC * (1.0f / std::sqrt(d2)));
            s.direction = normalize(f.toWorld(uniformCone(u1, u2, cosMax)));
            float t = intersectSphere(p, s.direction, c, r);
            if (t < 0) t = std::sqrt(d2 - r * r);  // grazing: the tangent distance
            s.distance = t;
            s.radiance = le;
            s.pdf = uniformConePdf(cosMax);
            return s;
        }
        case light_layout::kRect:
        case light_layout::kDisc:
        case light_layout::kCylinder: {
            V3 x, n;
            V3 texture = splat(1.0f);
            float area;
            if (l.type() == light_layout::kCylinder) {
                const V3 a = l.axisU(), e1 = normalize(l.normal()), e2 = normalize(l.axisV());
                const float r = l.radius();
                const float h = 2 * u1 - 1, phi = kTwoPi * u2;
                n = e1 * std::cos(phi) + e2 * std::sin(phi);
                x = l.position() + a * h + n * r;
                area = kTwoPi * r * 2 * length(a);
            } else {
                const V3 U = l.axisU(), V = l.axisV();
                float dx, dy;
                if (l.type() == light_layout::kRect) {
                    dx = 2 * u1 - 1;
                    dy = 2 * u2 - 1;
                    area = 4 * length(cross(U, V));
                } else {
                    concentricDisc(u1, u2, dx, dy);
                    area = kPi * length(cross(U, V));
                }
                x = l.position() + U * dx + V * dy;
                n = normalize(l.normal());
                texture = lightTexture(l, b, dx, dy);
            }
            if (!(area > 0)) return s;
            const V3 toX = x - p;
            const float d2 = dot(toX, toX);
            if (!(d2 > 0)) return s;
            const float d = std::sqrt(d2);
            s.direction = toX * (1.0f / d);
            float cosL = -dot(n, s.direction);
            const bool twoSided = l.type() != light_layout::kCylinder && (l.flags() & light_layout::kTwoSided);
            if (twoSided) cosL = std::fabs(cosL);
            if (!(cosL > 0)) return s;
            s.distance = d;
            s.radiance = le * texture * (l.type() == light_layout::kCylinder ? 1.0f : directionalityFactor(l, cosL));
            s.pdf = d2 / (cosL * area);
            return s;
        }
        case light_layout::kPoint: {
            const V3 toL = l.position() - p;
            const float d2 = dot(toL, toL);
            if (!(d2 > 0)) return s;
            const float d = std::sqrt(d2);
            s.direction = toL * (1.0f / d);
            const float profile = pointProfile(l, b, -s.direction);
            const float r = l.radius();
            if (r > 0 && d2 > r * r) {
                // A point light with a radius is a sphere of the same intensity.
                const float cosMax = sphereConeCos(r, d2);
                const Frame f = Frame::around(s.direction);
                s.direction = normalize(f.toWorld(uniformCone(u1, u2, cosMax)));
                float t = intersectSphere(p, s.direction, l.position(), r);
                if (t < 0) t = std::sqrt(d2 - r * r);
                s.distance = t;
                s.radiance = le * (profile / (kPi * r * r));
                s.pdf = uniformConePdf(cosMax);
                return s;
            }
            s.distance = d;
            s.radiance = le * (profile / d2);
            s.pdf = 1;
            s.delta = true;
            return s;
        }
        case light_layout::kDirectional: {
            const V3 travel = normalize(l.normal());
            const float alpha = l.radius() > 0 ? (l.radius() < 0.5f ? l.radius() : 0.5f) : 0.0f;
            s.distance = 1e30f;
            if (alpha <= 0) {
                s.direction = -travel;
                s.radiance = le;
                s.pdf = 1;
                s.delta = true;
                return s;
            }
            const float cosMax = std::cos(alpha);
            const Frame f = Frame::around(-travel);
            s.direction = normalize(f.toWorld(uniformCone(u1, u2, cosMax)));
            s.radiance = le * (1.0f / (kPi * (1 - cosMax) * (1 + cosMax)));
            s.pdf = uniformConePdf(cosMax);
            return s;
        }
        default:
            return s;
    }
}

// --- Ray intersection with light shapes ----------------------------------------------------

struct ShapeHit {
    float t = -1;
    V3 radiance;
    float pdf = 0;  // the solid-angle density sampleLight gives this direction from the origin
};

// Intersects the shape of an area or distant light; the emitted radiance and the density
// of sampling that direction.
inline ShapeHit intersectLight(const Light& l, const LightBuffer& b, V3 o, V3 d, float tMax) {
    using namespace shading;
    ShapeHit h;
    const V3 le = lightRadiance(l, b.gain);
    switch (l.type()) {
        case light_layout::kSphere: {
            const float r = l.radius();
            const float t = intersectSphere(o, d, l.position(), r);
            if (t < 0 || t >= tMax) return h;
            const V3 toC = l.position() - o;
            h.t = t;
            h.radiance = le;
            h.pdf = uniformConePdf(sphereConeCos(r, dot(toC, toC)));
            return h;
        }
        case light_layout::kPoint: {
            // With a radius, the sphere of uniform radiance I / (pi r^2) towards the origin,
            // as sampleLight gives it.
            const float r = l.radius();
            if (!(r > 0)) return h;
            const float t = intersectSphere(o, d, l.position(), r);
            if (t < 0 || t >= tMax) return h;
            const V3 fromC = o - l.position();
            const float d2 = dot(fromC, fromC);
            h.t = t;
            h.radiance = le * (pointProfile(l, b, fromC * (1.0f / std::sqrt(d2))) / (kPi * r * r));
            h.pdf = uniformConePdf(sphereConeCos(r, d2));
            return h;
        }
        case light_layout::kRect:
        case light_layout::kDisc: {
            const V3 n = normalize(l.normal());
            const float dn = dot(d, n);
            if (dn == 0) return h;
            const float t = dot(l.position() - o, n) / dn;
            if (!(t > 0) || t >= tMax) return h;
            const V3 x = o + d * t - l.position();
            const V3 U = l.axisU(), V = l.axisV();
            const float uu = dot(U, U), vv = dot(V, V);
            if (!(uu > 0) || !(vv > 0)) return h;
            const float a = dot(x, U) / uu, c = dot(x, V) / vv;
            float area;
            if (l.type() == light_layout::kRect) {
                if (std::fabs(a) > 1 || std::fabs(c) > 1) return h;
                area = 4 * length(cross(U, V));
            } else {
                if (a * a + c * c > 1) return h;
                area = kPi * length(cross(U, V));
            }
            float cosL = -dn;
            if (l.flags() & light_layout::kTwoSided) cosL = std::fabs(cosL);
            if (!(cosL > 0)) return h;
            h.t = t;
            h.radiance = le * lightTexture(l, b, a, c) * directionalityFactor(l, cosL);
            h.pdf = t * t / (cosL * area);
            return h;
        }
        case light_layout::kCylinder: {
            const V3 a = l.axisU();
            const float halfLength = length(a), r = l.radius();
            if (!(halfLength > 0) || !(r > 0)) return h;
            const V3 ax = a * (1.0f / halfLength);
            const V3 oc = o - l.position();
            const V3 dp = d - ax * dot(d, ax), op = oc - ax * dot(oc, ax);
            const float A = dot(dp, dp), B = dot(op, dp), C = dot(op, op) - r * r;
            if (!(A > 0) || C <= 0) return h;  // parallel, or starting inside
            const float disc = B * B - A * C;
            if (disc < 0) return h;
            const float t = (-B - std::sqrt(disc)) / A;
            if (!(t > 0) || t >= tMax) return h;
            const float along = dot(oc + d * t, ax);
            if (std::fabs(along) > halfLength) return h;
            const V3 n = normalize(op + dp * t);
            const float cosL = -dot(n, d);
            if (!(cosL > 0)) return h;
            h.t = t;
            h.radiance = le;
            h.pdf = t * t / (cosL * (kTwoPi * r * 2 * halfLength));
            return h;
        }
        case light_layout::kDirectional: {
            const float alpha = l.radius() > 0 ? (l.radius() < 0.5f ? l.radius() : 0.5f) : 0.0f;
            if (alpha <= 0 || tMax < 1e29f) return h;
            const float cosMax = std::cos(alpha);
            if (dot(d, -normalize(l.normal())) < cosMax) return h;
            h.t = 1e30f;
            h.radiance = le * (1.0f / (kPi * (1 - cosMax) * (1 + cosMax)));
            h.pdf = uniformConePdf(cosMax);
            return h;
        }
        default:
            return h;
    }
}

// --- The light tree ------------------------------------------------------------------------

struct TreeChild {
    float boxMin[3];
    float energy;
    float boxMax[3];
    float tanHalf;
    float axis[3];
    std::uint32_t reference;
};
static_assert(sizeof(TreeChild) == 48);

// cos(max(0, a - b)) and sin(max(0, a - b)) from the sines and cosines of a and b.
inline float cosSubClamped(float sinA, float cosA, float sinB, float cosB) {
    return cosA > cosB ? 1.0f : cosA * cosB + sinA * sinB;
}
inline float sinSubClamped(float sinA, float cosA, float sinB, float cosB) {
    return cosA > cosB ? 0.0f : sinA * cosB - cosA * sinB;
}

// How much a subtree may give a point p with normal n (n zero: any direction), never zero
// while some light below can reach p. Conservative bounds in the manner of the
// many-light trees: the energy over the squared distance, the emission cone widened by the
// box's angular size (a block of plain spots gives nothing beyond it, any other nothing a
// quarter turn beyond), and the receiver's cosine likewise; angles handled through their
// sines and cosines only.
inline float childImportance(const TreeChild& c, V3 p, V3 n) {
    using namespace shading;
    if (!(c.energy > 0)) return 0.0f;
    const V3 lo{c.boxMin[0], c.boxMin[1], c.boxMin[2]}, hi{c.boxMax[0], c.boxMax[1], c.boxMax[2]};
    const V3 centre = (lo + hi) * 0.5f;
    const V3 half = (hi - lo) * 0.5f;
    const float r2 = dot(half, half);
    const V3 toP = p - centre;
    const float d2 = dot(toP, toP);
    // The half-angle the box covers as seen from p.
    float sinU = 1.0f, cosU = 0.0f;
    const bool outside = d2 > r2;
    if (outside) {
        sinU = std::sqrt(r2 / d2);
        cosU = std::sqrt(1 - sinU * sinU);
    }
    const float invD = d2 > 0 ? 1.0f / std::sqrt(d2) : 0.0f;
    float cosEmit = 1.0f;
    if (c.tanHalf < 1e17f && d2 > 0 && outside) {
        const float t2 = c.tanHalf * c.tanHalf;
        const float cosO = (1 - t2) / (1 + t2), sinO = 2 * c.tanHalf / (1 + t2);
        const float cosW = dot(V3{c.axis[0], c.axis[1], c.axis[2]}, toP) * invD;
        const float sinW = safeSqrt(1 - cosW * cosW);
        const float cosWo = cosSubClamped(sinW, cosW, sinO, cosO), sinWo = sinSubClamped(sinW, cosW, sinO, cosO);
        cosEmit = cosSubClamped(sinWo, cosWo, sinU, cosU);
        if (cosEmit <= 0) return 0.0f;  // beyond the cone and the quarter turn every emitter keeps to
        if ((c.reference & light_layout::kPlainSpotsBit) && cosEmit < 1) return 0.0f;  // spots: beyond the cone
    }
    float cosReceive = 1.0f;
    if ((n.x != 0 || n.y != 0 || n.z != 0) && d2 > 0 && outside) {
        const float cosI = -dot(n, toP) * invD;
        const float sinI = safeSqrt(1 - cosI * cosI);
        cosReceive = cosSubClamped(sinI, cosI, sinU, cosU);
        if (cosReceive <= 0) return 0.0f;
    }
    return c.energy * cosEmit * cosReceive / (outside ? d2 : r2 > 0 ? r2 : 1e-8f);
}

// childImportance of four blocks at once, each block a lane of one vector: the same
// operations lane by lane (so the same values), with a quarter of the square roots and
// divisions the four calls would issue one after the other. A block of plain spots
// (kPlainSpotsBit) is also dark wherever p lies outside its cone widened by the block, as
// the spots give nothing there.
inline void blockImportances(const TreeChild& a, const TreeChild& b, const TreeChild& c, const TreeChild& d, V3 p, V3 n,
                             float out[4]) {
    using F4 = float __attribute__((vector_size(16)));
    using I4 = int __attribute__((vector_size(16)));
    auto pair = [&](float TreeChild::*m) { return F4{a.*m, b.*m, c.*m, d.*m}; };
    auto coord = [&](float (TreeChild::*m)[3], int k) { return F4{(a.*m)[k], (b.*m)[k], (c.*m)[k], (d.*m)[k]}; };
    auto root = [](F4 v) { return F4(_mm_sqrt_ps(__m128(v))); };
    const F4 zero = {}, one = zero + 1.0f;
    const F4 energy = pair(&TreeChild::energy);
    const F4 lx = coord(&TreeChild::boxMin, 0), ly = coord(&TreeChild::boxMin, 1), lz = coord(&TreeChild::boxMin, 2);
    const F4 hx = coord(&TreeChild::boxMax, 0), hy = coord(&TreeChild::boxMax, 1), hz = coord(&TreeChild::boxMax, 2);
    const F4 cx = (lx + hx) * 0.5f, cy = (ly + hy) * 0.5f, cz = (lz + hz) * 0.5f;
    const F4 ex = (hx - lx) * 0.5f, ey = (hy - ly) * 0.5f, ez = (hz - lz) * 0.5f;
    const F4 r2 = ex * ex + ey * ey + ez * ez;
    const F4 tx = p.x - cx, ty = p.y - cy, tz = p.z - cz;
    const F4 d2 = tx * tx + ty * ty + tz * tz;
    // The half-angle the box covers as seen from p.
    const I4 outside = d2 > r2;
    const F4 sinOut = root(r2 / d2);
    const F4 sinU = outside ? sinOut : one;
    const F4 cosU = outside ? root(one - sinOut * sinOut) : zero;
    const I4 beyond = d2 > zero;
    const F4 invD = beyond ? one / root(d2) : zero;
    // The emission cone widened by the box.
    const F4 tanHalf = pair(&TreeChild::tanHalf);
    const F4 t2 = tanHalf * tanHalf;
    const F4 cosO = (one - t2) / (one + t2), sinO = 2.0f * tanHalf / (one + t2);
    const F4 cosW = (coord(&TreeChild::axis, 0) * tx + coord(&TreeChild::axis, 1) * ty + coord(&TreeChild::axis, 2) * tz) * invD;
    const F4 w2 = one - cosW * cosW;
    const F4 sinW = root(w2 > zero ? w2 : zero);
    const I4 wideO = cosW > cosO;
    const F4 cosWo = wideO ? one : cosW * cosO + sinW * sinO, sinWo = wideO ? zero : sinW * cosO - cosW * sinO;
    const F4 cosEmitted = cosWo > cosU ? one : cosWo * cosU + sinWo * sinU;
    const I4 coned = (tanHalf < 1e17f) & beyond & outside;
    const F4 cosEmit = coned ? cosEmitted : one;
    auto plain = [](const TreeChild& x) { return x.reference & light_layout::kPlainSpotsBit ? -1 : 0; };
    const I4 plainSpots = {plain(a), plain(b), plain(c), plain(d)};
    I4 dark = ~(energy > zero) | (coned & (cosEmitted <= zero)) | (coned & plainSpots & (cosEmitted < one));
    // The receiver's cosine likewise.
    F4 cosReceive = one;
    if (n.x != 0 || n.y != 0 || n.z != 0) {
        const F4 cosI = -(n.x * tx + n.y * ty + n.z * tz) * invD;
        const F4 i2 = one - cosI * cosI;
        const F4 sinI = root(i2 > zero ? i2 : zero);
        const F4 received = cosI > cosU ? one : cosI * cosU + sinI * sinU;
        const I4 facing = beyond & outside;
        cosReceive = facing ? received : one;
        dark |= facing & (received <= zero);
    }
    const F4 floor = r2 > zero ? r2 : zero + 1e-8f;
    const F4 importance = energy * cosEmit * cosReceive / (outside ? d2 : floor);
    const F4 result = dark ? zero : importance;
    for (int k = 0; k < 4; ++k) out[k] = result[k];
}

// The importances of both children of a node (blockImportances, two lanes of it).
inline void childImportances(const TreeChild& a, const TreeChild& b, V3 p, V3 n, float& ia, float& ib) {
    float out[4];
    blockImportances(a, b, a, b, p, n, out);
    ia = out[0];
    ib = out[1];
}

inline TreeChild treeChild(const LightBuffer& b, std::uint32_t record, std::uint32_t which) {
    TreeChild c{};
    const float* r = b.record(record);
    if (r) std::memcpy(&c, r + 12 * which, sizeof c);
    return c;
}

// A child block's target: the compact node of an internal block, the light of a leaf.
inline std::uint32_t blockTarget(const TreeChild& c) { return c.reference & light_layout::kReferenceIndex; }

// Whether a leaf below internal node `node` can reach p by the blocks' bounds: one whose
// block, and every block between it and the node, weighs more than zero (childImportances).
// Depth first, the weightier child first, to the first such leaf; `via` (when given) receives
// the child of `node` it lies under (2 when unknown). A search that would outgrow its stack
// counts the subtree as reaching p.
inline bool anyLitBelow(const LightBuffer& b, std::uint32_t node, V3 p, V3 n, std::uint32_t* via = nullptr) {
    struct Entry {
        std::uint32_t node;
        std::uint32_t origin;  // the child of the first node this one lies under (2: the first node)
    };
    constexpr int kStack = 72;
    Entry stack[kStack];
    int top = 0;
    stack[top++] = {node, 2};
    if (via) *via = 2;
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.node == 0 || e.node > b.internalNodes) continue;
        const TreeChild c0 = treeChild(b, b.lightCount + e.node, 0), c1 = treeChild(b, b.lightCount + e.node, 1);
        float weight[2];
        childImportances(c0, c1, p, n, weight[0], weight[1]);
        const TreeChild* child[2] = {&c0, &c1};
        const std::uint32_t heavier = weight[1] > weight[0] ? 1 : 0;
        for (std::uint32_t k : {heavier, 1 - heavier}) {
            if (!(weight[k] > 0) || !(child[k]->reference & light_layout::kLeafBit)) continue;
            if (via) *via = e.origin == 2 ? k : e.origin;
            return true;
        }
        // Internal children wait on the stack, the weightier on top.
        for (std::uint32_t k : {1 - heavier, heavier}) {
            if (!(weight[k] > 0) || (child[k]->reference & light_layout::kLeafBit)) continue;
            if (top == kStack) {
                if (via) *via = 2;
                return true;
            }
            stack[top++] = {blockTarget(*child[k]), e.origin == 2 ? k : e.origin};
        }
    }
    return false;
}

// Whether some light below a child block of the tree may reach p, which the descent asks
// of both children of every node it passes. A leaf may when its block weighs more than zero.
// Below an internal block, the first test is its witnesses: the leaf children of the node at
// the end of its chain of first children and of the one at the end of its second child's
// chain (or that child itself when it is a leaf), four blocks weighed at once; then the
// search of anyLitBelow. Either way a child of the node the block names may too (a
// witness of a block is one of the first or second witnesses of the child it lies under), so
// a descent through blocks that may never ends without a light.
struct TreeReach {
    // The end of `node`'s chain of first children (0 for a malformed tree).
    static std::uint32_t chainEnd(const LightBuffer& b, std::uint32_t node) {
        for (std::uint32_t depth = 0; depth < 64; ++depth) {
            if (node == 0 || node > b.internalNodes) return 0;
            const float* r = b.record(b.lightCount + node);
            if (!r) return 0;
            const std::uint32_t first = shading::bitsOf(r[11]);
            if (first & light_layout::kLeafBit) return node;
            node = first & light_layout::kReferenceIndex;
        }
        return 0;
    }
    // Which child of `node` a witness that may reach p lies under (0 or 1), or 2 for none.
    static std::uint32_t witnessed(const LightBuffer& b, std::uint32_t node, V3 p, V3 n) {
        const std::uint32_t end = chainEnd(b, node);
        if (end == 0) return 2;
        const TreeChild a = treeChild(b, b.lightCount + end, 0), c = treeChild(b, b.lightCount + end, 1);
        TreeChild d = treeChild(b, b.lightCount + node, 1), e = d;
        if (!(d.reference & light_layout::kLeafBit)) {
            const std::uint32_t second = chainEnd(b, blockTarget(d));
            if (second == 0) return 2;
            d = treeChild(b, b.lightCount + second, 0);
            e = treeChild(b, b.lightCount + second, 1);
        }
        float w[4];
        blockImportances(a, c, d, e, p, n, w);
        // The end's second child lies under the node's second child when the end is the node.
        const std::uint32_t side[4] = {0, end == node ? 1u : 0u, 1, 1};
        const bool leaf[4] = {true, (c.reference & light_layout::kLeafBit) != 0, true, (e.reference & light_layout::kLeafBit) != 0};
        for (int k = 0; k < 4; ++k)
            if (leaf[k] && w[k] > 0) return side[k];
        return 2;
    }
    // Whether some light below internal node `node` may reach p; `via` (when given) receives
    // a child of it that may too (2 when unknown).
    static bool internalMay(const LightBuffer& b, std::uint32_t node, V3 p, V3 n, std::uint32_t* via = nullptr) {
        const std::uint32_t side = witnessed(b, node, p, n);
        if (side != 2) {
            if (via) *via = side;
            return true;
        }
        return anyLitBelow(b, node, p, n, via);
    }
    // The weights of a node's children c0 and c1 for p with normal n: a child's importance
    // while some light below it may reach p (a tiny share when its own block weighs nothing:
    // its witnesses' bounds and its own can disagree), else 0. `known` (0 or 1, 2 for
    // neither) is a child already known to have a light below that may; `via` receives, for
    // each internal child asked about, a child of it that may (2 when unknown).
    static void weights(const LightBuffer& b, const TreeChild& c0, const TreeChild& c1, V3 p, V3 n, std::uint32_t known,
                        float w[2], std::uint32_t via[2]) {
        childImportances(c0, c1, p, n, w[0], w[1]);
        const TreeChild* child[2] = {&c0, &c1};
        for (std::uint32_t k = 0; k < 2; ++k) {
            via[k] = 2;
            if (child[k]->reference & light_layout::kLeafBit) continue;
            if (k != known && !internalMay(b, blockTarget(*child[k]), p, n, &via[k])) w[k] = 0;
            else if (!(w[k] > 0)) w[k] = 1e-30f;
        }
    }
};

// Picks a bounded light from the tree for point p and normal n with u in [0, 1); returns
// the light index (~0u when no light of the tree may reach p) and its probability. Each
// child weighs its importance only while some light below it may reach p (TreeReach), so a
// descent always ends at a light whose block weighs more than zero. `rest`, when given,
// receives where u fell within the light's share, stretched to 0..1: each step stretches u
// over the child it chose, and rounding at each step adds at most 2^-24 of the share below
// it, so a share of probability P holds the rest to within depth x 2^-24 / P.
inline std::uint32_t pickFromTree(const LightBuffer& b, V3 p, V3 n, float u, float& probability, float* rest = nullptr) {
    probability = 0;
    if (b.boundedCount == 0) return ~0u;
    const TreeChild root = treeChild(b, b.lightCount, 0);
    if (root.reference & light_layout::kLeafBit) {
        probability = 1;
        if (rest) *rest = u;
        return blockTarget(root);
    }
    std::uint32_t node = blockTarget(root), known = 2;
    if (!TreeReach::internalMay(b, node, p, n, &known)) return ~0u;
    float prob = 1;
    for (std::uint32_t depth = 0; depth < 64; ++depth) {
        if (node == 0 || node > b.internalNodes) return ~0u;
        const TreeChild c0 = treeChild(b, b.lightCount + node, 0), c1 = treeChild(b, b.lightCount + node, 1);
        float w[2];
        std::uint32_t via[2];
        TreeReach::weights(b, c0, c1, p, n, known, w, via);
        if (!(w[0] + w[1] > 0)) return ~0u;
        const float p0 = w[0] / (w[0] + w[1]);
        const bool first = u < p0;
        const float share = first ? p0 : 1 - p0;
        prob *= share;
        u = (first ? u : u - p0) / share;
        u = u < 0.99999994f ? u : 0.99999994f;
        const TreeChild& next = first ? c0 : c1;
        if (next.reference & light_layout::kLeafBit) {
            probability = prob;
            if (rest) *rest = u;
            return blockTarget(next);
        }
        node = blockTarget(next);
        known = via[first ? 0 : 1];
    }
    return ~0u;
}

// Ray-box slab test.
inline bool rayHitsBox(V3 o, V3 invD, const float lo[3], const float hi[3], float tMax) {
    float t0 = 0, t1 = tMax;
    const float oo[3] = {o.x, o.y, o.z}, id[3] = {invD.x, invD.y, invD.z};
    for (int k = 0; k < 3; ++k) {
        float a = (lo[k] - oo[k]) * id[k], c = (hi[k] - oo[k]) * id[k];
        if (a > c) std::swap(a, c);
        if (!(a <= c)) {  // NaN from 0 * inf: the ray runs inside the slab's plane
            if (oo[k] < lo[k] || oo[k] > hi[k]) return false;
            continue;
        }
        t0 = a > t0 ? a : t0;
        t1 = c < t1 ? c : t1;
        if (t0 > t1) return false;
    }
    return true;
}

struct TreeShapeHit {
    ShapeHit hit;
    std::uint32_t light = ~0u;
    float probability = 0;  // the tree's probability of picking the light from the origin
};

// One visited internal node of a walk down the light tree: the node, the step it came
// from (-1 for the root) and which child of that step's node it is.
struct TreeStep {
    std::uint32_t node;
    std::int32_t parent;
    std::uint32_t child;  // 0 or 1
};

// The probability pickFromTree gives the light at child `which` of step `at` from point o
// with normal n: the same weights, multiplied in the same order from the root down, so the
// two agree to the bit.
inline float descentProbability(const LightBuffer& b, const TreeStep* steps, std::int32_t at, std::uint32_t which, V3 o,
                                V3 n) {
    std::uint32_t nodes[64], sides[64];
    std::uint32_t length = 0;
    for (; at >= 0; at = steps[at].parent) {
        if (length == 64) return 0.0f;
        nodes[length] = steps[at].node;
        sides[length++] = which;
        which = steps[at].child;
    }
    if (length > 0 && !TreeReach::internalMay(b, nodes[length - 1], o, n)) return 0.0f;
    float prob = 1.0f;
    while (length-- > 0) {
        const std::uint32_t side = sides[length];
        const TreeChild c0 = treeChild(b, b.lightCount + nodes[length], 0), c1 = treeChild(b, b.lightCount + nodes[length], 1);
        float w[2];
        std::uint32_t via[2];
        TreeReach::weights(b, c0, c1, o, n, 2, w, via);
        if (!(w[side] > 0)) return 0.0f;
        const float p0 = w[0] / (w[0] + w[1]);
        prob *= side == 0 ? p0 : 1 - p0;
    }
    return prob;
}

// The nearest shape of a bounded light in the tree that a ray meets before tMax and that
// `visible(light)` lets it see, with the tree's probability of choosing that light from
// the ray's origin o with normal n (what next-event estimation would have given). The tree
// serves as the bounding-volume hierarchy; the probability is worked out along the path
// to the light that was met, and only for it.
template <class Visible>
inline TreeShapeHit intersectTree(const LightBuffer& b, V3 o, V3 d, float tMax, V3 n, Visible&& visible) {
    TreeShapeHit best;
    if (b.boundedCount == 0) return best;
    const V3 invD{1.0f / d.x, 1.0f / d.y, 1.0f / d.z};
    // Visited internal nodes, each with the node it came from and which child it is.
    constexpr int kMaxSteps = 512;
    TreeStep steps[kMaxSteps];
    int stepCount = 0;
    // The stack holds where each child's 12 words are in the buffer, not copies of them.
    struct Entry {
        const float* child;
        std::int32_t parent;
        std::uint32_t which;
    };
    Entry stack[64];
    int top = 0;
    auto childWords = [&b](std::uint32_t record, std::uint32_t which) -> const float* {
        const float* r = b.record(record);
        return r ? r + 12 * which : nullptr;
    };
    if (const float* root = childWords(b.lightCount, 0)) stack[top++] = {root, -1, 0};
    float limit = tMax;
    std::int32_t bestParent = -1;
    std::uint32_t bestWhich = 0;
    while (top > 0) {
        const Entry e = stack[--top];
        const float* c = e.child;
        const std::uint32_t reference = shading::bitsOf(c[11]) & ~light_layout::kPlainSpotsBit;
        if (reference & light_layout::kLeafBit) {
            const std::uint32_t index = reference & ~light_layout::kLeafBit;
            const Light l = b.light(index);
            if (!visible(l)) continue;
            const ShapeHit h = intersectLight(l, b, o, d, limit);
            if (h.t >= 0 && h.t < limit) {
                limit = h.t;
                best.hit = h;
                best.light = index;
                bestParent = e.parent;
                bestWhich = e.which;
            }
            continue;
        }
        // A box the ray misses holds no shape it can meet (the boxes bound the shapes).
        if (!rayHitsBox(o, invD, c, c + 4, limit)) continue;
        const std::uint32_t node = reference;
        if (node == 0 || node > b.internalNodes || top + 2 > 64 || stepCount >= kMaxSteps) continue;
        const float* c1 = childWords(b.lightCount + node, 1);
        if (!c1) continue;
        steps[stepCount] = {node, e.parent, e.which};
        const std::int32_t self = stepCount++;
        stack[top++] = {c1, self, 1};
        stack[top++] = {c1 - 12, self, 0};
    }
    if (best.light == ~0u) return best;
    best.probability = descentProbability(b, steps, bestParent, bestWhich, o, n);
    return best;
}

}  // namespace path
