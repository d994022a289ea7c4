// A batch's Lambert work done over columns is each lane's own bit for bit: the cosine-
// distributed directions against Bsdf::cosineHemisphereLocal() (the disc's centre, its
// diagonals and axes among them), the sample built on such a direction against
// Bsdf::sample(), and the next event's value, weight and contribution against the
// integrator's per-lane expressions (surfaces seen from below, black albedos, lights taken
// whole, infinite and tiny densities).
#include "kernels/path/cosine_columns.h"
#include "kernels/path/lambert_light_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "kernels/shading/bsdf.h"
#include "kernels/shading/warp.h"

namespace {

using namespace path;
using shading::V3;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }
bool sameBits(V3 a, V3 b) { return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z); }

shading::Bsdf lambert(V3 albedo) {
    shading::Bsdf b;
    b.model = shading::kModelDiffuse;
    b.diffuse = albedo;
    return b;
}

TEST(LambertColumns, DirectionsAndSamplesAreEachLanesOwn) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), any(-1.0f, 1.0f);
    // Pairs on the square's special lines: its centre, the axes through it and the diagonals.
    const float special[][2] = {{0.5f, 0.5f}, {0.5f, 0.1f}, {0.9f, 0.5f}, {0.25f, 0.25f}, {0.75f, 0.25f},
                                {0.0f, 0.0f}, {0.0f, 0.999f}, {0.999f, 0.999f}, {0.5f, 0.0f}, {0.3f, 0.7f}};
    for (std::uint32_t n : {1u, 10u, 16u, 37u, 64u}) {
        auto c = std::make_unique<CosineColumns>();
        for (std::uint32_t k = 0; k < n; ++k) {
            if (k < std::size(special) && n > 1) c->u1[k] = special[k][0], c->u2[k] = special[k][1];
            else c->u1[k] = unit(rng), c->u2[k] = unit(rng);
        }
        c->compute(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::string where = "column " + std::to_string(k) + " of " + std::to_string(n);
            const V3 want = shading::Bsdf::cosineHemisphereLocal(c->u1[k], c->u2[k]);
            ASSERT_TRUE(sameBits(c->at(k), want)) << where;
            // The sample on that direction, for a way out above and below, bright and black.
            for (const V3 albedo : {V3{0.8f, 0.5f, 0.2f}, V3{}}) {
                const shading::Bsdf b = lambert(albedo);
                for (const V3 o : {shading::normalize(V3{any(rng), any(rng), 0.2f + unit(rng)}), V3{0.6f, 0.0f, -0.8f}}) {
                    const float u3 = unit(rng);
                    const shading::BsdfSample got = b.sampleLambert(o, c->at(k));
                    const shading::BsdfSample full = b.sample(o, c->u1[k], c->u2[k], u3);
                    ASSERT_EQ(got.valid, full.valid) << where;
                    if (!full.valid) continue;
                    EXPECT_TRUE(sameBits(got.wi, full.wi)) << where;
                    EXPECT_TRUE(sameBits(got.weightDiffuse, full.weightDiffuse)) << where;
                    EXPECT_TRUE(sameBits(got.weightGlossy, full.weightGlossy)) << where;
                    EXPECT_TRUE(sameBits(got.pdf, full.pdf)) << where;
                    EXPECT_EQ(got.lobe, full.lobe) << where;
                }
            }
        }
    }
}

TEST(LambertColumns, NextEventsAreEachLanesOwn) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), any(-1.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    for (std::uint32_t n : {1u, 16u, 29u, 64u}) {
        auto c = std::make_unique<LambertLightColumns>();
        for (std::uint32_t k = 0; k < n; ++k) {
            c->tr[k] = unit(rng), c->tg[k] = unit(rng), c->tb[k] = 2 * unit(rng);
            const bool black = k % 7 == 3;
            c->ar[k] = black ? 0.0f : unit(rng), c->ag[k] = black ? 0.0f : unit(rng), c->ab[k] = k % 5 == 1 ? 0.0f : unit(rng);
            c->rr[k] = 10 * unit(rng), c->rg[k] = 10 * unit(rng), c->rb[k] = 10 * unit(rng);
            // Densities from a point light's (infinite) to a far, slanted emitter's.
            const float densities[] = {inf, 1e-30f, 1e20f, 0.3f};
            c->lightPdf[k] = k % 6 < 4 && n > 1 ? densities[k % 6] : std::exp(8 * any(rng));
            c->muO[k] = k % 9 == 4 ? -0.3f : unit(rng);
            c->muI[k] = k % 11 == 5 ? 0.0f : k % 13 == 6 ? -0.5f : unit(rng);
            const float scales[][2] = {{1, 1}, {0.5f, 2}, {0, 1}, {1, 0}};
            c->diffuseScale[k] = scales[k % 4][0], c->specularScale[k] = scales[k % 4][1];
            c->mis[k] = k % 3 == 2 ? 0.0f : 1.0f;
            // Most lanes' density as it is; a thin sheet's side weighs it by its choice.
            const float sides[] = {1, 1, 0.35f, 0.65f, 1};
            c->pdfScale[k] = sides[k % 5];
        }
        c->compute(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::string where = "column " + std::to_string(k) + " of " + std::to_string(n);
            // The integrator's next event through a Lambert BSDF.
            const shading::Bsdf b = lambert(V3{c->ar[k], c->ag[k], c->ab[k]});
            const V3 woLocal{0.0f, 0.0f, c->muO[k]}, wiLocal{0.0f, 0.0f, c->muI[k]};
            const float lightPdf = c->lightPdf[k], diffuseScale = c->diffuseScale[k], specularScale = c->specularScale[k];
            const V3 throughput{c->tr[k], c->tg[k], c->tb[k]}, radiance{c->rr[k], c->rg[k], c->rb[k]};
            const shading::BsdfValue fv = b.eval(woLocal, wiLocal);
            const V3 f = fv.diffuse * diffuseScale + fv.glossy * specularScale;
            const LambertLightColumns::Result got = c->at(k);
            ASSERT_EQ(got.kept, !shading::isBlack(f)) << where;
            if (!got.kept) continue;
            float w = 1.0f;
            if (c->mis[k] > 0)
                w = shading::powerHeuristic(lightPdf, c->pdfScale[k] == 1 ? b.pdf(woLocal, wiLocal)
                                                                          : c->pdfScale[k] * b.pdf(woLocal, wiLocal));
            const V3 contribution = throughput * f * radiance * (w / lightPdf);
            const V3 glossy = throughput * fv.glossy * specularScale * radiance * (w / lightPdf);
            EXPECT_TRUE(sameBits(got.weight, w)) << where;
            EXPECT_TRUE(sameBits(got.contribution, contribution)) << where;
            EXPECT_TRUE(sameBits(got.glossy, glossy)) << where;
        }
    }
}

}  // namespace
