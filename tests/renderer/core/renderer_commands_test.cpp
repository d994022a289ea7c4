// The renderer's command helpers: buffer names, uploads, constant data, resource lists,
// profiling and the upscale queue.
#include "renderer/renderer.h"
#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

#include <gtest/gtest.h>

#include "gpu/gpu_result.h"
#include "gpu/shader_warmup.h"

namespace {

std::unique_ptr<Asset> emptyScene() { return tiny_scene::Builder().take(); }

}  // namespace

TEST(RendererCommands, BuffersAreNamedAfterTheirCallSiteOrTheirName) {
    Renderer r(0, *emptyScene(), scene_build_test::kRay, 16, 16);
    const int line = __LINE__ + 1;
    ResourceRef plain = r.createBuffer(65536, sgpu::HeapType::Default, sgpu::ResourceStates::Common, true);
    EXPECT_EQ(plain->name(), "renderer_commands_test.cpp:" + std::to_string(line) + " uav 65536 B");
    {
        gpu::OperationScope scope("scene load");
        ResourceRef upload = r.createBuffer(256, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, true);
        EXPECT_EQ(upload->name().rfind("scene load renderer_commands_test.cpp:", 0), 0u);
        EXPECT_NE(upload->name().find(" upload 256 B"), std::string::npos);
    }
    ResourceRef readback = r.createBuffer(48, sgpu::HeapType::Readback, sgpu::ResourceStates::CopyDest, false);
    EXPECT_NE(readback->name().find(" readback 48 B"), std::string::npos);

    const std::uint32_t data[4] = {1, 2, 3, 4};
    r.resetCommandList();
    ResourceRef uploaded = r.uploadBuffer(data, sizeof data, "material table");
    EXPECT_EQ(uploaded->name(), "material table");
    ASSERT_EQ(r.uploadStaging().size(), 1u);
    EXPECT_EQ(r.uploadStaging()[0]->name(), "material table (upload staging)");
    r.submitAndWait();
    Renderer::releaseKeptResources(r.uploadStaging());
    EXPECT_TRUE(r.uploadStaging().empty());
}

TEST(RendererCommands, ConstantDataListsProfilingAndTheUpscaleQueue) {
    Renderer r(0, *emptyScene(), scene_build_test::kRay, 16, 16);
    ResourceRef constants = r.createBuffer(64, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
    std::uint8_t bytes[65] = {};
    EXPECT_NO_THROW(r.updateConstantBuffer(constants.get(), bytes, 64));
    try {
        r.updateConstantBuffer(constants.get(), bytes, 65);
        FAIL() << "too much constant data was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Constant data exceeds its allocation");
    }

    // Transient resources follow what the kept-alive list already holds, and go with the next submission.
    r.transientResources().push_back(constants);
    r.retireTransientResources();
    EXPECT_TRUE(r.transientResources().empty());
    EXPECT_EQ(r.keptAliveCount(), 1u);
    r.resetCommandList();
    r.submitAndWait();
    EXPECT_EQ(r.keptAliveCount(), 0u);

    r.enableProfiling();
    r.enableProfiling();
    // Outside video memory: the frame constants, the frame environment, the post constants,
    // the cursor readback, these constants, one timestamp readback, and the instance
    // descriptors of both top levels of a scene that waits for streamed geometry.
    EXPECT_EQ(vram_accounting::registry().totalsFor(&r).nonLocalCount, 8u);

    sgpu::Ref<sgpu::CommandQueue> upscale = r.createUpscaleQueue(r.device());
    EXPECT_EQ(r.createUpscaleQueue(r.device()), upscale);
    EXPECT_EQ(upscale->name(), "Halcyte upscale queue");
    const std::uint64_t before = r.fenceValue();
    r.waitIdle();
    EXPECT_EQ(r.fenceValue(), before + 1);
}

TEST(RendererCommands, TheTwinsOfTheRenderersOwnVariantAreQueuedOnTheWarmupService) {
    gpu::ShaderWarmup::instance().reset();
    Renderer oct(0, *tiny_scene::Builder(5).take(), scene_build_test::kRay, 16, 16);
    oct.queueHmrTwins();  // ray-oct-hmr.dxil and ray-ld-oct-hmr.dxil
    EXPECT_EQ(gpu::shaderWarmupStats().queued, 2u);
    Renderer plain(0, *emptyScene(), scene_build_test::kRay, 16, 16);
    plain.queueHmrTwins();  // ray-hmr.dxil and ray-ld-hmr.dxil
    EXPECT_EQ(gpu::shaderWarmupStats().queued, 4u);
    gpu::ShaderWarmup::instance().reset();
}
