/*
 * Checks the block encoders by decoding what they produce, and the tabled sRGB encoding by
 * comparing it with the exact one over a range of float bit patterns. The block tests run in
 * sequence on shared buffers and count failures instead of stopping. The sRGB comparison is split
 * over threads, which meet in two atomics read after the join. Both entry points return 0 for a
 * pass and 1 for a failure.
 */
#include "tools/texc/self_tests.h"

#include "image/bc_codec.h"
#include "image/mip_chain.h"
#include "tools/texc/chain_codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace texc {
namespace {

// Red sits in the lowest byte, the order channelOf() relies on.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

int channelOf(std::uint32_t t, int i) { return static_cast<int>((t >> (8 * i)) & 0xFF); }

float bitsToFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

std::uint8_t tabledLinearToSrgbByte(float x) { return srgb::encodeTable(x); }

void bc1ToBc3Block(const std::uint8_t bc1[8], std::uint8_t bc3[16]) {
    // Equal endpoints of 255 with all indices 0 decode to alpha 255; the colour block fills the
    // second half unchanged.
    bc3[0] = 255;
    bc3[1] = 255;
    std::memset(bc3 + 2, 0, 6);
    std::memcpy(bc3 + 8, bc1, 8);
}

int selfTest() {
    const bc_codec::BlockParams params{1.0f, 1.0f, 1.0f, 2};
    int failures = 0;
    auto fail = [&](const char* name) {
        std::fprintf(stderr, "FAIL: %s\n", name);
        ++failures;
    };
    std::uint32_t block[16], decoded[16];
    std::uint8_t bc1[8];

    for (std::uint32_t colour : {rgba(0, 0, 0, 255), rgba(255, 255, 255, 255), rgba(31, 63, 127, 255), rgba(86, 52, 18, 255),
                                 rgba(128, 255, 128, 255)}) {
        std::fill(block, block + 16, colour);
        bc_codec::encodeBc1Block(block, bc1, false, params);
        decodeBC1Block(bc1, false, decoded);
        bool close = true;
        // A 5-bit red has no 31: its neighbours expand to about 24 and 33, and a blend of two
        // thirds 33 gives about 30. Hence the tolerance of 1.
        for (int c = 0; c < 3; ++c) close = close && std::abs(channelOf(decoded[0], c) - channelOf(colour, c)) <= 1;
        if (!close) fail("BC1 constant colour");
    }

    // Pure red and pure blue are exact in 5:6:5, so this round trip must be lossless.
    for (int i = 0; i < 16; ++i) block[i] = i % 2 == 0 ? rgba(0, 0, 255, 255) : rgba(255, 0, 0, 255);
    bc_codec::encodeBc1Block(block, bc1, false, params);
    decodeBC1Block(bc1, false, decoded);
    if (!std::equal(block, block + 16, decoded)) fail("BC1 two colours");
    // Endpoints are little-endian. Unless the first is greater, BC1 switches to three colours,
    // with index 3 as transparent black.
    const std::uint16_t c0 = static_cast<std::uint16_t>(bc1[0] | (bc1[1] << 8)), c1 = static_cast<std::uint16_t>(bc1[2] | (bc1[3] << 8));
    if (!(c0 > c1)) fail("BC1 opaque block must use 4-colour mode");

    for (int i = 0; i < 16; ++i) block[i] = i % 3 == 0 ? rgba(0, 0, 0, 0) : rgba(64, 160, 32, 255);
    bc_codec::encodeBc1Block(block, bc1, true, params);
    decodeBC1Block(bc1, false, decoded);
    bool mask = true;
    // Only the side of the alpha threshold is compared, not the colours.
    for (int i = 0; i < 16; ++i) mask = mask && ((decoded[i] >> 24) >= 128) == ((block[i] >> 24) >= 128);
    if (!mask) fail("BC1 punch-through mask");

    std::uint8_t values[16], back[16], alpha[8];
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint8_t>(i * 17);
    bc_codec::encodeBc4Block(values, alpha);
    decodeAlphaBlock(alpha, back);
    int worst = 0;
    for (int i = 0; i < 16; ++i) worst = std::max(worst, std::abs(int(values[i]) - int(back[i])));
    // Endpoints 0 and 255 put the eight levels about 36 apart and leave the value 17 off by 17.
    // Levels 34 apart, from about 8 to 246, each serve two ramp steps with an error near 9, so the
    // limit demands inset endpoints.
    if (worst > 10) fail("BC4 ramp");

    const std::uint8_t cut[16] = {0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 110, 111, 112, 113, 114, 115};
    bc_codec::encodeBc4Block(cut, alpha);
    decodeAlphaBlock(alpha, back);
    // BC4's six-level mode has fixed 0 and 255 entries, so the first ten values must survive
    // exactly while the endpoints serve 110 to 115, which are not checked.
    if (!std::equal(cut, cut + 10, back)) fail("BC4 exact 0/255 cut-out");

    // BC3 decodes colour in four-colour mode whatever the endpoint order, so equality also depends
    // on the BC1 block using that mode.
    for (std::uint32_t k = 0; k < 16; ++k) block[k] = rgba(15 * k, 255 - 15 * k, 7 * k, 255);
    bc_codec::encodeBc1Block(block, bc1, false, params);
    std::uint8_t bc3[16];
    bc1ToBc3Block(bc1, bc3);
    std::uint32_t viaBc3[16];
    decodeBC1Block(bc1, false, decoded);
    decodeBC3Block(bc3, viaBc3);
    if (!std::equal(decoded, decoded + 16, viaBc3)) fail("BC1->BC3 transcode");

    std::fputs(failures ? "FAILED\n" : "PASS: BC1/BC1A/BC3/BC4 encoder self test\n", stdout);
    std::fflush(stdout);
    return failures ? 1 : 0;
}

SrgbComparison compareSrgbEncodings(SrgbEncoding a, SrgbEncoding b, std::uint32_t lastBits, std::uint32_t threads) {
    std::atomic<std::uint64_t> differing{0};
    std::atomic<std::uint32_t> first{0xFFFFFFFFu};
    threads = std::max(1u, threads);
    std::vector<std::thread> pool;
    for (std::uint32_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::uint64_t local = 0;
            // With 4 threads, thread 1 takes patterns 1, 5, 9 and so on. The 64-bit counter can
            // step past a lastBits of 0xFFFFFFFF, so the loop ends.
            for (std::uint64_t bits = t; bits <= lastBits; bits += threads) {
                const float x = bitsToFloat(static_cast<std::uint32_t>(bits));
                if (a(x) == b(x)) continue;
                ++local;
                std::uint32_t seen = first.load();
                // Atomic minimum: a failed exchange reloads seen, and the loop stops once a
                // smaller or equal pattern is stored.
                while (bits < seen && !first.compare_exchange_weak(seen, static_cast<std::uint32_t>(bits))) {
                }
            }
            differing += local;
        });
    for (std::thread& t : pool) t.join();
    SrgbComparison result;
    result.differing = differing;
    result.firstBits = first;
    const float outside[] = {-1.0f, -0.0f, bitsToFloat(0x3F800001u), 2.0f, bitsToFloat(0x7149F2CAu),
                             bitsToFloat(0xF149F2CAu), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    // Differences here raise the count but leave firstBits as it is.
    for (float x : outside) result.differing += a(x) != b(x);
    return result;
}

int verifyMips() {
    const std::uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
    // Non-negative floats sort like their bit patterns, so 0 to 0x3F800000, the pattern of 1.0,
    // covers each float in [0, 1]: 1065353216 + 1 values.
    const SrgbComparison r = compareSrgbEncodings(tabledLinearToSrgbByte, linearToSrgbByte, 0x3F800000u, threads);
    if (r.differing) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", r.firstBits);
        std::printf("FAILED: %llu values differ, first bits 0x%s\n", static_cast<unsigned long long>(r.differing), hex);
        std::fflush(stdout);
        return 1;
    }
    std::printf("PASS: tabled sRGB encode equals encode for all %u floats in [0, 1]\n", 1065353217u);
    std::fflush(stdout);
    return 0;
}

}  // namespace texc
