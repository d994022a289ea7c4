#pragma once
// The emitter samples of a batch's next events, worked out for every lane that takes one
// before the lanes are shaded: the triangle each lane picks, the point and front normal on
// it, then from the shading point the distance, the direction, the emitter's cosine and
// the density. The steps run over columns of lanes (wide::Lanes) so that the vector units take
// the square roots and divisions of many samples together instead of one lane's chain
// after another. The same expressions in the same order as sampleEmitter() and the
// integrator's emitter branch, so each lane's sample is the same. A lane whose triangle is
// placed by its solid angle (bySolidAngle) is worked out again after the columns, lane by
// lane, by the scalar expressions. Header only.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/path/emitters.h"
#include "kernels/path/wide_floats.h"

namespace path {

struct EmitterColumns {
    static constexpr std::uint32_t kMax = 64;
    static constexpr std::uint32_t kWidth = wide::kLanes;
    // Up to this many emitter triangles the picks are counted over the whole table.
    static constexpr std::uint32_t kCountedPicks = 32;

    // What a lane's shading reads back.
    struct Sample {
        V3 point, normal;
        float u, v;
        std::uint32_t material;
        bool valid;
        V3 toX, direction;
        float d2, distance, cosL, lightPdf;
    };

    // The inputs of column k, set for every k < n before compute(): the pick, the other
    // number of its pair and the two numbers of the point on the triangle (sampleEmitter()
    // says which place it), the hit's place and front normal, and the ray's direction (the
    // side the shading point is lifted to faces back along it).
    float up[kMax], paired[kMax], u1[kMax], u2[kMax];
    float px[kMax], py[kMax], pz[kMax];
    float nx[kMax], ny[kMax], nz[kMax];
    float dx[kMax], dy[kMax], dz[kMax];

    // Works out columns 0..n-1; `pdfScale` is the class probability times the emitters'
    // area density.
    void compute(const EmitterTable& t, float pdfScale, std::uint32_t n) {
        n = n < kMax ? n : kMax;
        const std::uint32_t columns = (n + kWidth - 1) / kWidth * kWidth;
        // The columns past n get the first triangle and numbers nobody reads.
        for (std::uint32_t k = n; k < columns; ++k) up[k] = paired[k] = u1[k] = u2[k] = px[k] = py[k] = pz[k] = nx[k] = ny[k] = dx[k] = dy[k] = dz[k] = 0, nz[k] = 1;
        // The picked triangles, then their words into columns straight from the table (a
        // whole record copied first would be stored wide and read back narrow).
        std::uint32_t picked[kMax];
        if (t.count <= kCountedPicks) {
            // EmitterTable::pick() by counting: the first record whose CDF reaches the
            // target lies past every record (but the last) whose CDF falls short of it,
            // since the CDF never falls. No branch to mispredict for a lane.
            float target[kMax];
            for (std::uint32_t k = 0; k < columns; ++k) target[k] = up[k] * t.totalArea, picked[k] = 1;
            for (std::uint32_t j = 1; j < t.count; ++j) {
                const float c = t.cdf(j);
                for (std::uint32_t k = 0; k < columns; ++k) picked[k] += c < target[k] ? 1u : 0u;
            }
        } else {
            for (std::uint32_t k = 0; k < columns; ++k) picked[k] = t.pick(up[k]);
        }
        // The point's numbers: the pick's remainder and its pair's other number on a triangle
        // of a large share, as sampleEmitter() takes them.
        float b1In[kMax], b2In[kMax];
        for (std::uint32_t k = 0; k < columns; ++k) {
            const bool placed = t.placedByPick(picked[k]);
            b1In[k] = placed ? t.remainder(picked[k], up[k]) : u1[k];
            b2In[k] = placed ? paired[k] : u2[k];
        }
        using R = light_layout::EmitterTriangleRecord;
        const unsigned char* record[kMax];
        for (std::uint32_t k = 0; k < columns; ++k) record[k] = t.view->data + std::uint64_t(picked[k]) * sizeof(R);
        for (std::uint32_t k = 0; k < columns; ++k) {
            const unsigned char* r = record[k];
            for (int a = 0; a < 3; ++a) {
                std::memcpy(&v0_[a][k], r + offsetof(R, vertex0) + 4 * a, 4);
                std::memcpy(&e1_[a][k], r + offsetof(R, edge1) + 4 * a, 4);
                std::memcpy(&e2_[a][k], r + offsetof(R, edge2) + 4 * a, 4);
            }
            for (int a = 0; a < 2; ++a) {
                std::memcpy(&uv_[0][a][k], r + offsetof(R, uv0) + 4 * a, 4);
                std::memcpy(&uv_[1][a][k], r + offsetof(R, uv1) + 4 * a, 4);
                std::memcpy(&uv_[2][a][k], r + offsetof(R, uv2) + 4 * a, 4);
            }
            std::memcpy(&material_[k], r + offsetof(R, material), 4);
        }
        for (std::uint32_t k = 0; k < columns; k += kWidth) {
            const F zero = {}, one = zero + 1.0f;
            // shading::uniformTriangle
            F b1, b2;
            wide::load(&b1In[k], b1), wide::load(&b2In[k], b2);
            const auto folded = b1 + b2 > one;
            b1 = folded ? one - b1 : b1;
            b2 = folded ? one - b2 : b2;
            V v0, e1, e2;
            loadV(v0_, k, v0), loadV(e1_, k, e1), loadV(e2_, k, e2);
            const V point{v0.x + e1.x * b1 + e2.x * b2, v0.y + e1.y * b1 + e2.y * b2, v0.z + e1.z * b1 + e2.z * b2};
            const V cr{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            F len;
            wide::squareRoot(cr.x * cr.x + cr.y * cr.y + cr.z * cr.z, len);
            const auto flat = len > zero;
            const F inv = one / len;
            const V normal{flat ? cr.x * inv : zero, flat ? cr.y * inv : zero, flat ? cr.z * inv : zero};
            const F b0 = one - b1 - b2;
            F uv[3][2];
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 2; ++a) wide::load(&uv_[c][a][k], uv[c][a]);
            wide::store(&u_[k], b0 * uv[0][0] + b1 * uv[1][0] + b2 * uv[2][0]);
            wide::store(&v_[k], b0 * uv[0][1] + b1 * uv[1][1] + b2 * uv[2][1]);
            wide::store(&valid_[k], flat ? one : zero);
            storeV(point_, k, point);
            storeV(normal_, k, normal);

            // The shading point: the hit lifted along the normal that faces the viewer by
            // the offset its size needs.
            V p, n, d;
            wide::load(&px[k], p.x), wide::load(&py[k], p.y), wide::load(&pz[k], p.z);
            wide::load(&nx[k], n.x), wide::load(&ny[k], n.y), wide::load(&nz[k], n.z);
            wide::load(&dx[k], d.x), wide::load(&dy[k], d.y), wide::load(&dz[k], d.z);
            const V wo{-d.x, -d.y, -d.z};
            const auto front = wo.x * n.x + wo.y * n.y + wo.z * n.z > zero;
            const V ng{front ? n.x : -n.x, front ? n.y : -n.y, front ? n.z : -n.z};
            // std::fmax(1, std::fmax(|x|, std::fmax(|y|, |z|))).
            F ax, ay, az, yz, xyz, scale;
            magnitude(p.x, ax), magnitude(p.y, ay), magnitude(p.z, az);
            larger(ay, az, yz), larger(ax, yz, xyz), larger(one, xyz, scale);
            const F eps = 2e-4f * scale;
            const V lifted{p.x + ng.x * eps, p.y + ng.y * eps, p.z + ng.z * eps};

            const V toX{point.x - lifted.x, point.y - lifted.y, point.z - lifted.z};
            const F d2 = toX.x * toX.x + toX.y * toX.y + toX.z * toX.z;
            F distance;
            wide::squareRoot(d2, distance);
            const F invDistance = one / distance;
            const V direction{toX.x * invDistance, toX.y * invDistance, toX.z * invDistance};
            const F cosL = -(direction.x * normal.x + direction.y * normal.y + direction.z * normal.z);
            storeV(lifted_, k, lifted);
            storeV(toX_, k, toX);
            storeV(direction_, k, direction);
            wide::store(&d2_[k], d2);
            wide::store(&distance_[k], distance);
            wide::store(&cosL_[k], cosL);
            wide::store(&lightPdf_[k], pdfScale * d2 / cosL);
        }
        // The lanes of large triangles: their points in the solid angle, as sampleEmitter()
        // places them, and what follows from them as the integrator's scalar branch works it out.
        for (std::uint32_t k = 0; k < n; ++k) {
            if (!(valid_[k] > 0)) continue;
            const V3 p{lifted_[0][k], lifted_[1][k], lifted_[2][k]};
            const V3 v0{v0_[0][k], v0_[1][k], v0_[2][k]}, e1{e1_[0][k], e1_[1][k], e1_[2][k]}, e2{e2_[0][k], e2_[1][k], e2_[2][k]};
            SphericalTriangle st;
            if (!bySolidAngle(p, v0, e1, e2, st)) continue;
            float b1, b2;
            if (!sphericalPoint(st, p, v0, e1, e2, b1In[k], b2In[k], b1, b2)) valid_[k] = 0, b1 = b2 = 0;
            const V3 point = v0 + e1 * b1 + e2 * b2;
            const V3 normal{normal_[0][k], normal_[1][k], normal_[2][k]};
            const float b0 = 1 - b1 - b2;
            u_[k] = b0 * uv_[0][0][k] + b1 * uv_[1][0][k] + b2 * uv_[2][0][k];
            v_[k] = b0 * uv_[0][1][k] + b1 * uv_[1][1][k] + b2 * uv_[2][1][k];
            const V3 toX = point - p;
            const float d2 = shading::dot(toX, toX);
            const float distance = std::sqrt(d2);
            const V3 direction = toX * (1.0f / distance);
            point_[0][k] = point.x, point_[1][k] = point.y, point_[2][k] = point.z;
            toX_[0][k] = toX.x, toX_[1][k] = toX.y, toX_[2][k] = toX.z;
            direction_[0][k] = direction.x, direction_[1][k] = direction.y, direction_[2][k] = direction.z;
            d2_[k] = d2;
            distance_[k] = distance;
            cosL_[k] = -shading::dot(direction, normal);
            lightPdf_[k] = pdfScale * (0.5f * shading::length(shading::cross(e1, e2)) / st.omega);
        }
    }

    __attribute__((always_inline)) Sample at(std::uint32_t k) const {
        Sample s;
        s.point = V3{point_[0][k], point_[1][k], point_[2][k]};
        s.normal = V3{normal_[0][k], normal_[1][k], normal_[2][k]};
        s.u = u_[k];
        s.v = v_[k];
        s.material = material_[k];
        s.valid = valid_[k] > 0;
        s.toX = V3{toX_[0][k], toX_[1][k], toX_[2][k]};
        s.direction = V3{direction_[0][k], direction_[1][k], direction_[2][k]};
        s.d2 = d2_[k];
        s.distance = distance_[k];
        s.cosL = cosL_[k];
        s.lightPdf = lightPdf_[k];
        return s;
    }

private:
    using F = wide::Lanes;
    using V = wide::Lanes3;
    static void loadV(const float (&c)[3][kMax], std::uint32_t k, V& v) { wide::load(&c[0][k], v.x), wide::load(&c[1][k], v.y), wide::load(&c[2][k], v.z); }
    static void storeV(float (&c)[3][kMax], std::uint32_t k, const V& v) { wide::store(&c[0][k], v.x), wide::store(&c[1][k], v.y), wide::store(&c[2][k], v.z); }
    // |v|, and std::fmax(a, b) lane by lane: a lane that is not a number gives way to the other.
    static void magnitude(const F& v, F& r) { r = v < F{} ? -v : v; }
    static void larger(const F& a, const F& b, F& r) { r = (b > a) | (a != a) ? b : a; }

    alignas(64) float v0_[3][kMax], e1_[3][kMax], e2_[3][kMax];
    alignas(64) float uv_[3][2][kMax];
    std::uint32_t material_[kMax];
    alignas(64) float point_[3][kMax], normal_[3][kMax];
    alignas(64) float u_[kMax], v_[kMax], valid_[kMax];
    alignas(64) float lifted_[3][kMax], toX_[3][kMax], direction_[3][kMax];
    alignas(64) float d2_[kMax], distance_[kMax], cosL_[kMax], lightPdf_[kMax];
};

}  // namespace path
