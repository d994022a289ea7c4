// Live transfers and mesh rebuilds: ranges read and written through the copy states,
// buffer growth and recorded uploads, the residency watch on an injected source and clock,
// and private BLAS for hidden layers and changed opacity seen by host ray queries.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "renderer/gpu_buffer_io.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// Two quads side by side at z = -4: mesh 0 (faces of layers 1 and 2, two instances) and mesh 1
// (layer 1), plus a mesh without faces.
std::unique_ptr<Asset> transferScene() {
    tiny_scene::Builder s;
    const std::uint32_t a = s.quad(0.5f, 1);
    const std::uint32_t b = s.quad(0.5f, 1);
    s.mesh({0, 0, 0}, {}, 1);
    s.place(a, translation(0, 0, -4));
    s.place(b, translation(2, 0, -4));
    s.place(a, translation(-2, 0, -4));
    Asset& asset = s.asset();
    asset.faceRecords[4 * 1 + 3] = 2;  // mesh 0's second face: layer 2
    asset.materialRows.resize(3 * kMaterialRowWords, 0);
    return s.take();
}

// The first hit of a ray down -z at (x, y) from z = 0.
scene_rays::Hit transferDown(Renderer& r, float x, float y) {
    const float o[3] = {x, y, 0}, d[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d);
}

}  // namespace

TEST(LiveTransfers, RangesGrowthAndRecordedUploads) {
    auto asset = transferScene();
    Renderer r(0, *asset, kRay, 16, 16);
    sgpu::Resource* faces = r.materialFaceRecords();
    const std::uint32_t words[4] = {11, 12, 13, 0x40000001u};
    r.writeBufferRange(faces, 16, words, 16, "Live assignment upload");
    const auto back = r.readBufferRange(faces, 16, 16, "Live assignment readback");
    EXPECT_EQ(back, (std::vector<std::uint32_t>{11, 12, 13, 0x40000001u}));
    EXPECT_EQ(r.readBufferRange(faces, 0, 16, "x")[3], asset->faceRecords[3]);
    EXPECT_TRUE(r.readBufferRange(faces, 0, 3, "x").empty());
    const auto whole = gpu_buffer_io::read(r, faces, sgpu::ResourceStates::NonPixelShaderResource);
    EXPECT_EQ(std::memcmp(whole.data() + 16, words, 16), 0);

    // Growth: nothing when the capacity suffices; else needed + max(needed / 8, 16 MiB).
    r.resetCommandList();
    ResourceRef buffer = r.uploadBuffer(asset->faceRecords.data(), asset->faceRecords.size() * 4, "grow test");
    r.submitAndWait();
    const std::uint64_t used = asset->faceRecords.size() * 4;
    std::uint64_t capacity = used;
    r.resetCommandList();
    EXPECT_EQ(r.growLiveBuffer(buffer, used, used, capacity), 0u);
    const std::size_t kept = r.keptAliveCount();
    sgpu::Resource* old = buffer.get();
    EXPECT_EQ(r.growLiveBuffer(buffer, used, used + 1, capacity), used + 1 + (16u << 20) - used);
    EXPECT_NE(buffer.get(), old);
    EXPECT_EQ(capacity, used + 1 + (16u << 20));
    EXPECT_EQ(r.keptAliveCount(), kept + 1);  // the old buffer lives until the copy ran
    const std::uint32_t extra[2] = {0xABCD, 0x1234};
    r.recordLiveUpload(buffer.get(), used, extra, 8);
    r.recordLiveUpload(buffer.get(), used, extra, 0);
    EXPECT_EQ(r.keptAliveCount(), kept + 2);
    r.submitAndWait();
    const auto grown = r.readBufferRange(buffer.get(), 0, used + 8, "x");
    EXPECT_TRUE(std::equal(asset->faceRecords.begin(), asset->faceRecords.end(), grown.begin()));
    EXPECT_EQ(grown[used / 4], 0xABCDu);
    EXPECT_EQ(grown[used / 4 + 1], 0x1234u);
    // A large need grows by an eighth; from 0 used bytes nothing is copied.
    std::uint64_t big = 0;
    r.resetCommandList();
    EXPECT_EQ(r.growLiveBuffer(buffer, 0, 256ull << 20, big), (256ull << 20) + (32ull << 20));
    r.submitAndWait();
}

TEST(LiveTransfers, ResidencyWatch) {
    auto asset = transferScene();
    Renderer r(0, *asset, kRay, 16, 16);
    LogCapture log;
    r.pendingLiveTextures() = {{5, 50, 0, false}, {6, 60, 0, false}, {7, 70, 0, false}, {8, 80, 0, false}};
    r.watchLiveTextures();  // no texture service: returns at once
    EXPECT_EQ(r.pendingLiveTextures().size(), 4u);
    std::int64_t now = 1500 * 1000000ll;
    std::map<std::uint32_t, LiveTextureResidency> residency{{50, {0, 9}}, {60, {4, 9}}, {70, {15, 9}}, {80, {15, 9}}};
    r.setLiveResidencySource([&](std::uint32_t h) { return residency[h]; }, [&] { return now; });
    r.watchLiveTextures();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"LIVE TEXTURE RESIDENT layer=5 handle=50 mip=0 mips=9 ms=1500",
                                                   "LIVE TEXTURE FULL layer=5 handle=50 ms=1500",
                                                   "LIVE TEXTURE RESIDENT layer=6 handle=60 mip=4 mips=9 ms=1500"}));
    ASSERT_EQ(r.pendingLiveTextures().size(), 3u);
    EXPECT_TRUE(r.pendingLiveTextures()[0].reported);
    log.clear();
    residency[60] = {2, 9};
    residency[80] = {0, 9};
    now = 60001ll * 1000000;
    r.watchLiveTextures();  // 60 resident already reported; 70 never resident leaves silently
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"LIVE TEXTURE RESIDENT layer=8 handle=80 mip=0 mips=9 ms=60001",
                                                   "LIVE TEXTURE FULL layer=8 handle=80 ms=60001"}));
    EXPECT_TRUE(r.pendingLiveTextures().empty());
}

TEST(LiveMeshRebuild, HiddenLayersAndOpacity) {
    auto asset = transferScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.bindInstanceTransforms({{2, {1, 0, 0, -2, 0, 1, 0, 0, 0, 0, 1, -4}}});  // instance 2 in the dynamic set
    r.prepareLiveBaseline(*asset);
    frame(r);
    LiveSceneState& s = *r.liveScene();
    const sgpu::Resource* sceneBlas = r.blasList()[0].get();
    // Face 0 of a quad covers the lower right half (x > y), face 1 the upper left.
    EXPECT_TRUE(transferDown(r, 0.2f, -0.2f).hit);
    EXPECT_TRUE(transferDown(r, -0.2f, 0.2f).hit);

    r.rebuildLiveMeshes({2});  // no faces: skipped
    EXPECT_TRUE(s.filteredMeshes.empty());
    r.rebuildLiveMeshes({0, 1});  // nothing hidden, opacity as built: nothing changes
    EXPECT_TRUE(s.filteredMeshes.empty());
    EXPECT_EQ(r.blasList()[0].get(), sceneBlas);

    s.hiddenLayers.insert(2);
    r.rebuildLiveMeshes({0, 1});
    frame(r);
    ASSERT_EQ(s.filteredMeshes.size(), 1u);
    EXPECT_EQ(s.filteredMeshes.at(0).get(), sceneBlas);
    const sgpu::Resource* first = r.blasList()[0].get();
    EXPECT_NE(first, sceneBlas);
    for (std::uint32_t i : {0u, 2u}) EXPECT_EQ(r.instanceDescFor(i).accelerationStructure, first->getGPUVirtualAddress());
    for (float x : {0.0f, -2.0f}) {
        EXPECT_TRUE(transferDown(r, x + 0.2f, -0.2f).hit) << x;
        EXPECT_FALSE(transferDown(r, x - 0.2f, 0.2f).hit) << x;
    }
    EXPECT_TRUE(transferDown(r, 2 - 0.2f, 0.2f).hit);  // mesh 1 shares layer 1 only

    // A second edit with faces still hidden: a new private BLAS, the scene BLAS stays saved.
    const std::size_t kept = r.keptAliveCount();
    r.rebuildLiveMeshes({0});
    EXPECT_NE(r.blasList()[0].get(), first);
    EXPECT_EQ(s.filteredMeshes.at(0).get(), sceneBlas);
    EXPECT_EQ(r.keptAliveCount(), kept + 1);

    // Shown again: the scene BLAS is back and every instance points at it.
    s.hiddenLayers.clear();
    r.rebuildLiveMeshes({0});
    frame(r);
    EXPECT_TRUE(s.filteredMeshes.empty());
    EXPECT_EQ(r.blasList()[0].get(), sceneBlas);
    for (std::uint32_t i : {0u, 2u}) EXPECT_EQ(r.instanceDescFor(i).accelerationStructure, sceneBlas->getGPUVirtualAddress());
    EXPECT_TRUE(transferDown(r, -0.2f, 0.2f).hit);
    EXPECT_TRUE(transferDown(r, -2.2f, 0.2f).hit);

    // A face turned non-opaque without hidden faces: a private BLAS over the scene's own indices.
    const std::uint32_t word = 0x40000001u;
    r.writeBufferRange(r.materialFaceRecords(), 16 * 2 + 12, &word, 4, "Live assignment upload");
    r.rebuildLiveMeshes({1});
    frame(r);
    EXPECT_EQ(s.filteredMeshes.count(1), 1u);
    EXPECT_TRUE(transferDown(r, 2.2f, -0.2f).hit);
    EXPECT_TRUE(transferDown(r, 1.8f, 0.2f).hit);
}
