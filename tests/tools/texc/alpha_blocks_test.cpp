// The one-pass alpha-style block encoder of BC4 and BC5 levels: the block shapes it must
// get exactly, the nearest palette entry for every value, the level and band layout, and
// its error on real pictures against libsquish.
#include "texc_fixture.h"

#include "app/process/bc_vector_path.h"

#include "image/bc_decode.h"
#include "tools/texc/alpha_blocks.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/quality_metrics.h"

#ifdef HALCYTE_TEST_SQUISH
#include <squish.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace texc;

namespace {

using Values = std::vector<std::uint8_t>;

Values decoded(const std::uint8_t block[8]) {
    Values v(16);
    bc_codec::decodeBc4Block(block, v.data());
    return v;
}

// The unrounded palette of a block's endpoints.
std::vector<double> exactPalette(int e0, int e1) {
    std::vector<double> p = {double(e0), double(e1)};
    if (e0 > e1) {
        for (int c = 2; c < 8; ++c) p.push_back(((8 - c) * e0 + (c - 1) * e1) / 7.0);
    } else {
        for (int c = 2; c < 6; ++c) p.push_back(((6 - c) * e0 + (c - 1) * e1) / 5.0);
        p.push_back(0);
        p.push_back(255);
    }
    return p;
}

}  // namespace

TEST(K4texcAlphaBlocks, BlockShapesThatMustComeOutExactly) {
    struct Case {
        const char* name;
        Values values;
        int maxError;  // largest |decoded − value| allowed
    };
    Values ramp(16), cut = {0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 110, 111, 112, 113, 114, 115}, two(16), ends(16);
    for (int i = 0; i < 16; ++i) {
        ramp[i] = static_cast<std::uint8_t>(17 * i);
        two[i] = i % 3 ? 40 : 201;
        ends[i] = i % 2 ? 255 : 0;
    }
    const Case cases[] = {
        {"single value", Values(16, 77), 0},
        {"two values", two, 0},
        {"only 0 and 255", ends, 0},
        {"0 and 255 beside a cluster", cut, 0},
        {"ramp over the whole range", ramp, 10},
    };
    for (const Case& c : cases) {
        std::uint8_t block[8];
        encodeAlphaBlock(c.values.data(), block);
        const Values back = decoded(block);
        for (int i = 0; i < 16; ++i) EXPECT_LE(std::abs(back[i] - c.values[i]), c.maxError) << c.name << " texel " << i;
    }
    std::uint8_t block[8];
    encodeAlphaBlock(Values(16, 77).data(), block);
    EXPECT_EQ(Values(block, block + 8), (Values{77, 77, 0, 0, 0, 0, 0, 0}));
    encodeAlphaBlock(ends.data(), block);
    EXPECT_EQ(block[0], 255) << "0 and 255 alone stay in eight-value mode";
    EXPECT_EQ(block[1], 0);
    encodeAlphaBlock(cut.data(), block);
    EXPECT_LE(block[0], block[1]) << "six-value mode for 0 and 255 beside a cluster";
}

// Every value takes the palette entry nearest to it for the endpoints chosen, in both
// modes (values beyond the endpoints the nearer end); six-value mode only beside 0 or 255.
TEST(K4texcAlphaBlocks, EveryValueTakesTheNearestPaletteEntry) {
    std::mt19937 rng(7);
    int sixValueBlocks = 0;
    for (int n = 0; n < 20000; ++n) {
        const int low = static_cast<int>(rng() % 256), span = static_cast<int>(rng() % (n % 4 ? 40 : 256)) + 1;
        Values v(16);
        for (std::uint8_t& x : v) {
            const unsigned pick = rng() % 12;
            x = static_cast<std::uint8_t>(n % 3 == 0 && pick == 0   ? 0
                                          : n % 3 == 0 && pick == 1 ? 255
                                                                    : std::min(255, low + static_cast<int>(rng() % span)));
        }
        std::uint8_t block[8];
        encodeAlphaBlock(v.data(), block);
        const int e0 = block[0], e1 = block[1];
        const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
        if (*mn == *mx) continue;
        if (e0 <= e1) {
            ++sixValueBlocks;
            ASSERT_TRUE(*mn == 0 || *mx == 255) << n;
        }
        const std::vector<double> palette = exactPalette(e0, e1);
        std::uint64_t codes = 0;
        for (int k = 0; k < 6; ++k) codes |= std::uint64_t(block[2 + k]) << (8 * k);
        for (int i = 0; i < 16; ++i) {
            double nearest = 1e9;
            for (double p : palette) nearest = std::min(nearest, std::fabs(v[i] - p));
            ASSERT_NEAR(std::fabs(v[i] - palette[(codes >> (3 * i)) & 7]), nearest, 1e-9) << n << " texel " << i;
        }
    }
    EXPECT_GT(sixValueBlocks, 100);
}

// Levels of every small size, in bands: each block is its 16 texels (the last row and
// column repeated past the edge) through the block encoder, of the alpha bytes for BC4 and
// of the red then the green bytes for BC5.
TEST(K4texcAlphaBlocks, LevelsInBandsEqualTheirBlocksWithRepeatedEdges) {
    std::mt19937 rng(3);
    for (std::uint32_t size : {1u, 2u, 4u, 6u, 8u, 12u}) {
        std::vector<std::uint32_t> texels(size * size);
        for (std::uint32_t& t : texels) t = rng();
        const std::uint32_t b = (size + 3) / 4;
        for (int mode : {kModeBc4, kModeBc5}) {
            const std::uint32_t bytes = modeBlockBytes(mode);
            std::vector<std::uint8_t> level(b * b * bytes, 0xAB), expected(level.size());
            for (std::uint32_t row = 0; row < b; row += 2) encodeLevelRowsCpu(mode, texels.data(), size, row, 2, level.data());
            for (std::uint32_t by = 0; by < b; ++by)
                for (std::uint32_t bx = 0; bx < b; ++bx) {
                    std::uint8_t first[16], green[16];
                    for (std::uint32_t i = 0; i < 16; ++i) {
                        const std::uint32_t t = texels[std::min(4 * by + i / 4, size - 1) * size + std::min(4 * bx + i % 4, size - 1)];
                        first[i] = static_cast<std::uint8_t>(mode == kModeBc4 ? t >> 24 : t);
                        green[i] = static_cast<std::uint8_t>(t >> 8);
                    }
                    std::uint8_t* at = expected.data() + (by * b + bx) * bytes;
                    encodeAlphaBlock(first, at);
                    if (mode == kModeBc5) encodeAlphaBlock(green, at + 8);
                }
            EXPECT_EQ(level, expected) << "size " << size << " mode " << mode;
        }
    }
}

// The 256-bit path writes the bytes of the SSE2 path, on real pictures and on blocks of
// every kind the fit treats apart (narrow and wide ranges, 0 and 255 beside other values).
TEST(K4texcAlphaBlocks, BothCodePathsWriteTheSameBytes) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    struct Restore {
        ~Restore() { setBcVectorPathForTests(__builtin_cpu_supports("avx2")); }
    } restore;
    const std::uint32_t side = 128;
    texture_session::Texels texels = texture_session::surfaceFromHeight(
        texture_session::picture("wizard:", side), texture_session::picture("logo:", side), side);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < texels.size() / 2; ++i) {
        const std::uint32_t low = static_cast<std::uint32_t>(rng() % 256), span = static_cast<std::uint32_t>(rng() % (i % 5 ? 16 : 256) + 1),
                            pick = static_cast<std::uint32_t>(rng() % 10);
        const auto value = [&] { return pick == 0 ? 0u : pick == 1 ? 255u : std::min<std::uint32_t>(255u, low + static_cast<std::uint32_t>(rng() % span)); };
        texels[i] = value() | value() << 8 | value() << 24;
    }
    for (int mode : {kModeBc4, kModeBc5}) {
        std::vector<std::uint8_t> plain((side / 4) * (side / 4) * modeBlockBytes(mode)), wide(plain.size());
        setBcVectorPathForTests(false);
        encodeLevelCpu(mode, texels.data(), side, plain.data());
        setBcVectorPathForTests(true);
        encodeLevelCpu(mode, texels.data(), side, wide.data());
        EXPECT_EQ(plain, wide) << "mode " << mode;
    }
}

#ifdef HALCYTE_TEST_SQUISH
// Roughness (alpha) as BC4 and normals (red, green) as BC5 of real pictures lose no more
// than libsquish's encoder does.
TEST(K4texcAlphaBlocks, ErrorOnRealPicturesMatchesLibsquish) {
    const std::uint32_t side = 256, b = side / 4;
    const texture_session::Texels surface = texture_session::surfaceFromHeight(
        texture_session::picture("granite:", side), texture_session::picture("wizard:", side), side);
    for (int mode : {kModeBc4, kModeBc5}) {
        const std::uint32_t format = mode == kModeBc4 ? kBc4 : kBc5;
        std::vector<std::uint8_t> ours(b * b * modeBlockBytes(mode)), theirs(ours.size()), rgba(surface.size() * 4);
        encodeLevelCpu(mode, surface.data(), side, ours.data());
        for (std::size_t i = 0; i < surface.size(); ++i) {
            const std::uint32_t t = mode == kModeBc4 ? surface[i] >> 24 : surface[i];
            std::memcpy(&rgba[4 * i], &t, 4);
        }
        squish::CompressImage(rgba.data(), int(side), int(side), theirs.data(), mode == kModeBc4 ? squish::kBc4 : squish::kBc5);
        auto quality = [&](const std::vector<std::uint8_t>& blocks) {
            std::vector<std::uint32_t> back(surface.size());
            decodeLevelBlocks(format, blocks.data(), side, back.data());
            double sum = 0, samples = 0;
            for (std::size_t i = 0; i < back.size(); ++i)
                for (int shift : mode == kModeBc4 ? std::vector<int>{24} : std::vector<int>{0, 8}) {
                    const double e = double((surface[i] >> shift) & 0xFF) - double((back[i] >> (shift == 24 ? 0 : shift)) & 0xFF);
                    sum += e * e;
                    samples += 1;
                }
            return psnr(sum, samples);
        };
        EXPECT_GE(quality(ours), quality(theirs) - 0.1) << "mode " << mode;
    }
}
#endif
