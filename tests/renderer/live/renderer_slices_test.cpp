// Live slices and face records on the device: a slice written from a map or a solid colour
// reads back as the CPU encoding of its levels in RGBA8, BC1 and BC3 arrays; the diffuse
// average reads the last mip; an RGBA8 slice of one colour is marked as such, a map is not;
// face runs read back and the metal bit written on them only.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/live/surface_info.h"
#include "renderer/live/texture_slice.h"
#include "renderer/renderer.h"
#include "renderer/texture_test_support.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"
#include "renderer/scene_build/texture_services.h"
#include "textures/texture_providers.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<Asset> bcScene(const std::string& name, std::uint32_t format, std::uint32_t flags, std::uint32_t side = 16) {
    bc_cache_writer::Array array;
    array.kind = 1;
    array.size = side;
    array.layers.assign(3, bc_cache_writer::Layer{format, flags, {}});
    const fs::path path = fs::path(test_support::freshFolder(name)) / "materials.k4bc";
    bc_cache_writer::writeCache(path, {array});
    std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
    asset->textureSize = side;
    asset->textureLayerCount = asset->materialLayerCount = 3;
    asset->bcCache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(path));
    asset->surfaceTable.assign(4 * 4, 0u);
    asset->surfaceTable[0] = side;
    asset->textureTexels.clear();
    asset->surfaceTexels = {0};
    asset->materialRows.assign(4 * kMaterialRowWords, 0u);
    return asset;
}

// The CPU bytes of every level of a slice in the array's format, rows packed.
std::vector<std::vector<std::uint8_t>> expectedLevels(const live_slice::SliceImage& image, std::uint32_t size,
                                                      std::uint32_t mips, live_slice::SliceFormat format) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const RgbaMipLevel& level : live_slice::sliceLevels(image, size, mips)) {
        if (format == live_slice::SliceFormat::Rgba8) {
            out.push_back(texture_test::bytesOf(level.texels));
            continue;
        }
        const std::uint32_t bytes = live_slice::blockBytesOf(format), blocks = live_slice::blocksPerSide(level.side);
        std::vector<std::uint8_t> encoded(std::size_t(blocks) * blocks * bytes);
        live_slice::encodeLevelBlocks(encoded.data(), level.side, level.texels.data(), blocks * bytes, bytes,
                                      format == live_slice::SliceFormat::Bc3);
        out.push_back(std::move(encoded));
    }
    return out;
}

std::vector<std::uint32_t> gradient(std::uint32_t size) {
    std::vector<std::uint32_t> p(size * size);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) p[y * size + x] = (x * 16) | (y * 16) << 8 | 0x80u << 16 | 0xFFu << 24;
    return p;
}

}  // namespace

TEST(RendererLiveSlices, SlicesReadBackAsTheirCpuEncoding) {
    struct Case {
        const char* name;
        std::uint32_t layerFormat, flags;
        live_slice::SliceFormat expected;
    } cases[] = {{"bc1", 71, texture_bc::kLayerPunchThrough, live_slice::SliceFormat::Bc1},
                 {"bc3", 71, 0, live_slice::SliceFormat::Bc3}};
    for (const Case& c : cases) {
        const std::unique_ptr<Asset> asset = bcScene(std::string("live_slice_") + c.name, c.layerFormat, c.flags);
        Renderer r(0, *asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
        sgpu::Resource* array = r.textures().fallback.get();
        ASSERT_TRUE(array) << c.name;
        ASSERT_EQ(live_slice::sliceFormatOf(static_cast<std::uint32_t>(array->getDesc().format)), c.expected) << c.name;
        const std::uint32_t mips = array->getDesc().mipLevels;
        const auto before = texture_test::readSubresources(r.device(), array);

        const live_slice::SliceImage map{false, gradient(16)};
        r.writeLiveSlice(2, map);  // slice 1
        const live_slice::SliceImage solid{true, {live_slice::solidSlicePixel(0.2f, 0.5f, 1.0f)}};
        r.writeLiveSlice(3, solid);
        const auto after = texture_test::readSubresources(r.device(), array);
        const auto mapLevels = expectedLevels(map, 16, mips, c.expected);
        const auto solidLevels = expectedLevels(solid, 16, mips, c.expected);
        for (std::uint32_t m = 0; m < mips; ++m) {
            EXPECT_EQ(after[m], before[m]) << c.name << " slice 0 untouched, mip " << m;
            EXPECT_EQ(after[mips + m], mapLevels[m]) << c.name << " mip " << m;
            EXPECT_EQ(after[2 * mips + m], solidLevels[m]) << c.name << " mip " << m;
        }
        // The last mip's first texel, decoded and made linear.
        std::uint8_t first[16] = {};
        std::memcpy(first, solidLevels[mips - 1].data(), std::min<std::size_t>(16, solidLevels[mips - 1].size()));
        const auto expected = *firstTexelLinear(static_cast<std::uint32_t>(array->getDesc().format), first);
        const auto average = r.diffuseAverage(3);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(average[k], expected[k]) << c.name;
        EXPECT_NEAR(average[2], 1.0f, 1e-6);
        // Layer 0 and a layer past the slices keep grey.
        EXPECT_EQ(r.diffuseAverage(0), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(r.diffuseAverage(9), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    }

    // The RGBA8 array of a scene without a texture cache.
    auto r = texture_test::emptyRenderer();
    sgpu::Resource* array = r->textures().fallback.get();
    ASSERT_TRUE(array);
    const auto desc = array->getDesc();
    ASSERT_EQ(live_slice::sliceFormatOf(static_cast<std::uint32_t>(desc.format)), live_slice::SliceFormat::Rgba8);
    const std::uint32_t side = static_cast<std::uint32_t>(desc.width);
    const live_slice::SliceImage solid{true, {live_slice::solidSlicePixel(1.0f, 0.0f, 0.5f)}};
    r->writeLiveSlice(1, solid);
    const auto after = texture_test::readSubresources(r->device(), array);
    const auto levels = expectedLevels(solid, side, desc.mipLevels, live_slice::SliceFormat::Rgba8);
    for (std::uint32_t m = 0; m < desc.mipLevels; ++m) EXPECT_EQ(after[m], levels[m]) << m;
    EXPECT_NEAR(r->diffuseAverage(1)[2], std::pow((188 / 255.0f + 0.055f) / 1.055f, 2.4f), 1e-6);
}

TEST(RendererLiveSlices, AnRgbaSliceOfOneColourIsMarkedAndAMapOverItIsNot) {
    tiny_scene::Builder builder;
    Asset& a = builder.asset();
    a.textureSize = 16;
    a.textureLayerCount = 2;
    a.surfaceTable.assign(3 * 4, 0u);
    a.surfaceTable[0] = 16;
    a.textureTexels.assign(2 * 16 * 16, 0xFF336699u);
    Renderer r(0, *builder.take(), fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
    EXPECT_EQ(r.textures().uniformAlbedo, (std::vector<bool>{true, true}));
    r.writeLiveSlice(2, live_slice::SliceImage{false, gradient(16)});
    EXPECT_EQ(r.textures().uniformAlbedo, (std::vector<bool>{true, false}));
    r.writeLiveSlice(2, live_slice::SliceImage{true, {live_slice::solidSlicePixel(0.2f, 0.5f, 1.0f)}});
    EXPECT_EQ(r.textures().uniformAlbedo, (std::vector<bool>{true, true}));
}

TEST(RendererLiveSlices, AStreamedSliceIsPinnedAndHoldsWhatTheEditWrote) {
    // A 1024 BC3 array whose layers stream: only the packed tails are mapped until the edit.
    textures::installTextureProviders();
    const std::unique_ptr<Asset> asset = bcScene("live_slice_streamed", 77, texture_bc::kLayerStreamerBit, 1024);
    Renderer r(0, *asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
    texture_streaming::setStreamerFactory(nullptr);
    texsvc::setServiceFactory(nullptr);
    ASSERT_TRUE(r.textureStreamer());
    sgpu::Resource* array = r.textures().fallback.get();
    const std::uint32_t mips = array->getDesc().mipLevels;
    const live_slice::SliceImage map{false, gradient(1024)};
    r.writeLiveSlice(2, map);
    EXPECT_EQ(r.textureStreamer()->snapshotStats().pinned, 1u);
    const auto after = texture_test::readSubresources(r.device(), array);
    const auto levels = expectedLevels(map, 1024, mips, live_slice::SliceFormat::Bc3);
    for (std::uint32_t m = 0; m < mips; ++m) EXPECT_EQ(after[mips + m], levels[m]) << "mip " << m;
    // The unedited slice's streamed mips stay unmapped.
    EXPECT_EQ(after[0], std::vector<std::uint8_t>(levels[0].size(), 0));
}

TEST(RendererLiveSlices, FaceRunsReadBackAndTakeTheMetalBitOnly) {
    tiny_scene::Builder builder;
    builder.place(builder.quad(1.0f, 3 | 0x00400000u));
    builder.place(builder.quad(1.0f, 4 | 0x10000000u));
    builder.place(builder.quad(1.0f, 3 | 0x20400000u));
    const std::vector<std::uint32_t> faces = builder.asset().faceRecords;
    Renderer r(0, *builder.take(), fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
    const std::vector<FaceRun> runs{{4, 2}, {0, 2}};
    const std::vector<std::uint32_t> read = r.readFaceRecordRuns(runs, "test readback");
    ASSERT_EQ(read.size(), 16u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 8, faces.begin() + 16));
    EXPECT_TRUE(std::equal(read.begin() + 8, read.end(), faces.begin()));

    r.writeFaceMetal(runs, true);
    std::vector<std::uint32_t> now = r.readFaceRecordRuns(std::vector<FaceRun>{{0, 6}}, "test readback");
    for (std::size_t f = 0; f < 6; ++f) {
        const bool inRuns = f < 2 || f >= 4;
        const std::uint32_t word = inRuns ? faces[f * 4 + 3] | 1u << 29 : faces[f * 4 + 3];
        EXPECT_EQ(now[f * 4 + 3], word) << f;
        EXPECT_TRUE(std::equal(now.begin() + f * 4, now.begin() + f * 4 + 3, faces.begin() + f * 4));
    }
    r.writeFaceMetal(runs, false);
    now = r.readFaceRecordRuns(std::vector<FaceRun>{{0, 6}}, "test readback");
    EXPECT_EQ(now[3], faces[3]);
    EXPECT_EQ(now[5 * 4 + 3], faces[5 * 4 + 3] & ~(1u << 29));
    EXPECT_TRUE(r.readFaceRecordRuns({}, "test readback").empty());
}
