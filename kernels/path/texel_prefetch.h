#pragma once
// Asks the cache for the albedo texels a hit will read a little before the hit is shaded:
// the hits of incoherent rays sample their textures at scattered places, and a sample
// taken while its lane is shaded would wait on memory alone. The shading loop asks for
// the texels of the lane a few places ahead, so the lanes shaded in between hide the wait.
// Only a hint: the texel is worked out from the face's layer and coordinates and the ray
// cone's level of detail as shading takes them, and where shading later reads elsewhere
// (a layer group's pick, a composite, moved coordinates) the prefetch is merely wasted;
// nothing here is read back, so no picture changes. Layers of one colour, streamed arrays
// and material records are left alone (they read elsewhere, and a streamed fetch writes
// feedback). Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/path/trace_layout.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

// The texture-space footprint (log2) of a ray cone of `width` meeting a face at `slant`
// (the cosine against its normal), as shading works it out; -20 where it has no extent.
inline float texelFootprint(float width, float slant, float uvArea, float worldArea) {
    if (!(uvArea > 0 && worldArea > 0 && width > 0)) return -20.0f;
    return std::log2(width / shading::maxOf(0.05f, std::fabs(slant)) * std::sqrt(uvArea / worldArea));
}

// Normalised coordinate c on an axis of n texels or blocks, as the first texel of a
// bilinear footprint and its neighbour (wrapped), each below n.
inline void footprintAxis(float c, std::uint32_t n, std::uint32_t& first, std::uint32_t& second) {
    float f = c - std::floor(c);
    if (!(f >= 0.0f && f < 1.0f)) f = 0.0f;
    const float x = f * static_cast<float>(n) - 0.5f;
    const std::int32_t i = static_cast<std::int32_t>(std::floor(x));
    first = i < 0 ? n - 1 : static_cast<std::uint32_t>(i) % n;
    second = first + 1 < n ? first + 1 : 0;
}

// Asks for the lines of one mip of one slice that a bilinear sample at (u, v) reads.
__attribute__((always_inline)) inline void prefetchFootprint(const SgpuView* view, std::uint32_t slice, std::uint32_t mip,
                                                             float u, float v) {
    const sgpu_kernel::TexelRows r = sgpu_kernel::texelRows(view, slice, mip);
    if (!r.base || r.width == 0 || r.height == 0) return;
    std::uint32_t x0, x1, y0, y1;
    footprintAxis(u, r.width, x0, x1);
    footprintAxis(v, r.height, y0, y1);
    __builtin_prefetch(r.at(x0, y0));
    __builtin_prefetch(r.at(x1, y1));
    if (!r.blocks) {
        __builtin_prefetch(r.at(x0, y1));
    }
}

// Asks for the albedo texels layer `rowIndex` shows at uv with the footprint `lod()` (log2,
// in texture units; worked out only for textures with mips), as MaterialTables::albedo()
// would read them. (Always inlined: a call that only prefetches counts as pure and is
// dropped.)
template <class Footprint>
__attribute__((always_inline)) inline void prefetchAlbedo(const MaterialTables& t, std::uint32_t rowIndex, const float uv[2],
                                                          Footprint&& lod) {
    if (rowIndex == 0 || !t.albedoArrays || t.streaming.active() || t.records.active()) return;
    const std::uint32_t layer = rowIndex - 1;
    const std::uint32_t array = layer >> 11, slice = layer & 2047u;
    if (array >= t.albedoViews) return;
    const SgpuView* view = &t.albedoArrays[array];
    if (!view->data || (view->flags & SGPU_VIEW_FLAG_TILED) || slice >= view->arraySize) return;
    if (t.header(rowIndex).flags & trace_layout::kLayerUniformAlbedo) return;
    const std::uint32_t last = view->mipLevels ? view->mipLevels - 1 : 0;
    if (last == 0) return prefetchFootprint(view, slice, 0, uv[0], uv[1]);
    const float level = MaterialTables::lodFor(view, lod());
    const std::uint32_t mip = level < static_cast<float>(last) ? static_cast<std::uint32_t>(level) : last;
    prefetchFootprint(view, slice, mip, uv[0], uv[1]);
    if (mip < last && level > static_cast<float>(mip)) prefetchFootprint(view, slice, mip + 1, uv[0], uv[1]);
}

}  // namespace path
