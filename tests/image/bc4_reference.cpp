/*
 * Packs sixteen 8-bit values into one eight-byte BC4 block by trying endpoint pairs and keeping
 * the one with the smallest summed squared error. A flat block needs no search. Otherwise pairs
 * around the extremes come first; while error remains, a least-squares fit on the best codes so
 * far suggests more pairs, and blocks that touch 0 or 255 also try the six-value mode. A later
 * candidate wins only when strictly better, so the order of the trials settles ties and with them
 * the bytes written.
 */
#include "bc4_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bc4_reference {
namespace {

// The code of value i sits in bits 3i to 3i+2 of indices, so sixteen codes fill the low 48 bits.
struct Result {
    int e0 = 0, e1 = 0;
    std::uint64_t indices = 0;
    float error = 0.0f;
};

// The exact palette: eight values for e0 > e1, otherwise six between them, 0 and 255.
void palette(int e0, int e1, float p[8]) {
    const float a = static_cast<float>(e0), b = static_cast<float>(e1);
    p[0] = a;
    p[1] = b;
    if (e0 > e1) {
        // With endpoints 70 and 0, code 2 gives 6 * 70 / 7 = 60 and code 7 gives 10, so codes 2 to
        // 7 step down from e0 to e1.
        for (int c = 2; c < 8; ++c) p[c] = (static_cast<float>(8 - c) * a + static_cast<float>(c - 1) * b) / 7.0f;
    } else {
        p[2] = (4 * a + b) / 5.0f;
        p[3] = (3 * a + 2 * b) / 5.0f;
        p[4] = (2 * a + 3 * b) / 5.0f;
        p[5] = (a + 4 * b) / 5.0f;
        p[6] = 0.0f;
        p[7] = 255.0f;
    }
}

// Eight-value mode: each value's code from its projection onto the endpoints.
Result projected(const float v[16], int e0, int e1) {
    float p[8];
    palette(e0, e1, p);
    // Needs e0 > e1, or this divides by zero; tryEightValue turns other pairs away before calling.
    const float scale = 7.0f / (static_cast<float>(e0) - static_cast<float>(e1));
    Result r{e0, e1, 0, 0.0f};
    for (int i = 0; i < 16; ++i) {
        const int s = std::clamp(static_cast<int>(scale * (v[i] - static_cast<float>(e1)) + 0.5f), 0, 7);
        // s counts sevenths up from e1, while the codes put the endpoints first and then run down
        // from e0. For endpoints 70 and 0, the value 52 gives s = 5 and code 3, which is 50 in the
        // palette.
        const int code = s == 7 ? 0 : s == 0 ? 1 : 8 - s;
        const float d = v[i] - p[code];
        r.error += d * d;
        r.indices |= static_cast<std::uint64_t>(code) << (3 * i);
    }
    return r;
}

// Either mode: each value's nearest code, the lowest on ties.
Result nearest(const float v[16], int e0, int e1) {
    float p[8];
    palette(e0, e1, p);
    Result r{e0, e1, 0, 0.0f};
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        float bestError = 0.0f;
        for (int c = 0; c < 8; ++c) {
            const float d = v[i] - p[c];
            if (c == 0 || d * d < bestError) {
                bestError = d * d;
                best = c;
            }
        }
        r.indices |= static_cast<std::uint64_t>(best) << (3 * i);
        r.error += bestError;
    }
    return r;
}

}  // namespace

void encodeBlock(const std::uint8_t values[16], std::uint8_t* out) {
    float v[16];
    int lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        v[i] = static_cast<float>(values[i]);
        lo = std::min<int>(lo, values[i]);
        hi = std::max<int>(hi, values[i]);
    }
    // A flat block keeps this result: both endpoints hold the value and code 0 selects it without
    // error.
    Result best{lo, lo, 0, 0.0f};
    if (lo != hi) {
        // Larger than any real error, which is at most 16 * 255 * 255, so the first accepted pair
        // replaces it. The pair (hi, lo) is among those tried, so one is accepted.
        best.error = 1e30f;
        std::vector<int> tried;
        auto tryEightValue = [&](int e0, int e1) {
            // Equal or rising endpoints would select the six-value mode. The clamps below can
            // yield a pair twice, and the key is unique because e1 stays under 256.
            if (e0 <= e1 || std::find(tried.begin(), tried.end(), e0 * 256 + e1) != tried.end()) return;
            tried.push_back(e0 * 256 + e1);
            const Result r = projected(v, e0, e1);
            if (r.error < best.error) best = r;
        };
        for (int j = -1; j <= 2; ++j)
            for (int d : {2, 1, 0, -1}) tryEightValue(std::clamp(hi - j, 0, 255), std::clamp(lo + d, 0, 255));
        if (best.error > 0.0f) {
            float A = 0, B = 0, C = 0, X0 = 0, X1 = 0;
            for (int i = 0; i < 16; ++i) {
                const int code = static_cast<int>((best.indices >> (3 * i)) & 7);
                // The weight of e0 in each palette entry: 1 for code 0, 0 for code 1, 6/7 for code
                // 2 down to 1/7 for code 7. The sums below form the 2x2 least-squares system for
                // both endpoints.
                const float w = code == 0 ? 1.0f : code == 1 ? 0.0f : static_cast<float>(8 - code) / 7.0f;
                A += w * w;
                B += (1 - w) * (1 - w);
                C += w * (1 - w);
                X0 += w * v[i];
                X1 += (1 - w) * v[i];
            }
            const float det = A * B - C * C;
            // When all the values share one code the system has no single solution, and the fit is
            // skipped.
            if (std::fabs(det) > 1e-6f) {
                // c0 and c1 are fixed before the loop, so a better pair found inside it does not
                // move the neighbourhood being tried.
                const int c0 = std::clamp(static_cast<int>(std::round((X0 * B - X1 * C) / det)), 0, 255);
                const int c1 = std::clamp(static_cast<int>(std::round((X1 * A - X0 * C) / det)), 0, 255);
                for (int e0 = c0 - 1; e0 <= c0 + 1; ++e0)
                    for (int e1 = c1 - 1; e1 <= c1 + 1; ++e1) tryEightValue(std::clamp(e0, 0, 255), std::clamp(e1, 0, 255));
            }
        }
        if ((lo == 0 || hi == 255) && best.error > 0.0f) {
            // The six-value palette supplies 0 and 255 itself, so the endpoints have to span just
            // the values between them.
            int innerLo = 256, innerHi = -1;
            for (int i = 0; i < 16; ++i)
                if (values[i] != 0 && values[i] != 255) {
                    innerLo = std::min<int>(innerLo, values[i]);
                    innerHi = std::max<int>(innerHi, values[i]);
                }
            if (innerHi < 0) {
                const Result r = nearest(v, 0, 255);
                if (r.error < best.error) best = r;
            } else {
                for (int d = -1; d <= 1; ++d) {
                    const int e0 = std::clamp(innerLo + d, 0, 255);
                    for (int e1 : {std::max(innerHi - 1, 0), innerHi, std::min(innerHi + 1, 255)}) {
                        // Equal endpoints are allowed here, as they still select the six-value
                        // mode; a single inner value of 100 can use 100, 100.
                        if (e0 > e1) continue;
                        const Result r = nearest(v, e0, e1);
                        if (r.error < best.error) best = r;
                    }
                }
            }
        }
    }
    out[0] = static_cast<std::uint8_t>(best.e0);
    out[1] = static_cast<std::uint8_t>(best.e1);
    // Lowest byte first: out[2] holds the codes of values 0 and 1 and the low two bits of the code
    // of value 2.
    for (int k = 0; k < 6; ++k) out[2 + k] = static_cast<std::uint8_t>(best.indices >> (8 * k));
}

}  // namespace bc4_reference
