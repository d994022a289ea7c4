// RGBA8 and half-float texture arrays: mips read back from the device equal the CPU chains,
// sets split at 2048 slices, the size cap and the VRAM budget, and worker-prepared arrays.
#include "renderer/scene_build/texture_arrays.h"

#include <gtest/gtest.h>

#include <random>

#include "image/half_float.h"
#include "image/mip_chain.h"
#include "renderer/scene_build/refine_textures.h"
#include "renderer/texture_test_support.h"
#include "scene/asset.h"

namespace {

using texture_test::bytesOf;
using texture_test::LogCapture;
using texture_test::viewAt;

// A fixed seed repeats the same words on each run, so a failing comparison can be reproduced. One
// 32-bit word is one packed RGBA8 texel, so count is in texels: three 16x16 layers need 3 * 256 =
// 768.
std::vector<std::uint32_t> randomTexels(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> t(count);
    for (auto& v : t) v = rng();
    return t;
}

// Here count is in half values, not texels, and a texel takes four of them: two 8x8 layers need 2
// * 8 * 8 * 4 = 512. The values stay within 0 to 1, so no infinity or NaN enters the mip filter
// and the byte comparisons stay meaningful.
std::vector<std::uint16_t> randomHalves(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::uint16_t> h(count);
    for (auto& v : h) v = floatToHalf(unit(rng));
    return h;
}

// Holds the process-wide size cap for a scope. The destructor sets 0, which means no cap, rather
// than the value found at construction, so a nested MaxSize would lift the outer cap when it ends.
struct MaxSize {
    explicit MaxSize(std::uint32_t size) { setMaxTextureSize(size); }
    ~MaxSize() { setMaxTextureSize(0); }
};

// Turns a refusal into a string that can be compared. A call that throws nothing yields the empty
// string, so a check against an expected message also fails when the refusal is missing. Something
// thrown that is not a std::exception passes through to gtest.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(TextureArrays, ReferencesNameTheirArrayAndSubresource) {
    // The layer index wraps at 2048 slices: layer 2048 is slice 0 of the second array, and layer
    // 2049 at mip 3 of 12 is 3 + 12 * 1 = 15. Layer 70000 is slice 368, giving 1 + 3 * 368 = 1105.
    EXPECT_EQ(textureSubresource(2048, 0, 12), 0u);
    EXPECT_EQ(textureSubresource(2049, 3, 12), 15u);
    EXPECT_EQ(textureSubresource(70000, 1, 3), 1u + 3u * (70000u & 2047u));
    // Halving 4096 twice reaches 1024, hence 2 drops. A cap of 0 means no cap. A cap of 1 drops 12
    // of the 13 mips, and a texture with a single mip keeps it even when it is larger than the
    // cap.
    EXPECT_EQ(maxSizeDrops(4096, 13, 1024), 2u);
    EXPECT_EQ(maxSizeDrops(4096, 13, 0), 0u);
    EXPECT_EQ(maxSizeDrops(4096, 13, 1), 12u);
    EXPECT_EQ(maxSizeDrops(8, 1, 1), 0u);
    const std::uint64_t MiB = 1ull << 20;
    // Ten 1024 layers with mips take about 53 MiB, too much of a 100 MiB card, and one drop brings
    // them to about 13 MiB. With 1000 layers the reduction ends at side 256 although about 333 MiB
    // remain, and the 256 case with one byte of memory drops nothing. A dedicated size of 0 turns
    // the reduction off.
    struct Budget {
        std::uint32_t side, layers;
        std::uint64_t dedicated;
        std::uint32_t drops;
    } cases[] = {{1024, 10, 100 * MiB, 1}, {1024, 1000, 100 * MiB, 2}, {1024, 1000, 0, 0},
                 {256, 65535, 1, 0},       {2048, 1, 8192 * MiB, 0},    {2048, 20000, 8192 * MiB, 3}};
    for (const Budget& c : cases)
        EXPECT_EQ(rgbaBudgetDrops(c.side, fullMipCount(c.side), c.layers, c.dedicated), c.drops) << c.side << " " << c.layers;
}

TEST(TextureArrays, UploadedMipsEqualTheCpuChains) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    const std::vector<std::uint32_t> colour = randomTexels(3 * 16 * 16, 1), normal = randomTexels(16 * 16, 2);
    const std::vector<std::uint16_t> halves = randomHalves(2 * 8 * 8 * 4, 3);
    r->resetCommandList();
    // The flag after the layer count selects the sRGB view and sRGB-aware filtering. Colour gets
    // it, while normals are plain numbers and must not be converted. The next argument is the
    // descriptor slot the view lands in.
    const ResourceRef albedo = r->uploadTextureArray(colour, 16, 3, true, 1, 3);
    const ResourceRef surface = r->uploadTextureArray(normal, 16, 1, false, 2, 1);
    const ResourceRef reflection = r->uploadFloatTextureArray(halves, 8, 2, 14, nullptr);
    r->submitAndWait();

    // The resource is typeless so that one kind of texture can carry either view. The sRGB or
    // linear reading is decided by the view alone, which is why the two slots are compared by
    // format below.
    EXPECT_EQ(albedo->getDesc().format, sgpu::Format::R8G8B8A8_TYPELESS);
    EXPECT_EQ(albedo->name(), "texture array descriptor 1");
    EXPECT_EQ(viewAt(*r, 1).format, static_cast<std::uint32_t>(sgpu::Format::R8G8B8A8_UNORM_SRGB));
    EXPECT_EQ(viewAt(*r, 1).resource, albedo.get());
    EXPECT_EQ(viewAt(*r, 2).format, static_cast<std::uint32_t>(sgpu::Format::R8G8B8A8_UNORM));
    EXPECT_EQ(viewAt(*r, 14).format, static_cast<std::uint32_t>(sgpu::Format::R16G16B16A16_FLOAT));
    EXPECT_EQ(viewAt(*r, 14).mipLevels, 4u);

    const auto albedoMips = texture_test::readSubresources(r->device(), albedo.get());
    // A 16 texel side has five mips (16, 8, 4, 2, 1), and subresources are ordered layer by layer:
    // mip 2 of layer 1 is index 2 + 1 * 5 = 7.
    ASSERT_EQ(albedoMips.size(), 3u * 5u);
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        // The expected chain is built for one layer at a time from its own 256 texels, so
        // filtering that bled across a layer border would show up as a mismatch. The sRGB argument
        // has to equal the one given to the upload.
        const auto chain = buildMipChain(std::span(colour).subspan(256 * layer, 256), 16, true, false);
        for (std::uint32_t m = 0; m < 5; ++m)
            EXPECT_EQ(albedoMips[textureSubresource(layer, m, 5)], bytesOf(chain[m].texels)) << layer << " " << m;
    }
    const auto normalChain = buildMipChain(normal, 16, false, false);
    const auto surfaceMips = texture_test::readSubresources(r->device(), surface.get());
    for (std::uint32_t m = 0; m < 5; ++m) EXPECT_EQ(surfaceMips[m], bytesOf(normalChain[m].texels)) << m;
    const auto reflectionMips = texture_test::readSubresources(r->device(), reflection.get());
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
        // The step of 256 counts halves here: 8 * 8 texels of four channels.
        const auto chain = buildFloatMipChain(std::span(halves).subspan(256 * layer, 256), 8);
        for (std::uint32_t m = 0; m < 4; ++m)
            EXPECT_EQ(reflectionMips[textureSubresource(layer, m, 4)], bytesOf(chain[m].halves)) << layer << " " << m;
    }
    // rfind with position 0 is a prefix test: it returns 0 only if the line begins with this text.
    // The byte count and the time that follow vary, so their values are left out of the
    // comparison.
    EXPECT_EQ(log.last("Texture array 1 ").rfind("Texture array 1 size=16 layers=3 mips=5 upload_bytes=", 0), 0u);
    EXPECT_NE(log.last("Texture array 1 ").find(" cpu_mips_ms="), std::string::npos);
    EXPECT_EQ(log.count("TEXTURE BUDGET"), 0u);
    EXPECT_EQ(r->textures().mipReduction, 0u);
}

TEST(TextureArrays, SetsSplitIntoArraysOf2048Slices) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    const std::uint32_t base = r->descriptorBase();
    // 4097 is two full arrays plus one layer, the smallest count whose third array holds a single
    // slice. Textures of one texel keep the data tiny and have just one mip.
    std::vector<std::uint32_t> texels(4097);
    // The low bits hold the layer's own index, so a slice read back later tells which layer it
    // came from.
    for (std::uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | i;
    r->resetCommandList();
    const std::vector<ResourceRef> albedo = r->uploadTextureArraySet(texels, 1, 4097, true, kAlbedoSlot);
    const std::vector<ResourceRef> surface = r->uploadTextureArraySet(texels, 1, 4097, false, kSurfaceSlot);
    r->submitAndWait();
    ASSERT_EQ(albedo.size(), 3u);
    ASSERT_EQ(surface.size(), 3u);
    // The first array of a set keeps the fixed slot, 1 or 2, and the later ones go to slots
    // counted from the descriptor base. The albedo table checked further down starts at base + 21,
    // so its second and third entries are base + 22 and base + 23.
    const std::uint32_t albedoSlots[] = {1, base + 22, base + 23}, surfaceSlots[] = {2, base + 54, base + 55};
    const std::uint32_t slices[] = {2048, 2048, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(albedo[i]->getDesc().depthOrArraySize, slices[i]);
        EXPECT_EQ(albedo[i]->name(), "texture array descriptor " + std::to_string(albedoSlots[i]));
        EXPECT_EQ(viewAt(*r, albedoSlots[i]).resource, albedo[i].get());
        EXPECT_EQ(viewAt(*r, surfaceSlots[i]).resource, surface[i].get());
    }
    // The last slice of the third array is layer 4096.
    EXPECT_EQ(texture_test::readSubresources(r->device(), albedo[2].get())[0], bytesOf(std::vector<std::uint32_t>{texels[4096]}));

    // The view table: the set's arrays, then null views.
    r->bindTextureSet(0, albedo, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(viewAt(*r, base + 21 + i).resource, albedo[i].get());
        EXPECT_EQ(viewAt(*r, base + 21 + i).format, static_cast<std::uint32_t>(sgpu::Format::R8G8B8A8_UNORM_SRGB));
    }
    // The entry past the set's third array has no resource but still carries a real format, the
    // linear one rather than the sRGB format of the bound arrays.
    EXPECT_EQ(viewAt(*r, base + 24).resource, nullptr);
    EXPECT_EQ(viewAt(*r, base + 24).format, static_cast<std::uint32_t>(sgpu::Format::R8G8B8A8_UNORM));

    // Wrong dimensions are refused before any GPU work.
    const std::size_t lines = log.lines().size();
    std::vector<std::uint32_t> many(65536);
    // The texel count matches 65536 layers of one texel, so it is the number of layers that gets
    // refused. In the next call four 2x2 layers would need 16 texels, not 65536.
    EXPECT_EQ(message([&] { r->uploadTextureArraySet(many, 1, 65536, true, kAlbedoSlot); }), "Invalid texture array dimensions");
    EXPECT_EQ(message([&] { r->uploadTextureArraySet(many, 2, 4, true, kAlbedoSlot); }), "Invalid texture array dimensions");
    EXPECT_EQ(message([&] { r->uploadTextureArray(many, 1, 2049, true, 1, 4096); }), "Invalid texture array dimensions");
    EXPECT_EQ(message([&] { r->uploadTextureArray(many, 1, 4, true, 1, 3); }), "Invalid texture array dimensions");
    // One half more than two 4x4 layers need (128), so the length check must be exact and not just
    // a minimum.
    std::vector<std::uint16_t> halves(4 * 4 * 4 * 2 + 1);
    EXPECT_EQ(message([&] { r->uploadFloatTextureArray(halves, 4, 2, 14, nullptr); }), "Invalid texture array dimensions");
    EXPECT_EQ(message([&] { r->uploadFloatTextureArray({}, 0, 1, 14, nullptr); }), "Invalid texture array dimensions");
    // An unchanged line count shows that none of the refused calls got as far as logging an
    // upload.
    EXPECT_EQ(log.lines().size(), lines);
}

TEST(TextureArrays, TheMaximumSizeCapsTheTopMip) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    // Stays in force to the end of the test, so the RGBA and the half-float upload both see it.
    const MaxSize cap(16);
    const std::vector<std::uint32_t> texels = randomTexels(64 * 64, 4);
    const std::vector<std::uint16_t> halves = randomHalves(64 * 64 * 4, 5);
    r->resetCommandList();
    const ResourceRef array = r->uploadTextureArray(texels, 64, 1, true, 1, 1);
    const ResourceRef floats = r->uploadFloatTextureArray(halves, 64, 1, 14, nullptr);
    r->submitAndWait();
    EXPECT_EQ(array->getDesc().width, 16u);
    // The full chain of a 64 texel side has seven mips. Dropping 64 and 32 leaves the five from 16
    // down to 1, and the same two drops are what mipReduction reports.
    EXPECT_EQ(array->getDesc().mipLevels, 5u);
    EXPECT_EQ(floats->getDesc().width, 16u);
    EXPECT_EQ(r->textures().mipReduction, 2u);
    EXPECT_EQ(log.count("TEXTURE LIMIT array 1 capped 64 -> 16 (Max texture resolution 16)"), 1u);
    EXPECT_EQ(log.count("TEXTURE LIMIT array 14 capped 64 -> 16 (Max texture resolution 16)"), 1u);
    // The memory figure is taken from the renderer, so the expected line does not depend on the
    // size of the adapter.
    EXPECT_EQ(log.count("TEXTURE BUDGET array 1 reduced 64 -> 16 to fit VRAM (dedicated " +
                        std::to_string(r->dedicatedVideoMemory() >> 20) + " MB, 1 layers)"),
              1u);
    // The kept top is mip 2 of the full chain.
    const auto chain = buildMipChain(texels, 64, true, false);
    EXPECT_EQ(texture_test::readSubresources(r->device(), array.get())[0], bytesOf(chain[2].texels));
}

TEST(TextureArrays, PreparedChainsAndArraysAreTakenWhenTheyFit) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    const std::vector<std::uint16_t> halves = randomHalves(2 * 16 * 16 * 4, 6);
    std::unique_ptr<Asset> scene = Asset::makeEmpty(2);
    scene->reflectionMapTexels = halves;
    scene->reflectionMapSize = 16;
    scene->reflectionMapCount = 2;

    // Chains only: the upload takes them.
    const auto chainsOnly = prepareRefineTextures(*scene, nullptr);
    // Without a device the preparation can build just the CPU mip chains. The upload then still
    // creates its own texture, and " precomputed" in its log line shows that it did not filter the
    // mips again.
    ASSERT_TRUE(chainsOnly);
    EXPECT_FALSE(chainsOnly->texture);
    r->resetCommandList();
    r->uploadFloatTextureArray(halves, 16, 2, 14, chainsOnly.get());
    r->submitAndWait();
    EXPECT_NE(log.last("Texture array 14 ").find(" precomputed"), std::string::npos);

    // A prepared array is reused only when its cap is the renderer's.
    const auto prepared = prepareRefineTextures(*scene, r->device());
    ASSERT_TRUE(prepared && prepared->texture);
    EXPECT_EQ(prepared->texture->name(), "texture array descriptor reflection (refine)");
    EXPECT_EQ(prepared->mipCount, 5u);
    // Nothing is submitted through the renderer before this read, so the preparation must have
    // finished its own upload by the time it returns.
    const auto mips = texture_test::readSubresources(r->device(), prepared->texture.get());
    EXPECT_EQ(mips[textureSubresource(1, 2, 5)], bytesOf(prepared->chains[1][2].halves));
    r->resetCommandList();
    // Comparing the pointers proves that the very same texture is handed back, not an equal copy.
    EXPECT_EQ(r->uploadFloatTextureArray(halves, 16, 2, 14, prepared.get()).get(), prepared->texture.get());
    r->submitAndWait();
    EXPECT_EQ(log.last("Texture array 14 "), "Texture array 14 size=16 layers=2 mips=5 upload_bytes=" +
                                                  std::to_string(prepared->uploadBytes) + " prepared on the worker");
    {
        // The array prepared above has a top of 16, which breaks the new cap of 8, so the upload
        // must make its own. The chains hold every smaller mip and are still good: the upload
        // starts from their 8 texel level.
        const MaxSize cap(8);
        r->resetCommandList();
        const ResourceRef own = r->uploadFloatTextureArray(halves, 16, 2, 14, prepared.get());
        r->submitAndWait();
        EXPECT_NE(own.get(), prepared->texture.get());
        EXPECT_EQ(own->getDesc().width, 8u);
        EXPECT_NE(log.last("Texture array 14 ").find(" precomputed"), std::string::npos);
        // Prepared under the same cap, it is taken again.
        const auto capped = prepareRefineTextures(*scene, r->device());
        EXPECT_EQ(capped->droppedMips, 1u);
        EXPECT_EQ(capped->topSize, 8u);
        r->resetCommandList();
        EXPECT_EQ(r->uploadFloatTextureArray(halves, 16, 2, 14, capped.get()).get(), capped->texture.get());
        r->submitAndWait();
    }

    // No reflection textures: nothing to prepare.
    scene->reflectionMapSize = 0;
    EXPECT_FALSE(prepareRefineTextures(*scene, r->device()));
}

TEST(TextureArrays, ADeviceLostDuringRefinePreparationLeavesTheChains) {
    LogCapture log;
    sgpu::Ref<sgpu::Device> device = texture_test::standaloneDevice(0x1001);
    std::unique_ptr<Asset> scene = Asset::makeEmpty(2);
    scene->reflectionMapTexels = randomHalves(8 * 8 * 4, 7);
    scene->reflectionMapSize = 8;
    scene->reflectionMapCount = 1;
    // Counted from the lists this device has already run, so the loss falls on the next one,
    // whatever creating the device needed. The CPU chains do not depend on the device and must
    // survive: one layer with four mips (8, 4, 2, 1), a null texture and a single log line.
    device->faults().removeAfterLists = device->faults().listsExecuted + 1;
    const auto result = prepareRefineTextures(*scene, device.get());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->texture);
    EXPECT_EQ(result->chains.size(), 1u);
    EXPECT_EQ(result->chains[0].size(), 4u);
    EXPECT_EQ(log.count("REFINE PREPARE texture upload skipped: "), 1u);
}
