// What the trace kernels write besides the beauty: non-finite samples kept out of the
// running mean and counted, the hit records and the cursor record, and bitwise the same
// images however a frame is cut into bands and regions.
#include <gtest/gtest.h>

#include <limits>

#include "path_fixture.h"

namespace {

using namespace path_test;
using namespace trace_layout;

class Outputs : public PathRender {
protected:
    // A glowing quad filling a 16 x 16 view.
    Scene glowingQuad() {
        Scene s;
        Mesh m;
        m.quad({-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}, 1);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{}.emission({1, 1, 1}));
        s.emitterSampling = false;
        s.camera.eye = {0, -2.5f, 0};
        return s;
    }
};

TEST_F(Outputs, NonFiniteSamplesNeverEnterTheRunningMeanAndAreCounted) {
    build(glowingQuad());
    const std::vector<float> before = render("ray-ld.dxil", 4);
    std::uint32_t lit = 0;
    for (std::size_t p = 0; p < before.size() / 4; ++p) lit += before[4 * p] == 1.0f;
    ASSERT_EQ(lit, 256u);
    EXPECT_EQ(diagnosticCounter(kNonFiniteSamples), 0u);

    // The same accumulation goes on while the emitter gives NaN, then infinity.
    std::vector<Row> rows = scene.rows;
    rows[1].emission({std::numeric_limits<float>::quiet_NaN(), 1, 1});
    setRows(rows);
    render("ray-ld.dxil", 2, 0, 5);
    rows[1].emission({1, std::numeric_limits<float>::infinity(), 1});
    setRows(rows);
    const std::vector<float> after = render("ray-ld.dxil", 2, 0, 7);
    EXPECT_EQ(after, before);  // every pixel kept its mean
    EXPECT_EQ(diagnosticCounter(kNonFiniteSamples), 4 * lit);
}

TEST_F(Outputs, BandsRegionsAndRunsGiveTheSameBits) {
    // A lit room: every sample of every pixel takes many decisions.
    Scene s;
    Mesh walls, ball;
    box(walls, {-2, -2, -1}, {2, 2, 2}, 0, true);
    for (auto& c : walls.faceColours) c = 0xFFBCBCBCu;
    sphere(ball, {0.3f, 0.5f, -0.4f}, 0.6f, 0, 12, 24);
    s.meshes = {walls, ball};
    s.instances = {Instance{0}, Instance{1}};
    SceneLight l;
    l.type = light_layout::kSphere;
    l.position = {0.5f, -0.5f, 1.5f};
    l.radius = 0.2f;
    l.area = 0.5f;
    l.color = {1, 1, 1};
    l.radiance = 20;
    l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections;
    s.lights.push_back(l);
    s.width = 24;
    s.height = 20;
    s.camera.eye = {0, -1.8f, 0.5f};
    s.settings[lighting::word::pathDepth] = 4;
    build(s);
    for (const char* kernel : {"ray.dxil", "ray-ld.dxil"}) {
        const std::vector<float> whole = render(kernel, 3);
        const std::vector<float> again = render(kernel, 3);
        EXPECT_EQ(whole, again) << kernel;
        EXPECT_EQ(renderBands(kernel, 3, 8), whole) << kernel;  // bands across the groups
        EXPECT_EQ(renderBands(kernel, 3, 5), whole) << kernel;  // and bands that cut groups
    }
}

TEST_F(Outputs, HitRecordsAndTheCursorRecordNameWhatThePixelsSee) {
    Scene s = glowingQuad();
    s.cursorPixel = frame_contract::packPixelCorner(7, 9);
    build(s);
    render("ray-ld.dxil", 1);
    const std::vector<frame_contract::HitRecord> records = hitRecords();
    for (const auto& r : records) {
        EXPECT_EQ(r.instance, 0u);
        EXPECT_EQ(r.word, 2u);  // row 1, plus one
        EXPECT_NEAR(r.distance, 2.5f, 1e-4f);  // along the pinhole direction: the plane's depth
    }
    const auto bytes = readBack<std::uint8_t>(hits.get(), 16 * 16 * 16 + 32);
    frame_contract::CursorRecord cursor;
    std::memcpy(&cursor, bytes.data() + frame_contract::cursorRecordOffset(16, 16), sizeof cursor);
    EXPECT_EQ(cursor.instance, 0u);
    EXPECT_EQ(cursor.ids[1], 1u);  // the hit face's material layer
    EXPECT_EQ(cursor.ids[2], 0u);
    EXPECT_NEAR(cursor.distance, 2.5f, 1e-4f);
}

TEST_F(Outputs, PathsSteppedThroughPackedStatesGiveTheSameImage) {
    // The lit room again, traced by the in-group wavefront and by the bounce step over
    // packed 76-byte path states (directions and normals quantised to 16-bit octahedra).
    Scene s;
    Mesh walls, ball;
    box(walls, {-2, -2, -1}, {2, 2, 2}, 0, true);
    for (auto& c : walls.faceColours) c = 0xFFBCBCBCu;
    sphere(ball, {0.3f, 0.5f, -0.4f}, 0.6f, 1, 12, 24);
    s.meshes = {walls, ball};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{}.reflection(kReflectionOn | kReflectionFresnel | kReflectionGlossy));
    s.layerRoughness.assign(2, {0, 0, 0, 0.4f});
    SceneLight l;
    l.type = light_layout::kSphere;
    l.position = {0.5f, -0.5f, 1.5f};
    l.radius = 0.2f;
    l.area = 0.5f;
    l.color = {1, 1, 1};
    l.radiance = 20;
    l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections;
    s.lights.push_back(l);
    s.width = 24;
    s.height = 20;
    s.camera.eye = {0, -1.8f, 0.5f};
    s.settings[lighting::word::pathDepth] = 4;
    build(s);
    const std::vector<float> inGroup = render("ray-ld.dxil", 4);
    const std::vector<float> stepped = render("test-path-step.dxil", 4);
    double a = 0, b = 0;
    std::size_t close = 0;
    for (std::size_t p = 0; p < inGroup.size() / 4; ++p) {
        a += inGroup[4 * p + 1];
        b += stepped[4 * p + 1];
        close += std::fabs(inGroup[4 * p + 1] - stepped[4 * p + 1]) <= 1e-3f * std::fmax(1.0f, inGroup[4 * p + 1]);
    }
    EXPECT_GT(a, 1.0);
    EXPECT_NEAR(a, b, 0.01 * a);
    EXPECT_GT(close, 9 * inGroup.size() / 4 / 10);
}

}  // namespace
