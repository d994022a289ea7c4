/*
 * Walks a packed scene file once, reading the counts and seeking over the geometry, then takes the
 * texture facts from the first 16 bytes of the materials.bin beside it. Mesh records precede
 * instance records, and the triangle counts kept from the meshes are looked up for each instance.
 */
#include "package/export/scene_cache_info.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// Copies four raw bytes in the machine's own byte order; false at the end of the file.
bool readWord(std::ifstream& in, std::uint32_t& word) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&word), sizeof word));
}

}  // namespace

SceneCacheInfo sceneCacheInfo(const std::filesystem::path& sceneFile) {
    SceneCacheInfo info;
    std::ifstream in(sceneFile, std::ios::binary);
    char header[16] = {};
    if (!in || !in.read(header, sizeof header) || std::memcmp(header, "PGR1", 4) != 0)
        throw std::runtime_error("Not a Halcyte scene cache (PGR1): " + sceneFile.string());
    std::uint32_t meshCount = 0, instanceCount = 0;
    std::memcpy(&meshCount, header + 4, 4);
    std::memcpy(&instanceCount, header + 8, 4);
    info.meshes = meshCount;
    info.instances = instanceCount;

    const std::string truncated = "Truncated scene cache: " + sceneFile.string();
    std::vector<std::uint32_t> triangles;
    for (std::uint32_t m = 0; m < meshCount; ++m) {
        std::uint32_t vertices = 0, count = 0;
        if (!readWord(in, vertices) || !readWord(in, count)) throw std::runtime_error(truncated);
        triangles.push_back(count);
        info.triangles += count;
        // Skips 12 bytes per vertex and 16 per triangle: 100 vertices and 50 triangles move the
        // position by 2000 bytes.
        in.seekg(static_cast<std::streamoff>(vertices) * 12 + static_cast<std::streamoff>(count) * 16, std::ios::cur);
    }
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        std::uint32_t mesh = 0;
        if (!readWord(in, mesh)) throw std::runtime_error(truncated);
        // A 50-triangle mesh placed three times adds 150 here but 50 to info.triangles; an index
        // beyond the mesh table adds nothing.
        if (mesh < triangles.size()) info.instancedTriangles += triangles[mesh];
        in.seekg(48, std::ios::cur);
    }

    const std::filesystem::path folder = sceneFile.parent_path();
    std::ifstream materials(folder / "materials.bin", std::ios::binary);
    char magic[16] = {};
    if (!materials || !materials.read(magic, sizeof magic))
        throw std::runtime_error("The scene folder has no materials.bin (prepare the scene first): " + folder.string());
    // The fourth byte is an ASCII digit, so "PGM5" gives 5.
    if (std::memcmp(magic, "PGM", 3) == 0) info.materialCacheVersion = static_cast<std::uint32_t>(magic[3] - '0');
    std::memcpy(&info.textureSize, magic + 8, 4);
    std::memcpy(&info.textureLayers, magic + 12, 4);
    return info;
}
