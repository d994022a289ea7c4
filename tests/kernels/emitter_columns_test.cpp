// A batch's emitter samples worked out over columns are each lane's sampleEmitter() and the
// integrator's distance, direction, cosine and density bit for bit: for tables small enough
// that the picks are counted and large enough that they are searched, triangles with no
// area and picks on the CDF's steps, shading points on either side of their faces, near
// enough to many triangles that their points are placed in the solid angle.
#include "kernels/path/emitter_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace path;
using Record = light_layout::EmitterTriangleRecord;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }
bool sameBits(V3 a, V3 b) { return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z); }

struct Table {
    std::vector<unsigned char> bytes;
    SgpuView view{};
    EmitterTable table;
    std::vector<float> cdf;  // the records' CDF values, 1-based
};

// `count` triangles, every fifth without area, their CDF over their world areas.
std::unique_ptr<Table> makeTable(std::uint32_t count, std::mt19937& rng) {
    std::uniform_real_distribution<float> any(-3.0f, 3.0f), unit(0.0f, 1.0f);
    auto t = std::make_unique<Table>();
    t->bytes.assign(std::size_t(count + 1) * sizeof(Record), 0);
    t->cdf.assign(count + 1, 0.0f);
    float total = 0;
    for (std::uint32_t i = 1; i <= count; ++i) {
        Record r{};
        for (int a = 0; a < 3; ++a) r.vertex0[a] = any(rng), r.edge1[a] = any(rng), r.edge2[a] = any(rng);
        if (i % 5 == 0) std::memcpy(r.edge2, r.edge1, sizeof r.edge1);
        for (int a = 0; a < 2; ++a) r.uv0[a] = unit(rng), r.uv1[a] = unit(rng), r.uv2[a] = unit(rng);
        r.material = 100 + i;
        total += 0.5f * shading::length(shading::cross(shading::load3(r.edge1), shading::load3(r.edge2)));
        r.cdf = total;
        t->cdf[i] = total;
        std::memcpy(t->bytes.data() + std::size_t(i) * sizeof r, &r, sizeof r);
    }
    light_layout::EmitterHeaderRecord h{};
    h.triangleCount = count;
    h.totalArea = total;
    std::memcpy(t->bytes.data(), &h, sizeof h);
    t->view.data = t->bytes.data();
    t->view.size = t->bytes.size();
    t->table.open(&t->view);
    return t;
}

TEST(EmitterColumns, EveryLaneGetsTheSampleItsOwnNextEventWorksOut) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-4.0f, 4.0f), unit(0.0f, 1.0f);
    std::uint32_t bySolid = 0, byArea = 0;
    for (std::uint32_t triangles : {1u, 2u, 7u, EmitterColumns::kCountedPicks, EmitterColumns::kCountedPicks + 1, 300u}) {
        const auto t = makeTable(triangles, rng);
        ASSERT_TRUE(t->table.usable());
        const float pdfScale = 0.5f * t->table.areaPdf();
        for (std::uint32_t n : {1u, 16u, 37u, 64u}) {
            auto c = std::make_unique<EmitterColumns>();
            V3 p[EmitterColumns::kMax];
            for (std::uint32_t k = 0; k < n; ++k) {
                // Some picks land on a CDF step exactly, where the search and the count must agree.
                const std::uint32_t step = 1 + k % triangles;
                c->up[k] = k % 4 == 1 ? t->cdf[step] / t->table.totalArea : unit(rng);
                c->paired[k] = unit(rng), c->u1[k] = unit(rng), c->u2[k] = unit(rng);
                // Every other point far below the triangles, the rest among them.
                const float spread = k % 2 ? 1.0f : 0.25f;
                c->px[k] = any(rng) * spread, c->py[k] = any(rng) * spread, c->pz[k] = any(rng) * (k % 2 ? 100.0f : 0.25f);
                const V3 normal = shading::normalize(V3{any(rng), any(rng), any(rng)});
                c->nx[k] = normal.x, c->ny[k] = normal.y, c->nz[k] = normal.z;
                const V3 dir = shading::normalize(V3{any(rng), any(rng), any(rng)});
                c->dx[k] = dir.x, c->dy[k] = dir.y, c->dz[k] = dir.z;
                // The shading point as the integrator lifts it towards the viewer.
                const V3 position{c->px[k], c->py[k], c->pz[k]};
                const bool front = shading::dot(-dir, normal) > 0;
                const V3 ng = front ? normal : -normal;
                const float scale = std::fmax(1.0f, std::fmax(std::fabs(position.x), std::fmax(std::fabs(position.y), std::fabs(position.z))));
                p[k] = position + ng * (2e-4f * scale);
            }
            c->compute(t->table, pdfScale, n);
            for (std::uint32_t k = 0; k < n; ++k) {
                const EmitterSample want = sampleEmitter(t->table, p[k], c->up[k], c->paired[k], c->u1[k], c->u2[k]);
                const EmitterColumns::Sample got = c->at(k);
                const std::string where = std::to_string(triangles) + " triangles, column " + std::to_string(k) + " of " + std::to_string(n);
                ASSERT_EQ(got.material, want.material) << where;
                EXPECT_EQ(got.valid, want.valid) << where;
                EXPECT_TRUE(sameBits(got.point, want.point)) << where;
                EXPECT_TRUE(sameBits(got.u, want.u) && sameBits(got.v, want.v)) << where;
                if (!want.valid) continue;
                EXPECT_TRUE(sameBits(got.normal, want.normal)) << where;
                const V3 toX = want.point - p[k];
                const float d2 = shading::dot(toX, toX);
                const float distance = std::sqrt(d2);
                const V3 direction = toX * (1.0f / distance);
                const float cosL = -shading::dot(direction, want.normal);
                EXPECT_TRUE(sameBits(got.toX, toX)) << where;
                EXPECT_TRUE(sameBits(got.d2, d2) && sameBits(got.distance, distance)) << where;
                EXPECT_TRUE(sameBits(got.direction, direction)) << where;
                EXPECT_TRUE(sameBits(got.cosL, cosL)) << where;
                const float lightPdf = want.areaPerSolidAngle > 0 ? pdfScale * want.areaPerSolidAngle : pdfScale * d2 / cosL;
                EXPECT_TRUE(sameBits(got.lightPdf, lightPdf)) << where;
                ++(want.areaPerSolidAngle > 0 ? bySolid : byArea);
            }
        }
    }
    EXPECT_GT(bySolid, 100u);
    EXPECT_GT(byArea, 100u);
}

}  // namespace
