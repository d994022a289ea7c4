#include "renderer/sky_alias.h"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky_bake.h"
#include "renderer/sky_storage.h"

namespace sky {

namespace {

constexpr std::uint32_t kWidth = sky_layout::kEnvironmentWidth;
constexpr std::uint32_t kHeight = sky_layout::kEnvironmentHeight;
constexpr std::uint32_t kTexels = sky_layout::kEnvironmentTexels;

// The pairing keeps every texel's share of the 524,288 draws in fixed point, 2^40 units to a
// share of one, so the running shares of the walk are exact. Shares lie in 0 .. 524,288, so
// every sum of them fits in 64 bits.
constexpr std::int64_t kOne = std::int64_t(1) << 40;

// One build of the table.
//
// The method pairs two lists, small texels (share below 1) and large ones, each taken off its
// top, which is falling texel index: the top small texel goes with the top large one, whose
// share drops by the small one's deficit (1 - share); a large texel that falls below 1 takes
// the small one's place on top of the small list and goes with the next large texel.
//
// Because the shares are exact, that walk has a closed form. Let D(i) be the deficits of the
// first i small texels in walk order, and C(j) the excess (share - 1) of the first j + 1 large
// ones. Large texel j holds C(j) + 1 - D(i) once i small texels are taken, so it falls at the
// first i with D(i) > C(j), and takes the small texels from where large texel j - 1 fell up to
// there. Both sums are prefix sums over the rows, so the walk's outcome is found on all
// threads, without walking.
struct AliasBuild {
    const float* table = nullptr;
    double a = 0, b = 0;  // probability = a * weight + b * solid angle / 4 pi
    std::array<double, kHeight> rowAngle{};

    // Per row: small texels in the rows above it (index order), and the deficits and excess
    // of the rows below it (walk order comes from the last row up).
    std::array<std::uint32_t, kHeight + 1> smallBefore{};
    std::array<std::int64_t, kHeight + 1> deficitAfter{}, excessAfter{};
    std::uint32_t smallCount = 0, largeCount = 0;

    std::unique_ptr<std::int64_t[]> taken;   // D(i), i = 0 .. smallCount
    std::unique_ptr<std::int64_t[]> excess;  // C(j)
    std::unique_ptr<std::uint32_t[]> largeTexel;

    // The walk's outcome: large texel j took small texels firstSmall[j] .. firstSmall[j + 1] - 1;
    // the first fallenPaired large texels fell below a share of 1 and were paired with the next
    // one, with that share as threshold; small texels from smallEnd on were never paired.
    std::uint32_t largeUsed = 0, fallenPaired = 0, smallEnd = 0;
    std::unique_ptr<std::uint32_t[]> firstSmall;
    std::unique_ptr<float[]> fallenThreshold;
    sky_layout::AliasEntry* entries = nullptr;

    // Luminance times solid angle; a texel that is negative or not a number counts as black
    // (its probability would be one too, and poison the sum).
    static double weight(const float* table, std::uint32_t k, double w) {
        const float* t = table + std::size_t(k) * 4;
        const double luminance = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
        return std::isfinite(luminance) && luminance > 0 ? luminance * w : 0.0;
    }
    static double share(double q) { return q * kTexels; }
    static std::int64_t fixedShare(double s) { return std::llrint(s * 0x1p40); }

    // The probabilities of one row's texels, a * weight + b * w / 4 pi, with the second term
    // worked out once per row.
    struct RowProbability {
        const float* table;
        double a, w, uniform;
        double operator()(std::uint32_t k) const { return a * weight(table, k, w) + uniform; }
    };
    RowProbability rowProbability(std::uint32_t r) const {
        return {table, a, rowAngle[r], b * rowAngle[r] / (4.0 * std::numbers::pi)};
    }

    // Where row r's texels start in the walk lists: a row's last texel is walked first.
    std::uint32_t smallStartOfRow(std::uint32_t r) const { return smallCount - smallBefore[r + 1]; }
    std::uint32_t largeStartOfRow(std::uint32_t r) const {
        return largeCount - ((r + 1) * kWidth - smallBefore[r + 1]);
    }

    // Counts row r's small texels and adds up its deficits and excess.
    void measureRow(std::uint32_t r) {
        const RowProbability probability = rowProbability(r);
        std::uint32_t small = 0;
        std::int64_t deficit = 0, over = 0;
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const double s = share(probability(k));
            const std::int64_t fixed = fixedShare(s);
            if (s < 1.0) {
                ++small;
                deficit += kOne - fixed;
            } else {
                over += fixed - kOne;
            }
        }
        smallBefore[r + 1] = small;
        deficitAfter[r] = deficit;
        excessAfter[r] = over;
    }

    // Turns the rows' counts and sums into places and running sums.
    void placeRows() {
        for (std::uint32_t r = 0; r < kHeight; ++r) smallBefore[r + 1] += smallBefore[r];
        std::int64_t deficit = 0, over = 0;
        for (std::uint32_t r = kHeight; r-- > 0;) {
            const std::int64_t d = deficitAfter[r], e = excessAfter[r];
            deficitAfter[r] = deficit;
            excessAfter[r] = over;
            deficit += d;
            over += e;
        }
        smallCount = smallBefore[kHeight];
        largeCount = kTexels - smallCount;
    }

    // Lists row r's texels in walk order with the running sums D and C.
    void listRow(std::uint32_t r) {
        const RowProbability probability = rowProbability(r);
        std::uint32_t small = smallStartOfRow(r), large = largeStartOfRow(r);
        std::int64_t deficit = deficitAfter[r], over = excessAfter[r];
        for (std::uint32_t k = (r + 1) * kWidth; k-- > r * kWidth;) {
            const double s = share(probability(k));
            const std::int64_t fixed = fixedShare(s);
            if (s < 1.0) {
                deficit += kOne - fixed;
                taken[++small] = deficit;
            } else {
                over += fixed - kOne;
                excess[large] = over;
                largeTexel[large++] = k;
            }
        }
    }

    // Where large texels first .. last - 1 fall: the first i with D(i) > C(j), found by a
    // search that gallops on from the last one (it never moves back).
    void findFalls(std::uint32_t first, std::uint32_t last) {
        const std::int64_t* d = taken.get();
        const std::uint32_t end = smallCount + 1;
        std::uint32_t i = static_cast<std::uint32_t>(std::upper_bound(d, d + end, excess[first]) - d);
        for (std::uint32_t j = first; j < last; ++j) {
            const std::int64_t c = excess[j];
            if (i < end && d[i] <= c) {
                std::uint32_t step = 1, low = i + 1;
                while (low + step < end && d[low + step] <= c) {
                    low += step;
                    step *= 2;
                }
                i = static_cast<std::uint32_t>(std::upper_bound(d + low, d + std::min(low + step, end), c) - d);
            }
            if (i == end) return;  // the small list ran out under this one: it never falls
            firstSmall[j + 1] = i;
            const double held = static_cast<double>(c + kOne - d[i]) * 0x1p-40;
            fallenThreshold[j] = static_cast<float>(std::clamp(held, 0.0, 1.0));
        }
    }

    void pairAll() {
        firstSmall[0] = 0;
        if (smallCount == 0 || largeCount == 0) return;
        constexpr std::uint32_t kBlock = 4096;
        tbb::parallel_for(0u, (largeCount + kBlock - 1) / kBlock, [&](std::uint32_t b) {
            findFalls(b * kBlock, std::min(largeCount, (b + 1) * kBlock));
        });
        // Large texels that fall: those with C(j) below all the deficits.
        const std::uint32_t fallen = static_cast<std::uint32_t>(
            std::lower_bound(excess.get(), excess.get() + largeCount, taken[smallCount]) - excess.get());
        if (fallen == largeCount) {  // the last fallen one has nobody to pair with
            largeUsed = largeCount;
            fallenPaired = largeCount - 1;
            smallEnd = firstSmall[largeCount];
        } else {  // every small texel was taken; large texel `fallen` kept the rest
            largeUsed = fallen + 1;
            fallenPaired = fallen;
            smallEnd = smallCount;
            firstSmall[largeUsed] = smallCount;
        }
    }

    void writeRow(std::uint32_t r) const {
        const RowProbability probability = rowProbability(r);
        const double w = probability.w;
        std::uint32_t small = smallStartOfRow(r) + (smallBefore[r + 1] - smallBefore[r]);
        std::uint32_t large = largeStartOfRow(r) + (kWidth - (smallBefore[r + 1] - smallBefore[r]));
        constexpr std::uint32_t kUnknown = ~0u;
        std::uint32_t j = kUnknown;  // the large texel that took the current small texel's deficit
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const double q = probability(k);
            const double s = share(q);
            sky_layout::AliasEntry e = {k, 1.0f, static_cast<float>(q / w), 0u};
            if (s < 1.0) {
                const std::uint32_t place = --small;
                if (place < smallEnd) {
                    if (j == kUnknown)
                        j = static_cast<std::uint32_t>(
                                std::upper_bound(firstSmall.get(), firstSmall.get() + largeUsed + 1, place) -
                                firstSmall.get()) - 1;
                    while (firstSmall[j] > place) --j;
                    e.alias = largeTexel[j];
                    e.threshold = static_cast<float>(std::clamp(s, 0.0, 1.0));
                }
            } else {
                const std::uint32_t place = --large;
                if (place < fallenPaired) {
                    e.alias = largeTexel[place + 1];
                    e.threshold = fallenThreshold[place];
                }
            }
            entries[k] = e;
        }
    }
};

}  // namespace

std::vector<std::uint32_t> buildEnvironmentAliasTable(const std::vector<float>& table) {
    if (table.size() < sky_layout::kEnvironmentFloats)
        throw std::invalid_argument("An environment table holds 2,097,152 floats.");

    // The result's 8 MiB: pages faulted in on all threads, then zeroed (the vector's own
    // growth) on one thread beside the steps before the entries are written.
    std::vector<std::uint32_t> words;
    reserveFaultedIn(words, sky_layout::kAliasWords);
    tbb::task_group zeroing;
    zeroing.run([&] { words.resize(sky_layout::kAliasWords); });

    auto build = std::make_unique<AliasBuild>();
    AliasBuild& job = *build;
    job.table = table.data();

    // Luminance times solid angle, rows in parallel, each with its own sum, added in row order.
    std::array<double, kHeight> rowSum{};
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const double w = environmentRowSolidAngle(r);
        job.rowAngle[r] = w;
        double sum = 0;
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) sum += AliasBuild::weight(table.data(), k, w);
        rowSum[r] = sum;
    });
    double total = 0;
    for (double sum : rowSum) total += sum;
    job.a = total > 0 ? 0.99 / total : 0.0;
    job.b = total > 0 ? 0.01 : 1.0;

    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.measureRow(r); });
    job.placeRows();
    job.taken.reset(new std::int64_t[job.smallCount + 1]);
    job.taken[0] = 0;
    job.excess.reset(new std::int64_t[std::max(job.largeCount, 1u)]);
    job.largeTexel.reset(new std::uint32_t[std::max(job.largeCount, 1u)]);
    job.firstSmall.reset(new std::uint32_t[job.largeCount + 1]);
    job.fallenThreshold.reset(new float[std::max(job.largeCount, 1u)]);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.listRow(r); });
    job.pairAll();

    zeroing.wait();
    job.entries = reinterpret_cast<sky_layout::AliasEntry*>(words.data());
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.writeRow(r); });
    return words;
}

}  // namespace sky
