/*
 * Marks the texture slots that a scene's layers can reach, directly or through their programs,
 * then turns the marked slots into a sorted list of bitmap indices without duplicates. References
 * that are out of range are skipped, not reported. A second function spells a bitmap's cache key
 * as text.
 */
#include "package/export/referenced_bitmaps.h"

namespace {
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
}

std::vector<std::uint32_t> referencedBitmaps(const material_records::Container& c) {
    std::vector<bool> slotUsed(c.slots.size(), false);
    std::vector<bool> bitmapUsed(c.bitmaps.size(), false);
    auto markSlot = [&](std::uint32_t slot) {
        if (slot != kNone && slot < slotUsed.size()) slotUsed[slot] = true;
    };
    for (const material_records::Layer& layer : c.layers) {
        for (int i = 0; i < 8; ++i) markSlot(layer.slotReference(i));
        const std::uint32_t program = layer.program();
        if (program == kNone || program >= c.programs.size()) continue;
        const material_records::Program& p = c.programs[program];
        for (std::uint32_t k = 0; k < p.opCount && p.firstOp + k < c.ops.size(); ++k) {
            const material_records::Op& op = c.ops[p.firstOp + k];
            // Only opcode 1 is taken as naming a slot; the slot field of other ops is ignored.
            if (op.opcode == 1) markSlot(op.slot);
        }
    }
    for (std::size_t s = 0; s < c.slots.size(); ++s) {
        const std::uint32_t bitmap = c.slots[s].bitmap();
        if (slotUsed[s] && bitmap != kNone && bitmap < bitmapUsed.size()) bitmapUsed[bitmap] = true;
    }
    // The leading bitmaps count as used even when no slot names them: with rfb1Count 3 and slots
    // reaching 5 and 1, the result is 0, 1, 2, 5.
    for (std::uint32_t b = 0; b < c.rfb1Count && b < bitmapUsed.size(); ++b) bitmapUsed[b] = true;
    std::vector<std::uint32_t> result;
    for (std::uint32_t b = 0; b < bitmapUsed.size(); ++b)
        if (bitmapUsed[b]) result.push_back(b);
    return result;
}

std::string bitmapCacheKey(const material_records::Bitmap& bitmap) {
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (std::uint8_t byte : bitmap.cacheKey) {
        key += digits[byte >> 4];
        key += digits[byte & 15];
    }
    return key;
}
