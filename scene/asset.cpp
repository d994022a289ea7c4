/*
 * Builds an Asset by loading or by hand, and serves a few needs of a finished one. Both public
 * constructors end in load, the folder one by naming scene.pgr inside it, while makeEmpty fills in
 * a small scene without opening a file. After a load, reloadRgbaTextures goes back to the scene
 * folder for uncompressed texels, so it relies on the folder, sizes and storage flags held in the
 * Asset.
 */
#include "scene/asset.h"

#include "scene/material_records.h"
#include "scene/scene_read_context.h"
#include "scene/texture_bc_cache.h"

#include <cstring>
#include <stdexcept>

namespace {

// Copying the bytes gives the float's exact bit pattern without a pointer cast that would break
// the aliasing rules.
std::uint32_t bitsOf(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

}  // namespace

Asset::Asset(const std::filesystem::path& sceneFile) { load(sceneFile, nullptr); }

Asset::Asset(const std::filesystem::path& folderPath, const StreamTables* tables) {
    load(folderPath / "scene.pgr", tables);
}

Asset::~Asset() = default;

void Asset::clearToDefaults() { *this = Asset(); }

std::unique_ptr<Asset> Asset::makeEmpty(std::uint32_t version) {
    std::unique_ptr<Asset> a(new Asset());
    a->clearToDefaults();
    a->movingInstance = 0;
    a->materialVersion = version;
    a->materialLayerCount = a->textureSize = a->textureLayerCount = 1;
    a->textureTexels = {0xFF808080u};
    a->surfaceTexels = {0xFFFF8080u};
    a->surfaceTable.assign(8, 0u);
    a->surfaceTable[0] = 1;
    a->surfaceTable[1] = version > 4 ? 1u : 0u;
    a->materialRows.assign(2 * kMaterialRowWords, 0u);
    for (std::size_t r = 0; r < 2; ++r) {
        std::uint32_t* row = a->materialRows.data() + r * kMaterialRowWords;
        row[0] = bitsOf(1.33f);
        row[1] = row[2] = row[3] = bitsOf(1.0f);
        row[20] = row[21] = row[22] = bitsOf(1.0f);
        row[23] = bitsOf(1.5f);
    }
    a->reflectionMapTexels.assign(4, 0x3C00u);
    a->environmentTexels.assign(2097152, 0.8f);
    a->environmentAlias.assign(4, 0u);
    return a;
}

bool Asset::hasEmissiveMaterials() const {
    // Row 0 is never tested. The bound covers word 7 of the row, so 56 words allow index 35 for
    // row 1 and stop at 63 for row 2.
    for (std::size_t i = 1; i * kMaterialRowWords + 7 < materialRows.size(); ++i)
        if (materialRows[i * kMaterialRowWords + 7] & 1u) return true;
    return false;
}

void Asset::reloadRgbaTextures(std::vector<std::uint32_t>& albedo, std::vector<std::uint32_t>& surface) const {
    if (bcOnly)
        throw std::runtime_error(
            "The BC texture cache (materials.k4bc) could not be uploaded and this scene has no RGBA8 textures "
            "(BC-only storage). Lower the texture resolution or update the scene.");
    // Widening the first factor keeps the product in 64 bits: 4096 x 4096 x 300 layers is
    // 5,033,164,800 texels, past the 32-bit range.
    const std::uint64_t texels = std::uint64_t(textureSize) * textureLayerCount * textureSize;
    {
        const auto path = folder / "materials.bin";
        SceneReadScope scope(path, "the material faces / texture layers");
        std::ifstream in = openSceneFile(path);
        if (in.is_open()) in.seekg(static_cast<std::streamoff>(16 + 4 * faceRecords.size()));
        requireSceneBytes(in, 4 * texels);
        albedo.resize(texels);
        readSceneWords(in, albedo.data(), texels);
    }
    // Without this flag the caller's surface vector is left as it came in.
    if (surfaceMapsInBcCache) {
        const auto path = folder / "surface-maps.bin";
        SceneReadScope scope(path, "the surface maps");
        std::ifstream in = openSceneFile(path);
        if (in.is_open()) in.seekg(static_cast<std::streamoff>(16 + 16 * std::uint64_t(textureLayerCount)));
        requireSceneBytes(in, 4 * texels);
        surface.resize(texels);
        readSceneWords(in, surface.data(), texels);
    }
}
