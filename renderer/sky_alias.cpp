#include "renderer/sky_alias.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky_bake.h"
#include "renderer/sky_storage.h"

namespace sky {

namespace {

constexpr std::uint32_t kWidth = sky_layout::kEnvironmentWidth;
constexpr std::uint32_t kHeight = sky_layout::kEnvironmentHeight;
constexpr std::uint32_t kTexels = sky_layout::kEnvironmentTexels;

// One build of the table. Every texel has a share of the 524,288 draws; the pairing walks two
// lists, small texels (share below 1) and large ones, each taken off its top, which is falling
// texel index. Rows are listed in walk order (from the last row up) while the walk goes on,
// and each row's entries are written from what the walk recorded as soon as it is done with
// the row.
struct AliasBuild {
    const float* table = nullptr;
    double a = 0, b = 0;  // probability = a * weight + b * solid angle / 4 pi
    std::array<double, kHeight> rowAngle{};
    std::array<std::uint32_t, kHeight + 1> smallBefore{};  // small texels in the rows above
    std::uint32_t smallCount = 0, largeCount = 0;

    // Walk order: small texels' deficits (1 - share), then large texels' shares.
    std::unique_ptr<double[]> value;
    std::unique_ptr<std::uint32_t[]> largeTexel;
    std::atomic<int> nextRow{kHeight - 1};  // rows are handed out in walk order
    std::array<std::atomic<bool>, kHeight> rowListed{};

    // What the walk did: large texel j took the deficits of small texels firstSmall[j] ..
    // firstSmall[j + 1] - 1; the first fallenPaired large texels fell below a share of 1 and
    // were paired with the next one, with that share as threshold; small texels from smallEnd
    // on were never paired.
    std::uint32_t largeUsed = 0, fallenPaired = 0, smallEnd = 0;
    std::unique_ptr<std::uint32_t[]> firstSmall;
    std::unique_ptr<float[]> fallenThreshold;

    // The walk's progress, for the rows written while it goes on: large texels below
    // walkedLarge are final, and so are small texels below firstSmall[walkedLarge].
    std::atomic<std::uint32_t> walkedLarge{0};
    std::atomic<bool> walkDone{false};
    std::atomic<bool> cleared{false};  // the result is zeroed and may be written
    std::atomic<int> nextFaultPiece{static_cast<int>(sky_layout::kAliasBytes / kFaultPiece) - 1};
    std::atomic<int> nextWriteRow{kHeight - 1};
    sky_layout::AliasEntry* entries = nullptr;

    // How much of the record a row may read: small texels below smallPaired are paired, their
    // large texel found among firstSmall[0 .. searchEnd]; large texels below fallenLimit fell
    // and were paired.
    struct Known {
        std::uint32_t searchEnd, smallPaired, fallenLimit;
    };
    Known finalRecord() const { return {largeUsed, smallEnd, fallenPaired}; }

    static double weight(const float* table, std::uint32_t k, double w) {
        const float* t = table + std::size_t(k) * 4;
        return (0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]) * w;
    }
    static double share(double q) { return q * kTexels; }

    // The probabilities of one row's texels, a * weight + b * w / 4 pi, with the second term
    // worked out once per row; a local copy keeps everything in registers in the row loops.
    struct RowProbability {
        const float* table;
        double a, w, uniform;
        double operator()(std::uint32_t k) const { return a * weight(table, k, w) + uniform; }
    };
    RowProbability rowProbability(std::uint32_t r) const {
        return {table, a, rowAngle[r], b * rowAngle[r] / (4.0 * std::numbers::pi)};
    }

    // The places of row r's texels in the walk lists: a row's first small texel is the last
    // of its small texels to be walked.
    std::uint32_t smallEndOfRow(std::uint32_t r) const { return smallCount - smallBefore[r]; }
    std::uint32_t largeEndOfRow(std::uint32_t r) const { return largeCount - (r * kWidth - smallBefore[r]); }

    void listRow(std::uint32_t r) {
        const RowProbability probability = rowProbability(r);
        std::uint32_t small = smallEndOfRow(r), large = largeEndOfRow(r);
        double* deficit = value.get();
        double* shares = value.get() + smallCount;
        std::uint32_t* texel = largeTexel.get();
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const double s = share(probability(k));
            if (s < 1.0) {
                deficit[--small] = 1.0 - s;
            } else {
                shares[--large] = s;
                texel[large] = k;
            }
        }
        rowListed[r].store(true, std::memory_order_release);
    }

    // Lists the next row nobody has taken; false when every row is taken.
    bool listNextRow() {
        const int r = nextRow.fetch_sub(1, std::memory_order_relaxed);
        if (r < 0) return false;
        listRow(static_cast<std::uint32_t>(r));
        return true;
    }

    // Where the walk stands between stretches of listed rows: the running share y of large
    // texel j, the next small texel i, and whether large texel j has fallen below a share of 1
    // (its threshold recorded) and waits for the next large texel.
    struct WalkState {
        double y = 0;
        std::uint32_t i = 0, j = 0;
        bool fallen = false;
    };
    enum class WalkStop { needsRows, done };

    // The sequential pairing over the rows listed so far: the last small texel goes with the
    // last large one, whose share drops by the small one's deficit; a large texel that falls
    // below 1 takes the small one's place on top of the small list and is paired with the
    // next large texel. Stops when it needs a row not yet listed, or when either list runs out.
    // Out of line and on local copies, so the running share stays in a register through the
    // walk (a call inside the loop would keep it in memory, a store and a reload on every step).
    [[gnu::noinline]] WalkStop walkListed(WalkState& state, std::uint32_t smallLimit, std::uint32_t largeLimit) {
        const double* deficit = value.get();
        const double* shares = value.get() + smallCount;
        std::uint32_t* first = firstSmall.get();
        float* threshold = fallenThreshold.get();
        const std::uint32_t smallTotal = smallCount, largeTotal = largeCount;
        double y = state.y;
        std::uint32_t i = state.i, j = state.j;
        bool fallen = state.fallen;
        WalkStop stop = WalkStop::done;
        for (;;) {
            if (!fallen) {
                while (i < smallLimit) {
                    y -= deficit[i++];
                    if (y < 1.0) {
                        fallen = true;
                        break;
                    }
                }
                if (!fallen) {
                    stop = i == smallTotal ? WalkStop::done : WalkStop::needsRows;
                    break;
                }
                threshold[j] = static_cast<float>(std::clamp(y, 0.0, 1.0));
                if (++j == largeTotal) break;  // the last fallen one stays unpaired
            }
            if (j >= largeLimit) {
                stop = WalkStop::needsRows;
                break;
            }
            y = shares[j] - (1.0 - y);
            first[j] = i;
            if ((j & 255) == 0) walkedLarge.store(j, std::memory_order_release);
            if (y < 1.0) {
                threshold[j] = static_cast<float>(std::clamp(y, 0.0, 1.0));
                if (++j == largeTotal) break;
            } else {
                fallen = false;
                if (i == smallTotal) break;
            }
        }
        state = {y, i, j, fallen};
        return stop;
    }

    // The whole walk on this thread. It reads only rows already listed, listing the next one
    // itself when the helpers have not got there.
    void pairAll() {
        if (smallCount == 0 || largeCount == 0) return;
        std::uint32_t listedFrom = kHeight;  // rows listedFrom .. 511 are listed
        auto advance = [&] {
            while (listedFrom > 0 && !rowListed[listedFrom - 1].load(std::memory_order_acquire))
                if (!listNextRow()) std::this_thread::yield();
            while (listedFrom > 0 && rowListed[listedFrom - 1].load(std::memory_order_acquire)) --listedFrom;
        };
        while (largeEndOfRow(listedFrom) == 0) advance();
        WalkState state;
        state.y = value[smallCount];
        firstSmall[0] = 0;
        while (walkListed(state, smallEndOfRow(listedFrom), largeEndOfRow(listedFrom)) == WalkStop::needsRows) advance();
        const std::uint32_t j = state.j;
        largeUsed = std::min(j + 1, largeCount);
        fallenPaired = j == largeCount ? largeCount - 1 : j;
        smallEnd = state.i;
        firstSmall[largeUsed] = state.i;
    }

    // The record so far when it covers every texel of row r.
    std::optional<Known> recordFor(std::uint32_t r) const {
        if (walkDone.load(std::memory_order_acquire)) return finalRecord();
        const std::uint32_t j = walkedLarge.load(std::memory_order_acquire);
        if (j >= largeEndOfRow(r) && firstSmall[j] >= smallEndOfRow(r)) return Known{j, firstSmall[j], j};
        return std::nullopt;
    }

    // Faults pieces of the result in from the far end while one thread zeroes it from the front.
    void faultInResultAhead() {
        for (int p = nextFaultPiece.fetch_sub(1, std::memory_order_relaxed);
             p >= 0 && !cleared.load(std::memory_order_relaxed); p = nextFaultPiece.fetch_sub(1, std::memory_order_relaxed))
            faultIn(reinterpret_cast<unsigned char*>(entries) + std::size_t(p) * kFaultPiece, kFaultPiece);
    }

    // Writes rows in walk order as soon as the record covers them and the result is zeroed.
    // Returns when no row is left, or when the walk ends before the zeroing (the caller then
    // writes the rest).
    void writeRowsBehindWalk() {
        for (;;) {
            int r = nextWriteRow.load(std::memory_order_relaxed);
            if (r < 0) return;
            if (!cleared.load(std::memory_order_acquire)) {
                if (walkDone.load(std::memory_order_acquire)) return;
                std::this_thread::yield();
                continue;
            }
            const std::optional<Known> known = recordFor(static_cast<std::uint32_t>(r));
            if (!known) {
                std::this_thread::yield();
                continue;
            }
            if (nextWriteRow.compare_exchange_weak(r, r - 1, std::memory_order_relaxed))
                writeRow(static_cast<std::uint32_t>(r), *known);
        }
    }

    void writeRow(std::uint32_t r, const Known& known) const {
        const RowProbability probability = rowProbability(r);
        const double w = probability.w;
        std::uint32_t small = smallEndOfRow(r), large = largeEndOfRow(r);
        constexpr std::uint32_t kUnknown = ~0u;
        std::uint32_t j = kUnknown;  // the large texel that took the current small texel's deficit
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const double q = probability(k);
            const double s = share(q);
            sky_layout::AliasEntry e = {k, 1.0f, static_cast<float>(q / w), 0u};
            if (s < 1.0) {
                const std::uint32_t place = --small;
                if (place < known.smallPaired) {
                    if (j == kUnknown)
                        j = static_cast<std::uint32_t>(
                                std::upper_bound(firstSmall.get(), firstSmall.get() + known.searchEnd + 1, place) -
                                firstSmall.get()) - 1;
                    while (firstSmall[j] > place) --j;
                    e.alias = largeTexel[j];
                    e.threshold = static_cast<float>(std::clamp(s, 0.0, 1.0));
                }
            } else {
                const std::uint32_t place = --large;
                if (place < known.fallenLimit) {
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

    // Working memory (filled before it is read, so uninitialised; the less of it, the fewer
    // fresh pages), then the result's 8 MiB from the calling thread's heap, zeroed on one
    // thread beside the rest (its storage does not move once reserved).
    auto build = std::make_unique<AliasBuild>();
    build->table = table.data();
    build->value.reset(new double[kTexels]);
    std::vector<double> rowSum(kHeight);
    std::vector<std::uint32_t> words;
    words.reserve(sky_layout::kAliasWords);
    AliasBuild& job = *build;
    job.entries = reinterpret_cast<sky_layout::AliasEntry*>(words.data());
    tbb::task_group work;
    work.run([&] {
        words.resize(sky_layout::kAliasWords);
        job.cleared.store(true, std::memory_order_release);
    });

    // Luminance times solid angle, rows in parallel, each with its own sum, added in row order.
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

    // Small texels per row, so that each row knows its places in the walk lists.
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const AliasBuild::RowProbability probability = job.rowProbability(r);
        std::uint32_t small = 0;
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) small += AliasBuild::share(probability(k)) < 1.0;
        job.smallBefore[r + 1] = small;
    });
    for (std::uint32_t r = 0; r < kHeight; ++r) job.smallBefore[r + 1] += job.smallBefore[r];
    job.smallCount = job.smallBefore[kHeight];
    job.largeCount = kTexels - job.smallCount;
    job.largeTexel.reset(new std::uint32_t[job.largeCount]);
    job.firstSmall.reset(new std::uint32_t[job.largeCount + 1]);
    job.fallenThreshold.reset(new float[job.largeCount]);
    job.firstSmall[0] = 0;

    // The other threads list rows ahead of the walk on this one, help the zeroing along, then
    // write the rows the walk has finished with.
    const int helpers = tbb::this_task_arena::max_concurrency() - 1;
    for (int h = 0; h < helpers; ++h)
        work.run([&] {
            while (job.listNextRow()) {
            }
            job.faultInResultAhead();
            job.writeRowsBehindWalk();
        });
    job.pairAll();
    job.walkDone.store(true, std::memory_order_release);
    while (job.listNextRow()) {
    }
    work.wait();

    // The rows nobody has written yet, from the finished record.
    const int left = job.nextWriteRow.load(std::memory_order_relaxed);
    tbb::parallel_for(0, left + 1, [&](int r) { job.writeRow(static_cast<std::uint32_t>(r), job.finalRecord()); });
    return words;
}

}  // namespace sky
