/*
 * Turns viewer materials into the packed words of an asset's tables and moves faces onto them. The
 * batch first collects the layers each mesh uses, then numbers the new layers past everything the
 * tables hold and builds a face word for each. Faces are rewritten from those words, and last the
 * rows, parameter entries and lobe records are appended under the same layer numbers. A face names
 * its layer in its low 16 bits, and a row names its record in word 24, so numbering and append
 * order must agree.
 */
#include "renderer/scene_build/viewer_material_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "kernels/path/trace_layout.h"
#include "renderer/scene_build/coat_fit.h"
#include "scene/asset.h"

namespace {

// Layer L has its row at word 28 * L and its parameter entry at word 4 * L, so both tables must
// stay free of gaps.
constexpr std::size_t kRowWords = 28;
constexpr std::size_t kParamWords = 4;
// Layer numbers share a face word with the flags and have only its low 16 bits.
constexpr std::uint32_t kMaxLayers = 65535;

// A multiple of 4 words, so one record after another keeps the 16-byte alignment that record
// indices count in.
constexpr std::size_t kRecordWords = 52;

// Keeps the bit pattern rather than converting the number: 1.0f becomes 0x3F800000.
std::uint32_t floatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

// A glass face's rough interface (record flag 0x10, word 15).
std::array<std::uint32_t, kRecordWords> roughGlassRecord(float roughness) {
    std::array<std::uint32_t, kRecordWords> record{};
    record[0] = 0x10;
    record[15] = floatWord(std::clamp(roughness, 0.02f, 1.0f));
    return record;
}

}  // namespace

std::array<std::uint32_t, 52> dielectricLayerRecord(const ViewerMaterialLayer& layer) {
    // The coat a material override writes (flag 0x40): weight 2, index 7, colour 8-10,
    // roughness 11 and the fit of its albedo 20-23, within the fit's range of indices so
    // that the albedo the kernels take is the one of the lobe they reflect by.
    const float ior = std::clamp(std::isfinite(layer.ior) ? layer.ior : 1.5f, kDielectricLayerIors[0], kDielectricLayerIors[1]);
    const float roughness = std::clamp(std::isfinite(layer.roughness) ? layer.roughness : 0.5f, 0.04f, 1.0f);
    std::array<std::uint32_t, kRecordWords> record{};
    record[0] = 0x40;
    record[2] = floatWord(1.0f);
    record[7] = floatWord(ior);
    for (int c = 0; c < 3; ++c) record[8 + c] = floatWord(1.0f);
    record[11] = floatWord(roughness);
    // The fit takes the clamped values, the same ones stored in words 7 and 11.
    const std::array<float, 4> fit = coatLobeFit(roughness, ior);
    for (int k = 0; k < 4; ++k) record[20 + k] = floatWord(fit[k]);
    return record;
}

// Gives the upper half of a face word; the low 16 bits stay clear for the layer number. With a
// base, bits 16 to 29 of its face word are taken over and the layer's own kind and roughness are
// ignored.
std::uint32_t viewerMaterialFlags(const ViewerMaterialLayer& layer, std::uint32_t baseFaceWord, bool hasBase) {
    if (hasBase) return baseFaceWord & 0x3FFF0000u;
    std::uint32_t flags = 0;
    if (layer.kind == 1) flags |= 1u << 29;
    if (layer.kind == 2) flags |= 1u << 28;
    const float roughness = std::clamp(std::isfinite(layer.roughness) ? layer.roughness : 0.04f, 0.04f, 1.0f);
    // Roughness becomes 8 bits in 16 to 23. For 0.5 the product 127.5 rounds to 128, so a layer of
    // kind 1 gets 0x20800000. The clamp keeps the value between 10 and 255, clear of the kind
    // bits.
    flags |= static_cast<std::uint32_t>(std::lround(roughness * 255.0f)) << 16;
    return flags;
}

// Expects firstLayer to lie at or past the end of both tables, since the resize calls would
// otherwise cut words off. Base rows are read from copies taken before the tables grow, so a new
// layer cannot serve as a base for another.
void appendViewerMaterialRows(std::span<const ViewerMaterialLayer> layers, std::uint32_t firstLayer,
                              std::vector<std::uint32_t>& words, std::vector<std::uint32_t>& params,
                              std::uint32_t baseLayerCount) {
    const std::vector<std::uint32_t> baseWords = words, baseParams = params;
    // Pads with zeros up to the first new row: 136 words with firstLayer 5 grow to 140.
    words.resize(static_cast<std::size_t>(firstLayer) * kRowWords, 0);
    params.resize(static_cast<std::size_t>(firstLayer) * kParamWords, 0);
    // Keeps bit 2 and bits 14 to 31 of a copied entry's first word. Bits 0 and 1 survive only when
    // bit 0 of word 2 in entry 0 is set.
    std::uint32_t mask = 0xFFFFC004u;
    if (baseParams.size() >= 3 && (baseParams[2] & 1u)) mask |= 0x3u;

    // Records of new materials, appended after the rows: rough glass, and the reflection
    // layer of a dielectric.
    std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, kRecordWords>>> records;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const ViewerMaterialLayer& v = layers[i];
        const std::uint32_t layer = firstLayer + static_cast<std::uint32_t>(i);
        std::uint32_t row[kRowWords] = {};
        std::uint32_t entry[kParamWords] = {0, 0xFFFFFF, floatWord(1.0f),
                                            floatWord(std::clamp(v.roughness, 0.04f, 1.0f))};
        const std::size_t baseRow = static_cast<std::size_t>(v.baseLayer) * kRowWords;
        // Base layer 0 means no base. The count is checked as well as the size, because the words
        // may go on past the rows with records that must not be read as rows.
        if (v.baseLayer != 0 && v.baseLayer < baseLayerCount && baseRow + kRowWords <= baseWords.size()) {
            std::copy_n(baseWords.begin() + baseRow, kRowWords, row);
            // Words 4 to 7 are not inherited. Word 24 is, and a record index in it stays right
            // because earlier words keep their places.
            std::fill(row + 4, row + 8, 0u);
            const std::size_t baseEntry = static_cast<std::size_t>(v.baseLayer) * kParamWords;
            // If the base has no parameter entry, the defaults set above remain.
            if (baseEntry + kParamWords <= baseParams.size()) {
                std::copy_n(baseParams.begin() + baseEntry, kParamWords, entry);
                entry[0] &= mask;
                entry[1] = 0xFFFFFF;
            }
        } else {
            row[0] = floatWord(std::clamp(v.ior, 1.0f, 10.0f));
            entry[0] = 4;
            // A metal reflects its base colour times the reflection colour. The material's
            // colour already reaches the base colour (the viewer colour override), so the
            // reflection colour is white: zero would make every metal black.
            // Its roughness (the parameter entry's) shapes a GGX lobe with energy compensation;
            // without the glossy flag every metal would be a perfect mirror.
            if (v.kind == 1) {
                for (int c = 0; c < 3; ++c) row[20 + c] = floatWord(1.0f);
                row[24] = trace_layout::kReflectionGlossy | trace_layout::kReflectionCompensated;
            }
            if (v.kind == 2) {
                for (int c = 0; c < 3; ++c) row[1 + c] = row[16 + c] = floatWord(v.colour[c]);
                row[19] = 1;
                // Up to 0.05 the layer gets no record and the index bits of its word 24 stay 0.
                if (v.roughness > 0.05f) records.emplace_back(layer, roughGlassRecord(v.roughness));
            }
            if (v.kind == 0) records.emplace_back(layer, dielectricLayerRecord(v));
        }
        words.insert(words.end(), row, row + kRowWords);
        params.insert(params.end(), entry, entry + kParamWords);
    }
    // Records wait until all rows are in, because a record between two rows would shift the later
    // rows off their layer numbers.
    for (const auto& [layer, record] : records) {
        const std::uint64_t bytes = words.size() * 4ull;
        if (bytes % 16 != 0 || bytes > 0x3FFFFFFull) break;
        // The index counts units of 4 words: after 5 rows, or 140 words, the first record gets 35
        // and the next 48.
        const std::uint32_t index = static_cast<std::uint32_t>(words.size() / 4);
        words.insert(words.end(), record.begin(), record.end());
        // Taken after the insert, which may move the vector's storage. The low 10 bits, which hold
        // the lobe flags, are kept and the index goes above them: 35 becomes 0x8C00.
        std::uint32_t& lobe = words[static_cast<std::size_t>(layer) * kRowWords + 24];
        lobe = (lobe & 0x3FFu) | index << 10;
    }
}

// The asset is changed in place, but only from step 4 on, so the layer-limit exception leaves it
// as it was.
ViewerBatchResult prepareViewerMaterialsBatch(Asset& asset, std::span<const ViewerMaterialLayer> layers,
                                              std::span<const LayerReassignment> assignments) {
    ViewerBatchResult result;
    if (layers.empty() && assignments.empty()) return result;

    // 1. Layers per mesh and the first face word seen for every layer.
    const std::size_t faceCount = asset.faceRecords.size() / 4;
    std::vector<std::vector<std::uint32_t>> layersOf(asset.meshes.size());
    std::map<std::uint32_t, std::uint32_t> templates;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        const AssetMesh& mesh = asset.meshes[m];
        // The sum is formed in 64 bits so it cannot wrap, and the second bound skips triangles
        // that have no face record.
        for (std::uint64_t f = mesh.firstTriangle;
             f < static_cast<std::uint64_t>(mesh.firstTriangle) + mesh.triangleCount && f < faceCount; ++f) {
            const std::uint32_t word = asset.faceRecords[f * 4 + 3];
            layersOf[m].push_back(word & 0xFFFF);
            // try_emplace keeps the first word, so later faces of the same layer do not replace
            // its flags.
            templates.try_emplace(word & 0xFFFF, word);
        }
        // std::unique removes only neighbouring duplicates, hence the sort.
        std::sort(layersOf[m].begin(), layersOf[m].end());
        layersOf[m].erase(std::unique(layersOf[m].begin(), layersOf[m].end()), layersOf[m].end());
    }

    // 2. The first viewer layer follows everything the table and the parameters hold.
    const std::size_t tableWords = asset.materialRows.size() + asset.materialExtension.size();
    // The word count is rounded up to whole rows: 3 rows and one 52-word record make 136 words, so
    // the first free layer is 5, or higher if the parameter table already has more entries.
    const std::uint64_t firstLayer =
        std::max<std::uint64_t>((tableWords + kRowWords - 1) / kRowWords, asset.surfaceTable.size() / kParamWords);
    if (firstLayer + layers.size() > kMaxLayers)
        throw std::runtime_error("Too many materials (the renderer takes 65,535 layers)");
    const std::uint32_t baseLayerCount = static_cast<std::uint32_t>(asset.materialRows.size() / kRowWords);

    // 3. Face-word templates of the viewer layers.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::uint32_t baseLayer = layers[i].baseLayer;
        const bool hasBase = baseLayer != 0 && baseLayer < baseLayerCount;
        const auto base = hasBase ? templates.find(baseLayer) : templates.end();
        // A base layer that no face uses has no template, so its flags are 0.
        const std::uint32_t baseWord = base == templates.end() ? 0u : base->second;
        const std::uint32_t layer = static_cast<std::uint32_t>(firstLayer + i);
        templates[layer] = viewerMaterialFlags(layers[i], baseWord, hasBase) | layer;
    }

    // 4. Re-point the faces the reassignments move.
    std::vector<std::uint32_t> meshOf(asset.instances.size());
    for (std::size_t i = 0; i < asset.instances.size(); ++i) meshOf[i] = asset.instances[i].instanceId();
    // Moves are grouped by mesh. Faces belong to the mesh, so a move shows on all instances that
    // share it.
    const auto mapping = countLiveAssignmentLayerUses(assignments, meshOf, layersOf, &result.instancesInvolved);
    for (const auto& [m, moves] : mapping) {
        const AssetMesh& mesh = asset.meshes[m];
        for (std::uint64_t f = mesh.firstTriangle;
             f < static_cast<std::uint64_t>(mesh.firstTriangle) + mesh.triangleCount && f < faceCount; ++f) {
            std::uint32_t& word = asset.faceRecords[f * 4 + 3];
            // Each face is looked up by the layer it has now and moved once in this pass, so a
            // mesh can swap two layers without one move undoing the other.
            const auto move = moves.find(word & 0xFFFF);
            if (move == moves.end()) continue;
            const auto target = templates.find(move->second);
            // A target that is neither a new layer nor used by a face has no known flags, and the
            // face stays as it is.
            if (target == templates.end()) continue;
            // The flags change together with the layer, so the face does not keep those of its old
            // material.
            word = move->second | (target->second & 0xFFFF0000u);
            ++result.facesChanged;
        }
        // Counts each mesh in the mapping, even if none of its faces changed.
        ++result.meshesChanged;
    }

    // 5. The rows, with the records now inside the row table.
    if (!layers.empty()) {
        // Joined in the order the word count in step 2 assumed, so the new rows start where the
        // faces already point.
        std::vector<std::uint32_t> table = asset.materialRows;
        table.insert(table.end(), asset.materialExtension.begin(), asset.materialExtension.end());
        appendViewerMaterialRows(layers, static_cast<std::uint32_t>(firstLayer), table, asset.surfaceTable,
                                 baseLayerCount);
        asset.materialRows = std::move(table);
        // The extension's words are now part of the row table; leaving them here too would count
        // them twice in a later batch.
        asset.materialExtension.clear();
    }
    log_stream::writeLine("VIEWER MATERIALS BATCH layers=" + std::to_string(layers.size()) +
                          " base=" + std::to_string(firstLayer) + " meshes=" + std::to_string(result.meshesChanged) +
                          " faces=" + std::to_string(result.facesChanged));
    return result;
}
