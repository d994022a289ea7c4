// The emitter sampling table: the area CDF's precision rules and limits called directly,
// sampling frequencies against triangle areas, and the table a renderer builds for a
// written scene (bytes, hidden instances, the transparent-shadow kernels, log, messages).
#include "renderer/lights/emitter_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "app/process/log_stream.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/renderer.h"
#include "renderer/scene_build_test_support.h"
#include "scene/asset.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

namespace {

namespace fs = std::filesystem;
using light_layout::EmitterHeaderRecord;
using light_layout::EmitterTriangleRecord;

// Value-initialisation leaves z and the other fields at zero, so the triangle lies in the plane z
// = 0 and its area is half the 2D cross product of its edges: (0,0), (1,0), (0,1) gives 0.5.
EmissiveTriangle triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
    EmissiveTriangle t{};
    const float v[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
    for (int i = 0; i < 3; ++i) {
        t.vertex[i][0] = v[i][0];
        t.vertex[i][1] = v[i][1];
    }
    return t;
}

// A visible instance at the identity.
RaytracingInstanceDesc identityInstance() {
    RaytracingInstanceDesc d{};
    d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = 1;
    // The top byte is the visibility mask and the low 24 bits are the instance ID, here 0. Tests
    // hide an instance by clearing the mask, so it must be non-zero for the triangles to be
    // counted.
    d.idAndMask = 0xFF000000u;
    return d;
}

// One instance at the identity holding `list`.
struct OneEmitter {
    EmissiveSources sources;
    std::vector<RaytracingInstanceDesc> descriptors{identityInstance()};
    explicit OneEmitter(std::vector<EmissiveTriangle> list) {
        sources.lists.push_back(std::move(list));
        // Both numbers are indices and tie list 0 to descriptor 0. A second emitter needs `lists`,
        // `instances` and `descriptors` extended together, as the sampling test does with {1, 1}.
        sources.instances.push_back({0, 0});
    }
    EmitterRecords build(double& total, double& skipped, bool live = false) const {
        return buildEmitterCdf(sources, descriptors, nullptr, live, total, &skipped);
    }
};

using scene_build_test::failure;

using LogCapture = test_support::LogCapture;

// Scene records keep floats as raw 32-bit words. Copying the bytes avoids the undefined behaviour
// of reading a float through an integer pointer; 1.0f becomes 0x3F800000.
std::uint32_t bits(float v) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// Rows: 1 glass (shadow bit), 2 emissive, 3 plain. Meshes: 0 a glass quad, 1 an emissive
// unit quad, 2 a plain quad. Instances: 0 plain (the moving one), 1 emitter scaled by 2 and
// raised, 2 emitter moved along x, 3 emitter (hidden by tests), 4 glass.
scene_writer::Scene emitterScene() {
    scene_writer::Scene s;
    for (int m = 0; m < 3; ++m) {
        scene_writer::Mesh quad;
        quad.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        // Two triangles of area 0.5 share the diagonal 0-2. An emitter scaled by s therefore adds
        // s squared to the total area: 4 for the one scaled by 2, and 1 for an unscaled one.
        quad.indices = {0, 1, 2, 0, 2, 3};
        quad.colours = {0xFFFFFFFFu, 0xFFFFFFFFu};
        s.meshes.push_back(quad);
    }
    auto place = [&](std::uint32_t mesh, std::array<float, 12> t) {
        scene_writer::Instance i;
        i.mesh = mesh;
        i.transform = t;
        s.instances.push_back(i);
    };
    place(2, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    place(1, {2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 3});
    place(1, {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0});
    place(1, {1, 0, 0, 9, 0, 1, 0, 0, 0, 0, 1, 0});
    place(0, {1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1, 0});
    s.movingInstance = 0;
    s.layerCount = 3;
    s.textureSize = 512;
    s.textureTexels.assign(512 * 512 * 3, 0xFF808080u);
    const std::uint32_t layers[3] = {1u | 0x10000000u, 2u, 3u};
    // Faces are appended mesh by mesh: 0 and 1 are glass, 2 and 3 emissive, 4 and 5 plain. A face
    // takes four words with the material last, so word 4 * f + 3 is the one tests edit to change
    // the material of face f.
    for (int m = 0; m < 3; ++m)
        for (std::uint32_t f = 0; f < 2; ++f) {
            // Corner texture coordinates as binary16 pairs: (0, 0.5), (1, 0.5), (1, 1).
            s.faceRecords.insert(s.faceRecords.end(), {0x38000000u, 0x38003C00u, 0x3C003C00u, layers[m]});
            s.normals.insert(s.normals.end(), {0, 0, 0});
        }
    s.emission.assign(4, {});
    s.emission[2] = {bits(5), bits(5), bits(5), 1};
    s.shadows.assign(4, {});
    s.shadows[1] = {bits(0.5f), bits(0.5f), bits(0.5f), 1};
    return s;
}

std::unique_ptr<Asset> loadScene(const scene_writer::Scene& scene, const std::string& name) {
    const fs::path folder = test_support::freshFolder(name);
    scene_writer::writeScene(folder, scene);
    return std::make_unique<Asset>(folder / "scene.pgr");
}

using scene_build_test::kRay;

// Reads the GPU buffer back as equal-sized records. Element 0 holds the header's bytes, so its
// triangle fields mean nothing; triangles start at element 1, and a table without emitters has
// size 1.
std::vector<EmitterTriangleRecord> tableOf(Renderer& r) {
    const auto bytes = gpu_buffer_io::read(r, r.emitters().table.get(), sgpu::ResourceStates::NonPixelShaderResource);
    std::vector<EmitterTriangleRecord> records(bytes.size() / sizeof(EmitterTriangleRecord));
    std::memcpy(records.data(), bytes.data(), bytes.size());
    return records;
}

// Needs a non-empty table and a header no larger than one triangle record, because a table without
// triangles has no bytes beyond record 0.
EmitterHeaderRecord headerOf(const std::vector<EmitterTriangleRecord>& records) {
    EmitterHeaderRecord h;
    std::memcpy(&h, &records[0], sizeof h);
    return h;
}

}  // namespace

TEST(EmitterCdf, SortedPassKeepsWhatFloat32DroppedInSceneOrder) {
    // The two halves of a 4096 m square have 8388608 m2 each and sum to 2^24, where neighbouring
    // float32 values are 2 apart. Adding 0.5 there rounds back to 2^24, so in this order the CDF
    // would not advance over the thousand small triangles that follow.
    std::vector<EmissiveTriangle> list{triangle(0, 0, 4096, 0, 4096, 4096), triangle(0, 0, 4096, 4096, 0, 4096)};
    for (int i = 0; i < 1000; ++i) list.push_back(triangle(0, 0, 1, 0, 0, 1));
    double total = 0, skipped = -1;
    const EmitterRecords records = OneEmitter(list).build(total, skipped);
    EXPECT_EQ(records.size(), 1003u);  // header and 1002 triangles
    EXPECT_EQ(total, 16777716.0);
    EXPECT_EQ(skipped, 0.0);
    // Taken smallest first, the thousand halves add up to exactly 500, then come 8389108 and
    // 16777716. The last is even, so float32 holds it exactly just above 2^24.
    EXPECT_EQ(records.back().cdf, 16777716.0f);
    EXPECT_EQ(records[1].cdf, 0.5f);  // smallest first
}

TEST(EmitterCdf, LimitsAndMessages) {
    // Three triangles of 1.5e38 m2: the sum leaves float32.
    const float leg = std::sqrt(3e38f);
    // Two of these would still fit, as 3e38 is below the float32 limit of about 3.4e38; the third
    // takes the sum to 4.5e38. The product of the legs stays finite, so the sum is refused and not
    // a single area.
    const std::vector<EmissiveTriangle> huge(3, triangle(0, 0, leg, 0, 0, leg));
    double total = 0, skipped = 0;
    EXPECT_EQ(failure([&] { OneEmitter(huge).build(total, skipped); }), "Emitter area CDF exceeds float32 precision");
    // The cross product itself overflows.
    EXPECT_EQ(failure([&] { OneEmitter({triangle(0, 0, 2e19f, 0, 0, 2e19f)}).build(total, skipped); }),
              "Invalid emissive triangle area");
    // A zero-area triangle is dropped without a word.
    const EmitterRecords degenerate = OneEmitter({triangle(0, 0, 1, 1, 2, 2), triangle(0, 0, 1, 0, 0, 1)}).build(total, skipped);
    EXPECT_EQ(degenerate.size(), 2u);

    // 1,048,576 triangles are accepted, one more is refused.
    std::vector<EmissiveTriangle> many(1048576, triangle(0, 0, 1, 0, 0, 2));
    // Legs of 1 and 2 give area 1, so the running sum stays on whole numbers below 2^24 and is
    // exact in float32. The refusal one triangle later can therefore come from the count but not
    // from precision.
    EXPECT_EQ(OneEmitter(many).build(total, skipped).size(), 1048577u);
    EXPECT_EQ(total, 1048576.0);
    many.push_back(many.back());
    EXPECT_EQ(failure([&] { OneEmitter(many).build(total, skipped); }), "Too many emissive triangles");

    // Live rebuilds raise instance transform errors; a mirror asks for Update Scene.
    OneEmitter mirrored({triangle(0, 0, 1, 0, 0, 1)});
    mirrored.descriptors[0].transform[0][0] = -1;
    EXPECT_EQ(failure([&] { mirrored.build(total, skipped); }), "Emitter sampling requires positive-orientation transforms");
    try {
        mirrored.build(total, skipped, true);
        FAIL();
    } catch (const InstanceTransformError& e) {
        EXPECT_STREQ(e.what(), "Mirrored (negative scale) emissive objects need Update Scene");
    }
    // A batch transform takes the place of the descriptor's; a hidden instance adds nothing.
    const std::vector<InstanceTransform> batch{{0, {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}};
    const EmitterRecords moved = buildEmitterCdf(mirrored.sources, mirrored.descriptors, &batch, true, total, &skipped);
    // Scaling x by 3 turns area 0.5 into 1.5 and the first edge into (3, 0, 0). The descriptor is
    // still mirrored, so a build that used it would have thrown.
    EXPECT_EQ(total, 1.5);
    EXPECT_EQ(moved[1].edge1[0], 3.0f);
    // No batch is passed to the next build, so the mirrored descriptor applies again, yet nothing
    // is thrown: a hidden instance is left out without its orientation being refused, and the
    // header remains alone.
    mirrored.descriptors[0].idAndMask = 0;
    EXPECT_EQ(mirrored.build(total, skipped).size(), 1u);
    EXPECT_EQ(total, 0.0);
}

TEST(EmitterCdf, SamplingTheCdfPicksTrianglesByArea) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> size(0.01f, 3.0f);
    std::vector<EmissiveTriangle> list;
    for (int i = 0; i < 200; ++i) list.push_back(triangle(0, 0, size(rng), 0, 0, size(rng)));
    OneEmitter emitter(list);
    emitter.sources.lists.push_back({triangle(0, 0, 2, 0, 0, 2)});
    emitter.sources.instances.push_back({1, 1});
    emitter.descriptors.push_back(identityInstance());
    // Legs 2 and 2 become 2 and 8, so the area grows from 2 to 8. Areas taken before the transform
    // would give this triangle a quarter of its weight.
    emitter.descriptors[1].transform[1][1] = 4;  // the second instance stretches its triangle
    double total = 0, skipped = 0;
    const EmitterRecords records = emitter.build(total, skipped);
    ASSERT_EQ(records.size(), 202u);

    std::vector<double> areas;
    double previous = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const EmitterTriangleRecord& r = records[i];
        EXPECT_GE(r.cdf, previous);
        // The area is worked out from the stored edges and not from CDF differences, so the
        // sampling check compares two separate parts of the record.
        const double cx = r.edge1[1] * r.edge2[2] - r.edge1[2] * r.edge2[1];
        const double cy = r.edge1[2] * r.edge2[0] - r.edge1[0] * r.edge2[2];
        const double cz = r.edge1[0] * r.edge2[1] - r.edge1[1] * r.edge2[0];
        areas.push_back(0.5 * std::sqrt(cx * cx + cy * cy + cz * cz));
        previous = r.cdf;
    }
    EXPECT_EQ(records.back().cdf, float(total));
    EXPECT_EQ(records.back().instance, 1u);
    EXPECT_FLOAT_EQ(float(areas.back()), 8.0f);

    // A kernel's pick: u x total, then the first record whose CDF exceeds it.
    constexpr int kSamples = 1000000;
    std::vector<int> hits(areas.size(), 0);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int s = 0; s < kSamples; ++s) {
        const float x = u(rng) * records.back().cdf;
        const auto it = std::upper_bound(records.begin() + 1, records.end(), x,
                                         [](float v, const EmitterTriangleRecord& r) { return v < r.cdf; });
        // Record 1 is triangle 0, hence the -1. If rounding brings x up to the last CDF value, the
        // search returns the end, and the clamp gives the sample to the last triangle instead of
        // writing past `hits`: 202 - 1 = 201 becomes 200.
        ++hits[std::min<std::size_t>(std::size_t(it - records.begin()) - 1, areas.size() - 1)];
    }
    double chi2 = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const double e = kSamples * areas[i] / total;
        chi2 += (hits[i] - e) * (hits[i] - e) / e;
    }
    const double df = double(areas.size()) - 1;
    // With 201 triangles there are 200 degrees of freedom. Chi-squared then has mean 200 and
    // standard deviation 20, so the bound is 320, six deviations above the mean.
    EXPECT_LT(chi2, df + 6 * std::sqrt(2 * df));
}

TEST(EmitterSampling, RendererBuildsTheTableOfAWrittenScene) {
    const auto asset = loadScene(emitterScene(), "emitter_scene");
    // Clears just the mask byte and keeps the ID. This comes before the renderer is constructed
    // because the table is built from the renderer's own descriptors.
    asset->instances[3].idAndMask &= 0x00FFFFFFu;  // hidden
    Renderer r(0, *asset, kRay, 16, 16);
    EXPECT_FALSE(r.emitters().setUp);
    EXPECT_EQ(headerOf(tableOf(r)).triangleCount, 0u);  // the build's placeholder

    LogCapture log;
    r.enableEmitterSampling(*asset, false, false, true, false);
    EXPECT_TRUE(r.emitters().on);
    EXPECT_TRUE(r.emitters().setUp);
    EXPECT_EQ(log.last("EMITTER NEE"), "EMITTER NEE triangles=4 total_world_area=5 skipped_area=0");
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=0 requested=0");
    EXPECT_EQ(log.last("OPAQUE OCCLUDER"), "OPAQUE OCCLUDER on=0");

    const auto records = tableOf(r);
    ASSERT_EQ(records.size(), 5u);
    const EmitterHeaderRecord h = headerOf(records);
    EXPECT_EQ(h.triangleCount, 4u);
    EXPECT_EQ(h.totalArea, 5.0f);
    EXPECT_EQ(h.shadowMode, 0u);
    EXPECT_EQ(h.transparentShadowKernels, 0u);
    EXPECT_EQ(h.diagnosticsCounters, 0u);
    // Scene order: instance 1 (scaled by 2, raised by 3), then instance 2; the hidden one is left out.
    const std::uint32_t instances[4] = {1, 1, 2, 2};
    // Running sums of world areas: two triangles of 0.5 x 4 for the scaled instance, then two of
    // 0.5. The values are exact in binary, so no tolerance is needed, and larger triangles coming
    // first shows that nothing was sorted by size.
    const float cdf[4] = {2, 4, 4.5f, 5};
    for (int i = 0; i < 4; ++i) {
        const EmitterTriangleRecord& t = records[std::size_t(i) + 1];
        EXPECT_EQ(t.instance, instances[i]);
        EXPECT_EQ(t.cdf, cdf[i]);
        EXPECT_EQ(t.material, 2u);
        EXPECT_EQ(t.face, 2u + std::uint32_t(i % 2));
        EXPECT_EQ(t.uv0[1], 0.5f);
        EXPECT_EQ(t.uv1[0], 1.0f);
        EXPECT_EQ(t.uv2[1], 1.0f);
    }
    EXPECT_EQ((std::vector<float>{records[1].vertex0[0], records[1].vertex0[2]}), (std::vector<float>{1, 3}));
    EXPECT_EQ((std::vector<float>{records[1].edge1[0], records[1].edge2[0], records[1].edge2[1]}),
              (std::vector<float>{2, 2, 2}));
    EXPECT_EQ(records[3].vertex0[0], 5.0f);
    // One entry per instance. The hidden emitter keeps its 2 although it has no triangles in the
    // table, and the glass instance stays at 0 while transparent shadows are off; the next test
    // finds 1 there.
    EXPECT_EQ(r.emitters().dependencyFlags, (std::vector<std::uint8_t>{0, 2, 2, 2, 0}));
}

TEST(EmitterSampling, TransparentShadowKernelsSwitchAndBack) {
    const auto asset = loadScene(emitterScene(), "emitter_glass_scene");
    Renderer r(0, *asset, kRay, 16, 16);
    EXPECT_EQ(r.kernelPathOf(r.mainKernel()).filename(), "ray.dxil");

    LogCapture log;
    r.enableEmitterSampling(*asset, true, true, true, false);
    EXPECT_EQ(r.kernelPathOf(r.mainKernel()).filename(), "ray-shadow.dxil");
    EXPECT_TRUE(r.shadow());
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=1 instances=1 triangles=2 original_triangles=2");
    EXPECT_TRUE(r.emitters().glassTlas);
    EXPECT_EQ(r.emitters().dependencyFlags[4], 1u);
    EmitterHeaderRecord h = headerOf(tableOf(r));
    EXPECT_EQ(h.transparentShadowKernels, 1u);
    EXPECT_EQ(h.diagnosticsCounters, 1u);
    EXPECT_EQ(h.shadowMode, 1u);

    // This second call runs on the same renderer, so the kernels, the glass structure and the
    // header all have to be switched back from the state checked above.
    r.enableEmitterSampling(*asset, false, false, true, false);
    EXPECT_EQ(r.kernelPathOf(r.mainKernel()).filename(), "ray.dxil");
    EXPECT_FALSE(r.shadow());
    EXPECT_FALSE(r.emitters().glassTlas);
    h = headerOf(tableOf(r));
    EXPECT_EQ(h.transparentShadowKernels, 0u);
    EXPECT_EQ(h.shadowMode, 0u);

    // A scene without glass keeps the ordinary kernels even when transparent shadows are asked for.
    scene_writer::Scene plain = emitterScene();
    // Words 3 and 7 are the material words of the two glass faces. Writing a bare 1 keeps material
    // row 1 and drops the shadow bit.
    plain.faceRecords[3] = 1;
    plain.faceRecords[7] = 1;
    plain.shadows.clear();
    const auto noGlass = loadScene(plain, "emitter_plain_scene");
    Renderer p(0, *noGlass, kRay, 16, 16);
    p.enableEmitterSampling(*noGlass, false, true, true, false);
    EXPECT_EQ(p.kernelPathOf(p.mainKernel()).filename(), "ray.dxil");
}

TEST(EmitterSampling, RefusedScenesLeaveThePreviousTable) {
    const auto good = loadScene(emitterScene(), "emitter_refused_good");
    Renderer r(0, *good, kRay, 16, 16);
    r.enableEmitterSampling(*good, false, false, true, false);

    struct Case {
        const char* what;
        std::function<void(scene_writer::Scene&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"alpha-cutout emitter", [](scene_writer::Scene& s) { s.faceRecords[4 * 2 + 3] |= 0x40000000u; },
         "Emitter sampling does not yet support alpha-cutout emitters"},
        {"moving emitter", [](scene_writer::Scene& s) { s.movingInstance = 1; },
         "Emitter sampling does not yet support the Live Link moving emitter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene_writer::Scene scene = emitterScene();
        c.change(scene);
        const auto asset = loadScene(scene, "emitter_refused");
        // The refused asset is not the one the renderer was built with. The refusal has to come
        // before any state is replaced, so the switch, the source list and the GPU table must
        // still describe the first scene: three emitters with two triangles each.
        EXPECT_EQ(failure([&] { r.enableEmitterSampling(*asset, false, false, true, false); }), c.message);
        EXPECT_TRUE(r.emitters().on);
        EXPECT_EQ(r.emitters().sources.instances.size(), 3u);
        EXPECT_EQ(headerOf(tableOf(r)).triangleCount, 6u);
    }

    // The transforms come from the renderer's own descriptors: a mirrored emitter refuses the
    // first enable, which leaves the build's placeholder.
    scene_writer::Scene mirroredScene = emitterScene();
    mirroredScene.instances[2].transform[0] = -1;
    const auto mirrored = loadScene(mirroredScene, "emitter_mirrored");
    Renderer m(0, *mirrored, kRay, 16, 16);
    EXPECT_EQ(failure([&] { m.enableEmitterSampling(*mirrored, false, false, true, false); }),
              "Emitter sampling requires positive-orientation transforms");
    EXPECT_FALSE(m.emitters().on);
    EXPECT_FALSE(m.emitters().setUp);
    EXPECT_EQ(headerOf(tableOf(m)).triangleCount, 0u);

    // A move the table cannot take is refused before anything moves.
    double total = 0;
    const std::vector<InstanceTransform> mirror{{2, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}};
    EXPECT_THROW(r.rebuildEmitterTable(&mirror, true, total, nullptr), InstanceTransformError);
    // Writes the header again from what the renderer holds, so a triangle count altered by the
    // refused rebuild would show up in the read that follows.
    r.uploadEmitterHeader();
    EXPECT_EQ(headerOf(tableOf(r)).triangleCount, 6u);

    // A scene without emissive faces: a header alone, sampling off.
    scene_writer::Scene dark = emitterScene();
    // The faces of mesh 1 still name material row 2, but with the emission table gone no row
    // emits. Enabling then succeeds without an error and leaves sampling off.
    dark.emission.clear();
    const auto plain = loadScene(dark, "emitter_dark");
    Renderer d(0, *plain, kRay, 16, 16);
    d.enableEmitterSampling(*plain, false, false, true, false);
    EXPECT_FALSE(d.emitters().on);
    const EmitterHeaderRecord h = headerOf(tableOf(d));
    EXPECT_EQ(h.triangleCount, 0u);
    EXPECT_EQ(h.totalArea, 0.0f);
}

TEST(EmitterSampling, SampleInteriorSamplesItsLampShade) {
    const fs::path sample = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";
    Asset asset(sample);
    Renderer r(0, asset, kRay, 16, 16);
    LogCapture log;
    r.enableEmitterSampling(asset, true, false, false, false);
    EXPECT_TRUE(r.emitters().on);
    // The shade is a 0.3 x 0.3 x 0.3 box: twelve triangles, 0.54 m2.
    EXPECT_EQ(log.last("EMITTER NEE"), "EMITTER NEE triangles=12 total_world_area=0.54 skipped_area=0");
}
