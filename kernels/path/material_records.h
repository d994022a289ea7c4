#pragma once
// The material records the "-hmr" kernel files bind (the scene's material-records tables, one
// 16-byte element per unit): a layer record of 128 bytes per material row, whose slot
// references name the row's maps by position (0 the base colour, whose alpha also cuts out
// cut-out faces; 1 a tangent-space normal map; 2 a grey roughness map; 3 a reflection colour
// map; 4 a refraction colour map; 5 a self-illumination map; 6 an opacity map; 7 a metalness
// map), and slot records of 64 bytes, whose word 0 names a bitmap. Bitmap n is served by the
// texture service under handle n + 1, so its texture, residency, mean colour and feedback sit
// where reflection bitmap n's do. A reference of all ones means none. Word 11 of a layer record
// is the strength of its normal map; word 10 of layer 0 carries the tables' flags (bit 30: the
// self-illumination maps are on). Kernels whose dispatch binds no record tables read nothing
// here. Programs, their ops and the slots' sampling words are not evaluated. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/sgpu/kernel_support.h"

namespace path {

struct RecordTables {
    const SgpuView* slots = nullptr;   // 64 bytes per slot
    const SgpuView* layers = nullptr;  // 128 bytes per material row
    bool emissionMaps = false;         // layer 0's word 10 has bit 30 (set by `open`)

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kLayerBytes = 128, kSlotBytes = 64;
    static constexpr std::uint32_t kFlagsWord = 10, kNormalStrengthWord = 11;
    static constexpr std::uint32_t kEmissionMapsFlag = 0x40000000u;
    // What each of the slot references holds.
    enum Map : std::uint32_t {
        kBaseColour = 0,
        kNormal = 1,
        kRoughness = 2,
        kReflection = 3,
        kRefraction = 4,
        kEmission = 5,
        kOpacity = 6,
        kMetalness = 7,
    };

    void open(const SgpuView* slotTable, const SgpuView* layerTable) {
        slots = slotTable;
        layers = layerTable;
        emissionMaps = active() && layers->size >= 4 * (kFlagsWord + 1) && (word(layers, 4 * kFlagsWord) & kEmissionMapsFlag) != 0;
    }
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
    // The strength of row `row`'s normal map: word 11 when it is positive and finite, else 1.
    float normalStrength(std::uint32_t row) const {
        if (!active()) return 1.0f;
        const std::uint32_t w = word(layers, std::uint64_t(row) * kLayerBytes + 4 * kNormalStrengthWord);
        float k;
        std::memcpy(&k, &w, 4);
        return std::isfinite(k) && k > 0 ? k : 1.0f;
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
