/*
 * Sets how many bytes reflection maps may take and shrinks half-float maps with a box filter. An
 * override from the environment comes first, then a share of the adapter's dedicated memory; an
 * unknown adapter counts as 0 and gets the lower limit.
 */
#include "scene/texture_budget.h"

#include "image/half_float.h"

#include "scene/scene_capacity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

std::uint64_t reflectionMapBudgetForMemory(std::uint64_t dedicatedBytes) {
    // 8 GiB gives 512 MiB, 16 GiB gives 1 GiB, and 32 GiB or more gives 2 GiB.
    return std::clamp<std::uint64_t>(dedicatedBytes / 16, 536870912ull, 2147483648ull);
}

std::uint64_t reflectionMapBudgetBytes() {
    if (const char* v = std::getenv("HALCYTE_REFLECTION_MAP_BUDGET_MB")) {
        std::string text(v, strnlen(v, 31));
        std::uint64_t mb = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), mb);
        // The whole text has to be a number, so 512MB falls through to the adapter's budget. The
        // upper limit keeps the shift by 20 within 64 bits.
        if (r.ec == std::errc() && r.ptr == text.data() + text.size() && mb != 0 && mb < (std::uint64_t(1) << 44))
            return mb << 20;
    }
    // Asked at every load: the adapter is known only once the GPU layer has handed in its
    // measurement, which may come after a first load.
    const auto adapter = selectedAdapterMemory();
    return reflectionMapBudgetForMemory(adapter ? adapter->dedicated : 0);
}

void downsampleReflectionMapRows(const std::uint16_t* source, std::uint32_t sourceEdge, std::uint32_t factor,
                                 std::uint16_t* output, std::uint32_t outputEdge, std::uint32_t firstRow,
                                 std::uint32_t rowStep) {
    const float scale = 1.0f / static_cast<float>(factor * factor);
    // With first row 1 and step 4 a worker takes rows 1, 5, 9 and so on; workers with different
    // first rows below the step share no output row. The step must not be 0.
    for (std::uint32_t y = firstRow; y < outputEdge; y += rowStep) {
        for (std::uint32_t x = 0; x < outputEdge; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (std::uint32_t sy = y * factor; sy < y * factor + factor; ++sy) {
                const std::uint16_t* row = source + (std::size_t(sy) * sourceEdge + std::size_t(x) * factor) * 4;
                for (std::uint32_t sx = 0; sx < factor; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += halfToFloat(row[sx * 4 + c]);
            }
            std::uint16_t* out = output + (std::size_t(y) * outputEdge + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = floatToHalf(std::min(sum[c] * scale, 1.0f));
        }
    }
}
