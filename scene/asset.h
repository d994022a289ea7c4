#pragma once
// One loaded scene in memory. Most members are flat arrays laid out exactly as the
// GPU buffers they become, so the renderer uploads them without conversion.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scene/scene_light.h"

namespace texture_bc { class CacheFile; }
namespace material_records { struct Container; }
struct PrecomputedMipChains;
struct LiveLayerFaces;

// One mesh of the packed scene file: its ranges in the vertex and triangle arrays.
struct AssetMesh {
    std::uint32_t firstVertex = 0;
    std::uint32_t firstTriangle = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
};

// A bitmap of reflection-bitmaps.bin with the mip levels the budget kept.
struct ReflectionBitmap {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipCount = 0;
    std::vector<std::uint8_t> payload;
};

// The 64-byte ray-tracing instance record: 3 x 4 row-major transform, instance id in the
// low 24 bits and mask in the top 8 bits of `idAndMask`, then contribution, flags and the
// acceleration-structure address.
struct RaytracingInstanceDesc {
    float transform[3][4] = {};
    std::uint32_t idAndMask = 0;
    std::uint32_t contributionAndFlags = 0;
    std::uint64_t accelerationStructure = 0;

    std::uint32_t instanceId() const { return idAndMask & 0xFFFFFFu; }
    std::uint32_t instanceMask() const { return idAndMask >> 24; }
};
static_assert(sizeof(RaytracingInstanceDesc) == 64);

class Asset {
public:
    // The scene tables of a scene that came through the host stream.
    struct StreamTables {
        std::uint32_t materialMagic = 0;
        std::uint32_t textureSize = 0;
        std::uint32_t layerCount = 0;
        std::uint64_t faceCount = 0;
        const std::uint32_t* faceRecords = nullptr;  // four words per face, may be null
        std::uint32_t instanceCount = 0;
        std::uint32_t movingInstance = 0;
        std::vector<std::uint32_t>* faceRecordStorage = nullptr;  // the array behind faceRecords, may be null
    };

    // Loads the scene whose packed scene file is `sceneFile`; throws one sentence on failure.
    explicit Asset(const std::filesystem::path& sceneFile);
    // Loads the materials, tables and lights of `folder` for a streamed scene.
    Asset(const std::filesystem::path& folder, const StreamTables* tables);

    Asset(Asset&&) noexcept = default;
    Asset& operator=(Asset&&) noexcept = default;
    ~Asset();

    // A placeholder scene (grey texture, flat normals, two default rows, grey sky).
    static std::unique_ptr<Asset> makeEmpty(std::uint32_t materialVersion);

    bool hasEmissiveMaterials() const;
    // Defined with the other shadow-glass rules in shadow_glass.cpp.
    bool hasShadowGlass() const;

    // Re-reads the RGBA8 layers when the block-compressed cache could not be uploaded.
    void reloadRgbaTextures(std::vector<std::uint32_t>& albedo, std::vector<std::uint32_t>& surface) const;

    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> faceColours;
    std::vector<std::uint32_t> faceRecords;
    std::vector<std::uint32_t> textureTexels;
    std::vector<std::uint32_t> shadingNormals;
    std::vector<std::uint32_t> surfaceTexels;
    std::vector<std::uint32_t> surfaceTable;
    std::vector<std::uint32_t> environmentAlias;
    std::vector<float> environmentTexels;
    std::vector<std::uint32_t> materialRows;
    std::vector<std::uint32_t> materialExtension;
    std::uint64_t bsdfRecordWords = 0;
    std::vector<std::uint16_t> reflectionMapTexels;
    std::int32_t reflectionMapSize = 1;
    std::uint32_t reflectionMapCount = 1;
    std::vector<ReflectionBitmap> reflectionBitmaps;
    std::vector<std::uint32_t> uv2MeshStart;
    std::vector<std::uint32_t> uv2Words;
    std::shared_ptr<const PrecomputedMipChains> mipChains;
    std::shared_ptr<const LiveLayerFaces> layerFaces;
    std::vector<std::string> notices;
    std::vector<SceneLight> lights;
    std::vector<LightTableRow> lightProfiles;  // the light data table the lights refer to
    std::vector<std::uint8_t> causticsModes;
    std::vector<std::uint32_t> lightLinks;
    std::uint32_t hasEnvironmentAlias = 0;
    std::uint32_t materialVersion = 1;
    std::uint32_t materialLayerCount = 0;
    std::vector<AssetMesh> meshes;
    std::vector<RaytracingInstanceDesc> instances;
    std::uint32_t movingInstance = 0;
    std::shared_ptr<texture_bc::CacheFile> bcCache;
    std::uint32_t textureSize = 0;
    std::uint32_t textureLayerCount = 0;
    bool surfaceMapsInBcCache = false;
    bool bcOnly = false;
    std::shared_ptr<const material_records::Container> materialRecords;
    bool recordsOnly = false;
    bool preview = false;
    std::uint32_t previewEmissionSlots = 0;
    std::filesystem::path folder;

    // Puts every member back to its default.
    void clearToDefaults();

private:
    Asset() = default;
    void load(const std::filesystem::path& sceneFile, const StreamTables* tables);
};

// Rows of 28 words: the material row layout shared by the loader and the queries.
inline constexpr std::size_t kMaterialRowWords = 28;
