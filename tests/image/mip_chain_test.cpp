// Mip chains against a numpy re-implementation of the filters, the sRGB encoders against
// each other, and the builders' refusals.
#include "image/mip_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "image/half_float.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;

// Writes a 32 x 32 RGBA8 source with the special blocks, a 16 x 16 half-float source, and
// the chains numpy computes from them in float32, with a mask of the colour channels whose
// value lies within 1e-4 of a rounding boundary (where float evaluations may differ by a code).
const char* kReference = R"PY(
import numpy as np, sys, os
out = sys.argv[1]
f32 = np.float32
rng = np.random.default_rng(19)
side = 32
src = rng.integers(0, 2**32, size=(side, side), dtype=np.uint64).astype(np.uint32)
def px(r, g, b, a): return np.uint32(r | g << 8 | b << 16 | a << 24)
# Alpha 0 everywhere in the block at (0, 0); black and white at (2, 0); opposite normals at (4, 0).
src[0:2, 0:2] = [[px(200, 10, 30, 0), px(5, 250, 9, 0)], [px(1, 2, 3, 0), px(255, 255, 255, 0)]]
src[0:2, 2:4] = [[px(0, 0, 0, 255), px(255, 255, 255, 255)], [px(255, 255, 255, 255), px(0, 0, 0, 255)]]
src[0:2, 4:6] = [[px(0, 255, 0, 255), px(255, 0, 255, 255)], [px(255, 0, 255, 255), px(0, 255, 0, 255)]]
src.tofile(os.path.join(out, 'src.bin'))

def round_away(x):
    t = np.trunc(x)
    return t + ((x - t) >= f32(0.5))

def code(x):
    return np.clip(round_away(x * f32(255)), 0, 255).astype(np.uint32)

v = np.arange(256, dtype=f32) / f32(255)
decode = np.where(v <= f32(0.04045), v / f32(12.92), np.power((v + f32(0.055)) / f32(1.055), f32(2.4))).astype(f32)

def encode(c):
    return np.where(c <= f32(0.0031308), f32(12.92) * c, f32(1.055) * np.power(c, f32(1) / f32(2.4)) - f32(0.055)).astype(f32)

def near(c):
    e = np.where(c <= 0.0031308, 12.92 * c.astype(np.float64), 1.055 * np.power(c.astype(np.float64), 1 / 2.4) - 0.055) * 255
    return np.abs(e - np.floor(e) - 0.5) < 1e-4

def channels(t):
    return [(t >> s) & 0xFF for s in (0, 8, 16, 24)]

def normalise(x, y, z):
    l = np.sqrt(x * x + y * y + z * z)
    small = l < f32(1e-8)
    safe = np.where(small, f32(1), l)
    return (np.where(small, f32(0), x / safe), np.where(small, f32(0), y / safe), np.where(small, f32(1), z / safe))

def chain(colour):
    r, g, b, a = channels(src)
    alpha = a.astype(f32) / f32(255)
    if colour:
        w = [decode[r] * alpha, decode[g] * alpha, decode[b] * alpha, alpha]
    else:
        k = f32(0.007843138)
        w = list(normalise(r.astype(f32) * k - f32(1), g.astype(f32) * k - f32(1), b.astype(f32) * k - f32(1))) + [alpha]
    levels, masks = [src.ravel()], [np.zeros(side * side, np.uint8)]
    while w[0].shape[0] > 1:
        w = [((c[0::2, 0::2] + c[0::2, 1::2]) + c[1::2, 0::2] + c[1::2, 1::2]) * f32(0.25) for c in w]
        mask = np.zeros(w[0].shape, bool)
        if colour:
            inv = np.where(w[3] > 0, f32(1) / np.where(w[3] > 0, w[3], f32(1)), f32(0)).astype(f32)
            lin = [np.clip(c * inv, f32(0), f32(1)) for c in w[:3]]
            rgb = [code(encode(c)) for c in lin]
            for c in lin: mask |= near(c)
        else:
            w[:3] = normalise(*w[:3])
            rgb = [code(c * f32(0.5) + f32(0.5)) for c in w[:3]]
        levels.append((rgb[0] | rgb[1] << 8 | rgb[2] << 16 | code(w[3]) << 24).astype(np.uint32).ravel())
        masks.append(mask.astype(np.uint8).ravel())
    return np.concatenate(levels), np.concatenate(masks)

for name, colour in (('colour', True), ('normal', False)):
    levels, masks = chain(colour)
    levels.tofile(os.path.join(out, name + '.bin'))
    masks.tofile(os.path.join(out, name + '-near.bin'))

# Half floats in 0..1 with the edges: 0, -0, 1, the smallest subnormal.
hs = 16
h = rng.random((hs, hs, 4), dtype=np.float32).astype(np.float16)
h[0, 0] = [0, -0.0, 1, np.float16(2**-24)]
h.view(np.uint16).tofile(os.path.join(out, 'half-src.bin'))
w = h.astype(f32)
levels = [h.view(np.uint16).ravel()]
while w.shape[0] > 1:
    w = ((w[0::2, 0::2] + w[0::2, 1::2]) + w[1::2, 0::2] + w[1::2, 1::2]) * f32(0.25)
    levels.append(w.astype(np.float16).view(np.uint16).ravel())
np.concatenate(levels).tofile(os.path.join(out, 'half.bin'))
)PY";

// Reads the whole file and reinterprets it as T in the machine's own byte order, which is also
// what numpy's tofile writes. A file that cannot be opened gives an empty vector, not an error, so
// callers check the element count before they index into the result.
template <typename T>
std::vector<T> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named bytes.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Integer division drops a trailing partial element, so the copy below stays inside both
    // buffers.
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// Channel 0 is the lowest byte, which is red in the script's px(), and channel 3 is alpha in the
// highest byte. For 0xFFBCBCBC, channel 3 is 0xFF and channel 0 is 0xBC.
std::uint32_t channel(std::uint32_t texel, int c) { return (texel >> (8 * c)) & 0xFF; }

// Runs the script on the first call and hands out the same folder afterwards, because a
// function-local static is initialised once. Either test that needs the files can therefore run
// alone or in any order. The script's fixed seed keeps the random texels the same from run to run.
const fs::path& referenceFolder() {
    static const fs::path folder = [] {
        const fs::path f = test_support::freshFolder("mip-chain-numpy");
        peers::python(kReference, {f.string()});
        return f;
    }();
    return folder;
}

// Turns a refusal into text that can be compared: the what() of the exception, or an empty string
// when f returns normally. An empty result therefore means the input was accepted.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Compares two independent evaluations of the same filters, texel by texel. Exact equality is the
// rule; the near mask opens a narrow exception for colour channels, where powf-like steps can
// round differently. The script leaves the mask of the normal chain at zero, so normals have to
// match bit for bit.
TEST(MipChain, RgbaChainsEqualTheNumpyFilters) {
    const fs::path folder = referenceFolder();
    const std::vector<std::uint32_t> source = readAll<std::uint32_t>(folder / "src.bin");
    ASSERT_EQ(source.size(), 32u * 32u);
    for (bool colour : {true, false}) {
        const std::string name = colour ? "colour" : "normal";
        const std::vector<std::uint32_t> expected = readAll<std::uint32_t>(folder / (name + ".bin"));
        const std::vector<std::uint8_t> near = readAll<std::uint8_t>(folder / (name + "-near.bin"));
        const std::vector<RgbaMipLevel> chain = buildMipChain(source, 32, colour, false);
        // Sides 32, 16, 8, 4, 2 and 1 make six levels, with the source itself as level 0.
        ASSERT_EQ(chain.size(), 6u);
        // The script joins its levels into one flat array, so this index runs on across level
        // boundaries and is not reset: 1024 + 256 + 64 + 16 + 4 + 1 = 1365 texels in total.
        std::size_t at = 0, straddling = 0;
        for (const RgbaMipLevel& level : chain) {
            ASSERT_EQ(level.texels.size(), std::size_t(level.side) * level.side);
            for (std::uint32_t texel : level.texels) {
                // Stops before expected and near are read past their ends if the chain has more
                // texels than the reference.
                ASSERT_LT(at, expected.size());
                for (int c = 0; c < 4; ++c) {
                    // Both sides become signed before the subtraction; as unsigned values, 3 - 4
                    // would wrap to a huge number and not give -1.
                    const int d = static_cast<int>(channel(texel, c)) - static_cast<int>(channel(expected[at], c));
                    if (d == 0) continue;
                    // One code apart, and only where the value sits on a rounding boundary.
                    EXPECT_TRUE(std::abs(d) == 1 && c < 3 && near[at]) << name << " texel " << at << " channel " << c;
                    ++straddling;
                }
                ++at;
            }
        }
        // Catches the opposite case to the bound inside the loop, a chain that ends before the
        // reference does.
        EXPECT_EQ(at, expected.size());
        // Even permitted differences are capped at two channels per chain, so a filter that drifts
        // slightly everywhere cannot hide behind the mask.
        EXPECT_LE(straddling, 2u) << name;
        // The same chain through the threshold encoder.
        if (colour) {
            // No tolerance here: the two calls differ just in the last argument, so both encoders
            // see the same filtered values and must choose the same codes.
            const std::vector<RgbaMipLevel> table = buildMipChain(source, 32, true, true);
            for (std::size_t l = 0; l < chain.size(); ++l) EXPECT_EQ(table[l].texels, chain[l].texels) << l;
        }
    }
    const std::vector<RgbaMipLevel> colour = buildMipChain(source, 32, true, false);
    const std::vector<RgbaMipLevel> normal = buildMipChain(source, 32, false, false);
    // Alpha 0: no colour reaches the parent. Black and white average to 188 in linear light.
    EXPECT_EQ(colour[1].texels[0], 0u);
    // Two black and two white opaque texels average to 0.5 in linear light, which encodes to about
    // 0.7354, and 0.7354 * 255 = 187.5 goes up to 188, or 0xBC. Averaging the stored bytes would
    // give 128 instead.
    EXPECT_EQ(colour[1].texels[1], 0xFFBCBCBCu);
    // Opposite normals average to the zero vector, stored as (0, 0, 1).
    EXPECT_EQ(normal[1].texels[2] & 0xFFFFFFu, 0xFF8080u);
}

// Works on raw half-float bits, so a zero with the wrong sign counts as a difference although it
// would compare equal as a float.
TEST(MipChain, HalfFloatChainsEqualNumpyFloat16) {
    const fs::path folder = referenceFolder();
    const std::vector<std::uint16_t> source = readAll<std::uint16_t>(folder / "half-src.bin");
    const std::vector<std::uint16_t> expected = readAll<std::uint16_t>(folder / "half.bin");
    // Four halves per texel, interleaved as RGBA.
    ASSERT_EQ(source.size(), 16u * 16u * 4u);
    const std::vector<float_texture_mips::Level> chain = buildFloatMipChain(source, 16);
    // Sides 16, 8, 4, 2 and 1.
    ASSERT_EQ(chain.size(), 5u);
    std::vector<std::uint16_t> flat;
    for (const auto& level : chain) flat.insert(flat.end(), level.halves.begin(), level.halves.end());
    EXPECT_EQ(flat, expected);

    // The parallel driver gives each layer its own chain, in layer order.
    std::vector<std::uint16_t> three(source);
    // A layer of zeros between two copies of the source shows up any mistake in a layer's start:
    // texels read from a neighbour would make its last level nonzero.
    std::vector<std::uint16_t> zeros(source.size(), 0);
    three.insert(three.end(), zeros.begin(), zeros.end());
    three.insert(three.end(), source.begin(), source.end());
    const auto chains = buildFloatMipChains(three, 16, 3);
    ASSERT_EQ(chains.size(), 3u);
    // The first index is the layer and the second the level. Level 4 is the single texel that
    // depends on the whole layer, and level 2 is the 4 x 4 one.
    EXPECT_EQ(chains[0][4].halves, chain[4].halves);
    EXPECT_EQ(chains[1][4].halves, std::vector<std::uint16_t>(4, 0));
    EXPECT_EQ(chains[2][2].halves, chain[2].halves);
}

// Tests the encoders at the places where their output changes. A threshold is the smallest float
// that gives code u, so t itself must give u and the float just below it u - 1. Checking both
// sides of all 255 steps pins the boundaries without a sweep over the floats between them.
TEST(MipChain, ThresholdEncoderAgreesWithTheExactOneAtEveryThreshold) {
    EXPECT_EQ(srgb::threshold(0), 0.0f);
    for (std::uint32_t u = 1; u < 256; ++u) {
        const float t = srgb::threshold(u);
        ASSERT_LE(t, 1.0f) << u;
        const float below = std::nextafter(t, 0.0f);
        EXPECT_EQ(srgb::encodeExact(t), u) << u;
        EXPECT_EQ(srgb::encodeTable(t), u) << u;
        EXPECT_EQ(srgb::encodeExact(below), u - 1) << u;
        EXPECT_EQ(srgb::encodeTable(below), u - 1) << u;
    }
    // Which code a NaN gets is left open; the two encoders just have to agree on it.
    EXPECT_EQ(srgb::encodeTable(std::nanf("")), srgb::encodeExact(std::nanf("")));
    EXPECT_EQ(srgb::encodeTable(1.0f), 255);
}

TEST(MipChain, SmallAndBadSourcesAreHandled) {
    // A 1 x 1 source is a chain of itself.
    const std::vector<std::uint32_t> one{0x80402010u};
    // Alpha is 0x80 here, so a base level that was premultiplied and encoded again could change;
    // it has to come back as it was given.
    const auto single = buildMipChain(one, 1, true, false);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].texels, one);
    // Has 6 * 6 texels, so for side 6 the count fits and the side alone is at fault.
    const std::vector<std::uint32_t> six(36, 0);
    const std::vector<std::uint16_t> halfSix(36 * 4, 0);
    // Zero needs its own case because it passes the usual bit test for a power of two: 0 & (0 - 1)
    // is 0.
    for (std::uint32_t side : {0u, 6u}) {
        EXPECT_EQ(message([&] { buildMipChain(six, side, true, false); }), "Mip source must be a nonempty power-of-two square");
        EXPECT_EQ(message([&] { buildFloatMipChain(halfSix, side); }), "Float mip source must be a power-of-two square");
    }
    // Here the side is valid, but one texel is expected and none is given.
    EXPECT_EQ(message([&] { buildMipChain({}, 1, false, false); }), "Mip source must be a nonempty power-of-two square");
    // Just above 1.0 and -0.5 are refused; -0 is accepted.
    for (std::uint16_t bad : {std::uint16_t(0x3C01), floatToHalf(-0.5f), std::uint16_t(0x7C00), std::uint16_t(0x7E00)}) {
        // A 2 x 2 layer: 4 texels of 4 halves.
        std::vector<std::uint16_t> layer(4 * 4, 0);
        // Index 5 is the green channel of the second texel, so a check that looks at the first
        // texel alone would miss it. 0x3C01 is 1 + 1/1024, 0x7C00 is infinity and 0x7E00 is a NaN.
        layer[5] = bad;
        EXPECT_EQ(message([&] { buildFloatMipChain(layer, 2); }), "Invalid reflection texture value") << bad;
        // The multi-layer builder must deliver the same exception to its caller.
        EXPECT_EQ(message([&] { buildFloatMipChains(layer, 2, 1); }), "Invalid reflection texture value") << bad;
    }
    // Only the sign bit is set, so a range check that refuses on that bit alone would wrongly
    // reject these zeros.
    std::vector<std::uint16_t> negativeZero(4 * 4, 0x8000);
    EXPECT_EQ(message([&] { buildFloatMipChain(negativeZero, 2); }), "");
}
