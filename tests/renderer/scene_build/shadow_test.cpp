// Shadow scenes: the shadow-cull modes and their lines, cut-down structures of glass faces
// only, the opaque rest of glass meshes, what the shadow-glass structure holds (checked by
// ray queries with its masks), the water switch, and structures replaced after the build.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "platform/sgpu/device.h"
#include "renderer/frame_test_support.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

constexpr std::uint32_t kGlass = 1u | 0x10000000u;  // row 1 on a glass layer

// Mesh 0 (the moving instance's) plain; mesh 1 mixed: a glass square at x 0..1 and a plain
// one at x 2..3; mesh 2 all glass. Row 1 has its shadow bit.
std::unique_ptr<Asset> glassScene() {
    tiny_scene::Builder s;
    const std::uint32_t plain = s.quad(0.5f, 0);
    const std::uint32_t mixed = s.mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0},
                                       {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    const std::uint32_t glass = s.quad(0.5f, kGlass);
    Asset& a = s.asset();
    for (int f = 0; f < 2; ++f) a.faceRecords[4 * (2 + f) + 3] = kGlass;  // the first square of mesh 1
    a.materialRows[28 + 19] |= 1u;
    s.place(plain, translation(-5, 0, -4));
    s.place(mixed, translation(0, 0, -4));
    s.place(glass, translation(6, 0.5f, -4));
    return s.take();
}

scene_rays::Hit glassQuery(Renderer& r, float x, float y, std::uint32_t mask) {
    const float origin[3] = {x, y, 0}, direction[3] = {0, 0, -1};
    return scene_rays::trace(r.emitters().glassTlas.get(), origin, direction, mask);
}

}  // namespace

TEST(SceneBuildShadow, CullModesAndTheirLines) {
    LogCapture log;
    std::unique_ptr<Asset> scene = glassScene();
    Renderer r(0, *scene, kRay, 16, 16);
    EXPECT_EQ(r.buildShadowCullScene(*scene, false, true), 0u);
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=0 requested=0");

    EXPECT_EQ(r.buildShadowCullScene(*scene, true, true), 1u);
    // The mixed mesh gets a structure of its 2 glass faces, the all-glass mesh keeps its own.
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=1 instances=2 triangles=4 original_triangles=6");
    ASSERT_EQ(r.shadowScenes().cullBlas.size(), 1u);
    EXPECT_EQ(r.shadowScenes().cullBlas[0]->name(), "shadow cull BLAS");
    EXPECT_EQ(scene_rays::structureOf(r.shadowScenes().cullBlas[0].get())->primitiveCount(), 2u);
    EXPECT_EQ(r.emitters().dependencyFlags, (std::vector<std::uint8_t>{0, 1, 1}));
    EXPECT_EQ(glassQuery(r, 0.5f, 0.5f, 0xFF).instance, 1u);
    EXPECT_FALSE(glassQuery(r, 2.5f, 0.5f, 0xFF).hit);  // the plain half is not in the shadow scene
    EXPECT_EQ(glassQuery(r, 6, 0.5f, 0xFF).instance, 2u);

    // Without face cull every glass mesh traces with its own structure.
    EXPECT_EQ(r.buildShadowCullScene(*scene, true, false), 1u);
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=1 instances=2 triangles=6 original_triangles=6");
    EXPECT_TRUE(r.shadowScenes().cullBlas.empty());
    EXPECT_TRUE(glassQuery(r, 2.5f, 0.5f, 0xFF).hit);

    // Glass under the moving instance turns shadow cull off; no glass at all finds nothing.
    std::unique_ptr<Asset> movingGlass = glassScene();
    std::swap(movingGlass->instances[0], movingGlass->instances[2]);
    Renderer m(0, *movingGlass, kRay, 16, 16);
    EXPECT_EQ(m.buildShadowCullScene(*movingGlass, true, true), 0u);
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=0 moving_glass=1");
    std::unique_ptr<Asset> clear = glassScene();
    clear->materialRows[28 + 19] = 0;
    Renderer c(0, *clear, kRay, 16, 16);
    EXPECT_EQ(c.buildShadowCullScene(*clear, true, true), 2u);
    EXPECT_EQ(log.last("SHADOW CULL"), "SHADOW CULL mode=2 instances=0");
    EXPECT_FALSE(c.emitters().glassTlas);
}

TEST(SceneBuildShadow, HiddenGlassLeavesAPlaceholderAndTheRestSitsBesideTheGlass) {
    LogCapture log;
    std::unique_ptr<Asset> scene = glassScene();
    Renderer r(0, *scene, kRay, 16, 16);
    r.buildShadowCullScene(*scene, true, true);
    r.buildOpaqueOccluderRest(*scene);
    const std::string line = log.last("OPAQUE OCCLUDER rest");
    EXPECT_EQ(line.rfind("OPAQUE OCCLUDER rest meshes=1 instances=1 uncompacted_mb=", 0), 0u) << line;
    ASSERT_EQ(r.shadowScenes().restInstances.size(), 1u);
    EXPECT_GT(r.shadowScenes().restBytes, 0u);
    // The rest holds the plain faces of the mixed mesh, its glass faces collapsed; mask 2
    // finds it where the cut-down glass structure has nothing.
    const float glassFace[3] = {0.5f, 0.5f, 1}, plainFace[3] = {2.5f, 0.5f, 1}, down[3] = {0, 0, -1};
    EXPECT_FALSE(scene_rays::trace(r.shadowScenes().restBlas[0].get(), glassFace, down).hit);
    EXPECT_TRUE(scene_rays::trace(r.shadowScenes().restBlas[0].get(), plainFace, down).hit);
    EXPECT_EQ(glassQuery(r, 2.5f, 0.5f, 2).instance, 1u);
    EXPECT_FALSE(glassQuery(r, 2.5f, 0.5f, 0xFD).hit);

    // A rest instance whose structure was replaced since is left out of the next rebuild.
    Renderer other(0, *glassScene(), kRay, 16, 16);
    r.replaceMeshBlas(1, other.blasList()[1]);
    r.rebuildShadowGlassScene();
    EXPECT_FALSE(glassQuery(r, 2.5f, 0.5f, 2).hit);

    // Every glass instance hidden: one masked placeholder.
    r.setInstanceHidden(1, true);
    r.setInstanceHidden(2, true);
    r.rebuildShadowGlassScene();
    EXPECT_EQ(scene_rays::structureOf(r.emitters().glassTlas.get())->primitiveCount(), 1u);
    EXPECT_FALSE(glassQuery(r, 6, 0.5f, 0xFF).hit);
}

TEST(SceneBuildShadow, GlassServedByItsMeshStructureFollowsAReplacement) {
    // The all-glass mesh 2 is traced through its own structure; after a live rebuild of that
    // mesh the shadow scene must take the new structure, not the freed one.
    std::unique_ptr<Asset> scene = glassScene();
    Renderer r(0, *scene, kRay, 16, 16);
    r.buildShadowCullScene(*scene, true, true);
    tiny_scene::Builder wide;
    wide.place(wide.quad(0.5f, kGlass));
    wide.place(wide.quad(2.0f, kGlass));
    Renderer other(0, wide.asset(), kRay, 16, 16);
    r.replaceMeshBlas(2, other.blasList()[1]);
    r.resetCommandList();
    r.submitAndWait();  // the old structure is released with this submission
    r.rebuildShadowGlassScene();
    EXPECT_EQ(glassQuery(r, 7.8f, 0.5f, 0xFF).instance, 2u);  // only the new, wider square reaches here
}

TEST(SceneBuildShadow, WaterShadowsSwitchTheKernelsAndBack) {
    LogCapture log;
    // Water without shadow glass: transparent shadows allowed, the ordinary kernels loaded.
    std::unique_ptr<Asset> water = glassScene();
    water->materialRows[28 + 19] = 0;
    Renderer notAllowed(0, *water, kRay, 16, 16);
    notAllowed.enableEmitterSampling(*water, false, false, true, true);
    notAllowed.applyWaterShadowPolicy(true);
    EXPECT_EQ(log.last("WATER SHADOWS"), "WATER SHADOWS viewer=1 transparent_mode=0 allowed=0");
    EXPECT_FALSE(notAllowed.waterShadows().switchPending);

    Renderer t(0, *water, kRay, 16, 16);
    t.enableEmitterSampling(*water, false, true, true, true);
    ASSERT_FALSE(t.shadow());
    const std::uint32_t shadowMode = t.emitters().shadowModeWord;
    t.applyWaterShadowPolicy(true);
    EXPECT_EQ(log.last("WATER SHADOWS"), "WATER SHADOWS viewer=1 transparent_mode=0 allowed=1");
    EXPECT_TRUE(t.waterShadows().switchPending);
    t.liveMotion().navigating = true;  // while navigating the warm-up is not awaited
    t.setWaterShadows();
    EXPECT_EQ(log.last("WATER SHADOWS"), "WATER SHADOWS switched transparent kernels on");
    EXPECT_TRUE(t.shadow());
    EXPECT_EQ(t.kernelPathOf(t.mainKernel()).filename(), "ray-shadow.dxil");
    EXPECT_EQ(t.emitters().shadowModeWord, 0u);
    EXPECT_EQ(t.emitters().transparentKernelsWord, 1u);
    EXPECT_TRUE(t.liveMotion().restartRequested);
    t.applyWaterShadowPolicy(false);
    EXPECT_FALSE(t.shadow());
    EXPECT_EQ(t.kernelPathOf(t.mainKernel()).filename(), "ray.dxil");
    EXPECT_EQ(t.emitters().shadowModeWord, shadowMode);
    EXPECT_EQ(t.emitters().transparentKernelsWord, 0u);
    EXPECT_FALSE(t.waterShadows().on);

    // Shadow glass on the transparent kernels: the structure goes, no switch is queued, and
    // it comes back when water shadows go off.
    std::unique_ptr<Asset> scene = glassScene();
    Renderer g(0, *scene, kRay, 16, 16);
    g.enableEmitterSampling(*scene, false, true, true, true);
    ASSERT_TRUE(g.shadow());
    ASSERT_TRUE(g.emitters().glassTlas);
    g.applyWaterShadowPolicy(true);
    EXPECT_EQ(log.last("SHADOW CULL off"), "SHADOW CULL off reason=viewer-water");
    EXPECT_FALSE(g.emitters().glassTlas);
    EXPECT_FALSE(g.waterShadows().switchPending);
    g.applyWaterShadowPolicy(false);
    EXPECT_TRUE(g.emitters().glassTlas);

    WaterHints hints{{3, WaterHint{std::array<float, 3>{1, 2, 3}, std::nullopt}}};
    EXPECT_TRUE(g.setWaterHints(hints));
    EXPECT_FALSE(g.setWaterHints(hints));
}

TEST(SceneBuildShadow, FramesMakeThePendingWaterSwitchAndRestartEachWay) {
    LogCapture log;
    std::unique_ptr<Asset> water = glassScene();
    water->materialRows[28 + 19] = 0;
    Renderer r(0, *water, kRay, 16, 16);
    r.enableEmitterSampling(*water, false, true, true, true);
    auto frame = [&r] {
        r.draw(frame_test::explicitCamera({0, 0, 5}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, LightingSettings{});
        return r.frameState().results.accumulationRestarted;
    };
    frame();
    EXPECT_FALSE(frame());
    r.applyWaterShadowPolicy(true);
    r.liveMotion().navigating = true;  // no warm-up awaited
    // The frame switches the kernels before it traces, and the image restarts.
    EXPECT_TRUE(frame());
    EXPECT_TRUE(r.shadow());
    EXPECT_EQ(log.count("WATER SHADOWS switched transparent kernels on"), 1u);
    EXPECT_FALSE(r.liveMotion().restartRequested);
    EXPECT_FALSE(frame());
    // Back to the ordinary kernels: the next frame restarts again.
    r.applyWaterShadowPolicy(false);
    EXPECT_FALSE(r.shadow());
    EXPECT_TRUE(frame());
    EXPECT_FALSE(frame());
}

// Runs in a child with HALCYTE_OPAQUE_OCCLUDER_REST=00 (only the first character counts).
TEST(SceneBuildShadow, DISABLED_RestSwitchedOff) {
    LogCapture log;
    std::unique_ptr<Asset> scene = glassScene();
    Renderer r(0, *scene, kRay, 16, 16);
    r.buildShadowCullScene(*scene, true, true);
    r.buildOpaqueOccluderRest(*scene);
    EXPECT_EQ(log.last("OPAQUE OCCLUDER"), "OPAQUE OCCLUDER rest=off");
    EXPECT_TRUE(r.shadowScenes().restBlas.empty());
}

TEST(SceneBuildShadow, RestSwitchedOff) {
    const auto child =
        runChildTest("SceneBuildShadow.DISABLED_RestSwitchedOff", {{"HALCYTE_OPAQUE_OCCLUDER_REST", "00"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Runs in a child process: the size model's scale applies to devices created after it is set.
TEST(SceneBuildShadow, DISABLED_TheRestStaysWithinItsBudget) {
    sgpu::DeviceSettings settings;
    settings.kernelFolder = kKernels;
    settings.accelSizeScale = 200000;  // the mixed mesh's rest: about 317 MiB uncompacted
    sgpu::setDefaultDeviceSettings(settings);
    LogCapture log;
    std::unique_ptr<Asset> scene = glassScene();
    Renderer r(0, *scene, kRay, 16, 16);
    r.buildShadowCullScene(*scene, true, true);
    r.buildOpaqueOccluderRest(*scene);
    const std::string line = log.last("OPAQUE OCCLUDER rest");
    EXPECT_EQ(line.rfind("OPAQUE OCCLUDER rest meshes=0 candidates=1 uncompacted_mb=", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(" skipped=budget")) << line;
    EXPECT_TRUE(r.shadowScenes().restBlas.empty());
    EXPECT_TRUE(r.shadowScenes().restInstances.empty());
}

TEST(SceneBuildShadow, TheRestStaysWithinItsBudget) {
    const auto child = runChildTest("SceneBuildShadow.DISABLED_TheRestStaysWithinItsBudget", {});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Runs in a child with HALCYTE_OPAQUE_OCCLUDER=2 (read once per process).
TEST(SceneBuildShadow, DISABLED_TheOpaqueOccluderMasksGlassAndAddsTheRest) {
    LogCapture log;
    std::unique_ptr<Asset> scene = glassScene();
    Renderer r(0, *scene, kRay, 16, 16);
    r.enableEmitterSampling(*scene, false, true, true, true);
    EXPECT_EQ(log.last("OPAQUE OCCLUDER masks").rfind("OPAQUE OCCLUDER masks glass_instances=2 changed=2 ms=", 0), 0u)
        << log.last("OPAQUE OCCLUDER masks");
    EXPECT_EQ(log.last("OPAQUE OCCLUDER rest").rfind("OPAQUE OCCLUDER rest meshes=1 instances=1 ", 0), 0u);
    EXPECT_EQ(log.last("OPAQUE OCCLUDER on"), "OPAQUE OCCLUDER on=1");
    EXPECT_EQ(r.staticDescriptors()[1].instanceMask(), 0x80u);
    EXPECT_EQ(r.staticDescriptors()[2].instanceMask(), 0x80u);
    EXPECT_EQ(r.staticDescriptors()[0].instanceMask(), 0xFFu);
    // Glass with mask 1, the opaque rest with mask 2.
    EXPECT_TRUE(glassQuery(r, 0.5f, 0.5f, 1).hit);
    EXPECT_FALSE(glassQuery(r, 0.5f, 0.5f, 2).hit);
    EXPECT_TRUE(glassQuery(r, 2.5f, 0.5f, 2).hit);
    EXPECT_FALSE(glassQuery(r, 2.5f, 0.5f, 1).hit);
    // The scene structures see the glass under mask 0x80 only.
    const float origin[3] = {6, 0.5f, 0}, down[3] = {0, 0, -1};
    EXPECT_FALSE(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, down, 0x7F).hit);
    EXPECT_TRUE(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, down, 0x80).hit);
}

TEST(SceneBuildShadow, TheOpaqueOccluderMasksGlassAndAddsTheRest) {
    const auto child = runChildTest("SceneBuildShadow.DISABLED_TheOpaqueOccluderMasksGlassAndAddsTheRest",
                                    {{"HALCYTE_OPAQUE_OCCLUDER", "2"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
