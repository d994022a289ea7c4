#pragma once
// The trace kernels' side of the light cache and the NEE visibility cache: opening the raw
// buffers, finding (and claiming) a key's cell by open addressing, and the fixed-point
// sums. Cells are claimed with compare-exchange; sums and counts only ever grow during a
// frame through integer atomics, and lookups read the values the last resolve published.
// Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

#include "kernels/frame/light_cache_contract.h"
#include "kernels/frame/nee_visibility_contract.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_abi.h"

static_assert(light_cache::kRunCells == 256 && nee_visibility::kRunCells == 256, "runs are resolve groups");

namespace path {

inline std::uint64_t mixBits(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

inline std::uint32_t loadWord(const std::uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// Open addressing over the cells of `mask` + 1, eight probes from `start`: `keyWord(index)`
// is the word holding cell index's key tag (0 while free); the cell of the key, or ~0u.
// `claim` takes a free cell for a new key and calls `claimed(index)` for it. Inlined into
// each table's own step, so the key's address is worked out as that table lays it.
template <typename KeyWord, typename Claimed>
[[gnu::always_inline]] inline std::uint32_t probeCells(const SgpuHost* host, std::uint32_t mask, std::uint64_t hash, std::uint32_t start,
                                bool claim, KeyWord keyWord, Claimed claimed) {
    constexpr std::uint32_t kProbes = 8;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32) | 1u;
    for (std::uint32_t k = 0; k < kProbes; ++k) {
        const std::uint32_t index = (start + k) & mask;
        std::uint32_t* key = keyWord(index);
        std::uint32_t seen = loadWord(key);
        if (seen == tag) return index;
        if (seen != 0) continue;
        if (!claim) return ~0u;
        seen = host->atomicCompareExchangeU32(key, 0u, tag);
        if (seen == 0) claimed(index);
        if (seen == 0 || seen == tag) return index;
    }
    return ~0u;
}

// Open addressing over 2^n cells of `stride` words after `first` words; a cell's word 0 holds
// its key's tag (never 0).
struct HashCells {
    std::uint32_t* words = nullptr;
    std::uint32_t first = 0, stride = 0, mask = 0;
    const SgpuHost* host = nullptr;
    bool claimMarks = false;  // a claim sets the cell's bit in its run's mask (light cache)
    static constexpr std::uint32_t kRunCells = 256;

    std::uint32_t* cell(std::uint32_t index) const { return words + first + std::uint64_t(index) * stride; }
    // The cell of the key, or ~0u; `claim` takes a free cell for a new key.
    std::uint32_t find(std::uint64_t hash, bool claim) const {
        return probeCells(
            host, mask, hash, static_cast<std::uint32_t>(hash), claim, [&](std::uint32_t index) { return cell(index); },
            [&](std::uint32_t index) {
                if (!claimMarks) return;
                const std::uint32_t bit = index & (kRunCells - 1);
                __atomic_fetch_or(cell(index - bit) + light_cache::runMaskWord(bit / 32), 1u << (bit % 32), __ATOMIC_RELAXED);
            });
    }
};

// --- Light cache ------------------------------------------------------------------------

struct LightCacheTable {
    HashCells cells;
    light_cache::Constants c{};
    bool on = false;

    void open(const SgpuView* v, const SgpuHost* host) {
        using namespace light_cache;
        on = false;
        if (!v || !v->data || v->size < kHeaderBytes) return;
        std::memcpy(&c, v->data + header::kConstants * 4, sizeof c);
        edgeScale = c.cellSize * c.footprint;
        if (!(c.flags & kFlagOn)) return;
        const std::uint64_t count = std::uint64_t(c.cellMask) + 1;
        if (count < kRunCells || (c.cellMask & count) != 0 || v->size < kHeaderBytes + count * kCellBytes) return;
        if (!(c.scale > 0) || !(c.minSize > 0) || !(c.cellSize > 0)) return;
        cells.words = reinterpret_cast<std::uint32_t*>(v->data);
        cells.first = kHeaderBytes / 4;
        cells.stride = kCellWords;
        cells.mask = c.cellMask;
        cells.host = host;
        cells.claimMarks = true;
        inverseMinSize = 1.0f / c.minSize;
        warm = loadWord(cells.words + header::kWarm) != 0;
        on = true;
    }
    bool warm = false;  // the last resolve left cells that answer lookups
    float inverseMinSize = 1.0f;
    float edgeScale = 0.0f;  // cellSize x footprint, as the key's first product forms it
    std::uint32_t cap() const { return (c.flags >> light_cache::kCapShift) & light_cache::kCapMask; }

    // ceil(log2(r)) as the float log2 gives it, read off the exponent where the answer is
    // plain: at a power of two, or clearly above one (the log2 call is the dearest step of
    // forming a key).
    static int ceilLog2(float r) {
        std::uint32_t bits;
        std::memcpy(&bits, &r, 4);
        const std::uint32_t exponent = bits >> 23, mantissa = bits & 0x7FFFFFu;
        if (exponent >= 127 && exponent <= 127 + 40) {  // positive, 1 <= r < 2^41
            const int e = static_cast<int>(exponent) - 127;
            if (mantissa == 0) return e;
            if (mantissa >= (1u << 7)) return e + 1;
        }
        return static_cast<int>(std::ceil(std::log2(r)));
    }
    std::uint32_t* header() const { return cells.words; }

    // The key of a position: a grid whose edge grows with the footprint of a pixel there
    // (rounded to a power of two of the smallest edge), and the normal's dominant axis.
    std::uint64_t key(shading::V3 p, shading::V3 n, float pixelFootprint) const {
        // Comparisons written out as fmax and fmin answer them (a NaN gives way), so the
        // compiler keeps them inline.
        const float footprintEdge = edgeScale * pixelFootprint;
        const float wanted = footprintEdge > c.minSize ? footprintEdge : c.minSize;
        int level = ceilLog2(wanted / c.minSize);
        level = level < 0 ? 0 : level > 40 ? 40 : level;
        // The cell edge's reciprocal, 2^-level / minSize (exact scaling of the reciprocal),
        // so a position's grid step is a product instead of three divisions.
        const std::uint32_t inverseBits = static_cast<std::uint32_t>(127 - level) << 23;  // 2^-level
        float inversePower;
        std::memcpy(&inversePower, &inverseBits, 4);
        const float inverseEdge = inverseMinSize * inversePower;
        std::uint32_t steps[3];
        gridSteps(p, inverseEdge, steps);
        // The dominant axis and its side chosen by selects rather than branches: the normals of
        // neighbouring lanes' hits often differ.
        const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        const bool xMajor = ax >= ay && ax >= az, yMajor = ay >= az;
        const float along = xMajor ? n.x : yMajor ? n.y : n.z;
        const std::uint32_t axis = (xMajor ? 0u : yMajor ? 2u : 4u) + (along < 0 ? 1u : 0u);
        // The grid steps fit 32 bits each, so two words hold the whole key without loss; they
        // are mixed side by side (one mixing step's wait instead of three in a row).
        const std::uint64_t first = std::uint64_t(steps[0]) | std::uint64_t(steps[1]) << 32;
        const std::uint64_t second = std::uint64_t(steps[2]) | std::uint64_t(level * 8 + axis) << 32;
        return mixBits(first) ^ mixBits(second ^ 0x9E3779B97F4A7C15ull) * 0xD6E8FEB86659FD93ull;
    }
    // floor(x / edge) of each coordinate, held within +-1e9 (NaN reads as 1e9).
    static void gridStepsScalar(shading::V3 p, float inverseEdge, std::uint32_t out[3]) {
        const float v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            float g = std::floor(v[k] * inverseEdge);
            g = g < 1e9f ? g : 1e9f;
            g = g > -1e9f ? g : -1e9f;
            out[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(g));
        }
    }
    // The same words in one vector where the build has SSE4.1: minps and maxps pick as the
    // comparisons above do.
    static void gridSteps(shading::V3 p, float inverseEdge, std::uint32_t out[3]) {
#if defined(__SSE4_1__)
        __m128 g = _mm_mul_ps(_mm_setr_ps(p.x, p.y, p.z, 0.0f), _mm_set1_ps(inverseEdge));
        g = _mm_max_ps(_mm_min_ps(_mm_floor_ps(g), _mm_set1_ps(1e9f)), _mm_set1_ps(-1e9f));
        alignas(16) std::uint32_t words[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_cvttps_epi32(g));
        out[0] = words[0], out[1] = words[1], out[2] = words[2];
#else
        gridStepsScalar(p, inverseEdge, out);
#endif
    }

    // Starts loading the first cell a key's probes read (its key, value and sample count), so
    // a lookup or claim made a little later finds it in cache.
    void prefetch(std::uint64_t k) const {
        const std::uint32_t* w = cells.cell(static_cast<std::uint32_t>(k) & cells.mask);
        __builtin_prefetch(w);
        __builtin_prefetch(w + light_cache::cell::kSamples);
    }

    // The published radiance of a warm cell.
    bool lookup(std::uint64_t k, shading::V3& value) const {
        if (!warm) return false;
        const std::uint32_t index = cells.find(k, false);
        if (index == ~0u) return false;
        const std::uint32_t* w = cells.cell(index);
        if (w[light_cache::cell::kSamples] < c.minSamples) return false;
        float v[3];
        std::memcpy(v, w + light_cache::cell::kValue, 12);
        value = {v[0], v[1], v[2]};
        return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    }

    // One path's estimate of the radiance leaving a cell's surface in fixed point, rounded up
    // or down by the dither (uniform in [0, 1)) so dim light is not rounded away.
    void units(shading::V3 radiance, float dither, std::uint32_t out[3]) const {
        const float rgb[3] = {radiance.x, radiance.y, radiance.z};
        for (int ch = 0; ch < 3; ++ch) {
            const float u = shading::minOf(shading::maxOf(rgb[ch] * c.scale, 0.0f), c.clamp);
            out[ch] = static_cast<std::uint32_t>(shading::minOf(std::floor(u + dither), c.clamp));
        }
    }
    // Adds `count` contributions' sums to a cell (while it stays below the frame's limit).
    // The adds are relaxed integer atomics made inline, as the host's own add makes them:
    // a call through the host table for each word cost more than the add.
    void add(std::uint32_t index, const std::uint32_t sums[3], std::uint32_t count) const {
        using namespace light_cache;
        std::uint32_t* w = cells.cell(index);
        if (loadWord(w + cell::kCount) >= kFrameWriteLimit) return;
        for (int ch = 0; ch < 3; ++ch)
            if (sums[ch]) __atomic_fetch_add(w + cell::kSum + ch, sums[ch], __ATOMIC_RELAXED);
        __atomic_fetch_add(w + cell::kCount, count, __ATOMIC_RELAXED);
    }
};

// A thread group's light-cache contributions summed per cell before they go to the cache, so
// neighbouring paths that feed the same cell make one set of atomics.
struct LightCacheAdds {
    static constexpr std::uint32_t kSlots = 1024;
    std::uint32_t cell[kSlots];
    std::uint32_t sums[kSlots][3];
    std::uint32_t count[kSlots];
    std::uint32_t used[kSlots];
    std::uint32_t usedCount = 0;

    void reset() {
        for (std::uint32_t k = 0; k < kSlots; ++k) cell[k] = ~0u;
        usedCount = 0;
    }
    // False when the table is full (the caller adds directly).
    bool add(std::uint32_t index, const std::uint32_t u[3]) {
        for (std::uint32_t probe = 0; probe < 16; ++probe) {
            const std::uint32_t slot = (index * 2654435761u + probe) & (kSlots - 1);
            if (cell[slot] == ~0u) {
                cell[slot] = index;
                sums[slot][0] = u[0], sums[slot][1] = u[1], sums[slot][2] = u[2];
                count[slot] = 1;
                used[usedCount++] = slot;
                return true;
            }
            if (cell[slot] == index) {
                sums[slot][0] += u[0], sums[slot][1] += u[1], sums[slot][2] += u[2];
                ++count[slot];
                return true;
            }
        }
        return false;
    }
    void flush(const LightCacheTable& table) {
        for (std::uint32_t k = 0; k < usedCount; ++k) {
            const std::uint32_t slot = used[k];
            table.add(cell[slot], sums[slot], count[slot]);
            cell[slot] = ~0u;
        }
        usedCount = 0;
    }
};

// --- NEE visibility cache -----------------------------------------------------------------

struct NeeVisibilityTable {
    std::uint32_t* words = nullptr;
    const SgpuHost* host = nullptr;
    nee_visibility::Constants c{};
    bool on = false;

    // frameWidth: the frame's width in pixels, which lays the keys out row by row.
    void open(const SgpuView* v, const SgpuHost* h, std::uint32_t frameWidth = 0) {
        using namespace nee_visibility;
        on = false;
        if (!v || !v->data || v->size < kHeadRecords * kRecordBytes) return;
        std::memcpy(&c, v->data + head::kConstants * 4, sizeof c);
        const std::uint64_t count = std::uint64_t(c.cellMask) + 1;
        if (!(c.flags & 1u) || count < kRunCells || (c.cellMask & count) != 0 ||
            v->size < (kHeadRecords + count) * kRecordBytes || !(c.cellPixels >= 1))
            return;
        words = reinterpret_cast<std::uint32_t*>(v->data);
        host = h;
        // A power-of-two edge divides exactly by its reciprocal, without a division per test.
        std::uint32_t bits;
        std::memcpy(&bits, &c.cellPixels, 4);
        inverseEdge = (bits & 0x7FFFFFu) == 0 ? 1.0f / c.cellPixels : 0.0f;
        rowCells = frameWidth ? static_cast<std::uint32_t>(screenCell(frameWidth - 1)) + 1 : 256;
        on = true;
    }
    float inverseEdge = 0;  // 1 / cellPixels where that is exact, else 0
    std::uint32_t rowCells = 256;  // screen cells in a row of the frame
    // The screen cell of a pixel coordinate.
    std::uint64_t screenCell(std::uint32_t x) const {
        const float f = static_cast<float>(x);
        return static_cast<std::uint64_t>(inverseEdge > 0 ? f * inverseEdge : f / c.cellPixels);
    }
    // The cache serves the camera's hit only (mask bit 0). A vertex past it lies wherever the
    // paths of a screen cell scatter to, so a cell's count there is an average over unrelated
    // points: a light it finds mostly blocked is wholly visible from some of them (the sun on
    // the patch of floor a window lets it reach), and their samples, traced with the cell's
    // small probability, came back multiplied by up to a hundred.
    bool serves(std::uint32_t bounce) const { return on && bounce == 0 && (c.mask & 1u); }
    std::uint32_t* head() const { return words; }
    std::uint32_t* block(std::uint32_t index) const { return words + nee_visibility::blockWord(index); }
    static std::uint32_t slot(std::uint32_t index) { return index % nee_visibility::kBlockCells; }

    // A screen cell, a light and the vertex: the key's hash, and where its probes start. The
    // lights of one screen cell and vertex start in one aligned block of kBlock cells (light
    // k at cell k mod kBlock), so the shadow tests of a thread group, which share a screen
    // cell, read a few neighbouring lines instead of one far line per light. Blocks follow
    // the screen, numbered row by row with the vertex beside each screen cell, so a frame's
    // keys fill a span of the table as large as its screen cells need (larger frames wrap
    // around it evenly) and a smaller frame never touches the pages past that span. The
    // lights past the first kBlock start half the default table further on.
    static constexpr std::uint32_t kBlock = nee_visibility::kBlockCells;
    static constexpr std::uint32_t kLightBlockStep = 1u << 14;  // in blocks
    struct Key {
        std::uint64_t hash;
        std::uint32_t start;
    };
    // The hash of a screen cell, which its keys' hashes start from.
    static std::uint64_t place(std::uint64_t cx, std::uint64_t cy) {
        return mixBits((cx << 32 | cy) ^ 0x5851F42D4C957F2Dull);
    }
    Key keyAt(std::uint64_t cx, std::uint64_t cy, std::uint32_t light, std::uint32_t bounce) const {
        // Past 2^32 cells the numbers wrap, as the table's mask does.
        const auto blockNumber =
            static_cast<std::uint32_t>((cy * rowCells + cx) * 2 + bounce + std::uint64_t(light / kBlock) * kLightBlockStep);
        return {mixBits(place(cx, cy) ^ (std::uint64_t(light) << 8 | bounce)), blockNumber * kBlock | (light % kBlock)};
    }
    Key key(std::uint32_t x, std::uint32_t y, std::uint32_t light, std::uint32_t bounce) const {
        return keyAt(screenCell(x), screenCell(y), light, bounce);
    }
    // Starts loading the keys and probabilities of the first `lights` lights of a screen cell
    // at the camera's hit, where their probes start, so the shadow tests of the group find
    // them in cache.
    void prefetchVertices(std::uint64_t cx, std::uint64_t cy, std::uint32_t lights) const {
        if (!serves(0)) return;
        const std::uint32_t n = lights < kBlock ? lights : kBlock;
        const std::uint32_t* b = block(keyAt(cx, cy, 0, 0).start & c.cellMask);
        for (std::uint32_t s = 0; s < n; s += 8) __builtin_prefetch(b + nee_visibility::cell::key(s));
    }
    // The probability the shadow ray is traced with (1 unless the cell is known to be dark),
    // as the last resolve published it.
    float traceProbability(std::uint32_t index) const {
        const std::uint32_t bits = loadWord(block(index) + nee_visibility::cell::probability(slot(index)));
        if (bits == 0) return 1.0f;
        float q;
        std::memcpy(&q, &bits, 4);
        return q;
    }
    // Open addressing from `start`: the key's cell, or ~0u; `claim` takes a free cell.
    std::uint32_t probe(std::uint64_t hash, std::uint32_t start, bool claim) const {
        using namespace nee_visibility;
        return probeCells(
            host, c.cellMask, hash, start, claim,
            [&](std::uint32_t index) { return block(index) + cell::key(slot(index)); },
            [&](std::uint32_t index) { markRun(index, cell::kRunKeyed); });
    }
    // Sets the bit of `index`'s block in word `word` of its run's first block.
    void markRun(std::uint32_t index, std::uint32_t word) const {
        using namespace nee_visibility;
        std::uint32_t* flag = words + blockWord(index & ~(kRunCells - 1)) + word;
        const std::uint32_t bit = 1u << (index % kRunCells / kBlockCells);
        if (!(loadWord(flag) & bit)) __atomic_fetch_or(flag, bit, __ATOMIC_RELAXED);
    }
    // The key's cell, or ~0u: probed from its block, then (when other screen cells' lights
    // fill the block) from a few places its hash picks at random. Cells are freed only by a
    // reset, so a key lies in the first of these runs of probes that had room when it was
    // claimed, and a search in the same order meets it.
    std::uint32_t find(Key key, bool claim) const {
        std::uint32_t index = probe(key.hash, key.start, claim);
        for (std::uint64_t k = 1; index == ~0u && k <= 4; ++k)
            index = probe(key.hash, static_cast<std::uint32_t>(mixBits(key.hash + k)), claim);
        return index;
    }

    // A key's cell and its trace probability, remembered for the rest of the dispatch: the
    // lanes of a group share screen cells, and the probabilities read only what the last
    // resolve published, so they hold for the whole frame.
    struct Answer {
        std::uint32_t cell = ~0u;
        float probability = 1.0f;
        std::uint32_t slot = ~0u;  // where the memo tallies the cell's tries, or ~0u
    };
    struct Memo {
        static constexpr std::uint32_t kSlots = 64;
        struct Entry {
            bool used = false;
            std::uint32_t light = 0, bounce = 0;
            std::uint64_t cx = 0, cy = 0;
            Answer answer;
        };
        Entry entry[kSlots];
        // The screen cell every lane of the current group lies in (when they share one), with
        // its answers by vertex and light and the tries of the group's shadow rays tallied
        // there: neighbouring groups of a dispatch often lie in the same cell, so a cell's
        // answers are looked up once and its counts reach the table once it is left.
        static constexpr std::uint32_t kBounces = 2, kLights = 64;
        bool shared = false;
        std::uint64_t cx = ~0ull, cy = ~0ull;
        std::uint64_t known[kBounces] = {}, tallied[kBounces] = {};
        Answer cellAnswer[kBounces * kLights];
        std::uint32_t tries[kBounces * kLights] = {}, clear[kBounces * kLights] = {};
    };
    // A group's lanes lie between pixels (x0, y0) and (x1, y1): whether they share a screen
    // cell, and when that cell is a new one, its answers forgotten and its tallies counted.
    void enterGroup(Memo& memo, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                    std::uint32_t lights) const {
        const std::uint64_t cx = screenCell(x0), cy = screenCell(y0);
        memo.shared = cx == screenCell(x1) && cy == screenCell(y1);
        if (memo.shared && cx == memo.cx && cy == memo.cy) return;
        if (!memo.shared) return prefetchVertices(cx, cy, lights);
        flush(memo);
        memo.cx = cx, memo.cy = cy;
        memo.known[0] = memo.known[1] = 0;
        prefetchVertices(cx, cy, lights);
    }
    // Adds the memo's tallies to the table.
    void flush(Memo& memo) const {
        for (std::uint32_t b = 0; b < Memo::kBounces; ++b) {
            for (std::uint64_t bits = memo.tallied[b]; bits; bits &= bits - 1) {
                const std::uint32_t s = b * Memo::kLights + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                count(memo.cellAnswer[s].cell, memo.tries[s], memo.clear[s]);
                memo.tries[s] = memo.clear[s] = 0;
            }
            memo.tallied[b] = 0;
        }
    }
    // One traced shadow ray of a memo slot.
    static void tally(Memo& memo, std::uint32_t slot, bool clear) {
        memo.tallied[slot / Memo::kLights] |= std::uint64_t{1} << (slot % Memo::kLights);
        ++memo.tries[slot];
        memo.clear[slot] += clear ? 1u : 0u;
    }
    // The answer for pixel (x, y), a light and the vertex; the key is formed only when the
    // memo has not seen the screen cell, light and vertex yet.
    [[gnu::always_inline]] Answer ask(Memo& memo, std::uint32_t x, std::uint32_t y, std::uint32_t light,
                                      std::uint32_t bounce) const {
        if (memo.shared && light < Memo::kLights && bounce < Memo::kBounces) {
            if (memo.known[bounce] >> light & 1u) return memo.cellAnswer[bounce * Memo::kLights + light];
            return learn(memo, light, bounce);
        }
        return askAnywhere(memo, x, y, light, bounce);
    }
    // The group's screen cell's answer for a light and vertex, looked up once.
    [[gnu::noinline]] Answer learn(Memo& memo, std::uint32_t light, std::uint32_t bounce) const {
        const std::uint32_t s = bounce * Memo::kLights + light;
        Answer& a = memo.cellAnswer[s];
        a.cell = find(keyAt(memo.cx, memo.cy, light, bounce), true);
        a.probability = a.cell != ~0u ? traceProbability(a.cell) : 1.0f;
        a.slot = a.cell != ~0u ? s : ~0u;
        memo.known[bounce] |= std::uint64_t{1} << light;
        return a;
    }
    // The answer where the lanes do not share a screen cell, or for lights and vertices past
    // the cell's table: remembered by screen cell, light and vertex in a small hashed memo.
    [[gnu::noinline]] Answer askAnywhere(Memo& memo, std::uint32_t x, std::uint32_t y, std::uint32_t light,
                                         std::uint32_t bounce) const {
        const std::uint64_t cx = screenCell(x), cy = screenCell(y);
        const std::uint32_t slot =
            static_cast<std::uint32_t>(light * 5u + bounce * 17u + cx * 3u + cy * 11u) & (Memo::kSlots - 1);
        Memo::Entry& e = memo.entry[slot];
        if (e.used && e.light == light && e.bounce == bounce && e.cx == cx && e.cy == cy) return e.answer;
        Answer a;
        a.cell = find(key(x, y, light, bounce), true);
        if (a.cell != ~0u) a.probability = traceProbability(a.cell);
        e = Memo::Entry{true, light, bounce, cx, cy, a};
        return a;
    }
    void count(std::uint32_t index, std::uint32_t tries, std::uint32_t clear) const {
        using namespace nee_visibility;
        std::uint32_t* b = block(index);
        const std::uint32_t s = slot(index);
        if (host->atomicAddU32(b + cell::frameTries(s), tries) == 0 && tries) markRun(index, cell::kRunTouched);
        if (clear) host->atomicAddU32(b + cell::frameClear(s), clear);
    }
};

}  // namespace path
