#pragma once
// A material row (28 words), the face's layer word and the layer's textures turned into
// the BSDF, the emission and the shadow colour the path tracer uses at a hit. The mapping
// of every word and flag is in docs/SHADING.md. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "kernels/path/bitmap_records.h"
#include "kernels/path/bsdf_record.h"
#include "kernels/path/detail_maps.h"
#include "kernels/path/interior_atlas.h"
#include "kernels/path/layer_colour.h"
#include "kernels/path/lobe_roughness.h"
#include "kernels/path/material_tables.h"
#include "kernels/path/record_lookups.h"
#include "kernels/path/surface.h"
#include "kernels/path/texture_graph.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/bsdf.h"
#include "kernels/shading/coat_averages.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

// Everything the integrator needs of a material at a hit.
struct Material {
    shading::Bsdf bsdf;
    V3 emission;                 // emitted radiance (front faces)
    bool emissive = false;
    bool sampledEmitter = false; // emitter sampling may pick this row's triangles
    bool glassShadow = false;    // with the -shadow kernels: passes light tinted by shadowColour
    V3 shadowColour;
    V3 absorption;               // glass: per scene unit along the path inside it
    float anisotropyRotation = 0; // radians from the direction of increasing u (anisotropic BSDFs)
    V3 translucency;             // thin translucency: the diffuse part's share that crosses the face
    bool diffuseOnly = false;    // a vertex on its far side: the glossy lobes stay on the near one
    WaterWaves waves;            // water: the waves that tilt the shading normal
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

// Interior maps: the face shows a grid of rooms behind windows, each lit or dark, each
// drawn as a room seen straight on (the same from every direction, so that light sampling
// and scattered rays see one emitter). The radiance at uv; with a room atlas its picture
// multiplies the lit room's.
inline V3 interiorRadiance(const MaterialTables& t, const MaterialRow& r, const float uv[2]) {
    namespace w = trace_layout::row;
    const V3 base = r.v3(w::kEmission);
    const bool params = r.u(w::kEmissionFlags) & trace_layout::kEmissionInteriorParameters;
    auto whole = [](float v, float lo, float hi) { return v >= lo ? (v <= hi ? std::floor(v) : hi) : lo; };
    const float nx = params ? whole(r.w[w::kInteriorRoomsU], 1, 64) : 4.0f;
    const float ny = params ? whole(r.w[w::kInteriorRoomsV], 1, 64) : 4.0f;
    const float depth = params && r.w[w::kInteriorDepth] >= 0.05f && r.w[w::kInteriorDepth] <= 10 ? r.w[w::kInteriorDepth] : 1.0f;
    const float share = params ? shading::clamp01(r.w[w::kInteriorLitShare]) : 0.5f;
    const std::uint32_t seed = params ? static_cast<std::uint32_t>(whole(r.w[w::kInteriorSeed], 0, 65535)) : 0u;
    const float su = uv[0] * nx, sv = uv[1] * ny;
    if (!std::isfinite(su) || !std::isfinite(sv)) return base * 0.0f;
    const float cu = std::floor(su), cv = std::floor(sv);
    // The room's light: a hash of its cell and the seed against the lit share.
    const std::uint32_t h = roomHash(cu, cv, seed);
    if (static_cast<float>(h >> 8) * (1.0f / 16777216.0f) >= share) return base * 0.0f;
    // The back wall is the middle square of half-width 1 / (2 (1 + depth)) of the window;
    // side walls, floor (towards v = 0) and ceiling fill the frame around it.
    const float x = su - cu - 0.5f, y = sv - cv - 0.5f;
    const float back = 0.5f / (1 + depth);
    float wall;
    if (std::fabs(x) <= back && std::fabs(y) <= back) wall = 1.0f;
    else if (std::fabs(x) >= std::fabs(y)) wall = 0.6f;
    else wall = y < 0 ? 0.35f : 0.8f;
    V3 picture;
    if (params && interiorAtlasColour(t, r, su, sv, h, picture)) return base * wall * picture;
    return base * wall;
}

// (Inlined: a colour returned from a call is stored in two pieces and read back across them.)
__attribute__((always_inline)) inline V3 rowEmission(const MaterialTables& t, const MaterialRow& r, const float uv[2]) {
    const std::uint32_t flags = r.u(trace_layout::row::kEmissionFlags);
    if (!(flags & trace_layout::kEmissive)) return {};
    if (flags & trace_layout::kEmissionGradient) return emissionGradient(r, uv[1]);
    if (flags & trace_layout::kEmissionInterior) return interiorRadiance(t, r, uv);
    return r.v3(trace_layout::row::kEmission);
}

// The coverage of a cut-out face at uv: its material record's opacity map, else the alpha of
// its base colour, the bitmap of its material record ("-hmr" kernels) or else the albedo
// texture (1 without either).
inline float cutoutAlpha(const MaterialTables& t, std::uint32_t rowIndex, const float uv[2]) {
    float rgba[4];
    if (t.records.active() && recordOpacity(t, rowIndex, uv, rgba[3])) return rgba[3];
    if (!t.recordBaseColour(rowIndex, uv, -20.0f, rgba) && !t.albedo(rowIndex, uv, -20.0f, rgba)) return 1.0f;
    return rgba[3];
}

// The emission of a material: the row's own, else its BSDF record's (`recordEmits`,
// `recordEmission`) when it has one; either times the material record's self-illumination map.
inline void setEmission(Material& m, const MaterialTables& t, std::uint32_t rowIndex, const MaterialRow& r,
                        const float uv[2], bool recordEmits, V3 recordEmission) {
    const std::uint32_t eflags = r.u(trace_layout::row::kEmissionFlags);
    if (!t.emissionExcluded && (eflags & trace_layout::kEmissive)) {
        m.emission = rowEmission(t, r, uv);
        if (t.records.emissionMaps) m.emission = m.emission * recordEmissionFactor(t, rowIndex, uv);
        m.emissive = !shading::isBlack(m.emission);
        m.sampledEmitter = !(eflags & trace_layout::kEmissionNotSampled);
    } else if (!t.emissionExcluded && !(eflags & trace_layout::kEmissive) && recordEmits) {
        // A row without emission of its own may emit through its record; the emitter table
        // holds emissive rows only, so light sampling never picks such a face.
        m.emission = recordEmission;
        if (t.records.emissionMaps) m.emission = m.emission * recordEmissionFactor(t, rowIndex, uv);
        m.emissive = !shading::isBlack(m.emission);
        m.sampledEmitter = false;
    }
}

// The emission of a surface's material alone, as decodeMaterial gives it, for a vertex
// that scatters no further: no textures are read and the BSDF stays the default.
inline Material decodeEmission(const MaterialTables& t, const Surface& s) {
    Material m;
    if (t.emissionExcluded) return m;
    const MaterialRow& r = t.rowAt(s.row);
    // The record is read only where the row has no emission of its own to give.
    V3 emission{};
    const bool recordEmits = !(r.u(trace_layout::row::kEmissionFlags) & trace_layout::kEmissive) && s.row != 0 &&
                             readRecordEmission(t, r, emission);
    setEmission(m, t, s.row, r, s.uv, recordEmits, emission);
    return m;
}

// The material of a surface; `footprint` is log2 of the ray cone's width in texture space.
// A roughness map's value (0..1, or negative for none) moves the layer's roughness towards
// it by `mapWeight`. `layerOnly`, when given, tells whether the material read nothing of
// the hit but its row, layer word, footprint and mapped roughness (MaterialMemo keeps those).
// `coats`, when given, keeps the averages of the rough coats worked out so far.
inline Material decodeMaterial(const MaterialTables& t, const Surface& s, float footprint, float mappedRoughness = -1.0f,
                               float mapWeight = 1.0f, bool* layerOnly = nullptr, shading::CoatAverages* coats = nullptr) {
    namespace w = trace_layout::row;
    Material m;
    const MaterialRow& r = t.rowAt(s.row);
    const std::uint32_t word = s.layerWord;
    const std::uint32_t flags = r.u(w::kReflectionFlags) & 0x3FFu;
    // The row's BSDF record where it points at one; else the record's defaults, which only
    // the emission and roughness handed on below read (a constant: a record is larger than
    // the material, and setting one up at every hit of a row without one is wasted).
    static constexpr BsdfRecord kNoRecord{};
    std::optional<BsdfRecord> found;
    const bool hasRecord =
        s.row != 0 && (r.u(w::kReflectionFlags) >> 10) != 0 && readBsdfRecord(t, r, s.uv, footprint, found.emplace());
    const BsdfRecord& rec = hasRecord ? *found : kNoRecord;
    namespace rb = bsdf_record;
    // Emission with a gradient or interior rooms, record maps and the record bitmaps all
    // read the hit's coordinates.
    const std::uint32_t eflags = r.u(w::kEmissionFlags);
    bool local = (hasRecord && (rec.flags & rb::kLobeMaps)) || t.records.active() ||
                 ((eflags & trace_layout::kEmissive) && (eflags & (trace_layout::kEmissionGradient | trace_layout::kEmissionInterior)));

    setEmission(m, t, s.row, r, s.uv, hasRecord && (rec.flags & rb::kEmissive), rec.emission);

    // The base colour: the bitmap of the row's material record ("-hmr" kernels), else the
    // layer's albedo texture, else the face colour; float diffuse or a diffuse map with the
    // -diffuse kernels.
    V3 albedo;
    float rgba[4];
    bool anywhere = false;
    const bool triplanar = triplanarRow(r, s.row);
    if (triplanar) local = true;
    if ((triplanar ? triplanarAlbedo(t, r, s, footprint, rgba, true) : t.recordBaseColour(s.row, s.uv, footprint, rgba)) ||
        triplanarAlbedo(t, r, s, footprint, rgba) || t.albedo(s.row, s.uv, footprint, rgba, &anywhere))
        albedo = V3{rgba[0], rgba[1], rgba[2]};
    else albedo = shading::rgba8SrgbToLinear(s.faceColour());
    if (!anywhere) local = true;
    if (t.floatDiffuse && (flags & trace_layout::kReflectionFloatDiffuse)) {
        albedo = r.v3(w::kDiffuseRed);
    } else if (t.floatDiffuse && (flags & trace_layout::kReflectionDiffuseMap)) {
        local = true;
        if (t.reflectionMap(r.u(w::kDiffuseGreen), s.uv, footprint, rgba)) albedo = V3{rgba[0], rgba[1], rgba[2]};
    }
    // Instance tint and vertex colour (texture graph) act on whatever gave the colour.
    if (graphReadsHit(r, s.row)) {
        local = true;
        albedo = graphBaseColour(r, s, albedo);
    }
    if (layerOnly) *layerOnly = !local;
    albedo = layerBaseColour(t, s.row, albedo);
    albedo = V3{shading::clamp01(albedo.x), shading::clamp01(albedo.y), shading::clamp01(albedo.z)};
    if (hasRecord) albedo *= rec.baseColour;
    DetailWords detail;
    if (hasRecord && (rec.flags & detail_map::kFlag) && readDetailWords(t, s.row, detail)) {
        if (layerOnly) *layerOnly = false;
        albedo = detailBaseColour(t, detail, s.uv, footprint, albedo);
    }

    // Roughness of the layer (a record's below 0.04 makes the reflection smooth).
    float roughness = trace_layout::kDefaultRoughness;
    if (s.row != 0) {
        const MaterialTables::Header h = t.header(s.row);
        roughness = lobeRoughness(s.row, h.flags, h.roughness, hasRecord && (rec.flags & rb::kBase), rec.roughness);
        if (mappedRoughness >= 0 && roughness >= 0.04f) {
            roughness += mapWeight * (mappedRoughness - roughness);
            roughness = roughness < 0.04f ? 0.04f : roughness > 1.0f ? 1.0f : roughness;
        }
    }

    const bool recordSpecular = hasRecord && (rec.flags & rb::kSpecular);
    const V3 rowTint = r.v3(w::kReflectionColour);
    V3 tint = recordSpecular ? rec.specularColour * rec.specularWeight : rowTint;
    if ((flags & trace_layout::kReflectionMapped) && !(flags & trace_layout::kReflectionFloatDiffuse)) {
        if (layerOnly) *layerOnly = false;
        const std::uint32_t slice = r.u(w::kDiffuseRed);
        if (slice & 0x80000000u) {
            if (reflectionBitmapColour(t, slice & 0x7FFFFFFFu, s, footprint, rgba)) tint = tint * V3{rgba[0], rgba[1], rgba[2]};
        } else if (t.reflectionMap(slice, s.uv, footprint, rgba)) {
            tint = tint * V3{rgba[0], rgba[1], rgba[2]};
        }
    }
    RecordLobeMaps lobes;  // the material record's reflection, refraction and metalness maps
    if (t.records.active()) {
        lobes = recordLobeMaps(t, s.row, s.uv, footprint);
        tint = tint * lobes.reflection;
    }
    tint = V3{shading::clamp01(tint.x), shading::clamp01(tint.y), shading::clamp01(tint.z)};

    shading::Bsdf& b = m.bsdf;
    const LobeGloss gloss = lobeGloss(flags, hasRecord && (rec.flags & (rb::kBase | rb::kSpecular | rb::kPartialMetal)),
                                      (word & trace_layout::kFaceMetal) != 0 && !(word & trace_layout::kFaceGlass), roughness);
    const bool glossy = gloss.glossy, compensated = gloss.compensated;
    b.roughness = glossy ? roughness : 0.0f;
    b.alpha = glossy ? roughness * roughness : 0.0f;
    b.energy = glossy && compensated ? t.energy : nullptr;
    if (hasRecord) {
        b.edge = rec.edge;
        if (!(word & trace_layout::kFaceGlass) && rec.coat > 0) {
            b.coat = rec.coat;
            b.coatEta = rec.coatIor;
            b.coatColour = rec.coatColour;
            b.coatAlpha = rec.coatRoughness >= 0.04f ? rec.coatRoughness * rec.coatRoughness : 0.0f;
            if (rec.coatFitted) {
                b.coatFitted = true;
                for (int k = 0; k < 4; ++k) b.coatFit[k] = rec.coatFit[k];
            }
            if (coats) coats->prepare(b);
            else b.prepareCoat();
        }
        // The sheen's glossiness 0..1 spans its roughness 1..0.25.
        if (!(word & trace_layout::kFaceGlass) && !shading::isBlack(rec.sheen))
            b.sheen.set(rec.sheen, 1 - 0.75f * rec.sheenGlossiness);
    }

    if (word & trace_layout::kFaceGlass) {
        b.model = shading::kModelGlass;
        b.tint = tint;
        b.transmission = r.v3(w::kTransmission);
        if (t.records.active()) b.transmission = b.transmission * lobes.refraction;
        const float ior = r.w[w::kIor];
        b.eta = ior >= 1.0f && ior <= 100.0f ? ior : 1.33f;
        b.alpha = 0;
        if (hasRecord && rec.glassRoughness >= 0.04f) {
            b.roughness = rec.glassRoughness;
            b.alpha = rec.glassRoughness * rec.glassRoughness;
        }
        b.energy = nullptr;
        if (hasRecord) m.absorption = rec.absorption;
        if (hasRecord && rec.water) {
            // Water's block holds its absorption and its waves.
            m.absorption = rec.waterBlock.absorption;
            m.waves = rec.waterBlock.waves;
        }
        m.refractionFilter = b.transmission;
        m.reflectionFilter = tint;
        if (r.u(w::kShadowFlag) == 1) {
            m.glassShadow = true;
            m.shadowColour = r.v3(w::kShadowColour);
        }
        return m;
    }
    if (hasRecord) m.translucency = rec.translucency;
    if (hasRecord && rec.anisotropy != 0 && b.alpha > 0) {
        const shading::AnisotropicAlpha a = shading::anisotropicAlpha(b.alpha, rec.anisotropy);
        b.alphaX = a.x;
        b.alphaY = a.y;
        m.anisotropyRotation = rec.anisotropyRotation;
    }
    const float metalness = lobes.metalness >= 0 ? lobes.metalness : hasRecord ? rec.metalness : 0.0f;
    if ((word & trace_layout::kFaceMetal) || metalness >= 1.0f) {
        b.model = shading::kModelConductor;
        b.tint = albedo * tint;  // F0
        m.reflectionFilter = b.tint;
        return m;
    }
    const bool layer = (flags & trace_layout::kReflectionOn) || recordSpecular;
    if (metalness > 0 && !(word & trace_layout::kFacePureDiffuse)) {
        // Part metal: the metal share reflects F0 = albedo x reflection colour under the
        // same GGX lobe as the layer (none without a layer).
        b.metalness = metalness;
        b.metalF0 = albedo * tint;
        if (!layer) tint = V3{};
    } else if ((word & trace_layout::kFacePureDiffuse) || !layer) {
        b.model = shading::kModelDiffuse;
        b.diffuse = albedo;
        m.diffuseFilter = albedo;
        return m;
    }
    b.model = shading::kModelLayered;
    b.diffuse = albedo;
    b.tint = tint;
    if (recordSpecular) {
        b.eta = rec.specularIor;
    } else if (!layer) {
        b.eta = 0;
    } else if (flags & trace_layout::kReflectionFresnel) {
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
