/*
 * Rebuilds the clipper bits of the instances from the clippers' lists. Each clipper first turns
 * its spans into one mark per instance, then sets its bit on the marked ones, so overlapping spans
 * do not count an instance twice.
 */
#include "live/clipper_masks.h"

#include <algorithm>

std::uint64_t assignClipperMasks(const std::vector<SectionPlane>& clippers,
                                 std::vector<RaytracingInstanceDesc>& instances) {
    for (RaytracingInstanceDesc& d : instances) d.contributionAndFlags &= ~kClipperMaskBits;
    const std::uint64_t n = instances.size();
    std::uint64_t count = 0;
    std::vector<std::uint8_t> marked;
    const std::size_t limit = std::min(clippers.size(), kMaxClippers);
    for (std::size_t i = 0; i < limit; ++i) {
        const SectionPlane& c = clippers[i];
        if (!c.present) continue;
        const bool exclude = c.listMode == static_cast<std::uint32_t>(ClipperListMode::Exclude);
        const bool include = c.listMode == static_cast<std::uint32_t>(ClipperListMode::Include);
        if ((!exclude && !include) || c.instances.empty()) continue;
        marked.assign(n, exclude ? 1 : 0);
        for (const ClipperInstanceSpan& span : c.instances) {
            // The sum is 64-bit because in 32 bits a first of 4294967295 plus 2 would wrap to 1.
            const std::uint64_t end = std::min<std::uint64_t>(n, std::uint64_t{span.first} + span.count);
            for (std::uint64_t k = span.first; k < end; ++k) marked[k] = include ? 1 : 0;
        }
        // The bit follows the position in the list: an absent clipper 0 still leaves clipper 1
        // with bit 1.
        const std::uint32_t bit = 1u << i;
        for (std::uint64_t k = 0; k < n; ++k) {
            if (!marked[k]) continue;
            instances[k].contributionAndFlags |= bit;
            ++count;
        }
    }
    return count;
}
