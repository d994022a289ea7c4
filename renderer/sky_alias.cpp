#include "renderer/sky_alias.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky_bake.h"

namespace sky {

namespace {

constexpr std::uint32_t kWidth = sky_layout::kEnvironmentWidth;
constexpr std::uint32_t kHeight = sky_layout::kEnvironmentHeight;
constexpr std::uint32_t kTexels = sky_layout::kEnvironmentTexels;

// The texels' shares of the 524,288 draws, as the pairing takes them: small texels (share
// below 1) and large ones, each list in the order the pairing takes them off its top, which
// is falling texel index. A small texel carries its deficit 1 - share, a large one its share.
struct WalkLists {
    std::uint32_t smallCount = 0;
    std::unique_ptr<double[]> value;          // smallCount deficits, then the large shares
    std::unique_ptr<std::uint32_t[]> texel;   // the texel of each value
};

// What the pairing did, so the entries can be written afterwards in parallel: large texel j
// (in walk order) took the deficits of small texels firstSmall[j] .. firstSmall[j + 1] - 1;
// the first fallenPaired large texels each fell below a share of 1 and were then paired with
// the next large texel, with that share as their threshold; small texels from smallEnd on
// were never paired.
struct WalkResult {
    std::uint32_t largeUsed = 0;  // large texels that took deficits or a fallen one
    std::uint32_t fallenPaired = 0;
    std::uint32_t smallEnd = 0;
    std::unique_ptr<std::uint32_t[]> firstSmall;
    std::unique_ptr<float[]> fallenThreshold;
};

// The sequential pairing: the last small texel goes with the last large one, whose share
// drops by the small one's deficit; a large texel that falls below 1 takes the small one's
// place on top of the small list. Only the running share of the current large texel is
// carried from step to step, so the walk reads two arrays front to back and does nothing else.
WalkResult pair(const WalkLists& lists) {
    const std::uint32_t smallCount = lists.smallCount;
    const std::uint32_t largeCount = kTexels - smallCount;
    const double* deficit = lists.value.get();
    const double* share = lists.value.get() + smallCount;
    WalkResult w;
    w.firstSmall.reset(new std::uint32_t[largeCount + 1]);
    w.fallenThreshold.reset(new float[largeCount]);
    if (smallCount == 0 || largeCount == 0) return w;
    std::uint32_t i = 0, j = 0;
    double y = share[0];
    w.firstSmall[0] = 0;
    for (;;) {
        while (i < smallCount) {
            y -= deficit[i++];
            if (y < 1.0) break;
        }
        if (!(y < 1.0)) break;  // the small list ran out first
        // Large texel j fell: pair it with the next large texel, and so on while they fall too.
        for (;;) {
            const double fell = y;
            w.fallenThreshold[j] = static_cast<float>(std::clamp(fell, 0.0, 1.0));
            if (++j == largeCount) break;
            y = share[j] - (1.0 - fell);
            w.firstSmall[j] = i;
            if (!(y < 1.0)) break;
        }
        if (j == largeCount) break;  // the large list ran out; the last fallen one stays unpaired
        if (i == smallCount) break;
    }
    w.largeUsed = std::min(j + 1, largeCount);
    w.fallenPaired = j == largeCount ? largeCount - 1 : j;
    w.smallEnd = i;
    w.firstSmall[w.largeUsed] = i;
    return w;
}

}  // namespace

std::vector<std::uint32_t> buildEnvironmentAliasTable(const std::vector<float>& table) {
    if (table.size() < sky_layout::kEnvironmentFloats)
        throw std::invalid_argument("An environment table holds 2,097,152 floats.");

    // Working arrays are filled before they are read, so they start uninitialised.
    std::vector<double> rowSum(kHeight);
    std::vector<double> rowAngle(kHeight);
    std::vector<std::uint32_t> smallBefore(kHeight + 1, 0);
    WalkLists lists;
    lists.value.reset(new double[kTexels]);
    lists.texel.reset(new std::uint32_t[kTexels]);

    // The result's 8 MiB are cleared on one thread while the others weigh and count texels.
    // They are taken from the calling thread's heap, like the rest of its memory.
    std::vector<std::uint32_t> words;
    words.reserve(sky_layout::kAliasWords);
    tbb::task_group clearing;
    clearing.run([&] { words.resize(sky_layout::kAliasWords); });

    // Luminance times solid angle per texel, rows in parallel, each with its own sum. The
    // weights are worked out again where needed rather than kept (fewer fresh pages to touch).
    auto weightOf = [&](std::uint32_t k, double w) {
        const float* t = table.data() + std::size_t(k) * 4;
        return (0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]) * w;
    };
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const double w = environmentRowSolidAngle(r);
        rowAngle[r] = w;
        double sum = 0;
        for (std::uint32_t c = 0; c < kWidth; ++c) {
            sum += weightOf(r * kWidth + c, w);
        }
        rowSum[r] = sum;
    });
    double total = 0;
    for (double s : rowSum) total += s;
    const double a = total > 0 ? 0.99 / total : 0.0;
    const double b = total > 0 ? 0.01 : 1.0;
    // Every texel's probability and its share of the draws, the same expressions wherever used.
    auto probability = [&](std::uint32_t k, double w) { return a * weightOf(k, w) + b * w / (4.0 * std::numbers::pi); };
    auto shareOf = [](double q) { return q * kTexels; };

    // Small texels per row, so that each row knows its places in the two walk lists.
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const double w = rowAngle[r];
        std::uint32_t small = 0;
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) small += shareOf(probability(k, w)) < 1.0;
        smallBefore[r + 1] = small;
    });
    for (std::uint32_t r = 0; r < kHeight; ++r) smallBefore[r + 1] += smallBefore[r];

    // Entries and walk lists, rows in parallel. A small texel's threshold is its share
    // already; the few the pairing never reaches are set back to 1 afterwards.
    clearing.wait();
    auto* entries = reinterpret_cast<sky_layout::AliasEntry*>(words.data());
    lists.smallCount = smallBefore[kHeight];
    const std::uint32_t largeCount = kTexels - lists.smallCount;
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const double w = rowAngle[r];
        // Walk order is falling texel index: a row's first small texel is the last of its smalls to be walked.
        std::uint32_t small = lists.smallCount - smallBefore[r];
        std::uint32_t large = lists.smallCount + largeCount - (r * kWidth - smallBefore[r]);
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const double q = probability(k, w);
            const double scaled = shareOf(q);
            const bool isSmall = scaled < 1.0;
            entries[k] = {k, isSmall ? static_cast<float>(std::clamp(scaled, 0.0, 1.0)) : 1.0f, static_cast<float>(q / w), 0u};
            const std::uint32_t place = isSmall ? --small : --large;
            lists.value[place] = isSmall ? 1.0 - scaled : scaled;
            lists.texel[place] = k;
        }
    });

    const WalkResult walk = pair(lists);

    // Aliases from the walk's record, large texels in parallel; unreached small texels keep
    // their own index with threshold 1.
    const std::uint32_t* smallTexel = lists.texel.get();
    const std::uint32_t* largeTexel = lists.texel.get() + lists.smallCount;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, walk.largeUsed, 256), [&](const tbb::blocked_range<std::uint32_t>& range) {
        for (std::uint32_t j = range.begin(); j < range.end(); ++j) {
            const std::uint32_t l = largeTexel[j];
            for (std::uint32_t i = walk.firstSmall[j]; i < walk.firstSmall[j + 1]; ++i) entries[smallTexel[i]].alias = l;
            if (j < walk.fallenPaired) {
                entries[l].alias = largeTexel[j + 1];
                entries[l].threshold = walk.fallenThreshold[j];
            }
        }
    });
    for (std::uint32_t i = walk.smallEnd; i < lists.smallCount; ++i) entries[smallTexel[i]].threshold = 1.0f;
    return words;
}

}  // namespace sky
