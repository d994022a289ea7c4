// The short inline path for 8-bit RGBA and BGRA views, sRGB or not, gives the general
// path's bits: the device marks such views, and samples through them equal samples through
// a copy of the view without the mark, for block-tiled and row-linear textures of odd sizes,
// views of every mip or of the top one alone and of both slices, every filter of min and
// mag, every address mode, levels of detail that land on mips or not, and coordinates
// inside, across the edges and far past them.

#include <cmath>
#include <cstring>
#include <random>

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

class ShortPathTest : public SamplingTest {
protected:
    // Samples each of the first `viewCount` views with each of the first `samplerCount`
    // samplers at every query, through the short path and the general one; reports the first
    // samples that differ in any bit and returns how many do.
    int differencesFromTheGeneralPath(std::uint32_t viewCount, std::uint32_t samplerCount, const std::vector<Query>& queries) {
        std::vector<Job> jobs;
        for (std::uint32_t view = 0; view < viewCount; ++view)
            for (std::uint32_t s = 0; s < samplerCount; ++s)
                for (std::uint32_t mode : {0u, 3u}) jobs.push_back({view, s, mode});
        const auto got = run(jobs, queries);
        int differences = 0;
        for (std::size_t j = 0; j < jobs.size(); j += 2)
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const auto& inline_ = got[j * queries.size() + i];
                const auto& general = got[(j + 1) * queries.size() + i];
                if (std::memcmp(inline_.data(), general.data(), 16) != 0 && ++differences <= 8)
                    ADD_FAILURE() << "view " << jobs[j].view << " sampler " << jobs[j].sampler << " query " << i << " ("
                                  << queries[i].u << ", " << queries[i].v << ", lod " << queries[i].lod << "): short path ("
                                  << inline_[0] << ", " << inline_[1] << ", " << inline_[2] << ", " << inline_[3]
                                  << ") general (" << general[0] << ", " << general[1] << ", " << general[2] << ", "
                                  << general[3] << ")";
            }
        return differences;
    }
};

const SgpuView& viewAt(const CpuDescriptorHandle& h) { return *reinterpret_cast<const SgpuView*>(h.ptr); }

} // namespace

TEST_F(ShortPathTest, MarkedViewsSampleAsTheGeneralPathBitForBit) {
    // 37x23 texels, 3 mips, 2 slices; sampled-only textures are block-tiled, those open to
    // unordered access keep rows.
    const std::uint32_t W = 37, H = 23, M = 3, S = 2;
    struct Texture {
        Format format;
        ResourceFlags flags;
        std::uint32_t viewFlags;
    };
    const Texture kinds[] = {
        {Format::R8G8B8A8_UNORM, ResourceFlags::None, SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_BLOCKS},
        {Format::B8G8R8A8_UNORM, ResourceFlags::None, SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_BLOCKS | SGPU_VIEW_FLAG_BGRA},
        {Format::R8G8B8A8_UNORM, ResourceFlags::AllowUnorderedAccess, SGPU_VIEW_FLAG_UNORM8},
        {Format::B8G8R8A8_UNORM, ResourceFlags::AllowUnorderedAccess, SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_BGRA},
        {Format::R8G8B8A8_UNORM_SRGB, ResourceFlags::None, SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_BLOCKS | SGPU_VIEW_FLAG_SRGB},
        {Format::B8G8R8A8_UNORM_SRGB, ResourceFlags::None,
         SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_BLOCKS | SGPU_VIEW_FLAG_BGRA | SGPU_VIEW_FLAG_SRGB},
    };
    std::mt19937 rng(7);
    std::vector<Ref<Resource>> textures;
    for (std::uint32_t k = 0; k < std::size(kinds); ++k) {
        ResourceDesc desc = ResourceDesc::texture2D(kinds[k].format, W, H, S, M);
        desc.flags = kinds[k].flags;
        Ref<Resource> t = texture(desc);
        for (std::uint32_t sub = 0; sub < S * M; ++sub) {
            const std::uint32_t w = std::max(1u, W >> (sub % M)), h = std::max(1u, H >> (sub % M));
            std::vector<std::uint8_t> rows(w * h * 4);
            for (auto& b : rows) b = static_cast<std::uint8_t>(rng());
            fill(t.get(), sub, rows, w * 4);
        }
        ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &toRead);
        ShaderResourceViewDesc array;
        array.viewDimension = SrvDimension::Texture2DArray;
        array.arraySize = S;
        device->createShaderResourceView(t.get(), &array, cpu(views.get(), k));
        EXPECT_EQ(viewAt(cpu(views.get(), k)).flags & ~static_cast<std::uint32_t>(SGPU_VIEW_FLAG_ARRAY), kinds[k].viewFlags)
            << "texture kind " << k;
        textures.push_back(t);
    }
    // Views of the top mip alone (where a uniform filter makes the level of detail moot) of
    // the block-tiled and row-linear RGBA textures and the sRGB BGRA one; the RGBA ones are
    // marked for the one-mip bilinear step.
    ShaderResourceViewDesc top;
    top.viewDimension = SrvDimension::Texture2DArray;
    top.mipLevels = 1;
    top.arraySize = S;
    const std::uint32_t topOf[] = {0, 2, 5};
    for (std::uint32_t k = 0; k < std::size(topOf); ++k) {
        device->createShaderResourceView(textures[topOf[k]].get(), &top, cpu(views.get(), 6 + k));
        EXPECT_EQ((viewAt(cpu(views.get(), 6 + k)).flags & SGPU_VIEW_FLAG_RGBA8_ONE_MIP) != 0, topOf[k] != 5)
            << "top mip of texture kind " << topOf[k];
    }
    const std::uint32_t viewCount = 9;
    submit();

    // Point, min-only, mag-only, bilinear and trilinear filters; a bias and LOD clamps that
    // move the level above and below the top mip; every address mode, a border among them.
    using A = TextureAddressMode;
    struct SamplerCase {
        std::uint32_t filter;
        float bias, minLod, maxLod;
        A addressU = A::Wrap, addressV = A::Clamp;
    };
    const SamplerCase samplerCases[] = {{0x00, 0, 0, 1000},
                                        {0x10, 0, 0, 1000},
                                        {0x04, 0, 0, 1000},
                                        {0x14, 0, 0, 1000},
                                        {0x15, 0, 0, 1000},
                                        {0x14, -0.75f, 0, 1000},
                                        {0x14, 0.5f, -1, 0.25f},
                                        {0x15, 0, 0.5f, 1000},
                                        {0x15, 0, 0, 1000, A::Mirror, A::MirrorOnce},
                                        {0x00, 0, 0, 1000, A::MirrorOnce, A::Mirror},
                                        {0x15, 0, 0, 1000, A::Border, A::Wrap}};
    for (std::uint32_t k = 0; k < std::size(samplerCases); ++k) {
        SamplerDesc sd;
        sd.filter = static_cast<Filter>(samplerCases[k].filter);
        sd.addressU = samplerCases[k].addressU;
        sd.addressV = samplerCases[k].addressV;
        sd.mipLodBias = samplerCases[k].bias;
        sd.minLod = samplerCases[k].minLod;
        sd.maxLod = samplerCases[k].maxLod;
        sd.borderColor[1] = 0.5f;
        device->createSampler(&sd, cpu(samplers.get(), k));
    }
    // Coordinates across the edges, and far past them where they are first brought back.
    std::uniform_real_distribution<float> coordinate(-0.2f, 1.2f), far(-40.0f, 40.0f);
    const float lods[] = {0.0f, -1.0f, 0.7f, 1.5f, NAN};
    std::vector<Query> queries;
    for (int i = 0; i < 400; ++i) {
        const bool farOut = i % 8 >= 6;
        queries.push_back({farOut ? far(rng) : coordinate(rng), farOut ? far(rng) : coordinate(rng), lods[i % 5],
                           static_cast<float>(i % 2), 0, 0, 0, 0});
    }
    EXPECT_EQ(differencesFromTheGeneralPath(viewCount, std::size(samplerCases), queries), 0);
}

TEST_F(ShortPathTest, WidestAndTallestTexturesSampleAsTheGeneralPath) {
    // The short path works coordinates and offset steps in 16 bits: textures 16384 texels
    // wide or tall, block-tiled and row-linear, give the general path's bits at texels all
    // over them (the row and block-row steps of the widest are the largest there are).
    struct Texture {
        std::uint32_t width, height;
        ResourceFlags flags;
    };
    const Texture kinds[] = {{16384, 8, ResourceFlags::None},
                             {16384, 8, ResourceFlags::AllowUnorderedAccess},
                             {8, 16384, ResourceFlags::None},
                             {8, 16384, ResourceFlags::AllowUnorderedAccess}};
    std::mt19937 rng(11);
    std::vector<Ref<Resource>> textures;
    for (std::uint32_t k = 0; k < std::size(kinds); ++k) {
        ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, kinds[k].width, kinds[k].height, 1, 1);
        desc.flags = kinds[k].flags;
        Ref<Resource> t = texture(desc);
        std::vector<std::uint8_t> rows(std::size_t{kinds[k].width} * kinds[k].height * 4);
        for (auto& b : rows) b = static_cast<std::uint8_t>(rng());
        fill(t.get(), 0, rows, kinds[k].width * 4);
        ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &toRead);
        device->createShaderResourceView(t.get(), nullptr, cpu(views.get(), k));
        EXPECT_NE(viewAt(cpu(views.get(), k)).flags & SGPU_VIEW_FLAG_RGBA8_ONE_MIP, 0u) << "texture kind " << k;
        textures.push_back(t);
    }
    submit();
    SamplerDesc bilinear;
    bilinear.filter = Filter::MinMagLinearMipPoint;
    bilinear.addressU = bilinear.addressV = TextureAddressMode::Clamp;
    device->createSampler(&bilinear, cpu(samplers.get(), 0));
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
    std::vector<Query> queries;
    for (int i = 0; i < 2000; ++i) queries.push_back({coordinate(rng), coordinate(rng), 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(differencesFromTheGeneralPath(std::size(kinds), 1, queries), 0);
}

TEST_F(ShortPathTest, OneTexelViewsSampleAsTheGeneralPath) {
    // A flat colour is a texture of one texel: the short path answers with that texel for
    // every address mode that wraps, mirrors or clamps, at any coordinates (far outside,
    // infinite, NaN) and level of detail, which must be the general path's bits; border
    // modes blend with the border colour and stay with the general path.
    const Format formats[] = {Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM_SRGB,
                              Format::B8G8R8A8_UNORM_SRGB};
    std::mt19937 rng(13);
    std::vector<Ref<Resource>> textures;
    for (std::uint32_t k = 0; k < std::size(formats); ++k) {
        ResourceDesc desc = ResourceDesc::texture2D(formats[k], 1, 1, 2, 1);
        if (k == 1) desc.flags = ResourceFlags::AllowUnorderedAccess;  // rows instead of blocks
        Ref<Resource> t = texture(desc);
        for (std::uint32_t slice = 0; slice < 2; ++slice) {
            std::vector<std::uint8_t> texel(4);
            for (auto& b : texel) b = static_cast<std::uint8_t>(rng());
            if (slice == 1) texel[k % 4] = 255;
            fill(t.get(), slice, texel, 4);
        }
        ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &toRead);
        ShaderResourceViewDesc array;
        array.viewDimension = SrvDimension::Texture2DArray;
        array.arraySize = 2;
        device->createShaderResourceView(t.get(), &array, cpu(views.get(), k));
        EXPECT_NE(viewAt(cpu(views.get(), k)).flags & SGPU_VIEW_FLAG_UNORM8, 0u) << "texture kind " << k;
        textures.push_back(t);
    }
    submit();
    // Point, min-only, mag-only, bilinear, trilinear, comparison and minimum filters, each
    // under pairs of address modes with and without a border.
    const std::uint32_t filters[] = {0x00, 0x10, 0x04, 0x14, 0x15, 0x94, 0x114};
    using A = TextureAddressMode;
    const A modes[][2] = {{A::Wrap, A::Wrap},         {A::Mirror, A::Clamp}, {A::Clamp, A::MirrorOnce},
                          {A::MirrorOnce, A::Mirror}, {A::Border, A::Wrap},  {A::Clamp, A::Border}};
    std::uint32_t samplerCount = 0;
    for (std::uint32_t f : filters)
        for (const auto& m : modes) {
            SamplerDesc sd;
            sd.filter = static_cast<Filter>(f);
            sd.addressU = m[0];
            sd.addressV = m[1];
            sd.borderColor[0] = 0.25f, sd.borderColor[1] = 0.5f, sd.borderColor[2] = 0.75f, sd.borderColor[3] = 1.0f;
            device->createSampler(&sd, cpu(samplers.get(), samplerCount++));
        }
    const float coordinates[] = {-3.7f, -0.5f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f, 17.2f, 1e30f, -1e30f, NAN, INFINITY, -INFINITY};
    const float lods[] = {0.0f, -1.0f, 2.5f, NAN};
    std::vector<Query> queries;
    int n = 0;
    for (float u : coordinates)
        for (float v : coordinates) {
            queries.push_back({u, v, lods[n % 4], static_cast<float>(n % 2), 0, 0, 0, 0});
            ++n;
        }
    EXPECT_EQ(differencesFromTheGeneralPath(std::size(formats), samplerCount, queries), 0);
}
