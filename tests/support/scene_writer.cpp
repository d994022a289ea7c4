/*
 * Turns in-memory scene descriptions into the exact bytes of a scene folder. Low-level append
 * helpers build each string from front to back, the *Bytes functions combine them into one file
 * each, and writeScene saves the files the scene calls for. Apart from writing files, nothing
 * keeps state between calls, so a test can build, alter and save any file on its own. Several side
 * files carry the checksum of the face records, which ties them to one materials.bin; changing the
 * records means rebuilding those files too.
 */
#include "support/scene_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <zlib.h>

namespace scene_writer {
namespace {

void appendBytes(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}

// Copies the raw elements and no count, so T must be trivially copyable and the caller writes any
// length the format needs.
template <typename T>
void appendVector(std::string& out, const std::vector<T>& v) {
    appendBytes(out, v.data(), v.size() * sizeof(T));
}

void appendTag(std::string& out, const char* tag) { out.append(tag, 4); }

// The side tables' headers take their count from here and not from the vector, so a caller must
// fill layerCount + 1 entries for the two to agree: 3 for the cube scene's 2 layers.
std::uint32_t rowCount(const Scene& s) { return s.layerCount + 1; }

// zlib's crc32 takes a 32-bit length, so larger input is fed in pieces of at most 1 GiB, each
// continuing the running value: 2.5 GiB goes in as 1, 1 and 0.5. Empty input skips the loop and
// gives 0.
std::uint32_t crcOf(const void* data, std::size_t size) {
    uLong c = crc32(0L, Z_NULL, 0);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        c = crc32(c, p, n);
        p += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(c);
}

std::string sideHead(const char* tag, std::uint32_t count, std::uint32_t size, std::uint32_t checksum) {
    std::string out;
    appendTag(out, tag);
    appendU32(out, count);
    appendU32(out, size);
    appendU32(out, checksum);
    return out;
}

}  // namespace

// Overwrites bytes in place and never grows the string, so o + 4 must not pass its end. The value
// is copied in the host's byte order, which is little-endian only on a little-endian machine.
void putU32(std::string& b, std::size_t o, std::uint32_t v) { std::memcpy(&b[o], &v, 4); }
void putU64(std::string& b, std::size_t o, std::uint64_t v) { std::memcpy(&b[o], &v, 8); }
void appendU32(std::string& b, std::uint32_t v) { appendBytes(b, &v, 4); }
void appendF32(std::string& b, float v) { appendBytes(b, &v, 4); }
std::uint32_t floatBits(float v) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// Counts each mesh once however many instances use it, because face records belong to mesh
// triangles: the cube's 36 indices give 12, although it is placed twice.
std::uint64_t triangleCount(const Scene& s) {
    std::uint64_t t = 0;
    for (const Mesh& m : s.meshes) t += m.indices.size() / 3;
    return t;
}

std::uint32_t faceChecksum(const Scene& s) { return crcOf(s.faceRecords.data(), s.faceRecords.size() * 4); }

// A 16-byte header, then the meshes, then 52 bytes per instance. The cube scene takes 16 + (8 + 96
// + 144 + 48) + 2 * 52 = 416 bytes.
std::string packedSceneBytes(const Scene& s) {
    std::string out;
    appendTag(out, "PGR1");
    appendU32(out, static_cast<std::uint32_t>(s.meshes.size()));
    appendU32(out, static_cast<std::uint32_t>(s.instances.size()));
    appendU32(out, s.movingInstance);
    for (const Mesh& m : s.meshes) {
        appendU32(out, static_cast<std::uint32_t>(m.positions.size() / 3));
        appendU32(out, static_cast<std::uint32_t>(m.indices.size() / 3));
        appendVector(out, m.positions);
        appendVector(out, m.indices);
        appendVector(out, m.colours);
    }
    for (const Instance& i : s.instances) {
        appendU32(out, i.mesh);
        appendBytes(out, i.transform.data(), 48);
    }
    return out;
}

std::string materialsBytes(const Scene& s) {
    std::string out = "PGM";
    // The version is one character added to '0', so only 0 to 9 yield a digit; version 2 makes the
    // tag "PGM2".
    out += static_cast<char>('0' + s.materialVersion);
    appendU32(out, static_cast<std::uint32_t>(triangleCount(s)));
    appendU32(out, s.textureSize);
    appendU32(out, s.layerCount);
    appendVector(out, s.faceRecords);
    appendVector(out, s.textureTexels);
    return out;
}

// The threshold of 5 must match the one in normalsBytes, or the name and the layout would
// disagree.
std::string normalsFileName(std::uint32_t v) { return v >= 5 ? "normals-oct16.bin" : "normals.bin"; }

std::string normalsBytes(const Scene& s) {
    std::string out;
    if (s.materialVersion >= 5) {
        appendTag(out, "NOC1");
        // This count is in words, not triangles: 36 for 12 triangles with three words each.
        appendU32(out, static_cast<std::uint32_t>(s.normals.size()));
        appendU32(out, faceChecksum(s));
        appendU32(out, crcOf(s.normals.data(), s.normals.size() * 4));
    }
    appendVector(out, s.normals);
    return out;
}

std::string opticsBytes(const Scene& s) {
    std::string out = sideHead("OPT1", rowCount(s), 16, faceChecksum(s));
    for (const auto& o : s.optics) appendBytes(out, o.data(), 16);
    return out;
}

std::string emissionBytes(const Scene& s) {
    std::string out = sideHead("EMI2", rowCount(s), 64, faceChecksum(s));
    for (const auto& e : s.emission) appendBytes(out, e.data(), 64);
    return out;
}

std::string shadowsBytes(const Scene& s) {
    std::string out = sideHead("SHD1", rowCount(s), 16, faceChecksum(s));
    for (const auto& e : s.shadows) appendBytes(out, e.data(), 16);
    return out;
}

std::string reflectionBytes(const Scene& s) {
    // Only the tag follows the version; the rows stay 32 bytes in all three forms.
    const char* tag = s.materialVersion <= 6 ? "RFL1" : s.materialVersion == 7 ? "RFL2" : "RFL3";
    std::string out = sideHead(tag, rowCount(s), 32, faceChecksum(s));
    for (const auto& e : s.reflection) appendBytes(out, e.data(), 32);
    return out;
}

std::string surfaceMapsBytes(const Scene& s) {
    std::string out;
    appendTag(out, s.materialVersion >= 4 ? "SFP2" : "SFP1");
    appendU32(out, s.textureSize);
    appendU32(out, s.layerCount);
    // Older versions write zero in place of the checksum, so the header is 16 bytes in both forms.
    appendU32(out, s.materialVersion >= 4 ? faceChecksum(s) : 0u);
    for (const auto& e : s.surfaceSettings) appendBytes(out, e.data(), 16);
    appendVector(out, s.surfaceTexels);
    return out;
}

std::string lightsBytes(const Scene& s) {
    std::string out;
    appendTag(out, s.lightsVisibility ? "LGT2" : "LGT1");
    // The conditional yields a temporary vector in either case, and binding it to a const
    // reference keeps it alive to the end of the function. Unset lights count as an empty list.
    const auto& lights = s.lights ? *s.lights : std::vector<Words24>{};
    appendU32(out, static_cast<std::uint32_t>(lights.size()));
    appendU32(out, 96);
    appendU32(out, static_cast<std::uint32_t>(s.lightProfiles.size()));
    for (const auto& l : lights) appendBytes(out, l.data(), 96);
    for (const auto& p : s.lightProfiles) appendBytes(out, p.data(), 96);
    // A link list that is set but empty still writes its 16-byte block, with a count of 0.
    if (s.lightLinks) {
        appendTag(out, "LNK1");
        appendU32(out, static_cast<std::uint32_t>(s.lightLinks->size()));
        appendU32(out, 0);
        appendU32(out, 0);
        appendVector(out, *s.lightLinks);
    }
    return out;
}

std::string environmentBytes(const Scene& s) {
    std::string out;
    if (!s.environment.empty()) {
        appendVector(out, s.environment);
    } else {
        // 1024 * 512 texels * 4 channels = 2097152 floats, or 8 MiB.
        std::vector<float> sky(2097152, 0.5f);
        appendVector(out, sky);
    }
    return out;
}

std::string environmentAliasBytes(const Scene& s) {
    // Rebuilt through the same function that writeScene uses for environment.bin, so the checksum
    // matches that file for the default sky as well.
    const std::string env = environmentBytes(s);
    std::string out;
    appendTag(out, "EVA1");
    appendU32(out, 1024);
    appendU32(out, 512);
    appendU32(out, 524288);
    appendU32(out, crcOf(env.data(), env.size()));
    appendU32(out, 1);
    appendU32(out, 0);
    appendU32(out, 0);
    if (!s.environmentAliasEntries.empty()) {
        // Given entries are written unchanged under a header that still says 524288, so a matching
        // table needs 4 * 524288 words.
        out.append(reinterpret_cast<const char*>(s.environmentAliasEntries.data()),
                   s.environmentAliasEntries.size() * sizeof(std::uint32_t));
        return out;
    }
    // A uniform table: every entry keeps itself with threshold 1.
    for (std::uint32_t i = 0; i < 524288; ++i) {
        appendU32(out, i);
        appendF32(out, 1.0f);
        appendF32(out, 1.0f);
        appendU32(out, 0);
    }
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only at that
    // point, besides a failed open.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Optional files are skipped when their data is empty or unset, but a copy already in the folder
// is not removed. Lights are tested for being set, so an empty list still produces lights.bin.
void writeScene(const std::filesystem::path& folder, const Scene& s) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "scene.pgr", packedSceneBytes(s));
    writeFile(folder / "materials.bin", materialsBytes(s));
    if (!s.normals.empty()) writeFile(folder / normalsFileName(s.materialVersion), normalsBytes(s));
    if (!s.optics.empty()) writeFile(folder / "material-optics.bin", opticsBytes(s));
    if (!s.emission.empty()) writeFile(folder / "material-emission.bin", emissionBytes(s));
    if (!s.shadows.empty()) writeFile(folder / "material-shadows.bin", shadowsBytes(s));
    if (!s.reflection.empty()) writeFile(folder / "material-reflection.bin", reflectionBytes(s));
    if (!s.surfaceSettings.empty()) writeFile(folder / "surface-maps.bin", surfaceMapsBytes(s));
    if (s.lights) writeFile(folder / "lights.bin", lightsBytes(s));
    writeFile(folder / "environment.bin", environmentBytes(s));
    if (s.environmentAlias) writeFile(folder / "environment-alias.bin", environmentAliasBytes(s));
    if (!s.materialRecords.empty()) writeFile(folder / "material-records.bin", s.materialRecords);
    if (!s.caustics.empty()) writeFile(folder / "material-caustics.txt", s.caustics);
}

std::array<std::uint8_t, 128> emptyRecordLayer() {
    std::array<std::uint8_t, 128> layer{};
    // These nine words become all ones; the word at offset 12 and everything from 40 on stay zero.
    for (int offset : {0, 4, 8, 16, 20, 24, 28, 32, 36}) std::memset(layer.data() + offset, 0xFF, 4);
    return layer;
}

// The 128-byte header is laid out first and patched in place while the tables are appended behind
// it.
std::string recordsBytes(const RecordsFile& f) {
    std::string out(128, '\0');
    std::memcpy(&out[0], "HMR1", 4);
    putU32(out, 4, f.version);
    putU32(out, 8, static_cast<std::uint32_t>(f.layers.size()));
    putU32(out, 12, static_cast<std::uint32_t>(f.bitmaps.size()));
    putU32(out, 16, static_cast<std::uint32_t>(f.slots.size()));
    putU32(out, 20, static_cast<std::uint32_t>(f.ops.size()));
    putU32(out, 24, static_cast<std::uint32_t>(f.programs.size()));
    putU32(out, 28, static_cast<std::uint32_t>(f.params.size()));
    putU32(out, 32, f.faceChecksum);
    putU32(out, 36, f.headerWord9);
    putU32(out, 96, f.rfb1Count);
    putU32(out, 100, static_cast<std::uint32_t>(f.strings.size()));
    auto table = [&](int slot, const void* data, std::size_t bytes) {
        while (out.size() % 16) out.push_back('\0');
        // The start is recorded before the data is appended. Seven 8-byte offsets fill bytes 40 to
        // 95, just short of the count at 96. With one layer and one bitmap, the tables start at
        // 128, 256 and 352; an empty table still gets an offset, shared with the next one.
        putU64(out, 40 + 8 * slot, out.size());
        appendBytes(out, data, bytes);
    };
    table(0, f.layers.data(), f.layers.size() * 128);
    table(1, f.bitmaps.data(), f.bitmaps.size() * 96);
    table(2, f.slots.data(), f.slots.size() * 64);
    table(3, f.ops.data(), f.ops.size() * 32);
    table(4, f.programs.data(), f.programs.size() * 16);
    table(5, f.params.data(), f.params.size() * 16);
    table(6, f.strings.data(), f.strings.size());
    return out;
}

Scene makeCubeScene() {
    Scene s;
    Mesh cube;
    const float p[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& v : p) cube.positions.insert(cube.positions.end(), v, v + 3);
    const std::uint32_t quads[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (const auto& q : quads) {
        // Splits the quad along its q[0]-q[2] diagonal; the two colours below belong to these two
        // triangles.
        cube.indices.insert(cube.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        cube.colours.insert(cube.colours.end(), {0xFF8080FFu, 0xFF8080FFu});
    }
    s.meshes.push_back(cube);
    Instance a, b;
    // Element 3 ends the first row of the 3 x 4 matrix, so this moves the second cube 2 units
    // along x.
    b.transform[3] = 2.0f;
    s.instances = {a, b};
    s.movingInstance = 1;
    s.layerCount = 2;
    s.textureSize = 512;
    for (std::uint32_t f = 0; f < 12; ++f) {
        // Adding f makes every record distinct, and the last word alternates between 1 and 2.
        s.faceRecords.insert(s.faceRecords.end(), {0x3C000000u + f, 0x3C003C00u, 0x00003C00u, 1u + f % 2});
        s.normals.insert(s.normals.end(), {f, f + 100, f + 200});
    }
    s.textureTexels.resize(std::size_t(512) * 512 * 2);
    // A repeatable pattern with the top byte forced to 0xFF: texel 0 is 0xFF000000, texel 1 is
    // 0xFF9E3779.
    for (std::size_t i = 0; i < s.textureTexels.size(); ++i) s.textureTexels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    Words24 light{};
    auto set = [&](int w, float v) { light[static_cast<std::size_t>(w)] = floatBits(v); };
    set(0, 0.5f), set(1, 3.0f), set(2, 0.5f);
    // Stored as a plain integer; set() would store the bit pattern of 3.0f instead.
    light[3] = 3;  // point
    set(4, 1), set(5, 0.9f), set(6, 0.8f), set(7, 100.0f);
    set(8, 1), set(11, 0.05f), set(12, -2), set(13, -2), set(15, 2), set(16, 0), set(17, -1);
    set(21, 1), set(22, 1), set(23, 2);
    s.lights = std::vector<Words24>{light};
    return s;
}

// Adds (side + 1)² vertices and 2 * side² triangles: side 2 gives 9 and 8, so 20 triangles with
// the cube's 12.
Scene makeHeavyGridScene(std::uint32_t side) {
    Scene scene = makeCubeScene();
    Mesh grid;
    for (std::uint32_t y = 0; y <= side; ++y)
        for (std::uint32_t x = 0; x <= side; ++x) grid.positions.insert(grid.positions.end(), {x * 0.01f, y * 0.01f, 0.0f});
    // Records and normals follow mesh order, so the cube's 12 are put back first and the grid's
    // are appended after them.
    scene.faceRecords.clear();
    scene.normals.clear();
    for (std::uint32_t f = 0; f < 12; ++f) {
        scene.faceRecords.insert(scene.faceRecords.end(), {0x3C000000u, 0x3C003C00u, 0x00003C00u, 1u});
        scene.normals.insert(scene.normals.end(), {f, f, f});
    }
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            // Corners of one cell in row-major order: for side 2 and x = y = 1, a = 4, b = 5, c =
            // 7 and d = 8.
            const std::uint32_t a = y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
            grid.indices.insert(grid.indices.end(), {a, b, d, a, d, c});
            grid.colours.insert(grid.colours.end(), {0xFF8080FFu, 0xFF8080FFu});
            for (int t = 0; t < 2; ++t) {
                scene.faceRecords.insert(scene.faceRecords.end(), {0x3C000000u, 0x3C003C00u, 0x00003C00u, 2u});
                scene.normals.insert(scene.normals.end(), {0u, 0u, 0u});
            }
        }
    scene.meshes.push_back(grid);
    Instance ground;
    // The grid was pushed after the cube, so its mesh index is 1.
    ground.mesh = 1;
    scene.instances.push_back(ground);
    return scene;
}

}  // namespace scene_writer
