#pragma once
// The material records the "-hmr" kernels read (the scene's material-records tables, one
// 16-byte element per unit): a layer record of 128 bytes per material row, whose slot
// reference 0 (word 1) names the row's base-colour slot, and slot records of 64 bytes, whose
// word 0 names a bitmap. Bitmap n is served by the texture service under handle n + 1, so its
// texture, residency, mean colour and feedback sit where reflection bitmap n's do. A
// reference of all ones means none. The other kernels bind no record tables and read nothing
// here. Programs, their ops and the slots' sampling words are not evaluated. Header only.

#include <cstdint>
#include <cstring>

#include "platform/sgpu/kernel_support.h"

namespace path {

struct RecordTables {
    const SgpuView* slots = nullptr;   // 64 bytes per slot
    const SgpuView* layers = nullptr;  // 128 bytes per material row

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kLayerBytes = 128, kSlotBytes = 64;
    static constexpr std::uint32_t kBaseColourSlotWord = 1;

    bool active() const { return slots && slots->data && layers && layers->data; }

    // The bitmap of row `row`'s base-colour slot, or kNone.
    std::uint32_t baseColourBitmap(std::uint32_t row) const {
        if (!active()) return kNone;
        const std::uint32_t slot = word(layers, std::uint64_t(row) * kLayerBytes + 4 * kBaseColourSlotWord);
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
