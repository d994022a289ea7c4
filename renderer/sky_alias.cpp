#include "renderer/sky_alias.h"

#include <immintrin.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky_bake.h"

namespace sky {

namespace {

constexpr std::uint32_t kWidth = sky_layout::kEnvironmentWidth;
constexpr std::uint32_t kHeight = sky_layout::kEnvironmentHeight;
constexpr std::uint32_t kTexels = sky_layout::kEnvironmentTexels;

// The pairing keeps every texel's share of the 524,288 draws in fixed point, 2^40 units to a
// share of one, so the running shares of the walk are exact. Shares lie in 0 .. 524,288, so
// every sum of them fits in 64 bits.
constexpr std::int64_t kOne = std::int64_t(1) << 40;

// The per-texel scratch of a build (10 MiB, and the 8 MiB of the next result), kept for the
// next build: a fresh allocation would be faulted in and zeroed by the kernel page by page, on
// all threads at once, each time.
struct Scratch {
    std::unique_ptr<double[]> weight{new double[kTexels]};
    std::unique_ptr<std::uint32_t[]> largeTexel{new std::uint32_t[kTexels]};
    std::unique_ptr<std::int64_t[]> excess{new std::int64_t[kTexels]};
    // The next build's result, already grown (and so zeroed) beside this build's passes. A
    // vector grows on one thread, at a single thread's memory speed (about as long as all the
    // passes on every thread), so growing a build's own result would hold up its entries.
    std::vector<std::uint32_t> nextWords;
};

// One spare scratch; a build that finds none (another build holds it) makes its own.
class SpareScratch {
public:
    std::unique_ptr<Scratch> take() {
        std::lock_guard lock(mutex_);
        return spare_ ? std::move(spare_) : std::make_unique<Scratch>();
    }
    void giveBack(std::unique_ptr<Scratch> scratch) {
        std::lock_guard lock(mutex_);
        if (!spare_) spare_ = std::move(scratch);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Scratch> spare_;
};

SpareScratch& spareScratch() {
    static SpareScratch spare;
    return spare;
}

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
//
// Three passes over the rows: weights and their sums; shares, with each row's small count,
// deficits and its large texels (in walk order, with the row's running excess); and the
// entries, each row writing its own and those of the large texels that fall on its small
// ones. Between them only per-row sums are added up; shares are worked out from the weights
// again where needed (a multiply and an add, cheaper than storing and reading them).
struct AliasBuild {
    const float* table = nullptr;
    double a = 0, b = 0;  // probability = a * weight + b * solid angle / 4 pi
    std::array<double, kHeight> rowAngle{}, rowUniform{}, rowSum{};

    // Per row: its large texels, deficits and excess; then, over the rows walked before it
    // (walk order comes from the last row up), where its large texels start in walk order and
    // the deficits and excess of those rows.
    std::array<std::uint32_t, kHeight> largeInRow{}, largeStart{};
    std::array<std::int64_t, kHeight> rowDeficit{}, rowExcess{}, deficitAfter{}, excessAfter{};
    // C at the end of each row, in walk order (non-decreasing), to find a row by C.
    std::array<std::int64_t, kHeight> excessThroughByWalk{};
    // The nearest row at or below each row, in walk order, that holds a large texel.
    std::array<std::uint32_t, kHeight> largeRowFrom{};
    std::uint32_t largeCount = 0;
    std::int64_t allDeficits = 0;

    // Per texel: its weight, luminance times solid angle.
    double* weight = nullptr;
    // Row r's large texels in walk order and the row's running excess after each, from r * width.
    std::uint32_t* largeTexel = nullptr;
    std::int64_t* excess = nullptr;
    // Large texels below fallenPaired fell below a share of 1 and go with the next one (the
    // last to fall, when no large texel is left, stays unpaired).
    std::uint32_t fallenPaired = 0;
    sky_layout::AliasEntry* entries = nullptr;

    static std::int64_t fixedShare(double s) { return static_cast<std::int64_t>(s * 0x1p40 + 0.5); }
    // A texel's share of the draws: its probability times 524,288 (the same sum every time
    // it is worked out, so every pass sees the same share).
    double shareOf(std::uint32_t k, std::uint32_t row) const { return (a * weight[k] + rowUniform[row]) * kTexels; }
    // Writes a row's own entry straight to memory: the row's entries fill whole cache lines, so
    // reading each line in first (an ordinary store does) would only double the traffic.
    static void streamEntry(sky_layout::AliasEntry* to, const sky_layout::AliasEntry& e) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to),
                         _mm_set_epi32(static_cast<int>(e.reserved), static_cast<int>(std::bit_cast<std::uint32_t>(e.pdf)),
                                       static_cast<int>(std::bit_cast<std::uint32_t>(e.threshold)), static_cast<int>(e.alias)));
    }
    // The density per steradian of a texel of a row with that share; the share is the
    // probability times 2^19, so scaling back is exact.
    float pdf(double s, std::uint32_t row) const { return static_cast<float>(s * 0x1p-19 / rowAngle[row]); }

    // Luminance times solid angle; a texel whose luminance is negative or not finite counts as
    // black (it would give a negative or not-a-number probability, and spoil the sum for all).
    void weighRow(std::uint32_t r) {
        const double w = environmentRowSolidAngle(r);
        rowAngle[r] = w;
        double sum = 0;
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const float* t = table + std::size_t(k) * 4;
            const double luminance = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
            const double texelWeight = std::isfinite(luminance) && luminance > 0 ? luminance * w : 0.0;
            weight[k] = texelWeight;
            sum += texelWeight;
        }
        rowSum[r] = sum;
    }

    // Adds up row r's deficits and excess, and lists its large texels in walk order (falling
    // index).
    void measureRow(std::uint32_t r) {
        rowUniform[r] = b * rowAngle[r] / (4.0 * std::numbers::pi);
        std::uint32_t* texels = largeTexel + std::size_t(r) * kWidth;
        std::int64_t* running = excess + std::size_t(r) * kWidth;
        std::uint32_t large = 0;
        std::int64_t deficit = 0, over = 0;
        for (std::uint32_t k = (r + 1) * kWidth; k-- > r * kWidth;) {
            const double s = shareOf(k, r);
            const std::int64_t beyond = fixedShare(s) - kOne;
            // Every texel is written to the next free place; only a large one keeps it.
            const bool isLarge = s >= 1.0;
            texels[large] = k;
            over += isLarge ? beyond : 0;
            deficit -= isLarge ? 0 : beyond;
            running[large] = over;
            large += isLarge;
        }
        largeInRow[r] = large;
        rowDeficit[r] = deficit;
        rowExcess[r] = over;
    }

    // Adds the rows' counts and sums up in walk order.
    void placeRows() {
        std::uint32_t large = 0;
        std::int64_t deficit = 0, over = 0;
        std::uint32_t below = kHeight;  // no row with a large texel yet
        for (std::uint32_t r = 0; r < kHeight; ++r) {
            if (largeInRow[r] > 0) below = r;
            largeRowFrom[r] = below;
        }
        for (std::uint32_t r = kHeight; r-- > 0;) {
            largeStart[r] = large;
            deficitAfter[r] = deficit;
            excessAfter[r] = over;
            large += largeInRow[r];
            deficit += rowDeficit[r];
            over += rowExcess[r];
            excessThroughByWalk[kHeight - 1 - r] = over;
        }
        largeCount = large;
        allDeficits = deficit;
    }

    // A place in the large list: walk index, row and place within the row.
    struct Place {
        std::uint32_t j, row, slot;
    };

    std::int64_t excessAt(const Place& p) const { return excessAfter[p.row] + excess[std::size_t(p.row) * kWidth + p.slot]; }
    std::uint32_t texelAt(const Place& p) const { return largeTexel[std::size_t(p.row) * kWidth + p.slot]; }
    void next(Place& p) const {
        ++p.j;
        if (++p.slot == largeInRow[p.row]) {
            p.slot = 0;
            p.row = p.row > 0 ? largeRowFrom[p.row - 1] : kHeight;
        }
    }

    // The first large texel j with C(j) >= d (j = largeCount when there is none).
    Place firstLargeReaching(std::int64_t d) const {
        const std::int64_t* through = excessThroughByWalk.data();
        const auto walked = static_cast<std::uint32_t>(std::lower_bound(through, through + kHeight, d) - through);
        if (walked == kHeight) return {largeCount, kHeight, 0};
        const std::uint32_t row = largeRowFrom[kHeight - 1 - walked];
        if (row == kHeight) return {largeCount, kHeight, 0};
        const std::int64_t* running = excess + std::size_t(row) * kWidth;
        const auto slot = static_cast<std::uint32_t>(
            std::lower_bound(running, running + largeInRow[row], d - excessAfter[row]) - running);
        return {largeStart[row] + slot, row, slot};
    }

    // Writes row r's entries: each small texel with its partner, and each large texel that
    // does not fall. A large texel (of any row) that falls on one of the row's small texels is
    // written here too, with the next large texel as its alias.
    void writeRow(std::uint32_t r) const {
        std::int64_t taken = deficitAfter[r];  // D before the row's next small texel
        Place j = firstLargeReaching(taken);
        std::uint32_t large = largeStart[r];
        for (std::uint32_t k = (r + 1) * kWidth; k-- > r * kWidth;) {
            const double s = shareOf(k, r);
            if (s >= 1.0) {
                if (large++ >= fallenPaired) streamEntry(entries + k, {k, 1.0f, pdf(s, r), 0u});
                continue;
            }
            sky_layout::AliasEntry e = {k, 1.0f, pdf(s, r), 0u};
            if (j.j < largeCount) {
                e.alias = texelAt(j);
                e.threshold = static_cast<float>(std::clamp(s, 0.0, 1.0));
            }
            streamEntry(entries + k, e);
            taken += kOne - fixedShare(s);
            while (j.j < largeCount && excessAt(j) < taken) {
                const std::int64_t c = excessAt(j);
                const std::uint32_t fallen = texelAt(j), row = j.row;
                next(j);
                if (j.j - 1 < fallenPaired) {
                    const double held = static_cast<double>(c + kOne - taken) * 0x1p-40;
                    entries[fallen] = {texelAt(j), static_cast<float>(std::clamp(held, 0.0, 1.0)), pdf(shareOf(fallen, row), row), 0u};
                }
            }
        }
        _mm_sfence();  // the streamed entries are seen by whoever reads the table next
    }
};

}  // namespace

std::vector<std::uint32_t> buildEnvironmentAliasTable(const std::vector<float>& table) {
    if (table.size() < sky_layout::kEnvironmentFloats)
        throw std::invalid_argument("An environment table holds 2,097,152 floats.");

    std::unique_ptr<Scratch> scratch = spareScratch().take();

    // The result: grown by the build before, else here on one thread beside the first passes.
    // Either way the result of the build after is grown beside this build's passes. (Room is
    // reserved on this thread: the allocator of a worker would map fresh pages each time.)
    std::vector<std::uint32_t> words = std::move(scratch->nextWords);
    std::vector<std::uint32_t>& nextWords = scratch->nextWords;
    nextWords = {};
    const bool grown = words.size() == sky_layout::kAliasWords;
    words.reserve(sky_layout::kAliasWords);
    nextWords.reserve(sky_layout::kAliasWords);
    tbb::task_group growing, growingNext;
    if (!grown) growing.run([&] { words.resize(sky_layout::kAliasWords); });
    growingNext.run([&] { nextWords.resize(sky_layout::kAliasWords); });

    auto build = std::make_unique<AliasBuild>();
    AliasBuild& job = *build;
    job.table = table.data();
    job.weight = scratch->weight.get();
    job.largeTexel = scratch->largeTexel.get();
    job.excess = scratch->excess.get();

    // Row sums added in row order.
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.weighRow(r); });
    double total = 0;
    for (double sum : job.rowSum) total += sum;
    job.a = total > 0 ? 0.99 / total : 0.0;
    job.b = total > 0 ? 0.01 : 1.0;

    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.measureRow(r); });
    job.placeRows();

    // Large texels whose C(j) is below all the deficits fall; the last of them is left unpaired
    // when no large texel is left after it.
    const std::uint32_t fallen = job.firstLargeReaching(job.allDeficits).j;
    job.fallenPaired = fallen == job.largeCount && fallen > 0 ? fallen - 1 : fallen;

    growing.wait();
    job.entries = reinterpret_cast<sky_layout::AliasEntry*>(words.data());
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { job.writeRow(r); });
    growingNext.wait();
    spareScratch().giveBack(std::move(scratch));
    return words;
}

}  // namespace sky
