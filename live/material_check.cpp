/*
 * Decides whether a batch of material edits may be applied, reading the live tables and changing
 * nothing. The batch check first proves that a layer is in range and unique, which makes the later
 * table reads by layer valid, and then tests each requested property against the layer's flag
 * words. The first refusal leaves as an exception. The lenient functions wrap such a check: they
 * try the whole list and, if it is refused, go edit by edit and keep those that pass.
 */
#include "live/material_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kRowWords = 28;

// Does no range check, so the layer must already be known to be inside the table. Word 24 of layer
// 2 is at 2 * 28 + 24 = 80.
std::uint32_t rowWord(const LiveMaterialCheckTables& t, std::uint32_t layer, std::size_t word) {
    return t.words[static_cast<std::size_t>(layer) * kRowWords + word];
}

// The error_code overload makes a failed lookup answer false, so the caller reports it as a
// missing map and no filesystem exception escapes.
bool plainFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void requireMap(std::uint32_t layer, const std::filesystem::path& path) {
    if (!plainFile(path)) throwLayerEditError(layer, "map file not found: " + path.string());
}

bool editableArrayFormat(std::uint32_t format) {
    return format == 27 || format == 28 || format == 70 || format == 72 || format == 76 || format == 78;
}

// Turning metal off needs only faces that agree on their flags. Turning it on also needs a layer
// without the mirror, glass and pure-diffuse bits.
void checkMetal(const LiveMaterialCheckTables& t, std::uint32_t layer, bool metal) {
    if (t.layerFaceRuns[layer].empty()) throwLayerEditError(layer, "no faces use this layer");
    if (t.layerMixed[layer]) throwLayerEditError(layer, "faces disagree on material flags; metalness needs Update Scene");
    if (!metal) return;
    if (rowWord(t, layer, 24) & 0x40u) throwLayerEditError(layer, "a delta mirror cannot become metal live");
    // The mask 3 << 27 covers bits 27 and 28 together.
    if (t.layerFaceWord[layer] & (3u << 27)) throwLayerEditError(layer, "glass or pure-diffuse faces cannot become metal live");
}

}  // namespace

void throwLayerEditError(std::uint32_t layer, const std::string& reason) {
    throw std::runtime_error("Material layer " + std::to_string(layer) + ": " + reason);
}

LiveMetalness resolveLiveMetalness(const LiveMaterialCheckTables& t, std::uint32_t layer, float value) {
    return decideLiveMetalness(t.words, t.layerFaceWord, layer, value, t.isValidRecordIndex);
}

void checkLiveMaterialEdits(std::span<const LiveMaterialEdit> edits, const LiveMaterialCheckTables* tables) {
    if (edits.empty()) return;
    if (!tables) throw std::runtime_error("Live material edits are not available for this scene");
    const LiveMaterialCheckTables& t = *tables;
    const std::size_t rows = t.words.size() / kRowWords;
    std::set<std::uint32_t> seen;
    std::uint64_t poolRecords = 0;  // new emission records this batch takes
    for (const LiveMaterialEdit& e : edits) {
        const std::uint32_t layer = e.layer;
        // Guards every per-layer read below. Each layer owns four parameter words, so layer 5
        // needs at least 24. The insert comes last and refuses a second edit of the same layer, so
        // one batch holds at most one edit per layer.
        if (layer == 0 || layer >= rows || (static_cast<std::size_t>(layer) + 1) * 4 > t.layerParamWords ||
            layer >= t.layerFaceWord.size() || layer >= t.layerFaceRuns.size() || layer >= t.layerMixed.size() ||
            layer >= t.layerUsed.size() || !seen.insert(layer).second)
            throw std::runtime_error("Live material edit names an unknown or duplicate layer " + std::to_string(layer));
        const bool live = t.liveLayers.count(layer) != 0;
        const bool throughRecords = !live && t.colourThroughRecords && t.colourThroughRecords(layer);
        const std::uint32_t faceWord = t.layerFaceWord[layer], lobe = rowWord(t, layer, 24), flags = rowWord(t, layer, 7);

        // Colour and map edits take one of three routes: a live layer, a layer coloured through
        // records, or a slice of the diffuse texture array. The format and slice limits matter
        // only for the last one.
        if (e.color || e.map) {
            if (faceWord & (1u << 30)) throwLayerEditError(layer, "base colour of an alpha-cutout material needs Update Scene");
            if (live) {
                // Without live map support the file is not looked up for a live layer.
                if (e.map && t.liveMapsAvailable) requireMap(layer, *e.map);
            } else if (throughRecords) {
                if (e.map) requireMap(layer, *e.map);
            } else {
                if (!(lobe & 0x80u) && !editableArrayFormat(t.arrayFormat))
                    throwLayerEditError(layer, "diffuse texture format cannot be edited live");
                // Slices count from layer 1, which uses slice 0. With a capacity of 8, layers 1 to
                // 8 pass and layer 9 is refused.
                if (layer - 1 >= t.sliceCapacity) throwLayerEditError(layer, "layer has no diffuse texture slice");
                if (e.map) requireMap(layer, *e.map);
            }
        }
        if (e.metal) checkMetal(t, layer, *e.metal);
        if (e.metalness) {
            const LiveMetalness decided = resolveLiveMetalness(t, layer, *e.metalness);
            // The metal rules apply when the value would flip bit 29 or the result is metal. A
            // layer that is not metal and stays so skips them, even if it has no faces.
            if (decided.metal != (((faceWord >> 29) & 1u) != 0) || decided.metal) checkMetal(t, layer, decided.metal);
        }
        if (!live) {
            if (e.transmission && !(faceWord & (1u << 28)))
                throwLayerEditError(layer, "transmission applies to glass layers only; refraction on an opaque material needs Update Scene");
            if (e.reflection && !(lobe & 1u)) throwLayerEditError(layer, "reflection colour needs a source-reflection layer");
        }
        // A layer whose row already has flag bit 0 set needs none of these tests, because they
        // concern layers that are not emissive yet.
        if (e.emission && !(flags & 1u)) {
            if (faceWord & (1u << 28)) throwLayerEditError(layer, "emission on glass needs Update Scene");
            const std::uint32_t record = lobe >> 10;
            if (record > 0) {
                // Record r starts at word 4 * r and 64 words from there must lie in the table, so
                // record 100 needs at least 464 words. This test also keeps the read on the next
                // line in range.
                if (4ull * record + 64 > t.words.size()) throwLayerEditError(layer, "emission record out of range");
                if (!(t.words[4ull * record] & 0x1000u) && !(t.isValidRecordIndex && t.isValidRecordIndex(record)))
                    throwLayerEditError(layer, "emission on a non-emissive material needs Update Scene");
            } else if (std::max({e.emission->x, e.emission->y, e.emission->z}) > 0.0f) {
                // Every new record of the batch comes from the same pool.
                ++poolRecords;
                // Each new record takes 64 words. With next at 1000 and end at 1128, two new
                // records fit exactly and a third is refused. Emission without a positive
                // component takes none.
                if (t.recordPoolNext + 64 * poolRecords > t.recordPoolEnd)
                    throwLayerEditError(layer, "emission on a non-emissive material needs Update Scene");
            }
        }
        if (e.emission && (flags & (1u << 4))) throwLayerEditError(layer, "gradient emission cannot be edited live");
        if (e.opacity) {
            // The finite test is needed for NaN, which compares false against both bounds and
            // would pass them.
            if (!std::isfinite(*e.opacity) || *e.opacity < 0.0f || *e.opacity > 1.0f)
                throwLayerEditError(layer, "opacity must be 0..1");
            if (!t.layerUsed[layer]) throwLayerEditError(layer, "no faces used this layer");
            if (faceWord & (1u << 28)) throwLayerEditError(layer, "glass opacity needs Update Scene (use transmission)");
            if (flags & 1u) throwLayerEditError(layer, "emissive opacity needs Update Scene");
        }
    }
}

std::vector<LiveMaterialEdit> applyMaterialEditsLeniently(
    const std::function<void(std::span<const LiveMaterialEdit>)>& check, std::span<const LiveMaterialEdit> edits,
    std::vector<std::string>* refused, bool strict) {
    std::vector<LiveMaterialEdit> all(edits.begin(), edits.end());
    if (strict || edits.empty()) return all;
    try {
        // The usual case costs a single check; the loop below runs only after a refusal.
        check(edits);
        return all;
    } catch (const std::exception&) {
    }
    std::vector<LiveMaterialEdit> passed;
    for (const LiveMaterialEdit& e : edits) {
        try {
            check(std::span<const LiveMaterialEdit>(&e, 1));
            passed.push_back(e);
        } catch (const std::exception& error) {
            if (refused) refused->push_back(error.what());
        }
    }
    return passed;
}

std::vector<LiveMaterialEdit> applyMaterialEditsLeniently(
    const std::function<void(std::span<const LiveMaterialEdit>)>& check, std::span<const LiveMaterialEdit> edits,
    std::vector<std::string>* refused) {
    // The environment is read once, at the first call, so changing the variable later has no
    // effect in the running process.
    static const bool strict = [] {
        const char* value = std::getenv("HALCYTE_FRAME_MATERIALS_STRICT");
        return value && std::strlen(value) <= 7 && value[0] == '1';
    }();
    return applyMaterialEditsLeniently(check, edits, refused, strict);
}
