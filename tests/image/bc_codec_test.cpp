/*
 * Checks the block encoder by decoding its output and bounding the loss, by exact bytes where the
 * result is fixed, and by comparing its scalar and vector forms with each other and, for BC4, with
 * the plain encoder. Seeded generators supply the textures and random blocks, and hand-made blocks
 * aim at single modes. Tests that force one form do so through a switch that outlasts the call, so
 * they hold a guard that resets it on exit. Builds with squish also compare the total BC1 error
 * with that library's range fit.
 */
#include "bc4_reference.h"

#include "app/process/bc_vector_path.h"
#include "image/bc_codec.h"
#include "image/bc_decode.h"

#include <gtest/gtest.h>

#ifdef HALCYTE_TEST_SQUISH
#include <squish.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace bc_codec;

namespace {

// Red is the lowest byte, so rgba(1, 2, 3) is 0xFF030201. Arguments must already lie in 0..255:
// nothing is masked, and a larger one would spill into the next channel.
std::uint32_t rgba(int r, int g, int b, int a = 255) {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(a) << 24);
}
int channel(std::uint32_t t, int c) { return static_cast<int>((t >> (8 * c)) & 255); }
// Endpoints are stored low byte first. Comparing the two as whole numbers tells the BC1 mode:
// colour0 > colour1 means four colours, otherwise three and a transparent entry.
std::uint16_t colour0(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint16_t colour1(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[2] | (b[3] << 8)); }

// A photo-like texture: smooth gradients, edges, noise, some flat areas and alpha.
std::vector<std::uint32_t> texture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    // A seed repeats its texture within one build, but the standard leaves the normal
    // distribution's algorithm open, so another library may give other texels. The tests therefore
    // compare forms or bound errors instead of storing expected bytes.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, 6);
    std::vector<std::uint32_t> t(static_cast<size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
            bool stripe = (x / 9 + y / 13) % 3 == 0;
            // The left eighth gets no noise and full alpha, which gives opaque, smooth blocks
            // beside the noisy ones. A texture under 8 texels wide has no such part, since w / 8
            // is then 0.
            bool flat = x < w / 8;
            auto c = [&](float base) { return std::clamp(static_cast<int>(base + (flat ? 0 : noise(rng))), 0, 255); };
            t[static_cast<size_t>(y) * w + x] =
                rgba(c(stripe ? 230 : 255 * u), c(120 + 100 * std::sin(7 * v)), c(stripe ? 20 : 200 * u * v),
                     flat ? 255 : c(255 * v));
        }
    return t;
}

// The destructor runs even when a failed ASSERT leaves the test early, so later tests do not
// inherit a forced form. It sets what the processor supports and not the value found on entry.
struct PathGuard {
    ~PathGuard() { setBcVectorPathForTests(__builtin_cpu_supports("avx2")); }
};

}  // namespace

TEST(BcCodec, SingleColourBlocksDecodeToTheirColour) {
    std::mt19937 rng(3);
    std::vector<std::uint32_t> colours;
    for (int v = 0; v < 256; ++v) colours.push_back(rgba(v, v, v));
    for (int i = 0; i < 3000; ++i) colours.push_back(rgba(rng() & 255, rng() & 255, rng() & 255));
    // Five-bit endpoint levels lie about 8 apart, so an error of at most 1 is reachable only
    // through the entries mixed from two different endpoints.
    for (std::uint32_t colour : colours) {
        std::uint32_t block[16], decoded[16];
        std::fill(block, block + 16, colour);
        std::uint8_t out[8];
        encodeBc1Block(block, out, false, BlockParams{});
        decodeBc1Block(out, decoded);
        for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(channel(decoded[5], c) - channel(colour, c)), 1) << std::hex << colour;
        // With one transparent texel the block is three-colour; the midpoint may miss by 2 in red or blue.
        block[0] = 0;
        // Texel 0 is now fully transparent, and the true argument lets the encoder honour that.
        // Texel 5, checked below, keeps the colour.
        encodeBc1Block(block, out, true, BlockParams{});
        decodeBc1Block(out, decoded);
        ASSERT_LE(colour0(out), colour1(out));
        EXPECT_EQ(decoded[0] >> 24, 0u);
        for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(channel(decoded[5], c) - channel(colour, c)), c == 1 ? 1 : 2) << std::hex << colour;
    }
}

TEST(BcCodec, Bc1ModesAndTransparency) {
    std::uint32_t two[16];
    // The upper two rows are red and the lower two blue. The nearest five-bit levels to 250 and 10
    // expand to 247 and 8, hence a bound of 4 below.
    for (int i = 0; i < 16; ++i) two[i] = i < 8 ? rgba(250, 10, 10) : rgba(10, 10, 250);
    std::uint8_t out[8];
    encodeBc1Block(two, out, false, BlockParams{});
    EXPECT_GT(colour0(out), colour1(out)) << "opaque blocks use four-colour mode";
    std::uint32_t decoded[16];
    decodeBc1Block(out, decoded);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(channel(decoded[i], c) - channel(two[i], c)), 4) << i;

    std::uint32_t mixed[16];
    // Alpha is 20 on texels 0, 3, 6 and so on and 200 on the rest, so those texels, and no others,
    // must take the transparent code.
    for (int i = 0; i < 16; ++i) mixed[i] = (i % 3 == 0) ? rgba(200, 100, 50, 20) : rgba(i * 10, 90, 40, 200);
    encodeBc1Block(mixed, out, true, BlockParams{});
    EXPECT_LE(colour0(out), colour1(out));
    std::uint32_t indices;
    std::memcpy(&indices, out + 4, 4);
    // Each texel has two bits, texel 0 lowest; code 3 is the transparent entry in three-colour
    // mode.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(((indices >> (2 * i)) & 3) == 3, i % 3 == 0) << i;

    std::uint32_t clear[16];
    std::fill(clear, clear + 16, rgba(90, 90, 90, 0));
    encodeBc1Block(clear, out, true, BlockParams{});
    // Equal zero endpoints select the three-colour mode, and the 0xFF bytes set all sixteen codes
    // to 3.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BcCodec, Bc4Blocks) {
    std::uint8_t values[16], out[8], decoded[16];
    std::fill(values, values + 16, 77);
    encodeBc4Block(values, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{77, 77, 0, 0, 0, 0, 0, 0}));
    // With endpoints 255 and 0 the two values are codes 0 and 1, so the block decodes exactly.
    for (int i = 0; i < 16; ++i) values[i] = i % 2 ? 255 : 0;
    encodeBc4Block(values, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    decodeBc4Block(out, decoded);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded, decoded + 16), std::vector<std::uint8_t>(values, values + 16));
    // Extremes beside a cluster: six-value mode keeps 0 and 255 exact.
    for (int i = 0; i < 16; ++i) values[i] = i == 0 ? 0 : i == 1 ? 255 : static_cast<std::uint8_t>(100 + i);
    encodeBc4Block(values, out);
    // The cluster runs from 102 to 115. Eight values spread over 0 to 255 lie about 36 apart,
    // while six over the cluster lie 2.6 apart, which is what makes the bound of 2 possible.
    EXPECT_LE(out[0], out[1]);
    decodeBc4Block(out, decoded);
    EXPECT_EQ(decoded[0], 0);
    EXPECT_EQ(decoded[1], 255);
    for (int i = 2; i < 16; ++i) EXPECT_LE(std::abs(decoded[i] - values[i]), 2) << i;
}

TEST(BcCodec, EdgeBlocksRepeatTheLastColumnAndRow) {
    std::vector<std::uint32_t> level = texture(5, 5, 1);
    // A 5x5 level rounds up to 2x2 blocks of 8 bytes, stored row by row: index 1 is the upper
    // right block and index 3 the lower right.
    std::vector<std::uint8_t> blocks(4 * 8);
    encodeBlocks(1, level.data(), 5, 5, blocks.data());
    std::uint32_t corner[16];
    for (int i = 0; i < 16; ++i) corner[i] = level[4 * 5 + 4];  // only texel (4, 4) reaches block (1, 1)
    std::uint8_t expected[8];
    encodeBc1Block(corner, expected, false, BlockParams{});
    EXPECT_EQ(std::memcmp(blocks.data() + 3 * 8, expected, 8), 0);
    std::uint32_t right[16];
    // Of the upper right block only column 4 exists, so each row repeats its own texel from that
    // column.
    for (int i = 0; i < 16; ++i) right[i] = level[static_cast<size_t>(i / 4) * 5 + 4];
    encodeBc1Block(right, expected, false, BlockParams{});
    EXPECT_EQ(std::memcmp(blocks.data() + 1 * 8, expected, 8), 0);
    // An unknown format number must leave the output buffer as it was.
    std::vector<std::uint8_t> untouched(8, 0xAB);
    encodeBlocks(7, level.data(), 5, 5, untouched.data());
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 0xAB));
}

TEST(BcCodec, ScalarAndVectorFormsWriteTheSameBytes) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    PathGuard guard;
    const std::uint32_t w = 256, h = 128;
    std::vector<std::uint32_t> tex = texture(w, h, 9);
    for (std::uint8_t format : {1, 2, 3, 4}) {
        // Formats 1 and 4 take 8 bytes a block, 2 and 3 take 16.
        const size_t bytes = static_cast<size_t>(w / 4) * (h / 4) * (format == 1 || format == 4 ? 8 : 16);
        std::vector<std::uint8_t> scalar(bytes), vector(bytes);
        setBcVectorPathForTests(false);
        encodeBlocks(format, tex.data(), w, h, scalar.data());
        setBcVectorPathForTests(true);
        encodeBlocks(format, tex.data(), w, h, vector.data());
        EXPECT_EQ(scalar, vector) << "format " << int(format);
    }
    // Here sixteen neighbours from one row serve as a block, with transparency allowed, so the
    // forms meet other blocks than the 4x4 tiles above.
    for (size_t b = 0; b + 16 <= tex.size(); b += 16) {
        std::uint8_t s[8], v[8];
        setBcVectorPathForTests(false);
        encodeBc1Block(tex.data() + b, s, true, BlockParams{});
        setBcVectorPathForTests(true);
        encodeBc1Block(tex.data() + b, v, true, BlockParams{});
        ASSERT_EQ(std::memcmp(s, v, 8), 0) << b;
    }
}

// Single-channel blocks of every kind the BC4 search treats apart, through both forms,
// against the plain encoder: random values over narrow and wide ranges, flat blocks of
// every value, two values, ramps, 0 and 255 alone or beside values between, and ranges
// whose neighbouring pairs are clamped at either end.
TEST(BcCodec, Bc4BlocksAreThoseOfThePlainSearch) {
    PathGuard guard;
    std::vector<std::array<std::uint8_t, 16>> blocks;
    std::mt19937 rng(11);
    // Calls value(i) for positions 0 to 15 in order and clamps the result, so the generators below
    // may run past either end of the range.
    auto add = [&](auto value) {
        std::array<std::uint8_t, 16> b;
        for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(std::clamp(value(i), 0, 255));
        blocks.push_back(b);
    };
    for (int n = 0; n < 40000; ++n) {
        // One block in four spans up to 256 levels, the others at most 12. Every third block also
        // swaps in a 0 or a 255, each with a chance of 1 in 16 per value.
        const int low = static_cast<int>(rng() % 256), span = static_cast<int>(rng() % (n % 4 == 0 ? 256 : 12)) + 1;
        const bool extremes = n % 3 == 0;
        add([&](int) {
            const unsigned pick = rng() % 16;
            return extremes && pick == 0 ? 0 : extremes && pick == 1 ? 255 : low + static_cast<int>(rng() % span);
        });
    }
    for (int value = 0; value < 256; ++value) add([&](int) { return value; });
    for (int n = 0; n < 4000; ++n) {
        const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
        const unsigned mask = rng();
        add([&](int i) { return (mask >> i) & 1 ? a : b; });
    }
    for (int n = 0; n < 4000; ++n) {
        // Near either end, where the pairs around the extremes are clamped.
        const int lo = static_cast<int>(rng() % 4), hi = 251 + static_cast<int>(rng() % 5);
        // Even n stays within 245..255 and odd n within 0..10; when n is a multiple of 8 the
        // spread is 1 and the block is flat.
        const bool top = n % 2 == 0;
        add([&](int) { return top ? hi - static_cast<int>(rng() % (n % 8 + 1)) : lo + static_cast<int>(rng() % (n % 8 + 1)); });
    }
    for (int n = 0; n < 2000; ++n) {
        const int start = static_cast<int>(rng() % 256), step = static_cast<int>(rng() % 33) - 16;
        // Steep ramps leave the byte range and flatten at 0 or 255, which mixes a slope with
        // repeated extremes.
        add([&](int i) { return start + step * i; });
        add([&](int i) { return i % 2 ? 0 : i % 3 ? 255 : start; });
    }
    add([](int i) { return i % 2 ? 255 : 0; });
    const bool wide = __builtin_cpu_supports("avx2");
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        std::uint8_t expected[8], plain[8], vector[8];
        bc4_reference::encodeBlock(blocks[n].data(), expected);
        setBcVectorPathForTests(false);
        encodeBc4Block(blocks[n].data(), plain);
        // Bytes are compared and not errors, so ties between equally good pairs must fall the same
        // way too.
        ASSERT_EQ(std::memcmp(plain, expected, 8), 0) << "plain, block " << n;
        if (!wide) continue;
        setBcVectorPathForTests(true);
        encodeBc4Block(blocks[n].data(), vector);
        ASSERT_EQ(std::memcmp(vector, expected, 8), 0) << "vector, block " << n;
    }
}

#ifdef HALCYTE_TEST_SQUISH
TEST(BcCodec, ErrorBeatsTheReferenceRangeFit) {
    const std::uint32_t w = 256, h = 256;
    std::vector<std::uint32_t> tex = texture(w, h, 5);
    // Full alpha keeps transparency out of the comparison, which then rests on colour alone.
    for (auto& t : tex) t |= 0xFF000000u;
    std::vector<std::uint8_t> ours(static_cast<size_t>(w / 4) * (h / 4) * 8), theirs(ours.size());
    encodeBlocks(1, tex.data(), w, h, ours.data());
    std::vector<std::uint8_t> bytes(tex.size() * 4);
    std::memcpy(bytes.data(), tex.data(), bytes.size());
    squish::CompressImage(bytes.data(), static_cast<int>(w), static_cast<int>(h), theirs.data(),
                          squish::kDxt1 | squish::kColourRangeFit);
    // One decoder serves both outputs, so the difference comes from the encoders. The sum covers
    // red, green and blue over the whole texture; single blocks may still be worse than the
    // library's.
    auto error = [&](const std::vector<std::uint8_t>& blocks) {
        double sum = 0;
        for (std::uint32_t by = 0; by < h / 4; ++by)
            for (std::uint32_t bx = 0; bx < w / 4; ++bx) {
                std::uint32_t decoded[16];
                decodeBc1Block(blocks.data() + (by * (w / 4) + bx) * 8, decoded);
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 3; ++c) {
                        // Texel i of block (bx, by) is column 4bx + i % 4, row 4by + i / 4: texel
                        // 6 of block (2, 1) is at (10, 5).
                        double d = channel(decoded[i], c) - channel(tex[(4 * by + i / 4) * w + 4 * bx + i % 4], c);
                        sum += d * d;
                    }
            }
        return sum;
    };
    EXPECT_LT(error(ours), error(theirs));
}
#endif
