#pragma once
// The material records the "-hmr" kernels read (the scene's material-records tables, one
// 16-byte element per unit): a layer record of 128 bytes per material row, whose slot
// references name the row's maps by position (0 the base colour, whose alpha also cuts out
// cut-out faces; 1 a tangent-space normal map; 2 a grey roughness map), and slot records of
// 64 bytes, whose word 0 names a bitmap. Bitmap n is served by the texture service under
// handle n + 1, so its texture, residency, mean colour and feedback sit where reflection
// bitmap n's do. A reference of all ones means none. The other kernels bind no record tables
// and read nothing here. Programs, their ops, slot references 3 to 7 and the slots' sampling
// words are not evaluated. Header only.

#include <cstdint>
#include <cstring>

#include "platform/sgpu/kernel_support.h"

namespace path {

struct RecordTables {
    const SgpuView* slots = nullptr;   // 64 bytes per slot
    const SgpuView* layers = nullptr;  // 128 bytes per material row

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kLayerBytes = 128, kSlotBytes = 64;
    // What each of the slot references the kernels read holds.
    enum Map : std::uint32_t { kBaseColour = 0, kNormal = 1, kRoughness = 2 };

    bool active() const { return slots && slots->data && layers && layers->data; }

    // The bitmap of row `row`'s slot reference `map`, or kNone. References 0 and 1 are the
    // layer record's words 1 and 2; word 3 is not a reference, so reference k >= 2 is word k + 2.
    std::uint32_t mapBitmap(std::uint32_t row, std::uint32_t map) const {
        if (!active()) return kNone;
        const std::uint32_t at = map < 2 ? map + 1 : map + 2;
        const std::uint32_t slot = word(layers, std::uint64_t(row) * kLayerBytes + 4 * at);
        if (slot == kNone) return kNone;
        return word(slots, std::uint64_t(slot) * kSlotBytes);
    }

private:
    static std::uint32_t word(const SgpuView* v, std::uint64_t byte) {
        if (byte + 4 > v->size) return kNone;
        std::uint32_t w;
        std::memcpy(&w, v->data + byte, 4);
        return w;
    }
};

}  // namespace path
