// A batch's hit places and texture coordinates worked out over columns are each hit's
// place() and uvs() bit for bit, for any batch length, lane order, transform, degenerate
// triangle and half-float corner (subnormal, infinite, NaN), with misses in between.
#include "kernels/path/surface_places.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

using namespace path;

// Bytes are compared rather than values, so a NaN matches an identical NaN and -0 does not pass
// for +0.
bool sameBits(V3 a, V3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SurfacePlaces, EveryHitGetsThePlaceItsOwnFetchWorksOut) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-50.0f, 50.0f), unit(0.0f, 1.0f);
    for (std::uint32_t n : {1u, 16u, 37u, 64u}) {
        Hit hits[SurfacePlaces::kMax];
        SceneGeometry::Gathered gathered[SurfacePlaces::kMax];
        std::uint32_t lane[SurfacePlaces::kMax];
        // Hits 0, 1 and 2 have their records at lanes 5, 34 and 63. Hit k must therefore be paired
        // with gathered[lane[k]], and a use of gathered[k] would pick up another hit's triangle or
        // one never filled.
        for (std::uint32_t k = 0; k < n; ++k) lane[k] = (k * 29u + 5u) % SurfacePlaces::kMax;  // lanes out of order
        for (std::uint32_t k = 0; k < n; ++k) {
            Hit& h = hits[k];
            // Hits 3, 8, 13 and so on miss. They still go into compute(), so the hits after them
            // must keep their own index.
            h.t = k % 5 == 3 ? -1.0f : 1.0f;  // some rays missed
            h.u = unit(rng) * 0.5f, h.v = unit(rng) * 0.5f;
            for (float& m : h.objectToWorld) m = any(rng) * 0.1f;
            SceneGeometry::Gathered& g = gathered[lane[k]];
            for (auto& c : g.corner)
                for (float& x : c) x = any(rng);
            if (k % 7 == 2) std::memcpy(g.corner[2], g.corner[1], sizeof g.corner[1]);  // no area
            for (std::uint32_t& w : g.face.uv) w = static_cast<std::uint32_t>(rng());
            // Each word packs two half floats: 0x83FF and 0x0001 are subnormals of either sign,
            // 0x7C00 and 0xFC00 the two infinities, 0x7E01 and 0xFD00 NaNs.
            if (k % 5 == 1) g.face.uv[0] = 0x83FF0001u, g.face.uv[1] = 0x7C00FC00u, g.face.uv[2] = 0x7E01FD00u;
        }
        auto places = std::make_unique<SurfacePlaces>();
        places->compute(hits, gathered, lane, n);
        for (std::uint32_t k = 0; k < n; ++k) {
            if (!hits[k].valid()) continue;
            const SceneGeometry::Place want = SceneGeometry::place(hits[k], gathered[lane[k]]);
            const SceneGeometry::Place got = places->at(k);
            EXPECT_TRUE(sameBits(got.position, want.position)) << n << " " << k;
            EXPECT_TRUE(sameBits(got.frontNormal, want.frontNormal)) << n << " " << k;
            EXPECT_TRUE(sameBits(got.e1, want.e1) && sameBits(got.e2, want.e2)) << n << " " << k;
            EXPECT_EQ(std::memcmp(&got.len, &want.len, 4), 0) << n << " " << k;
            // Two equal corners make the edges' cross product zero, which has no direction to
            // normalise; the normal must then be +Z, not NaN.
            if (k % 7 == 2) {
                EXPECT_TRUE(sameBits(got.frontNormal, V3{0, 0, 1}));
            }
            const SceneGeometry::Uvs wantUvs = SceneGeometry::uvs(gathered[lane[k]].face, hits[k].u, hits[k].v);
            const SceneGeometry::Uvs gotUvs = places->uvsAt(k);
            EXPECT_EQ(std::memcmp(&gotUvs, &wantUvs, sizeof gotUvs), 0) << n << " " << k;
        }
    }
}

}  // namespace
