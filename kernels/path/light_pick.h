#pragma once
// The lights of a small light tree as one table for picking a light: every leaf block of
// the tree in structure-of-arrays form with its terms worked out once (centre, bounding
// radius, cone sine and cosine), so that a shading point weighs every light at once in
// wide vectors and picks one in proportion to its weight. Each light is weighed by the
// bounds of its own block: a pick follows what each light may give the point, not the
// looser bounds of the groups above it, and a light that cannot light the point weighs
// nothing. The probability a scattered ray's MIS needs is the light's weight over the same
// total. At a point whose BSDF has a glossy reflection lobe each weight is also scaled by
// how much of that lobe may point at the light (PickLobe). Larger trees keep the walk of
// lights.h. Header only.

#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/path/lights.h"
#include "kernels/path/wide_floats.h"

// The wide vectors stay inside these inline functions; no call passes one across a
// module boundary, so the narrower build's note on their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace path {

// The glossy reflection lobe of a shading point as the pick weighs lights by it: each
// light's weight times diffuse + glossy x lobe, where lobe is a GGX-shaped bound of the
// lobe toward the light's bounding sphere: 1 where the sphere holds the mirror direction,
// else (w / (w + (1 - c)(1 - alpha^2)))^2 with w = 2 alpha^2 and c the cosine between the
// mirror direction and the nearest direction into the sphere (the GGX distribution's fall
// at the half-angle, relative to its peak, at normal incidence). It never reaches zero, so
// every light that may give the point light keeps a weight. A lobe whose glossy share is
// zero leaves the weights as they are.
struct PickLobe {
    V3 mirror;          // unit: the view direction mirrored about the shading normal
    float width = 0;    // 2 alpha^2
    float narrow = 1;   // 1 - alpha^2
    float diffuse = 1;  // the share the receiver's cosine alone weighs
    float glossy = 0;   // the glossy lobe's share, at the lobe's peak
    bool on() const { return glossy > 0; }
};

class LightPickTable {
public:
    static constexpr std::uint32_t kMaxLeaves = 64;  // more, and the walk visits fewer blocks than the table holds

    // Reads the leaves of the buffer's tree; leaves the table off for empty, large or
    // malformed trees.
    void build(const LightBuffer& b) {
        on_ = false;
        leaves_ = 0;
        for (bool& c : conedColumn_) c = false;
        const std::uint32_t internal = b.internalNodes;
        if (b.boundedCount == 0 || b.boundedCount > kMaxLeaves || internal + 1 != b.boundedCount) return;
        // Slot 0 is the root's block; slots 2m - 1 and 2m the children of internal node m.
        const std::uint32_t slots = 2 * internal + 1;
        for (std::uint32_t s = 0; s < slots; ++s) {
            const float* r = b.record(b.lightCount + (s + 1) / 2);
            if (!r) return;
            TreeChild c;
            std::memcpy(&c, r + (s == 0 ? 0 : 12 * ((s + 1) & 1)), sizeof c);
            c.reference &= ~light_layout::kPlainSpotsBit;  // the table finds its plain spots itself
            if (!(c.reference & light_layout::kLeafBit)) {
                if (c.reference == 0 || c.reference > internal || c.reference <= (s + 1) / 2) return;
                continue;
            }
            if (leaves_ == kMaxLeaves) return;
            const std::uint32_t index = c.reference & ~light_layout::kLeafBit;
            const float* w = b.record(index);
            if (!w) return;
            Light l;
            std::memcpy(l.w, w, sizeof l.w);
            const std::uint32_t k = leaves_++;
            leafLight_[k] = index;
            const float half[3] = {(c.boxMax[0] - c.boxMin[0]) * 0.5f, (c.boxMax[1] - c.boxMin[1]) * 0.5f,
                                   (c.boxMax[2] - c.boxMin[2]) * 0.5f};
            cx_[k] = (c.boxMin[0] + c.boxMax[0]) * 0.5f;
            cy_[k] = (c.boxMin[1] + c.boxMax[1]) * 0.5f;
            cz_[k] = (c.boxMin[2] + c.boxMax[2]) * 0.5f;
            const float r2 = half[0] * half[0] + half[1] * half[1] + half[2] * half[2];
            radius2_[k] = r2;
            radius_[k] = std::sqrt(r2 > 0 ? r2 : 0.0f);
            inverseFloor_[k] = 1.0f / (r2 > 0 ? r2 : 1e-8f);
            energy_[k] = c.energy;
            const float t2 = c.tanHalf * c.tanHalf;
            const bool coned = c.tanHalf < 1e17f;
            cosO_[k] = coned ? (1 - t2) / (1 + t2) : -1.0f;
            sinO_[k] = coned ? 2 * c.tanHalf / (1 + t2) : 0.0f;
            ax_[k] = c.axis[0], ay_[k] = c.axis[1], az_[k] = c.axis[2];
            // Any angle past the widened cone darkens plain spots; others a quarter turn past it.
            emitFloor_[k] = coned && onlyInsideCone(l) ? 1.0f : std::numeric_limits<float>::denorm_min();
            conedColumn_[k / 16] = conedColumn_[k / 16] || coned;
        }
        if (leaves_ != b.boundedCount) return;
        // Whole vectors: lights that weigh nothing.
        for (std::uint32_t k = leaves_; k < kMaxLeaves; ++k) {
            cx_[k] = cy_[k] = cz_[k] = radius2_[k] = radius_[k] = energy_[k] = sinO_[k] = 0;
            inverseFloor_[k] = ax_[k] = ay_[k] = az_[k] = 1.0f;
            cosO_[k] = -1.0f;
            emitFloor_[k] = 0;
        }
        on_ = true;
    }
    bool on() const { return on_; }

    // Picks a bounded light for point p with normal n (zero: any direction) and glossy lobe
    // `lobe` with u in [0, 1); returns its index (~0u when no light can reach p) and its probability.
    // `rest`, when given, receives where u fell within the light's share, stretched to 0..1
    // (from the running sums: within 2^-24 / P of it for a light of probability P; it may
    // step past 1 by rounding).
    std::uint32_t pick(V3 p, V3 n, float u, float& probability, float* rest = nullptr, const PickLobe& lobe = {}) const {
        probability = 0;
        if (leaves_ == 1) {
            probability = 1;
            if (rest) *rest = u;
            return leafLight_[0];
        }
        alignas(64) float weight[kMaxLeaves];
        const float total = weigh(p, n, lobe, weight);
        if (!(total > 0)) return ~0u;
        // The first light whose running sum passes u of the total. Weights are zero or
        // positive numbers, and adding a zero leaves a sum as it was, so the sum takes every
        // weight in turn without a test of its own and passes u only at a light that weighs
        // more than zero: one add and one well-predicted test per light. u < 1 lies below the
        // whole sum, but rounding may leave it at the end: then the last light that weighs
        // anything is chosen, with the sum of those before it.
        const float target = u * total;
        float sum = 0, below = 0;
        std::uint32_t chosen = ~0u;
        for (std::uint32_t k = 0; k < leaves_; ++k) {
            const float next = sum + weight[k];
            if (target < next) {
                chosen = k;
                below = sum;
                break;
            }
            sum = next;
        }
        if (chosen == ~0u) {
            for (std::uint32_t k = 0; k < leaves_; ++k)
                if (weight[k] > 0) chosen = k;
            for (std::uint32_t k = 0; k < chosen; ++k) below += weight[k];
        }
        probability = weight[chosen] / total;
        if (rest) *rest = (target - below) / weight[chosen];
        return leafLight_[chosen];
    }

    // The probability pick gives light `index` from p with normal n and lobe `lobe` (0 for
    // lights not in the table): its weight over the same total.
    float probability(V3 p, V3 n, std::uint32_t index, const PickLobe& lobe = {}) const {
        std::uint32_t k = 0;
        while (k < leaves_ && leafLight_[k] != index) ++k;
        if (k == leaves_) return 0.0f;
        if (leaves_ == 1) return 1.0f;
        alignas(64) float weight[kMaxLeaves];
        const float total = weigh(p, n, lobe, weight);
        return weight[k] > 0 ? weight[k] / total : 0.0f;
    }

private:
    bool on_ = false;
    std::uint32_t leaves_ = 0;
    alignas(64) float cx_[kMaxLeaves], cy_[kMaxLeaves], cz_[kMaxLeaves];
    alignas(64) float radius2_[kMaxLeaves], radius_[kMaxLeaves], inverseFloor_[kMaxLeaves], energy_[kMaxLeaves];
    alignas(64) float cosO_[kMaxLeaves], sinO_[kMaxLeaves], ax_[kMaxLeaves], ay_[kMaxLeaves], az_[kMaxLeaves];
    alignas(64) float emitFloor_[kMaxLeaves];  // the widened cone's cosine below which a light gives nothing
    bool conedColumn_[kMaxLeaves / 16] = {};   // some light of these 16 has an emission cone
    std::uint32_t leafLight_[kMaxLeaves];

    // A plain spot gives nothing outside its outer cone, which its block's cone holds.
    static bool onlyInsideCone(const Light& l) {
        return l.isSpot() && !(l.flags() & (light_layout::kIesProfile | light_layout::kLightExtras));
    }

    // A block of 16 columns in one vector, or in two where the build takes eight lanes at once.
    using F = wide::Lanes;
    static constexpr std::uint32_t kLanes = wide::kLanes;
    static constexpr std::uint32_t kParts = 16 / kLanes;
    using I = wide::LaneInts;
    // One vector of a column (the columns are 64-byte aligned; vectors alias their elements).
    static const F& at(const float* column) { return *reinterpret_cast<const F*>(column); }
    // 1 / sqrt(v) for v > 0 from the processor's estimate and one Newton step (the weights
    // steer sampling only, and pick and probability share them).
    static void inverseRoot(const F& v, F& r) {
        wide::inverseRootEstimate(v, r);
        r = r * (1.5f - 0.5f * v * r * r);
    }
    // sqrt(max(v, 0)), correctly rounded (one instruction: the estimate, its Newton step and
    // the select took five, and the lights' vectors wait on each other's roots).
    static void root(const F& v, F& r) {
        const F zero = {};
        wide::squareRoot(v > zero ? v : zero, r);
    }
    // The sum of a block's 16 lanes (held in kParts vectors), halving them each step.
    static float sumAcross(const F (&v)[kParts]) {
        using F8 = float __attribute__((vector_size(32)));
        using F4 = float __attribute__((vector_size(16)));
#if defined(__AVX512F__)
        const F8 a = __builtin_shufflevector(v[0], v[0], 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(v[0], v[0], 8, 9, 10, 11, 12, 13, 14, 15);
#else
        const F8 a = v[0] + v[1];
#endif
        const F4 b = __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
        return (b[0] + b[1]) + (b[2] + b[3]);
    }

    // How much each light may give p with normal n, never zero while it can reach p: the
    // energy over the squared distance, times the cosines of the emission cone and of the
    // receiver, each widened by the angle the light's bounding sphere covers (angles
    // through their sines and cosines). Plain spots are dark wherever the widened cone does
    // not reach. A glossy lobe scales each weight by its bound toward the light. Returns the
    // sum of the weights.
    float weigh(V3 p, V3 n, const PickLobe& lobe, float* weight) const {
        const bool receiver = n.x != 0 || n.y != 0 || n.z != 0;
        // Vectors of padding alone weigh nothing and no caller reads their weights: they
        // are left out (a sum that gains zeros is the same sum).
        const std::uint32_t vectors = (leaves_ + kLanes - 1) / kLanes;
        F total[kParts] = {};
        for (std::uint32_t v = 0; v < vectors; ++v) {
            const std::uint32_t s = v * kLanes;
            F result;
            if (lobe.on()) weighLanes<true>(p, n, lobe, receiver, conedColumn_[s / 16], s, result);
            else weighLanes<false>(p, n, lobe, receiver, conedColumn_[s / 16], s, result);
            std::memcpy(weight + s, &result, sizeof result);
            total[v % kParts] += result;
        }
        return sumAcross(total);
    }

    // The weights of the lights from column s on, one vector of them.
    template <bool kGlossy>
    void weighLanes(V3 p, V3 n, const PickLobe& lobe, bool receiver, bool coned, std::uint32_t s, F& result) const {
        const F zero = {}, one = zero + 1.0f;
        // Where p lies from the light's centre.
        const F tx = p.x - at(cx_ + s), ty = p.y - at(cy_ + s), tz = p.z - at(cz_ + s);
        const F d2 = tx * tx + ty * ty + tz * tz;
        const I outside = d2 > at(radius2_ + s);
        F invD;
        inverseRoot(d2, invD);
        invD = outside ? invD : zero;
        // The half-angle the light covers as seen from p.
        const F sinOut = at(radius_ + s) * invD;
        const F c2 = one - sinOut * sinOut;
        const F sinU = outside ? sinOut : one;
        F cosU;
        root(c2, cosU);
        cosU = outside ? cosU : zero;
        // The emission cone widened by the light's size. (A light without a cone has
        // cosO = -1: every direction lies inside, so the test below gives it the larger
        // of 1 and cosU, and never darkens it; columns of such lights alone take that
        // directly.)
        F cosEmit = outside & (cosU > one) ? cosU : one;
        I dark = {};
        if (coned) {
            const F cosO = at(cosO_ + s), sinO = at(sinO_ + s);
            const F cosW = (at(ax_ + s) * tx + at(ay_ + s) * ty + at(az_ + s) * tz) * invD;
            const F w2 = one - cosW * cosW;
            F sinW;
            root(w2, sinW);
            const I wideO = cosW > cosO;
            const F cosWo = wideO ? one : cosW * cosO + sinW * sinO, sinWo = wideO ? zero : sinW * cosO - cosW * sinO;
            const F cosEmitted = cosWo > cosU ? one : cosWo * cosU + sinWo * sinU;
            cosEmit = outside ? cosEmitted : one;
            // Past the widened cone plain spots give nothing; every other emitter keeps to
            // a quarter turn beyond it.
            dark = outside & (cosEmitted < at(emitFloor_ + s));
        }
        F cosReceive = one;
        if (receiver) {
            const F cosI = -(n.x * tx + n.y * ty + n.z * tz) * invD;
            const F i2 = one - cosI * cosI;
            F sinI;
            root(i2, sinI);
            const F received = cosI > cosU ? one : cosI * cosU + sinI * sinU;
            cosReceive = outside ? received : one;
            dark |= outside & (received <= zero);
        }
        F importance = at(energy_ + s) * cosEmit * cosReceive * (outside ? invD * invD : at(inverseFloor_ + s));
        if constexpr (kGlossy) {
            // The angle from the mirror direction to the light's centre, less the half-angle
            // the light covers (none left: the lobe's peak); inside the sphere, the peak.
            const F cosR = -(lobe.mirror.x * tx + lobe.mirror.y * ty + lobe.mirror.z * tz) * invD;
            F sinR;
            root(one - cosR * cosR, sinR);
            const F nearest = cosR > cosU ? one : cosR * cosU + sinR * sinU;
            const F c = outside ? nearest : one;
            const F q = lobe.width / (lobe.width + (one - c) * lobe.narrow);
            importance *= lobe.diffuse + lobe.glossy * (q * q);
        }
        // The sum of all 64 never reaches infinity.
        importance = importance < 4e36f ? importance : zero + 4e36f;
        dark |= ~(importance > zero);  // no energy, underflow, and NaN from a point at infinity
        result = dark ? zero : importance;
    }
};

}  // namespace path

#pragma GCC diagnostic pop
