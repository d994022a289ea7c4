// Samples of a slice that holds one colour on every mip, taken from the colour alone
// (sampleUniform), give sampleLevel's bits: for 8-bit RGBA and BGRA textures, sRGB or not,
// views of every mip, of the top one alone and with a level-of-detail clamp, every filter,
// biases and clamps that land between mips, any coordinates; a border sampler is declined.

#include <cmath>
#include <cstring>
#include <random>

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

class SampleUniformTest : public SamplingTest {};

} // namespace

TEST_F(SampleUniformTest, AUniformSliceSamplesAsTheSamplerBitForBit) {
    const std::uint32_t W = 64, H = 32, M = 7, S = 2;
    const Format formats[] = {Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM_SRGB,
                              Format::B8G8R8A8_UNORM_SRGB};
    const std::uint8_t colours[S][4] = {{201, 37, 118, 255}, {3, 254, 77, 140}};
    std::vector<Ref<Resource>> textures;
    std::uint32_t viewCount = 0;
    for (Format format : formats) {
        ResourceDesc desc = ResourceDesc::texture2D(format, W, H, S, M);
        Ref<Resource> t = texture(desc);
        for (std::uint32_t sub = 0; sub < S * M; ++sub) {
            const std::uint32_t w = std::max(1u, W >> (sub % M)), h = std::max(1u, H >> (sub % M));
            std::vector<std::uint8_t> rows(w * h * 4);
            for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = colours[sub / M][i % 4];
            fill(t.get(), sub, rows, w * 4);
        }
        ResourceBarrier toRead = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &toRead);
        // Every mip; the top one alone; every mip with a clamp at 1.5.
        ShaderResourceViewDesc all, top, clamped;
        all.viewDimension = top.viewDimension = clamped.viewDimension = SrvDimension::Texture2DArray;
        all.arraySize = top.arraySize = clamped.arraySize = S;
        top.mipLevels = 1;
        clamped.resourceMinLodClamp = 1.5f;
        for (const ShaderResourceViewDesc* v : {&all, &top, &clamped}) device->createShaderResourceView(t.get(), v, cpu(views.get(), viewCount++));
        textures.push_back(t);
    }
    submit();

    using A = TextureAddressMode;
    struct SamplerCase {
        std::uint32_t filter;
        float bias, minLod, maxLod;
        A addressU = A::Wrap, addressV = A::Clamp;
    };
    // Point, bilinear with nearest mips, trilinear, minimum and maximum reductions; a bias and
    // clamps; the mirror modes; a border sampler last.
    const SamplerCase samplerCases[] = {{0x00, 0, 0, 1000},         {0x14, 0, 0, 1000},
                                        {0x15, 0, 0, 1000},         {0x115, 0, 0, 1000},
                                        {0x195, 0, 0, 1000},        {0x15, -0.75f, 0, 1000},
                                        {0x15, 0.3f, 0.5f, 4.25f},  {0x15, 0, 0, 1000, A::Mirror, A::MirrorOnce},
                                        {0x15, 0, 0, 1000, A::Border, A::Wrap}};
    const std::uint32_t samplerCount = std::size(samplerCases);
    for (std::uint32_t k = 0; k < samplerCount; ++k) {
        SamplerDesc sd;
        sd.filter = static_cast<Filter>(samplerCases[k].filter);
        sd.addressU = samplerCases[k].addressU;
        sd.addressV = samplerCases[k].addressV;
        sd.mipLodBias = samplerCases[k].bias;
        sd.minLod = samplerCases[k].minLod;
        sd.maxLod = samplerCases[k].maxLod;
        device->createSampler(&sd, cpu(samplers.get(), k));
    }
    // Levels of detail on mips, between them (many weights of the mip blend), past the last
    // and not a number; coordinates inside, across the edges and far past them.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-0.2f, 1.2f), far(-40.0f, 40.0f), level(-1.0f, 8.0f);
    std::vector<SampleQuery> queries;
    for (int i = 0; i < 600; ++i) {
        const float lod = i % 10 == 0 ? NAN : i % 10 == 1 ? 2.0f : level(rng);
        const bool farOut = i % 8 == 7;
        queries.push_back({farOut ? far(rng) : coordinate(rng), farOut ? far(rng) : coordinate(rng), lod, static_cast<float>(i % 2), 0, 0,
                           0, 0});
    }
    std::vector<Job> jobs;
    for (std::uint32_t view = 0; view < viewCount; ++view)
        for (std::uint32_t s = 0; s < samplerCount; ++s)
            for (std::uint32_t mode : {0u, 6u}) jobs.push_back({view, s, mode});
    const auto got = run(jobs, queries);
    int differences = 0, declined = 0;
    for (std::size_t j = 0; j < jobs.size(); j += 2)
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto& sampled = got[j * queries.size() + i];
            const auto& uniform = got[(j + 1) * queries.size() + i];
            if (jobs[j].sampler == samplerCount - 1) {
                declined += uniform[0] == -1.0f;
                continue;
            }
            if (std::memcmp(sampled.data(), uniform.data(), 16) != 0 && ++differences <= 8)
                ADD_FAILURE() << "view " << jobs[j].view << " sampler " << jobs[j].sampler << " query " << i << " lod "
                              << queries[i].lod << ": sampled (" << sampled[0] << ", " << sampled[1] << ", " << sampled[2]
                              << ", " << sampled[3] << ") uniform (" << uniform[0] << ", " << uniform[1] << ", " << uniform[2]
                              << ", " << uniform[3] << ")";
        }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(declined, static_cast<int>(viewCount * queries.size()));
}
