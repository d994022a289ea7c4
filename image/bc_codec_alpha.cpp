// BC4 blocks (BC3 alpha, BC5 channels): an eight-value search around the extremes,
// least-squares refinement, and a six-value search when 0 or 255 occur
// (bc_codec_bc4_search.h), here with the plain evaluation of endpoint pairs; the 256-bit
// evaluation (bc_codec_alpha_avx2.cpp) gives the same bytes.
#include "image/bc_codec_bc4_search.h"

namespace bc_codec {

namespace {

// e0's share of the value of eight-value step s (s = 0 at e1, 7 at e0): s / 7.
constexpr float kStepWeight[8] = {0.0f, 1.0f / 7.0f, 2.0f / 7.0f, 3.0f / 7.0f, 4.0f / 7.0f, 5.0f / 7.0f, 6.0f / 7.0f, 1.0f};

struct PlainBc4Eval {
    int lo = 255, hi = 0;
    float v[16];

    explicit PlainBc4Eval(const std::uint8_t values[16]) {
        for (int i = 0; i < 16; ++i) {
            lo = std::min<int>(lo, values[i]);
            hi = std::max<int>(hi, values[i]);
            v[i] = static_cast<float>(values[i]);
        }
    }

    // Eight-value steps: s = trunc(7 / (e0 − e1) × (v − e1) + 0.5), clamped to 0..7; the
    // code is 0 at step 7, 1 at step 0, otherwise 8 − s.
    void steps(int e0, int e1, int s[16]) const {
        const float b = static_cast<float>(e1), scale = 7.0f / (static_cast<float>(e0) - b);
        for (int i = 0; i < 16; ++i) s[i] = std::clamp(static_cast<int>(scale * (v[i] - b) + 0.5f), 0, 7);
    }

    // The squared differences from the exact palette values ((7 − s) e1 + s e0) / 7, summed
    // in value order.
    float eightValueError(int e0, int e1) const {
        const float a = static_cast<float>(e0), b = static_cast<float>(e1);
        int s[16];
        steps(e0, e1, s);
        float sum = 0.0f;
        for (int i = 0; i < 16; ++i) {
            const float d = v[i] - (static_cast<float>(7 - s[i]) * b + static_cast<float>(s[i]) * a) / 7.0f;
            sum += d * d;
        }
        return sum;
    }

    static void sixValuePalette(int e0, int e1, float p[8]) {
        const float a = static_cast<float>(e0), b = static_cast<float>(e1);
        p[0] = a;
        p[1] = b;
        p[2] = (4 * a + b) / 5.0f;
        p[3] = (3 * a + 2 * b) / 5.0f;
        p[4] = (2 * a + 3 * b) / 5.0f;
        p[5] = (a + 4 * b) / 5.0f;
        p[6] = 0.0f;
        p[7] = 255.0f;
    }

    // Each value's nearest code, the lowest on ties; its squared difference summed in value order.
    std::uint64_t nearest(int e0, int e1, float& error) const {
        float p[8];
        sixValuePalette(e0, e1, p);
        std::uint64_t codes = 0;
        error = 0.0f;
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
            codes |= static_cast<std::uint64_t>(best) << (3 * i);
            error += bestError;
        }
        return codes;
    }

    bool firstRound(float&, int&, int&) const { return false; }

    int firstSmaller(const Bc4Pairs& pairs, float& bound, bool sixValue) const {
        int winner = -1;
        for (int k = 0; k < pairs.count; ++k) {
            float error = 0.0f;
            if (sixValue) nearest(pairs.e0[k], pairs.e1[k], error);
            else error = eightValueError(pairs.e0[k], pairs.e1[k]);
            if (error < bound) {
                bound = error;
                winner = k;
            }
        }
        return winner;
    }

    void fitSums(int e0, int e1, float sums[5]) const {
        int s[16];
        steps(e0, e1, s);
        float A = 0, B = 0, C = 0, X0 = 0, X1 = 0;
        for (int i = 0; i < 16; ++i) {
            const float w = kStepWeight[s[i]];
            A += w * w;
            B += (1 - w) * (1 - w);
            C += w * (1 - w);
            X0 += w * v[i];
            X1 += (1 - w) * v[i];
        }
        sums[0] = A;
        sums[1] = B;
        sums[2] = C;
        sums[3] = X0;
        sums[4] = X1;
    }

    std::uint64_t projectedCodes(int e0, int e1) const {
        int s[16];
        steps(e0, e1, s);
        std::uint64_t codes = 0;
        for (int i = 0; i < 16; ++i)
            codes |= static_cast<std::uint64_t>(s[i] == 7 ? 0 : s[i] == 0 ? 1 : 8 - s[i]) << (3 * i);
        return codes;
    }

    std::uint64_t nearestCodes(int e0, int e1) const {
        float error = 0.0f;
        return nearest(e0, e1, error);
    }
};

}  // namespace

void encodeBc4Block(const std::uint8_t values[16], std::uint8_t* out) {
    if (useVectorPath()) encodeBc4BlockAvx2(values, out);
    else searchBc4Block<PlainBc4Eval>(values, out);
}

void encodeBc5Block(const std::uint8_t red[16], const std::uint8_t green[16], std::uint8_t* out) {
    encodeBc4Block(red, out);
    encodeBc4Block(green, out + 8);
}

}  // namespace bc_codec
