#pragma once
// The texture streamer's side of a texture fetch: each material texture slot has a residency
// word (bits 0-3: the finest mip of its albedo texture that is resident, bits 4-7: the same
// for its surface textures) and two feedback words (albedo, surface) that the frame resets to
// all ones. A fetch samples no finer than the resident mip and lowers the feedback word to
// the mip its level of detail wanted. Without a streamer both views are null and a fetch is
// left as it is. Header only.

#include <cstdint>

#include "platform/sgpu/kernel_support.h"

namespace path {

// A texture view a fetch can sample: one with memory of its own, or a reserved (tiled) one
// read through its tile table.
inline bool sampledView(const SgpuView* v) {
    return v && v->kind == SGPU_VIEW_TEXTURE_SRV && (v->data || ((v->flags & SGPU_VIEW_FLAG_TILED) && v->tiles));
}

struct TextureResidency {
    const SgpuView* residency = nullptr;  // one u32 per slot
    const SgpuView* feedback = nullptr;   // two u32 per slot

    enum Kind : std::uint32_t { kAlbedo = 0, kSurface = 1 };

    bool active() const { return residency && residency->data; }

    // `level` is the fetch's mip level (0 = finest); returns it, raised to the slot's
    // resident mip when that is coarser.
    float clampLevel(std::uint32_t slot, Kind kind, float level) const {
        if (!active()) return level;
        if (feedback && feedback->data && (std::uint64_t(slot) * 2 + kind + 1) * 4 <= feedback->size) {
            auto* word = reinterpret_cast<std::uint32_t*>(feedback->data) + std::uint64_t(slot) * 2 + kind;
            const std::uint32_t wanted = level < 254.0f ? static_cast<std::uint32_t>(level) : 254u;
            // Most fetches find the word already at or below what they want: read first.
            std::uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
            while (wanted < seen && !__atomic_compare_exchange_n(word, &seen, wanted, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            }
        }
        const std::uint32_t resident = (sgpu_kernel::load<std::uint32_t>(residency, slot) >> (4 * kind)) & 0xFu;
        const float floor = static_cast<float>(resident);
        return level < floor ? floor : level;
    }
};

}  // namespace path
