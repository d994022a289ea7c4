#pragma once
// The quarter-size images the composite reads (the bloom level, the glare planes), sampled
// bilinearly: `Plane` one place at a time, `RowTaps` eight places of a row at a time for the
// columns of one dispatch range. Both compute each tap with the same arithmetic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/post/post_colour_simd.h"
#include "kernels/post/post_kernel_support.h"

namespace post_kernels {

// A plane of float4 elements (w x h from `offset`, rows `pitch` apart) of a buffer, sampled
// bilinearly with its coordinates clamped; a plane that does not fit its buffer reads zero.
struct Plane {
    const float* base = nullptr;
    std::int64_t w = 0, h = 0, pitch = 0;
    Plane() = default;
    Plane(const SgpuView* buffer, std::uint64_t offset, std::uint32_t width, std::uint32_t height, std::uint64_t rowPitch) {
        if (!present(buffer) || width == 0 || height == 0) return;
        if ((offset + (static_cast<std::uint64_t>(height) - 1) * rowPitch + width) * 16 > buffer->size) return;
        base = reinterpret_cast<const float*>(buffer->data + offset * 16);
        w = width;
        h = height;
        pitch = static_cast<std::int64_t>(rowPitch);
    }
    C3 sample(float u, float v) const {
        if (!base) return {};
        const float fu = std::floor(u), fv = std::floor(v);
        const float tu = u - fu, tv = v - fv;
        const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
        const std::int64_t x0 = std::clamp<std::int64_t>(i, 0, w - 1), x1 = std::clamp<std::int64_t>(i + 1, 0, w - 1);
        const std::int64_t y0 = std::clamp<std::int64_t>(j, 0, h - 1), y1 = std::clamp<std::int64_t>(j + 1, 0, h - 1);
        const float *a = base + (y0 * pitch + x0) * 4, *b = base + (y0 * pitch + x1) * 4, *c = base + (y1 * pitch + x0) * 4,
                    *d = base + (y1 * pitch + x1) * 4;
        const float w0 = (1 - tu) * (1 - tv), w1 = tu * (1 - tv), w2 = (1 - tu) * tv, w3 = tu * tv;
        return {a[0] * w0 + b[0] * w1 + c[0] * w2 + d[0] * w3, a[1] * w0 + b[1] * w1 + c[1] * w2 + d[1] * w3,
                a[2] * w0 + b[2] * w1 + c[2] * w2 + d[2] * w3};
    }
};

// `Plane::sample` at u = (x + 0.5) step - 0.5 for the columns x of [xBegin, xEnd), eight
// columns at a time. Each column's texel and weight are worked out once; each plane row a
// row of output needs is read once into three channel rows, widened by its clamped edge
// texels, so the eight taps of a corner are one load and one lane permutation.
class RowTaps {
public:
    RowTaps(const Plane& plane, std::uint32_t xBegin, std::uint32_t xEnd, float step) : plane_(plane), xBegin_(xBegin) {
        if (xEnd <= xBegin) plane_ = Plane();
        if (!plane_.base) return;
        const std::uint32_t n = xEnd - xBegin;
        tu_.resize(n + 8);
        texel_.resize(n + 8);
        for (std::uint32_t k = 0; k < n; ++k) {
            const float px = static_cast<float>(xBegin + k) + 0.5f;
            const float u = px * step - 0.5f;
            const float fu = std::floor(u);
            tu_[k] = u - fu;
            texel_[k] = static_cast<std::int32_t>(fu);
        }
        first_ = *std::min_element(texel_.begin(), texel_.begin() + n);
        const std::int32_t last = *std::max_element(texel_.begin(), texel_.begin() + n) + 1;
        // Eight lanes read from their run's first texel: a run, wherever it starts, must span
        // fewer than eight.
        for (std::uint32_t k = 0; k + 8 <= n; ++k) narrow_ = narrow_ && texel_[k + 7] - texel_[k] < 8;
        length_ = static_cast<std::size_t>(last - first_ + 1) + 16;
        rows_.assign(6 * length_, 0.0f);
    }

    // The samples at the eight columns x0 .. x0 + 7 of [xBegin, xEnd) in the plane row of v.
    __attribute__((always_inline)) C8 sample8(std::uint32_t x0, float v) {
        if (!plane_.base) return C8{splat(0.0f), splat(0.0f), splat(0.0f)};
        if (!(v == v_)) setRow(v);
        const std::uint32_t k = x0 - xBegin_;
        F8 tu;
        std::memcpy(&tu, &tu_[k], 32);
        const F8 tv = splat(tv_);
        const std::size_t at = static_cast<std::size_t>(texel_[k] - first_);
        C8 A, B, C, D;
        if (narrow_) {
            I8 lanes;
            std::memcpy(&lanes, &texel_[k], 32);
            lanes -= texel_[k];
            A = corner(top_, at, lanes), B = corner(top_, at + 1, lanes);
            C = corner(bottom_, at, lanes), D = corner(bottom_, at + 1, lanes);
        } else {
            for (int lane = 0; lane < 8; ++lane) {
                const std::size_t i = static_cast<std::size_t>(texel_[k + lane] - first_);
                for (int c = 0; c < 3; ++c) {
                    channel(A, c)[lane] = top_[c * length_ + i], channel(B, c)[lane] = top_[c * length_ + i + 1];
                    channel(C, c)[lane] = bottom_[c * length_ + i], channel(D, c)[lane] = bottom_[c * length_ + i + 1];
                }
            }
        }
        const F8 w0 = (1 - tu) * (1 - tv), w1 = tu * (1 - tv), w2 = (1 - tu) * tv, w3 = tu * tv;
        return {A.r * w0 + B.r * w1 + C.r * w2 + D.r * w3, A.g * w0 + B.g * w1 + C.g * w2 + D.g * w3,
                A.b * w0 + B.b * w1 + C.b * w2 + D.b * w3};
    }

private:
    static F8& channel(C8& c, int k) { return k == 0 ? c.r : (k == 1 ? c.g : c.b); }

    // Lane k of each channel from texel `at` + lanes[k] of channel rows `row`.
    __attribute__((always_inline)) C8 corner(const float* row, std::size_t at, I8 lanes) const {
        F8 r, g, b;
        std::memcpy(&r, row + at, 32);
        std::memcpy(&g, row + length_ + at, 32);
        std::memcpy(&b, row + 2 * length_ + at, 32);
        return {__builtin_shuffle(r, lanes), __builtin_shuffle(g, lanes), __builtin_shuffle(b, lanes)};
    }

    __attribute__((noinline)) void setRow(float v) {
        v_ = v;
        const float fv = std::floor(v);
        tv_ = v - fv;
        const auto j = static_cast<std::int64_t>(fv);
        const std::int64_t y0 = std::clamp<std::int64_t>(j, 0, plane_.h - 1), y1 = std::clamp<std::int64_t>(j + 1, 0, plane_.h - 1);
        top_ = channelRows(y0, y1);
        bottom_ = channelRows(y1, y0);
    }

    // The channel rows of plane row y, read into the slot that does not hold row `keep`.
    const float* channelRows(std::int64_t y, std::int64_t keep) {
        for (int s = 0; s < 2; ++s)
            if (slotRow_[s] == y) return &rows_[s * 3 * length_];
        const int s = slotRow_[0] == keep ? 1 : 0;
        slotRow_[s] = y;
        float* out = &rows_[s * 3 * length_];
        const float* row = plane_.base + y * plane_.pitch * 4;
        const std::size_t count = length_ - 16;
        std::size_t i = 0;
        auto edge = [&](std::size_t end) {
            for (; i < end; ++i) {
                const std::int64_t x = std::clamp<std::int64_t>(first_ + static_cast<std::int64_t>(i), 0, plane_.w - 1);
                out[i] = row[x * 4];
                out[length_ + i] = row[x * 4 + 1];
                out[2 * length_ + i] = row[x * 4 + 2];
            }
        };
        // Texels left of the plane, then eights inside it, then the rest.
        edge(std::min<std::size_t>(count, static_cast<std::size_t>(std::max<std::int64_t>(0, -first_))));
        for (; i + 8 <= count && first_ + static_cast<std::int64_t>(i) + 8 <= plane_.w; i += 8) {
            const float* p = row + (first_ + static_cast<std::int64_t>(i)) * 4;
            const float* const records[8] = {p, p + 4, p + 8, p + 12, p + 16, p + 20, p + 24, p + 28};
            const C8 c = gather8(records);
            std::memcpy(out + i, &c.r, 32);
            std::memcpy(out + length_ + i, &c.g, 32);
            std::memcpy(out + 2 * length_ + i, &c.b, 32);
        }
        edge(count);
        return out;
    }

    Plane plane_;
    std::uint32_t xBegin_ = 0;
    std::vector<float> tu_;
    std::vector<std::int32_t> texel_;
    std::int32_t first_ = 0;
    bool narrow_ = true;
    std::size_t length_ = 0;
    std::vector<float> rows_;  // two slots of three channel rows
    std::int64_t slotRow_[2] = {-1, -1};
    const float* top_ = nullptr;
    const float* bottom_ = nullptr;
    float v_ = NAN, tv_ = 0;
};

}  // namespace post_kernels
