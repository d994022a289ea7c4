// The emitter diagnostics counters the trace kernels fill when the emitter header asks for
// them: a room lit by a ceiling emitter, a point light and a directional light outside,
// with an opaque block and a tinting glass pane under the emitter. The counts are non-zero
// and add up, the blockers are named by their rows, counting changes no pixel, and
// excluded emission is never sampled.
#include <gtest/gtest.h>

#include "kernels/path/frame_setup.h"
#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;
namespace ll = light_layout;

constexpr std::uint32_t kBlockRow = 2, kGlassRow = 3;

// Named counters (file order) and one light kind's shadow statistics.
struct Counts {
    std::vector<std::uint32_t> words;
    std::uint32_t named(std::uint32_t k) const { return words[k]; }
    std::uint32_t stat(std::uint32_t kind, std::uint32_t field) const {
        return words[ll::kShadowStatsStart + kind * ll::kShadowStatFields + field];
    }
    std::uint32_t layer(std::uint32_t row) const { return words[ll::kBlockedByLayerStart + row]; }
};
enum Named : std::uint32_t { kAttempts, kGeometric, kSupported, kNonzero, kVisible, kBlocked, kBlockedGlass,
                             kBlockedOpaque, kNotFound, kCrossedGlass, kLimit, kSuppressedEmitter, kSuppressedEnvironment };
enum Field : std::uint32_t { kRays, kWalk, kWalkOpaque, kWalkVisible, kWalkIterations, kWalkFirstOpaque, kScalarBlocked,
                             kWalkLimit };
enum Kind : std::uint32_t { kSun, kEnvironment, kLocal, kPortal, kEmitter, kOther };

class Diagnostics : public PathRender {
protected:
    Scene room() {
        Scene s;
        Mesh walls, lamp, block, pane;
        box(walls, {-2, -2, -1}, {2, 2, 2}, 0, true);
        for (auto& c : walls.faceColours) c = 0xFFBCBCBCu;
        lamp.quad({-0.6f, -0.6f, 1.95f}, {-0.6f, 0.6f, 1.95f}, {0.6f, 0.6f, 1.95f}, {0.6f, -0.6f, 1.95f}, 1);
        box(block, {-0.9f, -0.4f, 0.6f}, {-0.1f, 0.4f, 0.8f}, kBlockRow, false);
        pane.quad({0.1f, -0.6f, 0.9f}, {0.9f, -0.6f, 0.9f}, {0.9f, 0.6f, 0.9f}, {0.1f, 0.6f, 0.9f}, kGlassRow | kFaceGlass);
        s.meshes = {walls, lamp, block, pane};
        s.instances = {Instance{0}, Instance{1}, Instance{2}, Instance{3}};
        s.rows.push_back(Row{}.emission({5, 5, 5}));
        s.rows.push_back(Row{});
        s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}).shadowColour({0.3f, 0.6f, 0.9f}));
        SceneLight point;
        point.type = ll::kPoint;
        point.position = {1.2f, -1.2f, 0.5f};
        point.color = {1, 1, 1};
        point.radiance = 1;
        point.axisV = {-2, -2, 0};
        point.flags = ll::kCastsShadows;
        SceneLight outside;  // reaches nothing inside the closed room
        outside.type = ll::kDirectional;
        outside.normal = {0, 0, -1};
        outside.color = {1, 1, 1};
        outside.radiance = 3;
        outside.area = 1;
        outside.flags = ll::kCastsShadows;
        s.lights = {point, outside};
        s.width = s.height = 24;
        s.camera.eye = {0, -1.8f, 0.3f};
        s.settings[lighting::word::pathDepth] = 3;
        return s;
    }
    Counts counts() { return Counts{readBack<std::uint32_t>(diagnostics.get(), ll::kDiagnosticCounterWords)}; }
};

TEST_F(Diagnostics, CountsAreNonZeroAndAddUp) {
    Scene s = room();
    s.diagnosticsCounters = true;
    for (const char* file : {"ray.dxil", "ray-shadow-ld.dxil"}) {
        SCOPED_TRACE(file);
        const bool glassShadows = std::string(file).find("-shadow") != std::string::npos;
        build(s);
        render(file, 8);
        const Counts c = counts();
        // The funnel of an emitter sample, each step at most the one before.
        EXPECT_GT(c.named(kAttempts), 1000u);
        EXPECT_GE(c.named(kAttempts), c.named(kGeometric));
        EXPECT_GE(c.named(kGeometric), c.named(kSupported));
        EXPECT_GE(c.named(kSupported), c.named(kNonzero));
        EXPECT_EQ(c.named(kNonzero), c.named(kVisible) + c.named(kBlocked));
        EXPECT_GT(c.named(kVisible), 0u);
        EXPECT_GT(c.named(kBlocked), 0u);
        // Every blocked ray's blocker was found and named by its row.
        EXPECT_EQ(c.named(kNotFound), 0u);
        EXPECT_EQ(c.named(kBlocked), c.named(kBlockedGlass) + c.named(kBlockedOpaque));
        std::uint64_t byLayer = 0;
        for (std::uint32_t row = 0; row < s.rows.size(); ++row) byLayer += c.layer(row);
        EXPECT_EQ(byLayer, c.named(kBlocked));
        EXPECT_GT(c.layer(kBlockRow), 0u);
        EXPECT_EQ(c.layer(1), 0u);  // the lamp never blocks its own light
        EXPECT_EQ(c.named(kLimit), 0u);
        EXPECT_EQ(c.named(kSuppressedEmitter) + c.named(kSuppressedEnvironment), 0u);
        if (glassShadows) {
            // The pane tints the light that crosses it; only opaque faces block.
            EXPECT_EQ(c.named(kBlockedGlass), 0u);
            EXPECT_EQ(c.layer(kGlassRow), 0u);
            EXPECT_GT(c.named(kCrossedGlass), 0u);
        } else {
            EXPECT_GT(c.named(kBlockedGlass), 0u);
            EXPECT_EQ(c.layer(kGlassRow), c.named(kBlockedGlass));
            EXPECT_EQ(c.named(kCrossedGlass), 0u);
        }
        // Shadow statistics by light kind.
        EXPECT_EQ(c.stat(kEmitter, kRays), c.named(kVisible) + c.named(kBlocked));
        EXPECT_GT(c.stat(kLocal, kRays), 0u);
        EXPECT_GT(c.stat(kOther, kRays), 0u);
        EXPECT_EQ(c.stat(kOther, kScalarBlocked), c.stat(kOther, kRays));  // the room shuts the outside light out
        for (std::uint32_t kind : {kSun, kEnvironment, kPortal}) EXPECT_EQ(c.stat(kind, kRays), 0u) << kind;
        for (std::uint32_t kind = 0; kind < ll::kShadowStatKinds; ++kind) {
            EXPECT_EQ(c.stat(kind, kWalk), c.stat(kind, kWalkOpaque) + c.stat(kind, kWalkVisible) + c.stat(kind, kWalkLimit));
            EXPECT_GE(c.stat(kind, kRays), c.stat(kind, kWalk) + c.stat(kind, kScalarBlocked));
            EXPECT_GE(c.stat(kind, kWalkIterations), c.stat(kind, kWalk));
            EXPECT_GE(c.stat(kind, kWalkOpaque), c.stat(kind, kWalkFirstOpaque));
        }
        if (glassShadows) EXPECT_GT(c.stat(kEmitter, kWalkVisible), 0u);
        else EXPECT_EQ(c.stat(kEmitter, kWalk), 0u);
        EXPECT_EQ(c.words[ll::kOccluderAnsweredZero] + c.words[ll::kOccluderWalkGotThrough], 0u);
    }
}

TEST_F(Diagnostics, CountingChangesNoPixelIsOffUnlessAskedAndSkipsExcludedEmission) {
    Scene s = room();
    s.diagnosticsCounters = true;
    build(s);
    const std::vector<float> counted = render("ray-shadow-ld.dxil", 4);
    s.diagnosticsCounters = false;
    build(s);
    const std::vector<float> plain = render("ray-shadow-ld.dxil", 4);
    EXPECT_EQ(counted, plain);
    const Counts c = counts();
    for (std::uint32_t k = 0; k < ll::kDiagnosticCounterWords; ++k) {
        if (k != kNonFiniteSamples) {
            ASSERT_EQ(c.words[k], 0u) << k;
        }
    }

    // With emission excluded (a light-select pass without the emissive group) next-event
    // estimation no longer picks the emitters; the other lights take their samples.
    s.diagnosticsCounters = true;
    s.features = path::feature::kEmissionExcluded;
    build(s);
    render("ray-shadow-ld.dxil", 4);
    const Counts excluded = counts();
    EXPECT_EQ(excluded.named(kAttempts), 0u);
    EXPECT_GT(excluded.stat(kLocal, kRays), 0u);
}

}  // namespace
