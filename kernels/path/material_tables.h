#pragma once
// The material rows table (28 words per row, then the extension words) and the textures a
// material reads: albedo arrays, reflection maps, reflection bitmaps (their records in
// bitmap_records.h), the meshes' second UV sets, and the bitmaps the material records name
// for the "-hmr" kernels. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/material_records.h"
#include "kernels/path/second_uvs.h"
#include "kernels/path/texture_residency.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/ggx_energy.h"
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
    TextureResidency streaming;              // residency and feedback of streamed arrays
    BitmapResidency service;                 // residency, mean and feedback of served bitmaps
    RecordTables records;                    // the material records ("-hmr" kernels only)
    SecondUvs secondUvs;                     // the meshes' second UV sets (reflection-bitmap records)
    bool floatDiffuse = false;               // the "-diffuse" kernels read words 25-27
    bool emissionExcluded = false;
    std::uint32_t clay = 0;                  // the frame's clay word (kernels/path/clay.h), 0 while off

    MaterialRow row(std::uint32_t index) const {
        MaterialRow r{};
        if (rows && rows->data && (std::uint64_t(index) + 1) * trace_layout::kRowWords * 4 <= rows->size)
            std::memcpy(r.w, rows->data + std::uint64_t(index) * trace_layout::kRowWords * 4, sizeof r.w);
        return r;
    }
    // The same row read in place, without the copy (a zero row outside the table).
    const MaterialRow& rowAt(std::uint32_t index) const {
        static constexpr MaterialRow kNone{};
        if (rows && rows->data && (std::uint64_t(index) + 1) * trace_layout::kRowWords * 4 <= rows->size)
            return *reinterpret_cast<const MaterialRow*>(rows->data + std::uint64_t(index) * trace_layout::kRowWords * 4);
        return kNone;
    }
    struct Header {
        std::uint32_t flags, chunk;
        float bump, roughness;
    };
    Header header(std::uint32_t layer) const { return sgpu_kernel::load<Header>(layerHeaders, layer); }
    // Asks the cache for a row and its layer header, read a little later. (Always inlined:
    // a call to a function that only prefetches counts as pure and is dropped.)
    __attribute__((always_inline)) void prefetchRow(std::uint32_t index) const {
        if (!rows || !rows->data || (std::uint64_t(index) + 1) * trace_layout::kRowWords * 4 > rows->size) return;
        const std::uint8_t* p = rows->data + std::uint64_t(index) * trace_layout::kRowWords * 4;
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + trace_layout::kRowWords * 4 - 1);
        if (layerHeaders && layerHeaders->data && (std::uint64_t(index) + 1) * sizeof(Header) <= layerHeaders->size)
            __builtin_prefetch(layerHeaders->data + std::uint64_t(index) * sizeof(Header));
    }

    static bool usableView(const SgpuView* v) { return sampledView(v); }

    // The albedo texel of layer `row` (row j uses albedo layer j - 1), or false when the
    // layer has no texture to read. `anywhere`, when given, tells whether the texel is the
    // same wherever the hit lies (a layer of one colour, not streamed).
    bool albedo(std::uint32_t rowIndex, const float uv[2], float lod, float rgba[4], bool* anywhere = nullptr) const {
        if (rowIndex == 0 || !albedoArrays) return false;
        const std::uint32_t layer = rowIndex - 1;
        const std::uint32_t array = layer >> 11, slice = layer & 2047u;
        if (array >= albedoViews) return false;
        const SgpuView* view = &albedoArrays[array];
        if (!usableView(view) || slice >= view->arraySize) return false;
        const float l = streaming.clampLevel(rowIndex, TextureResidency::kAlbedo, lodFor(view, lod));
        // A layer of one colour is not read where the sample lies: the same bits, no texels.
        if ((header(rowIndex).flags & trace_layout::kLayerUniformAlbedo) &&
            sgpu_kernel::sampleUniform(view, sampler, slice, l, rgba)) {
            if (anywhere) *anywhere = !streaming.active();
            return true;
        }
        sgpu_kernel::sampleLevel(view, sampler, uv[0], uv[1], slice, l, rgba);
        return true;
    }
    // A reflection-map texel (1-based slice), or false.
    bool reflectionMap(std::uint32_t slice, const float uv[2], float lod, float rgba[4]) const {
        if (slice == 0 || !usableView(reflectionMaps) || slice > reflectionMaps->arraySize) return false;
        sgpu_kernel::sampleLevel(reflectionMaps, sampler, uv[0], uv[1], slice - 1, lodFor(reflectionMaps, lod), rgba);
        return true;
    }
    // The colour of the bitmap of row `rowIndex`'s base-colour slot in the material records,
    // or false when the row names none or it has nothing to show.
    bool recordBaseColour(std::uint32_t rowIndex, const float uv[2], float lod, float rgba[4]) const {
        return recordMap(rowIndex, RecordTables::kBaseColour, uv, lod, rgba);
    }
    // The texel of the bitmap that row `rowIndex`'s record names for `map`, or false.
    bool recordMap(std::uint32_t rowIndex, std::uint32_t map, const float uv[2], float lod, float rgba[4]) const {
        if (!records.active()) return false;
        const std::uint32_t index = records.mapBitmap(rowIndex, map);
        return index != RecordTables::kNone && bitmap(index, uv, lod, rgba);
    }
    // Bitmap `index` at uv, or false. One-channel bitmaps are grey. A served bitmap
    // (handle = index + 1) is sampled no finer than its resident mip and asks for the level
    // it wanted; with nothing resident it shows its mean colour when it has one.
    bool bitmap(std::uint32_t index, const float uv[2], float lod, float rgba[4]) const {
        if (!bitmaps || index >= bitmapViews) return false;
        const SgpuView* view = &bitmaps[index];
        float level = 0;
        if (service.active()) {
            const std::uint32_t word = service.word(index + 1);
            const bool resident = (word & 0xFu) != BitmapResidency::kNothingResident && usableView(view);
            if (!resident) return service.meanColour(index + 1, word, rgba);
            level = service.clampLevel(index + 1, word, lodFor(view, lod));
        } else {
            if (!usableView(view)) return false;
            level = lodFor(view, lod);
        }
        sgpu_kernel::sampleLevel(view, sampler, uv[0], uv[1], 0, level, rgba);
        if (greyView(view)) rgba[1] = rgba[2] = rgba[0];
        return true;
    }
    // One-channel bitmaps (one or two bytes a texel, or BC4 blocks) are grey.
    static bool greyView(const SgpuView* v) {
        return v->stride < 4 || (v->format >= sgpu_kernel::format::BC4_TYPELESS && v->format <= sgpu_kernel::format::BC4_SNORM);
    }
    // `lod` arrives as log2 of the footprint in texture space (1 = the whole texture).
    static float lodFor(const SgpuView* v, float lod) {
        const float l = lod + shading::log2Whole(v->width > v->height ? v->width : v->height);
        return std::isfinite(l) ? (l > 0 ? l : 0.0f) : 0.0f;
    }
};

}  // namespace path
