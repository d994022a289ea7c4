/*
 * Builds the files of an add bundle as byte strings and writes them into a folder. Each builder
 * appends little-endian 32-bit words to a string through the same small helpers: a four-character
 * tag, three header words, then the payload. writeBundle joins the geometry, face, normal and
 * layer files for one Bundle, while the material, composite and record builders are called
 * separately. Nothing is shared between calls, so a test can alter any returned string before
 * saving it with writeText.
 */
#include "support/add_bundle_writer.h"

#include <cstring>
#include <fstream>

#include "support/scene_writer.h"

namespace add_bundle_writer {

namespace {

// Shifting out the low byte first fixes the byte order whatever the host's: 0x3C00 becomes 00 3C
// 00 00.
void u32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}
void f32(std::string& out, float v) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    u32(out, w);
}
void magic(std::string& out, const char* m) { out.append(m, 4); }

}  // namespace

Bundle oneTriangle() {
    Bundle b;
    b.meshes.push_back({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}});
    b.instances.push_back({});
    return b;
}

// Both faces share the diagonal from corner 0 to corner 2 and wind the same way.
Mesh quad(float h) { return {{-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, {0, 1, 2, 0, 2, 3}}; }

// Counts the faces of meshes, not of instances: a mesh placed twice still adds its faces once.
std::uint32_t faceCount(const Bundle& b) {
    std::uint32_t n = 0;
    for (const Mesh& m : b.meshes) n += static_cast<std::uint32_t>(m.indices.size() / 3);
    return n;
}

// For oneTriangle this gives 128 bytes: 16 of header, 8 of mesh counts, 36 of positions, 12 of
// indices, 4 for the face's word and 52 for the instance.
std::string pgrBytes(const Bundle& b) {
    std::string out;
    magic(out, "PGR1");
    u32(out, static_cast<std::uint32_t>(b.meshes.size()));
    u32(out, static_cast<std::uint32_t>(b.instances.size()));
    u32(out, 0);
    for (const Mesh& m : b.meshes) {
        u32(out, static_cast<std::uint32_t>(m.positions.size() / 3));
        u32(out, static_cast<std::uint32_t>(m.indices.size() / 3));
        for (float p : m.positions) f32(out, p);
        for (std::uint32_t i : m.indices) u32(out, i);
        for (std::size_t f = 0; f < m.indices.size() / 3; ++f) u32(out, 0xFF808080u);
    }
    for (const Instance& i : b.instances) {
        u32(out, i.mesh);
        for (float v : i.transform) f32(out, v);
    }
    return out;
}

std::string facesBytes(std::uint32_t faceCount, std::uint32_t layer) {
    std::string out;
    magic(out, "PADF");
    u32(out, faceCount);
    u32(out, 0);
    u32(out, 0);
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        u32(out, 0x00000000u);           // (0, 0)
        u32(out, 0x00003C00u);           // (1, 0)
        u32(out, 0x3C000000u);           // (0, 1)
        u32(out, layer);
    }
    return out;
}

std::string normalsBytes(std::uint32_t faceCount, std::uint32_t encoding) {
    std::string out;
    magic(out, "PADN");
    u32(out, faceCount);
    u32(out, encoding);
    u32(out, 0);
    for (std::uint32_t k = 0; k < faceCount * 3; ++k) u32(out, 0x7FFF7FFFu);
    return out;
}

std::string materialRowsBytes(const std::vector<MaterialRow>& rows, std::uint32_t bsdfWords) {
    std::string out;
    magic(out, "PADM");
    u32(out, static_cast<std::uint32_t>(rows.size()));
    u32(out, bsdfWords);
    u32(out, 0);
    for (const MaterialRow& r : rows) {
        for (float v : r.row) f32(out, v);
        // Short bsdf lists are zero-filled and longer ones cut, so rows keep one stride: with
        // bsdfWords 2 that is 112 + 8 + 16 = 136 bytes.
        for (std::uint32_t k = 0; k < bsdfWords; ++k) f32(out, k < r.bsdf.size() ? r.bsdf[k] : 0.0f);
        for (std::uint32_t w : r.surface) u32(out, w);
    }
    return out;
}

std::string compositeBytes(const std::vector<std::uint32_t>& offsets, const std::vector<std::array<std::uint32_t, 4>>& rows,
                           const std::vector<std::string>& maskPaths) {
    std::string out;
    magic(out, "PADC");
    u32(out, static_cast<std::uint32_t>(offsets.size()));
    u32(out, static_cast<std::uint32_t>(rows.size()));
    u32(out, static_cast<std::uint32_t>(maskPaths.size()));
    for (std::uint32_t o : offsets) u32(out, o);
    for (const auto& r : rows)
        for (std::uint32_t w : r) u32(out, w);
    for (const std::string& p : maskPaths) {
        // Paths carry no terminator, so the length in front is what separates them.
        u32(out, static_cast<std::uint32_t>(p.size()));
        out += p;
    }
    return out;
}

std::string recordsBytes(std::uint32_t layers) {
    scene_writer::RecordsFile file;
    for (std::uint32_t l = 0; l < layers; ++l) file.layers.push_back(scene_writer::emptyRecordLayer());
    return scene_writer::recordsBytes(file);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void writeBundle(const std::filesystem::path& folder, const Bundle& b) {
    std::filesystem::create_directories(folder);
    // One count feeds both per-face files, which keeps them in step with the geometry.
    const std::uint32_t faces = faceCount(b);
    writeText(folder / "add.pgr", pgrBytes(b));
    writeText(folder / "add-faces.bin", facesBytes(faces, b.faceLayer));
    writeText(folder / "add-normals.bin", normalsBytes(faces, b.normalEncoding));
    // Without lines nothing is written here, and an add-layers.tsv already in the folder stays.
    if (!b.layerLines.empty()) {
        std::string text;
        for (const std::string& line : b.layerLines) text += line + "\n";
        writeText(folder / "add-layers.tsv", text);
    }
}

}  // namespace add_bundle_writer
