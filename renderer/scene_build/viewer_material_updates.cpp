/*
 * Works out where viewer material rows begin and edits the CPU-side word tables and override lists
 * that refer to them. A material row is 28 words here, so a layer number times 28 is the row's
 * first word. The functions share no state and take everything as arguments. The two that return
 * bool let a caller tell a repeated input from a changed one.
 */
#include "renderer/scene_build/viewer_material_updates.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

std::uint64_t viewerLayerBaseOf(std::uint64_t materialWords, std::uint64_t parameterLayers) {
    // Rounding up keeps viewer rows clear of a partly filled last row: 57 words give (57 + 27) /
    // 28 = 3, so layer 3 is the first free one.
    return std::max<std::uint64_t>((materialWords + 27) / 28, parameterLayers);
}

std::uint32_t packedLayerBits(const ViewerMaterialLayer& layer, std::uint32_t sourceWord) {
    return viewerMaterialFlags(layer, sourceWord, layer.baseLayer != 0);
}

bool sameViewerMaterials(std::span<const ViewerMaterialLayer> a, std::span<const ViewerMaterialLayer> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const ViewerMaterialLayer &x = a[i], &y = b[i];
        // Values are compared rather than bytes, so 0.0 matches -0.0 and struct padding plays no
        // part.
        if (x.baseLayer != y.baseLayer || x.kind != y.kind || !(x.colour[0] == y.colour[0]) ||
            !(x.colour[1] == y.colour[1]) || !(x.colour[2] == y.colour[2]) || !(x.roughness == y.roughness) ||
            !(x.ior == y.ior))
            return false;
    }
    return true;
}

std::vector<MaterialOverride> mergeViewerMaterialColours(std::span<const MaterialOverride> overrides,
                                                         std::span<const ViewerMaterialLayer> layers,
                                                         std::uint32_t baseLayer) {
    std::vector<MaterialOverride> out(overrides.begin(), overrides.end());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].kind == 2) continue;
        const std::uint32_t layer = baseLayer + static_cast<std::uint32_t>(i);
        const Vec3f colour{layers[i].colour[0], layers[i].colour[1], layers[i].colour[2]};
        auto found = std::find_if(out.begin(), out.end(), [&](const MaterialOverride& o) { return o.layer == layer; });
        if (found != out.end()) {
            // A colour the override already carries wins, and only the first override found for
            // the layer is looked at.
            if (!found->baseColor) found->baseColor = colour;
        } else {
            MaterialOverride o;
            o.layer = layer;
            o.baseColor = colour;
            out.push_back(o);
        }
    }
    return out;
}

// For example 0x00FF0001 has bit 17 set and becomes 0x007E0000, while 0x0001FFFF lacks it and
// becomes 0.
std::uint32_t clayKeepWord(std::uint32_t word) { return (word & 0x20000u) ? word & 0xFE7E0000u : 0u; }

bool writeProgressiveEmitters(std::span<const ProgressiveEmitter> records, std::span<std::vector<std::uint32_t>*> tables) {
    for (const ProgressiveEmitter& r : records)
        for (const std::vector<std::uint32_t>* table : tables)
            if (table && (r.layer < 2 || table->size() < 28ull * r.layer + 8))
                throw std::runtime_error("Progressive emitter outside the preview's slots");
    bool changed = false;
    for (std::vector<std::uint32_t>* table : tables) {
        if (!table) continue;
        for (const ProgressiveEmitter& r : records)
            for (int k = 0; k < 4; ++k) {
                std::uint32_t& word = (*table)[28ull * r.layer + 4 + k];
                // A NaN counts as a change on every call, and the bits are stored even when the
                // values compare equal.
                if (!(std::bit_cast<float>(word) == r.values[k])) changed = true;
                word = std::bit_cast<std::uint32_t>(r.values[k]);
            }
    }
    return changed;
}
