// The kernel's block encoder. Colour blocks: a single colour from the tables, otherwise
// endpoints along the principal axis of the texels and the box diagonal, refined by least
// squares; indices by nearest palette entry. Alpha-style blocks (BC4, BC5 and the alpha of
// BC3) go through the CPU's block encoder, so both encoders write the same bytes for them.
#include "tools/texc/gpu_bc_kernel.h"

#include "image/bc_codec.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace texc {
namespace {

struct Fit {
    std::uint32_t c0 = 0, c1 = 0;  // 5:6:5 endpoints
    std::uint32_t indices = 0;
    std::int32_t error = 0x7FFFFFFF;
};

// Replicates the top bits into the low ones, so 0 stays 0 and the maximum reaches 255: 31 gives
// 248 | 7 = 255, and 16 gives 128 | 4 = 132.
inline std::int32_t expand5(std::int32_t x) { return (x << 3) | (x >> 2); }
inline std::int32_t expand6(std::int32_t x) { return (x << 2) | (x >> 4); }

// The per-thread state of one block.
struct Block {
    std::int32_t ipx[48];     // 16 texels x (R, G, B)
    bool active[16];          // texels that take part (opaque ones under 1-bit alpha)
    // fitColour offers at most five pairs (three starts and two refinements), so eight slots are
    // enough. The keys record neither the texels nor the palette kind, so a Block serves one
    // colour fit only.
    std::uint32_t seen[8];    // endpoint pairs already evaluated (colour)
    std::uint32_t seenCount = 0;
    const std::uint32_t* tables = nullptr;
};

// Four RGB entries of the BC1 palette of two 5:6:5 endpoints.
void palette(std::uint32_t c0, std::uint32_t c1, bool four, std::int32_t out[4][3]) {
    const std::int32_t a[3] = {expand5(static_cast<std::int32_t>(c0 >> 11)), expand6(static_cast<std::int32_t>((c0 >> 5) & 63)),
                               expand5(static_cast<std::int32_t>(c0 & 31))};
    const std::int32_t b[3] = {expand5(static_cast<std::int32_t>(c1 >> 11)), expand6(static_cast<std::int32_t>((c1 >> 5) & 63)),
                               expand5(static_cast<std::int32_t>(c1 & 31))};
    for (int k = 0; k < 3; ++k) {
        out[0][k] = a[k];
        out[1][k] = b[k];
        if (four) {
            // The added 1 makes the division by 3 round to nearest: 0 and 8 give 3 here and 5 in
            // the next entry. buildSingleColourTables uses the same formulas; if only one side
            // changed, its entries would no longer be the closest ones.
            out[2][k] = (2 * a[k] + b[k] + 1) / 3;
            out[3][k] = (a[k] + 2 * b[k] + 1) / 3;
        } else {
            out[2][k] = (a[k] + b[k] + 1) / 2;
            out[3][k] = 0;
        }
    }
}

// Indices and squared error of endpoints under the four-colour (or three-colour) palette;
// inactive texels take index 3.
Fit evaluate(const Block& blk, std::uint32_t c0, std::uint32_t c1, bool three) {
    std::int32_t p[4][3];
    palette(c0, c1, !three, p);
    Fit f;
    f.c0 = c0;
    f.c1 = c1;
    f.error = 0;
    // Under the three-colour palette an active texel must not take index 3, which a BC1 decoder
    // reads as transparent black; that index is left to inactive texels.
    const int candidates = three ? 3 : 4;
    for (int i = 0; i < 16; ++i) {
        if (!blk.active[i]) {
            f.indices |= 3u << (2 * i);
            continue;
        }
        std::int32_t best = 0x7FFFFFFF;
        std::uint32_t bestIndex = 0;
        for (int c = 0; c < candidates; ++c) {
            const std::int32_t dr = blk.ipx[3 * i] - p[c][0], dg = blk.ipx[3 * i + 1] - p[c][1],
                               db = blk.ipx[3 * i + 2] - p[c][2];
            const std::int32_t d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                bestIndex = static_cast<std::uint32_t>(c);
            }
        }
        f.indices |= bestIndex << (2 * i);
        f.error += best;
    }
    return f;
}

// Clamps first, because axis and least-squares endpoints can leave 0..255, then rounds to the
// nearest level: a red of 128 becomes 128 * 31 / 255 + 0.5 = 16.06, so 16.
std::uint32_t quantise(const float e[3]) {
    const auto q = [](float v, int levels) {
        return std::clamp(static_cast<std::int32_t>(std::clamp(v, 0.0f, 255.0f) * static_cast<float>(levels) / 255.0f + 0.5f),
                          0, levels);
    };
    return static_cast<std::uint32_t>((q(e[0], 31) << 11) | (q(e[1], 63) << 5) | q(e[2], 31));
}

// Evaluates a pair of float endpoints (once per distinct quantised pair) and keeps the better fit.
void consider(Block& blk, const float e0[3], const float e1[3], bool three, Fit& best) {
    const std::uint32_t c0 = quantise(e0), c1 = quantise(e1);
    // The key keeps the order of the pair, so (a, b) and (b, a) count as different. Evaluating a
    // repeated pair could not lower the error.
    const std::uint32_t key = (c0 << 16) | c1;
    for (std::uint32_t k = 0; k < blk.seenCount; ++k)
        if (blk.seen[k] == key) return;
    if (blk.seenCount < 8) blk.seen[blk.seenCount++] = key;
    const Fit f = evaluate(blk, c0, c1, three);
    if (f.error < best.error) best = f;
}

// Endpoints that fit the texels best for fixed indices (least squares per channel).
bool leastSquares(const Block& blk, std::uint32_t indices, bool three, float e0[3], float e1[3]) {
    static const float kFour[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    static const float kThree[3] = {1.0f, 0.0f, 0.5f};
    float aa = 0, bb = 0, ab = 0, xa[3] = {0, 0, 0}, xb[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (!blk.active[i]) continue;
        const std::uint32_t index = (indices >> (2 * i)) & 3;
        if (three && index == 3) continue;
        const float w = three ? kThree[index] : kFour[index];
        aa += w * w;
        bb += (1 - w) * (1 - w);
        ab += w * (1 - w);
        for (int k = 0; k < 3; ++k) {
            xa[k] += w * static_cast<float>(blk.ipx[3 * i + k]);
            xb[k] += (1 - w) * static_cast<float>(blk.ipx[3 * i + k]);
        }
    }
    const float det = aa * bb - ab * ab;
    if (std::fabs(det) < 1e-6f) return false;
    for (int k = 0; k < 3; ++k) {
        e0[k] = (xa[k] * bb - xb[k] * ab) / det;
        e1[k] = (xb[k] * aa - xa[k] * ab) / det;
    }
    return true;
}

// A block of one colour: endpoints from the tables (four-colour: index 2 is 2/3 of the way;
// three-colour: the midpoint) against an exact endpoint pair; the better one.
Fit singleColour(const Block& blk, int first, bool three) {
    // The tables hold 256 words each: 5-bit then 6-bit for four colours, and the same two for
    // three colours from 512 on. A word has endpoint 0 in its low byte and endpoint 1 in the next,
    // as buildSingleColourTables packs them.
    const std::uint32_t* t5 = blk.tables + (three ? 512 : 0);
    const std::uint32_t* t6 = blk.tables + (three ? 768 : 256);
    const std::uint32_t r = t5[blk.ipx[3 * first]], g = t6[blk.ipx[3 * first + 1]], b = t5[blk.ipx[3 * first + 2]];
    const std::uint32_t c0 = ((r & 0xFF) << 11) | ((g & 0xFF) << 5) | (b & 0xFF);
    const std::uint32_t c1 = (((r >> 8) & 0xFF) << 11) | (((g >> 8) & 0xFF) << 5) | ((b >> 8) & 0xFF);
    Fit table = evaluate(blk, c0, c1, three);
    const float e[3] = {static_cast<float>(blk.ipx[3 * first]), static_cast<float>(blk.ipx[3 * first + 1]),
                        static_cast<float>(blk.ipx[3 * first + 2])};
    const std::uint32_t q = quantise(e);
    // Where the table binding is missing and reads as zero, the table pair is black; this pair of
    // equal endpoints then still gives the colour to 5:6:5 precision.
    const Fit plain = evaluate(blk, q, q, three);
    return plain.error < table.error ? plain : table;
}

// Offers candidate endpoint pairs to consider and returns the one with the least error. The Block
// must arrive with seenCount 0 and its texels and active flags filled in. Inactive texels have no
// influence on the mean, box, axis or extent.
Fit fitColour(Block& blk, bool three) {
    int first = -1, count = 0;
    bool single = true;
    float mean[3] = {0, 0, 0}, lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (!blk.active[i]) continue;
        if (first < 0) first = i;
        for (int k = 0; k < 3; ++k) {
            const float v = static_cast<float>(blk.ipx[3 * i + k]);
            mean[k] += v;
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
            if (blk.ipx[3 * i + k] != blk.ipx[3 * first + k]) single = false;
        }
        ++count;
    }
    if (count == 0) return evaluate(blk, 0, 0, three);
    if (single) return singleColour(blk, first, three);
    for (float& m : mean) m /= static_cast<float>(count);

    float cov[6] = {0, 0, 0, 0, 0, 0};  // rr, rg, rb, gg, gb, bb
    for (int i = 0; i < 16; ++i) {
        if (!blk.active[i]) continue;
        const float d[3] = {static_cast<float>(blk.ipx[3 * i]) - mean[0], static_cast<float>(blk.ipx[3 * i + 1]) - mean[1],
                            static_cast<float>(blk.ipx[3 * i + 2]) - mean[2]};
        cov[0] += d[0] * d[0];
        cov[1] += d[0] * d[1];
        cov[2] += d[0] * d[2];
        cov[3] += d[1] * d[1];
        cov[4] += d[1] * d[2];
        cov[5] += d[2] * d[2];
    }
    // Power iteration from the covariance row of the widest channel.
    float axis[3];
    // Starting from the row with the largest variance avoids a zero start: at least two active
    // texels differ here, so that diagonal element is positive.
    if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
        axis[0] = cov[0], axis[1] = cov[1], axis[2] = cov[2];
    } else if (cov[3] >= cov[5]) {
        axis[0] = cov[1], axis[1] = cov[3], axis[2] = cov[4];
    } else {
        axis[0] = cov[2], axis[1] = cov[4], axis[2] = cov[5];
    }
    for (int round = 0; round < 6; ++round) {
        const float n[3] = {cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2],
                            cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2],
                            cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2]};
        const float m = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
        if (m < 1e-9f) break;
        for (int k = 0; k < 3; ++k) axis[k] = n[k] / m;
    }
    const float len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (len < 1e-9f) axis[0] = axis[1] = axis[2] = 0.57735027f;
    else
        for (float& a : axis) a /= len;

    float tMin = 1e30f, tMax = -1e30f;
    for (int i = 0; i < 16; ++i) {
        if (!blk.active[i]) continue;
        const float t = (static_cast<float>(blk.ipx[3 * i]) - mean[0]) * axis[0] +
                        (static_cast<float>(blk.ipx[3 * i + 1]) - mean[1]) * axis[1] +
                        (static_cast<float>(blk.ipx[3 * i + 2]) - mean[2]) * axis[2];
        tMin = std::min(tMin, t);
        tMax = std::max(tMax, t);
    }
    Fit best;
    float e0[3], e1[3];
    for (int k = 0; k < 3; ++k) {
        e0[k] = mean[k] + axis[k] * tMax;
        e1[k] = mean[k] + axis[k] * tMin;
    }
    consider(blk, e0, e1, three, best);
    // A second pair pulled inwards gives up some accuracy at the extremes and may serve the middle
    // better: for t from -40 to 40 the inset is 5 with four colours, giving -35 and 35, and 10
    // with three.
    const float inset = (tMax - tMin) / (three ? 8.0f : 16.0f);
    for (int k = 0; k < 3; ++k) {
        e0[k] = mean[k] + axis[k] * (tMax - inset);
        e1[k] = mean[k] + axis[k] * (tMin + inset);
    }
    consider(blk, e0, e1, three, best);
    // The box diagonal that follows the axis's signs.
    for (int k = 0; k < 3; ++k) {
        // Channels that move along with red take their maximum at e0, the others their minimum:
        // for axis (0.7, -0.7, 0), e0 is (hi, lo, hi) and e1 the opposite. With no red component,
        // the sign of axis[k] itself decides.
        const bool up = axis[k] * (axis[0] != 0 ? axis[0] : 1.0f) >= 0;
        e0[k] = up ? hi[k] : lo[k];
        e1[k] = up ? lo[k] : hi[k];
    }
    consider(blk, e0, e1, three, best);
    // Takes new endpoints from the current indices and new indices from those endpoints, twice at
    // most. Without progress the best indices are unchanged and would yield the same endpoints
    // again, so the loop ends; an exact fit skips it.
    for (int round = 0; round < 2 && best.error > 0; ++round) {
        const std::int32_t before = best.error;
        if (!leastSquares(blk, best.indices, three, e0, e1)) break;
        consider(blk, e0, e1, three, best);
        if (best.error >= before) break;
    }
    return best;
}

// Block layout: two 5:6:5 words, low byte first, then 32 index bits with texel 0 in the lowest
// two. The memcpy relies on a little-endian host for that byte order.
void putColour(std::uint32_t c0, std::uint32_t c1, std::uint32_t indices, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(c0);
    out[1] = static_cast<std::uint8_t>(c0 >> 8);
    out[2] = static_cast<std::uint8_t>(c1);
    out[3] = static_cast<std::uint8_t>(c1 >> 8);
    std::memcpy(out + 4, &indices, 4);
}

// Four-colour order for the decoder: colour 0 above colour 1 (swapping the endpoints swaps
// indices 0 with 1 and 2 with 3); equal endpoints use index 0 only.
void writeFourColour(const Fit& f, std::uint8_t* out) {
    // The order is part of the data: a BC1 decoder takes colour 0 not above colour 1 as the sign
    // of the three-colour palette. The XOR with 0x55555555 flips the low bit of each 2-bit index,
    // which is the exchange needed after a swap.
    if (f.c0 > f.c1) putColour(f.c0, f.c1, f.indices, out);
    else if (f.c0 < f.c1) putColour(f.c1, f.c0, f.indices ^ 0x55555555u, out);
    else putColour(f.c0, f.c1, 0, out);
}

void encodeColour(Block& blk, const std::uint32_t texels[16], bool punchThrough, std::uint8_t* out) {
    int opaque = 0;
    for (int i = 0; i < 16; ++i) {
        blk.ipx[3 * i] = static_cast<std::int32_t>(texels[i] & 0xFF);
        blk.ipx[3 * i + 1] = static_cast<std::int32_t>((texels[i] >> 8) & 0xFF);
        blk.ipx[3 * i + 2] = static_cast<std::int32_t>((texels[i] >> 16) & 0xFF);
        blk.active[i] = !punchThrough || (texels[i] >> 24) >= 128;
        opaque += blk.active[i];
    }
    if (opaque == 16) {
        writeFourColour(fitColour(blk, false), out);
        return;
    }
    if (opaque == 0) {
        // Equal endpoints select the three-colour palette, and index 3 in all 16 places makes the
        // whole block transparent.
        putColour(0, 0, 0xFFFFFFFFu, out);
        return;
    }
    // Three-colour order: colour 0 not above colour 1; swapping exchanges indices 0 and 1.
    Fit f = fitColour(blk, true);
    if (f.c0 > f.c1) {
        std::uint32_t swapped = 0;
        // Indices 2 and 3 stay, because the midpoint is the same from either end and 3 is the
        // transparent entry.
        for (int i = 0; i < 16; ++i) {
            std::uint32_t index = (f.indices >> (2 * i)) & 3;
            if (index < 2) index ^= 1;
            swapped |= index << (2 * i);
        }
        putColour(f.c1, f.c0, swapped, out);
    } else {
        putColour(f.c0, f.c1, f.indices, out);
    }
}

void encodeChannel(const std::uint32_t texels[16], int shift, std::uint8_t* out) {
    std::uint8_t values[16];
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint8_t>(texels[i] >> shift);
    bc_codec::encodeBc4Block(values, out);
}

const std::uint32_t& tableOrZero(const SgpuView* v, std::uint32_t i) {
    static const std::uint32_t zero = 0;
    return v && v->data && (i + 1) * 4ull <= v->size ? reinterpret_cast<const std::uint32_t*>(v->data)[i] : zero;
}

// The kernel entry: thread t of the dispatch encodes block t of the level.
void bcKernelMain(const SgpuDispatch* d, const SgpuGroupRange* g) {
    if (!d || d->bindingCount < 4) return;
    const SgpuView* constants = d->bindings[0];
    const SgpuView* input = d->bindings[1];
    const SgpuView* tableView = d->bindings[2];
    const SgpuView* output = d->bindings[3];
    if (!constants || !constants->data || constants->size < sizeof(Params) || !output || !output->data || !input ||
        !input->data) {
        d->host->report(d, "bindings missing");
        return;
    }
    Params p;
    std::memcpy(&p, constants->data, sizeof p);
    std::uint32_t tables[1024];
    for (std::uint32_t i = 0; i < 1024; ++i) tables[i] = tableOrZero(tableView, i);
    // Modes above 4 are treated as 4, matching the default case of encodeKernelBlock, so the block
    // size chosen next agrees with the bytes written.
    const std::uint32_t mode = p.mode > 4 ? 4 : p.mode;
    const std::uint32_t bytes = mode == 2 || mode == 4 ? 16 : 8;
    // Partial blocks count as whole ones: a side of 5 gives b = 2 and 4 blocks. The products are
    // 64 bits wide, so the bounds check below compares true sizes.
    const std::uint64_t b = (static_cast<std::uint64_t>(p.size) + 3) / 4, blocks = b * b;
    const std::uint64_t texelsNeeded = static_cast<std::uint64_t>(p.texelOffset) + static_cast<std::uint64_t>(p.size) * p.size;
    if (p.size == 0 || texelsNeeded * 4 > input->size || p.outputOffset + blocks * bytes > output->size) {
        d->host->report(d, "level outside the bound buffers");
        return;
    }
    const auto* in = reinterpret_cast<const std::uint32_t*>(input->data) + p.texelOffset;
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz)
        for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
            for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
                for (std::uint32_t lane = 0; lane < kBcKernelGroupSize; ++lane) {
                    const std::uint64_t t = static_cast<std::uint64_t>(gx) * kBcKernelGroupSize + lane;
                    // The last group may have more lanes than blocks left, and those lanes do
                    // nothing. The block number depends on gx and lane alone, not on gy or gz.
                    if (t >= blocks) break;
                    const std::uint32_t by = static_cast<std::uint32_t>(t / b), bx = static_cast<std::uint32_t>(t % b);
                    std::uint32_t texels[16];
                    for (std::uint32_t r = 0; r < 4; ++r) {
                        // Rows and columns beyond the level repeat its last ones: for a side of 2
                        // the four rows read 0, 1, 1, 1.
                        const std::uint32_t y = std::min(4 * by + r, p.size - 1);
                        for (std::uint32_t c = 0; c < 4; ++c)
                            texels[4 * r + c] = in[static_cast<std::uint64_t>(y) * p.size + std::min(4 * bx + c, p.size - 1)];
                    }
                    encodeKernelBlock(mode, texels, tables, output->data + p.outputOffset + t * bytes);
                }
}

}  // namespace

std::array<std::uint32_t, 1024> buildSingleColourTables() {
    std::array<std::uint32_t, 1024> t{};
    for (int table = 0; table < 4; ++table) {
        const bool six = table == 1 || table == 3, midpoint = table >= 2;
        const int levels = six ? 64 : 32;
        for (int v = 0; v < 256; ++v) {
            int bestError = 0x7FFFFFFF, best0 = 0, best1 = 0;
            for (int e0 = 0; e0 < levels; ++e0)
                for (int e1 = 0; e1 < levels; ++e1) {
                    const int a = six ? expand6(e0) : expand5(e0), b = six ? expand6(e1) : expand5(e1);
                    const int value = midpoint ? (a + b + 1) / 2 : (2 * a + b + 1) / 3;
                    // The gap |a - b| is at most 255, so closeness to v comes first and the gap
                    // only breaks ties. In table 0, v = 3 is met by e0 = 0 and e1 = 1, since (0 +
                    // 8 + 1) / 3 = 3, and the entry is 0 | (1 << 8) = 256.
                    const int error = std::abs(value - v) * 1024 + std::abs(a - b);
                    if (error < bestError) {
                        bestError = error;
                        best0 = e0;
                        best1 = e1;
                    }
                }
            t[static_cast<std::size_t>(256 * table + v)] = static_cast<std::uint32_t>(best0 | (best1 << 8));
        }
    }
    return t;
}

// Modes 0 and 1 write 8 bytes of colour, mode 1 with transparency; mode 2 puts 8 bytes of alpha
// before the colour; mode 3 writes alpha alone; other values write red and green, 8 bytes each.
// The caller provides room for that at `out`, and only modes 0 to 2 read the tables.
void encodeKernelBlock(std::uint32_t mode, const std::uint32_t texels[16], const std::uint32_t* tables, std::uint8_t* out) {
    Block blk;
    blk.tables = tables;
    switch (mode) {
    case 0: encodeColour(blk, texels, false, out); break;
    case 1: encodeColour(blk, texels, true, out); break;
    case 2:
        encodeChannel(texels, 24, out);
        encodeColour(blk, texels, false, out + 8);
        break;
    case 3: encodeChannel(texels, 24, out); break;
    default:
        encodeChannel(texels, 0, out);
        encodeChannel(texels, 8, out + 8);
        break;
    }
}

// The bindings are listed in the order in which bcKernelMain indexes them: constants, texels,
// tables, output. The builtin and entry names must equal those in registerBcKernel.
const std::string& bcKernelManifest() {
    static const std::string text =
        "sgpu-kernel 1\n"
        "builtin k4texc\n"
        "entry main\n"
        "group 64 1 1\n"
        "binding b0\n"
        "binding t0\n"
        "binding t1\n"
        "binding u0\n";
    return text;
}

// May be called repeatedly and from several threads; the registration runs once.
void registerBcKernel() {
    static std::once_flag once;
    std::call_once(once, [] { sgpu::registerBuiltinKernel("k4texc", "main", bcKernelMain); });
}

}  // namespace texc
