// Texel formats read inline: BC1 to BC5 (UNORM, sRGB and SNORM) against Pillow's own
// decoders of the same blocks written as DDS files, 8-bit sRGB through its table against
// numpy, BC6H and BC7 views refused, and a tiled view whose unmapped tile reads zero (and is
// counted and reported with the debug layer on); half floats written and read as numpy
// converts them.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/sgpu/texel.h"
#include "sgpu_fixture.h"
#include "support/peer_tools.h"

using namespace sgpu_test;

namespace {

// Decodes each DDS with Pillow and writes the texels in our units: UNORM as value / 255,
// sRGB colour through the exact curve, SNORM (stored by Pillow as value + 128) as
// (value - 128) / 127 clamped at -1. Missing channels: colour 0, alpha 1.
const char* kPillowDecode = R"(
import sys, numpy as np
from PIL import Image
for spec in sys.argv[1:]:
    path, kind = spec.rsplit(':', 1)
    im = Image.open(path)
    a = np.asarray(im).astype(np.float64)
    h, w = a.shape[:2]
    rgba = np.zeros((h, w, 4))
    rgba[..., 3] = 255
    if im.mode == 'L': rgba[..., 0] = a
    elif im.mode == 'RGB': rgba[..., :3] = a
    else: rgba[...] = a
    if kind == 'snorm':
        out = np.maximum((rgba - 128) / 127, -1)
        out[..., 2] = 0
        out[..., 3] = 1
    else:
        out = rgba / 255
    if kind == 'srgb':
        c = out[..., :3]
        out[..., :3] = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    if im.mode == 'RGB' and kind != 'snorm': out[..., 2] = 0
    out.astype(np.float32).tofile(path + '.f32')
)";

// A DDS file with the extended header: the blocks as they are, under a DXGI format number.
void writeDds(const std::filesystem::path& path, std::uint32_t dxgi, std::uint32_t w, std::uint32_t h,
              const std::vector<std::uint8_t>& blocks, std::uint32_t blockBytes) {
    std::vector<std::uint32_t> head(32, 0);
    head[0] = 0x20534444; // "DDS "
    head[1] = 124;
    head[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000; // caps, height, width, pixel format, linear size
    head[3] = h;
    head[4] = w;
    head[5] = (w / 4) * (h / 4) * blockBytes;
    head[19] = 32;
    head[20] = 0x4;        // four-CC
    head[21] = 0x30315844; // "DX10"
    head[27] = 0x1000;     // texture
    std::uint32_t dx10[5] = {dxgi, 3, 0, 1, 0};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), 128);
    out.write(reinterpret_cast<const char*>(dx10), sizeof dx10);
    out.write(reinterpret_cast<const char*>(blocks.data()), static_cast<std::streamsize>(blocks.size()));
}

using TexelFormatTest = SamplingTest;

// A device made with the debug layer on, so that it has an info queue.
class CheckedDeviceTest : public DeviceTest {
protected:
    void SetUp() override {
        debug::enableDebugLayer(true);
        DeviceTest::SetUp();
    }
    void TearDown() override { debug::enableDebugLayer(false); }
};

std::uint32_t blockBytes(std::uint32_t dxgi) { return dxgi == 71 || dxgi == 80 ? 8 : 16; }

std::vector<SampleQuery> everyTexel(std::uint32_t w, std::uint32_t h) {
    std::vector<SampleQuery> q;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) q.push_back({static_cast<float>(x), static_cast<float>(y), 0, 0, 0, 0, 0, 0});
    return q;
}

} // namespace

TEST_F(TexelFormatTest, BlockFormatsDecodeAsPillowDecodesTheSameBlocks) {
    struct Case {
        Format format;
        std::uint32_t ddsFormat; // how Pillow is told to read the blocks
        const char* kind;        // unorm, srgb or snorm
        float tolerance;         // Pillow truncates its 8-bit interpolations; we round, or interpolate in float
    };
    const Case cases[] = {
        {Format::BC1_UNORM, 71, "unorm", 1.01f / 255}, {Format::BC1_UNORM_SRGB, 71, "srgb", 0.01f},
        {Format::BC2_UNORM, 74, "unorm", 1.01f / 255}, {Format::BC2_UNORM_SRGB, 74, "srgb", 0.01f},
        {Format::BC3_UNORM, 77, "unorm", 1.01f / 255}, {Format::BC3_UNORM_SRGB, 77, "srgb", 0.01f},
        {Format::BC4_UNORM, 80, "unorm", 1.01f / 255}, {Format::BC4_SNORM, 84, "snorm", 2.01f / 127},
        {Format::BC5_UNORM, 83, "unorm", 1.01f / 255}, {Format::BC5_SNORM, 84, "snorm", 2.01f / 127},
    };
    const std::uint32_t W = 16, H = 8;
    std::mt19937 rng(3);
    std::filesystem::path dir = test_support::freshFolder("sgpu-block-formats");
    std::vector<std::string> args;
    std::vector<std::vector<std::array<float, 4>>> ours;
    for (const Case& c : cases) {
        FormatInfo info = formatInfo(c.format);
        std::vector<std::uint8_t> blocks((W / 4) * (H / 4) * info.bytesPerUnit);
        for (auto& b : blocks) b = static_cast<std::uint8_t>(rng());
        Ref<Resource> t = texture(ResourceDesc::texture2D(c.format, W, H));
        fill(t.get(), 0, blocks, (W / 4) * info.bytesPerUnit);
        device->createShaderResourceView(t.get(), nullptr, cpu(views.get(), 0));
        ours.push_back(run({{0, 0, 2}}, everyTexel(W, H)));
        // BC4 SNORM, which Pillow does not read, goes to it as BC5 SNORM with the block twice.
        std::vector<std::uint8_t> dds = blocks;
        if (c.format == Format::BC4_SNORM) {
            dds.clear();
            for (std::size_t i = 0; i < blocks.size(); i += 8)
                for (int twice = 0; twice < 2; ++twice) dds.insert(dds.end(), blocks.begin() + i, blocks.begin() + i + 8);
        }
        std::filesystem::path file = dir / ("format-" + std::to_string(static_cast<int>(c.format)) + ".dds");
        writeDds(file, c.ddsFormat, W, H, dds, blockBytes(c.ddsFormat));
        args.push_back(file.string() + ":" + c.kind);
    }
    peers::python(kPillowDecode, args);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(cases[k].format)));
        std::ifstream in(args[k].substr(0, args[k].rfind(':')) + ".f32", std::ios::binary);
        std::vector<std::array<float, 4>> pillow(W * H);
        in.read(reinterpret_cast<char*>(pillow.data()), static_cast<std::streamsize>(pillow.size() * 16));
        ASSERT_TRUE(in);
        bool bc4 = cases[k].format == Format::BC4_SNORM;
        int wrong = 0;
        for (std::uint32_t i = 0; i < W * H; ++i)
            for (int ch = 0; ch < 4; ++ch) {
                float want = bc4 && ch == 1 ? 0.0f : pillow[i][ch];
                if (std::fabs(ours[k][i][ch] - want) > cases[k].tolerance && ++wrong <= 4)
                    ADD_FAILURE() << "texel " << i << " channel " << ch << ": " << ours[k][i][ch] << " against Pillow's "
                                  << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TexelFormatTest, SrgbTexelsAreLinearBeforeTheyAreFiltered) {
    // Texel i holds (i, 255 - i, 3i, i) in RGBA and BGRA order; 16 x 16 covers every value.
    std::vector<std::uint8_t> rgba(256 * 4), bgra(256 * 4);
    for (int i = 0; i < 256; ++i) {
        std::uint8_t t[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(3 * i),
                             static_cast<std::uint8_t>(i)};
        std::memcpy(&rgba[i * 4], t, 4);
        std::uint8_t s[4] = {t[2], t[1], t[0], t[3]};
        std::memcpy(&bgra[i * 4], s, 4);
    }
    std::filesystem::path dir = test_support::freshFolder("sgpu-srgb");
    peers::python(R"(
import sys, numpy as np
c = np.arange(256) / 255.0
np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4).astype(np.float64).tofile(sys.argv[1])
)", {(dir / "curve.f64").string()});
    std::vector<double> curve(256);
    std::ifstream(dir / "curve.f64", std::ios::binary).read(reinterpret_cast<char*>(curve.data()), 256 * 8);

    SamplerDesc bilinear;
    bilinear.filter = Filter::MinMagLinearMipPoint;
    device->createSampler(&bilinear, cpu(samplers.get(), 0));
    for (Format f : {Format::R8G8B8A8_UNORM_SRGB, Format::B8G8R8A8_UNORM_SRGB}) {
        SCOPED_TRACE(static_cast<int>(f));
        Ref<Resource> t = texture(ResourceDesc::texture2D(f, 16, 16));
        fill(t.get(), 0, f == Format::R8G8B8A8_UNORM_SRGB ? rgba : bgra, 64);
        device->createShaderResourceView(t.get(), nullptr, cpu(views.get(), 0));
        auto loads = run({{0, 0, 2}}, everyTexel(16, 16));
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t* t8 = &rgba[i * 4];
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(loads[i][ch], curve[t8[ch]], 1e-7) << "texel " << i;
            EXPECT_NEAR(loads[i][3], i / 255.0, 1e-7);
        }
        // Halfway between texels 0 and 1 of row 0: the mean of the linear values.
        auto mid = run({{0, 0, 0}}, {{1.0f / 16, 0.5f / 16, 0, 0, 0, 0, 0, 0}});
        EXPECT_NEAR(mid[0][0], (curve[0] + curve[1]) / 2, 1e-6);
        EXPECT_NEAR(mid[0][1], (curve[255] + curve[254]) / 2, 1e-6);
    }
}

TEST_F(CheckedDeviceTest, Bc6hAndBc7ViewsAreRefusedWithAReason) {
    Device* checked = device.get();
    ASSERT_NE(checked->infoQueue(), nullptr);
    Ref<DescriptorHeap> heap;
    ASSERT_EQ(checked->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 1, DescriptorHeapFlags::None, 0}, heap.put()), hr::Ok);
    for (Format f : {Format::BC6H_UF16, Format::BC6H_SF16, Format::BC7_UNORM, Format::BC7_UNORM_SRGB}) {
        SCOPED_TRACE(static_cast<int>(f));
        Ref<Resource> t;
        ASSERT_EQ(checked->createCommittedResource(HeapProperties{}, HeapFlags::None, ResourceDesc::texture2D(f, 8, 8),
                                                   ResourceStates::Common, nullptr, t.put()),
                  hr::Ok);
        t->setName("albedo");
        checked->infoQueue()->clearStoredMessages();
        checked->createShaderResourceView(t.get(), nullptr, heap->getCPUDescriptorHandleForHeapStart());
        std::string name = f == Format::BC7_UNORM || f == Format::BC7_UNORM_SRGB ? "BC7" : "BC6H";
        std::string want = "createShaderResourceView: texture 'albedo' is in " + name +
                           ", a format this device has no decoder for, so it cannot be viewed";
        EXPECT_EQ(lastFailure(), want);
        auto messages = checked->infoQueue()->storedMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].description, want);
        EXPECT_EQ(messages[0].id, message_id::kDescriptorFormat);
        EXPECT_EQ(heap->views()[0].kind, static_cast<std::uint32_t>(SGPU_VIEW_NULL));
    }
}

namespace {

// A 256 x 128 RGBA8 reserved texture: two tiles of 128 x 128, only the left one with memory.
struct HalfMapped {
    Ref<Resource> texture;
    Ref<Heap> memory;
};

HalfMapped halfMappedTexture(Device* device, CommandQueue* queue) {
    HalfMapped h;
    ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 256, 128);
    desc.layout = TextureLayout::UndefinedSwizzle64KB;
    EXPECT_EQ(device->createReservedResource(desc, ResourceStates::CopyDest, nullptr, h.texture.put()), hr::Ok);
    HeapDesc hd;
    hd.sizeInBytes = kTileSizeInBytes;
    EXPECT_EQ(device->createHeap(hd, h.memory.put()), hr::Ok);
    TiledResourceCoordinate left{0, 0, 0, 0};
    TileRegionSize one{1, false, 0, 0, 0};
    std::uint32_t start = 0, count = 1;
    queue->updateTileMappings(h.texture.get(), 1, &left, &one, h.memory.get(), 1, nullptr, &start, &count,
                              TileMappingFlags::None);
    return h;
}

// The sampling tests of that texture: filled with 200, its view first in the view heap, a
// bilinear clamping sampler first in the sampler heap.
class HalfMappedTest : public SamplingTest {
protected:
    void viewHalfMapped(const HalfMapped& t) {
        fill(t.texture.get(), 0, std::vector<std::uint8_t>(256 * 128 * 4, 200), 256 * 4);
        device->createShaderResourceView(t.texture.get(), nullptr, cpu(views.get(), 0));
        SamplerDesc bilinear;
        bilinear.filter = Filter::MinMagLinearMipPoint;
        bilinear.addressU = bilinear.addressV = TextureAddressMode::Clamp;
        device->createSampler(&bilinear, cpu(samplers.get(), 0));
    }
};

// The same on a device made with the debug layer on, at a tiled resources tier.
class UnmappedTileReadTest : public HalfMappedTest, public ::testing::WithParamInterface<TiledResourcesTier> {
protected:
    void SetUp() override {
        debug::enableDebugLayer(true);
        factoryConfig.adapters[0].tiledResourcesTier = GetParam();
        HalfMappedTest::SetUp();
    }
    void TearDown() override { debug::enableDebugLayer(false); }

    std::vector<InfoQueue::Stored> unmappedReadMessages() const {
        std::vector<InfoQueue::Stored> out;
        for (const InfoQueue::Stored& m : device->infoQueue()->storedMessages())
            if (m.id == message_id::kUnmappedTileRead) out.push_back(m);
        return out;
    }
};

} // namespace

TEST_F(HalfMappedTest, TiledViewsReadMappedTilesAndZeroForUnmappedOnes) {
    const HalfMapped t = halfMappedTexture(device.get(), queue.get());
    viewHalfMapped(t);
    auto loads = run({{0, 0, 2}}, {{5, 7, 0, 0, 0, 0, 0, 0}, {130, 7, 0, 0, 0, 0, 0, 0}});
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NEAR(loads[0][ch], 200 / 255.0f, 1e-6);
        EXPECT_EQ(loads[1][ch], 0.0f);
    }
    // On the seam between the tiles a bilinear sample is half mapped texel, half zero.
    auto seam = run({{0, 0, 0}}, {{128.0f / 256, 0.3f, 0, 0, 0, 0, 0, 0}, {0.9f, 0.3f, 0, 0, 0, 0, 0, 0}});
    EXPECT_NEAR(seam[0][0], 100 / 255.0f, 1e-6);
    EXPECT_EQ(seam[1][0], 0.0f);
    // Without the debug layer nothing counts those reads.
    EXPECT_EQ(device->unmappedTileReads(), 0u);
}

// With the debug layer on, the device counts the texel reads that find their tile unmapped
// and each dispatch that read any says how many: a warning at tier 2, where they read zero,
// an error below it. Reads of mapped tiles count nothing.
TEST_P(UnmappedTileReadTest, ReadsOfUnmappedTilesAreCountedAndEachDispatchReportsThem) {
    const HalfMapped t = halfMappedTexture(device.get(), queue.get());
    viewHalfMapped(t);
    run({{0, 0, 2}}, {{5, 7, 0, 0, 0, 0, 0, 0}, {127, 127, 0, 0, 0, 0, 0, 0}});
    run({{0, 0, 0}}, {{0.25f, 0.5f, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(device->unmappedTileReads(), 0u);
    EXPECT_TRUE(unmappedReadMessages().empty());

    const auto loads = run({{0, 0, 2}}, {{5, 7, 0, 0, 0, 0, 0, 0}, {130, 7, 0, 0, 0, 0, 0, 0}, {200, 100, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(loads[1][0], 0.0f);
    EXPECT_EQ(device->unmappedTileReads(), 2u);
    const auto messages = unmappedReadMessages();
    ASSERT_EQ(messages.size(), 1u);
    const bool tier2 = GetParam() == TiledResourcesTier::Tier2;
    EXPECT_EQ(messages[0].severity, tier2 ? MessageSeverity::Warning : MessageSeverity::Error);
    EXPECT_NE(messages[0].description.find(": texel reads from unmapped tiles: 2 (" +
                                           std::string(tier2 ? "read as zero" : "undefined below tiled resources tier 2") +
                                           ")"),
              std::string::npos)
        << messages[0].description;

    // A bilinear sample on the seam reads two texels of each tile.
    run({{0, 0, 0}}, {{128.0f / 256, 0.3f, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(device->unmappedTileReads(), 4u);
    EXPECT_EQ(unmappedReadMessages().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Tiers, UnmappedTileReadTest, ::testing::Values(TiledResourcesTier::Tier2, TiledResourcesTier::Tier1),
                         [](const ::testing::TestParamInfo<TiledResourcesTier>& info) {
                             return info.param == TiledResourcesTier::Tier2 ? std::string("Tier2") : std::string("Tier1");
                         });

// Half floats as numpy converts them: every half to a float and back unchanged, the midpoint
// between neighbouring halves to the even one, and floats over the whole range (subnormal
// halves among them, and numbers that round to zero or past the largest half) to the
// nearest half.
TEST(TexelHalfFloats, ConvertAsNumpyConvertsThem) {
    std::vector<float> floats;
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const std::uint32_t magnitude = h & 0x7FFF;
        if (magnitude > 0x7C00) continue;  // NaN
        const float f = sgpu::texel::halfToFloat(static_cast<std::uint16_t>(h));
        EXPECT_EQ(sgpu::texel::floatToHalf(f), h) << std::hex << h;
        floats.push_back(f);
        if (magnitude < 0x7BFF) {
            const float next = sgpu::texel::halfToFloat(static_cast<std::uint16_t>(h + 1));
            floats.push_back(f + (next - f) / 2);
        }
    }
    std::mt19937 rng(5);
    for (int n = 0; n < 200000; ++n) {
        const std::uint32_t bits = (rng() & 0x807FFFFFu) | ((rng() % 60 + 95) << 23);  // 2^-32 to 2^27
        float f;
        std::memcpy(&f, &bits, 4);
        floats.push_back(f);
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("halves-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "in.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(floats.data()), static_cast<std::streamsize>(floats.size() * 4));
    const std::string answer = peers::python(R"(
import sys, numpy as np
f = np.fromfile(sys.argv[1] + '/in.f32', dtype=np.float32)
with np.errstate(over='ignore'):
    f.astype(np.float16).tofile(sys.argv[1] + '/out.f16')
print('ok')
)", {folder.string()});
    ASSERT_EQ(answer.rfind("ok", 0), 0u) << answer;
    std::vector<std::uint16_t> expected(floats.size());
    std::ifstream(folder / "out.f16", std::ios::binary)
        .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 2));
    std::filesystem::remove_all(folder);
    int wrong = 0;
    for (std::size_t i = 0; i < floats.size() && wrong < 5; ++i)
        if (sgpu::texel::floatToHalf(floats[i]) != expected[i]) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << floats[i] << " gives " << std::hex << sgpu::texel::floatToHalf(floats[i])
                          << ", numpy " << expected[i];
        }
}
