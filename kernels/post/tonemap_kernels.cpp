// The kernels that write the display image: the tone map of the linear image, the spatial
// filter of early frames, and the composite of bloom, glare and the lens effects
// (post_contract.h). All three bind, in this order: u1 linear image, u0 display image,
// u18 HDR input, u19 bloom buffer, u20 glare buffer, b0 frame constants, b1 frame
// environment, t27 post data, b2 pass constant.

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "kernels/post/post_colour.h"
#include "kernels/post/post_colour_simd.h"
#include "kernels/post/post_kernel_support.h"
#include "kernels/post/post_plane_taps.h"

using namespace post_kernels;
using sgpu_kernel::binding;

POST_KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

enum Binding : std::uint32_t { kLinear, kDisplay, kHdr, kBloom, kGlare, kFrame, kEnvironment, kPost, kPass };

struct Targets {
    Image display, hdr;
    FrameInputs in;
    Look look;
};

bool prepare(const SgpuDispatch* d, Targets& t) {
    t.display = Image(binding(d, kDisplay));
    t.hdr = Image(binding(d, kHdr));
    if (!t.display.ok()) return false;
    t.in.linear = binding(d, kLinear);
    t.in.env = binding(d, kEnvironment);
    t.in.post = binding(d, kPost);
    t.in.load(binding(d, kFrame), t.display.width, t.display.height);
    t.look = loadLook(t.in);
    return true;
}

// Calls fn(x0, y, n) for each run of up to eight pixels of the groups in range, row by row
// across the whole range, so each row of the range streams through once. A run never
// crosses a group's columns.
template <typename Fn>
void forEachRun(const SgpuDispatch* d, const SgpuGroupRange* g, std::uint32_t width, std::uint32_t height, Fn&& fn) {
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    const std::uint32_t yEnd = std::min(g->end[1] * gh, height), xEnd = std::min(g->end[0] * gw, width);
    for (std::uint32_t y = g->begin[1] * gh; y < yEnd; ++y)
        for (std::uint32_t gx0 = g->begin[0] * gw; gx0 < xEnd; gx0 += gw)
            for (std::uint32_t x0 = gx0; x0 < gx0 + gw && x0 < xEnd; x0 += 8) fn(x0, y, std::min({x0 + 8, gx0 + gw, xEnd}) - x0);
}

// The display colours of a run from its exposed colours, on the vector road when the look allows.
void finishRun(const Targets& t, std::uint32_t x0, std::uint32_t y, std::uint32_t n, const C3 (&s)[8]) {
    if (t.hdr.ok() && y < t.hdr.height)
        for (std::uint32_t i = 0; i < n; ++i)
            if (x0 + i < t.hdr.width) storeHalf(t.hdr, x0 + i, y, s[i]);
    if (!vectorLook(t.look)) {
        for (std::uint32_t i = 0; i < n; ++i)
            storeDisplay(t.display, x0 + i, y, drawLogo(t.look, displayColour(t.look, s[i], x0 + i, y), x0 + i, y));
        return;
    }
    C8 v;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const C3 c = i < n ? s[i] : C3{};
        v.r[i] = c.r;
        v.g[i] = c.g;
        v.b[i] = c.b;
    }
    const C8 e = displayColour8(t.look, v, x0, y);
    for (std::uint32_t i = 0; i < n; ++i) storeDisplay(t.display, x0 + i, y, C3{e.r[i], e.g[i], e.b[i]});
}

// Whether whole runs of eight can stay in vector registers: a full-size trace into an RGBA8
// display on the vector road.
bool vectorRuns(const Targets& t) {
    const FrameInputs& in = t.in;
    return vectorLook(t.look) && in.traceWidth == in.width && in.traceHeight == in.height && t.display.view->format == 28 &&
           present(in.linear) && in.linear->size >= static_cast<std::uint64_t>(in.width) * in.height * 16;
}

// Steps 0 to 2 for the eight pixels (x0 .. x0 + 7, y) of a full-size trace.
__attribute__((always_inline)) inline C8 exposedRun(const FrameInputs& in, std::uint32_t x0, std::uint32_t y) {
    const auto* p = reinterpret_cast<const float*>(in.linear->data) + (static_cast<std::uint64_t>(y) * in.width + x0) * 4;
    const float* const records[8] = {p, p + 4, p + 8, p + 12, p + 16, p + 20, p + 24, p + 28};
    C8 raw = gather8(records);
    F8* channels[3] = {&raw.r, &raw.g, &raw.b};
    for (F8* v : channels) {
        const I8 finite = (std::bit_cast<I8>(*v) & 0x7F800000) != 0x7F800000;
        *v = (finite & (*v > 0.0f)) ? *v * in.exposureScale : splat(0.0f);
    }
    const float* m = in.wb;
    return {m[0] * raw.r + m[1] * raw.g + m[2] * raw.b, m[3] * raw.r + m[4] * raw.g + m[5] * raw.b,
            m[6] * raw.r + m[7] * raw.g + m[8] * raw.b};
}

// Eight colours into the HDR input, as storeHalf writes each.
void storeHalfRun(const Image& hdr, std::uint32_t x0, std::uint32_t y, const C8& s) {
#if defined(__F16C__) && defined(__AVX__)
    if (hdr.view->stride == 8) {
        // minf(c, 65504) keeps a NaN, as the ordered minimum with the bound first does.
        const __m256 bound = _mm256_set1_ps(65504.0f), one = _mm256_set1_ps(1.0f);
        const __m256 r = _mm256_min_ps(bound, std::bit_cast<__m256>(s.r)), g = _mm256_min_ps(bound, std::bit_cast<__m256>(s.g)),
                     b = _mm256_min_ps(bound, std::bit_cast<__m256>(s.b));
        // Eight (r, g, b, 1) texels: pixels k and k + 4 share a vector after the unpacks.
        const __m256 rgLow = _mm256_unpacklo_ps(r, g), rgHigh = _mm256_unpackhi_ps(r, g);
        const __m256 b1Low = _mm256_unpacklo_ps(b, one), b1High = _mm256_unpackhi_ps(b, one);
        const __m256 p0 = _mm256_shuffle_ps(rgLow, b1Low, _MM_SHUFFLE(1, 0, 1, 0)),
                     p1 = _mm256_shuffle_ps(rgLow, b1Low, _MM_SHUFFLE(3, 2, 3, 2)),
                     p2 = _mm256_shuffle_ps(rgHigh, b1High, _MM_SHUFFLE(1, 0, 1, 0)),
                     p3 = _mm256_shuffle_ps(rgHigh, b1High, _MM_SHUFFLE(3, 2, 3, 2));
        auto* out = reinterpret_cast<__m128i*>(hdr.at(x0, y));
        _mm_storeu_si128(out, _mm256_cvtps_ph(_mm256_permute2f128_ps(p0, p1, 0x20), _MM_FROUND_TO_NEAREST_INT));
        _mm_storeu_si128(out + 1, _mm256_cvtps_ph(_mm256_permute2f128_ps(p2, p3, 0x20), _MM_FROUND_TO_NEAREST_INT));
        _mm_storeu_si128(out + 2, _mm256_cvtps_ph(_mm256_permute2f128_ps(p0, p1, 0x31), _MM_FROUND_TO_NEAREST_INT));
        _mm_storeu_si128(out + 3, _mm256_cvtps_ph(_mm256_permute2f128_ps(p2, p3, 0x31), _MM_FROUND_TO_NEAREST_INT));
        return;
    }
#endif
    for (std::uint32_t i = 0; i < 8; ++i) storeHalf(hdr, x0 + i, y, C3{s.r[i], s.g[i], s.b[i]});
}

// Eight display colours into an RGBA8 display, as storeDisplay writes each.
void storeDisplayRun(const Targets& t, std::uint32_t x0, std::uint32_t y, const C8& e) {
    const I8 r = __builtin_convertvector(clamp01v(e.r) * 255.0f + 0.5f, I8);
    const I8 g = __builtin_convertvector(clamp01v(e.g) * 255.0f + 0.5f, I8);
    const I8 b = __builtin_convertvector(clamp01v(e.b) * 255.0f + 0.5f, I8);
    const I8 packed = r | (g << 8) | (b << 16) | static_cast<std::int32_t>(0xFF000000u);
    std::memcpy(t.display.at(x0, y), &packed, 32);
}

}  // namespace

// The tone map: the whole colour pipeline from the linear image.
POST_KERNEL void post_tonemap(const SgpuDispatch* d, const SgpuGroupRange* g) {
    Targets t;
    if (!prepare(d, t)) return;
    const FrameInputs& in = t.in;
    const bool fast = vectorRuns(t);
    forEachRun(d, g, in.width, in.height, [&](std::uint32_t x0, std::uint32_t y, std::uint32_t n) {
        if (fast && n == 8) {
            const C8 s = exposedRun(in, x0, y);
            if (t.hdr.ok() && y < t.hdr.height && x0 + 8 <= t.hdr.width) storeHalfRun(t.hdr, x0, y, s);
            storeDisplayRun(t, x0, y, displayColour8(t.look, s, x0, y));
            return;
        }
        C3 s[8];
        for (std::uint32_t i = 0; i < n; ++i) s[i] = in.exposed(x0 + i, y);
        finishRun(t, x0, y, n, s);
    });
}

namespace {

// The exposed colours of one row and their luminances, over the columns a range's taps reach:
// place i holds column clamp(x0 - 1 + i), so a tap at x + dx reads place x - x0 + 1 + dx.
struct ExposedRow {
    std::uint32_t y = ~0u;
    std::vector<C3> colour;
    std::vector<float> luma;

    void fill(const FrameInputs& in, std::uint32_t row, std::uint32_t x0, std::uint32_t x1) {
        y = row;
        const std::uint32_t places = x1 - x0 + 2;
        colour.resize(places);
        luma.resize(places);
        const std::int64_t last = static_cast<std::int64_t>(in.width) - 1;
        for (std::uint32_t i = 0; i < places; ++i) {
            const std::int64_t x = std::min(std::max(static_cast<std::int64_t>(x0) - 1 + i, std::int64_t{0}), last);
            colour[i] = in.exposed(static_cast<std::uint32_t>(x), row);
            luma[i] = luminance(colour[i]);
        }
    }
};

}  // namespace

// The spatial filter of early frames: a luminance-guided 3 x 3 blur, fading out with the
// sample count, then the tone map. The range streams its rows once: each row's exposed
// colours and luminances are worked out once into a ring of three rows that the taps read,
// and the blurred colours go through the tone map's display road eight at a time.
POST_KERNEL void post_filter(const SgpuDispatch* d, const SgpuGroupRange* g) {
    Targets t;
    if (!prepare(d, t)) return;
    const FrameInputs& in = t.in;
    const float strength = 1.0f / std::sqrt(static_cast<float>(in.sampleCount));
    const std::uint32_t h = in.height;
    const std::uint32_t x0 = g->begin[0] * d->groupSize[0], x1 = std::min(g->end[0] * d->groupSize[0], in.width);
    const std::uint32_t y0 = g->begin[1] * d->groupSize[1], y1 = std::min(g->end[1] * d->groupSize[1], h);
    if (x0 >= x1 || y0 >= y1) return;
    ExposedRow ring[3];
    auto row = [&](std::uint32_t y) -> const ExposedRow& {
        ExposedRow& r = ring[y % 3];
        if (r.y != y) r.fill(in, y, x0, x1);
        return r;
    };
    for (std::uint32_t y = y0; y < y1; ++y) {
        const ExposedRow* rows[3] = {&row(y > 0 ? y - 1 : 0), &row(y), &row(y + 1 < h ? y + 1 : h - 1)};
        // Runs of eight pixels: their blurred colours, then the tone map's display road.
        for (std::uint32_t run = x0; run < x1; run += 8) {
            const std::uint32_t n = std::min(x1 - run, 8u);
            C3 out[8];
            for (std::uint32_t x = run; x < run + n; ++x) {
                const std::uint32_t i = x - x0 + 1;
                const C3 centre = rows[1]->colour[i];
                const float lc = rows[1]->luma[i];
                C3 sum;
                float weights = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const C3 q = rows[dy + 1]->colour[i + dx];
                        const float k = static_cast<float>((2 - dx * dx) * (2 - dy * dy));
                        const float wq = k * std::exp(-std::fabs(rows[dy + 1]->luma[i + dx] - lc) / (0.05f + lc));
                        sum = sum + q * wq;
                        weights += wq;
                    }
                const C3 blurred = sum * (1.0f / weights);
                out[x - run] = centre + (blurred - centre) * strength;
            }
            finishRun(t, run, y, n, out);
        }
    }
}

namespace {

// The exposed colour at a place in output pixels, bilinearly, coordinates clamped. The place
// and the weights are worked out in double precision: an image with strong contrast turns a
// rounding of the place straight into a visible error.
C3 exposedBilinear(const FrameInputs& in, double u, double v) {
    const double fu = std::floor(u), fv = std::floor(v);
    const auto tu = static_cast<float>(u - fu), tv = static_cast<float>(v - fv);
    const int maxX = static_cast<int>(in.width) - 1, maxY = static_cast<int>(in.height) - 1;
    auto tap = [&](double a, double b) {
        const int x = std::min(std::max(static_cast<int>(a), 0), maxX), y = std::min(std::max(static_cast<int>(b), 0), maxY);
        return in.exposed(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    };
    return tap(fu, fv) * ((1 - tu) * (1 - tv)) + tap(fu + 1, fv) * (tu * (1 - tv)) + tap(fu, fv + 1) * ((1 - tu) * tv) +
           tap(fu + 1, fv + 1) * (tu * tv);
}

// maxf lane by lane (the first argument wins when the second is NaN).
inline F8 maxf8(F8 a, F8 b) { return b > a ? b : a; }

std::uint32_t streakCount(const FrameInputs& in) {
    const float mode = in.constant(post_contract::kModes).v[3];
    if (mode >= 0.5f && mode < 1.5f) {
        std::uint32_t s = static_cast<std::uint32_t>(in.constant(post_contract::kGlareShape).v[0]);
        s = s < 3 ? 3 : (s > 16 ? 16 : s);
        if (s & 1u) s *= 2;
        return s > 16 ? 16 : s;
    }
    const float streaks = std::round(in.word(43));
    return static_cast<std::uint32_t>(clampTo(streaks, 1.0f, 16.0f));
}

}  // namespace

// The composite: lens effects, bloom and glare on the exposed colour, then the pipeline.
POST_KERNEL void post_composite(const SgpuDispatch* d, const SgpuGroupRange* g) {
    Targets t;
    if (!prepare(d, t)) return;
    const FrameInputs& in = t.in;
    const std::uint32_t W = in.width, H = in.height;
    const float aberration = clamp01(in.word(97)), sharpen = clamp01(in.word(98));
    const SgpuView* bloomBuffer = binding(d, kBloom);
    const SgpuView* glareBuffer = binding(d, kGlare);
    const bool bloom = in.word(36) >= 0.5f && present(bloomBuffer);
    const bool glare = in.word(40) >= 0.5f && present(glareBuffer);
    const F4 modes = in.constant(post_contract::kModes);
    const bool physicalBloom = modes.v[2] >= 0.5f;
    const float bloomIntensity = in.word(37);
    const float levelOffset = W > 1920 ? std::log2(static_cast<float>(W) / 1920.0f) : 0.0f;
    const float levels = clampTo(std::round(levelOffset + in.word(39)), 1.0f, 8.0f);
    const std::uint32_t w1 = post_contract::halfSide(W), h1 = post_contract::halfSide(H);
    const bool fft = modes.v[3] >= 1.5f;
    const F4 plan = in.constant(post_contract::kLogoAndPlan), fftWords = in.constant(post_contract::kGlareFft),
             transform = in.constant(post_contract::kGlareTransform);
    const float scale = plan.v[2] > 0 ? plan.v[2] : 1.0f;
    const auto gw = static_cast<std::uint32_t>(transform.v[2]), gh = static_cast<std::uint32_t>(transform.v[3]);
    const std::uint64_t tw = 1ull << static_cast<std::uint32_t>(transform.v[0]);
    const float glareIntensity = fft ? fftWords.v[0] : in.word(41) / static_cast<float>(streakCount(in));
    const std::uint64_t planeElements = post_contract::streakPlaneElements(W, H);
    const std::uint32_t hw = (W + 1) / 2, hh = (H + 1) / 2;
    ImageBlock dirt;
    float dirtIntensity = 0;
    if (t.look.flags & post_contract::kFlagLensDirt) {
        dirt = imageBlock(in.post, static_cast<std::uint32_t>(in.constant(post_contract::kFlagsAndOffsets).v[2]));
        dirtIntensity = in.constant(post_contract::kGlareShape).v[2];
    }
    const Plane bloomPlane(bloomBuffer, 0, w1, h1, w1);
    const Plane convPlane(glareBuffer, static_cast<std::uint64_t>(gw) * gh, gw, gh, tw);
    const Plane coveragePlane(glareBuffer, 0, gw, gh, gw);
    const Plane streakPlane(glareBuffer, 2 * planeElements, hw, hh, hw);
    const float inverseScale = 1.0f / scale;
    auto effects = [&](std::uint32_t x, std::uint32_t y) {
        const C3 exposed = in.exposed(x, y);
        C3 s = exposed;
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        if (aberration > 0) {
            const double cx = 0.5 * W, cy = 0.5 * H, qx = x + 0.5, qy = y + 0.5;
            const double out = 1 + 0.005 * aberration, inward = 1 - 0.005 * aberration;
            s.r = exposedBilinear(in, cx + (qx - cx) * out - 0.5, cy + (qy - cy) * out - 0.5).r;
            s.b = exposedBilinear(in, cx + (qx - cx) * inward - 0.5, cy + (qy - cy) * inward - 0.5).b;
        }
        if (sharpen > 0) {
            auto at = [&](int dx, int dy) {
                const int qx = std::min(std::max(static_cast<int>(x) + dx, 0), static_cast<int>(W) - 1);
                const int qy = std::min(std::max(static_cast<int>(y) + dy, 0), static_cast<int>(H) - 1);
                return in.exposed(static_cast<std::uint32_t>(qx), static_cast<std::uint32_t>(qy));
            };
            const C3 mean = (at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1)) * 0.25f;
            s = s + (exposed - mean) * sharpen;
            s = {maxf(s.r, 0.0f), maxf(s.g, 0.0f), maxf(s.b, 0.0f)};
        }
        float dirtFactor = 1;
        if (dirt.ok()) {
            const F4 tap = sampleBlock(dirt, px / static_cast<float>(W) * static_cast<float>(dirt.width) - 0.5f,
                                       py / static_cast<float>(H) * static_cast<float>(dirt.height) - 0.5f);
            dirtFactor = 1 + dirtIntensity * (0.2126f * tap.v[0] + 0.7152f * tap.v[1] + 0.0722f * tap.v[2]);
        }
        if (bloom) {
            const C3 b = bloomPlane.sample(px * 0.5f - 0.5f, py * 0.5f - 0.5f) * dirtFactor;
            if (physicalBloom) {
                const float m = clamp01(bloomIntensity);
                s = s * (1 - m) + b * (m / levels);
            } else {
                s = s + b * bloomIntensity;
            }
        }
        if (glare) {
            C3 gl;
            if (fft && gw && gh) {
                const float u = px * inverseScale - 0.5f, v = py * inverseScale - 0.5f;
                const C3 conv = convPlane.sample(u, v);
                const C3 coverage = coveragePlane.sample(u, v);
                gl = {conv.r / maxf(coverage.r, 1e-4f), conv.g / maxf(coverage.g, 1e-4f),
                      conv.b / maxf(coverage.b, 1e-4f)};
            } else if (!fft) {
                gl = streakPlane.sample(px * 0.5f - 0.5f, py * 0.5f - 0.5f);
            }
            gl = {maxf(gl.r, 0.0f), maxf(gl.g, 0.0f), maxf(gl.b, 0.0f)};
            s = s + gl * (glareIntensity * dirtFactor);
        }
        return s;
    };
    Targets plain = t;
    plain.hdr = Image();  // the composite keeps the HDR input as the tone map wrote it
    // Without the lens effects that read neighbours (aberration, sharpening, dirt), whole runs
    // take bloom and glare eight pixels at a time.
    const bool fast = vectorRuns(t) && !(aberration > 0) && !(sharpen > 0) && !dirt.ok();
    // The range's columns: its runs of eight read the taps row by row.
    const std::uint32_t columnBegin = g->begin[0] * d->groupSize[0], columnEnd = std::min(g->end[0] * d->groupSize[0], W);
    const bool fftTaps = fast && glare && fft && gw && gh, streakTaps = fast && glare && !fft;
    RowTaps bloomTaps(fast && bloom ? bloomPlane : Plane(), columnBegin, columnEnd, 0.5f);
    RowTaps convTaps(fftTaps ? convPlane : Plane(), columnBegin, columnEnd, inverseScale);
    RowTaps coverageTaps(fftTaps ? coveragePlane : Plane(), columnBegin, columnEnd, inverseScale);
    RowTaps streakRowTaps(streakTaps ? streakPlane : Plane(), columnBegin, columnEnd, 0.5f);
    const float bloomKeep = 1 - clamp01(bloomIntensity), bloomShare = clamp01(bloomIntensity) / levels;
    auto effects8 = [&](std::uint32_t x0, std::uint32_t y) {
        C8 s = exposedRun(in, x0, y);
        const float py = static_cast<float>(y) + 0.5f;
        if (bloom) {
            const C8 b = bloomTaps.sample8(x0, py * 0.5f - 0.5f);
            if (physicalBloom) {
                s = {s.r * bloomKeep + b.r * bloomShare, s.g * bloomKeep + b.g * bloomShare, s.b * bloomKeep + b.b * bloomShare};
            } else {
                s = {s.r + b.r * bloomIntensity, s.g + b.g * bloomIntensity, s.b + b.b * bloomIntensity};
            }
        }
        if (glare) {
            C8 gl{splat(0.0f), splat(0.0f), splat(0.0f)};
            if (fft && gw && gh) {
                const float v = py * inverseScale - 0.5f;
                const C8 conv = convTaps.sample8(x0, v);
                const C8 coverage = coverageTaps.sample8(x0, v);
                gl = {conv.r / maxf8(coverage.r, splat(1e-4f)), conv.g / maxf8(coverage.g, splat(1e-4f)),
                      conv.b / maxf8(coverage.b, splat(1e-4f))};
            } else if (!fft) {
                gl = streakRowTaps.sample8(x0, py * 0.5f - 0.5f);
            }
            gl = {maxf8(gl.r, splat(0.0f)), maxf8(gl.g, splat(0.0f)), maxf8(gl.b, splat(0.0f))};
            s = {s.r + gl.r * glareIntensity, s.g + gl.g * glareIntensity, s.b + gl.b * glareIntensity};
        }
        return s;
    };
    forEachRun(d, g, W, H, [&](std::uint32_t x0, std::uint32_t y, std::uint32_t n) {
        if (fast && n == 8) {
            storeDisplayRun(plain, x0, y, displayColour8(t.look, effects8(x0, y), x0, y));
            return;
        }
        C3 s[8];
        for (std::uint32_t i = 0; i < n; ++i) s[i] = effects(x0 + i, y);
        finishRun(plain, x0, y, n, s);
    });
}
