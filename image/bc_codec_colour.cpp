// BC1 colour blocks (and the colour half of BC3): endpoint search along the principal
// axis, box corners, least-squares refinement, and single-colour tables.
#include "image/bc_codec_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace bc_codec {

namespace {

// Turns sixteen texels into a colour block by trying a few endpoint pairs and keeping the one with
// the least squared error. The block encoders unpack the texels, searchColourEndpoints proposes
// pairs, and evaluateColourEndpoints builds a palette for each pair and picks the nearest entry
// per texel. The endpoints are put in the order that tells a decoder the mode after the search,
// with the indices adjusted to match. Texels marked invalid stay out of the fit and the error and
// get index 3. The single-colour tables are shared between calls and filled on first use.
constexpr int kMaxRemembered = 8;
constexpr int kPowerIterations = 8;

// Single-colour tables indexed by the target 8-bit value: endpoint 0 in the low byte,
// endpoint 1 in the high byte.
struct SingleColourTables {
    std::uint16_t four5[256], four6[256], three5[256], three6[256];
};

// Tries each pair of levels and keeps the one whose palette entry 2 lands closest to t. The
// formulas must match those in colourPalette, or the chosen pairs would no longer hit their
// targets.
void buildTable(int bits, bool threeColour, std::uint16_t* table) {
    const int levels = 1 << bits;
    for (int t = 0; t < 256; ++t) {
        int bestScore = 1 << 30, bestK = 0, bestL = 0;
        for (int k = 0; k < levels; ++k) {
            const int ek = bits == 5 ? expand5(k) : expand6(k);
            for (int l = 0; l < levels; ++l) {
                const int el = bits == 5 ? expand5(l) : expand6(l);
                const int value = threeColour ? (ek + el + 1) / 2 : (2 * ek + el + 1) / 3;
                // Closeness outranks spread, because two 8-bit endpoints differ by at most 255,
                // less than one step of 1024. Among equally close pairs the tighter one wins, then
                // the lowest k and l.
                const int score = std::abs(value - t) * 1024 + std::abs(el - ek);
                if (score < bestScore) {
                    bestScore = score;
                    bestK = k;
                    bestL = l;
                }
            }
        }
        table[t] = static_cast<std::uint16_t>(bestL * 256 + bestK);
    }
}

const SingleColourTables& singleColourTables() {
    static SingleColourTables tables;
    static std::once_flag once;
    // Filling the four tables takes about 2.6 million inner steps, so it happens once; threads
    // that arrive meanwhile wait here until the tables are complete.
    std::call_once(once, [] {
        buildTable(5, false, tables.four5);
        buildTable(6, false, tables.four6);
        buildTable(5, true, tables.three5);
        buildTable(6, true, tables.three6);
    });
    return tables;
}

int quantizeChannel(float v, int maxQ, bool six) {
    int q = static_cast<int>(v * static_cast<float>(maxQ) / 255.0f + 0.5f);
    q = std::clamp(q, 0, maxQ);
    int best = q;
    float bestDiff = 1e30f;
    // The level found by scaling need not be the nearest after expansion to 8 bits, so its
    // neighbours are compared by expanded value. On a tie the lower level stays.
    for (int c = q - 1; c <= q + 1; ++c) {
        if (c < 0 || c > maxQ) continue;
        const float diff = std::fabs(static_cast<float>(six ? expand6(c) : expand5(c)) - v);
        if (diff < bestDiff) {
            bestDiff = diff;
            best = c;
        }
    }
    return best;
}

// Packs red into bits 11 to 15, green into 5 to 10 and blue into 0 to 4; levels 31, 63, 31 give
// 0xFFFF.
std::uint16_t quantize565(float r, float g, float b) {
    return static_cast<std::uint16_t>((quantizeChannel(r, 31, false) << 11) | (quantizeChannel(g, 63, true) << 5) |
                                      quantizeChannel(b, 31, false));
}

bool unweighted(const BlockParams& p) { return p.weightR == 1.0f && p.weightG == 1.0f && p.weightB == 1.0f; }

// With unit weights the search runs on integers, through either the vector or the plain form;
// other weights take the float loop below, whatever `vector` says.
ColourResult evaluateColourEndpoints(std::uint16_t c0, std::uint16_t c1, const ColourTexels& t, bool threeColour,
                                     const BlockParams& params, bool vector) {
    std::int32_t palette[4][3];
    colourPalette(c0, c1, threeColour, palette);
    // Entry 3 is left out in three-colour mode, so a valid texel can never receive the index
    // reserved for transparent ones.
    const int candidates = threeColour ? 3 : 4;
    ColourResult result{c0, c1, 0, 0.0f};
    if (unweighted(params)) {
        const std::int32_t error = vector ? colourIndicesAvx2(t, palette, candidates, result.indices)
                                          : colourIndicesScalar(t, palette, candidates, result.indices);
        // The conversion is exact: the largest sum is 16 × 3 × 255² = 3,121,200, below the 2^24 up
        // to which a float holds every integer. An error of zero therefore means a perfect match.
        result.error = static_cast<float>(error);
        return result;
    }
    float total = 0.0f;
    for (int i = 0; i < 16; ++i) {
        if (!t.valid[i]) {
            result.indices |= 3u << (2 * i);
            continue;
        }
        float best = 0.0f;
        int bestIndex = 0;
        for (int c = 0; c < candidates; ++c) {
            const float dr = t.r[i] - static_cast<float>(palette[c][0]);
            const float dg = t.g[i] - static_cast<float>(palette[c][1]);
            const float db = t.b[i] - static_cast<float>(palette[c][2]);
            const float d = params.weightR * dr * dr + params.weightG * dg * dg + params.weightB * db * db;
            if (c == 0 || d < best) {
                best = d;
                bestIndex = c;
            }
        }
        result.indices |= static_cast<std::uint32_t>(bestIndex) << (2 * i);
        total += best;
    }
    result.error = total;
    return result;
}

// Keeps the best result so far and the pairs already evaluated. It refers to the texels and
// parameters without owning them, so both must outlive it.
struct Search {
    const ColourTexels& texels;
    bool threeColour;
    const BlockParams& params;
    bool vector;
    ColourResult best{0, 0, 0, 1e30f};
    std::uint32_t tried[kMaxRemembered] = {};
    int triedCount = 0;

    bool wasTried(std::uint32_t key) const { return std::find(tried, tried + triedCount, key) != tried + triedCount; }
    // Once the list is full, further pairs are still evaluated but no longer recognised as
    // repeats.
    void remember(std::uint32_t key) {
        if (triedCount < kMaxRemembered) tried[triedCount++] = key;
    }
    // Returns true when the pair was new and has been evaluated.
    bool tryPair(std::uint16_t c0, std::uint16_t c1) {
        // The order of the endpoints is part of the key, so a pair and its reverse count as
        // different.
        const std::uint32_t key = (static_cast<std::uint32_t>(c0) << 16) | c1;
        if (wasTried(key)) return false;
        remember(key);
        ColourResult r = evaluateColourEndpoints(c0, c1, texels, threeColour, params, vector);
        // An equal error keeps the earlier pair, so the order of the attempts affects the output.
        if (r.error < best.error) best = r;
        return true;
    }
    void tryEndpoints(const float a[3], const float b[3]) {
        tryPair(quantize565(std::clamp(a[0], 0.0f, 255.0f), std::clamp(a[1], 0.0f, 255.0f), std::clamp(a[2], 0.0f, 255.0f)),
                quantize565(std::clamp(b[0], 0.0f, 255.0f), std::clamp(b[1], 0.0f, 255.0f), std::clamp(b[2], 0.0f, 255.0f)));
    }
};

// Solves the two-by-two least-squares system for the endpoints that best suit fixed indices. A
// texel with weight w is modelled as w × e0 + (1 − w) × e1. One texel of value 10 at index 0 and
// one of 40 at index 1 give A = B = 1, C = 0, hence e0 = 10 and e1 = 40.
bool fitColourEndpoints(const ColourTexels& t, std::uint32_t indices, bool threeColour, float e0[3], float e1[3]) {
    // Share of endpoint 0 in each palette entry, in the index order of colourPalette.
    static const float kFour[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    static const float kThree[3] = {1.0f, 0.0f, 0.5f};
    float A = 0, B = 0, C = 0, X0[3] = {0, 0, 0}, X1[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (!t.valid[i]) continue;
        const unsigned index = (indices >> (2 * i)) & 3;
        if (threeColour && index == 3) continue;
        const float w = threeColour ? kThree[index] : kFour[index];
        A += w * w;
        B += (1 - w) * (1 - w);
        C += w * (1 - w);
        const float v[3] = {t.r[i], t.g[i], t.b[i]};
        for (int k = 0; k < 3; ++k) {
            X0[k] += w * v[k];
            X1[k] += (1 - w) * v[k];
        }
    }
    const float det = A * B - C * C;
    // The system has no unique solution when all texels use the same weight: sixteen at index 0
    // give A = 16, B = C = 0 and a determinant of 0. The outputs are then left unset.
    if (std::fabs(det) < 1e-6f) return false;
    for (int k = 0; k < 3; ++k) {
        e0[k] = std::clamp((X0[k] * B - X1[k] * C) / det, 0.0f, 255.0f);
        e1[k] = std::clamp((X1[k] * A - X0[k] * C) / det, 0.0f, 255.0f);
    }
    return true;
}

// Compares a table pair, which aims at the target through palette entry 2, with the nearest 565
// colour used for both endpoints. The latter also wins a tie. `first` must be the index of a valid
// texel.
ColourResult encodeSingleColour(const ColourTexels& t, int first, bool threeColour, const BlockParams& params,
                                bool vector) {
    const SingleColourTables& tables = singleColourTables();
    const std::uint16_t* t5 = threeColour ? tables.three5 : tables.four5;
    const std::uint16_t* t6 = threeColour ? tables.three6 : tables.four6;
    const std::uint16_t r = t5[t.ri[first]], g = t6[t.gi[first]], b = t5[t.bi[first]];
    const std::uint16_t c0 = static_cast<std::uint16_t>(((r & 0xFF) << 11) | ((g & 0xFF) << 5) | (b & 0xFF));
    const std::uint16_t c1 = static_cast<std::uint16_t>(((r >> 8) << 11) | ((g >> 8) << 5) | (b >> 8));
    ColourResult table = evaluateColourEndpoints(c0, c1, t, threeColour, params, vector);
    const std::uint16_t q = quantize565(t.r[first], t.g[first], t.b[first]);
    ColourResult plain = evaluateColourEndpoints(q, q, t, threeColour, params, vector);
    return table.error < plain.error ? table : plain;
}

ColourResult searchColourEndpoints(const ColourTexels& t, bool threeColour, const BlockParams& params, bool vector) {
    // Must come first: without a valid texel the scan for `first` would run past the array and the
    // mean would divide by zero.
    if (t.validCount == 0) return evaluateColourEndpoints(0, 0, t, threeColour, params, vector);

    int first = 0;
    while (!t.valid[first]) ++first;
    bool single = true;
    for (int i = 0; i < 16 && single; ++i)
        if (t.valid[i] && (t.ri[i] != t.ri[first] || t.gi[i] != t.gi[first] || t.bi[i] != t.bi[first])) single = false;
    if (single) return encodeSingleColour(t, first, threeColour, params, vector);

    // Extent, mean and covariance of the valid texels.
    float lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0}, mean[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (!t.valid[i]) continue;
        const float v[3] = {t.r[i], t.g[i], t.b[i]};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
            mean[k] += v[k];
        }
    }
    for (float& m : mean) m /= static_cast<float>(t.validCount);
    float rr = 0, gg = 0, bb = 0, rg = 0, rb = 0, gb = 0;
    for (int i = 0; i < 16; ++i) {
        if (!t.valid[i]) continue;
        const float dr = t.r[i] - mean[0], dg = t.g[i] - mean[1], db = t.b[i] - mean[2];
        rr += dr * dr;
        gg += dg * dg;
        bb += db * db;
        rg += dr * dg;
        rb += dr * db;
        gb += dg * db;
    }

    // Principal axis by power iteration from the covariance row with the largest diagonal.
    float v[3];
    // Starting from the row with the largest variance gives a non-zero vector whenever the colours
    // differ.
    if (rr >= gg && rr >= bb) {
        v[0] = rr; v[1] = rg; v[2] = rb;
    } else if (gg >= bb) {
        v[0] = rg; v[1] = gg; v[2] = gb;
    } else {
        v[0] = rb; v[1] = gb; v[2] = bb;
    }
    for (int round = 0; round < kPowerIterations; ++round) {
        const float n[3] = {rr * v[0] + rg * v[1] + rb * v[2], rg * v[0] + gg * v[1] + gb * v[2],
                            rb * v[0] + gb * v[1] + bb * v[2]};
        // Scaling by the largest component keeps the numbers in range without changing the
        // direction.
        const float m = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
        if (m < 1e-12f) break;
        for (int k = 0; k < 3; ++k) v[k] = n[k] / m;
    }
    float axis[3];
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length < 1e-12f) {
        axis[0] = axis[1] = axis[2] = 0.57735f;
    } else {
        for (int k = 0; k < 3; ++k) axis[k] = v[k] / length;
    }

    // Extreme projections along the axis.
    float tMax = -1e30f, tMin = 1e30f;
    for (int i = 0; i < 16; ++i) {
        if (!t.valid[i]) continue;
        const float p = (t.r[i] - mean[0]) * axis[0] + (t.g[i] - mean[1]) * axis[1] + (t.b[i] - mean[2]) * axis[2];
        tMax = std::max(tMax, p);
        tMin = std::min(tMin, p);
    }

    Search search{t, threeColour, params, vector};
    auto along = [&](float s, float out[3]) {
        for (int k = 0; k < 3; ++k) out[k] = mean[k] + axis[k] * s;
    };
    float a[3], b[3];
    along(tMax, a);
    along(tMin, b);
    search.tryEndpoints(a, b);
    // Moving both ends inward gives up some accuracy at the extremes to bring the palette closer
    // to the texels between them. A span of 80 is cut by 5 at each end with four colours, by 10
    // with three.
    const float inset = (tMax - tMin) / (threeColour ? 8.0f : 16.0f);
    along(tMax - inset, a);
    along(tMin + inset, b);
    search.tryEndpoints(a, b);
    float boxHi[3] = {hi[0], hi[1], hi[2]}, boxLo[3] = {lo[0], lo[1], lo[2]};
    // Picks the box diagonal that follows the axis: if green falls while red rises, high red is
    // paired with low green.
    if (axis[1] * axis[0] < 0) std::swap(boxHi[1], boxLo[1]);
    if (axis[2] * axis[0] < 0) std::swap(boxHi[2], boxLo[2]);
    search.tryEndpoints(boxHi, boxLo);

    // Each round refits the endpoints to the best indices so far. It stops at a perfect match, an
    // unsolvable fit, a remembered pair or no gain, since unchanged indices would only yield the
    // same fit again.
    for (int round = 0; round < params.refineIterations; ++round) {
        if (search.best.error == 0.0f) break;
        float e0[3], e1[3];
        if (!fitColourEndpoints(t, search.best.indices, threeColour, e0, e1)) break;
        const float before = search.best.error;
        if (!search.tryPair(quantize565(e0[0], e0[1], e0[2]), quantize565(e1[0], e1[1], e1[2]))) break;
        if (!(search.best.error < before)) break;
    }
    return search.best;
}

ColourTexels loadColourTexels(const std::uint32_t texels[16], bool punchThrough) {
    ColourTexels t;
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t p = texels[i];
        t.ri[i] = static_cast<std::int32_t>(p & 0xFF);
        t.gi[i] = static_cast<std::int32_t>((p >> 8) & 0xFF);
        t.bi[i] = static_cast<std::int32_t>((p >> 16) & 0xFF);
        t.r[i] = static_cast<float>(t.ri[i]);
        t.g[i] = static_cast<float>(t.gi[i]);
        t.b[i] = static_cast<float>(t.bi[i]);
        // With punch-through, alpha 127 makes a texel invalid and 128 keeps it.
        t.valid[i] = !(punchThrough && (p >> 24) < 128);
        t.validCount += t.valid[i];
    }
    return t;
}

void writeColourBlock(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(c0);
    out[1] = static_cast<std::uint8_t>(c0 >> 8);
    out[2] = static_cast<std::uint8_t>(c1);
    out[3] = static_cast<std::uint8_t>(c1 >> 8);
    std::memcpy(out + 4, &indices, 4);
}

// A decoder picks four-colour mode when c0 > c1.
void writeFourColour(const ColourResult& r, std::uint8_t* out) {
    // Swapping the endpoints mirrors the palette, so flipping the low bit of each index exchanges
    // 0 with 1 and 2 with 3 and keeps every colour.
    if (r.c0 < r.c1) writeColourBlock(r.c1, r.c0, r.indices ^ 0x55555555u, out);
    else if (r.c0 == r.c1) writeColourBlock(r.c0, r.c1, 0, out);
    else writeColourBlock(r.c0, r.c1, r.indices, out);
}

}  // namespace

void colourPalette(std::uint16_t c0, std::uint16_t c1, bool threeColour, std::int32_t p[4][3]) {
    p[0][0] = expand5(c0 >> 11);
    p[0][1] = expand6((c0 >> 5) & 63);
    p[0][2] = expand5(c0 & 31);
    p[1][0] = expand5(c1 >> 11);
    p[1][1] = expand6((c1 >> 5) & 63);
    p[1][2] = expand5(c1 & 31);
    for (int k = 0; k < 3; ++k) {
        if (threeColour) {
            p[2][k] = (p[0][k] + p[1][k] + 1) / 2;
            p[3][k] = 0;
        } else {
            // Adding 1 before the division rounds to nearest: endpoints 0 and 255 give 85 and 170
            // here, and a midpoint of 128 above.
            p[2][k] = (2 * p[0][k] + p[1][k] + 1) / 3;
            p[3][k] = (p[0][k] + 2 * p[1][k] + 1) / 3;
        }
    }
}

std::int32_t colourIndicesScalar(const ColourTexels& t, const std::int32_t palette[4][3], int candidates,
                                 std::uint32_t& indices) {
    std::int32_t total = 0;
    indices = 0;
    for (int i = 0; i < 16; ++i) {
        if (!t.valid[i]) {
            indices |= 3u << (2 * i);
            continue;
        }
        std::int32_t best = 0;
        int bestIndex = 0;
        for (int c = 0; c < candidates; ++c) {
            const std::int32_t dr = t.ri[i] - palette[c][0], dg = t.gi[i] - palette[c][1], db = t.bi[i] - palette[c][2];
            const std::int32_t d = dr * dr + dg * dg + db * db;
            // The first candidate sets the starting value and later ones must be strictly closer.
            // Against greys 0, 255, 85, 170, a channel value of 100 has squared distances 10000,
            // 24025, 225, 4900, so index 2 wins.
            if (c == 0 || d < best) {
                best = d;
                bestIndex = c;
            }
        }
        indices |= static_cast<std::uint32_t>(bestIndex) << (2 * i);
        total += best;
    }
    return total;
}

void encodeBc1Block(const std::uint32_t texels[16], std::uint8_t* out, bool punchThrough, const BlockParams& params) {
    const bool vector = useVectorPath();
    const ColourTexels t = loadColourTexels(texels, punchThrough);
    // Three-colour mode costs a palette entry, so it is used only when a texel really is
    // transparent.
    if (!(punchThrough && t.validCount < 16)) {
        writeFourColour(searchColourEndpoints(t, false, params, vector), out);
        return;
    }
    if (t.validCount == 0) {
        writeColourBlock(0, 0, 0xFFFFFFFFu, out);
        return;
    }
    ColourResult r = searchColourEndpoints(t, true, params, vector);
    // Three-colour mode needs c0 <= c1 in the stored block, whichever way round the search found
    // them.
    if (r.c0 > r.c1) {
        // Exchange indices 0 and 1 only; 2 (the midpoint) and 3 (transparent) keep their meaning.
        std::uint32_t swapped = 0;
        for (int i = 0; i < 16; ++i) {
            std::uint32_t index = (r.indices >> (2 * i)) & 3;
            if (index < 2) index ^= 1;
            swapped |= index << (2 * i);
        }
        writeColourBlock(r.c1, r.c0, swapped, out);
    } else {
        writeColourBlock(r.c0, r.c1, r.indices, out);
    }
}

void encodeBc3Block(const std::uint32_t texels[16], std::uint8_t* out, const BlockParams& params) {
    std::uint8_t alpha[16];
    for (int i = 0; i < 16; ++i) alpha[i] = static_cast<std::uint8_t>(texels[i] >> 24);
    // Alpha fills the first eight bytes and colour the last eight. Colour is fitted to all sixteen
    // texels, even those with zero alpha.
    encodeBc4Block(alpha, out);
    const ColourTexels t = loadColourTexels(texels, false);
    writeFourColour(searchColourEndpoints(t, false, params, useVectorPath()), out + 8);
}

}  // namespace bc_codec
