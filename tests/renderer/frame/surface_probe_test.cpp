// The surface probe: skip ranges, hits on an analytic sphere with their normals, and the
// missing kernel file.
#include <gtest/gtest.h>

#include "renderer/frame/surface_probe.h"
#include "renderer/frame_test_support.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;
namespace fs = std::filesystem;

TEST(SurfaceProbe, SkipRangesMergeAndStayWithinSixtyFour) {
    EXPECT_EQ(mergeSkipRanges({{10, 5}, {12, 10}, {30, 0}}), (std::vector<SkipRange>{{10, 12}}));
    EXPECT_EQ(mergeSkipRanges({{20, 2}, {10, 10}}), (std::vector<SkipRange>{{10, 12}}));  // touching ranges join
    std::vector<SkipRange> many;
    for (std::uint32_t i = 0; i < 65; ++i) many.push_back({i * 10, 2});
    many[3].first = 29;  // the third and the fourth now have the smallest gap (7)
    const auto merged = mergeSkipRanges(many);
    ASSERT_EQ(merged.size(), 64u);
    EXPECT_EQ(merged[2], (SkipRange{20, 11}));  // spans to the end of the old fourth
    EXPECT_EQ(merged[3], (SkipRange{40, 2}));
    // The constants: a maximum distance of 0 is sent as 0.001.
    const float origin[3] = {0, 0, 0}, direction[3] = {1, 0, 0};
    EXPECT_EQ(probeConstants(origin, direction, 0, {}).maxDistance, 0.001f);
}

TEST(SurfaceProbe, ItHitsTheSphereSkipsWhatItIsToldAndRejectsBadInput) {
    const Vec3f centre{0, 5, 1};
    Renderer r(0, *markerScene(centre, 1.0f), kernelFolder() / "ray.dxil", 16, 16);
    struct Case {
        Vec3f origin, direction;
        std::vector<SkipRange> skip;
        float maxDistance;
        bool hit;
        std::uint32_t instance;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 2, 0}, {}, 5000, true, 0},             // straight at the sphere's centre
        {{0.5f, 0, 1.3f}, {0, 1, 0}, {}, 5000, true, 0},       // off the axis
        {{0, 5, 8}, {0, 0, -1}, {{0, 1}}, 5000, true, 1},      // the sphere skipped: the ground below
        {{0, 5, 8}, {0, 0, -1}, {}, 3, false, 0},              // beyond the maximum distance
        {{0, 0, 1}, {0, 0, 0}, {}, 5000, false, 0},            // a zero direction
    };
    for (const Case& c : cases) {
        const SurfaceProbeHit hit = r.castSurfaceProbe(c.origin, c.direction, c.skip, c.maxDistance);
        ASSERT_EQ(hit.hit, c.hit) << c.origin.x << " " << c.origin.z;
        if (!hit.hit) continue;
        EXPECT_EQ(hit.instance, c.instance);
        const Vec3f p{hit.position[0], hit.position[1], hit.position[2]};
        const Vec3f n{hit.normal[0], hit.normal[1], hit.normal[2]};
        EXPECT_NEAR(vec3::length(p - c.origin), hit.distance, 1e-4f);
        if (c.instance == 0) {
            // On the (tessellated) sphere, its normal pointing out of it.
            EXPECT_NEAR(vec3::length(p - centre), 1.0f, 0.005f);
            EXPECT_GT(vec3::dot(n, vec3::normalize(p - centre)), 0.99f);
        } else {
            EXPECT_NEAR(p.z, -10.0f, 1e-4f);
            EXPECT_NEAR(n.z, 1.0f, 1e-4f);
        }
        EXPECT_GT(hit.elapsed, 0.0);
    }
    EXPECT_EQ(r.castSurfaceProbe({std::nanf(""), 0, 0}, {0, 1, 0}, {}, 10).elapsed, 0.0);

    const fs::path folder = test_support::freshFolder("probe-missing-kernel");
    fs::copy(kernelFolder(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(folder / "gizmo-pick.dxil");
    Renderer missing(0, *markerScene(centre, 1.0f), folder / "ray.dxil", 16, 16);
    try {
        missing.castSurfaceProbe({0, 0, 1}, {0, 1, 0}, {}, 100);
        FAIL() << "the missing kernel was not noticed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "gizmo-pick.dxil is missing next to the viewer");
    }
}

}  // namespace
