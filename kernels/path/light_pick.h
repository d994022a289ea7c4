#pragma once
// The light tree of a small light buffer as one table for picking a light: every child
// block of the tree in structure-of-arrays form with its terms worked out once (centre,
// bounding radius, cone sine and cosine), so that a shading point weighs every block at
// once in 16-lane vectors instead of two at a time on the way down. With every weight at
// hand, a subtree none of whose lights can light the point is weighed zero before the
// descent starts: a pick never ends where both children of a node are dark, and the
// probability a scattered ray's MIS needs is the product along the same weights. Larger
// trees keep the walk of lights.h. Header only.

#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/path/lights.h"
#include "kernels/path/wide_floats.h"

// The 16-lane vectors stay inside these inline functions; no call passes one across a
// module boundary, so the narrower build's note on their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace path {

class LightPickTable {
public:
    static constexpr std::uint32_t kMaxLeaves = 64;  // more, and the walk visits fewer blocks than the table holds
    static constexpr std::uint32_t kMaxSlots = 2 * kMaxLeaves;

    // Reads the tree of the buffer; leaves the table off for empty, large or malformed trees.
    void build(const LightBuffer& b) {
        on_ = false;
        slots_ = 0;
        const std::uint32_t internal = b.internalNodes;
        if (b.boundedCount == 0 || b.boundedCount > kMaxLeaves || internal + 1 != b.boundedCount) return;
        slots_ = 2 * internal + 1;
        // Slot 0 is the root's block; slots 2m - 1 and 2m the children of internal node m.
        for (std::uint32_t s = 0; s < slots_; ++s) {
            const float* r = b.record(b.lightCount + (s + 1) / 2);
            if (!r) return;
            TreeChild c;
            std::memcpy(&c, r + (s == 0 ? 0 : 12 * ((s + 1) & 1)), sizeof c);
            c.reference &= ~light_layout::kPlainSpotsBit;  // the table finds its plain spots itself
            if (!(c.reference & light_layout::kLeafBit)) {
                // Children come after their parent, so one backward pass settles every subtree.
                if (c.reference == 0 || c.reference > internal || c.reference <= (s + 1) / 2) return;
                parentSlot_[c.reference] = static_cast<std::uint8_t>(s);
            }
            reference_[s] = c.reference;
            const float half[3] = {(c.boxMax[0] - c.boxMin[0]) * 0.5f, (c.boxMax[1] - c.boxMin[1]) * 0.5f,
                                   (c.boxMax[2] - c.boxMin[2]) * 0.5f};
            cx_[s] = (c.boxMin[0] + c.boxMax[0]) * 0.5f;
            cy_[s] = (c.boxMin[1] + c.boxMax[1]) * 0.5f;
            cz_[s] = (c.boxMin[2] + c.boxMax[2]) * 0.5f;
            const float r2 = half[0] * half[0] + half[1] * half[1] + half[2] * half[2];
            radius2_[s] = r2;
            radius_[s] = std::sqrt(r2 > 0 ? r2 : 0.0f);
            inverseFloor_[s] = 1.0f / (r2 > 0 ? r2 : 1e-8f);
            energy_[s] = c.energy;
            const float t2 = c.tanHalf * c.tanHalf;
            coned_[s] = c.tanHalf < 1e17f;
            cosO_[s] = coned_[s] ? (1 - t2) / (1 + t2) : -1.0f;
            sinO_[s] = coned_[s] ? 2 * c.tanHalf / (1 + t2) : 0.0f;
            ax_[s] = c.axis[0], ay_[s] = c.axis[1], az_[s] = c.axis[2];
            narrow_[s] = 0;
        }
        // From the leaves up: the leaves below every block (one bit per leaf), and which
        // blocks hold only lights that give nothing outside their cone (plain spots).
        leaves_ = 0;
        for (std::uint32_t s = slots_; s-- > 0;) {
            std::uint64_t below;
            if (reference_[s] & light_layout::kLeafBit) {
                const std::uint32_t index = reference_[s] & ~light_layout::kLeafBit;
                const float* w = b.record(index);
                if (!w) return;
                Light l;
                std::memcpy(l.w, w, sizeof l.w);
                narrow_[s] = coned_[s] && onlyInsideCone(l);
                leafLight_[leaves_] = index;
                leafSlot_[leaves_] = static_cast<std::uint8_t>(s);
                below = std::uint64_t(1) << leaves_++;
            } else {
                const std::uint32_t m = reference_[s];
                narrow_[s] = coned_[s] && narrow_[2 * m - 1] && narrow_[2 * m];
                below = leavesBelow(2 * m - 1) | leavesBelow(2 * m);
            }
            // Any angle past the widened cone darkens plain spots; others a quarter turn past it.
            emitFloor_[s] = narrow_[s] ? 1.0f : std::numeric_limits<float>::denorm_min();
            belowLow_[s] = static_cast<std::uint32_t>(below);
            belowHigh_[s] = static_cast<std::uint32_t>(below >> 32);
        }
        // Whole vectors: blocks that weigh nothing and hold no leaf.
        for (std::uint32_t s = slots_; s < kMaxSlots; ++s) {
            cx_[s] = cy_[s] = cz_[s] = radius2_[s] = radius_[s] = energy_[s] = sinO_[s] = 0;
            inverseFloor_[s] = ax_[s] = ay_[s] = az_[s] = 1.0f;
            cosO_[s] = -1.0f;
            coned_[s] = narrow_[s] = false;
            emitFloor_[s] = 0;
            belowLow_[s] = belowHigh_[s] = 0;
            reference_[s] = light_layout::kLeafBit;
        }
        for (std::uint32_t c = 0; c < kMaxSlots / 16; ++c) {
            conedColumn_[c] = false;
            for (std::uint32_t s = 16 * c; s < 16 * c + 16; ++s) conedColumn_[c] = conedColumn_[c] || coned_[s];
        }
        internal_ = internal;
        on_ = true;
    }
    bool on() const { return on_; }

    // Picks a bounded light for point p with normal n (zero: any direction) with u in
    // [0, 1); returns its index (~0u when no light below the root can reach p) and its
    // probability.
    std::uint32_t pick(V3 p, V3 n, float u, float& probability) const {
        probability = 0;
        if (reference_[0] & light_layout::kLeafBit) {
            probability = 1;
            return reference_[0] & ~light_layout::kLeafBit;
        }
        alignas(64) float weight[kMaxSlots];
        const std::uint64_t lit = weigh(p, n, weight);
        if (!lit) return ~0u;
        float prob = 1;
        std::uint32_t node = reference_[0];
        for (std::uint32_t depth = 0; depth < kMaxLeaves; ++depth) {
            const float p0 = firstShare(weight, lit, node);
            // Without branches: which child u falls in is a coin flip the predictor would
            // mostly miss.
            const bool first = u < p0;
            const std::uint32_t next = reference_[first ? 2 * node - 1 : 2 * node];
            const float share = first ? p0 : 1 - p0;
            prob *= share;
            u = (first ? u : u - p0) / share;
            u = u < 0.99999994f ? u : 0.99999994f;
            if (next & light_layout::kLeafBit) {
                probability = prob;
                return next & ~light_layout::kLeafBit;
            }
            node = next;
        }
        return ~0u;
    }

    // The probability pick gives light `index` from p with normal n (0 for lights not in
    // the tree), the same product in the same order.
    float probability(V3 p, V3 n, std::uint32_t index) const {
        std::uint32_t slot = ~0u;
        for (std::uint32_t k = 0; k < leaves_; ++k)
            if (leafLight_[k] == index) slot = leafSlot_[k];
        if (slot == ~0u) return 0.0f;
        if (slot == 0) return 1.0f;
        alignas(64) float weight[kMaxSlots];
        const std::uint64_t lit = weigh(p, n, weight);
        if (!(lit & leavesBelow(slot))) return 0.0f;
        // The slots from the leaf up to the root's children, then their product from the top.
        std::uint8_t path[kMaxLeaves];
        std::uint32_t length = 0;
        for (std::uint32_t s = slot; s != 0 && length < kMaxLeaves; s = parentSlot_[(s + 1) / 2]) path[length++] = static_cast<std::uint8_t>(s);
        float prob = 1;
        while (length-- > 0) {
            const std::uint32_t s = path[length], node = (s + 1) / 2;
            const float p0 = firstShare(weight, lit, node);
            prob *= s == 2 * node - 1 ? p0 : 1 - p0;
        }
        return prob;
    }

private:
    bool on_ = false;
    std::uint32_t slots_ = 0, internal_ = 0, leaves_ = 0;
    alignas(64) float cx_[kMaxSlots], cy_[kMaxSlots], cz_[kMaxSlots];
    alignas(64) float radius2_[kMaxSlots], radius_[kMaxSlots], inverseFloor_[kMaxSlots], energy_[kMaxSlots];
    alignas(64) float cosO_[kMaxSlots], sinO_[kMaxSlots], ax_[kMaxSlots], ay_[kMaxSlots], az_[kMaxSlots];
    alignas(64) float emitFloor_[kMaxSlots];  // the widened cone's cosine below which a block gives nothing
    bool coned_[kMaxSlots], narrow_[kMaxSlots];
    bool conedColumn_[kMaxSlots / 16];  // some block of these 16 has an emission cone
    alignas(64) std::uint32_t belowLow_[kMaxSlots], belowHigh_[kMaxSlots];  // the leaves below, one bit each
    std::uint32_t reference_[kMaxSlots];
    std::uint8_t parentSlot_[kMaxLeaves];  // per internal node, the slot that names it
    std::uint32_t leafLight_[kMaxLeaves];
    std::uint8_t leafSlot_[kMaxLeaves];

    // A plain spot gives nothing outside its outer cone, which its block's cone holds.
    static bool onlyInsideCone(const Light& l) {
        return l.isSpot() && !(l.flags() & (light_layout::kIesProfile | light_layout::kLightExtras));
    }

    std::uint64_t leavesBelow(std::uint32_t s) const { return belowLow_[s] | std::uint64_t(belowHigh_[s]) << 32; }

    // The share of node m's first child: each child weighs its weight while a lit leaf lies
    // below it, else nothing.
    float firstShare(const float* weight, std::uint64_t lit, std::uint32_t m) const {
        const float w0 = lit & leavesBelow(2 * m - 1) ? weight[2 * m - 1] : 0.0f;
        const float w1 = lit & leavesBelow(2 * m) ? weight[2 * m] : 0.0f;
        return w0 / (w0 + w1);
    }

    using F = wide::Floats;
    using U = std::uint32_t __attribute__((vector_size(64)));
    using I = std::int32_t __attribute__((vector_size(64)));
    // One vector of a column (the columns are 64-byte aligned; vectors alias their elements).
    template <class V, class T>
    static const V& at(const T* column) {
        return *reinterpret_cast<const V*>(column);
    }
    // 1 / sqrt(v) for v > 0 from the processor's estimate and one Newton step (the weights
    // steer sampling only, and pick and probability share them).
    static void inverseRoot(const F& v, F& r) {
        wide::inverseRootEstimate(v, r);
        r = r * (1.5f - 0.5f * v * r * r);
    }
    // sqrt(max(v, 0)).
    static void root(const F& v, F& r) {
        const F zero = {};
        inverseRoot(v, r);
        r = v > zero ? v * r : zero;
    }
    // The or of the 16 lanes, halving the vector each step (a loop over the lanes compiles to
    // a chain of 32 extracts and ors).
    static std::uint32_t orAcross(const U& v) {
        using U8 = std::uint32_t __attribute__((vector_size(32)));
        using U4 = std::uint32_t __attribute__((vector_size(16)));
        const U8 a = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) | __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
        const U4 b = __builtin_shufflevector(a, a, 0, 1, 2, 3) | __builtin_shufflevector(a, a, 4, 5, 6, 7);
        return (b[0] | b[1]) | (b[2] | b[3]);
    }

    // How much each block may give p with normal n, never zero while a light below can
    // reach p: the energy over the squared distance, times the cosines of the emission
    // cone and of the receiver, each widened by the angle the block's bounding sphere
    // covers (angles through their sines and cosines). Blocks of plain spots are dark
    // wherever the widened cone does not reach. Then a block whose subtree has no lit leaf
    // weighs zero. Returns the lit leaves: those whose block and every block above weigh
    // more than zero.
    std::uint64_t weigh(V3 p, V3 n, float* weight) const {
        const F zero = {}, one = zero + 1.0f;
        const bool receiver = n.x != 0 || n.y != 0 || n.z != 0;
        const std::uint32_t columns = (slots_ + 15u) & ~15u;
        U darkLow = {}, darkHigh = {};
        for (std::uint32_t s = 0; s < columns; s += 16) {
            // Where p lies from the block's centre.
            const F tx = p.x - at<F>(cx_ + s), ty = p.y - at<F>(cy_ + s), tz = p.z - at<F>(cz_ + s);
            const F d2 = tx * tx + ty * ty + tz * tz;
            const I outside = d2 > at<F>(radius2_ + s);
            F invD;
            inverseRoot(d2, invD);
            invD = outside ? invD : zero;
            // The half-angle the block covers as seen from p.
            const F sinOut = at<F>(radius_ + s) * invD;
            const F c2 = one - sinOut * sinOut;
            const F sinU = outside ? sinOut : one;
            F cosU;
            root(c2, cosU);
            cosU = outside ? cosU : zero;
            // The emission cone widened by the block. (A block without a cone has cosO = -1:
            // every direction lies inside, so the test below gives it the larger of 1 and
            // cosU, and never darkens it; columns of such blocks alone take that directly.)
            F cosEmit = outside & (cosU > one) ? cosU : one;
            I dark = {};
            if (conedColumn_[s / 16]) {
                const F cosO = at<F>(cosO_ + s), sinO = at<F>(sinO_ + s);
                const F cosW = (at<F>(ax_ + s) * tx + at<F>(ay_ + s) * ty + at<F>(az_ + s) * tz) * invD;
                const F w2 = one - cosW * cosW;
                F sinW;
                root(w2, sinW);
                const I wideO = cosW > cosO;
                const F cosWo = wideO ? one : cosW * cosO + sinW * sinO, sinWo = wideO ? zero : sinW * cosO - cosW * sinO;
                const F cosEmitted = cosWo > cosU ? one : cosWo * cosU + sinWo * sinU;
                cosEmit = outside ? cosEmitted : one;
                // Past the widened cone plain spots give nothing; every other emitter keeps to
                // a quarter turn beyond it.
                dark = outside & (cosEmitted < at<F>(emitFloor_ + s));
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
            F importance = at<F>(energy_ + s) * cosEmit * cosReceive * (outside ? invD * invD : at<F>(inverseFloor_ + s));
            importance = importance < 3e38f ? importance : zero + 3e38f;  // two shares never make inf / inf
            dark |= ~(importance > zero);  // no energy, underflow, and NaN from a point at infinity
            const F result = dark ? zero : importance;
            std::memcpy(weight + s, &result, sizeof result);
            // A dark block darkens every leaf below it.
            const U off = U(dark);
            darkLow |= off & at<U>(belowLow_ + s), darkHigh |= off & at<U>(belowHigh_ + s);
        }
        const std::uint64_t dark = orAcross(darkLow) | std::uint64_t(orAcross(darkHigh)) << 32;
        return leavesBelow(0) & ~dark;
    }
};

}  // namespace path

#pragma GCC diagnostic pop
