// The scene build driver: the GGX energy table (the generated file against numpy, every
// message for crafted files, a later material without the file), the step timing lines and the cancel points (in child
// processes with the switch set), scenes without meshes, the texture sets and chunk word,
// the first top levels, bounds, and the refusal of a scene whose instance names no mesh.
#include "renderer/scene_build/ggx.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "renderer/frame_test_support.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build_test_support.h"
#include "support/peer_tools.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Sets channel c of texel t and makes the checksum right again.
std::string withTexel(std::string file, std::size_t texel, int channel, std::uint16_t bits) {
    std::memcpy(&file[16 + texel * 8 + channel * 2], &bits, 2);
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(file.data() + 16), static_cast<uInt>(file.size() - 16)));
    std::memcpy(&file[12], &crc, 4);
    return file;
}

// A scene of two quads whose row 1 asks for the GGX table when `ggx` is set.
std::unique_ptr<Asset> ggxScene(bool ggx) {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    s.place(s.quad(1), tiny_scene::translation(3, 0, -3));
    if (ggx) s.asset().materialRows[28 + 24] |= 0x20u;
    return s.take();
}

}  // namespace

TEST(SceneBuildGgx, GeneratedTableMatchesQuadratureAndItsHeader) {
    const std::string out =
        peers::python(readAll(fs::path(HALCYTE_SOURCE_DIR) / "tests/renderer/ggx_energy_check.py"),
                      {(kKernels / "ggx-energy.bin").string()});
    EXPECT_EQ(out.rfind("ok worst=", 0), 0u) << out;
    const GgxEnergyTable table = readGgxEnergyTable(kKernels / "ggx-energy.bin");
    EXPECT_EQ(table.side, 64u);
    EXPECT_EQ(table.texels.size(), 64u * 64u * 4u);
}

TEST(SceneBuildGgx, CraftedFilesGiveEachMessage) {
    const fs::path folder = test_support::freshFolder("scene-build-ggx");
    const std::string good = readAll(kKernels / "ggx-energy.bin");
    ASSERT_EQ(good.size(), 32784u);
    std::string side32 = good;
    side32[4] = 32;
    std::string crcWrong = good;
    crcWrong[100] ^= 1;
    const fs::path tenBytesPath = folder / "ten.bin";
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"side32.bin", side32, "Invalid GGX energy table header"},
        {"long.bin", good + std::string(1, '\0'), "Invalid GGX energy table checksum or length"},
        {"crc.bin", crcWrong, "Invalid GGX energy table checksum or length"},
        {"zminus.bin", withTexel(good, 17, 2, 0x8000), "Invalid GGX energy table values"},
        {"yzero.bin", withTexel(good, 4000, 1, 0x0000), "Invalid GGX energy table values"},
        {"xnan.bin", withTexel(good, 5, 0, 0x7E00), "Invalid GGX energy table values"},
        {"xzero.bin", withTexel(good, 5, 0, 0x0000), ""},
        {"ten.bin", good.substr(0, 10),
         "Incomplete scene file: " + tenBytesPath.string() +
             " (the file ends while reading the GGX energy table). The export is truncated or from an incompatible "
             "version; export the scene again."},
    };
    for (const auto& c : cases) {
        writeAll(folder / c.name, c.bytes);
        EXPECT_EQ(failure([&] { readGgxEnergyTable(folder / c.name); }), c.message) << c.name;
    }
    EXPECT_EQ(failure([&] { readGgxEnergyTable(folder / "missing.bin"); }),
              "GGX energy table is required by this material cache");
    fs::create_directory(folder / "folder.bin");
    EXPECT_EQ(failure([&] { readGgxEnergyTable(folder / "folder.bin"); }),
              "GGX energy table is required by this material cache");
    EXPECT_EQ(builtInGgxEnergyTable().texels, (std::vector<std::uint16_t>{0x0000, 0x3C00, 0x0000, 0x3C00}));
}

TEST(SceneBuildGgx, OnlyAMaterialThatAsksOpensTheFile) {
    const fs::path kernels = kernelCopy("scene-build-no-ggx");
    fs::remove(kernels / "ggx-energy.bin");
    EXPECT_NO_THROW(Renderer(0, *ggxScene(false), kernels / "ray.dxil", 16, 16));
    EXPECT_EQ(failure([&] { Renderer(0, *ggxScene(true), kernels / "ray.dxil", 16, 16); }),
              "GGX energy table is required by this material cache");
    EXPECT_NO_THROW(Renderer(0, *ggxScene(true), kRay, 16, 16));

    // A metal added after the build asks for it as well; without the file that renderer keeps
    // the built-in table and goes on drawing.
    Renderer r(0, *ggxScene(false), kernels / "ray.dxil", 16, 16);
    ViewerMaterialLayer metal;
    metal.kind = 1;
    r.setViewerMaterials({metal});
    LogCapture log;
    EXPECT_NO_THROW(frame_test::traceFrame(r));
    EXPECT_EQ(log.count("GGX TABLE unavailable reason=\"GGX energy table is required by this material cache\""), 1u);
}

// Runs in a child with HALCYTE_ASSET_TIMING=1 (read once per process).
TEST(SceneBuildDriver, DISABLED_TimingLinesAndCancelPoints) {
    LogCapture log;
    {
        Renderer r(0, *ggxScene(false), kRay, 16, 16);
    }
    std::vector<std::string> steps;
    for (const std::string& l : log.all("SCENE BUILD TIMING ")) {
        if (l.find("device+pipelines") != std::string::npos) continue;
        const std::string rest = l.substr(19);
        steps.push_back(rest.substr(0, rest.find(" ms=")));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"textures", "uploads", "opaque-flags", "blas", "bounds",
                                               "instances+caustics", "static-tlas", "top"}));
    log.clear();
    {
        Renderer r(0, *tiny_scene::Builder().take(), kRay, 16, 16);
    }
    EXPECT_EQ(log.count("SCENE BUILD TIMING textures ms="), 1u);
    EXPECT_EQ(log.count("SCENE BUILD TIMING uploads ms="), 1u);
    EXPECT_EQ(log.count("SCENE BUILD TIMING "), 3u);  // with the constructor's own line

    // A flag raised at a step's end is seen at the next cancel point: before the first
    // batch of bottom levels, or (every mesh handed over, nothing to build) after them.
    auto flag = std::make_shared<BuildCancelFlag>(0);
    setBuildCancelToken(flag);
    auto cancelAfter = [&](const std::string& step) {
        flag->store(0);
        log.setHook([&, step](const std::string& l) {
            if (l.rfind("SCENE BUILD TIMING " + step + " ", 0) == 0) flag->store(1);
        });
    };
    cancelAfter("uploads");
    EXPECT_EQ(failure([&] { Renderer(0, *ggxScene(false), kRay, 16, 16); }), "background build cancelled");
    EXPECT_EQ(log.count("BLAS COMPACTION"), 0u);

    setBuildCancelToken(nullptr);
    log.setHook(nullptr);
    setBuildHandoff(nullptr, true);
    Renderer donor(0, *ggxScene(false), kRay, 16, 16);
    setBuildHandoff(donor.offerBlasDonor(), false);
    setBuildCancelToken(flag);
    cancelAfter("opaque-flags");
    log.clear();
    EXPECT_EQ(failure([&] { Renderer(0, *ggxScene(false), kRay, 16, 16); }), "background build cancelled");
    EXPECT_EQ(log.count("BLAS HANDOFF"), 0u);  // thrown after the hand-off, before its log
    setBuildHandoff(nullptr, false);
    setBuildCancelToken(nullptr);
}

TEST(SceneBuildDriver, TimingLinesAndCancelPoints) {
    const auto child = runChildTest("SceneBuildDriver.DISABLED_TimingLinesAndCancelPoints", {{"HALCYTE_ASSET_TIMING", "1"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(SceneBuildDriver, ACancelledBuildStopsBeforeItsFirstResource) {
    LogCapture log;
    auto flag = std::make_shared<BuildCancelFlag>(1);
    setBuildCancelToken(flag);
    EXPECT_EQ(failure([&] { Renderer(0, *ggxScene(false), kRay, 16, 16); }), "background build cancelled");
    setBuildCancelToken(nullptr);
    EXPECT_EQ(log.count("RENDERER QUEUES"), 1u);
    EXPECT_EQ(log.count("STREAM START"), 0u);
}

TEST(SceneBuildDriver, AnInstanceOfAMissingMeshIsRefusedBeforeAnyUpload) {
    std::unique_ptr<Asset> scene = ggxScene(false);
    scene->instances[1].idAndMask = 0xFF000000u | 2u;  // only meshes 0 and 1 exist
    LogCapture log;
    EXPECT_EQ(failure([&] { Renderer(0, *scene, kRay, 16, 16); }), "An instance names a mesh the scene does not have");
    EXPECT_EQ(log.count("KERNEL scene features="), 0u);
}

TEST(SceneBuildDriver, ASceneWithoutMeshesWaitsForStreamedGeometry) {
    LogCapture log;
    Renderer r(0, *tiny_scene::Builder().take(), kRay, 16, 16);
    EXPECT_EQ(log.count("STREAM START layers=2"), 1u);
    EXPECT_TRUE(r.sceneBuild().streamedScene);
    // Both top levels exist over one invisible instance, so every binding is valid.
    EXPECT_NE(r.staticTlas(), nullptr);
    EXPECT_NE(r.dynamicTlas(), nullptr);
    EXPECT_TRUE(r.blasList().empty());
    EXPECT_EQ(log.count("BLAS "), 0u);
    for (const frame_test::Pixel& p : frame_test::traceFrame(r)) ASSERT_LT(p.t, 0.0f);
}

TEST(SceneBuildDriver, TextureSetsChunkWordAndFlatSurfaces) {
    LogCapture log;
    tiny_scene::Builder s;
    s.place(s.quad(1));
    Asset& a = s.asset();
    // 2049 albedo layers of 1 x 1 texel need two arrays; the one surface texel does not match.
    a.textureTexels.assign(2049, 0xFF102030u);
    Renderer r(0, a, kRay, 16, 16);
    EXPECT_EQ(log.last("TEXTURE CHUNKS"),
              "TEXTURE CHUNKS albedo_slices=2049 albedo_arrays=2 surface_arrays=2 roughness_arrays=0 (2048 slices per "
              "array)");
    EXPECT_EQ(r.sceneBuild().layerHeaders[0][3], 0x0202u);
    EXPECT_EQ(r.sceneBuild().layerHeaders[1][3], 0x0202u);
    EXPECT_EQ(r.sceneBuild().albedoLayerCount, 2049u);
    EXPECT_NE(r.sceneFeatures() & 0x2000u, 0u);
    EXPECT_NE(log.last("KERNEL scene features=").find("texture-chunks"), std::string::npos);

    // One array per set: the word stays 0 and nothing is logged.
    log.clear();
    Renderer small(0, *ggxScene(false), kRay, 16, 16);
    EXPECT_EQ(small.sceneBuild().layerHeaders[0][3], 0u);
    EXPECT_EQ(log.count("TEXTURE CHUNKS"), 0u);

    tiny_scene::Builder big;
    big.place(big.quad(1));
    big.asset().surfaceTable[0] = 2048;
    EXPECT_EQ(failure([&] { Renderer(0, big.asset(), kRay, 16, 16); }),
              "2048 texture layers need the BC texture cache (materials.k4bc), which could not be uploaded");
}

TEST(SceneBuildDriver, FirstTopLevelsBoundsAndTotals) {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(1);
    s.place(quad, tiny_scene::translation(0, 0, -5));  // the moving instance
    s.place(quad, tiny_scene::translation(4, 0, -5));
    s.asset().materialExtension = {1, 2, 3, 4};
    Renderer r(0, s.asset(), kRay, 16, 16);

    EXPECT_EQ(r.topLevel().dynamicIds, std::vector<std::uint32_t>{0});
    EXPECT_EQ(r.staticDescriptors()[1].instanceId(), 1u);  // ids are instance indices now
    EXPECT_EQ(r.instanceToMesh(), (std::vector<std::uint32_t>{0, 0}));
    const float origin[3] = {0, 0, 0}, left[3] = {0, 0, -1};
    const float right[3] = {0.62469506f, 0, -0.78086883f};  // towards (4, 0, -5)
    // The moving instance is traced through the dynamic structure only.
    EXPECT_FALSE(scene_rays::trace(r.staticTlas(), origin, left).hit);
    const scene_rays::Hit moving = scene_rays::trace(r.dynamicTlas(), origin, left);
    EXPECT_TRUE(moving.hit);
    EXPECT_EQ(moving.instance, 0u);
    EXPECT_NEAR(moving.t, 5.0f, 1e-5f);
    const scene_rays::Hit still = scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, right);
    EXPECT_EQ(still.instance, 1u);
    EXPECT_NEAR(still.t, std::sqrt(41.0f), 1e-4f);

    const SceneBuildState& b = r.sceneBuild();
    EXPECT_EQ(b.faceCount, 2u);
    EXPECT_EQ(b.vertexCount, 4u);
    EXPECT_EQ(b.materialRowCount, 2u);
    EXPECT_EQ(b.instancedTriangles, 4u);
    EXPECT_EQ(b.materialWords[0].size(), 2u * 28u + 4u);
    EXPECT_EQ(b.materialWords[1].back(), 4u);
    EXPECT_EQ(b.meshBounds, (std::vector<float>{-1, -1, 0, 1, 1, 0}));
    const float bounds[6] = {-1, -1, -5, 5, 1, -5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(b.sceneBounds[k], bounds[k]) << k;
    EXPECT_NEAR(b.sceneDiagonal, std::sqrt(40.0f), 1e-5f);
    EXPECT_EQ(r.emitters().counterEnd, 18u);

    // Alone, the moving instance leaves a masked placeholder in the static structure; a box
    // of 0.01 or less keeps the diagonal it had (none here).
    tiny_scene::Builder alone;
    alone.place(alone.mesh({0, 0, 0, 0.001f, 0, 0, 0, 0.001f, 0}, {0, 1, 2}), tiny_scene::translation(0, 0, -2));
    Renderer one(0, alone.asset(), kRay, 16, 16);
    EXPECT_EQ(scene_rays::structureOf(one.staticTlas())->primitiveCount(), 1u);
    const float towards[3] = {0.0002f, 0.0002f, -1};
    EXPECT_FALSE(scene_rays::trace(one.staticTlas(), origin, towards).hit);
    EXPECT_TRUE(scene_rays::trace(one.dynamicTlas(), origin, towards).hit);
    EXPECT_EQ(one.sceneBuild().sceneDiagonal, 0.0f);
}

TEST(SceneBuildDriver, TheScenesEnvironmentIsTheSkyCachesFirstEntry) {
    tiny_scene::Builder s;
    s.place(s.quad(1));
    s.asset().environmentTexels = {0.25f, 0.5f, 0.75f, 1, 2, 3, 4, 5};
    s.asset().environmentAlias = {1, 2, 3, 4};
    s.asset().hasEnvironmentAlias = 1;
    Renderer r(0, s.asset(), kRay, 16, 16);
    const sky::SkyState& sky = r.skyState();
    ASSERT_EQ(sky.skyCache.size(), 1u);
    EXPECT_EQ(sky.skyCache.front().key, sky::SkyKey{});
    EXPECT_EQ(sky.skyCache.front().table.get(), sky.environmentTable.get());
    EXPECT_EQ(sky.skyCache.front().alias.get(), sky.environmentAlias.get());
    EXPECT_EQ(sky.environmentSampling, 1);
    EXPECT_EQ(sky.hdriTable, s.asset().environmentTexels);
    EXPECT_EQ(sky.hdriAlias, s.asset().environmentAlias);
    EXPECT_EQ(sky.environmentTable->getDesc().width, 32u);
}
