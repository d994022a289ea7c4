// The bitmap texture service's figures in the renderer's video-memory census and status
// line: its tiles by the use of their bitmaps, its heaps' free part, and its heaps beside
// the whole texture arrays of a scene whose textures do not stream.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "gpu/vram_accounting.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "texsvc_fixture.h"

namespace {

namespace fs = std::filesystem;
using texsvc_test::ServiceTest;

// The whole number after " key=" in a log line; -1 when missing.
long long figure(const std::string& line, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(" " + key + "=(-?[0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

// A renderer over three 1024-texel BC3 layers uploaded as whole arrays (no streamer).
std::unique_ptr<Renderer> wholeArrayRenderer(const fs::path& folder) {
    bc_cache_writer::Array array;
    array.kind = texture_bc::kKindAlbedo;
    array.size = 1024;
    array.layers.assign(3, bc_cache_writer::Layer{77, 0, {}});
    bc_cache_writer::writeCache(folder / "materials.k4bc", {array});
    std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
    asset->textureSize = 1024;
    asset->textureLayerCount = asset->materialLayerCount = 3;
    asset->bcCache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(folder / "materials.k4bc"));
    asset->surfaceTable.assign(4 * 4, 0u);
    asset->surfaceTable[0] = 1024;
    asset->textureTexels.clear();
    asset->surfaceTexels = {0};
    asset->materialRows.assign(4 * kMaterialRowWords, 0u);
    return std::make_unique<Renderer>(0, *asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
}

// Tiles of a handle's texture, tail included.
std::uint64_t textureBytes(texsvc::Impl& impl, std::uint32_t handle) {
    const texsvc::GpuTex& t = *impl.slots[handle].texture;
    std::uint64_t tiles = t.tailTileRefs.size();
    for (const texsvc::TileList& l : t.mipTiles) tiles += l.size();
    return tiles * texsvc::kTileBytes;
}

}  // namespace

TEST_F(ServiceTest, TheRenderersCensusAndStatusLineCarryTheServicesTilesByUse) {
    std::unique_ptr<Renderer> r = wholeArrayRenderer(folder);
    ASSERT_FALSE(r->textureStreamer());
    ASSERT_FALSE(r->textureService());
    const long long wholeMb = figure(r->logVramStatus(), "textures_mb");
    EXPECT_GE(wholeMb, 4);  // three layers of 1024 texels with their mips

    // A service on the renderer's device with an albedo, a normal and a reflection bitmap,
    // every level asked for and loaded.
    texsvc_test::pillowImages(folder / "src", {"a.png 512 512 noise 1", "n.png 512 512 noise 2", "r.png 512 512 noise 3"});
    service = std::make_shared<texsvc::BitmapService>(r->device(), r->renderQueue(), defaults());
    const std::uint32_t albedo = service->registerBitmap(request(folder / "src" / "a.png"));
    const std::uint32_t normal =
        service->registerBitmap(request(folder / "src" / "n.png", texsvc::kUseNormal, texsvc::kFormatBc5));
    const std::uint32_t reflection =
        service->registerBitmap(request(folder / "src" / "r.png", texsvc::kUseReflection, texsvc::kFormatBc1Srgb));
    ASSERT_TRUE(service->pump(600000));
    for (std::uint32_t h : {albedo, normal, reflection}) impl().residency[h].requestNow = 0;
    service->beginFrame();
    ASSERT_TRUE(service->pump(600000));
    for (std::uint32_t h : {albedo, normal, reflection}) ASSERT_EQ(service->residencyOf(h).finestMip, 0) << h;
    r->setTextureService(service);

    const texsvc::ServiceStats stats = service->stats();
    ASSERT_GT(stats.heapBytes, 0u);
    using namespace vram_accounting;
    Snapshot empty, snapshot;
    r->setTextureService(nullptr);
    r->collectVramSnapshot(empty);
    r->setTextureService(service);
    r->collectVramSnapshot(snapshot);
    EXPECT_EQ(snapshot.bytes[kTexAlbedo] - empty.bytes[kTexAlbedo], textureBytes(impl(), albedo));
    EXPECT_EQ(snapshot.bytes[kTexSurface] - empty.bytes[kTexSurface], textureBytes(impl(), normal));
    EXPECT_EQ(snapshot.bytes[kTexReflection] - empty.bytes[kTexReflection], textureBytes(impl(), reflection));
    EXPECT_EQ(snapshot.bytes[kTexHeapFree] - empty.bytes[kTexHeapFree], stats.heapBytes - stats.residentBytes);
    EXPECT_EQ(textureBytes(impl(), albedo) + textureBytes(impl(), normal) + textureBytes(impl(), reflection),
              stats.residentBytes);

    // The status line: the service's heaps on top of the whole arrays, which still count.
    const std::string status = r->logVramStatus();
    EXPECT_EQ(figure(status, "textures_mb"), wholeMb + static_cast<long long>(stats.heapBytes >> 20)) << status;
    // The service goes before the device it lives on.
    r->setTextureService(nullptr);
    service.reset();
    r.reset();
}
