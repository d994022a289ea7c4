#include "renderer/sky_alias.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky_bake.h"

namespace sky {

std::vector<std::uint32_t> buildEnvironmentAliasTable(const std::vector<float>& table) {
    constexpr std::uint32_t kWidth = sky_layout::kEnvironmentWidth;
    constexpr std::uint32_t kHeight = sky_layout::kEnvironmentHeight;
    constexpr std::uint32_t n = sky_layout::kEnvironmentTexels;
    if (table.size() < sky_layout::kEnvironmentFloats)
        throw std::invalid_argument("An environment table holds 2,097,152 floats.");

    // Luminance times solid angle per texel, rows in parallel, each with its own sum.
    // Working arrays are filled before they are read, so they start uninitialised.
    std::unique_ptr<double[]> weight(new double[n]);
    std::vector<double> rowSum(kHeight);
    std::vector<double> rowAngle(kHeight);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const double w = environmentRowSolidAngle(r);
        rowAngle[r] = w;
        double sum = 0;
        for (std::uint32_t c = 0; c < kWidth; ++c) {
            const std::size_t k = std::size_t(r) * kWidth + c;
            const float* t = table.data() + k * 4;
            weight[k] = (0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]) * w;
            sum += weight[k];
        }
        rowSum[r] = sum;
    });
    double total = 0;
    for (double s : rowSum) total += s;
    const double a = total > 0 ? 0.99 / total : 0.0;
    const double b = total > 0 ? 0.01 : 1.0;

    // Probabilities and entries, rows in parallel; each row counts its small texels.
    std::vector<std::uint32_t> words(sky_layout::kAliasWords);
    // The entries are built in place in the result's words (16-byte records, same layout).
    auto* entries = reinterpret_cast<sky_layout::AliasEntry*>(words.data());
    std::unique_ptr<double[]> scaled(new double[n]);
    std::vector<std::uint32_t> rowSmall(kHeight);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        const double w = rowAngle[r];
        std::uint32_t small = 0;
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            const double q = a * weight[k] + b * w / (4.0 * std::numbers::pi);
            entries[k] = {k, 1.0f, static_cast<float>(q / w), 0u};
            scaled[k] = q * n;
            small += scaled[k] < 1.0;
        }
        rowSmall[r] = small;
    });
    // The two work lists in one array, in texel order: small texels from the front, large
    // ones from the back. Each row's place follows from the counts of the rows before it.
    std::vector<std::uint32_t> smallBefore(kHeight + 1, 0);
    for (std::uint32_t r = 0; r < kHeight; ++r) smallBefore[r + 1] = smallBefore[r] + rowSmall[r];
    std::unique_ptr<std::uint32_t[]> lists(new std::uint32_t[n]);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        std::uint32_t small = smallBefore[r];
        std::uint32_t large = r * kWidth - smallBefore[r];
        for (std::uint32_t k = r * kWidth; k < (r + 1) * kWidth; ++k) {
            if (scaled[k] < 1.0)
                lists[small++] = k;
            else
                lists[n - 1 - large++] = k;
        }
    });
    std::uint32_t small = smallBefore[kHeight], large = n - small;
    // Pair the last small texel with the last large one until either list runs out.
    while (small > 0 && large > 0) {
        const std::uint32_t s = lists[small - 1];
        const std::uint32_t l = lists[n - large];
        entries[s].alias = l;
        entries[s].threshold = static_cast<float>(std::clamp(scaled[s], 0.0, 1.0));
        scaled[l] -= 1.0 - scaled[s];
        if (scaled[l] < 1.0) {
            lists[small - 1] = l;
            --large;
        } else {
            --small;
        }
    }

    return words;
}

}  // namespace sky
