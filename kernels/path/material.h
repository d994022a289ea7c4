#pragma once
// A material row (28 words), the face's layer word and the layer's textures turned into
// the BSDF, the emission and the shadow colour the path tracer uses at a hit. The mapping
// of every word and flag is in docs/SHADING.md. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/surface.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/bsdf.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

struct MaterialRow {
    float w[trace_layout::kRowWords];
    std::uint32_t u(std::uint32_t i) const { return shading::bitsOf(w[i]); }
    V3 v3(std::uint32_t i) const { return {w[i], w[i + 1], w[i + 2]}; }
};

struct MaterialTables {
    const SgpuView* rows = nullptr;
    const SgpuView* layerHeaders = nullptr;
    const SgpuView* albedoArrays = nullptr;  // kAlbedoArrayViews views
    std::uint32_t albedoViews = 0;           // how many of them the kernel reads
    const SgpuView* reflectionMaps = nullptr;
    const SgpuView* bitmaps = nullptr;       // reflection bitmaps, one 2D texture each
    std::uint32_t bitmapViews = 0;
    const SgpuView* sampler = nullptr;
    const shading::EnergyTable* energy = nullptr;
    bool floatDiffuse = false;               // the "-diffuse" kernels read words 25-27
    bool emissionExcluded = false;

    MaterialRow row(std::uint32_t index) const {
        MaterialRow r{};
        if (rows && rows->data && (std::uint64_t(index) + 1) * trace_layout::kRowWords * 4 <= rows->size)
            std::memcpy(r.w, rows->data + std::uint64_t(index) * trace_layout::kRowWords * 4, sizeof r.w);
        return r;
    }
    struct Header {
        std::uint32_t flags, chunk;
        float bump, roughness;
    };
    Header header(std::uint32_t layer) const { return sgpu_kernel::load<Header>(layerHeaders, layer); }

    static bool usableView(const SgpuView* v) { return v && v->data && v->kind == SGPU_VIEW_TEXTURE_SRV; }

    // The albedo texel of layer `row` (row j uses albedo layer j - 1), or false when the
    // layer has no texture to read.
    bool albedo(std::uint32_t rowIndex, const float uv[2], float lod, float rgba[4]) const {
        if (rowIndex == 0 || !albedoArrays) return false;
        const std::uint32_t layer = rowIndex - 1;
        const std::uint32_t array = layer >> 11, slice = layer & 2047u;
        if (array >= albedoViews) return false;
        const SgpuView* view = &albedoArrays[array];
        if (!usableView(view) || slice >= view->arraySize) return false;
        const float l = lodFor(view, lod);
        sgpu_kernel::sampleLevel(view, sampler, uv[0], uv[1], slice, l, rgba);
        return true;
    }
    // A reflection-map texel (1-based slice), or false.
    bool reflectionMap(std::uint32_t slice, const float uv[2], float lod, float rgba[4]) const {
        if (slice == 0 || !usableView(reflectionMaps) || slice > reflectionMaps->arraySize) return false;
        sgpu_kernel::sampleLevel(reflectionMaps, sampler, uv[0], uv[1], slice - 1, lodFor(reflectionMaps, lod), rgba);
        return true;
    }
    // The colour of the reflection bitmap whose record lies at `position` (16-byte units
    // from the start of the rows; word 0 names the bitmap), or false. One- and two-byte
    // bitmaps are grey.
    bool reflectionBitmap(std::uint32_t position, const float uv[2], float lod, float rgba[4]) const {
        if (!rows || !rows->data || !bitmaps) return false;
        const std::uint64_t byte = std::uint64_t(position) * 16;
        if (byte + 4 > rows->size) return false;
        std::uint32_t index;
        std::memcpy(&index, rows->data + byte, 4);
        if (index >= bitmapViews) return false;
        const SgpuView* view = &bitmaps[index];
        if (!usableView(view)) return false;
        sgpu_kernel::sampleLevel(view, sampler, uv[0], uv[1], 0, lodFor(view, lod), rgba);
        if (view->stride < 4) rgba[1] = rgba[2] = rgba[0];
        return true;
    }
    // `lod` arrives as log2 of the footprint in texture space (1 = the whole texture).
    static float lodFor(const SgpuView* v, float lod) {
        const float size = static_cast<float>(v->width > v->height ? v->width : v->height);
        const float l = lod + std::log2(size > 1 ? size : 1.0f);
        return std::isfinite(l) ? (l > 0 ? l : 0.0f) : 0.0f;
    }
};

// Composite materials: a row whose word 27 holds a composite's position (row 0's word 27
// bit 0 says the scene has composites, and float diffuse rows hold a colour there
// instead) blends other layers over it. Each part, last first, covers with the luminance
// of its weights (0..1); u chooses one layer per vertex, which gives the blend's mean.
// Masks, and the kinds beyond a plain blend, are not applied yet: every kind blends.
inline std::uint32_t compositeLayer(const MaterialTables& t, std::uint32_t rowIndex, float u) {
    namespace w = trace_layout::row;
    if (rowIndex == 0) return rowIndex;
    const MaterialRow first = t.row(0);
    if (!(first.u(w::kDiffuseBlue) & 1u)) return rowIndex;
    const MaterialRow r = t.row(rowIndex);
    if (r.u(w::kReflectionFlags) & trace_layout::kReflectionFloatDiffuse) return rowIndex;
    const std::uint32_t position = r.u(w::kDiffuseBlue);
    if (position == 0 || !t.rows || !t.rows->data) return rowIndex;
    auto entry = [&](std::uint32_t k, std::uint32_t word) -> std::uint32_t {
        const std::uint64_t byte = (std::uint64_t(position) + k) * 16 + word * 4;
        if (byte + 4 > t.rows->size) return 0;
        std::uint32_t v;
        std::memcpy(&v, t.rows->data + byte, 4);
        return v;
    };
    const std::uint32_t kind = entry(0, 0), parts = entry(0, 1);
    if (kind < 1 || kind > 5 || parts < 1 || parts > 10) return rowIndex;
    for (std::uint32_t p = parts; p-- > 0;) {
        const std::uint32_t first = 3 + 5 * p;
        const std::uint32_t layer = entry(first, 0) & 0xFFFFu;
        const V3 weights{shading::floatOf(entry(first, 1)), shading::floatOf(entry(first, 2)), shading::floatOf(entry(first, 3))};
        const float cover = shading::clamp01(shading::luminance(weights));
        if (u < cover) return layer;
        u = cover < 1 ? (u - cover) / (1 - cover) : 0.0f;
    }
    return rowIndex;
}

// Everything the integrator needs of a material at a hit.
struct Material {
    shading::Bsdf bsdf;
    V3 emission;                 // emitted radiance (front faces)
    bool emissive = false;
    bool sampledEmitter = false; // emitter sampling may pick this row's triangles
    bool glassShadow = false;    // with the -shadow kernels: passes light tinted by shadowColour
    V3 shadowColour;
    V3 diffuseFilter;            // render elements: albedo, reflection and refraction filters
    V3 reflectionFilter;
    V3 refractionFilter;
};

// The gradient of an emission: from the base radiance (v = 0) through the middle to the
// second colour (v = 1), piecewise linear with the middle at half way.
inline V3 emissionGradient(const MaterialRow& r, float v) {
    const float m = r.w[trace_layout::row::kGradientMiddle];
    v = shading::clamp01(v);
    float g;
    if (m > 0 && m < 1) g = v < m ? 0.5f * v / m : 0.5f + 0.5f * (v - m) / (1 - m);
    else g = v;
    return shading::lerp(r.v3(trace_layout::row::kEmission), r.v3(trace_layout::row::kEmissionSecond), g);
}

inline V3 rowEmission(const MaterialRow& r, const float uv[2]) {
    const std::uint32_t flags = r.u(trace_layout::row::kEmissionFlags);
    if (!(flags & trace_layout::kEmissive)) return {};
    if (flags & trace_layout::kEmissionGradient) return emissionGradient(r, uv[1]);
    return r.v3(trace_layout::row::kEmission);
}

// The coverage of a cut-out face at uv: the albedo texture's alpha (1 without a texture).
inline float cutoutAlpha(const MaterialTables& t, std::uint32_t rowIndex, const float uv[2]) {
    float rgba[4];
    if (!t.albedo(rowIndex, uv, -20.0f, rgba)) return 1.0f;
    return rgba[3];
}

// The material of a surface; `footprint` is log2 of the ray cone's width in texture space.
// A roughness map's value (0..1, or negative for none) moves the layer's roughness towards
// it by `mapWeight`.
inline Material decodeMaterial(const MaterialTables& t, const Surface& s, float footprint, float mappedRoughness = -1.0f,
                               float mapWeight = 1.0f) {
    namespace w = trace_layout::row;
    Material m;
    const MaterialRow r = t.row(s.row);
    const std::uint32_t word = s.layerWord;
    const std::uint32_t flags = r.u(w::kReflectionFlags) & 0x3FFu;

    // Emission.
    const std::uint32_t eflags = r.u(w::kEmissionFlags);
    if (!t.emissionExcluded && (eflags & trace_layout::kEmissive)) {
        m.emission = rowEmission(r, s.uv);
        m.emissive = !shading::isBlack(m.emission);
        m.sampledEmitter = !(eflags & trace_layout::kEmissionNotSampled);
    }

    // The base colour: the layer's albedo texture, else the face colour; float diffuse or a
    // diffuse map with the -diffuse kernels.
    V3 albedo;
    float rgba[4];
    if (t.albedo(s.row, s.uv, footprint, rgba)) albedo = V3{rgba[0], rgba[1], rgba[2]};
    else albedo = shading::rgba8SrgbToLinear(s.faceColour());
    if (t.floatDiffuse && (flags & trace_layout::kReflectionFloatDiffuse)) {
        albedo = r.v3(w::kDiffuseRed);
    } else if (t.floatDiffuse && (flags & trace_layout::kReflectionDiffuseMap)) {
        if (t.reflectionMap(r.u(w::kDiffuseGreen), s.uv, footprint, rgba)) albedo = V3{rgba[0], rgba[1], rgba[2]};
    }
    albedo = V3{shading::clamp01(albedo.x), shading::clamp01(albedo.y), shading::clamp01(albedo.z)};

    // Roughness of the layer.
    float roughness = trace_layout::kDefaultRoughness;
    if (s.row != 0) {
        const float h = t.header(s.row).roughness;
        if (h >= 0.04f && h <= 1.0f) roughness = h;
        if (mappedRoughness >= 0) {
            roughness += mapWeight * (mappedRoughness - roughness);
            roughness = roughness < 0.04f ? 0.04f : roughness > 1.0f ? 1.0f : roughness;
        }
    }

    V3 tint = r.v3(w::kReflectionColour);
    if ((flags & trace_layout::kReflectionMapped) && !(flags & trace_layout::kReflectionFloatDiffuse)) {
        const std::uint32_t slice = r.u(w::kDiffuseRed);
        if (slice & 0x80000000u) {
            if (t.reflectionBitmap(slice & 0x7FFFFFFFu, s.uv, footprint, rgba)) tint = tint * V3{rgba[0], rgba[1], rgba[2]};
        } else if (t.reflectionMap(slice, s.uv, footprint, rgba)) {
            tint = tint * V3{rgba[0], rgba[1], rgba[2]};
        }
    }
    tint = V3{shading::clamp01(tint.x), shading::clamp01(tint.y), shading::clamp01(tint.z)};

    shading::Bsdf& b = m.bsdf;
    const bool glossy = (flags & trace_layout::kReflectionGlossy) && !(flags & trace_layout::kReflectionDeltaMirror);
    b.roughness = glossy ? roughness : 0.0f;
    b.alpha = glossy ? roughness * roughness : 0.0f;
    b.energy = glossy && (flags & trace_layout::kReflectionCompensated) ? t.energy : nullptr;

    if (word & trace_layout::kFaceGlass) {
        b.model = shading::kModelGlass;
        b.tint = tint;
        b.transmission = r.v3(w::kTransmission);
        const float ior = r.w[w::kIor];
        b.eta = ior >= 1.0f && ior <= 100.0f ? ior : 1.33f;
        b.alpha = 0;
        b.energy = nullptr;
        m.refractionFilter = b.transmission;
        m.reflectionFilter = tint;
        if (r.u(w::kShadowFlag) == 1) {
            m.glassShadow = true;
            m.shadowColour = r.v3(w::kShadowColour);
        }
        return m;
    }
    if (word & trace_layout::kFaceMetal) {
        b.model = shading::kModelConductor;
        b.tint = albedo * tint;  // F0
        m.reflectionFilter = b.tint;
        return m;
    }
    if ((word & trace_layout::kFacePureDiffuse) || !(flags & trace_layout::kReflectionOn)) {
        b.model = shading::kModelDiffuse;
        b.diffuse = albedo;
        m.diffuseFilter = albedo;
        return m;
    }
    b.model = shading::kModelLayered;
    b.diffuse = albedo;
    b.tint = tint;
    if (flags & trace_layout::kReflectionFresnel) {
        const float ior = (flags & trace_layout::kReflectionOpticsIor) ? r.w[w::kIor] : r.w[w::kReflectionIor];
        b.eta = ior > 1.0001f && ior <= 100.0f ? ior : 1.0001f;
    } else {
        b.eta = 0;
    }
    m.diffuseFilter = albedo;
    m.reflectionFilter = tint;
    return m;
}

}  // namespace path
