// BC4 blocks (BC3 alpha, BC5 channels): eight-value search around the extremes,
// least-squares refinement, and a six-value search when 0 or 255 occur.
#include "image/bc_codec_internal.h"

#include <algorithm>
#include <emmintrin.h>
#include <cmath>
#include <cstring>

namespace bc_codec {

namespace {

// Palette of exact (unrounded) values for endpoints e0, e1.
void bc4Palette(int e0, int e1, float palette[8]) {
    const float a = static_cast<float>(e0), b = static_cast<float>(e1);
    palette[0] = a;
    palette[1] = b;
    if (e0 > e1) {
        for (int c = 2; c < 8; ++c) palette[c] = (static_cast<float>(8 - c) * a + static_cast<float>(c - 1) * b) / 7.0f;
    } else {
        palette[2] = (4 * a + b) / 5.0f;
        palette[3] = (3 * a + 2 * b) / 5.0f;
        palette[4] = (2 * a + 3 * b) / 5.0f;
        palette[5] = (a + 4 * b) / 5.0f;
        palette[6] = 0.0f;
        palette[7] = 255.0f;
    }
}

// Weight of e0 in the value of each eight-value code: 1, 0, then (8 − code) / 7.
constexpr float kCodeWeight[8] = {1.0f, 0.0f, 6.0f / 7.0f, 5.0f / 7.0f, 4.0f / 7.0f, 3.0f / 7.0f, 2.0f / 7.0f, 1.0f / 7.0f};

Bc4Result evaluateProjected(const float values[16], int e0, int e1, bool vector) {
    float palette[8], errors[16];
    bc4Palette(e0, e1, palette);
    Bc4Result r{static_cast<std::uint8_t>(e0), static_cast<std::uint8_t>(e1), 0, 0.0f};
    if (vector) bc4ProjectedAvx2(values, static_cast<float>(e0), static_cast<float>(e1), palette, r.indices, errors);
    else bc4ProjectedScalar(values, static_cast<float>(e0), static_cast<float>(e1), palette, r.indices, errors);
    for (float e : errors) r.error += e;
    return r;
}

Bc4Result evaluateNearest(const float values[16], int e0, int e1, bool vector) {
    float palette[8];
    bc4Palette(e0, e1, palette);
    Bc4Result r{static_cast<std::uint8_t>(e0), static_cast<std::uint8_t>(e1), 0, 0.0f};
    if (vector) {
        float errors[16];
        bc4NearestAvx2(values, palette, r.indices, errors);
        for (float e : errors) r.error += e;
        return r;
    }
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        float bestError = 0.0f;
        for (int c = 0; c < 8; ++c) {
            const float d = values[i] - palette[c];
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

void writeBc4(const Bc4Result& r, std::uint8_t* out) {
    out[0] = r.e0;
    out[1] = r.e1;
    for (int k = 0; k < 6; ++k) out[2 + k] = static_cast<std::uint8_t>(r.indices >> (8 * k));
}

}  // namespace

void bc4ProjectedScalar(const float values[16], float e0, float e1, const float palette[8], std::uint64_t& indices,
                        float errors[16]) {
    const float scale = 7.0f / (e0 - e1);
    indices = 0;
    for (int i = 0; i < 16; ++i) {
        int s = static_cast<int>(scale * (values[i] - e1) + 0.5f);
        s = std::clamp(s, 0, 7);
        const int code = s == 7 ? 0 : s == 0 ? 1 : 8 - s;
        const float d = values[i] - palette[code];
        errors[i] = d * d;
        indices |= static_cast<std::uint64_t>(code) << (3 * i);
    }
}

void encodeBc4Block(const std::uint8_t values[16], std::uint8_t* out) {
    const bool vector = useVectorPath();
    int lo = 255, hi = 0;
    float v[16];
    for (int i = 0; i < 16; ++i) {
        lo = std::min<int>(lo, values[i]);
        hi = std::max<int>(hi, values[i]);
        v[i] = static_cast<float>(values[i]);
    }
    if (lo == hi) {
        writeBc4(Bc4Result{static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo), 0, 0.0f}, out);
        return;
    }
    Bc4Result best{0, 0, 0, 1e30f};
    // Pairs already tried, as e0 × 256 + e1; key 0 (e0 = e1 = 0) never occurs, so the empty
    // slots can never match.
    alignas(16) std::uint16_t tried[32] = {};
    int triedCount = 0;
    auto seen = [&](std::uint16_t key) {
        const __m128i k = _mm_set1_epi16(static_cast<short>(key));
        const auto* slots = reinterpret_cast<const __m128i*>(tried);
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(k, _mm_load_si128(slots)), _mm_cmpeq_epi16(k, _mm_load_si128(slots + 1))),
            _mm_or_si128(_mm_cmpeq_epi16(k, _mm_load_si128(slots + 2)), _mm_cmpeq_epi16(k, _mm_load_si128(slots + 3))));
        return _mm_movemask_epi8(hit) != 0;
    };
    // On the vector path the pairs wait and go eight to a vector, one pair per lane; the first
    // pair with a smaller error than the best so far wins, as one by one.
    std::int32_t waitingHigh[16], waitingLow[16];
    int waiting = 0;
    auto evaluateWaiting = [&] {
        for (int start = 0; start < waiting; start += 8) {
            const int n = std::min(8, waiting - start);
            std::int32_t high[8], low[8];
            float errors[8];
            for (int k = 0; k < 8; ++k) {
                high[k] = waitingHigh[start + (k < n ? k : 0)];
                low[k] = waitingLow[start + (k < n ? k : 0)];
            }
            bc4PairErrorsAvx2(v, high, low, errors);
            int winner = -1;
            float winnerError = best.error;
            for (int k = 0; k < n; ++k)
                if (errors[k] < winnerError) {
                    winner = k;
                    winnerError = errors[k];
                }
            if (winner >= 0) best = evaluateProjected(v, high[winner], low[winner], true);
        }
        waiting = 0;
    };
    auto tryEightValue = [&](int e0, int e1) {
        if (e0 <= e1) return;
        const std::uint16_t key = static_cast<std::uint16_t>(e0 * 256 + e1);
        if (seen(key)) return;
        tried[triedCount++] = key;
        if (vector) {
            waitingHigh[waiting] = e0;
            waitingLow[waiting++] = e1;
            return;
        }
        Bc4Result r = evaluateProjected(v, e0, e1, false);
        if (r.error < best.error) best = r;
    };

    // Eight-value pairs just inside and around the extremes.
    for (int j = -1; j <= 2; ++j) {
        const int e0 = std::clamp(hi - j, 0, 255);
        for (int d : {2, 1, 0, -1}) tryEightValue(e0, std::clamp(lo + d, 0, 255));
    }
    evaluateWaiting();

    // Least-squares endpoints from the best codes, and their neighbours.
    if (best.error > 0.0f) {
        float A = 0, B = 0, C = 0, X0 = 0, X1 = 0;
        for (int i = 0; i < 16; ++i) {
            const int code = static_cast<int>((best.indices >> (3 * i)) & 7);
            const float w = kCodeWeight[code];
            A += w * w;
            B += (1 - w) * (1 - w);
            C += w * (1 - w);
            X0 += w * v[i];
            X1 += (1 - w) * v[i];
        }
        const float det = A * B - C * C;
        if (std::fabs(det) > 1e-6f) {
            const int c0 = std::clamp(static_cast<int>(std::round((X0 * B - X1 * C) / det)), 0, 255);
            const int c1 = std::clamp(static_cast<int>(std::round((X1 * A - X0 * C) / det)), 0, 255);
            for (int e0 = c0 - 1; e0 <= c0 + 1; ++e0)
                for (int e1 = c1 - 1; e1 <= c1 + 1; ++e1) tryEightValue(std::clamp(e0, 0, 255), std::clamp(e1, 0, 255));
            evaluateWaiting();
        }
    }

    // Six-value mode keeps exact 0 and 255 beside a range for the values between.
    const bool extremes = lo == 0 || hi == 255;
    if (extremes && best.error > 0.0f) {
        int innerLo = 256, innerHi = -1;
        for (int i = 0; i < 16; ++i) {
            if (values[i] == 0 || values[i] == 255) continue;
            innerLo = std::min<int>(innerLo, values[i]);
            innerHi = std::max<int>(innerHi, values[i]);
        }
        if (innerHi < 0) {
            Bc4Result r = evaluateNearest(v, 0, 255, vector);
            if (r.error < best.error) best = r;
        } else {
            for (int d = -1; d <= 1; ++d) {
                const int e0 = std::clamp(innerLo + d, 0, 255);
                for (int e1 : {std::max(innerHi - 1, 0), innerHi, std::min(innerHi + 1, 255)}) {
                    if (e0 > e1) continue;
                    Bc4Result r = evaluateNearest(v, e0, e1, vector);
                    if (r.error < best.error) best = r;
                }
            }
        }
    }
    writeBc4(best, out);
}

void encodeBc5Block(const std::uint8_t red[16], const std::uint8_t green[16], std::uint8_t* out) {
    encodeBc4Block(red, out);
    encodeBc4Block(green, out + 8);
}

}  // namespace bc_codec
