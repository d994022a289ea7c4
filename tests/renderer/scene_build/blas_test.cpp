// Bottom-level structures: batches and compaction, the switches (in a child process),
// the hand-off between renderers by mesh key, refusals, what is never offered, and the
// eviction rule of shared structures.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu/device_recovery.h"
#include "platform/sgpu/device.h"
#include "platform/sgpu/factory.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;

// `count` small meshes (a square of two triangles each, shifted so that no two are equal),
// one instance of each on a row.
std::unique_ptr<Asset> manyMeshes(std::uint32_t count) {
    tiny_scene::Builder s;
    for (std::uint32_t m = 0; m < count; ++m) {
        const float x = float(m);
        s.place(s.mesh({x, 0, 0, x + 0.5f, 0, 0, x + 0.5f, 0.5f, 0, x, 0.5f, 0}, {0, 1, 2, 0, 2, 3}),
                tiny_scene::translation(0, 0, -3));
    }
    return s.take();
}

// `count` flat grids of n x n squares side by side (mesh m spans x = 2m .. 2m + 1), one
// instance of each.
std::unique_ptr<Asset> grids(std::uint32_t count, std::uint32_t n) {
    tiny_scene::Builder s;
    for (std::uint32_t m = 0; m < count; ++m) {
        std::vector<float> positions;
        std::vector<std::uint32_t> indices;
        for (std::uint32_t y = 0; y <= n; ++y)
            for (std::uint32_t x = 0; x <= n; ++x)
                positions.insert(positions.end(), {2.0f * float(m) + float(x) / float(n), float(y) / float(n), 0});
        for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < n; ++x) {
                const std::uint32_t a = y * (n + 1) + x, b = a + n + 1;
                indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
            }
        s.place(s.mesh(positions, indices), tiny_scene::translation(0, 0, -3));
    }
    return s.take();
}

// Every mesh's own structure is where its instance is: a ray down at (x, y) of mesh m
// hits instance m at distance 3.
void expectEachMeshHit(Renderer& r, std::uint32_t count, float step, float x, float y) {
    for (std::uint32_t m = 0; m < count; ++m) {
        const float origin[3] = {step * float(m) + x, y, 0}, direction[3] = {0, 0, -1};
        const scene_rays::Hit h = scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, direction);
        EXPECT_TRUE(h.hit) << "mesh " << m << " x " << origin[0];
        EXPECT_NEAR(h.t, 3.0f, 1e-5f) << "mesh " << m;
        EXPECT_EQ(h.instance, m);
    }
}

// A renderer of `scene` built with the given donor and keys request.
std::unique_ptr<Renderer> buildWith(const Asset& scene, std::shared_ptr<BlasDonor> donor, bool keys) {
    setBuildHandoff(std::move(donor), keys);
    auto r = std::make_unique<Renderer>(0, scene, kRay, 16, 16);
    setBuildHandoff(nullptr, false);
    return r;
}

}  // namespace

TEST(SceneBuildBlas, BatchesOfSixtyFourCompactedWhenSmaller) {
    LogCapture log;
    Renderer r(0, *manyMeshes(65), kRay, 16, 16);
    EXPECT_EQ(r.sceneBuild().blasFlushes, 2u);  // after the 64th build and at the end
    ASSERT_EQ(r.blasList().size(), 65u);
    const std::string line = log.last("BLAS COMPACTION");
    EXPECT_EQ(line.rfind("BLAS COMPACTION meshes=65 before_mb=", 0), 0u) << line;
    // Every structure is either the one built or its smaller compacted copy.
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    sgpu::GeometryDesc g;
    g.triangles.indexFormat = sgpu::Format::R32_UINT;
    g.triangles.indexCount = 6;
    g.triangles.vertexCount = 4;
    sgpu::BuildRaytracingAccelerationStructureInputs in;
    in.numDescs = 1;
    in.geometryDescs = &g;
    r.device()->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    for (std::size_t m = 0; m < 65; ++m) {
        EXPECT_NE(r.blasList()[m]->accelAt(0), nullptr) << "mesh " << m << " has no structure";
        const std::string name = r.blasList()[m]->name();
        if (name == "BLAS mesh " + std::to_string(m) + " (compacted)")
            EXPECT_LT(r.blasList()[m]->getDesc().width, pre.resultDataMaxSizeInBytes);
        else
            EXPECT_EQ(name, "BLAS mesh " + std::to_string(m));
    }
    EXPECT_EQ(r.blasList()[0]->name(), "BLAS mesh 0 (compacted)");  // Embree keeps less than the size model
    expectEachMeshHit(r, 65, 1.0f, 0.3f, 0.2f);  // off the diagonal
}

TEST(SceneBuildBlas, BatchesThatRunAtOnceOnThreeQueuesEachKeepTheirMesh) {
    // Four batches: the three lists take turns on three queues, and each list's copies of its
    // previous batch open its next batch; every mesh is still hit where its instance is.
    Renderer r(0, *manyMeshes(200), kRay, 16, 16);
    EXPECT_EQ(r.sceneBuild().blasFlushes, 4u);
    ASSERT_EQ(r.blasList().size(), 200u);
    for (std::size_t m = 0; m < 200; ++m)
        EXPECT_EQ(r.blasList()[m]->name(), "BLAS mesh " + std::to_string(m) + " (compacted)");
    expectEachMeshHit(r, 200, 1.0f, 0.3f, 0.2f);
}

// Runs in a child process: the size model's scale applies to devices created after it is set.
// A square's scratch becomes 100 MiB, so batches of two hold about 264 MiB each: before a
// third batch starts, the oldest of the two in flight is waited for and its copies go alone.
TEST(SceneBuildBlas, DISABLED_LargeBatchesInFlightEachKeepTheirMesh) {
    sgpu::DeviceSettings settings;
    settings.kernelFolder = kKernels;
    settings.accelSizeScale = 100.0 * 1048576.0 / 4224.0;
    sgpu::setDefaultDeviceSettings(settings);
    const char* switched = std::getenv("HALCYTE_BLAS_COMPACTION");
    const bool compaction = !(switched && std::string(switched) == "0");
    Renderer r(0, *manyMeshes(7), kRay, 16, 16);
    EXPECT_EQ(r.sceneBuild().blasFlushes, 4u);
    ASSERT_EQ(r.blasList().size(), 7u);
    for (std::size_t m = 0; m < 7; ++m) {
        EXPECT_NE(r.blasList()[m]->accelAt(0), nullptr) << "mesh " << m;
        EXPECT_EQ(r.blasList()[m]->name(), "BLAS mesh " + std::to_string(m) + (compaction ? " (compacted)" : ""));
    }
    expectEachMeshHit(r, 7, 1.0f, 0.3f, 0.2f);
}

TEST(SceneBuildBlas, LargeBatchesInFlightEachKeepTheirMesh) {
    for (const char* compaction : {"1", "0"}) {
        const auto child = runChildTest("SceneBuildBlas.DISABLED_LargeBatchesInFlightEachKeepTheirMesh",
                                        {{"HALCYTE_BLAS_COMPACTION", compaction}});
        EXPECT_EQ(child.exitCode, 0) << compaction << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    }
}

// Runs in a child process with HALCYTE_ASSET_TIMING=1 (the size model's scale applies to
// devices created after it is set). Squares whose structures take 6.6 MiB and whose scratch 20.6 MiB: batches of twelve,
// nine of a batch's structures side by side in a shared results buffer of 64 MiB and every
// scratch a buffer of its own, so that six recorders could keep six times two such shared
// buffers and twelve scratch buffers each. They keep at most 64 MiB of shared buffers for
// their next batches, and nothing once the stage ends: the memory the stage leaves in use is
// that of its structures.
TEST(SceneBuildBlas, DISABLED_RecorderBuffersStayWithinTheirBound) {
    sgpu::DeviceSettings settings;
    settings.kernelFolder = kKernels;
    settings.accelSizeScale = 5120.0;
    sgpu::setDefaultDeviceSettings(settings);
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    ASSERT_EQ(sgpu::createFactory(nullptr, factory.put()), sgpu::hr::Ok);
    ASSERT_EQ(factory->enumAdapters(0, adapter.put()), sgpu::hr::Ok);
    auto usage = [&] {
        sgpu::QueryVideoMemoryInfo info;
        adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info);
        return info.currentUsage;
    };
    // Local memory in use when the geometry is uploaded and when the structures are built.
    std::uint64_t beforeStage = 0, afterStage = 0;
    LogCapture log;
    log.setHook([&](const std::string& line) {
        if (line.rfind("SCENE BUILD TIMING uploads", 0) == 0) beforeStage = usage();
        if (line.rfind("SCENE BUILD TIMING blas", 0) == 0) afterStage = usage();
    });
    const std::uint32_t meshes = 150;
    Renderer r(0, *manyMeshes(meshes), kRay, 16, 16);
    log.setHook(nullptr);
    EXPECT_GE(r.sceneBuild().blasFlushes, 12u);
    EXPECT_GT(r.sceneBuild().blasSpareRecorderPeak, 0u);
    EXPECT_LE(r.sceneBuild().blasSpareRecorderPeak, 64ull << 20);
    ASSERT_EQ(r.blasList().size(), meshes);
    std::uint64_t structures = 0;
    for (const auto& blas : r.blasList()) structures += r.device()->getResourceAllocationInfo(0, blas->getDesc()).sizeInBytes;
    ASSERT_GT(beforeStage, 0u);
    EXPECT_EQ(afterStage - beforeStage, structures);
    expectEachMeshHit(r, meshes, 1.0f, 0.3f, 0.2f);
}

TEST(SceneBuildBlas, RecorderBuffersStayWithinTheirBound) {
    // The build's timing lines mark where the stage begins and ends.
    const auto child = runChildTest("SceneBuildBlas.DISABLED_RecorderBuffersStayWithinTheirBound", {{"HALCYTE_ASSET_TIMING", "1"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(SceneBuildBlas, StructuresBuiltSideBySideInAGrowingSharedBufferEachKeepTheirMesh) {
    // Three grids of 3,200 triangles outgrow the first shared results buffer of 1 MiB in
    // their batch; the two built before the growth are copied out of the outgrown buffer.
    Renderer r(0, *grids(3, 40), kRay, 16, 16);
    ASSERT_EQ(r.blasList().size(), 3u);
    for (const auto& blas : r.blasList()) {
        ASSERT_NE(blas->accelAt(0), nullptr);
        EXPECT_EQ(blas->accelAt(0)->primitiveCount(), 3200u);
    }
    for (float x : {0.013f, 0.512f, 0.987f}) expectEachMeshHit(r, 3, 2.0f, x, 0.613f);  // off the grid lines
}

// Runs in a child with HALCYTE_BLAS_COMPACTION=0 and HALCYTE_BLAS_HANDOFF=0.
TEST(SceneBuildBlas, DISABLED_SwitchesOff) {
    LogCapture log;
    setBuildHandoff(nullptr, true);
    Renderer r(0, *manyMeshes(3), kRay, 16, 16);
    setBuildHandoff(nullptr, false);
    EXPECT_EQ(log.count("BLAS COMPACTION"), 0u);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(r.blasList()[m]->name(), "BLAS mesh " + std::to_string(m));
    EXPECT_EQ(r.blasBookkeeping().keys[0].flags & 0xFFu, 4u);  // PREFER_FAST_TRACE alone
    EXPECT_EQ(r.blasHandoffBytes(), 0u);
    EXPECT_EQ(r.offerBlasDonor(), nullptr);
    EXPECT_EQ(log.last("BLAS HANDOFF"), "BLAS HANDOFF off (HALCYTE_BLAS_HANDOFF=0)");
}

TEST(SceneBuildBlas, SwitchesOff) {
    const auto child = runChildTest("SceneBuildBlas.DISABLED_SwitchesOff",
                                    {{"HALCYTE_BLAS_COMPACTION", "0"}, {"HALCYTE_BLAS_HANDOFF", "0"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(SceneBuildBlas, EqualMeshesAreAdoptedByReference) {
    LogCapture log;
    std::unique_ptr<Asset> first = manyMeshes(4);
    auto a = buildWith(*first, nullptr, true);
    EXPECT_EQ(log.last("BLAS KEYS").rfind("BLAS KEYS meshes=4 ms=", 0), 0u) << log.last("BLAS KEYS");
    EXPECT_TRUE(a->blasBookkeeping().shared.empty());

    // The next scene: mesh 1 moved a vertex, mesh 2 lost its opacity (same positions).
    std::unique_ptr<Asset> next = manyMeshes(4);
    next->positions[3 * 4] += 0.25f;
    next->faceRecords[4 * 4 + 3] |= 0x40000000u;
    std::shared_ptr<BlasDonor> donor = a->offerBlasDonor();
    ASSERT_TRUE(donor);
    EXPECT_EQ(donor->offeredCount, 4u);
    EXPECT_EQ(a->blasBookkeeping().shared, (std::vector<std::uint8_t>{1, 1, 1, 1}));
    std::uint64_t offered = 0;
    for (const auto& b : a->blasList()) offered += b->getDesc().width;
    EXPECT_EQ(donor->offeredBytes, offered);
    EXPECT_EQ(a->blasHandoffBytes(), offered);

    auto b = buildWith(*next, donor, false);
    EXPECT_EQ(b->blasList()[0].get(), a->blasList()[0].get());
    EXPECT_EQ(b->blasList()[3].get(), a->blasList()[3].get());
    EXPECT_NE(b->blasList()[1].get(), a->blasList()[1].get());
    EXPECT_NE(b->blasList()[2].get(), a->blasList()[2].get());
    EXPECT_EQ(b->blasBookkeeping().shared, (std::vector<std::uint8_t>{1, 0, 0, 1}));
    const std::string line = log.last("BLAS HANDOFF");
    EXPECT_EQ(line.rfind("BLAS HANDOFF meshes=2 of=4 offered=4 mb=", 0), 0u) << line;
    EXPECT_NE(line.find(" built=2 key_ms="), std::string::npos) << line;
    EXPECT_EQ(log.last("BLAS COMPACTION").rfind("BLAS COMPACTION meshes=2 ", 0), 0u);

    // A donor of another device is refused and everything is built.
    std::shared_ptr<BlasDonor> foreign = a->offerBlasDonor();
    foreign->device = nullptr;
    auto c = buildWith(*first, foreign, false);
    EXPECT_EQ(log.last("BLAS HANDOFF"), "BLAS HANDOFF refused (another or a removed GPU device)");
    for (std::size_t m = 0; m < 4; ++m) EXPECT_NE(c->blasList()[m].get(), a->blasList()[m].get());
    EXPECT_TRUE(c->blasBookkeeping().shared.empty());
}

TEST(SceneBuildBlas, ReplacedAndEvictedStructuresAreNeverOffered) {
    std::unique_ptr<Asset> scene = manyMeshes(3);
    auto a = buildWith(*scene, nullptr, true);
    // Mesh 0 is rebuilt live; instance 2's mesh is hidden and evicted.
    auto other = std::make_unique<Renderer>(0, *manyMeshes(1), kRay, 16, 16);
    a->replaceMeshBlas(0, other->blasList()[0]);
    a->setInteractive(true);
    a->makeStaticUpdatable();
    a->setInstanceHidden(2, true);
    frame(*a);
    ASSERT_EQ(a->evictedMarks(), (std::vector<std::uint8_t>{0, 0, 1}));
    const std::uint64_t expected = a->blasList()[1]->getDesc().width;
    EXPECT_EQ(a->blasHandoffBytes(), expected);
    std::shared_ptr<BlasDonor> donor = a->offerBlasDonor();
    EXPECT_EQ(donor->offeredCount, 1u);
    EXPECT_FALSE(donor->blas[0]);
    EXPECT_TRUE(donor->blas[1]);
    EXPECT_FALSE(donor->blas[2]);
}

TEST(SceneBuildBlas, SharedStructuresStayResidentWhileTheOtherRendererMayTraceThem) {
    LogCapture log;
    std::unique_ptr<Asset> scene = manyMeshes(2);
    auto a = buildWith(*scene, nullptr, true);
    auto b = buildWith(*scene, a->offerBlasDonor(), false);
    ASSERT_EQ(b->blasList()[1].get(), a->blasList()[1].get());

    // The offering renderer holds its own token: its shared structures stay.
    a->setInteractive(true);
    a->makeStaticUpdatable();
    a->setInstanceHidden(1, true);
    frame(*a);
    EXPECT_EQ(a->evictedBlasCount(), 0u);

    // The receiving renderer waits until the offering one and its donor are gone.
    b->setInteractive(true);
    b->makeStaticUpdatable();
    b->setInstanceHidden(1, true);
    frame(*b);
    EXPECT_EQ(b->evictedBlasCount(), 0u);
    a.reset();
    b->setInstanceHidden(0, true);  // a change, so the next frame refreshes residency
    frame(*b);
    EXPECT_EQ(b->evictedBlasCount(), 2u);
    EXPECT_EQ(log.last("BLAS RESIDENCY"), "BLAS RESIDENCY evicted=2 resident=0 evicted_total=2 evicted_mb=0");
}

// Runs in a child process: the size model's scale applies to devices created after it is set.
TEST(SceneBuildBlas, DISABLED_SizeLimitsOfLargeStructures) {
    sgpu::DeviceSettings settings;
    settings.kernelFolder = kKernels;
    // A square's scratch becomes 100 MiB: two fit in one batch of 256 MiB, a third does not.
    settings.accelSizeScale = 100.0 * 1048576.0 / 4224.0;
    sgpu::setDefaultDeviceSettings(settings);
    {
        Renderer r(0, *manyMeshes(3), kRay, 16, 16);
        EXPECT_EQ(r.sceneBuild().blasFlushes, 2u);
        EXPECT_EQ(r.blasList().size(), 3u);
        for (const auto& blas : r.blasList()) EXPECT_NE(blas->accelAt(0), nullptr);
    }
    // A mesh whose structure needs 4 GiB or more.
    settings.accelSizeScale = 4e6;
    sgpu::setDefaultDeviceSettings(settings);
    gpu::releaseSharedState();  // the next renderer opens a device with the new scale
    const std::string message = failure([&] { Renderer(0, *manyMeshes(1), kRay, 16, 16); });
    EXPECT_EQ(message,
              "This scene is larger than the graphics API allows: one mesh has 2 triangles, and its ray-tracing "
              "structure would need 5126 MB in one GPU buffer (at most 4 GB). Split that mesh in 3ds Max or Blender "
              "(or lower its displacement / subdivision detail) and update the scene.");
}

TEST(SceneBuildBlas, SizeLimitsOfLargeStructures) {
    const auto child = runChildTest("SceneBuildBlas.DISABLED_SizeLimitsOfLargeStructures", {});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
