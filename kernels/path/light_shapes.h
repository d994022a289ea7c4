#pragma once
// The light shapes of a small light tree as one flat table: each shape's bounding box in
// structure-of-arrays form, one list for camera rays and one for scattered rays, so that a
// ray is tested against every box in one vector pass (boxes past the ray's nearest surface
// drop out) and only the shapes whose boxes it enters get the exact test. The tree itself
// is kept for the probability of picking the light that was met: each shape remembers the
// nodes from the root down to its leaf. Larger trees keep the tree walk of lights.h.
// Header only.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/path/lights.h"

namespace path {

// GCC 12 cannot follow that the vector compares read only columns the box loop wrote (their
// count rounded up to 16) and warns about the AVX-512 loads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
class LightShapeTable {
public:
    static constexpr std::uint32_t kMaxShapes = 64;  // per list; more and the tree walk is the better search
    static constexpr std::uint32_t kMaxLeaves = 256;

    // The shapes of the tree's lights that `visible(light, scattered)` lets camera rays
    // (scattered false) and scattered rays see. Leaves the table off when the tree is too
    // large for it or malformed; the caller then walks the tree.
    template <class Visible>
    void build(const LightBuffer& b, Visible&& visible) {
        on_ = false;
        count_[0] = count_[1] = 0;
        stepCount_ = 0;
        if (b.boundedCount == 0 || b.boundedCount > kMaxLeaves) return;
        const float* root = child(b, b.lightCount, 0);
        if (!root) return;
        // Depth first from the root: every internal node a step, every leaf a candidate.
        struct Entry {
            const float* words;
            std::int32_t parent;
            std::uint32_t which;
        };
        Entry stack[64];
        int top = 0;
        stack[top++] = {root, -1, 0};
        std::uint32_t leaves = 0;
        while (top > 0) {
            const Entry e = stack[--top];
            const std::uint32_t reference = shading::bitsOf(e.words[11]) & ~light_layout::kPlainSpotsBit;
            if (reference & light_layout::kLeafBit) {
                if (++leaves > kMaxLeaves) return;
                const std::uint32_t index = reference & ~light_layout::kLeafBit;
                const Light l = b.light(index);
                float lo[3], hi[3];
                if (!bounds(l, lo, hi)) continue;  // nothing a ray could meet
                for (std::uint32_t list = 0; list < 2; ++list) {
                    if (!visible(l, list == 1)) continue;
                    if (count_[list] >= kMaxShapes) return;
                    const std::uint32_t k = count_[list]++;
                    lox_[list][k] = lo[0], loy_[list][k] = lo[1], loz_[list][k] = lo[2];
                    hix_[list][k] = hi[0], hiy_[list][k] = hi[1], hiz_[list][k] = hi[2];
                    light_[list][k] = index;
                    parent_[list][k] = e.parent;
                    which_[list][k] = static_cast<std::uint8_t>(e.which);
                }
                continue;
            }
            const std::uint32_t node = reference;
            if (node == 0 || node > b.internalNodes || top + 2 > 64 || stepCount_ >= kMaxLeaves) return;
            const float* c1 = child(b, b.lightCount + node, 1);
            if (!c1) return;
            steps_[stepCount_] = {node, e.parent, e.which};
            const std::int32_t self = static_cast<std::int32_t>(stepCount_++);
            stack[top++] = {c1, self, 1};
            stack[top++] = {c1 - 12, self, 0};
        }
        // Empty slots up to whole vectors: boxes no ray enters.
        for (std::uint32_t list = 0; list < 2; ++list)
            for (std::uint32_t k = count_[list]; k < kMaxShapes; ++k) {
                lox_[list][k] = loy_[list][k] = loz_[list][k] = 1e30f;
                hix_[list][k] = hiy_[list][k] = hiz_[list][k] = -1e30f;
            }
        on_ = true;
    }
    bool on() const { return on_; }

    // The nearest shape of the list (scattered rays or camera rays) that the ray o + t d
    // meets before tMax, with the tree's probability of picking its light from the origin o
    // with normal n (unless the caller weighs it elsewhere); as intersectTree gives it.
    __attribute__((always_inline)) TreeShapeHit intersect(const LightBuffer& b, bool scattered, V3 o, V3 d, float tMax, V3 n,
                           bool withProbability = true) const {
        TreeShapeHit best;
        const std::uint32_t list = scattered ? 1 : 0;
        const std::uint32_t count = count_[list];
        if (count == 0) return best;
        // Slab test of every box at once. A zero direction component gives a huge finite
        // reciprocal instead of infinity, so no box sees 0 * inf; the boxes are padded, so
        // the test only ever lets through more than the exact one.
        auto inverse = [](float v) {
            const float r = 1.0f / v;
            return std::fabs(r) < 1e30f ? r : std::copysign(1e30f, v);
        };
        const float ix = inverse(d.x), iy = inverse(d.y), iz = inverse(d.z);
        const float* lx = lox_[list];
        const float* ly = loy_[list];
        const float* lz = loz_[list];
        const float* hx = hix_[list];
        const float* hy = hiy_[list];
        const float* hz = hiz_[list];
        const std::uint32_t columns = (count + 15u) & ~15u;
        alignas(64) float entry[kMaxShapes], leave[kMaxShapes];
        for (std::uint32_t k = 0; k < columns; ++k) {
            const float ax = (lx[k] - o.x) * ix, bx = (hx[k] - o.x) * ix;
            const float ay = (ly[k] - o.y) * iy, by = (hy[k] - o.y) * iy;
            const float az = (lz[k] - o.z) * iz, bz = (hz[k] - o.z) * iz;
            entry[k] = std::max(std::max(std::min(ax, bx), std::min(ay, by)), std::max(std::min(az, bz), 0.0f));
            leave[k] = std::min(std::min(std::max(ax, bx), std::max(ay, by)), std::min(std::max(az, bz), tMax));
        }
        // The boxes entered before they are left, as bits (comparing whole vectors: bits
        // gathered lane by lane compile to a long chain of shifts and ors).
        std::uint64_t candidates = 0;
        for (std::uint32_t k0 = 0; k0 < columns; k0 += 16)
            candidates |= static_cast<std::uint64_t>(enteredBits(entry + k0, leave + k0)) << k0;
        candidates &= count >= 64 ? ~0ull : (1ull << count) - 1;
        // The exact tests, nearest box first, until the nearest hit lies before every
        // remaining box.
        float limit = tMax;
        std::uint32_t bestSlot = ~0u;
        while (candidates) {
            std::uint32_t k = static_cast<std::uint32_t>(__builtin_ctzll(candidates));
            for (std::uint64_t rest = candidates & (candidates - 1); rest; rest &= rest - 1) {
                const std::uint32_t j = static_cast<std::uint32_t>(__builtin_ctzll(rest));
                if (entry[j] < entry[k]) k = j;
            }
            candidates &= ~(1ull << k);
            if (entry[k] > limit) break;
            const Light l = b.light(light_[list][k]);
            const ShapeHit h = intersectLight(l, b, o, d, limit);
            if (h.t >= 0 && h.t < limit) {
                limit = h.t;
                best.hit = h;
                best.light = light_[list][k];
                bestSlot = k;
            }
        }
        if (bestSlot == ~0u || !withProbability) return best;
        best.probability = descentProbability(b, steps_, parent_[list][bestSlot], which_[list][bestSlot], o, n);
        return best;
    }

private:
    bool on_ = false;
    std::uint32_t count_[2] = {};
    alignas(64) float lox_[2][kMaxShapes], loy_[2][kMaxShapes], loz_[2][kMaxShapes];
    alignas(64) float hix_[2][kMaxShapes], hiy_[2][kMaxShapes], hiz_[2][kMaxShapes];
    std::uint32_t light_[2][kMaxShapes];
    std::int32_t parent_[2][kMaxShapes];
    std::uint8_t which_[2][kMaxShapes];
    TreeStep steps_[kMaxLeaves];
    std::uint32_t stepCount_ = 0;

    // Bit j for entry[j] <= leave[j], j < 16 (64-byte aligned columns).
    static std::uint32_t enteredBits(const float* entry, const float* leave) {
#if defined(__AVX512F__)
        return _mm512_cmp_ps_mask(_mm512_load_ps(entry), _mm512_load_ps(leave), _CMP_LE_OQ);
#elif defined(__AVX2__)
        std::uint32_t bits = 0;
        for (int h = 0; h < 2; ++h)
            bits |= static_cast<std::uint32_t>(_mm256_movemask_ps(
                        _mm256_cmp_ps(_mm256_load_ps(entry + 8 * h), _mm256_load_ps(leave + 8 * h), _CMP_LE_OQ)))
                    << (8 * h);
        return bits;
#else
        std::uint32_t bits = 0;
        for (int q = 0; q < 4; ++q)
            bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_cmple_ps(_mm_load_ps(entry + 4 * q), _mm_load_ps(leave + 4 * q)))) << (4 * q);
        return bits;
#endif
    }

    static const float* child(const LightBuffer& b, std::uint32_t record, std::uint32_t which) {
        const float* r = b.record(record);
        return r ? r + 12 * which : nullptr;
    }

public:
    // A box around everything intersectLight can meet of the light, padded against
    // rounding; false for lights rays never meet.
    static bool bounds(const Light& l, float lo[3], float hi[3]) {
        const V3 p = l.position();
        V3 e;
        switch (l.type()) {
            case light_layout::kSphere:
            case light_layout::kPoint:
                if (!(l.radius() > 0)) return false;
                e = shading::splat(l.radius());
                break;
            case light_layout::kRect:
            case light_layout::kDisc: {
                const V3 u = l.axisU(), v = l.axisV();
                e = {std::fabs(u.x) + std::fabs(v.x), std::fabs(u.y) + std::fabs(v.y), std::fabs(u.z) + std::fabs(v.z)};
                break;
            }
            case light_layout::kCylinder: {
                const V3 a = l.axisU();
                const float r = l.radius();
                e = {std::fabs(a.x) + r, std::fabs(a.y) + r, std::fabs(a.z) + r};
                break;
            }
            default:
                // Distant lights are not in the tree; anything else an infinite box.
                e = shading::splat(1e30f);
                break;
        }
        const float c[3] = {p.x, p.y, p.z}, x[3] = {e.x, e.y, e.z};
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(c[k]) || !std::isfinite(x[k])) {
                lo[k] = -1e30f, hi[k] = 1e30f;
                continue;
            }
            const float pad = 1e-4f * (std::fabs(c[k]) + x[k]) + 1e-6f;
            lo[k] = c[k] - x[k] - pad;
            hi[k] = c[k] + x[k] + pad;
        }
        return true;
    }
};
#pragma GCC diagnostic pop

}  // namespace path
