#pragma once
// The residency side of a texture fetch, for the texture streamer and the bitmap texture
// service. Streamer: each material texture slot has a residency word (bits 0-3: the finest
// mip of its albedo texture that is resident, bits 4-7: the same for its surface textures)
// and two feedback words (albedo, surface). Service: each bitmap handle has a residency word
// (bits 0-3 the finest resident mip, 15 for none; bits 4-7 the mip count; bit 8 a valid mean
// colour), a mean colour and one feedback word. The frame resets feedback words to all ones;
// a fetch samples no finer than the resident mip and lowers the feedback word to the mip its
// level of detail wanted. Without a streamer or service the views are null and a fetch is
// left as it is. Header only.

#include <cstdint>

#include "platform/sgpu/kernel_support.h"

namespace path {

// A texture view a fetch can sample: one with memory of its own, or a reserved (tiled) one
// read through its tile table.
inline bool sampledView(const SgpuView* v) {
    return v && v->kind == SGPU_VIEW_TEXTURE_SRV && (v->data || ((v->flags & SGPU_VIEW_FLAG_TILED) && v->tiles));
}

// Lowers a feedback word to the level a fetch wanted (254 and above mean no request).
inline void requestLevel(std::uint32_t* word, float level) {
    const std::uint32_t wanted = level < 254.0f ? static_cast<std::uint32_t>(level) : 254u;
    // Most fetches find the word already at or below what they want: read first.
    std::uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (wanted < seen && !__atomic_compare_exchange_n(word, &seen, wanted, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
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
        if (feedback && feedback->data && (std::uint64_t(slot) * 2 + kind + 1) * 4 <= feedback->size)
            requestLevel(reinterpret_cast<std::uint32_t*>(feedback->data) + std::uint64_t(slot) * 2 + kind, level);
        const std::uint32_t resident = (sgpu_kernel::load<std::uint32_t>(residency, slot) >> (4 * kind)) & 0xFu;
        const float floor = static_cast<float>(resident);
        return level < floor ? floor : level;
    }
};

struct BitmapResidency {
    const SgpuView* residency = nullptr;  // one u32 per handle
    const SgpuView* mean = nullptr;       // four floats per handle
    const SgpuView* feedback = nullptr;   // one u32 per handle

    static constexpr std::uint32_t kNothingResident = 15;
    static constexpr std::uint32_t kMeanValid = 0x100;

    bool active() const { return residency && residency->data; }
    std::uint32_t word(std::uint32_t handle) const {
        return (std::uint64_t(handle) + 1) * 4 <= residency->size ? sgpu_kernel::load<std::uint32_t>(residency, handle)
                                                                  : kNothingResident;
    }
    // Asks for `level` of the handle and returns it, raised to the resident mip when coarser.
    float clampLevel(std::uint32_t handle, std::uint32_t residencyWord, float level) const {
        if (feedback && feedback->data && (std::uint64_t(handle) + 1) * 4 <= feedback->size)
            requestLevel(reinterpret_cast<std::uint32_t*>(feedback->data) + handle, level);
        const float floor = static_cast<float>(residencyWord & 0xFu);
        return level < floor ? floor : level;
    }
    // The handle's mean colour, or false when it has none.
    bool meanColour(std::uint32_t handle, std::uint32_t residencyWord, float rgba[4]) const {
        if (!(residencyWord & kMeanValid) || !mean || !mean->data || (std::uint64_t(handle) + 1) * 16 > mean->size)
            return false;
        for (int c = 0; c < 4; ++c) rgba[c] = sgpu_kernel::load<float>(mean, std::uint64_t(handle) * 4 + c);
        return true;
    }
};

}  // namespace path
