#pragma once
// Surface maps: the layer's surface texture tilts the shading normal, through a
// tangent-space normal map in its colour channels and a height (bump) map in its alpha,
// or gives the layer's roughness in its alpha. Compacted surfaces keep the normal map's x
// and y in a two-channel set and the alpha in a one-channel set, at the slice the layer's
// header names.
// The tangent frame comes from the triangle's texture coordinates (tangent along +u,
// bitangent along +v); docs/SHADING.md gives the encodings and the strengths. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/surface.h"
#include "kernels/path/texture_residency.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

// Layer header word 0, bits 0-1, and bit 14 for a roughness map. A scene's own surface
// record says "roughness map" with bit 2, which is also the flag a material override sets
// when it gives the layer's roughness (word 3); the scene build copies the scene's bit to
// bit 14 for layers that have surface maps, so an override never reads an alpha as roughness.
enum SurfaceMapFlag : std::uint32_t {
    kSurfaceNormalMap = 0x1,  // RGB: tangent-space normal, each channel 2 c - 1
    kSurfaceHeightMap = 0x2,  // A: height 0..1
    kSurfaceRoughnessMap = 0x4000,
};
inline constexpr std::uint32_t kSurfaceMapFlags = kSurfaceNormalMap | kSurfaceHeightMap | kSurfaceRoughnessMap;
// Layer header 0, word 2: the surfaces are compacted, and layer l's slice in both sets is
// bits 16-31 of its header word 0.
inline constexpr std::uint32_t kSurfacesCompacted = 0x1;
inline constexpr std::uint32_t kSurfaceSliceShift = 16;

// A surface texel decoded: the tangent-space normal (x, y, z) and the alpha (a height or a
// roughness).
struct SurfaceTexel {
    float x = 0, y = 0, z = 1, alpha = 1;
};

struct SurfaceMaps {
    const SgpuView* arrays = nullptr;  // kAlbedoArrayViews views, one per 2048 layers
    std::uint32_t views = 0;
    const SgpuView* roughnessArrays = nullptr;  // compacted surfaces: the one-channel set
    std::uint32_t roughnessViews = 0;
    bool compacted = false;            // layer header 0 word 2 bit 0
    const SgpuView* sampler = nullptr;
    TextureResidency streaming;        // residency and feedback of streamed arrays
    float strength = 1;                // settings word 12 "Bump strength"
    float roughnessWeight = 1;         // settings word 13 "Roughness maps", 0..1

    // Where row `row`'s surface texels lie in the sets: layer row - 1, or with compacted
    // surfaces the slice its header word 0 names.
    std::uint32_t sliceOf(std::uint32_t row, std::uint32_t headerWord0) const {
        return compacted ? headerWord0 >> kSurfaceSliceShift : row - 1;
    }

    // One set's texel at slice `slice` (residency slot `slot`, the row), or false.
    bool sample(const SgpuView* set, std::uint32_t count, std::uint32_t slot, std::uint32_t slice, float u, float v,
                float lod, float rgba[4], float& texelSize) const {
        const std::uint32_t array = slice >> 11, layer = slice & 2047u;
        if (!set || array >= count) return false;
        const SgpuView* view = &set[array];
        if (!sampledView(view) || layer >= view->arraySize) return false;
        const float size = static_cast<float>(view->width > view->height ? view->width : view->height);
        const float level = lod + shading::log2Whole(view->width > view->height ? view->width : view->height);
        const float l = streaming.clampLevel(slot, TextureResidency::kSurface,
                                             std::isfinite(level) && level > 0 ? level : 0.0f);
        const float top = view->mipLevels > 1 ? static_cast<float>(view->mipLevels - 1) : 0.0f;
        texelSize = std::exp2(l < top ? std::floor(l) : top) / (size > 1 ? size : 1.0f);
        sgpu_kernel::sampleLevel(view, sampler, u, v, layer, l, rgba);
        return true;
    }

    // Row `row`'s surface texel at slice `slice`: with `normal` its normal as well as its
    // alpha (compacted surfaces read the two-channel set only for the normal, whose z
    // follows from x and y), or false.
    bool texel(std::uint32_t row, std::uint32_t slice, float u, float v, float lod, bool normal, SurfaceTexel& out,
               float& texelSize) const {
        float c[4];
        if (!compacted) {
            if (!sample(arrays, views, row, slice, u, v, lod, c, texelSize)) return false;
            out.x = 2 * c[0] - 1, out.y = 2 * c[1] - 1, out.z = 2 * c[2] - 1, out.alpha = c[3];
            return true;
        }
        if (!sample(roughnessArrays, roughnessViews, row, slice, u, v, lod, c, texelSize)) return false;
        out.alpha = c[0];
        if (!normal) return true;
        float unused = 0;
        if (!sample(arrays, views, row, slice, u, v, lod, c, unused)) return false;
        out.x = 2 * c[0] - 1, out.y = 2 * c[1] - 1;
        out.z = std::sqrt(shading::maxOf(0.0f, 1 - out.x * out.x - out.y * out.y));
        return true;
    }
};

// The world-space derivatives of position by texture coordinates, or false for a triangle
// whose texture coordinates are degenerate.
inline bool textureTangents(const Surface& s, V3& dpdu, V3& dpdv) {
    const float du1 = s.cornerUv[1][0] - s.cornerUv[0][0], dv1 = s.cornerUv[1][1] - s.cornerUv[0][1];
    const float du2 = s.cornerUv[2][0] - s.cornerUv[0][0], dv2 = s.cornerUv[2][1] - s.cornerUv[0][1];
    const float det = du1 * dv2 - du2 * dv1;
    if (!(std::fabs(det) > 1e-12f)) return false;
    const float inv = 1.0f / det;
    dpdu = (s.edge1 * dv2 - s.edge2 * dv1) * inv;
    dpdv = (s.edge2 * du1 - s.edge1 * du2) * inv;
    return shading::dot(dpdu, dpdu) > 0 && shading::dot(dpdv, dpdv) > 0;
}

// The tangent frame at s: t along increasing u, made perpendicular to the shading normal,
// and b = ± n × t along increasing v (the sign follows mirrored texture coordinates); false
// where the texture coordinates give no frame.
inline bool tangentFrame(const Surface& s, V3& dpdu, V3& dpdv, V3& t, V3& b) {
    using namespace shading;
    if (!textureTangents(s, dpdu, dpdv)) return false;
    const V3 n = s.shadingNormal;
    t = dpdu - n * dot(n, dpdu);
    if (!(dot(t, t) > 0)) return false;
    t = normalize(t);
    const float handedness = dot(cross(dpdu, dpdv), n) < 0 ? -1.0f : 1.0f;
    b = cross(n, t) * handedness;
    return true;
}

// Makes a mapped normal the shading normal, unless it would face away from the front side.
inline void keepMappedNormal(Surface& s, V3 mapped) {
    using namespace shading;
    mapped = normalize(mapped);
    if (dot(mapped, mapped) > 0.5f && dot(mapped, s.frontNormal) > 1e-3f) s.shadingNormal = mapped;
}

// Tilts s.shadingNormal by the surface maps of layer `row` (header word 0 and bump word
// given); `footprint` is log2 of the ray cone's width in texture space. Returns the
// roughness map's value (its alpha) with flag 0x4000, else -1.
inline float applySurfaceMaps(const SurfaceMaps& maps, Surface& s, std::uint32_t headerWord0, float bump, float footprint) {
    using namespace shading;
    const std::uint32_t flags = headerWord0 & kSurfaceMapFlags;
    if (flags == 0 || s.row == 0) return -1.0f;
    const std::uint32_t slice = maps.sliceOf(s.row, headerWord0);
    SurfaceTexel c;
    float texelSize = 0;
    if (!maps.texel(s.row, slice, s.uv[0], s.uv[1], footprint, (flags & kSurfaceNormalMap) != 0, c, texelSize)) return -1.0f;
    // Alpha holds a height or a roughness, never both (the height wins).
    const float roughness = (flags & (kSurfaceRoughnessMap | kSurfaceHeightMap)) == kSurfaceRoughnessMap ? c.alpha : -1.0f;
    const float k = bump * maps.strength;
    if (!(flags & (kSurfaceNormalMap | kSurfaceHeightMap)) || !(k > 0) || !std::isfinite(k)) return roughness;
    V3 dpdu, dpdv, t, b;
    if (!tangentFrame(s, dpdu, dpdv, t, b)) return roughness;

    const V3 n = s.shadingNormal;
    V3 mapped = n;
    if (flags & kSurfaceNormalMap) {
        // The tangent-space normal, its tilt scaled by the strength.
        mapped = t * (c.x * k) + b * (c.y * k) + n * c.z;
    }
    if (flags & kSurfaceHeightMap) {
        // The height field is a relief of k / 100 texture widths: its gradient in texture
        // space by central differences one texel apart, carried to the surface by the
        // texture coordinates' gradients (the world length of a texture unit cancels).
        SurfaceTexel e;
        float unused = 0;
        const float d = texelSize > 0 ? texelSize : 1.0f / 1024.0f;
        maps.texel(s.row, slice, s.uv[0] + d, s.uv[1], footprint, false, e, unused);
        const float hu1 = e.alpha;
        maps.texel(s.row, slice, s.uv[0] - d, s.uv[1], footprint, false, e, unused);
        const float dhdu = (hu1 - e.alpha) / (2 * d);
        maps.texel(s.row, slice, s.uv[0], s.uv[1] + d, footprint, false, e, unused);
        const float hv1 = e.alpha;
        maps.texel(s.row, slice, s.uv[0], s.uv[1] - d, footprint, false, e, unused);
        const float dhdv = (hv1 - e.alpha) / (2 * d);
        const V3 m = normalize(mapped);
        const float area = dot(cross(dpdu, dpdv), m);
        if (std::fabs(area) > 0) {
            const V3 gradU = cross(dpdv, m) * (1.0f / area), gradV = cross(m, dpdu) * (1.0f / area);
            const float unit = std::sqrt(std::fabs(area));  // world length of one texture unit
            mapped = m - (gradU * dhdu + gradV * dhdv) * (k * 0.01f * unit);
        }
    }
    keepMappedNormal(s, mapped);
    return roughness;
}

}  // namespace path
