#pragma once
// The next events of a batch's Lambert vertices (the diffuse model without a coat), finished
// in columns once every lane of the batch is shaded: the BSDF's value towards the light
// sample, its density there, the power heuristic's weight and the contribution the shadow ray
// carries. Lane by lane these chain three divisions behind the checks; here the vector units
// take a vector of lanes at a time. The same expressions in the same order as Bsdf::eval() and
// Bsdf::pdf() of the diffuse model and the integrator's next event, so every lane's
// contribution is the same. Header only.

#include <cstdint>

#include "kernels/path/wide_floats.h"
#include "kernels/shading/vec.h"

namespace path {

struct LambertLightColumns {
    static constexpr std::uint32_t kMax = 64;
    static constexpr std::uint32_t kWidth = wide::kLanes;

    // What a lane's shadow ray carries, and whether it has one at all (a black value has none).
    struct Result {
        shading::V3 contribution, glossy;
        float weight;
        bool kept;
    };

    // The inputs of column k, set for every k < n before compute(): the path's throughput, the
    // albedo, the light's radiance and density (solid angle, with the pick), the cosines of
    // the way out and of the light's direction in the shading frame, the light's diffuse and
    // specular scales, 1 where the weight is the power heuristic's (else the light is taken
    // whole), and the factor of the BSDF's density that weight sees (a thin sheet's side
    // choice; else 1).
    float tr[kMax], tg[kMax], tb[kMax];
    float ar[kMax], ag[kMax], ab[kMax];
    float rr[kMax], rg[kMax], rb[kMax];
    float lightPdf[kMax], muO[kMax], muI[kMax], pdfScale[kMax];
    float diffuseScale[kMax], specularScale[kMax], mis[kMax];

    void compute(std::uint32_t n) {
        n = n < kMax ? n : kMax;
        const std::uint32_t columns = (n + kWidth - 1) / kWidth * kWidth;
        // The columns past n get numbers nobody reads.
        for (std::uint32_t k = n; k < columns; ++k)
            tr[k] = tg[k] = tb[k] = ar[k] = ag[k] = ab[k] = rr[k] = rg[k] = rb[k] = lightPdf[k] = muO[k] = muI[k] = pdfScale[k] =
                diffuseScale[k] = specularScale[k] = mis[k] = 0;
        for (std::uint32_t k = 0; k < columns; k += kWidth) {
            const F zero = {}, one = zero + 1.0f, half = zero + 0.5f;
            F o, i, pdfL, ds, ss, weighed, side;
            wide::load(&muO[k], o), wide::load(&muI[k], i), wide::load(&lightPdf[k], pdfL), wide::load(&pdfScale[k], side);
            wide::load(&diffuseScale[k], ds), wide::load(&specularScale[k], ss), wide::load(&mis[k], weighed);
            // Bsdf::evalInner, diffuse: nothing below either side.
            const auto above = (o > zero) & (i > zero);
            const F lambert = shading::kInvPi * i;
            V albedo, t, radiance;
            load3(ar, ag, ab, k, albedo), load3(tr, tg, tb, k, t), load3(rr, rg, rb, k, radiance);
            const V diffuse{above ? albedo.x * lambert : zero, above ? albedo.y * lambert : zero, above ? albedo.z * lambert : zero};
            const V glossy{zero, zero, zero};
            const V f{diffuse.x * ds + glossy.x * ss, diffuse.y * ds + glossy.y * ss, diffuse.z * ds + glossy.z * ss};
            const auto kept = (f.x > zero) | (f.y > zero) | (f.z > zero);
            // Bsdf::pdf: the cosine lobe, chosen always; times the side's probability.
            const F pdfB = side * (above ? one * (i > zero ? i * shading::kInvPi : zero) : zero);
            // shading::powerHeuristic(lightPdf, pdfB).
            const F r = pdfB / pdfL;
            F w = one / (one + r * r);
            w = r != r ? half : w;
            w = pdfB > zero ? w : one;
            w = pdfL > zero ? w : zero;
            w = weighed > zero ? w : one;
            const F scale = w / pdfL;
            const V c{t.x * f.x * radiance.x * scale, t.y * f.y * radiance.y * scale, t.z * f.z * radiance.z * scale};
            const V g{t.x * glossy.x * ss * radiance.x * scale, t.y * glossy.y * ss * radiance.y * scale,
                      t.z * glossy.z * ss * radiance.z * scale};
            store3(cr_, cg_, cb_, k, c);
            store3(gr_, gg_, gb_, k, g);
            wide::store(&weight_[k], w);
            wide::store(&kept_[k], kept ? one : zero);
        }
    }

    __attribute__((always_inline)) Result at(std::uint32_t k) const {
        return Result{shading::V3{cr_[k], cg_[k], cb_[k]}, shading::V3{gr_[k], gg_[k], gb_[k]}, weight_[k], kept_[k] > 0};
    }

private:
    using F = wide::Lanes;
    using V = wide::Lanes3;
    static void load3(const float* x, const float* y, const float* z, std::uint32_t k, V& v) {
        wide::load(x + k, v.x), wide::load(y + k, v.y), wide::load(z + k, v.z);
    }
    static void store3(float* x, float* y, float* z, std::uint32_t k, const V& v) {
        wide::store(x + k, v.x), wide::store(y + k, v.y), wide::store(z + k, v.z);
    }

    alignas(64) float cr_[kMax], cg_[kMax], cb_[kMax];
    alignas(64) float gr_[kMax], gg_[kMax], gb_[kMax];
    alignas(64) float weight_[kMax], kept_[kMax];
};

}  // namespace path
