// The installed providers: the tiled streamer opens on a tier 2 device (and refuses
// otherwise), the bitmap texture service opens on any device with tiled resources, and a
// renderer streams its arrays and starts the service.
#include "textures/texture_providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

namespace {

namespace fs = std::filesystem;

// An empty result means that f threw nothing, so comparing with "" below checks for success.
// Anything not derived from std::exception passes through and fails the test.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Gives adapter 0 the wanted tier and the caller's luid, so the devices made here differ by
// adapter identity too. The checks are EXPECT because a gtest ASSERT can't be used in a function
// that returns a value.
sgpu::Ref<sgpu::Device> deviceWithTiledTier(sgpu::TiledResourcesTier tier, std::uint32_t luid) {
    sgpu::FactoryConfig config;
    config.adapters[0].luid = sgpu::Luid{luid, 0x7E58};
    config.adapters[0].tiledResourcesTier = tier;
    sgpu::Ref<sgpu::Factory> factory;
    EXPECT_GE(sgpu::createFactory(&config, factory.put()), 0);
    sgpu::Ref<sgpu::Adapter> adapter;
    EXPECT_GE(factory->enumAdapters(0, adapter.put()), 0);
    sgpu::Ref<sgpu::Device> device;
    EXPECT_GE(sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), 0);
    return device;
}

}  // namespace

TEST(TextureProviders, TheStreamerAndTheServiceOpenOnDevicesWithTiledResources) {
    textures::installTextureProviders();
    const fs::path folder = test_support::freshFolder("texture-providers");
    bc_cache_writer::Array albedo;
    albedo.format = 77;
    albedo.layers.assign(2, bc_cache_writer::Layer{77, 0, {}});
    bc_cache_writer::writeCache(folder / "materials.k4bc", {albedo});
    const auto cache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(folder / "materials.k4bc"));
    texture_streaming::StreamerOptions options;
    options.cache = cache;

    const auto tier2 = deviceWithTiledTier(sgpu::TiledResourcesTier::Tier2, 1);
    const auto tier1 = deviceWithTiledTier(sgpu::TiledResourcesTier::Tier1, 2);
    sgpu::Ref<sgpu::CommandQueue> queue;
    ASSERT_EQ(tier2->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()), sgpu::hr::Ok);
    // The options are captured by reference, so the fields set between the calls below take effect
    // on the next open.
    auto open = [&](sgpu::Device* d) { return texture_streaming::open(d, queue.get(), options, 8ull << 30); };
    // The device is good enough here; albedoArray still has its default, which is what gets
    // refused.
    EXPECT_EQ(message([&] { open(tier2.get()); }), "texture streaming: no albedo array");
    options.albedoArray = 0;
    options.headerRecords = 3;
    // The options are complete by now, as the successful tier 2 open after this shows, so the tier
    // alone causes the refusal.
    EXPECT_EQ(message([&] { open(tier1.get()); }), "texture streaming: tiled resources tier 2 required");
    EXPECT_EQ(open(tier2.get())->albedoArrayView().layerCount, 2u);
    // The same tier 1 device that the streamer refused is enough for the service.
    EXPECT_EQ(message([&] { texsvc::create(tier1.get(), nullptr, texsvc::ServiceOptions{}); }), "");
    EXPECT_EQ(message([&] {
                  // The temporary Ref lives until the end of the full expression, so the raw
                  // device pointer stays valid throughout create.
                  texsvc::create(deviceWithTiledTier(sgpu::TiledResourcesTier::NotSupported, 3).get(), nullptr,
                                 texsvc::ServiceOptions{});
              }),
              "texture service: no tiled resources on this device");

    // A renderer streams its arrays and serves its bitmaps.
    std::vector<std::string> lines;
    // The tee writes into the local vector, so it must be removed before that goes out of scope.
    // The renderer's block ends first, which keeps its shutdown lines in the capture as well.
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    {
        Renderer r(0, *tiny_scene::Builder().take(), fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
        std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
        asset->textureSize = 4;
        asset->textureLayerCount = 2;
        asset->bcCache = cache;
        asset->folder = folder;
        std::vector<std::uint32_t> headers(12, 0);
        // The list is reset before the cache load and submitted only after the service has
        // started, so one submission covers both.
        r.resetCommandList();
        EXPECT_TRUE(r.loadBcTextureCache(*asset, headers));
        r.startTextureService(*asset);
        r.submitAndWait();
        EXPECT_TRUE(r.textureService());
    }
    log_stream::setTee(nullptr);
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    // The space after units=2 keeps a line with units=20 from matching.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("TEXTURE STREAMING on size=4 units=2 ", 0) == 0; }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("TEXSVC on cache=", 0) == 0; }));
    // The factories are shared by the whole process; clearing them keeps the providers out of
    // later tests.
    texture_streaming::setStreamerFactory(nullptr);
    texsvc::setServiceFactory(nullptr);
}
