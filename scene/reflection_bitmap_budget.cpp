/*
 * Computes how many bytes the reflection bitmaps may take and which top mip levels to drop to get
 * there. The budget comes first, then the reduction greedily removes the largest droppable level
 * until the total fits or no bitmap can give up more.
 */
#include "scene/reflection_bitmap_budget.h"

#include "scene/texture_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <queue>
#include <string>
#include <utility>

std::uint64_t reflectionBitmapLevelBytes(const ReflectionBitmapSize& b, std::uint32_t level) {
    const std::uint64_t texel = b.format == 1 ? 1 : b.format == 2 ? 2 : 4;
    // Widened to 64 bits before multiplying. A 512 x 64 bitmap of format 2 at level 8 is 2 x 1
    // texels, so 4 bytes. The level must stay below 32 for the shifts to be defined.
    return std::uint64_t(std::max(b.width >> level, 1u)) * std::max(b.height >> level, 1u) * texel;
}

ReflectionBitmapBudget reflectionBitmapBudget(std::uint32_t recordCount, std::uint32_t floor) {
    ReflectionBitmapBudget out;
    out.budget = reflectionMapBudgetBytes() / 8;
    if (const char* v = std::getenv("HALCYTE_REFLECTION_BITMAP_BUDGET_MB")) {
        std::uint64_t mb = 0;
        const std::string text(v);
        const auto res = std::from_chars(text.data(), text.data() + text.size(), mb);
        // The bound of 2^44 keeps the shift by 20 within 64 bits; zero or unparsable text leaves
        // the default.
        if (res.ec == std::errc() && mb != 0 && mb < (std::uint64_t(1) << 44)) out.budget = mb << 20;
    }
    // The cap also limits the environment value. Ten records with a floor of 512 give 27962026
    // bytes, about 26 MB.
    if (floor != 0) out.budget = std::min<std::uint64_t>(out.budget, std::uint64_t(recordCount) * floor * floor * 32 / 3);
    out.floor = floor != 0 ? floor : 512;
    return out;
}

std::vector<std::uint32_t> reduceReflectionBitmaps(const std::vector<ReflectionBitmapSize>& bitmaps,
                                                   std::uint64_t total, const ReflectionBitmapBudget& budget) {
    std::vector<std::uint32_t> dropped(bitmaps.size(), 0);
    auto qualifies = [&](std::size_t b) {
        const ReflectionBitmapSize& e = bitmaps[b];
        const std::uint32_t next = dropped[b] + 1;
        return next < e.mips && std::max(std::max(e.width >> next, 1u), std::max(e.height >> next, 1u)) >= budget.floor;
    };
    // Largest current top level first, the lower index on a tie.
    using Candidate = std::pair<std::uint64_t, std::size_t>;
    // The queue's top is the element that orders last, so ties rank the higher index lower.
    auto later = [](const Candidate& a, const Candidate& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> queue(later);
    for (std::size_t b = 0; b < bitmaps.size(); ++b)
        if (qualifies(b)) queue.push({reflectionBitmapLevelBytes(bitmaps[b], 0), b});
    // Each bitmap has at most one entry here, always for its current top level. The loop may end
    // above the budget once the floor stops every bitmap.
    while (total > budget.budget && !queue.empty()) {
        const auto [bytes, b] = queue.top();
        queue.pop();
        ++dropped[b];
        total -= bytes;
        if (qualifies(b)) queue.push({reflectionBitmapLevelBytes(bitmaps[b], dropped[b]), b});
    }
    return dropped;
}
