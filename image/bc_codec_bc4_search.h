#pragma once
// The search of one BC4 block, written once over an evaluator of endpoint pairs. The plain
// evaluator (bc_codec_alpha.cpp) and the 256-bit one (bc_codec_alpha_avx2.cpp) compute the
// same floats value by value and sum them in value order, so the same pairs win and both
// write the same bytes. Included by those two files only.
//
// An evaluator Eval offers: `lo`, `hi` (the smallest and largest value); `firstRound(error,
// e0, e1)`, which may take the sixteen first-round pairs at once when none of them is clamped
// or left out (false: the caller lists them); `firstSmaller(pairs, bound, six)`, the index of
// the first pair whose error is the smallest of the list and below `bound` (updated), or −1;
// `fitSums(e0, e1, sums)`, the least-squares sums A, B, C, X0, X1 of the pair's codes; and the
// codes of a pair in eight-value (`projectedCodes`) or six-value (`nearestCodes`) mode.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/bc_codec_internal.h"

namespace bc_codec {
namespace {

// Endpoint pairs in the order they are tried: e0 > e1 (eight values) or e0 <= e1 (six).
struct Bc4Pairs {
    alignas(32) std::int32_t e0[16];
    alignas(32) std::int32_t e1[16];
    int count = 0;
    void add(int a, int b) {
        e0[count] = a;
        e1[count++] = b;
    }
};

// Halves away from zero, as std::round, without a library call.
inline float roundHalfAway(float x) {
    const float t = std::trunc(x);
    return std::fabs(x - t) >= 0.5f ? t + (x < 0.0f ? -1.0f : 1.0f) : t;
}

template <class Eval>
void searchBc4Block(const std::uint8_t values[16], std::uint8_t* out) {
    const Eval eval(values);
    const int lo = eval.lo, hi = eval.hi;
    Bc4Result best{static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo), 0, 0.0f};
    if (lo != hi) {
        // 1. Eight-value pairs just inside and around the extremes: e0 from hi + 1 down to
        // hi − 2, e1 from lo + 2 down to lo − 1, each clamped to 0..255 (a clamped repeat is
        // tried once), e0 above e1. The first pair with the smallest error wins.
        const int h0 = std::min(hi + 1, 255), h1 = std::max(hi - 2, 0), l0 = std::min(lo + 2, 255), l1 = std::max(lo - 1, 0);
        Bc4Pairs pairs;
        float error = 1e30f;
        int e0 = 0, e1 = 0;
        if (!eval.firstRound(error, e0, e1)) {
            for (int a = h0; a >= h1; --a)
                for (int b = l0; b >= l1; --b)
                    if (a > b) pairs.add(a, b);
            const int winner = eval.firstSmaller(pairs, error, false);
            e0 = pairs.e0[winner];
            e1 = pairs.e1[winner];
        }
        // 2. Least-squares endpoints from the winner's codes, rounded, and their neighbours
        // (clamped, each tried once, none of the first round again).
        if (error > 0.0f) {
            float s[5];
            eval.fitSums(e0, e1, s);
            const float A = s[0], B = s[1], C = s[2], X0 = s[3], X1 = s[4];
            const float det = A * B - C * C;
            if (std::fabs(det) > 1e-6f) {
                const int c0 = std::clamp(static_cast<int>(roundHalfAway((X0 * B - X1 * C) / det)), 0, 255);
                const int c1 = std::clamp(static_cast<int>(roundHalfAway((X1 * A - X0 * C) / det)), 0, 255);
                pairs.count = 0;
                for (int a = std::max(c0 - 1, 0); a <= std::min(c0 + 1, 255); ++a)
                    for (int b = std::max(c1 - 1, 0); b <= std::min(c1 + 1, 255); ++b)
                        if (a > b && !(a >= h1 && a <= h0 && b >= l1 && b <= l0)) pairs.add(a, b);
                const int winner = eval.firstSmaller(pairs, error, false);
                if (winner >= 0) {
                    e0 = pairs.e0[winner];
                    e1 = pairs.e1[winner];
                }
            }
        }
        best = Bc4Result{static_cast<std::uint8_t>(e0), static_cast<std::uint8_t>(e1), 0, error};
        // 3. Beside 0 or 255, six-value mode keeps them exact and spans the values between.
        bool six = false;
        if ((lo == 0 || hi == 255) && error > 0.0f) {
            int innerLo = 256, innerHi = -1;
            for (int i = 0; i < 16; ++i) {
                if (values[i] == 0 || values[i] == 255) continue;
                innerLo = std::min<int>(innerLo, values[i]);
                innerHi = std::max<int>(innerHi, values[i]);
            }
            pairs.count = 0;
            if (innerHi < 0) {
                pairs.add(0, 255);
            } else {
                for (int d = -1; d <= 1; ++d) {
                    const int a = std::clamp(innerLo + d, 0, 255);
                    for (int b : {std::max(innerHi - 1, 0), innerHi, std::min(innerHi + 1, 255)})
                        if (a <= b) pairs.add(a, b);
                }
            }
            const int winner = eval.firstSmaller(pairs, error, true);
            if (winner >= 0) {
                best = Bc4Result{static_cast<std::uint8_t>(pairs.e0[winner]), static_cast<std::uint8_t>(pairs.e1[winner]),
                                 0, error};
                six = true;
            }
        }
        best.indices = six ? eval.nearestCodes(best.e0, best.e1) : eval.projectedCodes(best.e0, best.e1);
    }
    // Little-endian: e0, e1, then the 48 bits of codes.
    const std::uint64_t block = static_cast<std::uint64_t>(best.e0) | static_cast<std::uint64_t>(best.e1) << 8 |
                                best.indices << 16;
    std::memcpy(out, &block, 8);
}

}  // namespace
}  // namespace bc_codec
