// The bloom pyramid (down and up passes) and the streak glare (post_contract.h). Bloom
// binds u18 HDR input, u19 bloom buffer, b1 frame environment, t27 post data, b2 pass
// constant; the streak glare binds u20 (the glare buffer) in place of u19.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__F16C__) && defined(__AVX__)
#include <immintrin.h>
#endif

#include "kernels/post/post_kernel_support.h"

using namespace post_kernels;
using sgpu_kernel::binding;

namespace {

enum Binding : std::uint32_t { kHdr, kBuffer, kEnvironment, kPost, kPass };

template <typename Fn>
void forEachPixel(const SgpuDispatch* d, const SgpuGroupRange* g, std::uint32_t width, std::uint32_t height, Fn&& fn) {
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t y = gy * gh; y < gy * gh + gh && y < height; ++y)
                for (std::uint32_t x = gx * gw; x < gx * gw + gw && x < width; ++x) fn(x, y);
}

C3 hdrAt(const Image& hdr, std::int64_t x, std::int64_t y) {
    x = x < 0 ? 0 : (x >= hdr.width ? hdr.width - 1 : x);
    y = y < 0 ? 0 : (y >= hdr.height ? hdr.height - 1 : y);
    return loadHalf(hdr, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// The mean of the 2 x 2 block of the HDR input under a half-size pixel.
C3 hdrBlock(const Image& hdr, std::int64_t x, std::int64_t y) {
    return (hdrAt(hdr, 2 * x, 2 * y) + hdrAt(hdr, 2 * x + 1, 2 * y) + hdrAt(hdr, 2 * x, 2 * y + 1) +
            hdrAt(hdr, 2 * x + 1, 2 * y + 1)) *
           0.25f;
}

C3 floorAt0(C3 c) { return {maxf(c.r, 0.0f), maxf(c.g, 0.0f), maxf(c.b, 0.0f)}; }

struct Level {
    std::uint64_t offset = 0;
    std::uint32_t width = 0, height = 0;
};

Level bloomLevel(std::uint32_t W, std::uint32_t H, std::uint32_t j) {
    Level l;
    l.offset = post_contract::bloomLevelOffset(W, H, j);
    l.width = W;
    l.height = H;
    for (std::uint32_t i = 0; i < j; ++i) {
        l.width = post_contract::halfSide(l.width);
        l.height = post_contract::halfSide(l.height);
    }
    return l;
}

C3 levelAt(const SgpuView* buffer, const Level& l, std::int64_t x, std::int64_t y) {
    x = x < 0 ? 0 : (x >= l.width ? l.width - 1 : x);
    y = y < 0 ? 0 : (y >= l.height ? l.height - 1 : y);
    const F4 e = element(buffer, l.offset + static_cast<std::uint64_t>(y) * l.width + static_cast<std::uint64_t>(x));
    return {e.v[0], e.v[1], e.v[2]};
}

void storeC3(const SgpuView* buffer, std::uint64_t i, C3 c) {
    F4 e;
    e.v[0] = c.r, e.v[1] = c.g, e.v[2] = c.b, e.v[3] = 1.0f;
    putElement(buffer, i, e);
}

// Level 1 over the rows of a group range where every 2 x 2 block lies inside the HDR input:
// the block's two texel pairs converted four channels at a time, summed in hdrBlock's order.
// False when the processor or the views leave this to the texel-by-texel road.
bool firstLevelRows(const SgpuDispatch* d, const SgpuGroupRange* g, const Image& hdr, const SgpuView* buffer, const Level& out,
                    bool classic, float threshold) {
#if defined(__F16C__) && defined(__AVX__)
    typedef float V4 __attribute__((vector_size(16)));
    if (hdr.view->stride != 8 || hdr.width < 2 || hdr.height < 2) return false;
    if ((out.offset + static_cast<std::uint64_t>(out.width) * out.height) * 16 > buffer->size) return false;
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    const std::uint32_t xEnd = std::min(g->end[0] * gw, out.width), yEnd = std::min(g->end[1] * gh, out.height);
    // Blocks whose right or bottom texels fall outside take the clamped road.
    const std::uint32_t xInside = std::min(xEnd, hdr.width / 2), yInside = std::min(yEnd, hdr.height / 2);
    const V4 cut = {threshold, threshold, threshold, 0.0f}, zero = {0, 0, 0, 0};
    auto* elements = reinterpret_cast<float*>(buffer->data) + out.offset * 4;
    for (std::uint32_t y = g->begin[1] * gh; y < yEnd; ++y) {
        const std::uint32_t xBegin = g->begin[0] * gw;
        std::uint32_t x = xBegin;
        if (y < yInside)
            for (; x < xInside; ++x) {
                const __m256 top = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hdr.at(2 * x, 2 * y))));
                const __m256 bottom =
                    _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hdr.at(2 * x, 2 * y + 1))));
                V4 c = std::bit_cast<V4>(_mm256_castps256_ps128(top)) + std::bit_cast<V4>(_mm256_extractf128_ps(top, 1));
                c = c + std::bit_cast<V4>(_mm256_castps256_ps128(bottom));
                c = c + std::bit_cast<V4>(_mm256_extractf128_ps(bottom, 1));
                c = c * 0.25f;
                if (classic) {
                    c = c - cut;
                    c = zero > c ? zero : c;
                }
                c[3] = 1.0f;
                std::memcpy(elements + (static_cast<std::uint64_t>(y) * out.width + x) * 4, &c, 16);
            }
        for (; x < xEnd; ++x) {
            C3 c = hdrBlock(hdr, x, y);
            if (classic) c = floorAt0(c - C3{threshold, threshold, threshold});
            storeC3(buffer, out.offset + static_cast<std::uint64_t>(y) * out.width + x, c);
        }
    }
    return true;
#else
    (void)d, (void)g, (void)hdr, (void)buffer, (void)out, (void)classic, (void)threshold;
    return false;
#endif
}

}  // namespace

// Pass j: level j of the pyramid from the HDR input (j = 1) or from level j - 1.
POST_KERNEL void post_bloom_down(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Image hdr(binding(d, kHdr));
    const SgpuView* buffer = binding(d, kBuffer);
    if (!hdr.ok() || !present(buffer)) return;
    const std::uint32_t j = passConstant(binding(d, kPass));
    if (j < 1 || j > 8) return;
    FrameInputs in;
    in.env = binding(d, kEnvironment);
    in.post = binding(d, kPost);
    const bool classic = in.constant(post_contract::kModes).v[2] < 0.5f;
    const float threshold = in.word(38);
    const Level out = bloomLevel(hdr.width, hdr.height, j), source = bloomLevel(hdr.width, hdr.height, j - 1);
    if (j == 1 && firstLevelRows(d, g, hdr, buffer, out, classic, threshold)) return;
    forEachPixel(d, g, out.width, out.height, [&](std::uint32_t x, std::uint32_t y) {
        C3 c;
        if (j == 1) {
            c = hdrBlock(hdr, x, y);
            if (classic) c = floorAt0(c - C3{threshold, threshold, threshold});
        } else {
            c = (levelAt(buffer, source, 2 * x, 2 * y) + levelAt(buffer, source, 2 * x + 1, 2 * y) +
                 levelAt(buffer, source, 2 * x, 2 * y + 1) + levelAt(buffer, source, 2 * x + 1, 2 * y + 1)) *
                0.25f;
        }
        storeC3(buffer, out.offset + static_cast<std::uint64_t>(y) * out.width + x, c);
    });
}

// Pass j: level j += level j + 1, sampled bilinearly.
POST_KERNEL void post_bloom_up(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Image hdr(binding(d, kHdr));
    const SgpuView* buffer = binding(d, kBuffer);
    if (!hdr.ok() || !present(buffer)) return;
    const std::uint32_t j = passConstant(binding(d, kPass));
    if (j < 1 || j > 7) return;
    const Level out = bloomLevel(hdr.width, hdr.height, j), coarse = bloomLevel(hdr.width, hdr.height, j + 1);
    forEachPixel(d, g, out.width, out.height, [&](std::uint32_t x, std::uint32_t y) {
        const float u = (static_cast<float>(x) + 0.5f) / 2 - 0.5f, v = (static_cast<float>(y) + 0.5f) / 2 - 0.5f;
        const float fu = std::floor(u), fv = std::floor(v), tu = u - fu, tv = v - fv;
        const auto i = static_cast<std::int64_t>(fu), k = static_cast<std::int64_t>(fv);
        const C3 up = levelAt(buffer, coarse, i, k) * ((1 - tu) * (1 - tv)) + levelAt(buffer, coarse, i + 1, k) * (tu * (1 - tv)) +
                      levelAt(buffer, coarse, i, k + 1) * ((1 - tu) * tv) + levelAt(buffer, coarse, i + 1, k + 1) * (tu * tv);
        const std::uint64_t at = out.offset + static_cast<std::uint64_t>(y) * out.width + x;
        const F4 e = element(buffer, at);
        storeC3(buffer, at, C3{e.v[0], e.v[1], e.v[2]} + up);
    });
}

// Pass k of P of streak s: a four-tap smear along the streak's direction, 4^k apart.
POST_KERNEL void post_glare(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Image hdr(binding(d, kHdr));
    const SgpuView* buffer = binding(d, kBuffer);
    if (!hdr.ok() || !present(buffer)) return;
    const std::uint32_t pass = passConstant(binding(d, kPass));
    const std::uint32_t s = pass & 255u, k = (pass >> 8) & 255u, passes = pass >> 16;
    if (passes == 0 || k >= passes) return;
    FrameInputs in;
    in.env = binding(d, kEnvironment);
    in.post = binding(d, kPost);
    // The streak count by the post stage's rule.
    std::uint32_t streaks;
    const float mode = in.constant(post_contract::kModes).v[3];
    if (mode >= 0.5f && mode < 1.5f) {
        std::uint32_t b = static_cast<std::uint32_t>(in.constant(post_contract::kGlareShape).v[0]);
        b = b < 3 ? 3 : (b > 16 ? 16 : b);
        if (b & 1u) b *= 2;
        streaks = b > 16 ? 16 : b;
    } else {
        streaks = static_cast<std::uint32_t>(clampTo(std::round(in.word(43)), 1.0f, 16.0f));
    }
    const float angle = in.word(44) * 3.14159265f / 180.0f + 6.28318531f * static_cast<float>(s) / static_cast<float>(streaks);
    const float dx = std::cos(angle), dy = std::sin(angle);
    const float fade = clampTo(in.word(45), 0.0f, 0.9999f), threshold = in.word(42);
    const std::uint32_t hw = (hdr.width + 1) / 2, hh = (hdr.height + 1) / 2;
    const std::uint64_t plane = post_contract::streakPlaneElements(hdr.width, hdr.height);
    const float step = std::pow(4.0f, static_cast<float>(k));
    float weights[4], total = 0;
    for (int n = 0; n < 4; ++n) total += weights[n] = std::pow(fade, step * static_cast<float>(n));
    const std::uint64_t inPlane = (k + 1) % 2 * plane, outPlane = k % 2 * plane;
    auto source = [&](std::int64_t x, std::int64_t y) -> C3 {
        if (x < 0 || y < 0 || x >= hw || y >= hh) return {};
        if (k == 0) return floorAt0(hdrBlock(hdr, x, y) - C3{threshold, threshold, threshold});
        const F4 e = element(buffer, inPlane + static_cast<std::uint64_t>(y) * hw + static_cast<std::uint64_t>(x));
        return {e.v[0], e.v[1], e.v[2]};
    };
    forEachPixel(d, g, hw, hh, [&](std::uint32_t x, std::uint32_t y) {
        C3 sum;
        for (int n = 0; n < 4; ++n) {
            const float u = static_cast<float>(x) + static_cast<float>(n) * step * dx;
            const float v = static_cast<float>(y) + static_cast<float>(n) * step * dy;
            const float fu = std::floor(u), fv = std::floor(v), tu = u - fu, tv = v - fv;
            const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
            const C3 tap = source(i, j) * ((1 - tu) * (1 - tv)) + source(i + 1, j) * (tu * (1 - tv)) +
                           source(i, j + 1) * ((1 - tu) * tv) + source(i + 1, j + 1) * (tu * tv);
            sum = sum + tap * weights[n];
        }
        const C3 out = sum * (1.0f / total);
        const std::uint64_t at = static_cast<std::uint64_t>(y) * hw + x;
        storeC3(buffer, outPlane + at, out);
        if (k + 1 == passes) {
            C3 acc = out;
            if (s > 0) {
                const F4 e = element(buffer, 2 * plane + at);
                acc = acc + C3{e.v[0], e.v[1], e.v[2]};
            }
            storeC3(buffer, 2 * plane + at, acc);
        }
    });
}
