#pragma once
// Writes add bundle folders for tests, from the file formats alone: geometry (add.pgr),
// face records, normals, the layers table and the optional material files. Every file is
// also available as bytes so tests can damage it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace add_bundle_writer {

struct Mesh {
    std::vector<float> positions;        // x, y, z per vertex
    std::vector<std::uint32_t> indices;  // a, b, c per face
};

struct Instance {
    std::uint32_t mesh = 0;
    std::array<float, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

struct MaterialRow {
    std::array<float, 28> row{};
    std::vector<float> bsdf;  // bsdfWords values (zero-filled when shorter)
    std::array<std::uint32_t, 4> surface{};
};

struct Bundle {
    std::vector<Mesh> meshes;
    std::vector<Instance> instances;
    std::uint32_t faceLayer = 0;      // layer of every face record (bits 0-15)
    std::uint32_t normalEncoding = 1; // 1 octahedral
    std::vector<std::string> layerLines;  // add-layers.tsv lines; none = no file
};

// A unit triangle mesh and one identity instance of it.
Bundle oneTriangle();
// A quad of two faces.
Mesh quad(float half);

std::string pgrBytes(const Bundle& bundle);
std::string facesBytes(std::uint32_t faceCount, std::uint32_t layer);
std::string normalsBytes(std::uint32_t faceCount, std::uint32_t encoding);
std::string materialRowsBytes(const std::vector<MaterialRow>& rows, std::uint32_t bsdfWords);
std::string compositeBytes(const std::vector<std::uint32_t>& offsets, const std::vector<std::array<std::uint32_t, 4>>& rows,
                           const std::vector<std::string>& maskPaths);
// A records file with `layers` layer records (the first, layer 0, included).
std::string recordsBytes(std::uint32_t layers);

std::uint32_t faceCount(const Bundle& bundle);
// Writes add.pgr, add-faces.bin, add-normals.bin and add-layers.tsv (when lines exist).
void writeBundle(const std::filesystem::path& folder, const Bundle& bundle);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace add_bundle_writer
