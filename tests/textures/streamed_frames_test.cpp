// Frames of a real renderer whose albedo streams, on a device made with the debug layer on:
// frames that sample as the residency nibbles say read no unmapped tile, also while mips
// stream in; a nibble that claims a mip whose tiles were never mapped makes the next frame's
// reads count, and the trace's dispatch reports them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "renderer/frame_test_support.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "textures/texture_providers.h"
#include "textures/tiled_streamer.h"

namespace {

namespace fs = std::filesystem;
using texture_streaming::TiledStreamer;

constexpr std::uint32_t kSide = 512;  // BC3: mips 0 and 1 in tiles, the tail from mip 2

// The cube scene with its two albedo layers as streamed BC3 layers of noise.
fs::path writeCubeScene() {
    const fs::path folder = test_support::freshFolder("streamed-frames");
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.textureSize = kSide;
    scene.textureTexels.clear();  // the textures live in materials.k4bc only
    scene_writer::writeScene(folder, scene);
    bc_cache_writer::writeStreamedAlbedo(folder, kSide, scene.layerCount, scene_writer::faceChecksum(scene));
    return folder;
}

std::size_t unmappedReadMessages(sgpu::Device* device) {
    std::size_t n = 0;
    for (const sgpu::InfoQueue::Stored& m : device->infoQueue()->storedMessages())
        n += m.id == sgpu::message_id::kUnmappedTileRead ? 1 : 0;
    return n;
}

TEST(StreamedFrames, ReadNoUnmappedTileUntilANibbleClaimsAMipThatIsNotMapped) {
    const fs::path folder = writeCubeScene();
    textures::installTextureProviders();
    const auto asset = std::make_unique<Asset>(folder / "scene.pgr");
    sgpu::debug::enableDebugLayer(true);
    Renderer r(0, *asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 320, 240);
    sgpu::debug::enableDebugLayer(false);
    ASSERT_TRUE(r.device()->infoQueue());
    auto* streamer = dynamic_cast<TiledStreamer*>(r.textureStreamer());
    ASSERT_TRUE(streamer);
    AdaptiveSettings fixed;
    fixed.enabled = false;
    r.setAdaptiveSettings(fixed);
    r.setInteractive(true);
    const LightingSettings settings = frame_test::verticalFov(60, 320, 240);

    // The cube's face y = 0 from 1.4 m: about 3.5 texels a pixel, so mip 1 streams in and
    // mip 0 stays unmapped.
    const CameraState far = frame_test::explicitCamera({0.5f, -1.4f, 0.5f}, {0, 1, 0}, {0, 0, 1});
    for (int frame = 0; frame < 120; ++frame) {
        r.draw(far, Vec3f{0, 0, 0}, settings);
        if (frame >= 35 && streamer->snapshotStats().loads > 0 && streamer->isIdle()) break;
    }
    r.waitIdle();
    EXPECT_GT(streamer->snapshotStats().loads, 0u);
    std::uint32_t streamedToMip1 = 0;
    for (const texture_streaming::StreamUnit& u : streamer->units()) {
        if (u.kind != 0) continue;
        EXPECT_GE(u.residentMip, 1u) << "slot " << u.slot;
        streamedToMip1 += u.residentMip == 1 ? 1 : 0;
    }
    EXPECT_GT(streamedToMip1, 0u);
    EXPECT_EQ(r.device()->unmappedTileReads(), 0u);
    EXPECT_EQ(unmappedReadMessages(r.device()), 0u);

    // Every nibble says mip 0 (nothing loads any more), and the camera comes close enough
    // to want it.
    streamer->freeze();
    sgpu::Resource* residency = streamer->residencyBuffer();
    const std::uint64_t bytes = residency->getDesc().width;
    sgpu::HeapProperties heap;
    heap.type = sgpu::HeapType::Upload;
    sgpu::Ref<sgpu::Resource> zeros;
    ASSERT_GE(r.device()->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(bytes),
                                                  sgpu::ResourceStates::GenericRead, nullptr, zeros.put()),
              0);
    void* p = nullptr;
    ASSERT_GE(zeros->map(0, nullptr, &p), 0);
    std::memset(p, 0, bytes);
    zeros->unmap(0, nullptr);
    r.resetCommandList();
    auto b = sgpu::ResourceBarrier::transition(residency, sgpu::ResourceStates::NonPixelShaderResource,
                                               sgpu::ResourceStates::CopyDest);
    r.commandList()->resourceBarrier(1, &b);
    r.commandList()->copyBufferRegion(residency, 0, zeros.get(), 0, bytes);
    std::swap(b.stateBefore, b.stateAfter);
    r.commandList()->resourceBarrier(1, &b);
    r.submitAndWait();
    r.draw(frame_test::explicitCamera({0.5f, -0.3f, 0.5f}, {0, 1, 0}, {0, 0, 1}), Vec3f{0, 0, 0}, settings);
    r.waitIdle();
    EXPECT_GT(r.device()->unmappedTileReads(), 0u);
    EXPECT_GT(unmappedReadMessages(r.device()), 0u);
}

}  // namespace
