/*
 * Checks the encoder from source texels to finished mip levels, with values small enough to work
 * out by hand. The helpers build a byte or float image and a request, encodeTexture turns them
 * into a MipSet, and the tests look at its sizes, bytes, mean and flags. The sRGB tables come
 * first, since conversions in later tests rest on them. The last test sends encoded sets through
 * the cache file and expects the same levels back.
 */
#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "image/texture_encode.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

using namespace texsvc;

namespace {

// Does not compare the texel count with the size, which lets the refusal test build an image that
// is too short.
SourceImage bytes(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
    SourceImage s;
    s.width = w;
    s.height = h;
    s.rgba8 = std::move(rgba);
    return s;
}

SourceImage floats(std::uint32_t w, std::uint32_t h, std::vector<float> rgba) {
    SourceImage s;
    s.width = w;
    s.height = h;
    s.rgbaFloat = std::move(rgba);
    // Marks which of the two texel vectors holds the image.
    s.isFloat = true;
    return s;
}

EncodeRequest request(std::uint8_t use, std::uint8_t format, std::uint8_t transfer = kTransferSrgb, std::uint16_t maxSize = 0,
                      std::uint8_t channel = 0) {
    EncodeRequest r;
    r.use = use;
    r.format = format;
    r.transfer = transfer;
    r.maxSize = maxSize;
    r.channel = channel;
    return r;
}

// A failure is reported here with its message, but the set is still returned, so the caller's own
// checks run on whatever it holds.
MipSet encode(const SourceImage& s, const EncodeRequest& r) {
    MipSet set;
    std::string error;
    EXPECT_TRUE(encodeTexture(s, r, set, error)) << error;
    return set;
}

SourceImage ramp(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
    // 37 is odd, so the bytes run through all 256 values before they repeat. Alpha varies too: the
    // first texel is (0, 37, 74, 111).
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) % 256);
    return bytes(w, h, px);
}

}  // namespace

TEST(TextureEncode, SrgbCurveMatchesPythonAndRoundTrips) {
    std::string out = peers::python(R"(
for i in range(256):
    c = i / 255
    print(repr(c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4))
)");
    std::istringstream in(out);
    for (int i = 0; i < 256; ++i) {
        std::string text;
        in >> text;
        // Python's repr gives enough digits to restore the exact double, so this comparison needs
        // no tolerance.
        EXPECT_EQ(srgbTables().decode[i], std::stod(text)) << i;
        EXPECT_EQ(linearToSrgb8(srgbToLinear(static_cast<std::uint8_t>(i))), i);
    }
    // The bucketed search counts the thresholds at most x exactly: at each threshold, a
    // float either side of it, the bucket edges and a sweep of values in between.
    const SrgbTables& t = srgbTables();
    // The plain definition of the encoder: a code is the number of thresholds at or below x, from
    // 0 to 255. The faster search under test is measured against it.
    auto counted = [&](float x) { return std::upper_bound(t.threshold, t.threshold + 255, x) - t.threshold; };
    std::vector<float> probes;
    for (float th : t.threshold) probes.insert(probes.end(), {th, std::nextafter(th, 0.0f), std::nextafter(th, 2.0f)});
    for (int b = 0; b <= 4096; ++b) probes.insert(probes.end(), {b / 4096.0f, std::nextafter(b / 4096.0f, -1.0f)});
    for (int k = 0; k <= 200000; ++k) probes.push_back(-0.1f + 1.2f * static_cast<float>(k) / 200000.0f);
    for (float x : {0.0f, -0.0f, 1.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::denorm_min()})
        probes.push_back(x);
    // Stops at the first mismatch, as there are more than 200000 probes.
    for (float x : probes) ASSERT_EQ(linearToSrgb8(x), counted(x)) << x;
    // Fits the counting definition: x < threshold is false for a NaN, so a search for the first
    // larger threshold runs to the end, at 255.
    EXPECT_EQ(linearToSrgb8(std::nanf("")), 255);
    EXPECT_EQ(linearToSrgb8(-1.0f), 0);
    EXPECT_EQ(linearToSrgb8(2.0f), 255);
    // A negative NaN keeps its sign bit: 0x8000 + 0x7E00 = 0xFE00.
    EXPECT_EQ(texsvc::floatToHalf(-std::numeric_limits<float>::quiet_NaN()), 0xFE00);
    // 65520 lies halfway between 65504, the largest finite half, and 65536. The tie goes to
    // infinity.
    EXPECT_EQ(texsvc::floatToHalf(65520.0f), 0x7C00);
}

TEST(TextureEncode, RefusalsInOrder) {
    // Unknown uses and formats appear as "?" in the message. The limits are tested one step
    // beyond: a side of 16385, channel 6, and 15 bytes where a 2 x 2 image needs 16. The 0 x 4
    // image has no texels at all, yet it is refused for its size and not as short.
    struct Case { SourceImage source; EncodeRequest r; std::string error; };
    const Case cases[] = {
        {ramp(4, 4), request(kUseAlbedo, kFormatBc5), "format bc5 does not fit use albedo"},
        {ramp(4, 4), request(kUseAlbedo, 0), "format ? does not fit use albedo"},
        {ramp(4, 4), request(9, kFormatBc1Srgb), "format bc1-srgb does not fit use ?"},
        {bytes(0, 4, {}), request(kUseAlbedo, kFormatBc1Srgb), "bad source size"},
        {bytes(16385, 1, std::vector<std::uint8_t>(16385 * 4)), request(kUseAlbedo, kFormatBc1Srgb), "bad source size"},
        {ramp(4, 4), request(kUseAlbedo, kFormatBc1Srgb, 2, 0, 6), "bad channel"},
        {bytes(2, 2, std::vector<std::uint8_t>(15)), request(kUseAlbedo, kFormatBc1Srgb), "short source"},
    };
    for (const Case& c : cases) {
        MipSet set;
        std::string error;
        EXPECT_FALSE(encodeTexture(c.source, c.r, set, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(TextureEncode, SizesPaddingAndLevels) {
    MipSet padded = encode(ramp(5, 3), request(kUseAlbedo, kFormatBc1Srgb));
    EXPECT_EQ(padded.width, 8u);
    EXPECT_EQ(padded.height, 4u);
    // 8 x 4 texels are two blocks of 8 bytes. The levels 4 x 2, 2 x 1 and 1 x 1 still take one
    // whole block each, so the total is 16 + 3 * 8 = 40.
    EXPECT_EQ(padded.levelSizes, (std::vector<std::uint64_t>{16, 8, 8, 8}));
    EXPECT_EQ(padded.bytes.size(), 40u);

    struct Limit { std::uint16_t maxSize; std::uint32_t w, h; };
    // With a limit of 1024 both sides shrink by 4, from 4096 x 16 to 1024 x 4. A limit equal to
    // the width changes nothing, and 0 means no limit.
    for (const Limit& l : {Limit{1024, 1024, 4}, Limit{4096, 4096, 16}, Limit{0, 4096, 16}}) {
        MipSet set = encode(ramp(4096, 16), request(kUseReflection, kFormatR8, kTransferLinear, l.maxSize));
        EXPECT_EQ(set.width, l.w) << l.maxSize;
        EXPECT_EQ(set.height, l.h) << l.maxSize;
        EXPECT_EQ(set.mipCount, mipLevelCount(l.w, l.h));
    }

    MipSet one = encode(bytes(1, 1, {51, 9, 9, 255}), request(kUseGrey, kFormatR8, kTransferLinear));
    EXPECT_EQ(one.mipCount, 1u);
    EXPECT_EQ(one.bytes, (std::vector<std::uint8_t>{51}));
    // 51 / 255 = 0.2. Green and blue of the source are dropped, so their means are 0, and alpha
    // counts as 1.
    EXPECT_EQ(one.mean, (std::array<float, 4>{0.2f, 0, 0, 1}));
    MipSet bc4 = encode(bytes(1, 1, {51, 9, 9, 255}), request(kUseGrey, kFormatBc4, kTransferLinear));
    // A block format pads even a single texel to 4 x 4, which gives three levels (4, 2, 1) where
    // R8 has one.
    EXPECT_EQ(bc4.width, 4u);
    EXPECT_EQ(bc4.mipCount, 3u);
}

TEST(TextureEncode, TransfersChannelsAndFlags) {
    SourceImage src = bytes(2, 1, {200, 100, 50, 255, 128, 128, 128, 10});
    MipSet keep = encode(src, request(kUseAlbedo, kFormatRgba8Srgb, kTransferSrgb));
    // An sRGB source stored in an sRGB format keeps its base level byte for byte, including the
    // texel with alpha 10.
    EXPECT_EQ(std::vector<std::uint8_t>(keep.bytes.begin(), keep.bytes.begin() + 8), src.rgba8);
    // A format without the sRGB curve stores linear light instead: 200 decodes to about 0.5776,
    // which becomes 147.
    MipSet linear = encode(src, request(kUseReflection, kFormatRgba8, kTransferSrgb));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(linear.bytes[k], std::nearbyint(srgbTables().decode[src.rgba8[k]] * 255.0)) << k;
    EXPECT_EQ(linear.flags, kFlagAlpha);

    MipSet r16 = encode(bytes(1, 1, {128, 0, 0, 255}), request(kUseGrey, kFormatR16, kTransferLinear));
    // Widening to 16 bits multiplies by 257, as 65535 / 255 = 257, so 128 becomes 32896. The low
    // byte comes first.
    EXPECT_EQ(r16.bytes[0] | (r16.bytes[1] << 8), 32896);

    MipSet alpha = encode(bytes(1, 1, {1, 2, 3, 10}), request(kUseReflection, kFormatRgba8, kTransferLinear, 0, 4));
    EXPECT_EQ(alpha.bytes, (std::vector<std::uint8_t>{10, 10, 10, 255}));
    // The output is grey and opaque, yet the flag says alpha: flags describe the source texels,
    // before the channel is picked.
    EXPECT_EQ(alpha.flags, kFlagAlpha);
    MipSet grey = encode(bytes(1, 1, {7, 7, 7, 255}), request(kUseReflection, kFormatRgba8, kTransferLinear, 0, 5));
    EXPECT_EQ(grey.flags, kFlagGrey);
    MipSet meanChannel = encode(bytes(1, 1, {1, 2, 4, 255}), request(kUseReflection, kFormatRgba8, kTransferLinear, 0, 5));
    // Channel 5 takes the mean of red, green and blue: 7 / 3 = 2.33, stored as 2.
    EXPECT_EQ(meanChannel.bytes, (std::vector<std::uint8_t>{2, 2, 2, 255}));

    // Halving a 2×1 linear image rounds ties to even: (1, 2) → 2 and (2, 3) → 2.
    for (auto [a, b] : {std::pair{1, 2}, {2, 3}}) {
        MipSet set = encode(bytes(2, 1, {std::uint8_t(a), 0, 0, 255, std::uint8_t(b), 0, 0, 255}),
                            request(kUseGrey, kFormatR8, kTransferLinear));
        // The last byte is the 1 x 1 level. The means are 1.5 and 2.5; rounding halves up would
        // turn the second into 3.
        EXPECT_EQ(set.bytes.back(), 2) << a << "," << b;
    }
}

TEST(TextureEncode, FloatSources) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MipSet hdr = encode(floats(2, 1, {3.5f, 70000.0f, -1.0f, 1.0f, 0.25f, 0.5f, nan, 1.0f}), request(kUseHdr, kFormatRgba16f));
    // Joins two bytes, low byte first. Indices 0 to 3 are the first texel, so index 6 is the blue
    // of the second, where the NaN was put.
    auto half = [&](size_t i) { return static_cast<std::uint16_t>(hdr.bytes[2 * i] | (hdr.bytes[2 * i + 1] << 8)); };
    EXPECT_EQ(half(0), 0x4300);  // 3.5 stays above 1
    EXPECT_EQ(half(1), 0x7C00);  // beyond the largest half
    EXPECT_EQ(half(2), 0xBC00);
    // A float format keeps the NaN, just as it keeps the negative value above.
    EXPECT_EQ(half(6), 0x7E00);

    // NaN texels become 0 before any integer conversion, whatever the format.
    SourceImage nans = floats(1, 1, {nan, nan, nan, nan});
    // Alpha was NaN as well and becomes 0, not opaque.
    EXPECT_EQ(encode(nans, request(kUseReflection, kFormatRgba8)).bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(encode(nans, request(kUseAlbedo, kFormatRgba8Srgb)).bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(encode(nans, request(kUseGrey, kFormatR16)).bytes, (std::vector<std::uint8_t>{0, 0}));
    MipSet clamped = encode(floats(1, 1, {2.0f, 0.5f, -3.0f, 0.5f}), request(kUseReflection, kFormatRgba8));
    // Values are clamped to 0..1 and 127.5 becomes 128. The request names the sRGB transfer, but
    // 0.5 is not decoded (that would give 55), so float texels are taken as linear already.
    EXPECT_EQ(clamped.bytes, (std::vector<std::uint8_t>{255, 128, 0, 128}));
}

TEST(TextureEncode, EncodedSetsSurviveTheCacheFile) {
    fs::path dir = test_support::freshFolder("texencode-cache");
    // Pairs each use with a format that fits it, covering the block formats and one float format.
    const std::pair<std::uint8_t, std::uint8_t> pairs[] = {{kUseAlbedo, kFormatBc1Srgb}, {kUseAlbedoAlpha, kFormatBc3Srgb},
                                                           {kUseNormal, kFormatBc5}, {kUseGrey, kFormatBc4},
                                                           {kUseHdr, kFormatRgba16f}};
    for (auto [use, format] : pairs) {
        // The digest stays at its default, so the five keys differ by use and format alone and
        // lead to five files.
        EncodeRequest r = request(use, format);
        // Neither 37 nor 19 is a multiple of 4, so the block formats have to pad before they
        // encode.
        MipSet set = encode(ramp(37, 19), r);
        fs::path path = cacheFilePath(dir, cacheKeyHex(r, encoderId()));
        std::string error;
        ASSERT_TRUE(writeCacheFile(path, set, error)) << error;
        MipSet mapped;
        ASSERT_TRUE(mapCacheFile(path, r, mapped, error, false)) << error;
        EXPECT_EQ(mapped.mipCount, set.mipCount);
        // The means are compared exactly, because the file has to carry the floats without
        // rounding.
        EXPECT_EQ(mapped.mean, set.mean);
        for (std::uint32_t k = 0; k < set.mipCount; ++k)
            EXPECT_EQ(std::memcmp(mapped.base + mapped.levelOffsets[k], set.base + set.levelOffsets[k], set.levelSizes[k]), 0);
    }
}
