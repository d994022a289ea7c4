// The begin and resolve passes of the light cache and of the NEE visibility cache: one
// thread per cell, 256 cells per group. Both begin passes copy their constants into the
// buffer's head, where the trace kernels read them. The resolves fold each cell's frame sums
// into the values the next frame reads.

#include <cmath>
#include <cstring>

#include "kernels/frame/light_cache_contract.h"
#include "kernels/frame/nee_visibility_contract.h"
#include "kernels/shading/minmax.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

namespace {
constexpr std::uint32_t kGroupCells = 256;
static_assert(kGroupCells == light_cache::kRunCells && kGroupCells == nee_visibility::kRunCells);

template <class C>
struct Pass {
    C c{};
    std::uint32_t* words = nullptr;
    std::uint64_t cells = 0;
};

template <class C>
Pass<C> openPass(const SgpuDispatch* d, std::uint64_t headBytes, std::uint64_t cellBytes) {
    Pass<C> p;
    p.c = sgpu_kernel::constants<C>(sgpu_kernel::binding(d, 0));
    const SgpuView* v = sgpu_kernel::binding(d, 1);
    const std::uint64_t count = std::uint64_t(p.c.cellMask) + 1;
    if (!v || !v->data || (p.c.cellMask & count) != 0 || v->size < headBytes + count * cellBytes) return p;
    p.words = reinterpret_cast<std::uint32_t*>(v->data);
    p.cells = count;
    return p;
}

float asFloat(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
std::uint32_t asWord(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

}  // namespace

// --- Light cache ------------------------------------------------------------------------

KERNEL void light_cache_begin(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace light_cache;
    Pass<Constants> p = openPass<Constants>(d, kHeaderBytes, kCellBytes);
    if (!p.words || p.cells < kRunCells) return;
    for (std::uint32_t group = g->begin[0]; group < g->end[0]; ++group) {
        if (group == 0) {
            if (p.c.mode == kModeClear) std::memset(p.words, 0, kHeaderBytes);
            std::memcpy(p.words + header::kConstants, &p.c, sizeof p.c);
            p.words[header::kWarm] = p.c.mode == kModeNormal ? p.words[header::kMature] : 0u;
            for (std::uint32_t w = header::kEnded; w <= header::kMature; ++w) p.words[w] = 0;
        }
        if (p.c.mode == kModeNormal || std::uint64_t(group) * kGroupCells + kGroupCells > p.cells) continue;
        std::uint32_t* run = p.words + kHeaderBytes / 4 + std::uint64_t(group) * kGroupCells * kCellWords;
        if (p.c.mode == kModeClear) {
            std::memset(run, 0, std::size_t{kGroupCells} * kCellBytes);
            continue;
        }
        // A reset forgets what the keyed cells learned and keeps their keys; a cell without a
        // key holds nothing but its share of the run's mask.
        for (std::uint32_t k = 0; k < kRunMaskWords; ++k)
            for (std::uint32_t bits = run[runMaskWord(k)]; bits != 0; bits &= bits - 1) {
                std::uint32_t* cell = run + (k * 32 + static_cast<std::uint32_t>(__builtin_ctz(bits))) * kCellWords;
                std::memset(cell + cell::kValue, 0, (cell::kAge + 1 - cell::kValue) * 4);
            }
    }
}

KERNEL void light_cache_resolve(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace light_cache;
    Pass<Constants> p = openPass<Constants>(d, kHeaderBytes, kCellBytes);
    if (!p.words || p.cells < kRunCells) return;
    const float scale = p.c.scale > 0 ? p.c.scale : 512.0f;
    std::uint32_t updated = 0, used = 0, mature = 0;
    for (std::uint32_t group = g->begin[0]; group < g->end[0]; ++group) {
        // Only the cells the run's mask names hold keys; the others are passed over.
        if (std::uint64_t(group) * kGroupCells + kGroupCells > p.cells) continue;
        std::uint32_t* run = p.words + kHeaderBytes / 4 + std::uint64_t(group) * kGroupCells * kCellWords;
        std::uint32_t mask[kRunMaskWords];
        bool any = false;
        for (std::uint32_t k = 0; k < kRunMaskWords; ++k) any = (mask[k] = run[runMaskWord(k)]) != 0 || any;
        if (!any) continue;
        for (std::uint32_t k = 0; k < kRunMaskWords; ++k)
            for (std::uint32_t bits = mask[k]; bits != 0; bits &= bits - 1) {
            const std::uint32_t bit = static_cast<std::uint32_t>(__builtin_ctz(bits));
            std::uint32_t* cell = run + (k * 32 + bit) * kCellWords;
            if (cell[cell::kKey] == 0) {
                mask[k] &= ~(1u << bit);
                continue;
            }
            const std::uint32_t count = cell[cell::kCount];
            if (count > 0) {
                const std::uint32_t samples = cell[cell::kSamples];
                // Plain averaging while the cell is young, then a moving average.
                const float weight = shading::maxOf(p.c.update, static_cast<float>(count) / static_cast<float>(std::uint64_t(samples) + count));
                for (int ch = 0; ch < 3; ++ch) {
                    const float mean = static_cast<float>(cell[cell::kSum + ch]) / (static_cast<float>(count) * scale);
                    const float old = samples ? asFloat(cell[cell::kValue + ch]) : mean;
                    cell[cell::kValue + ch] = asWord(old + (mean - old) * shading::minOf(1.0f, weight));
                    cell[cell::kSum + ch] = 0;
                }
                const std::uint64_t total = std::uint64_t(samples) + count;
                cell[cell::kSamples] = static_cast<std::uint32_t>(total < p.c.maxCount ? total : p.c.maxCount);
                cell[cell::kCount] = 0;
                cell[cell::kAge] = 0;
                ++updated;
            } else if (++cell[cell::kAge] > p.c.maxAge) {
                std::memset(cell, 0, kCellBytes);  // unused for too long: the cell is free again
                mask[k] &= ~(1u << bit);
                continue;
            }
            ++used;
            if (cell[cell::kSamples] >= p.c.minSamples) ++mature;
        }
        // Written back last: a freed cell among the first three cleared its share of the words.
        for (std::uint32_t k = 0; k < kRunMaskWords; ++k) run[runMaskWord(k)] = mask[k];
    }
    // Every group range of the pass adds to the one header line, so the counts the host only
    // logs are added only while the log flag is set; otherwise the mature count only has to
    // tell whether some cell answers lookups (the warm word), and a range adds to it only
    // while it still reads zero.
    std::uint32_t* h = p.words;
    if (p.c.flags & kFlagLog) {
        if (updated) d->host->atomicAddU32(h + header::kUpdate, updated);
        if (used) d->host->atomicAddU32(h + header::kCells, used);
        if (mature) d->host->atomicAddU32(h + header::kMature, mature);
    } else if (mature && __atomic_load_n(h + header::kMature, __ATOMIC_RELAXED) == 0) {
        d->host->atomicAddU32(h + header::kMature, mature);
    }
}

// --- NEE visibility cache -----------------------------------------------------------------

KERNEL void nee_visibility_begin(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace nee_visibility;
    Pass<Constants> p = openPass<Constants>(d, kHeadRecords * kRecordBytes, kRecordBytes);
    if (!p.words || p.cells < kRunCells) return;
    for (std::uint32_t group = g->begin[0]; group < g->end[0]; ++group) {
        if (group == 0) {
            if (p.c.reset) std::memset(p.words, 0, kHeadRecords * kRecordBytes);
            std::memcpy(p.words + head::kConstants, &p.c, sizeof p.c);
        }
        if (!p.c.reset || std::uint64_t(group) * kGroupCells >= p.cells) continue;
        // Blocks that took no key since the last reset hold nothing; a run without any is left
        // unwritten, so pages the trace never reached stay unallocated.
        std::uint32_t* run = p.words + blockWord(group * kGroupCells);
        const std::uint32_t blocks = run[cell::kRunKeyed] | run[cell::kRunTouched];
        if (blocks == 0) continue;
        for (std::uint32_t bits = blocks; bits != 0; bits &= bits - 1)
            std::memset(run + std::uint64_t(__builtin_ctz(bits)) * kBlockWords, 0, kBlockWords * 4);
        run[cell::kRunKeyed] = run[cell::kRunTouched] = 0;
    }
}

KERNEL void nee_visibility_resolve(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace nee_visibility;
    Pass<Constants> p = openPass<Constants>(d, kHeadRecords * kRecordBytes, kRecordBytes);
    if (!p.words || p.cells < kRunCells) return;
    const std::uint32_t limit = p.c.maxTries > 0 ? p.c.maxTries : 1;
    for (std::uint32_t group = g->begin[0]; group < g->end[0]; ++group) {
        if (group == 0) std::memcpy(p.words + head::kConstants, &p.c, sizeof p.c);
        // Only the blocks a shadow test counted in this frame are visited.
        if (std::uint64_t(group) * kGroupCells >= p.cells) continue;
        std::uint32_t* run = p.words + blockWord(group * kGroupCells);
        const std::uint32_t touched = run[cell::kRunTouched];
        if (touched == 0) continue;
        run[cell::kRunTouched] = 0;
        for (std::uint32_t bits = touched; bits != 0; bits &= bits - 1) {
            std::uint32_t* block = run + std::uint64_t(__builtin_ctz(bits)) * kBlockWords;
            for (std::uint32_t s = 0; s < kBlockCells; ++s) {
                if (block[cell::key(s)] == 0 || block[cell::frameTries(s)] == 0) continue;
                std::uint64_t tries = std::uint64_t(block[cell::tries(s)]) + block[cell::frameTries(s)];
                std::uint64_t clear = std::uint64_t(block[cell::clear(s)]) + block[cell::frameClear(s)];
                // Old counts fade by halves, so a cell follows a light that moves.
                while (tries > limit) {
                    tries = (tries + 1) / 2;
                    clear /= 2;
                }
                const std::uint32_t t = static_cast<std::uint32_t>(tries), c = static_cast<std::uint32_t>(clear < tries ? clear : tries);
                block[cell::tries(s)] = t;
                block[cell::clear(s)] = c;
                const float q = traceProbability(t, c, p.c);
                block[cell::probability(s)] = q < 1.0f ? asWord(q) : 0u;
                block[cell::frameTries(s)] = block[cell::frameClear(s)] = 0;
            }
        }
    }
}
