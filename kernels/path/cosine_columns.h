#pragma once
// The cosine-distributed directions a batch's Lambert vertices scatter along, worked out in
// columns before the lanes are shaded: the concentric map from the square to the disc, lifted
// onto the hemisphere. Lane by lane the map's branch (which side of the diagonal) goes either
// way at random and the division waits on it; over a vector of lanes it is a choice of lanes and
// one vector division, and the sines and cosines are the C library's bits worked out a column
// at a time (kernels/shading/sincos_columns.h). The same expressions
// in the same order as Bsdf::cosineHemisphereLocal(), so each lane's direction is the same.
// Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/wide_floats.h"
#include "kernels/shading/sincos_columns.h"
#include "kernels/shading/vec.h"

namespace path {

struct CosineColumns {
    static constexpr std::uint32_t kMax = 64;
    static constexpr std::uint32_t kWidth = wide::kLanes;

    // The inputs of column k, set for every k < n before compute(): the two sample numbers.
    float u1[kMax], u2[kMax];

    void compute(std::uint32_t n) {
        n = n < kMax ? n : kMax;
        const std::uint32_t columns = (n + kWidth - 1) / kWidth * kWidth;
        // The columns past n get numbers nobody reads.
        for (std::uint32_t k = n; k < columns; ++k) u1[k] = u2[k] = 0.5f;
        alignas(64) float radius[kMax], angle[kMax];
        for (std::uint32_t k = 0; k < columns; k += kWidth) {
            const F zero = {}, one = zero + 1.0f, two = zero + 2.0f;
            F a, b;
            wide::load(&u1[k], a), wide::load(&u2[k], b);
            a = two * a - one;
            b = two * b - one;
            // The wider of a and b gives the radius; the other over it the angle.
            const auto alongA = a * a > b * b;
            const F q = (alongA ? b : a) / (alongA ? a : b);
            const F alongAngle = (shading::kPi / 4) * q;
            const F acrossAngle = (shading::kPi / 2) - (shading::kPi / 4) * q;
            const auto centre = (a == zero) & (b == zero);
            wide::store(&radius[k], centre ? zero : alongA ? a : b);
            wide::store(&angle[k], centre ? zero : alongA ? alongAngle : acrossAngle);
        }
        alignas(64) float sine[kMax], cosine[kMax];
        shading::sinCosColumns(angle, sine, cosine, columns);
        for (std::uint32_t k = 0; k < columns; ++k) {
            x_[k] = radius[k] * cosine[k];
            y_[k] = radius[k] * sine[k];
        }
        for (std::uint32_t k = 0; k < columns; k += kWidth) {
            const F zero = {}, one = zero + 1.0f;
            F x, y, z;
            wide::load(&x_[k], x), wide::load(&y_[k], y);
            // shading::safeSqrt
            const F s = one - x * x - y * y;
            wide::squareRoot(s > zero ? s : zero, z);
            wide::store(&z_[k], z);
        }
    }

    __attribute__((always_inline)) shading::V3 at(std::uint32_t k) const { return shading::V3{x_[k], y_[k], z_[k]}; }

private:
    using F = wide::Lanes;
    alignas(64) float x_[kMax], y_[kMax], z_[kMax];
};

}  // namespace path
