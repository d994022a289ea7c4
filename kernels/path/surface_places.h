#pragma once
// Where a batch's hits lie: SceneGeometry::place() and SceneGeometry::uvs() for every hit of
// a batch at once, their steps run over columns of hits so that the vector units work out
// a vector of hits' transforms, square roots, divisions and half-float corners together instead
// of one hit's chain after another. The same expressions in the same order as place() and
// uvs(), so each hit's place and coordinates are the same. Header only.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/path/surface.h"
#include "kernels/path/wide_floats.h"

namespace path {

struct SurfacePlaces {
    static constexpr std::uint32_t kMax = 64;
    static constexpr std::uint32_t kWidth = wide::kLanes;

    // Works out the place of hits[k] from gathered[lane[k]] for k < n (hits that missed get
    // a place nobody reads). Each column's inputs are gathered straight from the hits and
    // the gathered records, a vector of lanes to a load; the lanes past n and those that missed
    // read zeros.
    void compute(const Hit* hits, const SceneGeometry::Gathered* gathered, const std::uint32_t* lane, std::uint32_t n) {
        static_assert(sizeof(Hit) % 4 == 0 && sizeof(SceneGeometry::Gathered) % 4 == 0);
        constexpr std::int32_t hitWords = sizeof(Hit) / 4, gatheredWords = sizeof(SceneGeometry::Gathered) / 4;
        constexpr std::int32_t cornerAt = offsetof(SceneGeometry::Gathered, corner) / 4;
        constexpr std::int32_t uvAt = (offsetof(SceneGeometry::Gathered, face) + offsetof(SceneGeometry::Face, uv)) / 4;
        n = n < kMax ? n : kMax;
        const std::uint32_t columns = (n + kWidth - 1) / kWidth * kWidth;
        for (std::uint32_t k = 0; k < columns; k += kWidth) {
            I column, lanes;
            for (std::uint32_t j = 0; j < kWidth; ++j) {
                column[j] = static_cast<std::int32_t>((k + j) * hitWords);
                lanes[j] = k + j < n ? static_cast<std::int32_t>(lane[k + j]) * gatheredWords : 0;
            }
            const std::uint32_t inBatch = (1u << (n - k >= kWidth ? kWidth : n - k)) - 1u;
            F t;
            wide::gather(&hits->t, column, inBatch, t);
            const F zero = {}, one = zero + 1.0f;
            const I hit = t >= zero;
            std::uint32_t valid = 0;
            for (std::uint32_t j = 0; j < kWidth; ++j) valid |= (hit[j] ? 1u : 0u) << j;
            valid &= inBatch;
            F m[12];
            for (int j = 0; j < 12; ++j) wide::gather(&hits->objectToWorld[j], column, valid, m[j]);
            V p[3];
            for (int c = 0; c < 3; ++c) {
                V o;
                const std::int32_t at = cornerAt + 3 * c;
                wide::gather(gathered, lanes + at, valid, o.x);
                wide::gather(gathered, lanes + (at + 1), valid, o.y);
                wide::gather(gathered, lanes + (at + 2), valid, o.z);
                p[c] = V{m[0] * o.x + m[1] * o.y + m[2] * o.z + m[3], m[4] * o.x + m[5] * o.y + m[6] * o.z + m[7],
                         m[8] * o.x + m[9] * o.y + m[10] * o.z + m[11]};
            }
            const V e1{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
            const V e2{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
            const V cr{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            F len, u, v;
            wide::squareRoot(cr.x * cr.x + cr.y * cr.y + cr.z * cr.z, len);
            wide::gather(&hits->u, column, valid, u), wide::gather(&hits->v, column, valid, v);
            const F inv = one / len;
            const auto flat = len > zero;
            wide::store(&px_[k], p[0].x + e1.x * u + e2.x * v);
            wide::store(&py_[k], p[0].y + e1.y * u + e2.y * v);
            wide::store(&pz_[k], p[0].z + e1.z * u + e2.z * v);
            wide::store(&nx_[k], flat ? cr.x * inv : zero);
            wide::store(&ny_[k], flat ? cr.y * inv : zero);
            wide::store(&nz_[k], flat ? cr.z * inv : one);
            wide::store(&e1x_[k], e1.x), wide::store(&e1y_[k], e1.y), wide::store(&e1z_[k], e1.z);
            wide::store(&e2x_[k], e2.x), wide::store(&e2y_[k], e2.y), wide::store(&e2z_[k], e2.z);
            wide::store(&len_[k], len);

            // Texture coordinates: the corners' halves, the hit's coordinates and the area.
            F su[3], sv[3];
            for (int c = 0; c < 3; ++c) {
                F halves;
                wide::gather(gathered, lanes + (uvAt + c), valid, halves);
                W words;
                std::memcpy(&words, &halves, sizeof words);
                wide::halvesToFloats(words & 0xFFFFu, su[c]);
                wide::halvesToFloats(words >> 16, sv[c]);
                wide::store(&cornerU_[c][k], su[c]);
                wide::store(&cornerV_[c][k], sv[c]);
            }
            const F b0 = one - u - v;
            wide::store(&tu_[k], b0 * su[0] + u * su[1] + v * su[2]);
            wide::store(&tv_[k], b0 * sv[0] + u * sv[1] + v * sv[2]);
            const F cross = (su[1] - su[0]) * (sv[2] - sv[0]) - (su[2] - su[0]) * (sv[1] - sv[0]);
            W bits;
            std::memcpy(&bits, &cross, sizeof bits);
            bits &= 0x7FFFFFFFu;
            F magnitude;
            std::memcpy(&magnitude, &bits, sizeof magnitude);
            wide::store(&area_[k], 0.5f * magnitude);
        }
    }

    __attribute__((always_inline)) SceneGeometry::Place at(std::uint32_t k) const {
        SceneGeometry::Place p;
        p.position = V3{px_[k], py_[k], pz_[k]};
        p.frontNormal = V3{nx_[k], ny_[k], nz_[k]};
        p.e1 = V3{e1x_[k], e1y_[k], e1z_[k]};
        p.e2 = V3{e2x_[k], e2y_[k], e2z_[k]};
        p.len = len_[k];
        return p;
    }

    __attribute__((always_inline)) SceneGeometry::Uvs uvsAt(std::uint32_t k) const {
        SceneGeometry::Uvs t;
        t.uv[0] = tu_[k], t.uv[1] = tv_[k];
        t.area = area_[k];
        for (int c = 0; c < 3; ++c) t.corner[c][0] = cornerU_[c][k], t.corner[c][1] = cornerV_[c][k];
        return t;
    }

private:
    // A vector of columns of one value (the columns are 64-byte aligned).
    using F = wide::Lanes;
    using V = wide::Lanes3;
    using W = wide::LaneWords;
    using I = wide::LaneInts;

    alignas(64) float px_[kMax], py_[kMax], pz_[kMax], nx_[kMax], ny_[kMax], nz_[kMax];
    alignas(64) float e1x_[kMax], e1y_[kMax], e1z_[kMax], e2x_[kMax], e2y_[kMax], e2z_[kMax], len_[kMax];
    alignas(64) float cornerU_[3][kMax], cornerV_[3][kMax], tu_[kMax], tv_[kMax], area_[kMax];
};

}  // namespace path
