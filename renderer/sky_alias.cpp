#include "renderer/sky_alias.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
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
    std::vector<double> weight(n);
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

    // Probabilities, entries and the two work lists: small from the front, large from the back.
    std::vector<sky_layout::AliasEntry> entries(n);
    std::vector<double> scaled(n);
    std::vector<std::uint32_t> lists(n);
    std::uint32_t small = 0, large = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const double w = rowAngle[k / kWidth];
        const double q = a * weight[k] + b * w / (4.0 * std::numbers::pi);
        entries[k] = {k, 1.0f, static_cast<float>(q / w), 0u};
        scaled[k] = q * n;
        if (scaled[k] < 1.0)
            lists[small++] = k;
        else
            lists[n - 1 - large++] = k;
    }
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

    std::vector<std::uint32_t> words(sky_layout::kAliasWords);
    std::memcpy(words.data(), entries.data(), sky_layout::kAliasBytes);
    return words;
}

}  // namespace sky
