#pragma once
// Add bundles: folders that describe objects added to a running scene (meshes with their
// instances, per-face records and normals, and optionally new material layers with full
// rows, records, composites, a reflection bitmap and lobe maps). Reading only; a bundle
// that fails to read is dropped whole, while failures of the optional material files are
// logged and leave the rest of the bundle in place.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace material_records {
struct Container;
}

struct AddMeshRecord {
    std::uint32_t firstVertex = 0;
    std::uint32_t firstFace = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
};

struct AddInstance {
    std::uint32_t mesh = 0;
    std::array<float, 12> transform{};  // 3 x 4 row-major, translation in the fourth column
};

struct AddLayerRow {
    std::uint32_t layer = 0;  // 65280..65535
    std::uint32_t reserved = 0;
    std::uint8_t kind = 0;    // 0, 1 or 2
    float red = 0, green = 0, blue = 0;
    float roughness = 0.5f;
    float ior = 1.5f;
    std::string name;         // UTF-8, 1..1024 bytes
};

struct AddMaterialRow {
    std::shared_ptr<const material_records::Container> records;  // shared by all rows; null without add-records.bin
    std::uint32_t record = 0;                                    // row i uses record i + 1
    bool hasMaterialRow = false;
    std::array<std::uint32_t, 28> materialRow{};
    std::vector<std::uint32_t> bsdf;
    std::array<std::uint32_t, 4> surface{};
    bool hasReflection = false;
    std::array<std::uint8_t, 32> reflectionKey{};
    std::uint8_t reflectionMode = 0;
    float reflectionParameter = 1.0f;
    std::array<std::uint8_t, 2> reflectionChannels{0, 1};
    std::filesystem::path reflectionPath;
    std::uint32_t reflectionFlag = 0;
    std::array<float, 3> reflectionA{1, 1, 1};
    std::array<float, 3> reflectionB{0, 0, 0};
    std::array<std::filesystem::path, 3> lobeMapPaths;
};

struct AddBundle {
    std::vector<AddMeshRecord> meshes;
    std::vector<float> vertices;               // x, y, z
    std::vector<std::uint32_t> indices;        // a, b, c per face, relative to the mesh
    std::vector<std::uint32_t> faceColours;
    std::vector<std::uint32_t> faceRecords;    // 4 words per face
    std::vector<std::uint32_t> normals;        // 3 words per face
    std::vector<AddInstance> instances;
    std::vector<AddLayerRow> layerRows;
    std::vector<AddMaterialRow> materialRows;  // empty or one per layer row
    std::vector<std::uint32_t> compositeOffsets;
    std::vector<std::uint32_t> compositeRows;  // 4 words per row
    std::vector<std::filesystem::path> maskPaths;
};

// The switches that turn optional files off (each on unless its variable begins with "0").
struct AddBundleSwitches {
    bool textures = true;  // HALCYTE_LIVE_ADD_TEXTURES: records, material rows, composites
    bool maps = true;      // HALCYTE_LIVE_ADD_MAPS: composites, reflection, lobe maps
    bool lobeMaps = true;  // HALCYTE_LIVE_LOBE_MAPS: the lobe maps file
};
// The process's switches, read once.
const AddBundleSwitches& addBundleSwitches();

// Reads one bundle folder. `octahedralNormals` says whether the running scene stores
// octahedral shading normals. Throws one sentence (see the source) when the bundle fails.
AddBundle readAddBundle(const std::filesystem::path& folder, bool octahedralNormals);
AddBundle readAddBundle(const std::filesystem::path& folder, bool octahedralNormals, const AddBundleSwitches& switches);

// The pieces, in the order readAddBundle calls them.
std::vector<AddLayerRow> readAddLayers(const std::filesystem::path& folder);
std::vector<AddMaterialRow> readAddMaterialRows(const std::filesystem::path& folder, std::size_t layerRows,
                                                const AddBundleSwitches& switches);
void readAddComposites(const std::filesystem::path& folder, AddBundle& bundle, const AddBundleSwitches& switches);
void readAddReflections(const std::filesystem::path& folder, std::vector<AddMaterialRow>& rows,
                        const AddBundleSwitches& switches);
void readAddLobeMaps(const std::filesystem::path& folder, std::vector<AddMaterialRow>& rows,
                     const AddBundleSwitches& switches);
void readAddGeometry(const std::filesystem::path& folder, bool octahedralNormals, AddBundle& bundle);
