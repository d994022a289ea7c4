// The BSDFs on the CPU: albedo in a white furnace (energy conservation, and energy
// preservation where the model promises it), reciprocity, agreement of sampling with
// evaluation, and a chi-square test of the sampled directions against the density.
#include "kernels/shading/bsdf.h"
#include "kernels/shading/coat_averages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "energy_table_cache.h"
#include "kernels/path/sample_streams.h"

namespace {

using namespace shading;

const EnergyTable& energyTable() {
    static const std::unique_ptr<EnergyTable> table = [] {
        auto t = std::make_unique<EnergyTable>();
        loadEnergyTable(*t, path_test::ggxEnergyTexels().data(), kEnergySide);
        return t;
    }();
    return *table;
}

V3 viewAt(float mu) { return {safeSqrt(1 - mu * mu), 0.0f, mu}; }

// Quasi-random numbers for the tests: the renderer's own Sobol stream at one pixel.
float qmc(std::uint32_t i, std::uint32_t dim, std::uint32_t pixel = 7) {
    return path::sobolSample(path::SampleKey{pixel, i, 0}, dim);
}

struct Albedo {
    V3 total;         // mean sample weight, delta lobes included
    V3 transmitted;   // the part carried by refraction
};

Albedo sampledAlbedo(const Bsdf& b, float mu, std::uint32_t n = 1u << 16) {
    Albedo a;
    const V3 o = viewAt(mu);
    for (std::uint32_t i = 0; i < n; ++i) {
        const BsdfSample s = b.sample(o, qmc(i, 0), qmc(i, 1), qmc(i, 2));
        if (!s.valid) continue;
        a.total += s.weight();
        if (s.lobe & kLobeTransmission) a.transmitted += s.weight();
    }
    a.total *= 1.0f / static_cast<float>(n);
    a.transmitted *= 1.0f / static_cast<float>(n);
    return a;
}

// The integral of eval over the hemisphere by cosine-independent uniform sampling.
V3 integratedEval(const Bsdf& b, float mu, std::uint32_t n = 1u << 18) {
    V3 sum;
    const V3 o = viewAt(mu);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float z = qmc(i, 4), phi = kTwoPi * qmc(i, 5);
        const float r = safeSqrt(1 - z * z);
        sum += b.eval(o, {r * std::cos(phi), r * std::sin(phi), z}).sum();
    }
    return sum * (kTwoPi / static_cast<float>(n));
}

Bsdf lambert(V3 albedo) {
    Bsdf b;
    b.model = kModelDiffuse;
    b.diffuse = albedo;
    return b;
}
Bsdf conductor(V3 f0, float roughness, bool multiScatter) {
    Bsdf b;
    b.model = kModelConductor;
    b.tint = f0;
    b.roughness = roughness;
    b.alpha = roughness * roughness;
    b.energy = multiScatter ? &energyTable() : nullptr;
    return b;
}
Bsdf layered(V3 diffuse, V3 tint, float roughness, float eta, bool multiScatter) {
    Bsdf b;
    b.model = kModelLayered;
    b.diffuse = diffuse;
    b.tint = tint;
    b.roughness = roughness;
    b.alpha = roughness * roughness;
    b.eta = eta;
    b.energy = multiScatter ? &energyTable() : nullptr;
    return b;
}
// A BSDF record's extensions on top of the models above.
Bsdf coated(Bsdf inner, float weight, float roughness, V3 colour = splat(1.0f)) {
    inner.coat = weight;
    inner.coatEta = 1.5f;
    inner.coatAlpha = roughness * roughness;
    inner.coatColour = colour;
    inner.prepareCoat();
    return inner;
}
Bsdf partMetal(V3 diffuse, V3 f0, float metalness, float roughness) {
    Bsdf b = layered(diffuse, V3{}, roughness, 0.0f, true);
    b.metalness = metalness;
    b.metalF0 = f0;
    return b;
}
Bsdf edged(Bsdf b, V3 edge) {
    b.edge = edge;
    return b;
}
Bsdf sheened(Bsdf inner, V3 colour, float roughness) {
    inner.sheen.set(colour, roughness);
    return inner;
}
Bsdf anisotropic(Bsdf b, float anisotropy) {
    const AnisotropicAlpha a = anisotropicAlpha(b.alpha, anisotropy);
    b.alphaX = a.x;
    b.alphaY = a.y;
    return b;
}
Bsdf glass(float eta, V3 transmission) {
    Bsdf b;
    b.model = kModelGlass;
    b.tint = splat(1.0f);
    b.transmission = transmission;
    b.eta = eta;
    return b;
}

TEST(Bsdf, WhiteFurnaceAlbedoOfEachModel) {
    struct Case {
        std::string name;
        Bsdf bsdf;
        float low, high;  // bounds on the mean albedo over the view angles
    };
    const V3 white = splat(1.0f);
    const std::vector<Case> cases = {
        {"lambert 1", lambert(white), 0.995f, 1.005f},
        {"lambert 0.5", lambert(splat(0.5f)), 0.4975f, 0.5025f},
        {"rough white conductor, compensated", conductor(white, 0.8f, true), 0.985f, 1.01f},
        {"smooth white conductor, compensated", conductor(white, 0.2f, true), 0.985f, 1.01f},
        {"delta white conductor", conductor(white, 0.0f, false), 0.999f, 1.001f},
        {"rough layered, Fresnel 1.5", layered(white, white, 0.5f, 1.5f, true), 0.5f, 1.0f},
        {"delta layered, Fresnel 1.5", layered(white, white, 0.0f, 1.5f, false), 0.80f, 1.0f},
        {"layered, constant reflectance 0.5", layered(white, splat(0.5f), 0.4f, 0.0f, true), 0.95f, 1.005f},
        {"smooth coat over lambert 1", coated(lambert(white), 1.0f, 0.0f), 0.995f, 1.005f},
        {"half coat over lambert 1", coated(lambert(white), 0.5f, 0.0f), 0.995f, 1.005f},
        {"rough coat over lambert 1", coated(lambert(white), 1.0f, 0.5f), 0.975f, 1.025f},
        {"smooth coat over white conductor", coated(conductor(white, 0.5f, true), 1.0f, 0.0f), 0.7f, 1.005f},
        {"half metal over lambert 1", partMetal(white, white, 0.5f, 0.6f), 0.985f, 1.01f},
        {"white sheen 0.3 over lambert 1", sheened(lambert(white), white, 0.3f), 0.99f, 1.01f},
        {"white sheen 1 over lambert 1", sheened(lambert(white), white, 1.0f), 0.99f, 1.01f},
        // The coat gives back to the sheen below it only what it gives a glossy lobe.
        {"sheen under a smooth coat over lambert 1", coated(sheened(lambert(white), white, 0.6f), 1.0f, 0.0f), 0.95f, 1.005f},
        {"sheen over delta layered, Fresnel 1.5", sheened(layered(white, white, 0.0f, 1.5f, false), white, 0.5f), 0.80f, 1.0f},
        // Over a glossy base the sheen never adds light.
        {"sheen over white conductor", sheened(conductor(white, 0.5f, true), white, 0.5f), 0.6f, 1.005f},
        {"sheen over black", sheened(lambert(V3{}), white, 0.25f), 0.0f, 0.95f},
        // A stretched lobe is single scattering alone (the energy table holds round lobes): it
        // never adds light and loses what single scattering loses, the more the rougher.
        {"anisotropic rough white conductor", anisotropic(conductor(white, 0.6f, true), 0.8f), 0.65f, 1.0f},
        {"anisotropic rough white conductor, across", anisotropic(conductor(white, 0.6f, true), -0.8f), 0.65f, 1.0f},
        {"anisotropic smooth white conductor", anisotropic(conductor(white, 0.2f, true), 0.8f), 0.85f, 1.0f},
        {"anisotropic layered over lambert 1", anisotropic(layered(white, splat(0.5f), 0.5f, 0.0f, true), -0.6f), 0.85f, 1.005f},
    };
    for (const Case& c : cases)
        for (float mu : {0.1f, 0.45f, 0.9f}) {
            SCOPED_TRACE(c.name + " mu " + std::to_string(mu));
            const Albedo a = sampledAlbedo(c.bsdf, mu);
            for (float v : {a.total.x, a.total.y, a.total.z}) {
                EXPECT_GE(v, c.low);
                EXPECT_LE(v, c.high);
            }
        }
}

TEST(Bsdf, CompensationRestoresWhatSingleScatteringLoses) {
    // A rough white conductor without the energy term loses a visible share of the light.
    for (float mu : {0.2f, 0.6f}) {
        const float single = sampledAlbedo(conductor(splat(1.0f), 0.9f, false), mu).total.y;
        const float compensated = sampledAlbedo(conductor(splat(1.0f), 0.9f, true), mu).total.y;
        EXPECT_LT(single, 0.9f) << mu;
        EXPECT_NEAR(compensated, 1.0f, 0.01f) << mu;
    }
}

TEST(Bsdf, GlassSplitsLightBetweenReflectionAndRefraction) {
    for (float eta : {1.5f, 1.0f / 1.5f})
        for (float mu : {0.05f, 0.5f, 1.0f}) {
            const Albedo a = sampledAlbedo(glass(eta, splat(1.0f)), mu, 1u << 14);
            // Radiance scaling divides the refracted share by eta^2; undone, the split sums to 1.
            const float reflected = a.total.y - a.transmitted.y;
            EXPECT_NEAR(reflected + a.transmitted.y * eta * eta, 1.0f, 2e-3f) << eta << " " << mu;
            EXPECT_NEAR(reflected, fresnelDielectric(mu, eta), 0.02f) << eta << " " << mu;
        }
    // A coloured transmission tints only the refracted part.
    const Albedo tinted = sampledAlbedo(glass(1.5f, V3{1.0f, 0.5f, 0.25f}), 1.0f, 1u << 14);
    EXPECT_NEAR(tinted.transmitted.y / tinted.transmitted.x, 0.5f, 1e-3f);
}

TEST(Bsdf, SamplingWeightsMatchTheEvaluatedIntegral) {
    const std::vector<std::pair<std::string, Bsdf>> cases = {
        {"lambert", lambert(V3{0.8f, 0.5f, 0.2f})},
        {"conductor 0.3", conductor(V3{0.9f, 0.6f, 0.3f}, 0.3f, false)},
        {"conductor 0.7 compensated", conductor(V3{0.9f, 0.6f, 0.3f}, 0.7f, true)},
        {"layered 0.25", layered(V3{0.6f, 0.3f, 0.1f}, splat(1.0f), 0.25f, 1.5f, true)},
        {"layered constant", layered(V3{0.6f, 0.3f, 0.1f}, splat(0.3f), 0.6f, 0.0f, false)},
        {"rough coat over lambert", coated(lambert(V3{0.8f, 0.5f, 0.2f}), 0.8f, 0.4f, V3{1.0f, 0.9f, 0.8f})},
        {"rough coat over conductor", coated(conductor(V3{0.9f, 0.6f, 0.3f}, 0.5f, true), 1.0f, 0.3f)},
        {"part metal", partMetal(V3{0.6f, 0.3f, 0.1f}, V3{0.9f, 0.6f, 0.3f}, 0.4f, 0.5f)},
        {"conductor with an edge colour", edged(conductor(V3{0.9f, 0.6f, 0.3f}, 0.4f, true), V3{0.5f, 0.8f, 1.0f})},
        {"sheen over lambert", sheened(lambert(V3{0.8f, 0.5f, 0.2f}), V3{0.3f, 0.6f, 1.0f}, 0.4f)},
        {"sheen over rough layered", sheened(layered(V3{0.6f, 0.3f, 0.1f}, splat(1.0f), 0.3f, 1.5f, true), splat(0.8f), 0.7f)},
        {"anisotropic conductor", anisotropic(conductor(V3{0.9f, 0.6f, 0.3f}, 0.5f, true), 0.9f)},
        {"anisotropic layered", anisotropic(layered(V3{0.6f, 0.3f, 0.1f}, splat(1.0f), 0.3f, 1.5f, true), -0.7f)},
        {"sheen under a rough coat over conductor",
         coated(sheened(conductor(V3{0.9f, 0.6f, 0.3f}, 0.5f, true), V3{1.0f, 0.8f, 0.6f}, 0.3f), 1.0f, 0.3f)},
    };
    for (const auto& [name, b] : cases)
        for (float mu : {0.15f, 0.7f}) {
            const V3 sampled = sampledAlbedo(b, mu, 1u << 17).total;
            const V3 integrated = integratedEval(b, mu);
            EXPECT_NEAR(sampled.x, integrated.x, 0.01f * integrated.x + 2e-3f) << name << " " << mu;
            EXPECT_NEAR(sampled.z, integrated.z, 0.01f * integrated.z + 2e-3f) << name << " " << mu;
        }
}

// A faint, sharp coat over a dark base: the light it mirrors reaches the image almost only
// through the coat's own samples (a light sample seldom falls in so narrow a lobe), so the
// coat must be sampled often enough that a small light in its mirror direction comes out
// with little noise. Sampled in proportion to the two reflectances, the sheet's dark green
// paint took the coat in one sample of eight and this estimate's relative variance was 6.4
// (12.9 over the grey base).
TEST(Bsdf, FaintSharpCoatFindsTheSmallLightItMirrors) {
    struct Case {
        const char* name;
        Bsdf b;
        float mu;
        double most;  // the largest relative variance of the light's estimate
    };
    const Case cases[] = {
        {"quarter coat over dark green", coated(lambert(V3{0.021f, 0.102f, 0.013f}), 0.25f, 0.1f), 0.8f, 4.0},
        {"quarter coat over grey 0.2", coated(lambert(splat(0.2f)), 0.25f, 0.1f), 0.7f, 7.0},
    };
    // The light: every direction within 8 degrees of the mirror direction, of radiance 1.
    const float cone = std::cos(8.0f * kPi / 180.0f);
    for (const Case& c : cases) {
        const V3 o = viewAt(c.mu), mirror{-o.x, -o.y, o.z};
        double sum = 0, squares = 0;
        const std::uint32_t n = 1u << 14;
        for (std::uint32_t i = 0; i < n; ++i) {
            const BsdfSample s = c.b.sample(o, qmc(i, 0), qmc(i, 1), qmc(i, 2));
            if (!s.valid || !(dot(s.wi, mirror) > cone)) continue;
            const V3 w = s.weight();
            const double x = (w.x + w.y + w.z) / 3.0;
            sum += x;
            squares += x * x;
        }
        const double mean = sum / n, variance = squares / n - mean * mean;
        ASSERT_GT(mean, 0.0) << c.name;
        EXPECT_LT(variance / (mean * mean), c.most) << c.name;
    }
}

TEST(Bsdf, EvaluationIsReciprocal) {
    const std::vector<Bsdf> cases = {lambert(splat(0.7f)), conductor(V3{0.9f, 0.5f, 0.2f}, 0.4f, true),
                                     layered(splat(0.7f), splat(1.0f), 0.35f, 1.45f, true),
                                     layered(splat(0.7f), splat(0.25f), 0.5f, 0.0f, true),
                                     coated(lambert(splat(0.7f)), 0.8f, 0.3f, V3{1.0f, 0.8f, 0.6f}),
                                     partMetal(splat(0.7f), V3{0.9f, 0.5f, 0.2f}, 0.5f, 0.4f),
                                     sheened(layered(splat(0.7f), splat(1.0f), 0.35f, 1.45f, true), V3{1.0f, 0.7f, 0.4f}, 0.5f),
                                     anisotropic(conductor(V3{0.9f, 0.5f, 0.2f}, 0.45f, true), 0.8f)};
    for (std::size_t c = 0; c < cases.size(); ++c)
        for (std::uint32_t k = 0; k < 200; ++k) {
            const V3 o = normalize(V3{qmc(k, 0) - 0.5f, qmc(k, 1) - 0.5f, 0.05f + qmc(k, 2)});
            const V3 i = normalize(V3{qmc(k, 3) - 0.5f, qmc(k, 4) - 0.5f, 0.05f + qmc(k, 5)});
            const V3 a = cases[c].eval(o, i).sum() * (1.0f / i.z);
            const V3 b = cases[c].eval(i, o).sum() * (1.0f / o.z);
            EXPECT_NEAR(a.x, b.x, 1e-4f * std::fmax(1.0f, a.x)) << c << " " << k;
            EXPECT_NEAR(a.z, b.z, 1e-4f * std::fmax(1.0f, a.z)) << c << " " << k;
        }
}

// Upper tail probability of a chi-square statistic (Wilson-Hilferty normal approximation).
double chiSquareTail(double x, double dof) {
    const double z = (std::cbrt(x / dof) - (1 - 2 / (9 * dof))) / std::sqrt(2 / (9 * dof));
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// The density's mass in each of theta x phi bins equal in cos theta (from zLow to 1) and phi,
// each integrated by sub x sub midpoints; their sum in `mass`.
std::vector<double> binnedDensity(const Bsdf& b, V3 o, std::uint32_t theta, std::uint32_t phis, std::uint32_t sub,
                                  float zLow, double& mass) {
    const float span = 1 - zLow;
    std::vector<double> expected(theta * phis, 0.0);
    mass = 0;
    for (std::uint32_t t = 0; t < theta; ++t)
        for (std::uint32_t p = 0; p < phis; ++p) {
            double sum = 0;
            for (std::uint32_t a = 0; a < sub; ++a)
                for (std::uint32_t q = 0; q < sub; ++q) {
                    const float z = zLow + span * (t + (a + 0.5f) / sub) / theta;
                    const float phi = kTwoPi * (p + (q + 0.5f) / sub) / phis;
                    const float r = safeSqrt(1 - z * z);
                    sum += b.pdf(o, {r * std::cos(phi), r * std::sin(phi), z});
                }
            expected[t * phis + p] = sum / (sub * sub) * (span * kTwoPi / (theta * phis));
            mass += expected[t * phis + p];
        }
    return expected;
}

// The chi-square statistic of `count` samples' bin counts against the density's bin masses
// (`expected`, of total `mass`), the bins that expect fewer than five pooled into one.
struct ChiSquare {
    double chi = 0;
    int bins = 0;
    double tail() const { return chiSquareTail(chi, bins - 1); }
};
ChiSquare pooledChiSquare(const std::vector<double>& expected, double mass, const std::vector<double>& observed, double count) {
    ChiSquare c;
    double pooledE = 0, pooledO = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double e = expected[i] / mass * count;
        if (e < 5) {
            pooledE += e;
            pooledO += observed[i];
            continue;
        }
        c.chi += (observed[i] - e) * (observed[i] - e) / e;
        ++c.bins;
    }
    if (pooledE >= 5) {
        c.chi += (pooledO - pooledE) * (pooledO - pooledE) / pooledE;
        ++c.bins;
    }
    return c;
}

TEST(Bsdf, SampledDirectionsFollowTheDensity) {
    const std::vector<std::pair<std::string, Bsdf>> cases = {
        {"lambert", lambert(splat(0.5f))},
        {"conductor 0.3", conductor(splat(0.9f), 0.3f, false)},
        {"conductor 0.6 compensated", conductor(V3{0.9f, 0.7f, 0.4f}, 0.6f, true)},
        {"layered 0.2", layered(splat(0.5f), splat(1.0f), 0.2f, 1.5f, false)},
        {"delta layered", layered(splat(0.5f), splat(1.0f), 0.0f, 1.5f, false)},
        {"rough coat over lambert", coated(lambert(splat(0.5f)), 1.0f, 0.3f)},
        {"part metal", partMetal(splat(0.5f), splat(0.9f), 0.5f, 0.3f)},
        {"sheen over layered 0.2", sheened(layered(splat(0.5f), splat(1.0f), 0.2f, 1.5f, false), splat(1.0f), 0.5f)},
        {"anisotropic conductor 0.5", anisotropic(conductor(splat(0.9f), 0.5f, false), 0.8f)},
        {"anisotropic layered 0.4", anisotropic(layered(splat(0.5f), splat(1.0f), 0.4f, 1.5f, false), -0.9f)},
    };
    constexpr std::uint32_t kTheta = 12, kPhi = 24, kSamples = 1u << 18, kSub = 12;
    for (const auto& [name, b] : cases)
        for (float mu : {0.3f, 0.85f}) {
            SCOPED_TRACE(name + " mu " + std::to_string(mu));
            const V3 o = viewAt(mu);
            // Bins equal in cos theta and phi; expected counts by integrating the density.
            double mass = 0;
            const std::vector<double> expected = binnedDensity(b, o, kTheta, kPhi, kSub, 0.0f, mass);
            std::vector<double> observed(kTheta * kPhi, 0.0);
            // The non-delta density integrates to the probability of the non-delta lobes.
            std::uint32_t nonDelta = 0;
            for (std::uint32_t i = 0; i < kSamples; ++i) {
                const BsdfSample s = b.sample(o, path::legacySample({1, i, 0}, 0), path::legacySample({1, i, 0}, 1),
                                              path::legacySample({1, i, 0}, 2));
                if (s.delta() || s.wi.z <= 0 || !(s.pdf > 0)) continue;
                ++nonDelta;
                const float z = s.wi.z;
                float phi = std::atan2(s.wi.y, s.wi.x);
                if (phi < 0) phi += kTwoPi;
                const std::uint32_t t = std::min(kTheta - 1, static_cast<std::uint32_t>(z * kTheta));
                const std::uint32_t p = std::min(kPhi - 1, static_cast<std::uint32_t>(phi / kTwoPi * kPhi));
                observed[t * kPhi + p] += 1;
            }
            const double nonDeltaShare = static_cast<double>(nonDelta) / kSamples;
            EXPECT_NEAR(mass, nonDeltaShare, 0.01 + 0.01 * nonDeltaShare);
            if (nonDelta < 1000) continue;
            const ChiSquare c = pooledChiSquare(expected, mass, observed, nonDelta);
            EXPECT_GT(c.tail(), 1e-3) << "chi2 " << c.chi << " bins " << c.bins;
        }
}

// The averages CoatAverages keeps answer only the coat they were worked out for: coats that
// differ in one of weight, roughness and index alone, more of them than it has places, a
// fitted coat and a smooth one, met in turn and again, each get prepareCoat()'s own bits.
TEST(Bsdf, KeptCoatAveragesAreThoseOfTheirOwnCoat) {
    struct Coat {
        float weight, alpha, eta;
        bool fitted;
    };
    const Coat coats[] = {{1.0f, 0.0064f, 1.5f, false}, {0.5f, 0.0064f, 1.5f, false}, {1.0f, 0.09f, 1.5f, false},
                          {1.0f, 0.0064f, 1.3f, false}, {0.8f, 0.25f, 2.0f, false},  {1.0f, 0.64f, 1.5f, false},
                          {0.3f, 0.01f, 1.45f, false},  {1.0f, 0.04f, 1.6f, false},  {0.9f, 0.36f, 1.8f, false},
                          {1.0f, 1.0f, 3.0f, false},    {1.0f, 0.0f, 1.5f, false},   {1.0f, 0.09f, 1.5f, true}};
    auto bsdfOf = [](const Coat& c) {
        Bsdf b = layered(splat(0.5f), splat(0.04f), 0.3f, 1.5f, false);
        b.coat = c.weight;
        b.coatAlpha = c.alpha;
        b.coatEta = c.eta;
        b.coatFitted = c.fitted;
        const float fit[4] = {0.04f, 0.1f, 0.3f, 0.5f};
        for (int k = 0; k < 4; ++k) b.coatFit[k] = c.fitted ? fit[k] : 0.0f;
        return b;
    };
    CoatAverages kept;
    for (int pass = 0; pass < 3; ++pass)
        for (std::size_t k = 0; k < std::size(coats); ++k) {
            // The second pass meets them backwards, the third in their order again.
            const Coat& c = coats[pass == 1 ? std::size(coats) - 1 - k : k];
            Bsdf fresh = bsdfOf(c), memo = bsdfOf(c);
            fresh.prepareCoat();
            memo.coatAverage = -1;
            kept.prepare(memo);
            EXPECT_EQ(memo.coatAverage, fresh.coatAverage) << "pass " << pass << " weight " << c.weight << " alpha "
                                                           << c.alpha << " eta " << c.eta << " fitted " << c.fitted;
        }
}

TEST(Bsdf, EdgeColourBendsTheConductorCurveAndItsAverage) {
    const V3 f0{0.9f, 0.6f, 0.3f}, edge{0.5f, 0.8f, 1.0f};
    const Bsdf plain = conductor(f0, 0.4f, false), bent = edged(plain, edge);
    // At mu = 1/7 the curve is the edge colour times Schlick's; at normal incidence and
    // grazing it is Schlick's.
    const V3 s = fresnelSchlick(f0, 1.0f / 7.0f), e = bent.conductorFresnel(f0, 1.0f / 7.0f);
    EXPECT_NEAR(e.x, edge.x * s.x, 1e-4f);
    EXPECT_NEAR(e.y, edge.y * s.y, 1e-4f);
    EXPECT_NEAR(e.z, s.z, 1e-6f);
    EXPECT_NEAR(bent.conductorFresnel(f0, 1.0f).x, f0.x, 1e-6f);
    EXPECT_NEAR(bent.conductorFresnel(f0, 0.0f).x, 1.0f, 1e-6f);
    // The average the energy term uses is the curve's own (2 int F mu dmu).
    double sum = 0;
    constexpr int n = 4096;
    for (int k = 0; k < n; ++k) {
        const float mu = (k + 0.5f) / n;
        sum += 2.0 * bent.conductorFresnel(f0, mu).x * mu / n;
    }
    EXPECT_NEAR(bent.conductorAverage(f0).x, sum, 1e-4);
}

TEST(Bsdf, RoughGlassKeepsNearlyAllLightAndSpreadsIt) {
    Bsdf rough = glass(1.5f, splat(1.0f));
    rough.roughness = 0.3f;
    rough.alpha = 0.09f;
    for (float eta : {1.5f, 1.0f / 1.5f})
        for (float mu : {0.3f, 0.9f}) {
            rough.eta = eta;
            const Albedo a = sampledAlbedo(rough, mu, 1u << 14);
            const float reflected = a.total.y - a.transmitted.y;
            // Masking of single scattering loses a little; nothing is gained.
            EXPECT_LE(reflected + a.transmitted.y * eta * eta, 1.005f) << eta << " " << mu;
            EXPECT_GE(reflected + a.transmitted.y * eta * eta, 0.93f) << eta << " " << mu;
        }
    // Refracted directions spread around the smooth refraction instead of following it.
    rough.eta = 1.5f;
    const V3 o = viewAt(1.0f);
    float spread = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const BsdfSample s = rough.sample(o, qmc(i, 0), qmc(i, 1), 0.999f);
        if (s.valid && (s.lobe & kLobeTransmission)) spread = std::fmax(spread, safeSqrt(1 - s.wi.z * s.wi.z));
    }
    EXPECT_GT(spread, 0.05f);
}

// Rough glass's value and density (what light samples and MIS read) are those of its
// sampling, over the whole sphere: each sample's weight is value / density at its direction,
// the density integrates to the share of samples taken, and the directions follow it
// (chi-square on bins equal in cos theta over -1..1 and phi). Entering and leaving, a coloured
// tint and transmission, roughness low and high; an index of 1 refracts straight on (delta).
TEST(Bsdf, RoughGlassValueAndDensityAreItsSampling) {
    struct Case {
        float eta, roughness, mu;
        V3 tint, transmission;
    };
    const Case cases[] = {
        {1.5f, 0.3f, 0.9f, splat(1.0f), splat(1.0f)},
        {1.5f, 0.3f, 0.25f, V3{1.0f, 0.8f, 0.6f}, V3{0.9f, 0.5f, 0.2f}},
        {1.0f / 1.5f, 0.3f, 0.9f, splat(1.0f), splat(1.0f)},
        {1.0f / 1.5f, 0.6f, 0.5f, splat(1.0f), V3{0.2f, 0.6f, 0.9f}},
        {1.33f, 0.6f, 0.6f, splat(1.0f), splat(1.0f)},
    };
    constexpr std::uint32_t kTheta = 32, kPhi = 32, kSub = 12, kSamples = 1u << 17;
    for (const Case& c : cases) {
        SCOPED_TRACE("eta " + std::to_string(c.eta) + " roughness " + std::to_string(c.roughness) + " mu " +
                     std::to_string(c.mu));
        Bsdf b = glass(c.eta, c.transmission);
        b.tint = c.tint;
        b.roughness = c.roughness;
        b.alpha = c.roughness * c.roughness;
        ASSERT_TRUE(b.roughGlass());
        const V3 o = viewAt(c.mu);
        double mass = 0;
        const std::vector<double> expected = binnedDensity(b, o, kTheta, kPhi, kSub, -1.0f, mass);
        std::vector<double> observed(kTheta * kPhi, 0.0);
        std::uint32_t taken = 0, reflected = 0, refracted = 0;
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            const BsdfSample s = b.sample(o, qmc(i, 0), qmc(i, 1), qmc(i, 2));
            if (!s.valid) continue;
            ASSERT_FALSE(s.delta()) << i;
            ASSERT_GT(s.pdf, 0.0f) << i;
            EXPECT_FLOAT_EQ(s.pdf, b.pdf(o, s.wi)) << i;
            const BsdfValue v = b.eval(o, s.wi);
            EXPECT_TRUE(isBlack(v.diffuse)) << i;
            const V3 w = s.weightGlossy, e = v.glossy * (1.0f / s.pdf);
            EXPECT_NEAR(e.x, w.x, 2e-3f * w.x + 1e-6f) << i;
            EXPECT_NEAR(e.z, w.z, 2e-3f * w.z + 1e-6f) << i;
            ++taken;
            (s.wi.z > 0 ? reflected : refracted) += 1;
            const std::uint32_t t = std::min(kTheta - 1, static_cast<std::uint32_t>((s.wi.z + 1) * 0.5f * kTheta));
            float phi = std::atan2(s.wi.y, s.wi.x);
            if (phi < 0) phi += kTwoPi;
            observed[t * kPhi + std::min(kPhi - 1, static_cast<std::uint32_t>(phi / kTwoPi * kPhi))] += 1;
        }
        EXPECT_GT(reflected, kSamples / 100);
        EXPECT_GT(refracted, kSamples / 8);
        const double share = static_cast<double>(taken) / kSamples;
        EXPECT_NEAR(mass, share, 0.01);
        const ChiSquare chi = pooledChiSquare(expected, mass, observed, taken);
        EXPECT_GT(chi.tail(), 1e-3) << "chi2 " << chi.chi << " bins " << chi.bins;
    }
    // At an index ratio of 1 the refraction goes straight on: a delta lobe without a density.
    Bsdf straight = glass(1.0f, splat(1.0f));
    straight.alpha = 0.09f;
    const V3 o = viewAt(0.7f);
    for (std::uint32_t i = 0; i < 64; ++i) {
        const BsdfSample s = straight.sample(o, qmc(i, 0), qmc(i, 1), 0.999f);
        if (!s.valid) continue;
        EXPECT_TRUE(s.delta());
        EXPECT_NEAR(s.wi.z, -o.z, 1e-5f);
        EXPECT_EQ(straight.pdf(o, s.wi), 0.0f);
    }
}

TEST(Bsdf, AnisotropicLobeStretchesAlongItsWiderAxisAndIsIsotropicAtZero) {
    // Anisotropy 0 is the isotropic lobe (single scattering: a record of anisotropy 0 keeps the
    // round lobe with its energy term).
    const Bsdf iso = conductor(V3{0.9f, 0.6f, 0.3f}, 0.5f, false), same = anisotropic(iso, 0.0f);
    for (std::uint32_t k = 0; k < 100; ++k) {
        const V3 o = normalize(V3{qmc(k, 0) - 0.5f, qmc(k, 1) - 0.5f, 0.05f + qmc(k, 2)});
        const V3 i = normalize(V3{qmc(k, 3) - 0.5f, qmc(k, 4) - 0.5f, 0.05f + qmc(k, 5)});
        const float a = iso.eval(o, i).glossy.x, b = same.eval(o, i).glossy.x;
        EXPECT_NEAR(a, b, 1e-4f * std::fmax(1.0f, a)) << k;
        EXPECT_NEAR(iso.pdf(o, i), same.pdf(o, i), 1e-4f * std::fmax(1.0f, iso.pdf(o, i))) << k;
    }
    // Positive anisotropy widens the lobe along x: seen straight on, the light a tilt along x
    // reflects falls off more slowly than the same tilt along y; negative the other way.
    const V3 o{0, 0, 1};
    auto tilted = [](float x, float y) { return normalize(V3{x, y, 1}); };
    for (float a : {0.8f, -0.8f}) {
        const Bsdf b = anisotropic(conductor(splat(1.0f), 0.4f, false), a);
        const float alongX = b.eval(o, tilted(0.4f, 0)).glossy.x, alongY = b.eval(o, tilted(0, 0.4f)).glossy.x;
        if (a > 0) EXPECT_GT(alongX, 3 * alongY);
        else EXPECT_GT(alongY, 3 * alongX);
    }
    // The two alphas keep their product and their order.
    const AnisotropicAlpha w = anisotropicAlpha(0.3f, 0.5f);
    EXPECT_NEAR(w.x * w.y, 0.09f, 1e-6f);
    EXPECT_GT(w.x, w.y);
}

TEST(Bsdf, SheenAlbedoTableMatchesItsLobesIntegral) {
    // E(mu, r) of the white sheen lobe by a midpoint rule over (cos theta_i, phi), against the
    // table the BSDF reads, between its nodes too; and the average 2 int E mu dmu.
    auto integral = [](float mu, float r) {
        constexpr int n = 300;
        const V3 o = viewAt(mu);
        double sum = 0;
        for (int t = 0; t < n; ++t)
            for (int p = 0; p < n; ++p) {
                const float z = (t + 0.5f) / n, phi = kPi * (p + 0.5f) / n;
                const float r2 = safeSqrt(1 - z * z);
                sum += sheenLobe(o, {r2 * std::cos(phi), r2 * std::sin(phi), z}, r);
            }
        return sum * 2 * kPi / (double(n) * n);
    };
    for (float r : {0.25f, 0.37f, 0.6f, 0.83f, 1.0f}) {
        double average = 0;
        constexpr int m = 24;
        for (int k = 0; k < m; ++k) {
            const float mu = (k + 0.5f) / m;
            const double e = integral(mu, r);
            EXPECT_NEAR(sheenAlbedo(mu, r), e, 2.5e-3) << "r " << r << " mu " << mu;
            EXPECT_LT(e, 1.0) << "r " << r << " mu " << mu;
            average += 2 * e * mu / m;
        }
        EXPECT_NEAR(sheenAverage(r), average, 3e-3) << "r " << r;
    }
    // Below the least roughness the lobe would reflect more than it receives at grazing.
    EXPECT_GT(integral(0.01f, 0.12f), 1.0);
}

// E(mu, alpha) of a white conductor by a plain midpoint rule over (cos theta_i, phi).
double quadratureAlbedo(double mu, double alpha, int n) {
    const Bsdf b = conductor(splat(1.0f), static_cast<float>(std::sqrt(alpha)), false);
    const V3 o = viewAt(static_cast<float>(mu));
    double sum = 0;
    for (int t = 0; t < n; ++t)
        for (int p = 0; p < n; ++p) {  // phi over [0, pi], doubled by symmetry
            const float z = (t + 0.5f) / n, phi = kPi * (p + 0.5f) / n;
            const float r = safeSqrt(1 - z * z);
            sum += b.eval(o, {r * std::cos(phi), r * std::sin(phi), z}).glossy.y;
        }
    return sum * 2 * kPi / (static_cast<double>(n) * n);
}

TEST(GgxEnergy, TableEntriesMatchAnIndependentQuadrature) {
    // The build's ggx-energy.bin, rows by alpha, against the BSDF's own conductor.
    const EnergyTable& t = energyTable();
    for (std::uint32_t j : {8u, 20u, 40u, 63u})
        for (std::uint32_t i : {4u, 30u, 57u}) {
            const double alpha = (j + 0.5) / kEnergySide, mu = (i + 0.5) / kEnergySide;
            const float e = t.albedo[j * kEnergySide + i];
            EXPECT_NEAR(e, quadratureAlbedo(mu, alpha, 1200), 2e-3) << "alpha " << alpha << " mu " << mu;
        }
    for (std::uint32_t j = 0; j < kEnergySide; ++j) {
        double average = 0;
        for (std::uint32_t i = 0; i < kEnergySide; ++i) {
            EXPECT_GT(t.albedo[j * kEnergySide + i], 0.0f);
            EXPECT_LE(t.albedo[j * kEnergySide + i], 1.0f);
            average += 2.0 * t.albedo[j * kEnergySide + i] * (i + 0.5) / kEnergySide / kEnergySide;
        }
        // Both sides come from half floats: one half step near 1 is 4.9e-4.
        EXPECT_NEAR(t.average[j], average, 6e-4);
    }
    // Smooth surfaces keep nearly everything; roughness loses energy to single scattering.
    EXPECT_GT(t.directional(0.9f, 0.01f), 0.999f);
    EXPECT_LT(t.directional(0.9f, 1.0f), t.directional(0.9f, 0.5f));
}

}  // namespace
