// In-place refine: a final scene of the same geometry swaps in without new geometry
// buffers (attributes kept or overwritten in place, bottom levels kept unless their
// opacity changed), the refusals with their texts, the kernel generation switch, the
// clean-up after a failed rebuild, and a GPU that does not go idle.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/gpu_buffer_io.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// Two meshes, `count` instances in a row (instance 0 moves).
std::unique_ptr<Asset> scene(std::uint32_t count = 3, std::uint32_t materialVersion = 4) {
    tiny_scene::Builder s(materialVersion);
    const std::uint32_t a = s.quad(0.25f), b = s.quad(0.4f);
    for (std::uint32_t i = 0; i < count; ++i) s.place(i % 2 ? b : a, translation(float(i), 0, -4));
    return s.take();
}

std::vector<std::uint8_t> bytesOf(Renderer& r, sgpu::Resource* buffer) {
    return gpu_buffer_io::read(r, buffer, sgpu::ResourceStates::NonPixelShaderResource);
}

}  // namespace

TEST(SceneBuildRefine, TheFinalSceneKeepsGeometryAndUnchangedStructures) {
    LogCapture log;
    std::unique_ptr<Asset> preview = scene();
    Renderer r(0, *preview, kRay, 16, 16);
    sgpu::Resource* positions = r.vertexPositions();
    sgpu::Resource* colours = r.faceColours();
    const std::vector<ResourceRef> blas = r.blasList();
    const std::vector<std::uint8_t> before = bytesOf(r, colours);

    // New colours and a cut-out face on mesh 1; attributes kept.
    std::unique_ptr<Asset> final = scene();
    for (auto& c : final->faceColours) c = 0xFF0000FFu;
    final->faceRecords[4 * 3 + 3] |= 0x40000000u;
    r.refineInPlace(*final, false, true);
    EXPECT_EQ(log.last("REFINE BLAS"), "REFINE BLAS kept=1 rebuilt=1");
    EXPECT_EQ(log.last("REFINE IN PLACE").rfind("REFINE IN PLACE ms=", 0), 0u);
    EXPECT_TRUE(log.last("REFINE IN PLACE").ends_with(" meshes=2 faces=4 attributes=kept")) << log.last("REFINE IN PLACE");
    EXPECT_EQ(r.vertexPositions(), positions);
    EXPECT_EQ(r.faceColours(), colours);
    EXPECT_EQ(bytesOf(r, colours), before);
    EXPECT_EQ(r.blasList()[0].get(), blas[0].get());
    EXPECT_NE(r.blasList()[1].get(), blas[1].get());
    EXPECT_TRUE(r.blasBookkeeping().previous.empty());
    EXPECT_FALSE(r.sceneBuild().refineMode);
    EXPECT_EQ(log.count("KERNEL scene features="), 0u);  // the same materials: no new mask, no line

    // Without keeping attributes the same buffer takes the new bytes.
    r.refineInPlace(*final, false, false);
    EXPECT_TRUE(log.last("REFINE IN PLACE").ends_with(" meshes=2 faces=4")) << log.last("REFINE IN PLACE");
    EXPECT_EQ(r.faceColours(), colours);
    const std::vector<std::uint8_t> after = bytesOf(r, colours);
    ASSERT_EQ(after.size(), 16u);
    EXPECT_EQ(after[0], 0xFF);
    EXPECT_EQ(after[3], 0xFF);
    EXPECT_EQ(log.last("REFINE BLAS"), "REFINE BLAS kept=2 rebuilt=0");
}

TEST(SceneBuildRefine, GeometryThatDiffersIsRefusedWithItsDetail) {
    std::unique_ptr<Asset> built = scene(18);
    Renderer r(0, *built, kRay, 16, 16);
    std::unique_ptr<Asset> extra = scene(18);
    extra->positions.insert(extra->positions.end(), {0, 0, 0});
    EXPECT_EQ(failure([&] { r.refineInPlace(*extra, false, false); }),
              "in-place refine refused: the geometry differs (totals: meshes 2/2 instances 18/18 vertices 9/8 faces "
              "4/4 opaque 2 tree 0/0)");
    std::unique_ptr<Asset> mesh = scene(18);
    mesh->meshes[1].firstVertex = 3;
    EXPECT_EQ(failure([&] { r.refineInPlace(*mesh, false, false); }),
              "in-place refine refused: the geometry differs (mesh 1)");

    // Instance 17 moved since the build: its final transform is not the one traced now.
    r.bindInstanceTransforms({{17, {1, 0, 0, 17, 0, 1, 0, 2, 0, 0, 1, -4}}});
    const std::vector<ResourceRef> blas = r.blasList();
    EXPECT_EQ(failure([&] { r.refineInPlace(*scene(18), false, false); }),
              "in-place refine refused: the geometry differs (instance 17)");
    EXPECT_EQ(r.blasList(), blas);  // nothing changed
}

TEST(SceneBuildRefine, AnotherKernelGenerationReloadsTheKernelsUnlessWavefrontRuns) {
    LogCapture log;
    {
        Renderer wave(0, *scene(3, 4), kRay, 16, 16);
        wave.enableWavefront();
        EXPECT_EQ(failure([&] { wave.refineInPlace(*scene(3, 5), false, false); }),
                  "in-place refine refused: wavefront kernels of another generation");
    }
    Renderer r(0, *scene(3, 4), kRay, 16, 16);
    r.refineInPlace(*scene(3, 5), false, false);
    EXPECT_EQ(log.last("REFINE KERNELS"), "REFINE KERNELS oct=1 source_diffuse=0");
    EXPECT_TRUE(r.oct());
    EXPECT_EQ(r.kernelPathOf(r.mainKernel()).filename(), "ray-oct.dxil");
}

TEST(SceneBuildRefine, AFailedRebuildCleansUp) {
    const fs::path kernels = kernelCopy("scene-build-refine-failure");
    fs::remove(kernels / "ggx-energy.bin");
    Renderer r(0, *scene(), kernels / "ray.dxil", 16, 16);
    std::unique_ptr<Asset> final = scene();
    final->materialRows[28 + 24] |= 0x20u;  // asks for the GGX table the folder lacks
    auto holder = std::make_shared<int>(0);
    setBuildContextSlot(std::shared_ptr<texture_streaming::Streamer>(
        holder, reinterpret_cast<texture_streaming::Streamer*>(holder.get())));
    EXPECT_EQ(failure([&] { r.refineInPlace(*final, true, false); }),
              "GGX energy table is required by this material cache");
    EXPECT_TRUE(r.blasBookkeeping().previous.empty());
    EXPECT_FALSE(buildContextSlotFilled());
    EXPECT_FALSE(r.sceneBuild().refineMode);
}

TEST(SceneBuildRefine, AGpuThatDoesNotGoIdleRefusesTheRefineBeforeAnythingChanges) {
    LogCapture log;
    Renderer r(0, *scene(), kRay, 16, 16);
    // A clock on which every reading is three seconds later, while `fast` is set.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto fast = std::make_shared<bool>(true);
    r.setClock([clock, fast] { return *fast ? *clock += std::chrono::seconds(3) : *clock; });
    const std::vector<ResourceRef> blas = r.blasList();
    sgpu::Resource* colours = r.faceColours();
    r.device()->faults().stall = true;
    EXPECT_EQ(failure([&] { r.refineInPlace(*scene(), false, false); }),
              "in-place refine refused: the GPU did not finish the renderer's earlier work");
    r.device()->releaseStall();
    *fast = false;
    r.waitIdle();
    EXPECT_EQ(r.blasList(), blas);
    EXPECT_EQ(r.faceColours(), colours);
    EXPECT_EQ(log.count("REFINE"), 0u);
    r.refineInPlace(*scene(), false, false);  // once idle, it goes through
    EXPECT_EQ(log.count("REFINE IN PLACE"), 1u);
}

TEST(SceneBuildRefine, AStreamedSceneRefinesWithoutComparingGeometry) {
    LogCapture log;
    tiny_scene::Builder empty;
    Renderer r(0, empty.asset(), kRay, 16, 16);
    ASSERT_TRUE(r.sceneBuild().streamedScene);
    tiny_scene::Builder final;
    final.asset().materialRows.resize(3 * 28, 0u);  // the final scene's materials; the geometry is the stream's
    r.refineInPlace(final.asset(), false, false);
    EXPECT_TRUE(log.last("REFINE IN PLACE").ends_with(" meshes=0 faces=0")) << log.last("REFINE IN PLACE");
    EXPECT_EQ(log.count("REFINE BLAS"), 0u);
    EXPECT_EQ(log.count("STREAM START"), 1u);  // the stream is not started again
    EXPECT_EQ(r.sceneBuild().materialRowCount, 2u);  // as the stream started; the stream's tables set it
    EXPECT_EQ(r.sceneBuild().materialWords[0].size(), 3u * 28u);
}
