// The FFT glare: gather, transforms, the spectrum product, the glare kernel from the
// point-spread function and the coverage grid (post_contract.h). Each binds u18 HDR input,
// u20 glare buffer, b1 frame environment, t27 post data, b2 pass constant.

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "kernels/post/post_kernel_support.h"

using namespace post_kernels;
using sgpu_kernel::binding;

namespace {

enum Binding : std::uint32_t { kHdr, kBuffer, kEnvironment, kPost, kPass };

using Cf = std::complex<float>;

struct Plan {
    std::uint32_t scale = 1, gw = 0, gh = 0, tw = 0, th = 0, log2w = 0, log2h = 0;
    float radius = 0;
    std::uint64_t spectrum1 = 0, spectrum2 = 0;
    bool ok = false;
};

Plan readPlan(const SgpuView* post, const SgpuView* buffer) {
    Plan p;
    const F4 plan = element(post, post_contract::kLogoAndPlan), t = element(post, post_contract::kGlareTransform);
    p.scale = plan.v[2] >= 1 ? static_cast<std::uint32_t>(plan.v[2]) : 1;
    p.radius = plan.v[3];
    p.log2w = static_cast<std::uint32_t>(t.v[0]);
    p.log2h = static_cast<std::uint32_t>(t.v[1]);
    p.gw = static_cast<std::uint32_t>(t.v[2]);
    p.gh = static_cast<std::uint32_t>(t.v[3]);
    if (p.log2w > 11 || p.log2h > 11 || p.gw == 0 || p.gh == 0) return p;
    p.tw = 1u << p.log2w;
    p.th = 1u << p.log2h;
    p.spectrum1 = static_cast<std::uint64_t>(p.gw) * p.gh;
    p.spectrum2 = p.spectrum1 + static_cast<std::uint64_t>(p.tw) * p.th;
    p.ok = present(buffer) && (p.spectrum2 + static_cast<std::uint64_t>(p.tw) * p.th) * 16 <= buffer->size &&
           p.gw <= p.tw && p.gh <= p.th;
    return p;
}

template <typename Fn>
void forEachCell(const SgpuDispatch* d, const SgpuGroupRange* g, std::uint32_t width, std::uint32_t height, Fn&& fn) {
    const std::uint32_t gw = d->groupSize[0], gh = d->groupSize[1];
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t y = gy * gh; y < gy * gh + gh && y < height; ++y)
                for (std::uint32_t x = gx * gw; x < gx * gw + gw && x < width; ++x) fn(x, y);
}

}  // namespace

// Pass 0: the bright grid of the HDR input; pass 1: ones on the grid. Zero elsewhere.
POST_KERNEL void post_glare_gather(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Image hdr(binding(d, kHdr));
    const SgpuView* buffer = binding(d, kBuffer);
    const Plan p = readPlan(binding(d, kPost), buffer);
    if (!p.ok) return;
    const bool ones = passConstant(binding(d, kPass)) == 1;
    const float threshold = cbFloat(binding(d, kEnvironment), 42);
    forEachCell(d, g, p.tw, p.th, [&](std::uint32_t i, std::uint32_t j) {
        F4 e;
        if (i < p.gw && j < p.gh) {
            if (ones) {
                e.v[0] = e.v[1] = e.v[2] = 1.0f;
            } else if (hdr.ok()) {
                C3 sum;
                std::uint32_t n = 0;
                for (std::uint32_t y = j * p.scale; y < (j + 1) * p.scale; ++y)
                    for (std::uint32_t x = i * p.scale; x < (i + 1) * p.scale; ++x) {
                        const std::uint32_t cx = x < hdr.width ? x : hdr.width - 1, cy = y < hdr.height ? y : hdr.height - 1;
                        sum = sum + loadHalf(hdr, cx, cy);
                        ++n;
                    }
                const C3 mean = sum * (1.0f / static_cast<float>(n));
                e.v[0] = maxf(mean.r - threshold, 0.0f);
                e.v[1] = maxf(mean.g - threshold, 0.0f);
                e.v[2] = maxf(mean.b - threshold, 0.0f);
            }
        }
        putElement(buffer, p.spectrum1 + static_cast<std::uint64_t>(j) * p.tw + i, e);
    });
}

namespace {

// Twiddles e^(-2 pi i k / n), k < n / 2, kept per thread for the last length.
const std::vector<Cf>& twiddles(std::uint32_t n) {
    thread_local std::vector<Cf> table;
    thread_local std::uint32_t length = 0;
    if (length != n) {
        table.resize(n / 2);
        for (std::uint32_t k = 0; k < n / 2; ++k) {
            const double a = -2.0 * 3.141592653589793 * k / n;
            table[k] = Cf(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
        }
        length = n;
    }
    return table;
}

// The twiddles of each stage in butterfly order: stage len holds w[k n / len], k < len / 2,
// at offset len / 2 - 1 (the same floats as the table, laid out for vector loads).
const std::vector<Cf>& stageTwiddles(std::uint32_t n) {
    thread_local std::vector<Cf> table;
    thread_local std::uint32_t length = 0;
    if (length != n) {
        const std::vector<Cf>& w = twiddles(n);
        table.assign(n > 1 ? n - 1 : 0, Cf());
        for (std::uint32_t len = 2; len <= n; len <<= 1)
            for (std::uint32_t k = 0; k < len / 2; ++k) table[len / 2 - 1 + k] = w[k * (n / len)];
        length = n;
    }
    return table;
}

#if defined(__AVX__)
// Four butterflies of one sequence: u = x[k], v = x[k + half] t, x[k] = u + v,
// x[k + half] = u - v. The product rounds each partial product and then adds or subtracts
// them, as the complex product of one butterfly does.
inline void butterflies4(float* x, std::uint32_t half, __m256 t) {
    const __m256 tr = _mm256_moveldup_ps(t), ti = _mm256_movehdup_ps(t);
    const __m256 u = _mm256_loadu_ps(x), v = _mm256_loadu_ps(x + 2 * half);
    const __m256 vt = _mm256_addsub_ps(_mm256_mul_ps(v, tr), _mm256_mul_ps(_mm256_permute_ps(v, 0xB1), ti));
    _mm256_storeu_ps(x, _mm256_add_ps(u, vt));
    _mm256_storeu_ps(x + 2 * half, _mm256_sub_ps(u, vt));
}
#endif

// In-place radix-2 transform of two interleaved complex sequences (x: pair 0, y: pair 1).
void transform(Cf* a, Cf* b, std::uint32_t n, bool inverse) {
    for (std::uint32_t i = 1, j = 0; i < n; ++i) {
        std::uint32_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
            std::swap(b[i], b[j]);
        }
    }
    const std::vector<Cf>& w = twiddles(n);
    const std::vector<Cf>& stages = stageTwiddles(n);
    for (std::uint32_t len = 2; len <= n; len <<= 1) {
        const std::uint32_t half = len / 2, stride = n / len;
#if defined(__AVX__)
        if (half >= 4) {
            // The inverse takes the conjugate twiddle: the imaginary lanes change sign.
            const __m256 flip = inverse ? _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0))
                                        : _mm256_setzero_ps();
            const float* tw = reinterpret_cast<const float*>(stages.data() + (half - 1));
            for (std::uint32_t i = 0; i < n; i += len)
                for (std::uint32_t k = 0; k < half; k += 4) {
                    const __m256 t = _mm256_xor_ps(_mm256_loadu_ps(tw + 2 * k), flip);
                    butterflies4(reinterpret_cast<float*>(a + i + k), half, t);
                    butterflies4(reinterpret_cast<float*>(b + i + k), half, t);
                }
            continue;
        }
#endif
        for (std::uint32_t i = 0; i < n; i += len)
            for (std::uint32_t k = 0; k < half; ++k) {
                const Cf t = inverse ? std::conj(w[k * stride]) : w[k * stride];
                const Cf u0 = a[i + k], v0 = a[i + k + half] * t;
                a[i + k] = u0 + v0;
                a[i + k + half] = u0 - v0;
                const Cf u1 = b[i + k], v1 = b[i + k + half] * t;
                b[i + k] = u1 + v1;
                b[i + k + half] = u1 - v1;
            }
    }
    (void)stages;
}

}  // namespace

// One group per row (bit 0 clear) or column (bit 0 set) of spectrum 1 or, with bit 2, 2.
POST_KERNEL void post_glare_fft(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* buffer = binding(d, kBuffer);
    const Plan p = readPlan(binding(d, kPost), buffer);
    if (!p.ok) return;
    const std::uint32_t mode = passConstant(binding(d, kPass));
    const bool columns = mode & post_contract::kFftColumns, inverse = mode & post_contract::kFftInverse;
    const std::uint64_t base = (mode & post_contract::kFftKernel) ? p.spectrum2 : p.spectrum1;
    const std::uint32_t n = columns ? p.th : p.tw, lines = columns ? p.tw : p.th;
    const float scale = (inverse && !columns) ? 1.0f / (static_cast<float>(p.tw) * static_cast<float>(p.th)) : 1.0f;
    // Columns go four at a time (one cache line of elements per row), each transformed on
    // its own; rows one at a time.
    const std::uint32_t block = columns ? 4 : 1;
    std::vector<Cf> a(static_cast<std::size_t>(n) * block), b(static_cast<std::size_t>(n) * block);
    const std::uint32_t end = g->end[0] < lines ? g->end[0] : lines;
    for (std::uint32_t first = g->begin[0]; first < end; first += block) {
        const std::uint32_t count = end - first < block ? end - first : block;
        auto at = [&](std::uint32_t i, std::uint32_t line) {
            return columns ? base + static_cast<std::uint64_t>(i) * p.tw + line : base + static_cast<std::uint64_t>(line) * p.tw + i;
        };
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < count; ++c) {
                const F4 e = element(buffer, at(i, first + c));
                a[static_cast<std::size_t>(c) * n + i] = Cf(e.v[0], e.v[1]);
                b[static_cast<std::size_t>(c) * n + i] = Cf(e.v[2], e.v[3]);
            }
        for (std::uint32_t c = 0; c < count; ++c)
            transform(a.data() + static_cast<std::size_t>(c) * n, b.data() + static_cast<std::size_t>(c) * n, n, inverse);
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < count; ++c) {
                const Cf& x = a[static_cast<std::size_t>(c) * n + i];
                const Cf& y = b[static_cast<std::size_t>(c) * n + i];
                F4 e;
                e.v[0] = x.real() * scale, e.v[1] = x.imag() * scale;
                e.v[2] = y.real() * scale, e.v[3] = y.imag() * scale;
                putElement(buffer, at(i, first + c), e);
            }
    }
}

// Spectrum 1 = the image spectrum times the normalised kernel spectrum, per channel.
POST_KERNEL void post_glare_multiply(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* buffer = binding(d, kBuffer);
    const Plan p = readPlan(binding(d, kPost), buffer);
    if (!p.ok) return;
    auto load = [&](std::uint64_t base, std::uint32_t u, std::uint32_t v, Cf& a, Cf& b) {
        const F4 e = element(buffer, base + static_cast<std::uint64_t>(v) * p.tw + u);
        a = Cf(e.v[0], e.v[1]);
        b = Cf(e.v[2], e.v[3]);
    };
    Cf ka0, kb0;
    load(p.spectrum2, 0, 0, ka0, kb0);
    // The kernel's sums per channel: its spectrum at zero frequency.
    const float dcR = ka0.real(), dcG = ka0.imag(), dcB = kb0.real();
    const float nR = dcR != 0 ? 1.0f / dcR : 0.0f, nG = dcG != 0 ? 1.0f / dcG : 0.0f, nB = dcB != 0 ? 1.0f / dcB : 0.0f;
    const Cf half(0.5f, 0.0f), halfI(0.0f, -0.5f);  // 1/2 and 1/(2i)
    forEachCell(d, g, p.tw, p.th, [&](std::uint32_t u, std::uint32_t v) {
        const std::uint32_t mu = (p.tw - u) & (p.tw - 1), mv = (p.th - v) & (p.th - 1);
        const std::uint64_t here = static_cast<std::uint64_t>(v) * p.tw + u, there = static_cast<std::uint64_t>(mv) * p.tw + mu;
        if (there < here) return;  // the partner's thread does the pair
        Cf a, b, a2, b2, ka, kb, ka2, kb2;
        load(p.spectrum1, u, v, a, b);
        load(p.spectrum1, mu, mv, a2, b2);
        load(p.spectrum2, u, v, ka, kb);
        load(p.spectrum2, mu, mv, ka2, kb2);
        // Unpack the two-for-one transforms at k and -k.
        const Cf r = (a + std::conj(a2)) * half, gg = (a - std::conj(a2)) * halfI;
        const Cf r2 = (a2 + std::conj(a)) * half, g2 = (a2 - std::conj(a)) * halfI;
        const Cf kr = (ka + std::conj(ka2)) * half, kg = (ka - std::conj(ka2)) * halfI;
        const Cf kr2 = (ka2 + std::conj(ka)) * half, kg2 = (ka2 - std::conj(ka)) * halfI;
        const Cf i(0.0f, 1.0f);
        const Cf outA = r * kr * nR + i * (gg * kg * nG), outB = b * kb * nB;
        const Cf outA2 = r2 * kr2 * nR + i * (g2 * kg2 * nG), outB2 = b2 * kb2 * nB;
        F4 e;
        e.v[0] = outA.real(), e.v[1] = outA.imag(), e.v[2] = outB.real(), e.v[3] = outB.imag();
        putElement(buffer, p.spectrum1 + here, e);
        e.v[0] = outA2.real(), e.v[1] = outA2.imag(), e.v[2] = outB2.real(), e.v[3] = outB2.imag();
        putElement(buffer, p.spectrum1 + there, e);
    });
}

namespace {

struct Psf {
    const float* levels[post_contract::kPsfLevels] = {};
    float scale[post_contract::kPsfWavelengths] = {};
    float weight[post_contract::kPsfWavelengths][3] = {};
    bool ok = false;
};

Psf readPsf(const SgpuView* post) {
    Psf psf;
    const auto offset = static_cast<std::uint64_t>(element(post, post_contract::kLogoAndPlan).v[1]);
    if (!offset || !post || !post->data) return psf;
    const F4 head = element(post, offset);
    if (head.v[0] != 1024.0f || head.v[1] != 6.0f || head.v[2] != 16.0f) return psf;
    std::uint64_t floats = 0;
    for (std::uint32_t l = 0; l < post_contract::kPsfLevels; ++l) floats += (1024ull >> l) * (1024ull >> l);
    const std::uint64_t start = (offset + post_contract::kPsfHeaderGroups) * 16;
    if (start + floats * 4 > post->size) return psf;
    for (std::uint32_t i = 0; i < post_contract::kPsfWavelengths; ++i) {
        const F4 w = element(post, offset + 1 + i);
        psf.scale[i] = w.v[0];
        for (int c = 0; c < 3; ++c) psf.weight[i][c] = w.v[1 + c];
    }
    const auto* base = reinterpret_cast<const float*>(post->data + start);
    std::uint64_t at = 0;
    for (std::uint32_t l = 0; l < post_contract::kPsfLevels; ++l) {
        psf.levels[l] = base + at;
        at += (1024ull >> l) * (1024ull >> l);
    }
    psf.ok = true;
    return psf;
}

// The PSF at level `level`, bilinearly at a place in level-0 pixels from the centre.
float psfSample(const Psf& psf, std::uint32_t level, float px, float py) {
    const std::int64_t size = 1024 >> level;
    const float s = static_cast<float>(1u << level);
    const float u = (512.0f + px + 0.5f) / s - 0.5f, v = (512.0f + py + 0.5f) / s - 0.5f;
    const float fu = std::floor(u), fv = std::floor(v), tu = u - fu, tv = v - fv;
    const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
    auto tap = [&](std::int64_t x, std::int64_t y) -> float {
        if (x < 0 || y < 0 || x >= size || y >= size) return 0.0f;
        return psf.levels[level][y * size + x];
    };
    return tap(i, j) * (1 - tu) * (1 - tv) + tap(i + 1, j) * tu * (1 - tv) + tap(i, j + 1) * (1 - tu) * tv +
           tap(i + 1, j + 1) * tu * tv;
}

}  // namespace

// Spectrum 2 = the glare kernel (before its transform), stored wrapped around (0, 0).
POST_KERNEL void post_glare_kernel(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* buffer = binding(d, kBuffer);
    const SgpuView* post = binding(d, kPost);
    const Plan p = readPlan(post, buffer);
    if (!p.ok) return;
    const Psf psf = readPsf(post);
    const F4 fft = element(post, post_contract::kGlareFft), shape = element(post, post_contract::kGlareShape),
             rays = element(post, post_contract::kGlareRays), source = element(post, post_contract::kGlareSource);
    const float factor = fft.v[1], cosA = fft.v[2], sinA = fft.v[3];
    const float dispersion = shape.v[1];
    const float rayWidth = rays.v[0] > 0 ? rays.v[0] : 1.0f, halo = rays.v[1], glow = rays.v[2];
    const float sourceRadius = source.v[0] > 0 ? source.v[0] : 1.0f, rayLength = source.v[1];
    float footprint[post_contract::kPsfWavelengths];
    std::uint32_t level[post_contract::kPsfWavelengths];
    for (std::uint32_t i = 0; i < post_contract::kPsfWavelengths; ++i) {
        const float s = 1.0f + dispersion * (psf.scale[i] - 1.0f);
        footprint[i] = factor * s / rayWidth;
        const float l = std::floor(std::log2(maxf(footprint[i], 1.0f)));
        level[i] = static_cast<std::uint32_t>(clampTo(l, 0.0f, 5.0f));
    }
    forEachCell(d, g, p.tw, p.th, [&](std::uint32_t i, std::uint32_t j) {
        const float dx = static_cast<float>(i < p.tw / 2 ? static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i) - p.tw);
        const float dy = static_cast<float>(j < p.th / 2 ? static_cast<std::int64_t>(j) : static_cast<std::int64_t>(j) - p.th);
        F4 e;
        if (psf.ok && std::fabs(dx) <= p.radius && std::fabs(dy) <= p.radius) {
            const float rx = cosA * dx - sinA * dy, ry = sinA * dx + cosA * dy;
            float k[3] = {0, 0, 0};
            for (std::uint32_t w = 0; w < post_contract::kPsfWavelengths; ++w) {
                const float f = footprint[w];
                const float value = psfSample(psf, level[w], rx * f, ry * f) * f * f;
                for (int c = 0; c < 3; ++c) k[c] += psf.weight[w][c] * value;
            }
            const float r = std::sqrt(dx * dx + dy * dy);
            float window = 1.0f - r / (p.radius * maxf(rayLength, 1e-3f));
            window = window > 0 ? window * window : 0.0f;
            const float ring = r > 2.0f ? halo : 1.0f;
            const float gauss = glow * std::exp(-r * r / (2 * sourceRadius * sourceRadius)) /
                                (6.2831853f * sourceRadius * sourceRadius);
            for (float& v : k) v = v * window * ring + gauss;
            e.v[0] = k[0], e.v[1] = k[1], e.v[2] = k[2];
        }
        putElement(buffer, p.spectrum2 + static_cast<std::uint64_t>(j) * p.tw + i, e);
    });
}

// The coverage grid: the convolved ones of pass 1 on the grid.
POST_KERNEL void post_glare_coverage(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* buffer = binding(d, kBuffer);
    const Plan p = readPlan(binding(d, kPost), buffer);
    if (!p.ok) return;
    forEachCell(d, g, p.gw, p.gh, [&](std::uint32_t i, std::uint32_t j) {
        const F4 e = element(buffer, p.spectrum1 + static_cast<std::uint64_t>(j) * p.tw + i);
        F4 c;
        c.v[0] = e.v[0], c.v[1] = e.v[1], c.v[2] = e.v[2];
        putElement(buffer, static_cast<std::uint64_t>(j) * p.gw + i, c);
    });
}
