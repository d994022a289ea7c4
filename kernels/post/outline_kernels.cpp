// The selection outline's mask and draw kernels (post_contract.h). They bind, in order:
// t0 static top level, t1 dynamic top level, b0 outline constants, u0 mask buffer, u1
// present-copy buffer, t2 further ranges.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/post/post_kernel_support.h"

using namespace post_kernels;
using sgpu_kernel::binding;

namespace {

enum Binding : std::uint32_t { kStatic, kDynamic, kConstants, kMask, kCopy, kRanges };

// The integers travel as raw bits in float slots; a numeric cast would turn a stored 1, about
// 1.4e-45 as a float, into 0.
std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Outline {
    post_contract::OutlineConstants c{};
    std::uint32_t width = 0, height = 0, first = 0, count = 0, flags = 0, pitch = 0;
    void load(const SgpuView* v) {
        // A view shorter than the struct fills only its leading part, and the rest keeps what c{}
        // gave it.
        if (v && v->data) std::memcpy(&c, v->data, v->size < sizeof c ? v->size : sizeof c);
        width = bitsOf(c.rows[0][3]);
        height = bitsOf(c.rows[1][3]);
        first = bitsOf(c.rows[2][3]);
        count = bitsOf(c.rows[3][3]);
        flags = bitsOf(c.rows[6][3]);
        // Counted in pixels, not bytes: outline_draw adds x and then multiplies by 4.
        pitch = bitsOf(c.rows[8][3]);
    }
};

// Visits the pixels of the groups in g, clipped to the image: with groups 8 wide and a width of
// 20, group 2 stops at x = 19.
template <typename Fn>
void forEachPixel(const SgpuDispatch* d, const SgpuGroupRange* g, std::uint32_t width, std::uint32_t height, Fn&& fn) {
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t y = gy * gh; y < gy * gh + gh && y < height; ++y)
                for (std::uint32_t x = gx * gw; x < gx * gw + gw && x < width; ++x) fn(x, y);
}

// The ray's parameter range inside the box, or false when it misses it.
bool slab(const float o[3], const float d[3], const float lo[3], const float hi[3], float tMax) {
    float t0 = 0, t1 = tMax;
    for (int k = 0; k < 3; ++k) {
        // A zero component makes inv infinite. An origin strictly between the planes then leaves
        // the range alone, and one strictly outside them misses.
        const float inv = 1.0f / d[k];
        float a = (lo[k] - o[k]) * inv, b = (hi[k] - o[k]) * inv;
        if (a > b) std::swap(a, b);
        t0 = a > t0 ? a : t0;
        t1 = b < t1 ? b : t1;
        if (t0 > t1) return false;
    }
    return true;
}

}  // namespace

POST_KERNEL void outline_mask(const SgpuDispatch* d, const SgpuGroupRange* g) {
    Outline o;
    o.load(binding(d, kConstants));
    const SgpuView* mask = binding(d, kMask);
    const SgpuView* ranges = binding(d, kRanges);
    const SgpuView* still = binding(d, kStatic);
    const SgpuView* moving = binding(d, kDynamic);
    // The bits above the low 8 count the further ranges, so a flags word of 0x201 gives 2.
    const std::uint32_t further = o.flags >> 8;
    const float(*r)[4] = o.c.rows;
    forEachPixel(d, g, o.width, o.height, [&](std::uint32_t x, std::uint32_t y) {
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(o.width);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(o.height);
        SgpuRay ray{};
        float length = 0;
        for (int k = 0; k < 3; ++k) {
            ray.origin[k] = r[0][k] + u * r[1][k] + v * r[2][k];
            ray.direction[k] = r[3][k] + u * r[4][k] + v * r[5][k];
            length += ray.direction[k] * ray.direction[k];
        }
        length = std::sqrt(length);
        float along = 0;
        for (int k = 0; k < 3; ++k) {
            ray.direction[k] /= length;
            along += ray.direction[k] * r[6][k];
        }
        // The floor keeps the divisions below finite and positive. With along at 0.5, a near depth
        // of 1 becomes a ray distance of 2.
        along = along > 1e-6f ? along : 1e-6f;
        // The clip distances run along the camera's forward axis.
        ray.tMin = r[4][3] > 0 ? r[4][3] / along : 0.0f;
        ray.tMax = r[5][3] > 0 ? r[5][3] / along : 1e30f;
        ray.instanceMask = 0xFF;
        std::uint32_t value = 0;
        const bool inBounds = !(o.flags & post_contract::kOutlineBounds) ||
                              slab(ray.origin, ray.direction, r[7], r[8], ray.tMax);
        if (inBounds) {
            SgpuHit hit{}, other{};
            bool found = d->host->traceRay(still, &ray, nullptr, &hit) != 0;
            // The nearer of the two hits decides the pixel, so an object hidden behind another is
            // not marked; at equal distance the static hit stays.
            if (d->host->traceRay(moving, &ray, nullptr, &other) && (!found || other.t < hit.t)) {
                hit = other;
                found = true;
            }
            if (found) {
                const std::uint32_t id = hit.instanceId;
                // Testing by subtraction avoids a wrap in first + count: with first 10 and count
                // 3, ids 10 to 12 match.
                if (id >= o.first && id - o.first < o.count) value = 1;
                for (std::uint32_t i = 0; !value && i < further; ++i) {
                    std::uint32_t pair[2] = {0, 0};
                    // A pair past the end of the view stays {0, 0}, and a count of 0 matches no
                    // id.
                    if (ranges && ranges->data && (i + 1) * 8 <= ranges->size) std::memcpy(pair, ranges->data + i * 8, 8);
                    if (id >= pair[0] && id - pair[0] < pair[1]) value = 1;
                }
            }
        }
        const std::uint64_t at = static_cast<std::uint64_t>(y) * o.width + x;
        // Written for misses too, so a 1 from an earlier dispatch does not survive.
        if (mask && mask->data && (at + 1) * 4 <= mask->size) std::memcpy(mask->data + at * 4, &value, 4);
    });
}

// Blends the outline colour over pixels that border a change in the mask. The test reads
// neighbours that belong to other groups, so outline_mask must have finished the whole image
// first.
POST_KERNEL void outline_draw(const SgpuDispatch* d, const SgpuGroupRange* g) {
    Outline o;
    o.load(binding(d, kConstants));
    const SgpuView* mask = binding(d, kMask);
    const SgpuView* copy = binding(d, kCopy);
    if (!present(mask) || !present(copy)) return;
    const float strength = clamp01(o.c.rows[7][3]);
    const float* colour = o.c.rows[9];
    auto maskAt = [&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        // Repeating the edge pixels means an object cut off by the image border gets no line along
        // that border.
        x = x < 0 ? 0 : (x >= o.width ? o.width - 1 : x);
        y = y < 0 ? 0 : (y >= o.height ? o.height - 1 : y);
        const std::uint64_t at = static_cast<std::uint64_t>(y) * o.width + static_cast<std::uint64_t>(x);
        std::uint32_t v = 0;
        if ((at + 1) * 4 <= mask->size) std::memcpy(&v, mask->data + at * 4, 4);
        return v;
    };
    forEachPixel(d, g, o.width, o.height, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t centre = maskAt(x, y);
        bool band = false;
        // Diagonals count, and so does a difference in either direction: the last pixel inside and
        // the first outside both join the band, which makes a straight edge two pixels wide.
        for (int dy = -1; dy <= 1 && !band; ++dy)
            for (int dx = -1; dx <= 1 && !band; ++dx) band = maskAt(static_cast<std::int64_t>(x) + dx, static_cast<std::int64_t>(y) + dy) != centre;
        if (!band) return;
        const std::uint64_t at = (static_cast<std::uint64_t>(y) * o.pitch + x) * 4;
        if (at + 4 > copy->size) return;
        std::uint8_t* p = copy->data + at;
        // The fourth byte is left alone. Adding 0.5 rounds to nearest: a byte of 0, a colour of 1
        // and a strength of 0.25 give 63.75 + 0.5, stored as 64.
        for (int k = 0; k < 3; ++k) {
            const float v = p[k] / 255.0f;
            p[k] = static_cast<std::uint8_t>(clamp01(v + (colour[k] - v) * strength) * 255.0f + 0.5f);
        }
    });
}
