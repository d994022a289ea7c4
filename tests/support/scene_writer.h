#pragma once
// Writes exported scene folders for tests and samples, straight from the file formats:
// scene.pgr, materials.bin, normals, the material side tables, lights.bin,
// environment.bin and material-records.bin. Each file is also available as bytes so
// that a test can damage it before writing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scene_writer {

struct Mesh {
    std::vector<float> positions;        // three per vertex
    std::vector<std::uint32_t> indices;  // three per triangle, relative to the mesh
    std::vector<std::uint32_t> colours;  // one per triangle
};

struct Instance {
    std::uint32_t mesh = 0;
    std::array<float, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

using Words24 = std::array<std::uint32_t, 24>;

struct Scene {
    std::vector<Mesh> meshes;
    std::vector<Instance> instances;
    std::uint32_t movingInstance = 0;

    std::uint32_t materialVersion = 2;  // the digit of "PGMn"
    std::uint32_t textureSize = 512;
    std::uint32_t layerCount = 1;
    std::vector<std::uint32_t> faceRecords;    // four words per triangle
    std::vector<std::uint32_t> textureTexels;  // empty: the BC-only form of materials.bin
    std::vector<std::uint32_t> normals;        // three words per triangle

    // Optional side tables, one entry per material row (layer count + 1 rows).
    std::vector<std::array<float, 4>> optics;              // material-optics.bin
    std::vector<std::array<std::uint32_t, 16>> emission;   // material-emission.bin (EMI2)
    std::vector<std::array<std::uint32_t, 4>> shadows;     // material-shadows.bin
    std::vector<std::array<std::uint32_t, 8>> reflection;  // material-reflection.bin

    // surface-maps.bin (settings per layer, then RGBA8 layers); written when settings are given.
    std::vector<std::array<std::uint32_t, 4>> surfaceSettings;
    std::vector<std::uint32_t> surfaceTexels;

    std::optional<std::vector<Words24>> lights;  // lights.bin when set
    std::vector<Words24> lightProfiles;
    std::optional<std::vector<std::uint32_t>> lightLinks;
    bool lightsVisibility = false;  // LGT2

    std::vector<float> environment;  // 1024 x 512 RGBA; empty: a uniform 0.5 sky
    bool environmentAlias = false;   // writes a valid environment-alias.bin
    // Its entries (4 words per texel); empty: a uniform table.
    std::vector<std::uint32_t> environmentAliasEntries;

    std::string materialRecords;  // material-records.bin bytes when not empty
    std::string caustics;         // material-caustics.txt when not empty
};

std::uint32_t faceChecksum(const Scene& scene);
std::uint64_t triangleCount(const Scene& scene);

std::string packedSceneBytes(const Scene& scene);
std::string materialsBytes(const Scene& scene);
std::string normalsBytes(const Scene& scene);  // normals.bin, or normals-oct16.bin from version 5
std::string opticsBytes(const Scene& scene);
std::string emissionBytes(const Scene& scene);
std::string shadowsBytes(const Scene& scene);
std::string reflectionBytes(const Scene& scene);
std::string surfaceMapsBytes(const Scene& scene);
std::string lightsBytes(const Scene& scene);
std::string environmentBytes(const Scene& scene);
std::string environmentAliasBytes(const Scene& scene);

// Writes every file the scene describes into `folder` (created when missing).
void writeScene(const std::filesystem::path& folder, const Scene& scene);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The file name of the normals for a material version.
std::string normalsFileName(std::uint32_t materialVersion);

// material-records.bin.
struct RecordsFile {
    std::uint32_t version = 1;
    std::uint32_t faceChecksum = 0;
    std::uint32_t headerWord9 = 0;
    std::uint32_t rfb1Count = 0;
    std::vector<std::array<std::uint8_t, 128>> layers;
    std::vector<std::array<std::uint8_t, 96>> bitmaps;
    std::vector<std::array<std::uint8_t, 64>> slots;
    std::vector<std::array<std::uint8_t, 32>> ops;
    std::vector<std::array<std::uint8_t, 16>> programs;
    std::vector<std::array<std::uint8_t, 16>> params;
    std::string strings;
};
// Layer record with no program and no slots.
std::array<std::uint8_t, 128> emptyRecordLayer();
std::string recordsBytes(const RecordsFile& file);

// Little-endian helpers for building and damaging files.
void putU32(std::string& bytes, std::size_t offset, std::uint32_t value);
void putU64(std::string& bytes, std::size_t offset, std::uint64_t value);
void appendU32(std::string& bytes, std::uint32_t value);
void appendF32(std::string& bytes, float value);
std::uint32_t floatBits(float value);

// A small ready-made scene: one cube mesh, two instances, two textured layers, RGBA8
// textures, a point light; version 2.
Scene makeCubeScene();
// The cube scene with one flat grid of `side` x `side` quads placed beside it: files that
// read, whose geometry a small video-memory budget cannot hold.
Scene makeHeavyGridScene(std::uint32_t side);

}  // namespace scene_writer
