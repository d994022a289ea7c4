#pragma once
// The two layer files of a prepared session folder, materials.bin (albedo) and
// surface-maps.bin (surface), checked and described for the passes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace texc {

struct MaterialsSource {
    std::filesystem::path path;
    std::array<std::uint8_t, 16> header{};
    std::uint32_t faceRecords = 0;  // header word 1
    std::uint64_t dataOffset = 0;   // 16 + 16 x faceRecords
    std::uint32_t size = 0;
    std::uint32_t layers = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t writeTime = 0;  // FILETIME
};

struct SurfaceSource {
    std::filesystem::path path;
    std::array<std::uint8_t, 16> header{};
    std::vector<std::uint32_t> flags;  // per layer
    std::uint64_t dataOffset = 0;      // 16 + 16 x layers
    std::uint32_t size = 0;
    std::uint32_t layers = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t writeTime = 0;
};

// Throws "Cannot open ...", "Short read", "materials.bin: not a PGMn cache",
// "materials.bin: invalid size/layers" or "materials.bin: unexpected size".
MaterialsSource readMaterialsSource(const std::filesystem::path& session);
// False when surface-maps.bin does not exist; throws "surface-maps.bin does not match
// materials.bin", "surface-maps.bin: unexpected size" and the read messages.
bool readSurfaceSource(const std::filesystem::path& session, const MaterialsSource& materials, SurfaceSource& out);

// True for the first word of a PGMn header ("PGM" and a byte 0x30 to 0x3F).
bool isPgmMagic(const std::uint8_t header[4]);

}  // namespace texc
