// After the end of a stream the renderer is an ordinary one on the stream's buffers: the
// live baseline and the motion region are sized by what the buffers have committed (a
// reserved buffer is 4 GB wide but holds only its committed tiles), a live addition that
// outgrows a buffer replaces it and the stale stream buffer goes, and the moving instances
// become visible through the live visibility.

#include <gtest/gtest.h>

#include "renderer/scene_build/stream_ops.h"
#include "stream_support.h"
#include "support/add_bundle_writer.h"
#include "support/process_driver.h"
#include "support/scene_rays.h"

namespace {

using namespace stream_test;
using scene_build_test::failure;
namespace fs = std::filesystem;

constexpr std::uint64_t kTile = 64 * 1024;

// A mesh of `vertices` vertices (a fan of squares along x) and `faces` faces (repeated).
MeshData strip(std::uint32_t vertices, std::uint32_t faces) {
    MeshData d;
    for (std::uint32_t v = 0; v < vertices; ++v) d.positions.insert(d.positions.end(), {float(v / 2) * 0.01f, float(v % 2), 0});
    for (std::uint32_t f = 0; f < faces; ++f) {
        const std::uint32_t a = 2 * (f % (vertices / 2 - 1));
        d.indices.insert(d.indices.end(), {a, a + 2, a + 1});
        d.colours.push_back(0xFF808080u);
        d.records.insert(d.records.end(), {0, 0, 0, 1});
        d.normals.insert(d.normals.end(), {0, 0, 0});
    }
    return d;
}

// A stream of one mesh placed twice (the second moving), ended; `tables` gets the scene.
void streamAndEnd(Renderer& r, const MeshData& mesh, Asset& tables) {
    r.beginStream(StreamHints{});
    const StreamMesh m = mesh.mesh(7);
    r.appendStreamMeshes({&m, 1});
    const StreamInstance instances[] = {instanceOf(7, 0, 0, -4), instanceOf(7, 0, 3, -4, 0xFF, 1)};
    r.appendStreamInstances(0, instances);
    r.applyStreamTables(tables, 1);
    r.checkStreamEnd(tables);
    r.finishStreamScene(tables);
}

std::unique_ptr<Asset> tablesAsset() {
    std::unique_ptr<Asset> a = Asset::makeEmpty(1);
    a->environmentTexels.assign(4, 0.8f);
    return a;
}

}  // namespace

TEST(StreamLive, TheMotionRegionFitsTheCommittedTilesOfAReservedBuffer) {
    // 5,460 vertices fill 65,520 of the 65,536 committed bytes: the region must not go past them.
    auto r = streamRenderer();
    std::unique_ptr<Asset> tables = tablesAsset();
    streamAndEnd(*r, strip(5460, 4), *tables);
    sgpu::Resource* streamed = r->vertexPositions();
    bool found = false;
    ASSERT_EQ(r->streamGeometryCapacity(streamed, &found, 1), kTile);
    r->prepareLiveBaseline(*tables);
    EXPECT_EQ(r->liveScene()->bufferBytes[0], kTile);  // the baseline's room is the committed capacity

    r->beginMotionStep();
    r->bindInstanceTransforms({{0, {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, -4}}});
    r->endMotionStep();
    ASSERT_TRUE(r->motionStep().regionActive);
    // The region's record is readable where it was written: the positions moved to a larger buffer.
    EXPECT_NE(r->vertexPositions(), streamed);
    const auto region = r->readBufferRange(r->vertexPositions(), 12ull * r->motionStep().regionStart, 20, "region");
    EXPECT_EQ(region[0], 1u);           // one record: instance 0, moved (no deformed positions)
    EXPECT_EQ(region[4], 0xFFFFFFFFu);  // past the streamed buffer's last committed byte
    EXPECT_EQ(r->streamGeometryCapacity(r->vertexPositions(), &found, 1), 0u);
    EXPECT_FALSE(found);
    EXPECT_FALSE(r->streamRoom().geometry->slots[0].resource);  // the stale slot went
}

TEST(StreamLive, AnAdditionThatOutgrowsAStreamBufferReleasesIt) {
    // 4,090 faces fill 65,440 of the 65,536 committed face-record bytes; a cube's 12 do not fit.
    auto r = streamRenderer();
    std::unique_ptr<Asset> tables = tablesAsset();
    streamAndEnd(*r, strip(8, 4090), *tables);
    r->prepareLiveBaseline(*tables);
    sgpu::Resource* records = r->materialFaceRecords();
    const sgpu::GpuVirtualAddress recordsAddress = records->getGPUVirtualAddress();
    sgpu::Resource* positions = r->vertexPositions();

    add_bundle_writer::Bundle b;
    b.meshes.push_back({{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
                        {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5}});
    add_bundle_writer::Instance instance;
    instance.transform = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, -4};
    b.instances.push_back(instance);
    b.faceLayer = 1;
    b.normalEncoding = 0;  // the stream's normals are not octahedral
    const fs::path dir = test_support::freshFolder("stream-live-add");
    add_bundle_writer::writeBundle(dir, b);
    add_bundle_writer::writeText(dir / "add-faces.bin",
                                 add_bundle_writer::facesBytes(add_bundle_writer::faceCount(b), 1));
    r->applyLiveAdditions({dir}, false);
    scene_build_test::frame(*r);

    EXPECT_NE(r->materialFaceRecords(), records);
    EXPECT_FALSE(r->streamRoom().geometry->slots[3].resource);  // the stale slot went ...
    EXPECT_EQ(r->device()->resourceAt(recordsAddress), nullptr);  // ... with its reserved buffer and heap
    EXPECT_EQ(r->vertexPositions(), positions);                    // the others stay
    const float o[3] = {5.5f, 0.5f, 0}, down[3] = {0, 0, -1};
    EXPECT_FLOAT_EQ(scene_rays::closer(r->staticTlas(), r->dynamicTlas(), o, down).t, 3.0f);
}

TEST(StreamLive, MovingInstancesBecomeVisibleThroughTheLiveVisibility) {
    auto r = streamRenderer();
    std::unique_ptr<Asset> tables = tablesAsset();
    const MeshData quad = square(0.5f);
    r->beginStream(StreamHints{});
    const StreamMesh m = quad.mesh(7);
    r->appendStreamMeshes({&m, 1});
    const StreamInstance instances[] = {instanceOf(7, 0, 0, -4), instanceOf(7, 0, 3, -4, 0xFF, 1)};
    r->appendStreamInstances(0, instances);
    const std::vector<std::uint32_t> moving = r->movingStreamInstances();
    EXPECT_EQ(moving, std::vector<std::uint32_t>{1});
    r->applyStreamTables(*tables, 1);
    r->checkStreamEnd(*tables);
    r->finishStreamScene(*tables);
    r->prepareLiveBaseline(*tables);
    const float o[3] = {0, 3, 0}, down[3] = {0, 0, -1};
    // The end wrote the instance with the mask it was sent with; the session hands the moving
    // ones to the live visibility.
    EXPECT_EQ(failure([&] { r->applyLiveVisibility({{moving[0], true}}, false); }), "");
    scene_build_test::frame(*r);
    EXPECT_FLOAT_EQ(scene_rays::closer(r->staticTlas(), r->dynamicTlas(), o, down).t, 4.0f);
}
