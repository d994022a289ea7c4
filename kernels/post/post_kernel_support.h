#pragma once
// What the post kernels share: small colour vectors, reads and writes of their views in
// place (linear buffers, RGBA16F and 8- or 16-bit display textures), the frame
// environment's words and the post constants. Kernel-side only.

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__F16C__)
#include <immintrin.h>
#endif

#include "kernels/frame/frame_contract.h"
#include "kernels/post/post_contract.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"
#include "platform/sgpu/kernel_texel.h"

#define POST_KERNEL extern "C" __attribute__((visibility("default")))

namespace post_kernels {

struct C3 {
    float r = 0, g = 0, b = 0;
};
inline C3 operator+(C3 a, C3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline C3 operator-(C3 a, C3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline C3 operator*(C3 a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline float luminance(C3 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }
// Plain comparisons (the library's fmax and fmin are calls): the first argument wins when
// the second is NaN.
inline float maxf(float a, float b) { return b > a ? b : a; }
inline float minf(float a, float b) { return b < a ? b : a; }
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0
inline float clampTo(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }
inline bool finite(float v) { return sgpu_kernel::tex::isFinite(v); }

struct F4 {
    float v[4] = {0, 0, 0, 0};
};

// --- Fast powers ------------------------------------------------------------------------------
// log2 and exp2 by short series: relative errors near 1e-8, far below what the colour
// pipeline's text and its checks resolve, at a fraction of the library's cost.
inline float bitsToFloat(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
inline std::uint32_t floatToBits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float fastLog2(float x) {
    const std::uint32_t b = floatToBits(x);
    int e = static_cast<int>((b >> 23) & 255u) - 127;
    float m = bitsToFloat((b & 0x7FFFFFu) | 0x3F800000u);
    if (m > 1.41421356f) {
        m *= 0.5f;
        ++e;
    }
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    return static_cast<float>(e) +
           t * (2.8853900817779268f +
                t2 * (0.9617966939259756f + t2 * (0.5770780163555854f + t2 * (0.4121985831111300f + t2 * 0.3205988979753f))));
}
inline float fastExp2(float y) {
    if (y < -126.0f) return 0.0f;
    if (y > 127.0f) return bitsToFloat(0x7F800000u);
    const float n = std::nearbyint(y);
    const float x = (y - n) * 0.6931471805599453f;
    const float p =
        1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6 + x * (1.0f / 24 + x * (1.0f / 120 + x * (1.0f / 720 + x * (1.0f / 5040)))))));
    return p * bitsToFloat(static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23);
}
// x^e for e > 0; 0 for x <= 0.
inline float fastPow(float x, float e) {
    if (!(x > 0.0f)) return 0.0f;
    if (x < 1.17549435e-38f) return std::pow(x, e);
    return fastExp2(e * fastLog2(x));
}

// --- Views ---------------------------------------------------------------------------------
inline bool present(const SgpuView* v) { return v && v->data && v->kind != SGPU_VIEW_NULL; }

inline std::uint32_t passConstant(const SgpuView* v) {
    std::uint32_t c = 0;
    if (v && v->data && v->size >= 4) std::memcpy(&c, v->data, 4);
    return c;
}

// A float word of a constant buffer (0 past its end).
inline float cbFloat(const SgpuView* v, std::uint32_t index) {
    float f = 0;
    if (v && v->data && (index + 1) * 4 <= v->size) std::memcpy(&f, v->data + index * 4, 4);
    return f;
}

// Structured float4 element i of a buffer view (zero outside).
inline F4 element(const SgpuView* v, std::uint64_t i) {
    F4 out;
    if (v && v->data && (i + 1) * 16 <= v->size) std::memcpy(out.v, v->data + i * 16, 16);
    return out;
}
inline void putElement(const SgpuView* v, std::uint64_t i, const F4& e) {
    if (v && v->data && (i + 1) * 16 <= v->size) std::memcpy(v->data + i * 16, e.v, 16);
}
inline float* elementPointer(const SgpuView* v, std::uint64_t i) {
    return (v && v->data && (i + 1) * 16 <= v->size) ? reinterpret_cast<float*>(v->data + i * 16) : nullptr;
}

using sgpu_kernel::floatToHalf;

// 2-D texture views written and read in place (mip 0, slice 0).
struct Image {
    const SgpuView* view = nullptr;
    std::uint32_t width = 0, height = 0;
    Image() = default;
    explicit Image(const SgpuView* v) : view(present(v) && v->kind == SGPU_VIEW_TEXTURE_UAV ? v : nullptr) {
        if (view) width = view->width, height = view->height;
    }
    bool ok() const { return view != nullptr; }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return view->data + static_cast<std::uint64_t>(y) * view->rowPitch + static_cast<std::uint64_t>(x) * view->stride;
    }
};

// RGBA16F: read and write, values saturated to the largest finite half.
inline C3 loadHalf(const Image& im, std::uint32_t x, std::uint32_t y) {
    std::uint16_t h[4];
    std::memcpy(h, im.at(x, y), 8);
    return {sgpu_kernel::halfToFloat(h[0]), sgpu_kernel::halfToFloat(h[1]), sgpu_kernel::halfToFloat(h[2])};
}
inline void storeHalf(const Image& im, std::uint32_t x, std::uint32_t y, C3 c) {
#if defined(__F16C__)
    const __m128 v = _mm_set_ps(1.0f, minf(c.b, 65504.0f), minf(c.g, 65504.0f), minf(c.r, 65504.0f));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(im.at(x, y)), _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
#else
    const std::uint16_t h[4] = {floatToHalf(minf(c.r, 65504.0f)), floatToHalf(minf(c.g, 65504.0f)),
                                floatToHalf(minf(c.b, 65504.0f)), 0x3C00u};
    std::memcpy(im.at(x, y), h, 8);
#endif
}

// The display image: 8-bit RGBA or BGRA, or 16-bit RGBA (the 16-bit capture), alpha 1.
inline void storeDisplay(const Image& im, std::uint32_t x, std::uint32_t y, C3 e) {
    const float c[3] = {clamp01(e.r), clamp01(e.g), clamp01(e.b)};
    std::uint8_t* p = im.at(x, y);
    switch (im.view->format) {
    case 11: {  // R16G16B16A16_UNORM
        std::uint16_t v[4] = {0, 0, 0, 65535};
        for (int k = 0; k < 3; ++k) v[k] = static_cast<std::uint16_t>(c[k] * 65535.0f + 0.5f);
        std::memcpy(p, v, 8);
        break;
    }
    case 87:  // B8G8R8A8_UNORM
        p[0] = static_cast<std::uint8_t>(c[2] * 255.0f + 0.5f);
        p[1] = static_cast<std::uint8_t>(c[1] * 255.0f + 0.5f);
        p[2] = static_cast<std::uint8_t>(c[0] * 255.0f + 0.5f);
        p[3] = 255;
        break;
    default:  // R8G8B8A8_UNORM
        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(c[k] * 255.0f + 0.5f);
        p[3] = 255;
        break;
    }
}

// --- The frame's inputs -------------------------------------------------------------------
struct FrameInputs {
    const SgpuView* linear = nullptr;
    const SgpuView* env = nullptr;
    const SgpuView* post = nullptr;
    std::uint32_t width = 0, height = 0;            // output
    std::uint32_t traceWidth = 0, traceHeight = 0;  // trace
    std::uint32_t sampleCount = 1;
    bool stretch = false;  // a reduced trace shown with the bilinear stretch
    float wb[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float exposureScale = 1;

    float word(std::uint32_t i) const { return cbFloat(env, i); }
    F4 constant(std::uint32_t element) const { return post_kernels::element(post, element); }

    void load(const SgpuView* frameConstants, std::uint32_t outputWidth, std::uint32_t outputHeight) {
        width = outputWidth;
        height = outputHeight;
        frame_contract::FrameConstants fc{};
        if (frameConstants && frameConstants->data)
            std::memcpy(&fc, frameConstants->data,
                        frameConstants->size < sizeof fc ? frameConstants->size : sizeof fc);
        traceWidth = fc.camera.width ? fc.camera.width : width;
        traceHeight = fc.camera.height ? fc.camera.height : height;
        sampleCount = fc.sampleCount ? fc.sampleCount : 1;
        stretch = (fc.flags & frame_contract::kBilinearStretch) != 0 && (traceWidth != width || traceHeight != height);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) wb[r * 3 + c] = cbFloat(env, frame_contract::environment_offset::kWhiteBalance / 4 + r * 4 + c);
        exposureScale = std::exp2(word(0));
    }

    // Steps 0 to 2 at a trace pixel.
    C3 exposedAt(std::uint32_t sx, std::uint32_t sy) const {
        const std::uint64_t i = static_cast<std::uint64_t>(sy) * traceWidth + sx;
        F4 p;
        if (linear && linear->data && (i + 1) * 16 <= linear->size) std::memcpy(p.v, linear->data + i * 16, 16);
        float c[3];
        for (int k = 0; k < 3; ++k) c[k] = (finite(p.v[k]) && p.v[k] > 0.0f) ? p.v[k] * exposureScale : 0.0f;
        return {wb[0] * c[0] + wb[1] * c[1] + wb[2] * c[2], wb[3] * c[0] + wb[4] * c[1] + wb[5] * c[2],
                wb[6] * c[0] + wb[7] * c[1] + wb[8] * c[2]};
    }
    // Step 0's mapping of an output pixel to its trace pixel.
    std::uint32_t traceX(std::uint32_t x) const {
        if (traceWidth == width) return x;
        const std::uint64_t s = (2ull * x + 1) * traceWidth / (2ull * width);
        return static_cast<std::uint32_t>(s < traceWidth ? s : traceWidth - 1);
    }
    std::uint32_t traceY(std::uint32_t y) const {
        if (traceHeight == height) return y;
        const std::uint64_t s = (2ull * y + 1) * traceHeight / (2ull * height);
        return static_cast<std::uint32_t>(s < traceHeight ? s : traceHeight - 1);
    }
    C3 exposed(std::uint32_t x, std::uint32_t y) const {
        if (!stretch) return exposedAt(traceX(x), traceY(y));
        // The bilinear stretch: output and trace pixel centres map onto each other, taps
        // clamped to the trace.
        const double u = (x + 0.5) * traceWidth / width - 0.5, v = (y + 0.5) * traceHeight / height - 0.5;
        const double fu = std::floor(u), fv = std::floor(v);
        const auto tu = static_cast<float>(u - fu), tv = static_cast<float>(v - fv);
        auto at = [](double a, std::uint32_t n) {
            return static_cast<std::uint32_t>(a < 0 ? 0.0 : (a > n - 1.0 ? n - 1.0 : a));
        };
        const std::uint32_t x0 = at(fu, traceWidth), x1 = at(fu + 1, traceWidth);
        const std::uint32_t y0 = at(fv, traceHeight), y1 = at(fv + 1, traceHeight);
        return exposedAt(x0, y0) * ((1 - tu) * (1 - tv)) + exposedAt(x1, y0) * (tu * (1 - tv)) +
               exposedAt(x0, y1) * ((1 - tu) * tv) + exposedAt(x1, y1) * (tu * tv);
    }
};

}  // namespace post_kernels
