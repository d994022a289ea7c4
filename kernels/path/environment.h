#pragma once
// What rays that leave the scene see: the environment table (1024 x 512 texels of the
// latitude-longitude sphere, polar angle from +Z, azimuth shifted by the sky rotation),
// sampled through its alias table with the density per steradian the table stores, and
// the sun disc of the physical sky, a cone of uniform radiance. Header only.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/shading/vec.h"
#include "kernels/sky/sky_layout.h"
#include "kernels/shading/warp.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

using sky_layout::AliasEntry;
using sky_layout::kEnvironmentHeight;
using sky_layout::kEnvironmentTexels;
using sky_layout::kEnvironmentWidth;

// cos(r pi / height) at the rows' edges r = 0 .. height, worked out once at run time by the
// same library cosine and expression a sample used, so a sample reads the very values it
// computed before. (The volatile pi keeps the compiler from folding the cosines itself, with
// its own rounding.)
inline const float* rowEdgeCosines() {
    static const std::array<float, kEnvironmentHeight + 1> table = [] {
        volatile float pi = shading::kPi;
        const float scale = pi;
        std::array<float, kEnvironmentHeight + 1> t{};
        for (std::uint32_t r = 0; r <= kEnvironmentHeight; ++r) t[r] = std::cos(static_cast<float>(r) * scale / kEnvironmentHeight);
        return t;
    }();
    return table.data();
}

struct Environment {
    const SgpuView* table = nullptr;
    const SgpuView* alias = nullptr;
    float intensity = 1;      // "Sky intensity"
    float rotation = 0;       // radians
    bool flipped = false;     // mirrored in azimuth
    bool sampling = false;    // the alias table belongs to the table
    // Known for the whole table (see know()): every texel holds `knownColour` (times the
    // intensity), every alias entry gives `knownDensity`.
    bool oneColour = false, oneDensity = false;
    V3 knownColour;
    float knownDensity = 0;

    bool usable() const { return table && table->data && table->size >= std::uint64_t(kEnvironmentTexels) * 16; }
    bool canSample() const {
        return sampling && usable() && alias && alias->data && alias->size >= std::uint64_t(kEnvironmentTexels) * 16;
    }
    // Takes what the frame environment's flags say every texel and every entry hold from the
    // first of each, once, where a ray would read them one by one (the same values).
    void know(bool sameColour, bool sameDensity) {
        oneColour = sameColour && usable();
        if (oneColour) knownColour = readTexel(0);
        oneDensity = sameDensity && canSample();
        if (oneDensity) knownDensity = readPdf(0);
    }
    // Whether radianceAt and pdfAt give every texel's answer without its index.
    bool texelKnown() const { return oneColour && (oneDensity || !canSample()); }

    // The texel a direction falls in.
    std::uint32_t texelOf(V3 d) const {
        const float z = d.z < -1 ? -1.0f : d.z > 1 ? 1.0f : d.z;
        const float theta = std::acos(z);
        std::int32_t r = static_cast<std::int32_t>(theta * (kEnvironmentHeight / shading::kPi));
        r = r < 0 ? 0 : r >= static_cast<std::int32_t>(kEnvironmentHeight) ? kEnvironmentHeight - 1 : r;
        float phi = std::atan2(d.y, d.x);
        if (flipped) phi = -phi;
        float f = (phi + rotation) * (1.0f / shading::kTwoPi) + 0.5f;
        f -= std::floor(f);
        std::int32_t c = static_cast<std::int32_t>(f * kEnvironmentWidth);
        c = c < 0 ? 0 : c >= static_cast<std::int32_t>(kEnvironmentWidth) ? kEnvironmentWidth - 1 : c;
        return static_cast<std::uint32_t>(r) * kEnvironmentWidth + static_cast<std::uint32_t>(c);
    }
    V3 readTexel(std::uint32_t k) const {
        float rgba[4];
        std::memcpy(rgba, table->data + std::uint64_t(k) * 16, 16);
        return V3{rgba[0], rgba[1], rgba[2]} * intensity;
    }
    float readPdf(std::uint32_t k) const {
        AliasEntry e;
        std::memcpy(&e, alias->data + std::uint64_t(k) * 16, 16);
        return e.pdf > 0 ? e.pdf : 0.0f;
    }
    V3 texel(std::uint32_t k) const { return oneColour ? knownColour : readTexel(k); }
    // A sky at intensity zero gives nothing, whatever its table holds (no texel is read).
    V3 radiance(V3 d) const { return usable() && intensity != 0 ? (oneColour ? knownColour : readTexel(texelOf(d))) : V3{}; }
    // Density of sample() producing direction d.
    float pdf(V3 d) const { return canSample() ? (oneDensity ? knownDensity : readPdf(texelOf(d))) : 0.0f; }

    // The same two for a direction whose texel k is already known.
    V3 radianceAt(std::uint32_t k) const { return usable() && intensity != 0 ? texel(k) : V3{}; }
    float pdfAt(std::uint32_t k) const {
        if (!canSample()) return 0.0f;
        return oneDensity ? knownDensity : readPdf(k);
    }
    // Whether a ray that leaves the scene reads the table, and the cache asked for what
    // radianceAt(k) and pdfAt(k) will read. (Always inlined: a call to a function that only
    // prefetches counts as pure and is dropped.)
    bool looked() const { return usable() && (intensity != 0 || canSample()); }
    __attribute__((always_inline)) void prefetch(std::uint32_t k) const {
        if (usable() && intensity != 0 && !oneColour) __builtin_prefetch(table->data + std::uint64_t(k) * 16);
        if (canSample() && !oneDensity) __builtin_prefetch(alias->data + std::uint64_t(k) * 16);
    }

    // The texel u1 picks first, before the alias entry may send it elsewhere.
    static std::uint32_t firstChoice(float u1, float& keep) {
        const float scaled = u1 * kEnvironmentTexels;
        std::uint32_t k = static_cast<std::uint32_t>(scaled);
        if (k >= kEnvironmentTexels) k = kEnvironmentTexels - 1;
        keep = scaled - static_cast<float>(k);
        return k;
    }
    // Asks the cache for what sample(u1, …) reads first: the alias entry and the texel of the
    // first choice (an alias sends most samples of a peaked sky to a few bright texels, which
    // stay cached). Always inlined, as prefetch() is.
    __attribute__((always_inline)) void prefetchSample(float u1) const {
        float keep;
        const std::uint32_t k = firstChoice(u1, keep);
        if (usable() && intensity != 0 && !oneColour) __builtin_prefetch(table->data + std::uint64_t(k) * 16);
        if (canSample()) __builtin_prefetch(alias->data + std::uint64_t(k) * 16);
    }

    // A direction by the alias table: u1 picks the texel, u2 and u3 place it in the texel
    // uniformly in solid angle, so the density is the texel's stored density.
    bool sample(float u1, float u2, float u3, V3& direction, V3& value, float& density) const {
        if (!canSample()) return false;
        float keep;
        std::uint32_t k = firstChoice(u1, keep);
        AliasEntry e;
        std::memcpy(&e, alias->data + std::uint64_t(k) * 16, 16);
        if (keep >= e.threshold && e.alias < kEnvironmentTexels) {
            k = e.alias;
            // The entry the alias names is read for its density alone, when that is not known.
            if (!oneDensity) std::memcpy(&e, alias->data + std::uint64_t(k) * 16, 16);
        }
        if (oneDensity) e.pdf = knownDensity;
        if (!(e.pdf > 0)) return false;
        const std::uint32_t r = k / kEnvironmentWidth, c = k % kEnvironmentWidth;
        const float* edges = rowEdgeCosines();
        const float cos0 = edges[r], cos1 = edges[r + 1];
        const float z = cos0 + (cos1 - cos0) * u2;
        float phi = shading::kTwoPi * ((static_cast<float>(c) + u3) / kEnvironmentWidth - 0.5f) - rotation;
        if (flipped) phi = -phi;
        const float s = shading::safeSqrt(1 - z * z);
        direction = V3{s * std::cos(phi), s * std::sin(phi), z};
        value = texel(k);
        density = e.pdf;
        return true;
    }
};

// The sun disc of the physical sky: a cone of half-angle `angle` around `direction` whose
// radiance gives the irradiance `irradiance` at normal incidence.
struct Sun {
    bool on = false;
    bool visibleToCamera = true;
    V3 direction;     // towards the sun
    float cosAngle = 1;
    V3 radiance;

    void set(V3 towards, float angle, V3 irradiance) {
        direction = shading::normalize(towards);
        angle = angle < 1e-4f ? 1e-4f : angle;
        cosAngle = std::cos(angle);
        // The irradiance of a uniform disc is L pi sin^2; taken from the cone's own cosine, so
        // that the cone the samples cover gives exactly `irradiance`.
        radiance = irradiance * (1.0f / (shading::kPi * (1 - cosAngle) * (1 + cosAngle)));
        on = !shading::isBlack(irradiance);
    }
    float pdf() const { return shading::uniformConePdf(cosAngle); }
    bool contains(V3 d) const { return on && shading::dot(d, direction) >= cosAngle; }
    V3 sample(float u1, float u2) const {
        const shading::Frame f = shading::Frame::around(direction);
        return shading::normalize(f.toWorld(shading::uniformCone(u1, u2, cosAngle)));
    }
};

// The sun colour family c(t) of the daylight model, t = (T - 5500) / 3500.
inline V3 sunColour(float kelvin) {
    float t = (kelvin - 5500.0f) / 3500.0f;
    t = t < -4.2f ? -4.2f : t > 1 ? 1.0f : t;
    return V3{3.8f - 0.6f * t, 3.45f, 2.95f + 0.7f * t};
}

}  // namespace path
