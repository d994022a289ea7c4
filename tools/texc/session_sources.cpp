/*
 * Opens a session's two layer files, checks each header against the real file size, and describes
 * them by offsets, sizes and write times. Materials must be read first, because the surface file
 * is accepted only with the same size and layer count. Texels are not read here. A bad file
 * throws, while an absent surface file just gives false.
 */
#include "tools/texc/session_sources.h"

#include "tools/texc/texc_files.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace texc {
namespace {

// Goes through memcpy because a byte array need not be aligned for 32-bit reads. i must be 0 to 3.
std::uint32_t word(const std::array<std::uint8_t, 16>& h, int i) {
    std::uint32_t v;
    std::memcpy(&v, h.data() + 4 * i, 4);
    return v;
}

}  // namespace

bool isPgmMagic(const std::uint8_t h[4]) { return h[0] == 'P' && h[1] == 'G' && h[2] == 'M' && (h[3] & 0xF0) == 0x30; }

MaterialsSource readMaterialsSource(const std::filesystem::path& session) {
    MaterialsSource m;
    m.path = session / "materials.bin";
    const ReadHandle file = openForRead(m.path);
    readAt(file, 0, m.header.data(), 16);
    if (!isPgmMagic(m.header.data())) throw std::runtime_error("materials.bin: not a PGMn cache");
    m.faceRecords = word(m.header, 1);
    m.size = word(m.header, 2);
    m.layers = word(m.header, 3);
    if ((m.size != 512 && m.size != 1024 && m.size != 2048) || m.layers < 1 || m.layers > 65535)
        throw std::runtime_error("materials.bin: invalid size/layers");
    m.dataOffset = 16 + 16ull * m.faceRecords;
    m.fileSize = fileSizeOf(file);
    m.writeTime = fileTimeOf(file);
    // With 10 records, size 512 and 3 layers, the file must have 176 + 3145728 = 3145904 bytes.
    if (m.fileSize != m.dataOffset + std::uint64_t(m.size) * m.size * m.layers * 4)
        throw std::runtime_error("materials.bin: unexpected size");
    return m;
}

bool readSurfaceSource(const std::filesystem::path& session, const MaterialsSource& materials, SurfaceSource& out) {
    SurfaceSource s;
    s.path = session / "surface-maps.bin";
    std::error_code ec;
    const bool present = std::filesystem::exists(s.path, ec);
    if (ec) throw std::filesystem::filesystem_error("exists", s.path, ec);
    if (!present) return false;
    const ReadHandle file = openForRead(s.path);
    readAt(file, 0, s.header.data(), 16);
    const bool magic = std::memcmp(s.header.data(), "SFP1", 4) == 0 || std::memcmp(s.header.data(), "SFP2", 4) == 0;
    s.size = word(s.header, 1);
    s.layers = word(s.header, 2);
    if (!magic || s.size != materials.size || s.layers != materials.layers)
        throw std::runtime_error("surface-maps.bin does not match materials.bin");
    // With materials from readMaterialsSource, layers is at most 65535 here, so this stays under 1
    // MiB.
    std::vector<std::uint8_t> records(16ull * s.layers);
    readAt(file, 16, records.data(), records.size());
    s.flags.resize(s.layers);
    for (std::uint32_t i = 0; i < s.layers; ++i) std::memcpy(&s.flags[i], records.data() + 16ull * i, 4);
    s.dataOffset = 16 + 16ull * s.layers;
    s.fileSize = fileSizeOf(file);
    s.writeTime = fileTimeOf(file);
    if (s.fileSize != s.dataOffset + std::uint64_t(s.size) * s.size * s.layers * 4)
        throw std::runtime_error("surface-maps.bin: unexpected size");
    // out is assigned after the last check, so false or an exception leaves it unchanged.
    out = std::move(s);
    return true;
}

}  // namespace texc
