// The caustic photon pass's host side: setup rows against a Python writer, the budget and
// radius, sources and spheres, material classes, window panes, the renderer's generator
// and frame lines and a caustic kernel folder that lacks the caustic kernels.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/records/studio_project.h"
#include "kernels/path/trace_layout.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame_test_support.h"
#include "renderer/passes/caustic_setup.h"
#include "renderer/scene_build_test_support.h"
#include "support/peer_tools.h"

namespace {
using namespace caustics;
using frame_test::kernelFolder;

float floatAt(const SetupRows& r, std::uint64_t row, int word) {
    float f;
    std::memcpy(&f, &r.words[row * 4 + word], 4);
    return f;
}

struct Case {
    std::vector<std::array<float, 4>> spheres;
    std::vector<std::array<float, 6>> sources;  // kind, light, power, x, y, z
    std::uint32_t photons, sample, frame;
    std::vector<std::uint8_t> materials, instances;
};

CausticSetup setupOf(const Case& c) {
    CausticSetup s;
    for (const auto& k : c.spheres) s.spheres.push_back({{k[0], k[1], k[2]}, k[3]});
    for (const auto& q : c.sources) {
        CausticSource src;
        src.kind = static_cast<std::uint32_t>(q[0]);
        src.lightIndex = static_cast<std::uint32_t>(q[1]);
        src.power = q[2];
        for (int i = 0; i < 3; ++i) src.position[i] = q[3 + i];
        s.sources.push_back(src);
    }
    s.photons = c.photons;
    s.sampleIndex = c.sample;
    s.frameCounter = c.frame;
    s.sceneCentre[0] = 1.5f, s.sceneCentre[1] = -2, s.sceneCentre[2] = 0.25f;
    s.sceneRadius = 7.5f;
    s.materialFlags = &c.materials;
    s.instanceKinds = &c.instances;
    return s;
}

std::string pythonRows(const Case& c) {
    nlohmann::json j;
    j["spheres"] = c.spheres;
    nlohmann::json sources = nlohmann::json::array();
    for (const auto& q : c.sources)
        sources.push_back({static_cast<int>(q[0]), static_cast<int>(q[1]), std::isfinite(q[2]) ? nlohmann::json(q[2]) : nlohmann::json(), q[3], q[4], q[5]});
    j["sources"] = sources;
    j["photons"] = c.photons;
    j["sample"] = c.sample;
    j["frame"] = c.frame;
    j["centre"] = {1.5f, -2.0f, 0.25f};
    j["radius"] = 7.5f;
    j["constant"] = 0.25f;
    j["materials"] = c.materials;
    j["instances"] = c.instances;
    return peers::python("import sys; sys.path.insert(0, sys.argv[1]); import caustic_setup_writer as w, json; "
                         "sys.stdout.write(w.build(json.loads(sys.argv[2])).hex())",
                         {std::string(HALCYTE_SOURCE_DIR) + "/tests/renderer", j.dump()});
}

std::string hexOf(const std::vector<std::uint32_t>& words) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* b = reinterpret_cast<const std::uint8_t*>(words.data());
    for (std::size_t i = 0; i < words.size() * 4; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

TEST(CausticSetup, RowsEqualThePythonWritersByteForByte) {
    std::vector<Case> cases;
    cases.push_back({{{0, 0, 1.5f, 1.7f}}, {{0, 0, 11.4f, 0, 0, 0}}, 131072, 1, 7, {0, 1, 2}, {0, 1}});
    // 35 spheres (32 used), 20 sources: positional ones inside and outside spheres,
    // directional ones, one without power and one not finite; 130 materials, 70 instances.
    Case big{{}, {}, 524288, 64, 123456, {}, {}};
    for (int k = 0; k < 35; ++k) big.spheres.push_back({float(k % 7), float(k / 7) * 0.5f, 0.1f * k, 0.05f + 0.01f * k});
    for (int s = 0; s < 20; ++s)
        big.sources.push_back({float(s % 3 == 2 ? 2 : 1), float(s), s == 4 ? 0.0f : 0.5f + s, float(s % 5), 1.0f, 2.0f - s});
    big.sources.push_back({1, 30, std::nanf(""), 0, 0, 0});
    for (int i = 0; i < 130; ++i) big.materials.push_back(static_cast<std::uint8_t>(i % 3));
    for (int i = 0; i < 70; ++i) big.instances.push_back(static_cast<std::uint8_t>(i % 2 ? 3 : 1));
    cases.push_back(big);
    cases.push_back({{}, {{0, 0, 3, 0, 0, 0}}, 262144, 3, 1, {0, 1}, {}});  // no spheres: inactive
    for (const Case& c : cases) {
        const SetupRows rows = buildCausticSetup(setupOf(c));
        EXPECT_EQ(hexOf(rows.words), pythonRows(c)) << c.spheres.size() << " spheres";
    }
    const SetupRows rows = buildCausticSetup(setupOf(big));
    // The heaviest 16 of the 19 that give light; the instance codes follow the three rows of
    // the 130 materials' codes.
    EXPECT_EQ(rows.sourceCount, 16u);
    EXPECT_EQ(rows.sphereCount, 32u);
    EXPECT_EQ(rows.rowCount(), 200u + 3 + 2);
    EXPECT_EQ(rows.words[6 * 4 + 2], 203u);
    EXPECT_EQ(floatAt(rows, 8 + 15, 2), 2.0f);
    EXPECT_TRUE(rows.active);
    const SetupRows idle = buildCausticSetup(setupOf(cases[2]));
    EXPECT_FALSE(idle.active);
    EXPECT_EQ(idle.words[3], 0u);
}

TEST(CausticSetup, BudgetRadiusAndSourceCoverage) {
    for (auto [quality, photons] : {std::pair{-1, 131072u}, {0, 131072u}, {1, 262144u}, {2, 524288u}, {5, 524288u}})
        EXPECT_EQ(photonBudget(quality), photons) << quality;
    EXPECT_FLOAT_EQ(static_cast<float>(photonRadius(1)), 0.0005f);
    EXPECT_FLOAT_EQ(static_cast<float>(photonRadius(0)), 0.0005f);
    EXPECT_FLOAT_EQ(static_cast<float>(photonRadius(64)), 0.00025f);
    // A light inside sphere 0 covers 4 pi of it; sphere 1 far away covers a sliver, so
    // sphere 0 takes 0.5 (nearly all) + 0.25 of that source's photons.
    Case c{{{0, 0, 0, 1}, {100, 0, 0, 1}}, {{1, 0, 1, 0.5f, 0, 0}}, 131072, 1, 0, {}, {}};
    const SetupRows rows = buildCausticSetup(setupOf(c));
    const double far = 2 * 3.14159265358979 * (1 - std::sqrt(1 - 1.0 / (99.5 * 99.5)));
    EXPECT_NEAR(floatAt(rows, 56, 0), 0.5 * 4 * 3.14159265358979 / (4 * 3.14159265358979 + far) + 0.25, 1e-6);
    EXPECT_EQ(floatAt(rows, 56, 1), 1.0f);
}

TEST(CausticSetup, MortonGroupsMoreThan32Boxes) {
    std::vector<Aabb> boxes;
    for (int i = 0; i < 33; ++i) {
        Aabb b;
        for (int a = 0; a < 3; ++a) b.min[a] = b.max[a] = 0;
        b.min[0] = float(i), b.max[0] = float(i) + 0.5f;
        boxes.push_back(b);
    }
    const auto grouped = causticBoundingSpheres(boxes);
    ASSERT_EQ(grouped.size(), 32u);
    // Positions 0..31 on a line: group g holds floor(33 g / 32) .. floor(33 (g + 1) / 32) - 1,
    // so group 31 holds boxes 31 and 32 and every other group one box.
    EXPECT_FLOAT_EQ(grouped[0].centre[0], 0.25f);
    EXPECT_FLOAT_EQ(grouped[31].centre[0], 31.75f);
    EXPECT_FLOAT_EQ(grouped[31].radius, 0.75f);
    boxes.pop_back();
    const auto single = causticBoundingSpheres(boxes);
    ASSERT_EQ(single.size(), 32u);
    EXPECT_FLOAT_EQ(single[5].centre[0], 5.25f);
    EXPECT_FLOAT_EQ(single[5].radius, 0.25f);
    boxes.resize(1);
    boxes[0].max[0] = boxes[0].min[0];
    EXPECT_FLOAT_EQ(causticBoundingSpheres(boxes)[0].radius, 0.005f);  // a point still has a sphere
}

TEST(CausticSetup, MaterialClassesMeshFlagsAndWindowPanes) {
    // Rows: 0 default, 1 plain, 2 emissive with host flag 1, 3 mirror (word 24 bit 6),
    // 4 shiny reflection (word 24 low bits 1, colour 0.6), 5 a program with the water bit.
    std::vector<std::uint32_t> words(6 * 28 + 8, 0u);
    words[2 * 28 + 7] = 1;
    words[3 * 28 + 24] = 0x40;
    words[4 * 28 + 24] = 1;
    const float shiny = 0.6f;
    std::memcpy(&words[4 * 28 + 21], &shiny, 4);
    words[5 * 28 + 24] = (std::uint32_t(6 * 28 / 4) << 10) | 0;
    words[6 * 28] = 0x200000u | 0x200u;  // the program's flags: water, bit 9
    const std::vector<std::uint8_t> host{0, 0, 1, 0, 0, 2};
    std::vector<std::uint8_t> classes(6);
    for (int j = 1; j < 6; ++j) classes[j] = materialClass(words, j, host[j]);
    EXPECT_EQ(classes[1], kClassOpaqueGlass);
    EXPECT_EQ(classes[2], kClassExcluded);  // emissive: never a caster, whatever the host says
    EXPECT_EQ(classes[3], kClassOpaqueGlass | kClassMirror);
    EXPECT_EQ(classes[4], kClassOpaqueGlass | kClassShinyReflection);
    EXPECT_EQ(classes[5], kClassExcluded);  // host flag 2
    EXPECT_EQ(materialClass(words, 5, 0), kClassWater);

    const std::uint32_t glass = 0x10000000u, metal = 0x20000000u;
    auto flagsOf = [&](std::vector<std::uint32_t> layers, std::vector<std::uint32_t>* list = nullptr) {
        std::vector<std::uint32_t> faces;
        for (std::uint32_t l : layers) faces.insert(faces.end(), {0u, 0u, 0u, l});
        std::vector<std::uint32_t> glassList;
        const std::uint8_t f = meshBaseFlags(faces, 0, layers.size() + 3, classes, glassList);  // stops at the table's end
        if (list) *list = glassList;
        return f;
    };
    std::vector<std::uint32_t> list;
    EXPECT_EQ(flagsOf({glass | 1, glass | 4, glass | 1}, &list), kMeshGlass);
    EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(flagsOf({glass | 0x08000000u | 1}), 0);         // glass with the diffuse-only bit
    EXPECT_EQ(flagsOf({3}), kMeshMirror);
    EXPECT_EQ(flagsOf({metal | (63u << 16) | 4}), kMeshMirror);  // coverage 63/255 <= 0.25
    EXPECT_EQ(flagsOf({metal | (64u << 16) | 4}), 0);
    EXPECT_EQ(flagsOf({2, 5}), 0);                             // excluded rows are ignored
    EXPECT_EQ(flagsOf({glass | 9}, &list), 0);                 // a row beyond the table has class 0
    EXPECT_EQ(list, (std::vector<std::uint32_t>{9}));         // but is a glass material of the mesh
    EXPECT_EQ(generatorFlags(kMeshGlass, {5}, {0, 0, 0, 0, 0, 1}), kMeshGlass | kMeshWater);

    // A 1 x 2 x 0.01 pane standing upright is a thin vertical slab; the same lying flat is not.
    Aabb pane;
    pane.min[0] = pane.min[1] = pane.min[2] = 0;
    pane.max[0] = 1, pane.max[1] = 0.01f, pane.max[2] = 2;
    const float upright[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float flat[12] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0};
    EXPECT_EQ(instanceKind(upright, pane), kInstanceThinSlab);
    EXPECT_EQ(instanceKind(flat, pane), kInstanceOrdinary);
    EXPECT_FALSE(isGenerator(kMeshGlass, kInstanceThinSlab));
    EXPECT_TRUE(isGenerator(kMeshGlass | kMeshHostCaster, kInstanceThinSlab));
    EXPECT_TRUE(isGenerator(kMeshGlass, kInstanceOrdinary));
}

// A glass ball over a plane, overhead sun.
std::unique_ptr<Asset> ballScene() {
    tiny_scene::Builder s;
    const std::uint32_t ball = frame_test::addSphere(s, 1.0f, 8, 16);
    Asset& a = s.asset();
    for (std::uint32_t t = 0; t < a.meshes[ball].triangleCount; ++t) a.faceRecords[4 * t + 3] = trace_layout::kFaceGlass | 1u;
    frame_test::place(s, frame_test::addSquare(s, 4), {0, 0, 0});
    frame_test::place(s, ball, {0, 0, 1.5f});
    return s.take();
}

LightingSettings sunSettings() {
    LightingSettings settings = frame_test::verticalFov(40, 16, 16);
    settings[lighting::word::skyMode] = 1;
    settings[lighting::word::sunElevation] = 80;
    return settings;
}

TEST(CausticSetup, TheRendererLogsGeneratorsAndFramesAndRestartsOnSettings) {
    scene_build_test::LogCapture log;
    const auto scene = ballScene();
    Renderer r(0, *scene, kernelFolder() / "ray.dxil", 16, 16);
    // The view rests on a clock that never moves: on the wall clock a rest of 1.5 s switches
    // to the final depth and restarts, which a loaded machine reaches within a few frames.
    r.setClock([t = std::chrono::steady_clock::now()] { return t; });
    EXPECT_EQ(log.last("CAUSTICS scene"), "CAUSTICS scene generator meshes=1 of 2 host flags=0");
    const CameraState camera = frame_test::explicitCamera({0, -6, 3}, {0, 1, -0.4f}, {0, 0, 1});
    LightingSettings settings = sunSettings();
    EXPECT_FALSE(r.causticsWanted());  // off by default
    setCausticsSettings({true, 1});
    ASSERT_TRUE(r.ensureCausticKernels(true));
    r.draw(camera, {0, 0, 0}, settings);
    r.draw(camera, {0, 0, 0}, settings);
    EXPECT_EQ(log.count("CAUSTICS frame"), 1u);
    EXPECT_EQ(log.last("CAUSTICS frame"), "CAUSTICS frame active=1 photons=262144 sources=1 spheres=1 generators=1 levels=0x40");
    const AccumulationState& acc = r.frameState().accumulation;
    r.draw(camera, {0, 0, 0}, settings);
    EXPECT_EQ(acc.sampleCount, 3u);
    setCausticsSettings({true, 2});  // a new quality restarts
    r.draw(camera, {0, 0, 0}, settings);
    EXPECT_EQ(acc.lastRestartReason, "caustics");
    EXPECT_EQ(acc.sampleCount, 1u);
    r.draw(camera, {0, 0, 0}, settings);
    r.draw(camera, {0, 0, 0}, settings);
    setCausticsSettings({false, 0});  // and so does switching them off
    r.draw(camera, {0, 0, 0}, settings);
    EXPECT_EQ(acc.sampleCount, 1u);
    EXPECT_FALSE(r.causticState().activeLastFrame);
    // The same water flags twice: the second call changes nothing.
    std::vector<std::uint8_t> water(r.causticState().waterFlags.size(), 0);
    water.back() = 1;
    EXPECT_TRUE(r.setCausticLayerFlags(water));
    EXPECT_FALSE(r.setCausticLayerFlags(water));
}

TEST(CausticSetup, MissingCausticKernelsAreReportedOnceAndTheFrameGoesOn) {
    static const std::filesystem::path folder = frame_test::kernelFolderWithout("caustics", {"-caus"});
    const auto scene = ballScene();
    Renderer r(0, *scene, folder / "ray.dxil", 16, 16);
    const CameraState camera = frame_test::explicitCamera({0, -6, 3}, {0, 1, -0.4f}, {0, 0, 1});
    // Without caustic kernels the frames take the sampler's kernels, which compile in the
    // background once earlier renderers of this process have started the warm-up service:
    // their arrival part way would restart the image. The legacy stream needs no kernel.
    const int samplerWas = samplerMode();
    setSamplerMode(0);
    setCausticsSettings({true, 0});
    testing::internal::CaptureStderr();
    for (int k = 0; k < 3; ++k) r.draw(camera, {0, 0, 0}, sunSettings());
    const std::string errors = testing::internal::GetCapturedStderr();
    setCausticsSettings({false, 0});
    setSamplerMode(samplerWas);
    const std::string line = "CAUSTICS kernels missing (" + (folder / "ray-ld-caus.dxil").string() + "): caustics are not rendered";
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_EQ(errors.find("CAUSTICS kernels missing", errors.find(line) + 1), std::string::npos);  // once
    EXPECT_FALSE(r.causticState().activeLastFrame);
    EXPECT_TRUE(r.frameState().results.kernelSetMissing);
    EXPECT_EQ(r.frameState().accumulation.sampleCount, 3u);  // the frames went on accumulating
}

}  // namespace
