/*
 * Tells whether a face, or a whole scene, tints shadow rays, working straight on the asset's
 * packed words. A face qualifies in either of two ways: its glass flag together with bit 0 of word
 * 19 of its material row, or the row's own extension records. The scene-wide test applies the same
 * two conditions, and indexes past the end of an array give false.
 */
#include "scene/shadow_glass.h"

#include "scene/asset.h"

namespace {

constexpr std::uint32_t kGlassLayer = 0x10000000u;

}  // namespace

bool materialTransmitsShadow(const Asset& asset, std::uint32_t row) {
    const std::uint64_t rows = asset.materialRows.size() / kMaterialRowWords;
    if (row >= rows) return false;
    const std::uint32_t word = asset.materialRows[std::size_t(row) * kMaterialRowWords + 24];
    if (word < 1024) return false;
    const std::uint64_t unit = word >> 10;
    // With 10 rows the extension starts at unit 70, so a word of 73 << 10 gives n = 3 and the
    // words read are 12 and 152.
    if (unit < 7 * rows) return false;
    const std::uint64_t n = unit - 7 * rows;
    // Record n + 35 is the last one read, so n + 36 whole records must exist.
    if (asset.materialExtension.size() / 4 < n + 36) return false;
    return (asset.materialExtension[4 * n] & 0x20000u) && (asset.materialExtension[4 * (n + 35)] & 0x08u);
}

bool isShadowGlassFace(const Asset& asset, std::uint64_t face) {
    if (4 * face + 3 >= asset.faceRecords.size()) return false;
    const std::uint32_t layer = asset.faceRecords[4 * face + 3];
    const std::uint32_t row = layer & 0xFFFFu;
    if (layer & kGlassLayer) {
        const std::size_t word = std::size_t(row) * kMaterialRowWords + 19;
        if (word < asset.materialRows.size() && (asset.materialRows[word] & 1u)) return true;
    }
    return materialTransmitsShadow(asset, row);
}

bool Asset::hasShadowGlass() const {
    for (std::size_t f = 0; f + 3 < faceRecords.size(); f += 4) {
        const std::uint32_t w = faceRecords[f + 3];
        if (!(w & 0x10000000u)) continue;
        const std::size_t word = std::size_t(w & 0xFFFFu) * kMaterialRowWords + 19;
        if (word < materialRows.size() && (materialRows[word] & 1u)) return true;
    }
    const std::uint64_t rows = materialRows.size() / kMaterialRowWords;
    for (std::uint64_t i = 1; i < rows; ++i)
        if (materialTransmitsShadow(*this, static_cast<std::uint32_t>(i))) return true;
    return false;
}
