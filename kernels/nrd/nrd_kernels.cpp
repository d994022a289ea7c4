// The built-in real-time denoiser's passes (nrd_contract.h): temporal accumulation that
// reprojects each pixel by its world-space motion into the previous frame and keeps history
// only where depth and normal agree, one edge-stopping à-trous pass, and the history update.
//
// The passes read and write their textures in place (the denoiser's formats decoded and
// encoded inline, as the device does) and work on eight pixels of a row at once, one per
// vector lane. The temporal pass reprojects them together and fetches each one's history
// alone. The à-trous pass filters a row of thread groups as one strip: its pixels and the
// border its taps reach are decoded once into a tile (view Z, normal, both radiances), so
// that a tap reads a few floats; its depth weight takes an exponential of its own (within
// two units in the last place) and its normal weight, to the power 64, six squarings.

#include "kernels/nrd/nrd_contract.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace nrd_contract;
using sgpu_kernel::binding;
using sgpu_kernel::Thread;

KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

struct Float4 {
    float v[4] = {0, 0, 0, 0};
};

// The octahedral normal's two values of a normal-roughness texel (R10G10B10A2): its red and
// green.
inline void octahedralPair(std::uint32_t v, float& red, float& green) {
    red = static_cast<float>(v & 1023u) / 1023.0f;
    green = static_cast<float>((v >> 10) & 1023u) / 1023.0f;
}

// A 2-D texture view (mip 0, slice 0) read and written in place: loads as the device's texel
// loads (zero outside the texture), stores as its texel stores (dropped outside, UAVs only).
// Views the device keeps elsewhere (tiles) go through the host table.
class Plane {
public:
    Plane(const SgpuDispatch* d, const SgpuView* view) : d_(d), view_(view) {
        if (!view) return;
        rows_ = sgpu_kernel::texelRows(view);
        direct_ = rows_.base && !rows_.blocks;
        writable_ = view->kind == SGPU_VIEW_TEXTURE_UAV;
        halves_ = view->format == sgpu_kernel::format::R16G16B16A16_FLOAT;
        twoHalves_ = view->format == sgpu_kernel::format::R16G16_FLOAT;
        single_ = view->format == sgpu_kernel::format::R32_FLOAT;
        packed_ = view->format == sgpu_kernel::format::R10G10B10A2_UNORM;
    }
    Float4 load(std::uint32_t x, std::uint32_t y) const {
        Float4 out;
        if (!direct_) {
            d_->host->load(view_, x, y, 0, 0, out.v);
        } else if (x < rows_.width && y < rows_.height) {
            const std::uint8_t* p = texel(x, y);
            if (halves_) {
                sgpu_kernel::halvesToFloats(p, out.v);
            } else if (twoHalves_) {
                // Red and green, then blue 0 and alpha 1 as the decoder gives them.
                const std::uint8_t four[8] = {p[0], p[1], p[2], p[3], 0x00, 0x00, 0x00, 0x3C};
                sgpu_kernel::halvesToFloats(four, out.v);
            } else {
                sgpu_kernel::decodeTexel(view_->format, p, out.v);
            }
        }
        return out;
    }
    // Red and green only (blue and alpha left 0): the octahedral normal of a normal-roughness
    // texel, the same two values a whole load gives.
    Float4 loadRedGreen(std::uint32_t x, std::uint32_t y) const {
        if (!direct_ || !packed_) return load(x, y);
        Float4 out;
        if (x < rows_.width && y < rows_.height) {
            std::uint32_t v;
            std::memcpy(&v, texel(x, y), 4);
            octahedralPair(v, out.v[0], out.v[1]);
        }
        return out;
    }
    float loadRed(std::uint32_t x, std::uint32_t y) const {
        if (direct_ && single_) {
            float z = 0.0f;
            if (x < rows_.width && y < rows_.height) std::memcpy(&z, texel(x, y), 4);
            return z;
        }
        return load(x, y).v[0];
    }
    void store(std::uint32_t x, std::uint32_t y, const Float4& value) const {
        if (!sgpu_kernel::storeTexel(view_, x, y, 0, value.v)) d_->host->store(view_, x, y, 0, value.v);
    }
    // Whether the plane keeps its texels in place in `format`, `bytes` each, at least w x h
    // of them.
    bool holds(std::uint32_t format, std::uint32_t bytes, std::uint32_t w, std::uint32_t h) const {
        return direct_ && view_->format == format && rows_.stride == bytes && w <= rows_.width && h <= rows_.height;
    }
    // The first texel of row y of a plane that holds its texels in place.
    const std::uint8_t* row(std::uint32_t y) const { return texel(0, y); }
    // Copies texels [x0, x1) of row y from `source` unchanged when both hold them in place in
    // the same format (a decode and encode would give the same bytes); false otherwise.
    bool copyRow(const Plane& source, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const {
        if (!direct_ || !writable_ || !source.direct_ || source.view_->format != view_->format ||
            source.view_->stride != view_->stride || x1 > view_->width || x1 > source.rows_.width || y >= view_->height ||
            y >= source.rows_.height)
            return false;
        std::memcpy(view_->data + static_cast<std::uint64_t>(y) * view_->rowPitch + static_cast<std::uint64_t>(x0) * view_->stride,
                    source.rows_.at(x0, y), static_cast<std::size_t>(x1 - x0) * view_->stride);
        return true;
    }

private:
    // Texel (x, y) of a plane that holds its texels in place (rows, not blocks).
    std::uint8_t* texel(std::uint32_t x, std::uint32_t y) const { return rows_.base + y * rows_.pitch + std::uint64_t{x} * rows_.stride; }

    const SgpuDispatch* d_;
    const SgpuView* view_;
    sgpu_kernel::TexelRows rows_;
    bool direct_ = false, writable_ = false, halves_ = false, twoHalves_ = false, single_ = false, packed_ = false;
};

// Eight lanes of floats and of 32-bit masks (GCC vector extensions, so that each module
// build uses the vectors its processors have).
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

inline F8 load8(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline I8 load8(const std::int32_t* p) {
    I8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline F8 splat(float x) { return F8{} + x; }

// e^x for x <= 0 within two units in the last place of std::exp: x = n ln 2 + r with
// |r| <= ln 2 / 2, e^r by its Taylor series to r^7, times 2^n. Below -87.3 the result is 0
// (the device flushes such numbers to zero anyway); NaN stays NaN.
inline F8 expNonPositive(F8 x) {
    const F8 zero = {}, lowest = splat(-87.3f), whole = splat(12582912.0f);  // 1.5 x 2^23: rounds to whole numbers
    const I8 inRange = x >= lowest;
    const F8 clamped = inRange ? (x < zero ? x : zero) : lowest;
    const F8 n = (clamped * 1.44269504f + whole) - whole;
    const F8 r = (clamped - n * 0.693145752f) - n * 1.42860677e-6f;
    F8 p = splat(1.0f / 5040.0f);
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    const I8 exponent = (__builtin_convertvector(n, I8) + 127) << 23;
    const F8 result = inRange ? p * __builtin_bit_cast(F8, exponent) : zero;
    return x != x ? x : result;
}

inline F8 abs8(F8 x) {
    return __builtin_bit_cast(F8, __builtin_bit_cast(I8, x) & 0x7FFFFFFF);
}
inline I8 finite8(F8 x) { return abs8(x) <= splat(3.40282347e38f); }

inline F8 sqrt8(F8 x) {
#if defined(__AVX__)
    return _mm256_sqrt_ps(x);
#else
    for (int l = 0; l < kLanes; ++l) x[l] = std::sqrt(x[l]);
    return x;
#endif
}

// The octahedral normals of eight normal-roughness texels whose red and green are r and g.
inline void decodeNormals(F8 r, F8 g, F8 n[3]) {
    const F8 one = splat(1.0f), zero = {};
    const F8 ex = r * 2.0f - 1.0f, ey = g * 2.0f - 1.0f;
    const F8 z = one - abs8(ex) - abs8(ey);
    const I8 folded = z < zero;
    n[0] = folded ? (one - abs8(ey)) * (ex >= zero ? one : -one) : ex;
    n[1] = folded ? (one - abs8(ex)) * (ey >= zero ? one : -one) : ey;
    n[2] = z;
    const F8 length = sqrt8(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) n[i] = length > zero ? n[i] / length : zero;
}

// The normal weight max(n · q, 0)^power: kPower64, the power the denoiser's settings give
// (64), by six squarings; any other through std::pow.
template <bool kPower64>
inline F8 normalWeight(F8 dot, float power) {
    F8 x = dot > F8{} ? dot : F8{};
    if constexpr (kPower64) {
        for (int k = 0; k < 6; ++k) x *= x;
    } else {
        for (int l = 0; l < kLanes; ++l) x[l] = std::pow(x[l], power);
    }
    return x;
}

// The thread groups of a dispatch's range as the one rectangle of pixels their threads cover:
// fn(x0, y0, x1, y1), once per slice. Each pixel of these passes stands alone, so they go row
// by row across the range, and each row of each texture is read in one run.
template <typename Fn>
void forEachRange(const SgpuDispatch* d, const SgpuGroupRange* g, Fn&& fn) {
    const std::uint32_t w = d->groupSize[0], h = d->groupSize[1];
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz) fn(g->begin[0] * w, g->begin[1] * h, g->end[0] * w, g->end[1] * h);
}


bool background(const PassConstants& c, float viewZ) { return !(std::fabs(viewZ) < c.denoisingRange); }

// How much view Z changes from one pixel to the next along x and along y: the smaller of the
// two one-sided differences, so a surface seen at a slant keeps its slope while a depth edge
// beside the pixel adds nothing. A sample may lie up to a pixel from where it is compared (the
// camera's jitter, the nearest previous pixel), so depth tests allow this much more.
// `viewZAt(qx, qy)` gives the view Z of a pixel inside the rectangle.
template <typename ViewZAt>
void depthSlope(const PassConstants& c, std::uint32_t x, std::uint32_t y, float viewZ, ViewZAt&& viewZAt, float slope[2]) {
    for (int axis = 0; axis < 2; ++axis) {
        float least = 0.0f;
        bool found = false;
        for (int side = -1; side <= 1; side += 2) {
            const int qx = static_cast<int>(x) + (axis == 0 ? side : 0), qy = static_cast<int>(y) + (axis == 1 ? side : 0);
            if (qx < 0 || qy < 0 || qx >= static_cast<int>(c.rectWidth) || qy >= static_cast<int>(c.rectHeight)) continue;
            const float qz = viewZAt(qx, qy);
            if (background(c, qz)) continue;
            const float difference = std::fabs(qz - viewZ);
            least = found ? std::min(least, difference) : difference;
            found = true;
        }
        slope[axis] = found && std::isfinite(least) ? least : 0.0f;
    }
}


}  // namespace

KERNEL void nrd_temporal(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<PassConstants>(binding(d, 0));
    const SgpuView* in = binding(d, 1);
    const SgpuView* out = binding(d, 2);
    const Plane motion(d, &in[0]), normals(d, &in[1]), viewZs(d, &in[2]), diffuse(d, &in[3]), specular(d, &in[4]),
        historyDiffuse(d, &in[5]), historySpecular(d, &in[6]), historyLength(d, &in[7]), previousZ(d, &in[8]),
        previousNormals(d, &in[9]);
    const Plane accumulatedDiffuse(d, &out[0]), accumulatedSpecular(d, &out[1]), accumulatedLength(d, &out[2]);
    const auto viewZAt = [&](int qx, int qy) { return viewZs.loadRed(static_cast<std::uint32_t>(qx), static_cast<std::uint32_t>(qy)); };
    const float width = static_cast<float>(c.rectWidth), height = static_cast<float>(c.rectHeight);
    // m · (x, y, z, w), row r, for eight points.
    auto row = [](const float m[16], int r, F8 x, F8 y, F8 z, F8 w) {
        return m[r * 4] * x + m[r * 4 + 1] * y + m[r * 4 + 2] * z + m[r * 4 + 3] * w;
    };
    forEachRange(d, g, [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < std::min(y1, c.rectHeight); ++y)
            for (std::uint32_t first = x0; first < std::min(x1, c.rectWidth); first += kLanes) {
                // Eight pixels of a row side by side; lanes past the row are left out.
                const int lanes = static_cast<int>(std::min({static_cast<std::uint32_t>(kLanes), x1 - first, c.rectWidth - first}));
                Float4 noisyDiffuse[kLanes], noisySpecular[kLanes];
                F8 viewZ = {}, mx = {}, my = {}, mz = {}, px = {};
                I8 valid = {};
                for (int l = 0; l < lanes; ++l) {
                    const std::uint32_t x = first + static_cast<std::uint32_t>(l);
                    noisyDiffuse[l] = diffuse.load(x, y);
                    noisySpecular[l] = specular.load(x, y);
                    viewZ[l] = viewZs.loadRed(x, y);
                    px[l] = static_cast<float>(x);
                    valid[l] = c.accumulationMode == kContinue && !background(c, viewZ[l]) ? -1 : 0;
                    if (!valid[l]) continue;
                    const Float4 mv = motion.load(x, y);
                    mx[l] = mv.v[0];
                    my[l] = mv.v[1];
                    mz[l] = mv.v[2];
                }
                // Where each surface point was in the previous frame: its world position at the
                // pixel's centre and view depth, moved by its motion, seen by the previous camera.
                const F8 one = splat(1.0f), zero = {};
                const F8 cx = (px + 0.5f) / width * 2.0f - 1.0f, cy = splat(1.0f - (static_cast<float>(y) + 0.5f) / height * 2.0f);
                F8 view[4];
                for (int r = 0; r < 4; ++r) view[r] = row(c.clipToView, r, cx, cy, one, one);
                valid &= view[3] != zero;
                for (int i = 0; i < 3; ++i) view[i] /= view[3];
                valid &= view[2] != zero;
                const F8 scale = viewZ / view[2];
                const F8 pointX = view[0] * scale, pointY = view[1] * scale;
                F8 world[3];
                for (int r = 0; r < 3; ++r) world[r] = row(c.viewToWorld, r, pointX, pointY, viewZ, one);
                valid &= finite8(world[0]) & finite8(world[1]) & finite8(world[2]);
                const F8 wx = world[0] + mx * c.motionScale[0], wy = world[1] + my * c.motionScale[1],
                         wz = world[2] + mz * c.motionScale[2];
                F8 clip[4];
                for (int r = 0; r < 4; ++r) clip[r] = row(c.worldToClipPrev, r, wx, wy, wz, one);
                const F8 previousViewZ = row(c.worldToViewPrev, 2, wx, wy, wz, one);
                valid &= clip[3] > zero;
                const F8 fx = (clip[0] / clip[3] * 0.5f + 0.5f) * width - 0.5f;
                const F8 fy = (0.5f - clip[1] / clip[3] * 0.5f) * height - 0.5f;
                valid &= (fx > -0.5f) & (fy > -0.5f) & (fx < width - 0.5f) & (fy < height - 0.5f);
                // The nearest previous pixel must show the same surface: its depth and normal agree.
                std::uint32_t hx[kLanes] = {}, hy[kLanes] = {};
                F8 red = {}, green = {}, historyRed = {}, historyGreen = {};
                for (int l = 0; l < lanes; ++l) {
                    if (!valid[l]) continue;
                    const std::uint32_t x = first + static_cast<std::uint32_t>(l);
                    hx[l] = sgpu_kernel::detail::roundNonNegative(std::max(fx[l], 0.0f));
                    hy[l] = sgpu_kernel::detail::roundNonNegative(std::max(fy[l], 0.0f));
                    const float historyZ = previousZ.loadRed(hx[l], hy[l]);
                    float slope[2];
                    depthSlope(c, x, y, viewZ[l], viewZAt, slope);
                    const float z = previousViewZ[l];
                    valid[l] = std::fabs(historyZ - z) <= c.depthThreshold * std::fabs(z) + slope[0] + slope[1] ? -1 : 0;
                    const Float4 n = normals.loadRedGreen(x, y), hn = previousNormals.loadRedGreen(hx[l], hy[l]);
                    red[l] = n.v[0];
                    green[l] = n.v[1];
                    historyRed[l] = hn.v[0];
                    historyGreen[l] = hn.v[1];
                }
                F8 n[3], hn[3];
                decodeNormals(red, green, n);
                decodeNormals(historyRed, historyGreen, hn);
                valid &= n[0] * hn[0] + n[1] * hn[1] + n[2] * hn[2] >= c.normalThreshold;
                // The history where it holds, one frame more (up to the most), else a fresh start.
                for (int l = 0; l < lanes; ++l) {
                    const std::uint32_t x = first + static_cast<std::uint32_t>(l);
                    Float4 accDiffuse = noisyDiffuse[l], accSpecular = noisySpecular[l], length;
                    length.v[0] = length.v[1] = 1.0f;
                    if (valid[l]) {
                        const Float4 hd = historyDiffuse.load(hx[l], hy[l]), hs = historySpecular.load(hx[l], hy[l]);
                        const Float4 hl = historyLength.load(hx[l], hy[l]);
                        length.v[0] = std::min(hl.v[0] + 1.0f, static_cast<float>(c.maxDiffuseFrames));
                        length.v[1] = std::min(hl.v[1] + 1.0f, static_cast<float>(c.maxSpecularFrames));
                        for (int k = 0; k < 3; ++k) {
                            accDiffuse.v[k] = hd.v[k] + (noisyDiffuse[l].v[k] - hd.v[k]) / length.v[0];
                            accSpecular.v[k] = hs.v[k] + (noisySpecular[l].v[k] - hs.v[k]) / length.v[1];
                        }
                    }
                    accumulatedDiffuse.store(x, y, accDiffuse);
                    accumulatedSpecular.store(x, y, accSpecular);
                    accumulatedLength.store(x, y, length);
                }
            }
    });
}

namespace {

// The à-trous pass's taps of one thread group, the group's pixels and the border its taps
// reach decoded once: view Z, usable (-1 inside the rectangle and not background, else 0),
// the normal and both radiances (their alpha, the hit distance, too), one array each, row by
// row.
struct TapTile {
    int width = 0, height = 0;
    std::vector<float> z, nx, ny, nz, radiance[8];  // radiance: diffuse R, G, B, A, specular R, G, B, A
    std::vector<std::int32_t> usable;
    // Padded to whole chunks of eight texels, the padding never usable.
    TapTile(int w, int h) : width(w), height(h) {
        const std::size_t n = (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + kLanes - 1) / kLanes * kLanes;
        for (std::vector<float>* v : {&z, &nx, &ny, &nz}) v->resize(n);
        for (std::vector<float>& v : radiance) v.resize(n);
        usable.resize(n);
    }
    // Texels [first, last) zero and unusable.
    void clear(int first, int last) {
        if (first >= last) return;
        const auto n = static_cast<std::size_t>(last - first);
        for (std::vector<float>* v : {&z, &nx, &ny, &nz}) std::fill_n(v->data() + first, n, 0.0f);
        for (std::vector<float>& v : radiance) std::fill_n(v.data() + first, n, 0.0f);
        std::fill_n(usable.data() + first, n, 0);
    }
};

// A tile's arrays as the taps read them: view Z, the normal, usable, and the diffuse and
// specular red, green and blue.
struct TapRows {
    const float *z, *nx, *ny, *nz;
    const std::int32_t* usable;
    const float* radiance[6];
};

// What the taps compare with, for eight pixels: view Z, the normal, the depth slopes along x
// and y, and the depth tolerance.
struct TapCentre {
    F8 z, nx, ny, nz, slope0, slope1, tolerance;
};

struct TapSums {
    F8 diffuse[3], specular[3], weights;
};

// The 25 taps around the eight pixels whose tile texels start at `centre`, in the same order
// for every pixel, each pixel in its lane: a tap outside the picture, on the background or of
// no weight adds nothing. kPower64: the normal weight's power is 64.
template <bool kPower64>
inline TapSums sumTaps(const TapRows& t, int centre, int width, int step, const TapCentre& p, float power) {
    static const float kernel[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    F8 d0 = {}, d1 = {}, d2 = {}, s0 = {}, s1 = {}, s2 = {}, weights = {};
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const int row = centre + j * step * width + i * step;
            const float k = kernel[i + 2] * kernel[j + 2];
            const F8 dot = p.nx * load8(t.nx + row) + p.ny * load8(t.ny + row) + p.nz * load8(t.nz + row);
            const F8 wn = normalWeight<kPower64>(dot, power);
            const F8 expected = (p.slope0 * static_cast<float>(std::abs(i)) + p.slope1 * static_cast<float>(std::abs(j))) *
                                static_cast<float>(step);
            const F8 wz = expNonPositive(-abs8(load8(t.z + row) - p.z) / (p.tolerance + expected + 1e-4f));
            const F8 w = k * wn * wz;
            const I8 taken = load8(t.usable + row) & (w > F8{});
            const F8 wt = taken ? w : F8{};
            d0 += taken ? wt * load8(t.radiance[0] + row) : F8{};
            s0 += taken ? wt * load8(t.radiance[3] + row) : F8{};
            d1 += taken ? wt * load8(t.radiance[1] + row) : F8{};
            s1 += taken ? wt * load8(t.radiance[4] + row) : F8{};
            d2 += taken ? wt * load8(t.radiance[2] + row) : F8{};
            s2 += taken ? wt * load8(t.radiance[5] + row) : F8{};
            weights += wt;
        }
    return {{d0, d1, d2}, {s0, s1, s2}, weights};
}

}  // namespace

KERNEL void nrd_atrous(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<PassConstants>(binding(d, 0));
    const SgpuView* in = binding(d, 1);
    const SgpuView* out = binding(d, 2);
    const Plane normals(d, &in[0]), viewZs(d, &in[1]), diffuse(d, &in[2]), specular(d, &in[3]);
    const Plane outDiffusePlane(d, &out[0]), outSpecularPlane(d, &out[1]);
    const int step = static_cast<int>(std::max(c.stepSize, 1u));
    const int reach = 2 * step;
    // The range's groups a row at a time, as one strip of pixels whose groups share the
    // texels their taps reach; the pixels of a row go eight at a time, one per lane, and the
    // tile is as wide as whole chunks of them.
    const std::uint32_t groupWidth = d->groupSize[0], groupHeight = d->groupSize[1];
    const std::uint32_t stripWidth = (g->end[0] - g->begin[0]) * groupWidth;
    const int chunks = static_cast<int>((stripWidth + kLanes - 1) / kLanes);
    TapTile tile(chunks * kLanes + 2 * reach, static_cast<int>(groupHeight) + 2 * reach);
    // The textures in place in the formats the denoiser makes them: the tile is filled from
    // their rows straight; otherwise texel by texel.
    const bool inPlace = viewZs.holds(sgpu_kernel::format::R32_FLOAT, 4, c.rectWidth, c.rectHeight) &&
                         diffuse.holds(sgpu_kernel::format::R16G16B16A16_FLOAT, 8, c.rectWidth, c.rectHeight) &&
                         specular.holds(sgpu_kernel::format::R16G16B16A16_FLOAT, 8, c.rectWidth, c.rectHeight) &&
                         normals.holds(sgpu_kernel::format::R10G10B10A2_UNORM, 4, c.rectWidth, c.rectHeight);
    const TapRows rows{tile.z.data(),
                       tile.nx.data(),
                       tile.ny.data(),
                       tile.nz.data(),
                       tile.usable.data(),
                       {tile.radiance[0].data(), tile.radiance[1].data(), tile.radiance[2].data(), tile.radiance[4].data(),
                        tile.radiance[5].data(), tile.radiance[6].data()}};
    auto filterStrip = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        const int ox = static_cast<int>(x0) - reach, oy = static_cast<int>(y0) - reach;
        auto at = [&](int qx, int qy) { return (qy - oy) * tile.width + (qx - ox); };
        for (int ty = 0; ty < tile.height; ++ty) {
            // The row's texels inside the rectangle, [a, b) of the tile; the rest stay zero.
            const int qy = oy + ty, row = ty * tile.width;
            const bool inside = qy >= 0 && qy < static_cast<int>(c.rectHeight);
            const int a = inside ? std::clamp(-ox, 0, tile.width) : 0;
            const int b = inside ? std::clamp(static_cast<int>(c.rectWidth) - ox, a, tile.width) : 0;
            tile.clear(row, row + a);
            tile.clear(row + b, row + tile.width);
            const auto uy = static_cast<std::uint32_t>(qy);
            if (a == b) continue;
            if (inPlace) {
                const std::uint8_t* zs = viewZs.row(uy);
                const std::uint8_t* difs = diffuse.row(uy);
                const std::uint8_t* spes = specular.row(uy);
                const std::uint8_t* octs = normals.row(uy);
                for (int tx = a; tx < b; ++tx) {
                    const int t = row + tx;
                    const auto ux = static_cast<std::size_t>(ox + tx);
                    std::memcpy(&tile.z[t], zs + ux * 4, 4);
                    tile.usable[t] = background(c, tile.z[t]) ? 0 : -1;
                    float dif[4], spe[4];
                    sgpu_kernel::halvesToFloats(difs + ux * 8, dif);
                    sgpu_kernel::halvesToFloats(spes + ux * 8, spe);
                    for (int k = 0; k < 4; ++k) {
                        tile.radiance[k][t] = dif[k];
                        tile.radiance[4 + k][t] = spe[k];
                    }
                    // The octahedral normal's two values for now; decoded eight at a time below.
                    tile.nx[t] = tile.ny[t] = 0.0f;
                    if (!tile.usable[t]) continue;
                    std::uint32_t v;
                    std::memcpy(&v, octs + ux * 4, 4);
                    octahedralPair(v, tile.nx[t], tile.ny[t]);
                }
                continue;
            }
            for (int tx = a; tx < b; ++tx) {
                const int t = row + tx;
                const auto ux = static_cast<std::uint32_t>(ox + tx);
                tile.z[t] = viewZs.loadRed(ux, uy);
                tile.usable[t] = background(c, tile.z[t]) ? 0 : -1;
                const Float4 dif = diffuse.load(ux, uy), spe = specular.load(ux, uy);
                for (int k = 0; k < 4; ++k) {
                    tile.radiance[k][t] = dif.v[k];
                    tile.radiance[4 + k][t] = spe.v[k];
                }
                const Float4 octahedral = tile.usable[t] ? normals.loadRedGreen(ux, uy) : Float4{};
                tile.nx[t] = octahedral.v[0];
                tile.ny[t] = octahedral.v[1];
            }
        }
        // Whole chunks of eight: the tile is as wide as whole chunks and its rows follow one
        // another, so its texels are too.
        for (int t = 0; t < tile.width * tile.height; t += kLanes) {
            F8 n[3];
            decodeNormals(load8(tile.nx.data() + t), load8(tile.ny.data() + t), n);
            const I8 usable = load8(tile.usable.data() + t);
            for (int k = 0; k < 3; ++k) {
                const F8 value = usable ? n[k] : F8{};
                std::memcpy((k == 0 ? tile.nx : k == 1 ? tile.ny : tile.nz).data() + t, &value, sizeof value);
            }
        }
        const auto viewZAt = [&](int qx, int qy) { return tile.z[at(qx, qy)]; };
        for (std::uint32_t y = y0; y < std::min(y1, c.rectHeight); ++y)
            for (int chunk = 0; chunk < chunks; ++chunk) {
                const int first = static_cast<int>(x0) + chunk * kLanes;
                const int lanes = std::min({kLanes, static_cast<int>(x1) - first, static_cast<int>(c.rectWidth) - first});
                if (lanes <= 0) break;
                // The chunk's pixels: view Z, normal, depth slope, tolerance.
                const int centre = at(first, static_cast<int>(y));
                const F8 zc = load8(tile.z.data() + centre), nxc = load8(tile.nx.data() + centre),
                         nyc = load8(tile.ny.data() + centre), nzc = load8(tile.nz.data() + centre);
                F8 slope0 = {}, slope1 = {};
                for (int l = 0; l < lanes; ++l) {
                    if (!tile.usable[centre + l]) continue;
                    float slope[2];
                    depthSlope(c, static_cast<std::uint32_t>(first + l), y, zc[l], viewZAt, slope);
                    slope0[l] = slope[0];
                    slope1[l] = slope[1];
                }
                const TapCentre centreLanes{zc, nxc, nyc, nzc, slope0, slope1, abs8(zc) * c.depthThreshold};
                const TapSums sums = c.normalPower == 64.0f ? sumTaps<true>(rows, centre, tile.width, step, centreLanes, 64.0f)
                                                            : sumTaps<false>(rows, centre, tile.width, step, centreLanes, c.normalPower);
                for (int l = 0; l < lanes; ++l) {
                    const auto x = static_cast<std::uint32_t>(first + l);
                    Float4 outDiffuse, outSpecular;  // alpha: the hit distance
                    for (int k = 0; k < 4; ++k) {
                        outDiffuse.v[k] = tile.radiance[k][centre + l];
                        outSpecular.v[k] = tile.radiance[4 + k][centre + l];
                    }
                    if (tile.usable[centre + l] && sums.weights[l] > 0.0f)
                        for (int k = 0; k < 3; ++k) {
                            outDiffuse.v[k] = sums.diffuse[k][l] / sums.weights[l];
                            outSpecular.v[k] = sums.specular[k][l] / sums.weights[l];
                        }
                    outDiffusePlane.store(x, y, outDiffuse);
                    outSpecularPlane.store(x, y, outSpecular);
                }
            }
    };
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz)
        for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
            filterStrip(g->begin[0] * groupWidth, gy * groupHeight, g->end[0] * groupWidth, gy * groupHeight + groupHeight);
}

KERNEL void nrd_history(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<PassConstants>(binding(d, 0));
    const SgpuView* in = binding(d, 1);
    const SgpuView* out = binding(d, 2);
    // History diffuse, specular and length from the accumulated ones; the previous view Z and
    // normal-roughness from this frame's.
    const Plane to[5] = {Plane(d, &out[0]), Plane(d, &out[1]), Plane(d, &out[2]), Plane(d, &out[3]), Plane(d, &out[4])};
    const Plane from[5] = {Plane(d, &in[2]), Plane(d, &in[3]), Plane(d, &in[4]), Plane(d, &in[1]), Plane(d, &in[0])};
    forEachRange(d, g, [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        x1 = std::min(x1, c.rectWidth);
        y1 = std::min(y1, c.rectHeight);
        for (std::uint32_t y = y0; y < y1; ++y)
            for (int k = 0; k < 5; ++k)
                if (x0 < x1 && !to[k].copyRow(from[k], y, x0, x1))
                    for (std::uint32_t x = x0; x < x1; ++x) to[k].store(x, y, from[k].load(x, y));
    });
}
