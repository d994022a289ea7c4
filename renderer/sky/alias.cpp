#include "renderer/sky/alias.h"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "kernels/sky/sky_layout.h"
#include "platform/os/page_populate.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/storage.h"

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
// ones. Large texel j holds C(j) + 1 - D(i) once i small texels are taken, so small texel i
// goes with the first large texel j with C(j) >= D(i), and large texel j falls with the small
// texel i whose deficit takes D past C(j), holding C(j) + 1 - D(i + 1). Both sums are running
// sums over the rows, so every row finds its texels' partners on its own.
struct AliasBuild {
    const float* table = nullptr;
    double a = 0, b = 0;  // probability = a * weight + b * solid angle / 4 pi
    std::array<double, kHeight> rowAngle{};

    // Per row: small texels in the rows above it (index order), and the deficits and excess
    // of the rows below it (walk order comes from the last row up).
    std::array<std::uint32_t, kHeight + 1> smallBefore{};
    std::array<std::int64_t, kHeight + 1> deficitAfter{}, excessAfter{};
    std::uint32_t smallCount = 0, largeCount = 0;
    std::int64_t allDeficits = 0;

    // Every texel's share, kept by the measuring pass: the later passes read 8 bytes a texel
    // instead of the table's 16 and its luminance. A share is the probability times 2^19, so
    // the probability comes back from it exactly.
    std::unique_ptr<double[]> shares;
    // C(j) and the texel of large texel j, in walk order.
    std::unique_ptr<std::int64_t[]> excess;
    std::unique_ptr<std::uint32_t[]> largeTexel;
    std::unique_ptr<float[]> fallenThreshold;
    // Large texels below fallenPaired fell below a share of 1 and go with the next one (the
    // last to fall, when no large texel is left, stays unpaired).
    std::uint32_t fallenPaired = 0;
    sky_layout::AliasEntry* entries = nullptr;

    // Luminance times solid angle; a texel whose luminance is negative or not finite counts as
    // black (it would give a negative or not-a-number probability, and spoil the sum for all).
    static double weight(const float* table, std::uint32_t k, double w) {
        const float* t = table + std::size_t(k) * 4;
        const double luminance = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
        return std::isfinite(luminance) && luminance > 0 ? luminance * w : 0.0;
    }
    static double share(double q) { return q * kTexels; }
    static_assert(kTexels == 1u << 19, "a share turns back into its probability exactly");
    static double probabilityOfShare(double s) { return s * 0x1p-19; }
    static std::int64_t fixedShare(double s) { return static_cast<std::int64_t>(s * 0x1p40 + 0.5); }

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

    // Where row r's large texels start in walk order: a row's last texel is walked first.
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
            shares[k] = s;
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
        allDeficits = deficit;
    }

    // Lists row r's large texels in walk order with C.
    void listLargeOfRow(std::uint32_t r) {
        std::uint32_t large = largeStartOfRow(r);
        std::int64_t over = excessAfter[r];
        for (std::uint32_t k = (r + 1) * kWidth; k-- > r * kWidth;) {
            const double s = shares[k];
            if (s >= 1.0) {
                over += fixedShare(s) - kOne;
                excess[large] = over;
                largeTexel[large++] = k;
            }
        }
    }

    // Writes row r's small texels with their partners, and notes the threshold of every large
    // texel (of any row) that falls on one of them.
    void writeSmallOfRow(std::uint32_t r) const {
        const double w = rowAngle[r];
        std::int64_t taken = deficitAfter[r];  // D before the row's next small texel
        const std::int64_t* c = excess.get();
        std::uint32_t j = static_cast<std::uint32_t>(std::lower_bound(c, c + largeCount, taken) - c);
        // The row's large texels, listed in the same order, are passed over without their shares.
        std::uint32_t large = largeStartOfRow(r);
        const std::uint32_t largeEnd = large + kWidth - (smallBefore[r + 1] - smallBefore[r]);
        for (std::uint32_t k = (r + 1) * kWidth; k-- > r * kWidth;) {
            if (large < largeEnd && largeTexel[large] == k) {
                ++large;
                continue;
            }
            const double s = shares[k];
            const double q = probabilityOfShare(s);
            sky_layout::AliasEntry e = {k, 1.0f, static_cast<float>(q / w), 0u};
            if (j < largeCount) {
                e.alias = largeTexel[j];
                e.threshold = static_cast<float>(std::clamp(s, 0.0, 1.0));
            }
            entries[k] = e;
            taken += kOne - fixedShare(s);
            for (; j < largeCount && c[j] < taken; ++j) {
                const double held = static_cast<double>(c[j] + kOne - taken) * 0x1p-40;
                fallenThreshold[j] = static_cast<float>(std::clamp(held, 0.0, 1.0));
            }
        }
    }

    // Writes row r's large texels: those that fell go with the next large texel.
    void writeLargeOfRow(std::uint32_t r) const {
        const double w = rowAngle[r];
        const std::uint32_t first = largeStartOfRow(r), last = first + kWidth - (smallBefore[r + 1] - smallBefore[r]);
        for (std::uint32_t j = first; j < last; ++j) {
            const std::uint32_t k = largeTexel[j];
            sky_layout::AliasEntry e = {k, 1.0f, static_cast<float>(probabilityOfShare(shares[k]) / w), 0u};
            if (j < fallenPaired) {
                e.alias = largeTexel[j + 1];
                e.threshold = fallenThreshold[j];
            }
            entries[k] = e;
        }
    }
};

}  // namespace

AliasWords buildEnvironmentAliasTable(const std::vector<float>& table) {
    if (table.size() < sky_layout::kEnvironmentFloats)
        throw std::invalid_argument("An environment table holds 2,097,152 floats.");

    // The result's 8 MiB: faulted in on one thread beside the steps before the entries are
    // written (page faults on several threads at once only wait for each other). Its growth
    // writes nothing: the last two steps write every entry.
    AliasWords words;
    words.reserve(sky_layout::kAliasWords);
    tbb::task_group faulting;
    faulting.run([&] {
        os_memory::populateForWrite(words.data(), sky_layout::kAliasBytes);
        words.resize(sky_layout::kAliasWords);
    });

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

    job.shares.reset(new double[kTexels]);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.measureRow(r); });
    job.placeRows();
    job.excess.reset(new std::int64_t[std::max(job.largeCount, 1u)]);
    job.largeTexel.reset(new std::uint32_t[std::max(job.largeCount, 1u)]);
    job.fallenThreshold.reset(new float[std::max(job.largeCount, 1u)]);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.listLargeOfRow(r); });

    // Large texels whose C(j) is below all the deficits fall; the last of them is left unpaired
    // when no large texel is left after it.
    const std::int64_t* excess = job.excess.get();
    const auto fallen = static_cast<std::uint32_t>(std::lower_bound(excess, excess + job.largeCount, job.allDeficits) - excess);
    job.fallenPaired = fallen == job.largeCount && fallen > 0 ? fallen - 1 : fallen;

    faulting.wait();
    job.entries = reinterpret_cast<sky_layout::AliasEntry*>(words.data());
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.writeSmallOfRow(r); });
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.writeLargeOfRow(r); });
    return words;
}

}  // namespace sky
