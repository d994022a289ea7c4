// BC4 and BC5 levels of the compressor: the shared block encoder for every block (the
// alpha bytes for BC4, the red then the green bytes for BC5), in bands, with the last row
// and column repeated past the edge; the GPU kernel's blocks equal them; and their error on
// real pictures against libsquish's.
#include "texc_fixture.h"

#include "image/bc_codec.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/gpu_bc_kernel.h"
#include "tools/texc/quality_metrics.h"

#ifdef HALCYTE_TEST_SQUISH
#include <squish.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace texc;

// Every check here sets blocks from texc against a reference built in the test itself. Levels cut
// into bands are compared with blocks gathered texel by texel, and the kernel's blocks with the
// CPU encoder's, both byte for byte. The libsquish comparison decodes both encoders' levels and
// compares their PSNR instead, and is built only with HALCYTE_TEST_SQUISH. Texels are packed with
// red in the low byte, green above it and alpha in the top byte, and the seeds are fixed so a
// failing block number can be reproduced.
TEST(K4texcAlphaLevels, LevelsInBandsAreTheSharedEncodersBlocksWithRepeatedEdges) {
    std::mt19937 rng(3);
    for (std::uint32_t size : {1u, 2u, 4u, 6u, 8u, 12u}) {
        std::vector<std::uint32_t> texels(size * size);
        for (std::uint32_t& t : texels) t = rng();
        const std::uint32_t b = (size + 3) / 4;
        for (int mode : {kModeBc4, kModeBc5}) {
            const std::uint32_t bytes = modeBlockBytes(mode);
            // The 0xAB fill makes a block that no band wrote show up as a difference.
            std::vector<std::uint8_t> level(b * b * bytes, 0xAB), expected(level.size());
            // Bands are two block rows high even where fewer remain: size 12 has b = 3, so the
            // second band starts at row 2 and asks for rows 2 and 3. The encoder has to stop at
            // the last row, since level has no room for more.
            for (std::uint32_t row = 0; row < b; row += 2) encodeLevelRowsCpu(mode, texels.data(), size, row, 2, level.data());
            for (std::uint32_t by = 0; by < b; ++by)
                for (std::uint32_t bx = 0; bx < b; ++bx) {
                    std::uint8_t first[16], green[16];
                    for (std::uint32_t i = 0; i < 16; ++i) {
                        // At size 6, block column 1 covers texels 4 to 7, and the clamp turns 6
                        // and 7 into 5.
                        const std::uint32_t t = texels[std::min(4 * by + i / 4, size - 1) * size + std::min(4 * bx + i % 4, size - 1)];
                        first[i] = static_cast<std::uint8_t>(mode == kModeBc4 ? t >> 24 : t);
                        green[i] = static_cast<std::uint8_t>(t >> 8);
                    }
                    std::uint8_t* at = expected.data() + (by * b + bx) * bytes;
                    bc_codec::encodeBc4Block(first, at);
                    if (mode == kModeBc5) bc_codec::encodeBc4Block(green, at + 8);
                }
            EXPECT_EQ(level, expected) << "size " << size << " mode " << mode;
        }
    }
}

// The kernel's alpha-style blocks (BC4, BC5, and BC3's alpha half) are the CPU encoder's.
TEST(K4texcAlphaLevels, TheGpuKernelWritesTheCpuEncodersAlphaBlocks) {
    const std::array<std::uint32_t, 1024> tables = buildSingleColourTables();
    std::mt19937 rng(9);
    for (int n = 0; n < 3000; ++n) {
        std::uint32_t texels[16];
        // A narrow span adds 0 to 15 to each byte of low, giving the small ranges that pure noise
        // hardly ever has. The sum is over the whole word, so a byte may wrap and carry into the
        // next: red 250 + 15 becomes 9.
        const std::uint32_t low = rng(), span = n % 3 ? 0x0F0F0F0Fu : 0xFFFFFFFFu;
        for (std::uint32_t& t : texels) t = n % 5 == 0 ? rng() : low + (rng() & span);
        std::uint8_t alpha[16], red[16], green[16];
        for (int i = 0; i < 16; ++i) {
            alpha[i] = static_cast<std::uint8_t>(texels[i] >> 24);
            red[i] = static_cast<std::uint8_t>(texels[i]);
            green[i] = static_cast<std::uint8_t>(texels[i] >> 8);
        }
        std::uint8_t gpu[16], cpu[16];
        encodeKernelBlock(kModeBc4, texels, tables.data(), gpu);
        bc_codec::encodeBc4Block(alpha, cpu);
        ASSERT_EQ(std::memcmp(gpu, cpu, 8), 0) << "BC4, block " << n;
        encodeKernelBlock(kModeBc5, texels, tables.data(), gpu);
        bc_codec::encodeBc5Block(red, green, cpu);
        ASSERT_EQ(std::memcmp(gpu, cpu, 16), 0) << "BC5, block " << n;
        encodeKernelBlock(kModeBc3, texels, tables.data(), gpu);
        bc_codec::encodeBc4Block(alpha, cpu);
        // Only the first 8 bytes, the alpha half, are compared; the colour half is left out.
        ASSERT_EQ(std::memcmp(gpu, cpu, 8), 0) << "BC3 alpha, block " << n;
    }
}

#ifdef HALCYTE_TEST_SQUISH
// Roughness (alpha) as BC4 and normals (red, green) as BC5 of real pictures lose less than
// libsquish's encoder does.
TEST(K4texcAlphaLevels, ErrorOnRealPicturesIsBelowLibsquishs) {
    const std::uint32_t side = 256, b = side / 4;
    const texture_session::Texels surface = texture_session::surfaceFromHeight(
        texture_session::picture("granite:", side), texture_session::picture("wizard:", side), side);
    for (int mode : {kModeBc4, kModeBc5}) {
        const std::uint32_t format = mode == kModeBc4 ? kBc4 : kBc5;
        std::vector<std::uint8_t> ours(b * b * modeBlockBytes(mode)), theirs(ours.size()), rgba(surface.size() * 4);
        encodeLevelCpu(mode, surface.data(), side, ours.data());
        for (std::size_t i = 0; i < surface.size(); ++i) {
            // libsquish reads BC4 from the red channel, so alpha is moved down to the low byte,
            // which memcpy puts first on a little-endian machine.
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
                    // Decoded BC4 values come back in the low byte while the source keeps them in
                    // the top one, hence the two different shifts. BC5 uses the same shift on both
                    // sides.
                    const double e = double((surface[i] >> shift) & 0xFF) - double((back[i] >> (shift == 24 ? 0 : shift)) & 0xFF);
                    sum += e * e;
                    samples += 1;
                }
            return psnr(sum, samples);
        };
        EXPECT_GT(quality(ours), quality(theirs)) << "mode " << mode;
    }
}
#endif
