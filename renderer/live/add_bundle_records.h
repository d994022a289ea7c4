#pragma once
// What an add bundle holds once read: meshes with their instances, per-face records and
// normals, and the optional new material layers.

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
