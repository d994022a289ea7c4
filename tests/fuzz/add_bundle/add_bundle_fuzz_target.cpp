/*
 * Each run turns one byte string into as many as nine files, has the reader load them and aborts
 * when an accepted bundle breaks an invariant; a std::exception from the reader counts as a normal
 * refusal. pack() and unpack() define the packed form, and mutate() edits that form directly, so a
 * changed index or length byte also changes how everything behind it is split.
 */
#include "add_bundle_fuzz_target.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "app/process/log_stream.h"
#include "renderer/live/add_bundle.h"
#include "support/add_bundle_writer.h"
#include "support/process_driver.h"

namespace add_bundle_fuzz {
namespace {

namespace fs = std::filesystem;
namespace abw = add_bundle_writer;

// The position in this list is the index byte of a packed input and the subscript seeds() uses, so
// reordering it changes what stored inputs mean.
const char* const kFiles[] = {"add.pgr",           "add-faces.bin",      "add-normals.bin",
                              "add-layers.tsv",    "add-records.bin",    "add-material-rows.bin",
                              "add-composite.bin", "add-reflection.tsv", "add-lobe-maps.tsv"};
constexpr std::size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

using Files = std::vector<std::string>;  // one entry per file name; empty = absent

std::string pack(const Files& files) {
    std::string out;
    for (std::size_t i = 0; i < kFileCount; ++i) {
        if (files[i].empty()) continue;
        // The length field has 16 bits, low byte first: 300 bytes of file 3 are packed as 3, 0x2C,
        // 0x01 and then the bytes. Longer contents are cut to 65535.
        const std::size_t n = std::min<std::size_t>(files[i].size(), 0xFFFF);
        out.push_back(static_cast<char>(i));
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.append(files[i], 0, n);
    }
    return out;
}

Files unpack(const std::string& input) {
    Files files(kFileCount);
    std::size_t at = 0;
    while (at + 3 <= input.size()) {
        // The modulo lets any byte name a file, so 12 means file 3. When a file comes twice, the
        // later record replaces the earlier one.
        const std::size_t index = static_cast<std::uint8_t>(input[at]) % kFileCount;
        const std::size_t n = static_cast<std::uint8_t>(input[at + 1]) | static_cast<std::uint8_t>(input[at + 2]) << 8;
        at += 3;
        // A length beyond the end yields the bytes that are left; the offset then passes the end
        // and the loop stops.
        files[index] = input.substr(at, std::min(n, input.size() - at));
        at += n;
    }
    return files;
}

}  // namespace

int readOne(const std::string& input, const fs::path& folder) {
    const Files files = unpack(input);
    // Without this, a file left by the previous input would be read as part of this one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 0; i < kFileCount; ++i)
        if (!files[i].empty()) std::ofstream(folder / kFiles[i], std::ios::binary) << files[i];
    try {
        // The parity of the input's length picks the second argument, so a replayed input gets the
        // same value.
        const AddBundle b = readAddBundle(folder, (input.size() & 1) != 0, AddBundleSwitches{});
        // What a caller relies on: indices inside their mesh, one record and three normals per face.
        std::size_t faces = 0;
        for (const AddMeshRecord& m : b.meshes) {
            for (std::size_t i = 0; i < std::size_t(m.faceCount) * 3; ++i)
                if (b.indices[std::size_t(m.firstFace) * 3 + i] >= m.vertexCount) std::abort();
            faces += m.faceCount;
        }
        if (b.faceRecords.size() != faces * 4 || b.normals.size() != faces * 3) std::abort();
        for (const AddInstance& i : b.instances)
            if (i.mesh >= b.meshes.size()) std::abort();
        // Material rows may be absent, but once present there must be one per layer row.
        if (!b.materialRows.empty() && b.materialRows.size() != b.layerRows.size()) std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<std::string> seeds() {
    abw::Bundle b = abw::oneTriangle();
    b.meshes.push_back(abw::quad(1.0f));
    b.instances.push_back({1, {2, 0, 0, 5, 0, 2, 0, 0, 0, 0, 2, 0}});
    const std::uint32_t faces = abw::faceCount(b);
    Files files(kFileCount);
    files[0] = abw::pgrBytes(b);
    files[1] = abw::facesBytes(faces, 65280);
    files[2] = abw::normalsBytes(faces, 1);
    std::vector<std::string> out{pack(files)};
    files[3] = "65280\t0\t0.5\t0.5\t0.5\t0.5\t1.5\tA\n65281\t2\t0.1\t0.2\t0.3\t0.1\t1.5\tB\n";
    files[4] = abw::recordsBytes(3);
    abw::MaterialRow row;
    row.bsdf.assign(68, 0.0f);
    std::uint32_t flag = 0x2000u | 0x3F800000u;
    // The bit pattern is copied, because assigning the integer would convert it and store the
    // number 1065361408.
    std::memcpy(&row.bsdf[0], &flag, 4);
    row.bsdf[64] = -1.0f;
    files[5] = abw::materialRowsBytes({row, row}, 68);
    files[6] = abw::compositeBytes({0, 1}, {{1, 2, 3, 4}}, {"/m.png"});
    files[7] = "1\t6\t2\t5\t1\t1\t1\t0\t0\t0\t" + std::string(64, 'b') + "\t/r.hdr\n";
    files[8] = "1\t/lobe.png\n";
    out.push_back(pack(files));
    return out;
}

std::string mutate(std::string s, std::mt19937& rng) {
    static const std::uint32_t boundaries[] = {0, 1, 2, 3, 0xFF, 0xFFFF, 65280, 65536, 4096, 4097, 16000000, 16000001,
                                               0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x7FC00000u};
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        switch (rng() % 5) {
        case 0: s[at] ^= static_cast<char>(1u << (rng() % 8)); break;
        case 1:
            if (s.size() >= 4) {
                const std::uint32_t v = boundaries[rng() % (sizeof boundaries / sizeof boundaries[0])];
                // Moves the offset back so that four bytes fit: offset 9 of 10 becomes 6.
                std::memcpy(&s[std::min(at, s.size() - 4)], &v, 4);
            }
            break;
        case 2: s.erase(at, 1 + rng() % 16); break;
        case 3: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
        // The string has eight characters, so the modulo never picks its terminator.
        default: s[at] = static_cast<char>("\t\n\r-0.5e"[rng() % 8]);
        }
    }
    return s;
}

}  // namespace add_bundle_fuzz
