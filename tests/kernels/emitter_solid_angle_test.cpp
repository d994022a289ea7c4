// Light samples of an emitter triangle that is large against its distance are placed in its
// solid angle: the estimate of the irradiance they give a point equals the triangle's
// analytic irradiance (as area sampling's does) with a far smaller variance, also beside
// scattered rays under the power heuristic; small, distant and nearly edge-on triangles keep
// their area.
#include "kernels/path/emitters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace path;
using Record = light_layout::EmitterTriangleRecord;

// A table of the quad of corners c[0..3] (two triangles, front faces along (c1-c0) x (c2-c0)).
struct QuadTable {
    std::vector<unsigned char> bytes;
    SgpuView view{};
    EmitterTable table;
    explicit QuadTable(const V3 (&c)[4]) {
        bytes.assign(3 * sizeof(Record), 0);
        float total = 0;
        const V3 tri[2][3] = {{c[0], c[1], c[2]}, {c[0], c[2], c[3]}};
        for (int i = 0; i < 2; ++i) {
            Record r{};
            const V3 e1 = tri[i][1] - tri[i][0], e2 = tri[i][2] - tri[i][0];
            std::memcpy(r.vertex0, &tri[i][0], 12), std::memcpy(r.edge1, &e1, 12), std::memcpy(r.edge2, &e2, 12);
            total += 0.5f * shading::length(shading::cross(e1, e2));
            r.cdf = total;
            std::memcpy(bytes.data() + (i + 1) * sizeof r, &r, sizeof r);
        }
        light_layout::EmitterHeaderRecord h{};
        h.triangleCount = 2;
        h.totalArea = total;
        std::memcpy(bytes.data(), &h, sizeof h);
        view.data = bytes.data();
        view.size = bytes.size();
        table.open(&view);
    }
};

// The irradiance of a unit-radiance polygon at p on a face of normal n (the polygon wholly
// above its horizon): half the sum over the edges of the angle they subtend times the cosine
// of their plane's normal to n.
double polygonIrradiance(const V3 (&c)[4], V3 p, V3 n) {
    double e = 0;
    for (int k = 0; k < 4; ++k) {
        double a[3] = {double(c[k].x) - p.x, double(c[k].y) - p.y, double(c[k].z) - p.z};
        double b[3] = {double(c[(k + 1) % 4].x) - p.x, double(c[(k + 1) % 4].y) - p.y, double(c[(k + 1) % 4].z) - p.z};
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (int i = 0; i < 3; ++i) a[i] /= la, b[i] /= lb;
        const double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        const double angle = std::atan2(lx, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
        e += 0.5 * angle * (x[0] * n.x + x[1] * n.y + x[2] * n.z) / lx;
    }
    return std::fabs(e);
}

struct Estimate {
    double mean = 0, variance = 0;
    std::uint32_t bySolidAngle = 0;
};

// What a light sample from p (normal n) carries: the cosines at the receiver and at the light
// and its density per solid angle (the area density of a table of area density areaPdf).
struct LightTerms {
    float cosR = 0, cosL = 0, density = 0;
    bool lit() const { return cosL > 0 && cosR > 0; }
};
LightTerms termsOf(const EmitterSample& s, V3 p, V3 n, float areaPdf) {
    const V3 toX = s.point - p;
    const float d2 = shading::dot(toX, toX);
    const V3 w = toX * (1.0f / std::sqrt(d2));
    LightTerms l;
    l.cosL = -shading::dot(w, s.normal), l.cosR = shading::dot(w, n);
    l.density = areaPdf * (s.areaPerSolidAngle > 0 ? s.areaPerSolidAngle : d2 / l.cosL);
    return l;
}

// The irradiance at p (normal n) of light samples of the table: the table's own, or area
// sampling's (the triangle by its area, the point uniform on it) when byArea.
Estimate irradiance(const EmitterTable& t, V3 p, V3 n, std::uint32_t samples, bool byArea) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    double sum = 0, sum2 = 0;
    Estimate e;
    for (std::uint32_t k = 0; k < samples; ++k) {
        const float pick = unit(rng), paired = unit(rng), u1 = unit(rng), u2 = unit(rng);
        EmitterSample s = sampleEmitter(t, p, pick, paired, u1, u2);
        if (byArea) {
            const Record r = t.record(t.pick(pick));
            float b1, b2;
            shading::uniformTriangle(t.remainder(t.pick(pick), pick), paired, b1, b2);
            s.point = shading::load3(r.vertex0) + shading::load3(r.edge1) * b1 + shading::load3(r.edge2) * b2;
            s.areaPerSolidAngle = 0;
        }
        double f = 0;
        if (s.valid) {
            const LightTerms l = termsOf(s, p, n, t.areaPdf());
            if (l.lit()) f = l.cosR / l.density;
            e.bySolidAngle += s.areaPerSolidAngle > 0;
        }
        sum += f, sum2 += f * f;
    }
    e.mean = sum / samples;
    e.variance = sum2 / samples - e.mean * e.mean;
    return e;
}

TEST(EmitterSolidAngle, LightSamplesOfALargeQuadGiveItsIrradianceWithLessVariance) {
    // A 2 x 2 quad at height 1 facing down; points below it and beside it on faces facing up
    // (or tilted, the quad still wholly above the face's horizon), near it and far from it, and
    // one nearly in its plane.
    const V3 quad[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
    const QuadTable q(quad);
    ASSERT_TRUE(q.table.usable());
    const V3 up{0, 0, 1};
    struct Case {
        const char* name;
        V3 p, n;
        bool bySolidAngle;
        double varianceRatio;  // at most this share of area sampling's variance
    } cases[] = {
        {"under the centre, close", {0, 0, 0.9f}, up, true, 0.02},
        {"under the centre", {0, 0, 0.3f}, up, true, 0.1},
        {"under a corner, close", {0.95f, 0.9f, 0.85f}, up, true, 0.02},
        {"beside it", {1.6f, 0.3f, 0.4f}, up, true, 0.3},
        {"under it, tilted", {-0.3f, 0.2f, 0.7f}, shading::normalize(V3{0.3f, 0, 0.95f}), true, 0.3},
        {"far below", {0.5f, 0, -30}, up, false, 1.0},
        {"nearly in its plane", {1.5f, 0, 0.995f}, up, false, 1.0},
    };
    constexpr std::uint32_t kSamples = 40000;
    for (const Case& c : cases) {
        const double expected = polygonIrradiance(quad, c.p, c.n);
        const Estimate e = irradiance(q.table, c.p, c.n, kSamples, false);
        const Estimate area = irradiance(q.table, c.p, c.n, kSamples, true);
        const double se = std::sqrt(e.variance / kSamples), areaSe = std::sqrt(area.variance / kSamples);
        std::printf("%s: expected=%.6g solid=%.6g±%.2g area=%.6g±%.2g variance_ratio=%.4f\n", c.name, expected, e.mean, se,
                    area.mean, areaSe, e.variance / area.variance);
        EXPECT_EQ(e.bySolidAngle > 0, c.bySolidAngle) << c.name;
        if (c.bySolidAngle) {
            EXPECT_EQ(e.bySolidAngle, kSamples) << c.name;
        }
        EXPECT_NEAR(e.mean, expected, 4 * se + 1e-4 * expected) << c.name;
        EXPECT_NEAR(area.mean, expected, 4 * areaSe + 1e-4 * expected) << c.name;
        EXPECT_LE(e.variance, c.varianceRatio * area.variance * (c.bySolidAngle ? 1.0 : 1.0 + 1e-9)) << c.name;
    }
}

TEST(EmitterSolidAngle, LightSamplesAndScatteredRaysSumToTheIrradiance) {
    // At points on faces facing up under the quad: light samples and cosine-distributed
    // scattered rays that meet the quad, each weighed by the power heuristic against the
    // other's density, together give the quad's irradiance only where a ray's hit works out
    // the light density its point had as a light sample (emitterPerArea); the area density
    // at the hit while the samples were placed in the solid angle misses it by far more
    // than the noise.
    const V3 quad[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
    const QuadTable q(quad);
    const V3 up{0, 0, 1};
    const float pi = shading::kPi;
    const auto heuristic = [](float a, float b) { return a * a / (a * a + b * b); };
    constexpr std::uint32_t kSamples = 40000;
    for (const V3 p : {V3{0, 0, 0.9f}, V3{0.95f, 0.9f, 0.85f}, V3{1.6f, 0.3f, 0.4f}, V3{0.2f, -0.4f, 0.2f}}) {
        const double expected = polygonIrradiance(quad, p, up);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        double light = 0, light2 = 0, scattered = 0, scattered2 = 0, byArea = 0, byArea2 = 0;
        for (std::uint32_t k = 0; k < kSamples; ++k) {
            const EmitterSample s = sampleEmitter(q.table, p, unit(rng), unit(rng), unit(rng), unit(rng));
            double fl = 0;
            if (s.valid) {
                const LightTerms l = termsOf(s, p, up, q.table.areaPdf());
                if (l.lit()) fl = l.cosR / l.density * heuristic(l.density, l.cosR / pi);
            }
            light += fl, light2 += fl * fl;
            // A cosine-distributed ray, and the quad's triangle it meets.
            const float r = std::sqrt(unit(rng)), phi = 2 * pi * unit(rng);
            const V3 w{r * std::cos(phi), r * std::sin(phi), std::sqrt(std::fmax(0.0f, 1 - r * r))};
            double fs = 0, fa = 0;
            for (std::uint32_t i = 1; i <= 2; ++i) {
                const Record rec = q.table.record(i);
                const V3 v0 = shading::load3(rec.vertex0), e1 = shading::load3(rec.edge1), e2 = shading::load3(rec.edge2);
                const V3 pv = shading::cross(w, e2), tv = p - v0, qv = shading::cross(tv, e1);
                const float det = shading::dot(e1, pv), b1 = shading::dot(tv, pv) / det, b2 = shading::dot(w, qv) / det;
                const float t = shading::dot(e2, qv) / det;
                const V3 normal = shading::normalize(shading::cross(e1, e2));
                const float cosL = -shading::dot(w, normal), pb = w.z / pi;
                if (!(t > 0) || b1 < 0 || b2 < 0 || b1 + b2 > 1 || !(cosL > 0)) continue;
                const float area = 0.5f * shading::length(shading::cross(e1, e2));
                const float pl = q.table.areaPdf() * emitterPerArea(p, v0, e1, e2, area, t, cosL);
                fs = pi * heuristic(pb, pl);
                fa = pi * heuristic(pb, q.table.areaPdf() * t * t / cosL);
            }
            scattered += fs, scattered2 += fs * fs, byArea += fa, byArea2 += fa * fa;
        }
        const auto se = [&](double sum, double sum2) { return std::sqrt((sum2 / kSamples - std::pow(sum / kSamples, 2)) / kSamples); };
        const double sum = (light + scattered) / kSamples, sumSe = std::hypot(se(light, light2), se(scattered, scattered2));
        const double mismatched = (light + byArea) / kSamples, mismatchedSe = std::hypot(se(light, light2), se(byArea, byArea2));
        std::printf("p=(%g,%g,%g): expected=%.6g both=%.6g±%.2g area_at_hits=%.6g±%.2g\n", p.x, p.y, p.z, expected, sum, sumSe,
                    mismatched, mismatchedSe);
        EXPECT_NEAR(sum, expected, 4 * sumSe + 1e-4 * expected);
        EXPECT_GT(std::fabs(mismatched - expected), 6 * mismatchedSe);
    }
}

TEST(EmitterSolidAngle, DegenerateAndBackFacingTrianglesKeepTheirArea) {
    // Seen from behind, from its plane, or with no area, a triangle is never placed in its
    // solid angle; a long sliver seen from its side subtends too little.
    const V3 v0{0, 0, 0}, e1{1, 0, 0}, e2{0, 1, 0};
    SphericalTriangle st;
    EXPECT_TRUE(bySolidAngle(V3{0.2f, 0.2f, 0.5f}, v0, e1, e2, st));
    EXPECT_GT(st.omega, 0.5f);
    EXPECT_FALSE(bySolidAngle(V3{0.2f, 0.2f, -0.5f}, v0, e1, e2, st));  // behind
    EXPECT_FALSE(bySolidAngle(V3{0.2f, 0.2f, 0}, v0, e1, e2, st));      // in its plane
    EXPECT_FALSE(bySolidAngle(V3{2, 0.2f, 1e-3f}, v0, e1, e2, st));     // edge-on
    EXPECT_FALSE(bySolidAngle(V3{0.2f, 0.2f, 0.5f}, v0, e1, e1, st));   // no area
    EXPECT_FALSE(bySolidAngle(V3{0.5f, 0.3f, 0.05f}, v0, V3{1, 0, 0}, V3{0.5f, 1e-4f, 0}, st));  // sliver
}

}  // namespace
