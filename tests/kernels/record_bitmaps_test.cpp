// The material records' base-colour bitmaps as the "-hmr" kernels read them, on a software
// device: a row's record names a slot, the slot a bitmap, and the bitmap's handle (index + 1)
// gives its texture, residency word, mean colour and feedback word. Each mip of the reserved
// texture holds its own colour and mip 0 has no memory, so a fetch that went finer than the
// residency word would read black.
#include "kernels/path/material.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "path_fixture.h"
#include "platform/sgpu/descriptors.h"

namespace {

using namespace sgpu;

constexpr std::uint32_t kSide = 256, kMips = 9;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Red of mip k: 20 k levels.
float mipRed(float level) { return 20.0f * level / 255.0f; }

class RecordBitmaps : public path_test::PathRender {
protected:
    void SetUp() override {
        PathRender::SetUp();
        makeBitmap();
        // Bitmap 0 (handle 1) has no texture yet: the service's null view.
        ShaderResourceViewDesc none;
        none.viewDimension = SrvDimension::Texture2D;
        none.format = Format::R8G8B8A8_UNORM;
        none.mipLevels = 1;
        device->createShaderResourceView(nullptr, &none, slot(kBitmap0));
        ShaderResourceViewDesc mips;
        mips.viewDimension = SrvDimension::Texture2D;
        mips.mipLevels = kMips;
        device->createShaderResourceView(bitmapTexture.get(), &mips, slot(kBitmap0 + 1));

        // Records: row 1 -> slot 0 -> bitmap 1; row 2 names no slot; row 3 -> slot 1, which
        // names no bitmap; row 4 -> slot 2 -> bitmap 7, past the bound views.
        std::vector<std::uint32_t> layers(5 * 32, 0), slots(3 * 16, 0);
        for (std::uint32_t r = 0; r < 5; ++r) layers[r * 32 + 1] = kNone;
        layers[1 * 32 + 1] = 0, layers[3 * 32 + 1] = 1, layers[4 * 32 + 1] = 2;
        slots[0] = 1, slots[16] = kNone, slots[32] = 7;
        layerTable = bufferView(layers.data(), layers.size() * 4, 16, kLayers);
        slotTable = bufferView(slots.data(), slots.size() * 4, 16, kSlots);
        residency = bufferView(nullptr, 8 * 4, 4, kResidency);
        means = bufferView(nullptr, 8 * 16, 16, kMean);
        feedbackBuffer = buffer(8 * 4, HeapType::Default, true);
        UnorderedAccessViewDesc uav;
        uav.viewDimension = UavDimension::Buffer;
        uav.numElements = 8;
        uav.structureByteStride = 4;
        device->createUnorderedAccessView(feedbackBuffer.get(), nullptr, &uav, slot(kFeedback));
        std::string reason;
        ASSERT_TRUE(samplerView(SamplerDesc{}, &sampler, &reason)) << reason;

        t.bitmaps = view(kBitmap0);
        t.bitmapViews = 2;
        t.sampler = &sampler;
        t.service = {view(kResidency), view(kMean), view(kFeedback)};
        t.records = {view(kSlots), view(kLayers)};
        setMean(2, {0.25f, 0.5f, 0.75f, 1.0f});
        resetFeedback();
    }

    enum Slot : std::uint32_t { kBitmap0, kResidency = 2, kMean, kFeedback, kSlots, kLayers };

    const SgpuView* view(std::uint32_t i) { return &heap->views()[i]; }

    // A structured buffer view of `bytes` (zeros when `data` is null) in heap slot `at`.
    Ref<Resource> bufferView(const void* bytes, std::uint64_t size, std::uint32_t stride, std::uint32_t at) {
        const std::vector<std::uint8_t> zeros(bytes ? 0 : size);
        Ref<Resource> r = data(bytes ? bytes : zeros.data(), size);
        ShaderResourceViewDesc d;
        d.viewDimension = SrvDimension::Buffer;
        d.numElements = static_cast<std::uint32_t>(size / stride);
        d.structureByteStride = stride;
        device->createShaderResourceView(r.get(), &d, slot(at));
        return r;
    }
    // The memory behind a buffer view, as the kernels see it.
    template <typename T>
    T* words(std::uint32_t at) { return reinterpret_cast<T*>(heap->views()[at].data); }
    void setResidency(std::uint32_t handle, std::uint32_t word) { words<std::uint32_t>(kResidency)[handle] = word; }
    void setMean(std::uint32_t handle, std::array<float, 4> rgba) { std::memcpy(words<float>(kMean) + 4 * handle, rgba.data(), 16); }
    std::uint32_t feedback(std::uint32_t handle) { return words<std::uint32_t>(kFeedback)[handle]; }
    void resetFeedback() { std::memset(words<std::uint32_t>(kFeedback), 0xFF, 8 * 4); }

    // 256 x 256 RGBA8 with nine mips, mip k all (20 k, 0, 0, 255); mip 0 has no memory.
    void makeBitmap() {
        ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, kSide, kSide, 1, kMips);
        desc.layout = TextureLayout::UndefinedSwizzle64KB;
        ASSERT_EQ(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, bitmapTexture.put()), hr::Ok);
        std::uint32_t total = 0;
        PackedMipInfo packed;
        device->getResourceTiling(bitmapTexture.get(), &total, &packed, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(packed.numStandardMips, 2);
        HeapDesc hd;
        hd.sizeInBytes = (1 + packed.numTilesForPackedMips) * kTileSizeInBytes;
        ASSERT_EQ(device->createHeap(hd, tileHeap.put()), hr::Ok);
        std::vector<TiledResourceCoordinate> at{{0, 0, 0, 1}};
        for (std::uint32_t i = 0; i < packed.numTilesForPackedMips; ++i) at.push_back({i, 0, 0, packed.numStandardMips});
        const TileRegionSize one{1, false, 0, 0, 0};
        for (std::uint32_t i = 0; i < at.size(); ++i) {
            const TileRangeFlags flag = TileRangeFlags::None;
            const std::uint32_t start = i, count = 1;
            queue->updateTileMappings(bitmapTexture.get(), 1, &at[i], &one, tileHeap.get(), 1, &flag, &start, &count,
                                      TileMappingFlags::None);
        }
        std::vector<Ref<Resource>> staging;
        for (std::uint32_t mip = 1; mip < kMips; ++mip) {
            PlacedSubresourceFootprint f;
            std::uint32_t rows = 0;
            std::uint64_t bytes = 0;
            device->getCopyableFootprints(bitmapTexture->getDesc(), mip, 1, 0, &f, &rows, nullptr, &bytes);
            staging.push_back(buffer(bytes, HeapType::Upload));
            void* mapped = nullptr;
            ASSERT_EQ(staging.back()->map(0, nullptr, &mapped), hr::Ok);
            std::uint8_t* p = static_cast<std::uint8_t*>(mapped);
            for (std::uint32_t y = 0; y < rows; ++y)
                for (std::uint32_t x = 0; x < (kSide >> mip); ++x) {
                    std::uint8_t* texel = p + std::uint64_t(y) * f.footprint.rowPitch + 4 * x;
                    texel[0] = static_cast<std::uint8_t>(20 * mip), texel[1] = texel[2] = 0, texel[3] = 255;
                }
            TextureCopyLocation dst{bitmapTexture.get(), TextureCopyType::SubresourceIndex, mip, {}},
                src{staging.back().get(), TextureCopyType::PlacedFootprint, 0, f};
            list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        }
        submit();
    }

    // The record colour of `row` at the centre of the bitmap, asked for at mip `level`.
    bool colour(std::uint32_t row, float level, float rgba[4]) {
        const float uv[2] = {0.3f, 0.6f};
        return t.recordBaseColour(row, uv, level - 8.0f, rgba);  // 8 = log2 of the bitmap's side
    }

    Ref<Resource> bitmapTexture, layerTable, slotTable, residency, means, feedbackBuffer;
    Ref<Heap> tileHeap;
    SgpuView sampler{};
    path::MaterialTables t;
};

TEST_F(RecordBitmaps, AFetchStaysAtTheResidentMipOrShowsTheMeanColour) {
    const std::uint32_t mean = 0x100, mips = kMips << 4;
    struct Case {
        const char* what;
        std::uint32_t word;
        float level;
        bool shown;
        std::array<float, 4> want;
    };
    const Case cases[] = {
        {"finer than resident: raised to mip 1", mips | 1 | mean, 0.0f, true, {mipRed(1), 0, 0, 1}},
        {"between levels, past the resident one", mips | 1 | mean, 2.5f, true, {mipRed(2.5f), 0, 0, 1}},
        {"coarser than resident", mips | 3 | mean, 5.0f, true, {mipRed(5), 0, 0, 1}},
        {"raised to mip 3", mips | 3 | mean, 1.0f, true, {mipRed(3), 0, 0, 1}},
        {"resident without a mean", mips | 1, 0.0f, true, {mipRed(1), 0, 0, 1}},
        {"271: the mean colour alone", 271, 0.0f, true, {0.25f, 0.5f, 0.75f, 1}},
        {"15: nothing to show", 15, 0.0f, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setResidency(2, c.word);
        float rgba[4] = {-1, -1, -1, -1};
        ASSERT_EQ(colour(1, c.level, rgba), c.shown);
        if (!c.shown) continue;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(rgba[i], c.want[static_cast<std::size_t>(i)], 1e-5f) << "channel " << i;
    }
}

TEST_F(RecordBitmaps, TheFeedbackWordCarriesTheFinestLevelWantedAndOnlyGoesDown) {
    setResidency(2, (kMips << 4) | 1 | 0x100);
    struct Step {
        float level;
        std::uint32_t feedback;
    };
    const Step steps[] = {{3.0f, 3}, {1.7f, 1}, {4.0f, 1}, {0.0f, 0}, {6.0f, 0}};
    float rgba[4];
    EXPECT_EQ(feedback(2), kNone);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.level);
        ASSERT_TRUE(colour(1, s.level, rgba));
        EXPECT_EQ(feedback(2), s.feedback);
    }
    EXPECT_EQ(feedback(1), kNone);  // no other handle was asked for
    // With only the mean the kernels sample nothing and ask for nothing.
    resetFeedback();
    setResidency(2, 271);
    ASSERT_TRUE(colour(1, 0.0f, rgba));
    EXPECT_EQ(feedback(2), kNone);
}

TEST_F(RecordBitmaps, OnlyARowWhoseRecordNamesAShownBitmapChangesItsBaseColour) {
    setResidency(2, 271);
    setResidency(1, 271);  // bitmap 0 has a mean, but no row names it
    setMean(1, {1, 0, 0, 1});
    float rgba[4];
    EXPECT_FALSE(colour(0, 0, rgba));  // row 0 names no slot
    EXPECT_FALSE(colour(2, 0, rgba));  // no slot
    EXPECT_FALSE(colour(3, 0, rgba));  // a slot without a bitmap
    EXPECT_FALSE(colour(4, 0, rgba));  // a bitmap past the bound views
    EXPECT_FALSE(colour(5, 0, rgba));  // past the layer table

    // The decoded material takes the record's colour as its albedo; kernels without record
    // tables keep the face colour (white without face colours).
    path::Surface s;
    s.row = 1;
    s.uv[0] = 0.3f, s.uv[1] = 0.6f;
    const path::Material with = path::decodeMaterial(t, s, -8.0f);
    EXPECT_NEAR(with.diffuseFilter.x, 0.25f, 1e-6f);
    EXPECT_NEAR(with.diffuseFilter.y, 0.5f, 1e-6f);
    EXPECT_NEAR(with.diffuseFilter.z, 0.75f, 1e-6f);
    path::MaterialTables plain = t;
    plain.records = {};
    const path::Material without = path::decodeMaterial(plain, s, -8.0f);
    EXPECT_NEAR(without.diffuseFilter.x, 1.0f, 1e-6f);
    EXPECT_NEAR(without.diffuseFilter.z, 1.0f, 1e-6f);
}

TEST_F(RecordBitmaps, EveryRecordMapAndTheCutOutAlphaReadThroughTheResidencyWord) {
    // Row 1 names slot 0 (bitmap 1) for its base colour, normal and roughness maps; word 3
    // of a layer record is not a slot reference.
    std::uint32_t* layers = words<std::uint32_t>(kLayers);
    for (std::uint32_t r = 0; r < 5; ++r)
        for (std::uint32_t w = 2; w < 10; ++w) layers[r * 32 + w] = kNone;
    layers[1 * 32 + 2] = 0, layers[1 * 32 + 4] = 0, layers[2 * 32 + 3] = 0;
    const float uv[2] = {0.3f, 0.6f};
    float rgba[4];
    setMean(2, {0.25f, 0.5f, 0.75f, 0.25f});
    setResidency(2, 271);
    for (std::uint32_t map : {path::RecordTables::kBaseColour, path::RecordTables::kNormal, path::RecordTables::kRoughness}) {
        SCOPED_TRACE(map);
        ASSERT_TRUE(t.recordMap(1, map, uv, -8.0f, rgba));
        EXPECT_EQ(rgba[1], 0.5f);
        EXPECT_FALSE(t.recordMap(2, map, uv, -8.0f, rgba));  // row 2 names no slot in references 0-2
    }
    // A cut-out face takes the mean's alpha and asks for nothing.
    EXPECT_EQ(path::cutoutAlpha(t, 1, uv), 0.25f);
    EXPECT_EQ(feedback(2), kNone);
    // Resident from mip 1: the texel's alpha, and the finest level is asked for.
    setResidency(2, (kMips << 4) | 1 | 0x100);
    EXPECT_EQ(path::cutoutAlpha(t, 1, uv), 1.0f);
    EXPECT_EQ(feedback(2), 0u);
    // Nothing to show: the cut-out falls back to the albedo texture (none here: opaque).
    setResidency(2, 15);
    EXPECT_EQ(path::cutoutAlpha(t, 1, uv), 1.0f);
    EXPECT_EQ(path::cutoutAlpha(t, 2, uv), 1.0f);
}

TEST_F(RecordBitmaps, ABc4BitmapIsGrey) {
    // One BC4 block whose two end points are 100: every texel 100 / 255 in red alone.
    const std::uint8_t block[8] = {100, 100, 0, 0, 0, 0, 0, 0};
    Ref<Resource> bc4 = texture(Format::BC4_UNORM, 4, 1, block, 2);
    ShaderResourceViewDesc v;
    v.viewDimension = SrvDimension::Texture2D;
    v.format = Format::BC4_UNORM;
    v.mipLevels = 1;
    device->createShaderResourceView(bc4.get(), &v, slot(kBitmap0));
    path::MaterialTables plain = t;
    plain.service = {};
    const float uv[2] = {0.5f, 0.5f};
    float rgba[4];
    ASSERT_TRUE(plain.bitmap(0, uv, 0.0f, rgba));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba[c], 100 / 255.0f, 1e-6f) << "channel " << c;
}

}  // namespace
