#pragma once
// Partial opacity: a layer whose BSDF record carries an opacity below 1 (flag 0x400, word 59,
// as material overrides write it) keeps each crossing of its cut-out faces with that
// probability and lets the ray through otherwise. The choice is a hash of the ray (its
// pixel, sample and stream) and of the triangle crossed, so a candidate that the device
// offers twice gets the same answer, and camera, scattered, shadow and photon rays each pass
// 1 - opacity of the time: in expectation the layer passes that share of the light, to
// scattered rays and light samples alike. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/bsdf_record.h"
#include "kernels/path/material_tables.h"
#include "kernels/path/ray_queries.h"
#include "kernels/path/sample_streams.h"
#include "kernels/path/trace_layout.h"

namespace path {

namespace bsdf_record {
inline constexpr std::uint32_t kPartialOpacity = 0x400;  // flag: word 59 is the layer's opacity
inline constexpr std::uint32_t kPartialOpacityWord = 59;
}  // namespace bsdf_record

// The opacity of row `rowIndex` (0..1): its record's word 59 with flag 0x400, else 1. A
// value that is not a number reads as 1.
inline float layerOpacity(const MaterialTables& t, std::uint32_t rowIndex) {
    if (!t.rows || !t.rows->data) return 1.0f;
    auto word = [&](std::uint64_t index, std::uint32_t& v) {
        if ((index + 1) * 4 > t.rows->size) return false;
        std::memcpy(&v, t.rows->data + index * 4, 4);
        return true;
    };
    std::uint32_t flags24 = 0, flags = 0, bits = 0;
    if (!word(std::uint64_t(rowIndex) * trace_layout::kRowWords + trace_layout::row::kReflectionFlags, flags24)) return 1.0f;
    const std::uint64_t first = std::uint64_t(flags24 >> 10) * 4;
    if (first == 0 || !word(first, flags) || !(flags & bsdf_record::kPartialOpacity)) return 1.0f;
    if (!word(first + bsdf_record::kPartialOpacityWord, bits)) return 1.0f;
    float opacity;
    std::memcpy(&opacity, &bits, 4);
    if (!(opacity >= 0.0f)) return opacity < 0.0f ? 0.0f : 1.0f;
    return opacity < 1.0f ? opacity : 1.0f;
}

// The key of one ray: its pixel (or photon), the sample, and the stream it belongs to (a
// path's bounce, a light sample's, ...), under the accumulation's seed.
inline std::uint32_t crossingRayKey(std::uint32_t seed, std::uint32_t sample, std::uint32_t pixel, std::uint32_t stream) {
    return hashCombine(hashCombine(hashCombine(hashMix(seed ^ 0x0A5C0DE5u), sample), pixel), stream);
}

// Whether the crossing of hit `h` by the ray of `rayKey` stands, at opacity `opacity` < 1.
inline bool keepsCrossing(float opacity, std::uint32_t rayKey, const Hit& h) {
    return unitFloat(hashCombine(hashCombine(rayKey, h.primitive), h.instance)) < opacity;
}

}  // namespace path
